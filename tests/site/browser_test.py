#!/usr/bin/env python3
"""volken-show site in a real browser: the demo's site and a hostile one.

Builds the demo installation (as examples/demo/run.sh does, and runs volken
on it for its reports) and a hostile installation (markup, control bytes and
quotes in names and descriptions, a 100,000-file area), makes the site of
each with volken-show, and loads every page in headless Chromium through its
DevTools protocol on a pipe: no console error, as many rows as the file base
has files for the page, a ?q= address shows only the matching rows, markup
from the installation is text, the pages work without JavaScript. Every page
passes tidy -errors without an error.

    browser_test.py --build BUILD_DIR --source SOURCE_DIR

Only the standard library; Chromium (chromium-headless-shell or chromium)
and tidy must be installed (tools/setup-deps.sh installs them): a missing
one is a failure, not a skip.
"""

import argparse
import json
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None


def read_bytes(path):
    with open(path, 'rb') as f:
        return f.read()


def write_text(path, text):
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def find_program(*names):
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    return None


class Browser:
    """Headless Chromium driven over --remote-debugging-pipe."""

    def __init__(self, binary, log_path):
        self.user_dir = tempfile.mkdtemp(prefix='volken-chromium-')
        cmd_read, self.cmd_write = os.pipe()
        self.out_read, out_write = os.pipe()
        args = [binary, '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update',
                '--disable-sync', '--user-data-dir=' + self.user_dir,
                '--remote-debugging-pipe', 'about:blank']
        if os.geteuid() == 0:
            args.insert(1, '--no-sandbox')
        self.log = open(log_path, 'wb')
        null = os.open(os.devnull, os.O_RDWR)
        self.pid = os.posix_spawn(binary, args, os.environ, file_actions=[
            (os.POSIX_SPAWN_DUP2, null, 0),
            (os.POSIX_SPAWN_DUP2, null, 1),
            (os.POSIX_SPAWN_DUP2, self.log.fileno(), 2),
            (os.POSIX_SPAWN_DUP2, cmd_read, 3),
            (os.POSIX_SPAWN_DUP2, out_write, 4),
        ])
        os.close(null)
        os.close(cmd_read)
        os.close(out_write)
        self.buffer = b''
        self.next_id = 0
        self.events = []
        target = self.call('Target.createTarget', {'url': 'about:blank'})['targetId']
        self.session = self.call('Target.attachToTarget',
                                 {'targetId': target, 'flatten': True})['sessionId']
        for domain in ('Page', 'Runtime', 'Log'):
            self.call(domain + '.enable', session=True)

    def close(self):
        try:
            self.call('Browser.close')
        except Exception:  # pylint: disable=broad-except
            pass
        deadline = time.time() + 10
        while time.time() < deadline:
            pid, _ = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                break
            time.sleep(0.05)
        else:
            os.kill(self.pid, 9)
            os.waitpid(self.pid, 0)
        os.close(self.cmd_write)
        os.close(self.out_read)
        self.log.close()
        shutil.rmtree(self.user_dir, ignore_errors=True)

    def _message(self, deadline):
        while b'\0' not in self.buffer:
            left = deadline - time.time()
            if left <= 0:
                raise TimeoutError('Chromium did not answer in time')
            ready, _, _ = select.select([self.out_read], [], [], left)
            if ready:
                chunk = os.read(self.out_read, 1 << 20)
                if not chunk:
                    raise RuntimeError('Chromium went away')
                self.buffer += chunk
        raw, self.buffer = self.buffer.split(b'\0', 1)
        return json.loads(raw)

    def call(self, method, params=None, session=False, timeout=60):
        self.next_id += 1
        message = {'id': self.next_id, 'method': method, 'params': params or {}}
        if session:
            message['sessionId'] = self.session
        data = json.dumps(message).encode() + b'\0'
        while data:
            data = data[os.write(self.cmd_write, data):]
        deadline = time.time() + timeout
        while True:
            reply = self._message(deadline)
            if reply.get('id') == self.next_id:
                if 'error' in reply:
                    raise RuntimeError('%s: %s' % (method, reply['error']))
                return reply.get('result', {})
            self._event(reply)

    def _event(self, event):
        if 'method' not in event:
            return
        self.events.append(event)
        if event['method'] == 'Page.javascriptDialogOpening':
            self.call('Page.handleJavaScriptDialog', {'accept': False}, session=True)

    def wait_event(self, method, timeout=60):
        deadline = time.time() + timeout
        while True:
            for i, event in enumerate(self.events):
                if event['method'] == method:
                    del self.events[i]
                    return event
            self._event(self._message(deadline))

    def load(self, url, scripts=True):
        """Loads `url`; returns the console errors and dialogs it caused."""
        self.events = []
        self.call('Emulation.setScriptExecutionDisabled', {'value': not scripts}, session=True)
        result = self.call('Page.navigate', {'url': url}, session=True)
        if result.get('errorText'):
            raise RuntimeError('%s: %s' % (url, result['errorText']))
        self.wait_event('Page.loadEventFired')
        # Anything the page still logs comes with the round trip of a call.
        self.evaluate('1')
        problems = []
        for event in self.events:
            method, params = event['method'], event.get('params', {})
            if method == 'Runtime.consoleAPICalled' and params.get('type') in ('error', 'assert'):
                problems.append('console: %s' % params.get('args'))
            elif method == 'Runtime.exceptionThrown':
                problems.append('exception: %s' % params.get('exceptionDetails'))
            elif method == 'Log.entryAdded' and params['entry'].get('level') == 'error':
                problems.append('log: %s' % params['entry'].get('text'))
            elif method == 'Page.javascriptDialogOpening':
                problems.append('dialog: %s' % params.get('message'))
        return problems

    def evaluate(self, expression):
        result = self.call('Runtime.evaluate',
                           {'expression': expression, 'returnByValue': True}, session=True)
        if 'exceptionDetails' in result:
            raise RuntimeError('%s: %s' % (expression, result['exceptionDetails']))
        return result['result'].get('value')


