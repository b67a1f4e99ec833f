// The search box of a volken-show site: filters the rows of the page in the
// browser as the visitor types. ?q=TEXT in the address fills it in. Every
// page is whole without this script; the box stays hidden then.
(function () {
  'use strict';

  // Case and runs of blanks do not count.
  function fold(text) {
    return text.replace(/\s+/g, ' ').trim().toLowerCase();
  }

  function start() {
    var form = document.querySelector('form.search');
    if (!form) {
      return;
    }
    var input = form.querySelector('input[name="q"]');
    var status = document.createElement('span');
    status.className = 'status';
    status.setAttribute('aria-live', 'polite');
    form.appendChild(status);
    var groups = Array.prototype.slice.call(document.querySelectorAll('.filter'));
    var rows = [];
    groups.forEach(function (group) {
      var list = group.tagName === 'PRE' ? group.querySelectorAll('.line')
                                         : group.querySelectorAll('tbody tr');
      Array.prototype.forEach.call(list, function (row) {
        rows.push({ row: row, group: group, text: null });
      });
    });
    // The texts between the tables stand for the files around them.
    var texts = document.querySelectorAll('.text');

    function apply(query) {
      var needle = fold(query);
      var shown = 0;
      var seen = [];
      rows.forEach(function (r) {
        if (r.text === null) {
          // The cells of a row are words apart.
          var cells = r.row.cells;
          r.text = fold(cells ? Array.prototype.map.call(cells, function (c) {
            return c.textContent;
          }).join(' ') : r.row.textContent);
        }
        var match = needle === '' || r.text.indexOf(needle) !== -1;
        r.row.hidden = !match;
        if (match) {
          shown += 1;
          if (seen.indexOf(r.group) === -1) {
            seen.push(r.group);
          }
        }
      });
      groups.forEach(function (group) {
        if (group.tagName === 'TABLE') {
          group.hidden = needle !== '' && seen.indexOf(group) === -1;
        }
      });
      Array.prototype.forEach.call(texts, function (text) {
        text.hidden = needle !== '';
      });
      status.textContent = needle === '' ? '' : shown + ' of ' + rows.length + ' shown';
    }

    // The address keeps the search, so that it can be passed on.
    function remember(query) {
      try {
        var url = new URL(window.location.href);
        if (query === '') {
          url.searchParams.delete('q');
        } else {
          url.searchParams.set('q', query);
        }
        window.history.replaceState(null, '', url.href);
      } catch (e) {
        // A page opened from a file may not change its address.
      }
    }

    var query = new URLSearchParams(window.location.search).get('q') || '';
    input.value = query;
    form.hidden = false;
    input.addEventListener('input', function () {
      apply(input.value);
      remember(input.value);
    });
    form.addEventListener('submit', function (event) {
      event.preventDefault();
      apply(input.value);
      remember(input.value);
    });
    apply(query);
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', start);
  } else {
    start();
  }
}());
