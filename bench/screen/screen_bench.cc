// The per-record cost of the status screen: what the area pass draws for
// every file (totals and bar), with no view, with a view whose output is
// thrown away, and the view's full and incremental redraws.
#include <benchmark/benchmark.h>

#include "screen/screen.h"
#include "screen/status.h"
#include "screen/terminal_view.h"

namespace volken {
namespace {

TerminalView::Options Opts() {
  TerminalView::Options o;
  o.columns = 80;
  o.rows = 25;
  return o;
}

// The value ProgressBar returns goes back in as drawn on the next call, so the bar carries on from
// where it was. When current passes total, both start over together: after record 100000 comes
// record 1 with drawn at 0.
void RecordUpdates(benchmark::State& state, Screen& s) {
  const int32_t total = 100000;
  int32_t current = 0;
  int drawn = 0;
  long files = 0;
  for (auto _ : state) {
    if (++current > total) {
      current = 1;
      drawn = 0;
    }
    ++files;
    drawn = ProgressBar(s, 1, 6, kBarAttr, 78, kBarChar, current, total, drawn);
    ShowAreaTotals(s, files, files * 40, files * 3, files / 2);
  }
}

void BM_RecordWithoutView(benchmark::State& state) {
  Screen s;
  RecordUpdates(state, s);
}
BENCHMARK(BM_RecordWithoutView);

void BM_RecordWithView(benchmark::State& state) {
  Screen s;
  size_t bytes = 0;
  TerminalView view(
      s,
      [&](std::string_view b) {
        bytes += b.size();
        return true;
      },
      Opts());
  view.Enter();
  RecordUpdates(state, s);
  state.counters["bytes/rec"] = benchmark::Counter(static_cast<double>(bytes) / state.iterations());
}
BENCHMARK(BM_RecordWithView);

void BM_FullRedraw(benchmark::State& state) {
  Screen s;
  auto cells = s.MutableBytes();
  // 4000 is 80 x 25 x 2. Neighbouring bytes differ by 13 modulo 256 (i = 20 gives 260, stored as
  // 4), so no two in a row are equal.
  for (int i = 0; i < 4000; ++i) cells[i] = static_cast<uint8_t>(i * 13);
  TerminalView view(
      s, [](std::string_view) { return true; }, Opts());
  view.Enter();
  for (auto _ : state) {
    view.Invalidate();
    view.Flush();
  }
}
BENCHMARK(BM_FullRedraw);

void BM_OneCellChanged(benchmark::State& state) {
  Screen s;
  TerminalView view(
      s, [](std::string_view) { return true; }, Opts());
  view.Enter();
  for (auto _ : state) {
    // Flipping the lowest bit makes the byte differ from the one last flushed on every pass;
    // storing a constant would change it only once.
    s.MutableBytes()[0] ^= 1;
    view.Flush();
  }
}
BENCHMARK(BM_OneCellChanged);

void BM_MessageFlush(benchmark::State& state) {
  Screen s;
  TerminalView view(
      s, [](std::string_view) { return true; }, Opts());
  view.Enter();
  int n = 0;
  // Each pass times the block move and the print along with the flush.
  for (auto _ : state) {
    MoveBlock(s, 1, 20, 78, 4, 0, -1);
    PrintAt(s, 1, 23, 15, "%-78.78s Decoding Area .... : %d Utilities", "", ++n);
    view.Flush();
  }
}
BENCHMARK(BM_MessageFlush);

}  // namespace
}  // namespace volken

BENCHMARK_MAIN();