# What a page shows: its rows, which are visible, and the names in them.
PAGE_STATE = r'''JSON.stringify((function () {
  var rows = Array.prototype.slice.call(
      document.querySelectorAll('.filter tbody tr, pre.filter .line'));
  function visible(e) { return e.getClientRects().length > 0; }
  function name(r) {
    return r.closest('table').classList.contains('top') ? r.cells[1].textContent
                                                        : r.cells[0].textContent;
  }
  var form = document.querySelector('form.search');
  return {
    rows: rows.length,
    visible: rows.filter(visible).length,
    visibleTexts: rows.filter(visible).map(function (r) {
      return (r.cells ? Array.prototype.map.call(r.cells, function (c) {
        return c.textContent; }).join(' ') : r.textContent).replace(/\s+/g, ' ');
    }),
    names: rows.filter(function (r) { return r.cells; }).map(name),
    visibleNames: rows.filter(function (r) { return r.cells && visible(r); }).map(name),
    scripts: document.scripts.length,
    searchShown: form !== null && visible(form),
    searchValue: form ? form.querySelector('input').value : null,
    next: (document.querySelector('a[rel=next]') || {}).href || null,
    cellElements: Array.prototype.slice.call(document.querySelectorAll('td')).filter(
        function (td) { return Array.prototype.some.call(td.children, function (c) {
          return c.tagName !== 'A'; }); }).length,
    title: document.title
  };
})())'''


