// Load time and memory of a 20,000-line document in the rich-text control, and the cost of
// scrolling through it (only the paragraphs in view are laid out).
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <QFile>
#include <QScrollBar>

#include "platform/richview/rv_edit.h"

namespace {

using bench::rss_kb;

// Registers the plain style first and the bold one second because load_lines refers to them by
// number, 0 for plain and 1 for bold. Swapping the two adds would swap the look of the text.
void setup_styles(plat::TznRVEdit& e) {
  plat::TznRVTextStyle normal;
  normal.font_name = QStringLiteral("DejaVu Sans");
  normal.size = 12;
  e.rvs().add_text_style(normal);
  plat::TznRVTextStyle bold = normal;
  bold.bold = true;
  e.rvs().add_text_style(bold);
  e.rvs().add_para_style();
  e.resize(800, 900);
}

void load_lines(plat::TznRVEdit& e, int lines) {
  e.begin_update();
  for (int i = 0; i < lines; ++i) {
    // A line is three items, plain, bold and plain, so 20,000 lines put 60,000 items into the
    // document.
    e.add_nl(QStringLiteral("Line %1 of the sheet, with ").arg(i), 0, 0);
    e.add_nl(QStringLiteral("**some strong text**"), 1);
    e.add_nl(QStringLiteral(" and a tail long enough to wrap now and then in a column of eight hundred pixels."), 0);
  }
  e.end_update();
}

void BM_Load20000Lines(benchmark::State& state) {
  long grown = 0;
  int laid = 0;
  for (auto _ : state) {
    // Read before the control exists, so the growth covers the control, its styles, the text and
    // the first paint.
    const long before = rss_kb();
    plat::TznRVEdit e;
    setup_styles(e);
    load_lines(e, 20000);
    e.show();
    e.viewport()->grab();  // the first paint
    benchmark::DoNotOptimize(e.doc_height());
    grown = rss_kb() - before;
    laid = e.laid_out_count();
  }
  state.counters["rss_growth_kb"] = double(grown);
  state.counters["laid_out_paragraphs"] = laid;
}
BENCHMARK(BM_Load20000Lines)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Scroll20000Lines(benchmark::State& state) {
  plat::TznRVEdit e;
  setup_styles(e);
  load_lines(e, 20000);
  e.show();
  e.viewport()->grab();
  const int step = e.viewport()->height();
  for (auto _ : state) {
    // Paints one page in fifty: a viewport 900 pixels high gives stops at 0, 45,000, 90,000 and so
    // on. Loading and the first paint come before the timed loop and are not measured.
    for (int y = 0; y <= e.v_scroll_max(); y += step * 50) {
      e.set_v_scroll_pos(y);
      e.viewport()->grab();
    }
  }
  state.counters["laid_out_paragraphs"] = e.laid_out_count();
}
BENCHMARK(BM_Scroll20000Lines)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return bench::run(argc, argv); }
