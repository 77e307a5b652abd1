// A mind map of a generated outline of 2,000 topics four levels deep, in each of the five
// styles: the paragraph list collected from the editor, the tree built and laid out with the
// real measuring (the editor font at the window's PPI).
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QWidget>

#include "bench_support.h"
#include "editor/rv_editor.h"
#include "mindmap/mindmap.h"
#include "sheet_gen.h"

namespace {

constexpr int kTopics = 2000;

void BM_MindmapLayout2000(benchmark::State& state) {
  const int style = int(state.range(0));
  QWidget form;
  TznRVEditor editor(nullptr, &form);
  editor.resize(800, 900);
  editor.theme_changed();
  editor.begin_update();
  editor.clear_all();
  editor.load_content(benchgen::outline(bench::kSeed, kTopics, 4));
  editor.end_update(true);
  double collect_ms = 0;
  int nodes = 0;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    std::unique_ptr<TznMindmapParaList> paras = editor.collect_mindmap_paras(0);
    collect_ms = double(t.nsecsElapsed()) / 1e6;
    TznMindmap map(&form);
    map.set_style(style);
    PTznMindmapNodeRec created = nullptr, edited = nullptr;
    map.load(*paras, true, created, edited);
    nodes = int(map.all_nodes().size());
    benchmark::DoNotOptimize(map.root_node()->full_size);
  }
  state.counters["topics"] = nodes;
  state.counters["collect_ms"] = collect_ms;
  if (nodes != kTopics + 1) state.SkipWithError("the map does not hold every topic");
}
BENCHMARK(BM_MindmapLayout2000)->DenseRange(0, 4)->ArgName("style")->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return bench::run(argc, argv); }