def read_areas(path):
    """Area number -> its record, of a Remote Access area file."""
    data = read_bytes(path)
    areas = {}
    for n in range(len(data) // 168):
        r = data[n * 168:(n + 1) * 168]
        areas[n + 1] = r
    return areas


def shown_files(base, area):
    """The file records of area n that a site shows, in order: (name, dl)."""
    files = []
    try:
        data = read_bytes(os.path.join(base, 'hdr', 'fdb%d.hdr' % area))
    except FileNotFoundError:
        return None
    for i in range(len(data) // 194):
        r = data[i * 194:(i + 1) * 194]
        length = min(r[0], 12)
        if length == 0:
            continue
        if r[71] & 0x23:
            continue
        dl = struct.unpack_from('<h', r, 69)[0]
        files.append((cp437_text(r[1:1 + length]), dl))
    return files


def new_files(base, areas, days):
    """The names of the files of `areas` uploaded less than `days` days ago,
    the newest first."""
    import datetime
    today = datetime.date.today()
    found = []
    for n in areas:
        data = read_bytes(os.path.join(base, 'hdr', 'fdb%d.hdr' % n))
        for i in range(len(data) // 194):
            r = data[i * 194:(i + 1) * 194]
            if r[0] == 0 or r[71] & 0x23:
                continue
            upload = struct.unpack_from('<I', r, 57)[0]
            date = upload >> 16
            try:
                day = datetime.date((date >> 9) + 1980, (date >> 5) & 15, date & 31)
            except ValueError:
                continue
            if (today - day).days < days:
                found.append((-upload, len(found), cp437_text(r[1:1 + min(r[0], 12)])))
    return [name for _, _, name in sorted(found)]


def cp437_text(raw):
    """Code page 437 bytes as the site shows them (control bytes as glyphs)."""
    glyphs = (' ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼')
    out = []
    for b in raw:
        if b < 32:
            out.append(glyphs[b])
        elif b == 127:
            out.append('⌂')
        else:
            out.append(bytes([b]).decode('cp437'))
    return ''.join(out)


class SiteInBrowser(unittest.TestCase):
    browser = None
    tmp = None

    @classmethod
    def setUpClass(cls):
        cls.chromium = find_program('chromium-headless-shell', 'chromium')
        cls.tidy = find_program('tidy')
        if not cls.chromium or not cls.tidy:
            raise AssertionError('headless Chromium and tidy are needed (tools/setup-deps.sh)')
        cls.tmp = tempfile.mkdtemp(prefix='volken-site-browser-', dir=ARGS.build)
        cls.browser = Browser(cls.chromium, os.path.join(cls.tmp, 'chromium.log'))

    @classmethod
    def tearDownClass(cls):
        if cls.browser:
            cls.browser.close()
        if cls.tmp:
            shutil.rmtree(cls.tmp, ignore_errors=True)

    def tool(self, name, *args, cwd=None):
        run = subprocess.run([os.path.join(ARGS.build, name)] + list(args), cwd=cwd,
                             capture_output=True, timeout=600)
        self.assertEqual(run.returncode, 0, '%s %s: %s' % (name, args, run.stderr.decode()))
        return run

    def make_site(self, inst, *options):
        web = os.path.join(inst, 'web')
        run = self.tool('volken-show', 'site', 'volken.cfg', web, *options, cwd=inst)
        return web, run.stderr.decode()

    def check_tidy(self, web):
        for name in sorted(os.listdir(web)):
            if not name.endswith('.html'):
                continue
            run = subprocess.run([self.tidy, '-errors', '-q', os.path.join(web, name)],
                                 capture_output=True, timeout=120)
            self.assertLess(run.returncode, 2, '%s: %s' % (name, run.stderr.decode()))
            self.assertNotIn(b'Error:', run.stderr, name)

    def page(self, web, name, query=None, scripts=True):
        url = 'file://' + os.path.join(web, name)
        if query is not None:
            url += '?q=' + query
        problems = self.browser.load(url, scripts)
        self.assertEqual(problems, [], name)
        return json.loads(self.browser.evaluate(PAGE_STATE))

    def check_area(self, web, area, files):
        """Every page of the area, followed by its Next links."""
        pages = max(1, (len(files) + 999) // 1000)
        name, k = 'area-%d.html' % area, 1
        while True:
            state = self.page(web, name)
            expect = files[(k - 1) * 1000:k * 1000]
            self.assertEqual(state['rows'], len(expect), name)
            self.assertEqual(state['visible'], len(expect), name)
            self.assertEqual(state['names'], [f for f, _ in expect], name)
            self.assertEqual(state['scripts'], 1, name)
            self.assertEqual(state['cellElements'], 0, name)
            self.assertTrue(state['searchShown'], name)
            if not state['next']:
                break
            name = os.path.basename(state['next'])
            k += 1
            self.assertEqual(name, 'area-%d-%d.html' % (area, k))
        self.assertEqual(k, pages, 'area %d' % area)

    def check_query(self, web, name, query, needle):
        state = self.page(web, name, query)
        self.assertEqual(state['searchValue'], needle)
        matching = [t for t in state['visibleTexts'] if needle.lower() in t.lower()]
        self.assertGreater(state['visible'], 0, name)
        self.assertEqual(matching, state['visibleTexts'], name)
        return state

    def test_demo_site(self):
        demo = os.path.join(ARGS.source, 'examples', 'demo')
        inst = os.path.join(self.tmp, 'demo')
        os.makedirs(inst)
        for name in ('volken.cfg', 'strip.tbl', 'header.txt', 'fbbs.tpl'):
            shutil.copy(os.path.join(demo, name), inst)
        for name in ('lists', 'reports'):
            shutil.copytree(os.path.join(demo, name), os.path.join(inst, name))
        os.makedirs(os.path.join(inst, 'filedb'))
        os.makedirs(os.path.join(inst, 'cdrom'))
        self.tool('volken-mkinst', os.path.join(demo, 'installation.txt'), inst)
        self.tool('volken-mklogo', os.path.join(demo, 'logo', 'logo.txt'),
                  os.path.join(inst, 'logo.bin'))
        self.tool('volken', 'volken.cfg', '/E', '/U', '/N', '/D', cwd=inst)
        web, err = self.make_site(inst, '--security', '10')
        self.assertEqual(err, '')
        self.check_tidy(web)

        areas = read_areas(os.path.join(inst, 'ra', 'files.ra'))
        shown = []
        for n, record in areas.items():
            security = struct.unpack_from('<h', record, 138)[0]
            if record[4] == 0 or security > 10 or record[91] != 0:
                self.assertFalse(os.path.exists(os.path.join(web, 'area-%d.html' % n)))
                continue
            shown.append(n)
            self.check_area(web, n, shown_files(os.path.join(inst, 'ra', 'fdb'), n))
        self.assertEqual(shown, [1, 2, 4, 5, 6])

        index = self.page(web, 'index.html')
        self.assertEqual(index['rows'], len(shown))
        top = self.page(web, 'top.html')
        downloaded = sorted((f for n in shown
                             for f in shown_files(os.path.join(inst, 'ra', 'fdb'), n)
                             if f[1] > 0), key=lambda f: -f[1])
        self.assertEqual(top['names'], [f for f, _ in downloaded])
        new = self.page(web, 'new.html')
        self.assertEqual(new['names'], new_files(os.path.join(inst, 'ra', 'fdb'), shown, 14))
        reports = sorted(n for n in os.listdir(web) if n.startswith('report-'))
        self.assertEqual(reports, ['report-toparea.html', 'report-topdl.html',
                                   'report-volume.html'])
        for name in reports:
            state = self.page(web, name)
            self.assertGreater(state['rows'], 10, name)
        # A search in the address; the box shows it.
        state = self.check_query(web, 'area-1.html', 'archiver', 'archiver')
        self.assertEqual(state['visible'], 3)
        state = self.check_query(web, 'area-1.html', 'PKZ204G', 'PKZ204G')
        self.assertEqual(state['visibleNames'], ['PKZ204G.EXE'])
        self.check_query(web, 'index.html', 'utilities', 'utilities')
        self.check_query(web, 'report-topdl.html', 'DOOM', 'DOOM')
        # The description with markup of the demo is text.
        state = self.check_query(web, 'area-1.html', '%3C%3C%3C%20NEW', '<<< NEW')
        self.assertEqual(state['visible'], 1)
        # Without JavaScript: every row, no search box.
        state = self.page(web, 'area-1.html', 'archiver', scripts=False)
        self.assertEqual(state['visible'], state['rows'])
        self.assertFalse(state['searchShown'])

    def test_hostile_site(self):
        inst = os.path.join(self.tmp, 'hostile')
        os.makedirs(inst)
        description = '\n'.join([
            'group name="<b>Group</b> &amp; \\"co\\""',
            'area name="<script>alert(1)</script>\\x1b[2J\\x07" path="C:\\\\FILES\\\\X" group=1',
            'fdb 1',
            'file name="<b>\\"\'.ZIP" dl=5 desc="<script>alert(2)</script>\\r\\n'
            '<img src=x onerror=alert(3)> \\x01\\x1b[31m \\"q\\" \'a\' &amp;"',
            'text desc="</td></tr></table><script>alert(4)</script>"',
            'file name="J\\x00VA\\x7f.ZIP" dl=3 desc="javascript:alert(5)"',
            'file name="<!--.ZIP" desc="--><p>not a tag</p>"',
            'synthetic areas=1 files=100000 seed=7',
        ]) + '\n'
        write_text(os.path.join(inst, 'installation.txt'), description)
        self.tool('volken-mkinst', os.path.join(inst, 'installation.txt'), inst)
        write_text(os.path.join(inst, 'volken.cfg'),
                   'DRIVE C .\r\nVOLKENCFGPATH FILES.RA\r\nGRPPATH FGROUPS.RA\r\n'
                   'VOLKENPATH fdb\r\nSTRIPTABLE strip.tbl\r\nLOGO logo.bin\r\n')
        write_text(os.path.join(inst, 'strip.tbl'), '176 223\r\n')
        web, err = self.make_site(inst, '--files-url', 'https://bbs.example/files')
        self.assertEqual(err, '')
        self.check_tidy(web)
        base = os.path.join(inst, 'fdb')
        hostile = shown_files(base, 1)
        self.check_area(web, 1, hostile)
        big = shown_files(base, 2)
        self.assertGreater(len(big), 98000)
        self.check_area(web, 2, big)
        self.assertTrue(os.path.exists(os.path.join(web, 'area-2-99.html')))

        state = self.page(web, 'area-1.html')
        self.assertEqual(state['title'], cp437_text(b'<script>alert(1)</script>\x1b[2J\x07'))
        texts = self.browser.evaluate(
            "JSON.stringify(Array.prototype.map.call(document.querySelectorAll('td, .text, a'),"
            " function (e) { return [e.tagName, e.textContent, e.getAttribute('href')]; }))")
        cells = json.loads(texts)
        contents = [c[1] for c in cells]
        self.assertIn('<script>alert(2)</script>\n<img src=x onerror=alert(3)> ☺←[31m "q" \'a\' &amp;',
                      contents)
        self.assertIn('</td></tr></table><script>alert(4)</script>', contents)
        self.assertIn('--><p>not a tag</p>', contents)
        links = [c[2] for c in cells if c[0] == 'A']
        self.assertIn('https://bbs.example/files/X/%3Cb%3E%22%27.ZIP', links)
        self.assertIn('https://bbs.example/files/X/J%20VA%E2%8C%82.ZIP', links)
        for query in ('%3Cb%3E', '%22q%22', 'alert(2)', "'a'"):
            self.check_query(web, 'area-1.html', query,
                             {'%3Cb%3E': '<b>', '%22q%22': '"q"'}.get(query, query))
        far = big[49500][0]
        state = self.check_query(web, 'area-2-50.html', far, far)
        self.assertEqual(state['visibleNames'], [f for f, _ in big[49000:50000] if far in f])
        index = self.page(web, 'index.html')
        self.assertEqual(index['rows'], 2)
        top = self.page(web, 'top.html')
        self.assertEqual(top['rows'], 100)
        self.page(web, 'new.html')


def main():
    global ARGS  # pylint: disable=global-statement
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', required=True)
    parser.add_argument('--source', required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.build = os.path.abspath(ARGS.build)
    ARGS.source = os.path.abspath(ARGS.source)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
