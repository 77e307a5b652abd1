// The library's models over the encrypted store, with a generated library of 10,000 sheets in
// one folder and 2,000 folders: the sheet list of that folder, the folder tree, and a search
// over every sheet. Each is timed from the request to the model holding the result (the
// worker's read and the hand-over on the main thread).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include "bench_support.h"
#include "sheet_gen.h"
#include "store/db.h"
#include "store/groups.h"
#include "store/library_ids.h"
#include "store/sheets.h"

namespace {

constexpr int kSheets = 10000;
constexpr int kFolders = 2000;

// The library is written once per process, then both models are made and settled.
const QString& library() {
  static const QString first = [] {
    init_db();
    benchgen::LibraryShape shape;
    shape.sheets = kSheets;
    shape.folders = kFolders;
    shape.first_folder = kSheets;
    shape.seed = bench::kSeed;
    const QString f = benchgen::write_library(shape);
    init_group_tree();
    init_sheet_model();
    bench::wait_until([] { return !group_tree()->loading_groups() && !sheet_model()->loading(); });
    return f;
  }();
  return first;
}

bool settled() {
  QCoreApplication::sendPostedEvents();
  return !group_tree()->loading_groups() && !sheet_model()->loading();
}

void BM_SheetsLoad10000(benchmark::State& state) {
  const QString folder = library();
  for (auto _ : state) {
    sheet_model()->open_groups({folder});
    if (!bench::wait_until(settled)) state.SkipWithError("the load did not end");
  }
  state.counters["sheets"] = double(sheet_model()->get_sheet_list().size());
  if (sheet_model()->get_sheet_list().size() != kSheets) state.SkipWithError("not every sheet was listed");
}
BENCHMARK(BM_SheetsLoad10000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_GroupsLoad2000(benchmark::State& state) {
  library();
  for (auto _ : state) {
    group_tree()->reload_groups();
    if (!bench::wait_until(settled)) state.SkipWithError("the load did not end");
  }
  int count = 0;
  std::function<void(const QList<TznGroup*>&)> walk = [&](const QList<TznGroup*>& groups) {
    for (const TznGroup* g : groups) {
      ++count;
      walk(g->children());
    }
  };
  walk(group_tree()->get_groups());
  state.counters["folders"] = count;
}
BENCHMARK(BM_GroupsLoad2000)->Unit(benchmark::kMillisecond)->Iterations(5);

// A word of the generated prose, found in many sheets, and a pair of Chinese characters.
void search(benchmark::State& state, const QString& keyword) {
  library();
  sheet_model()->open_groups({GROUP_SEARCH});
  bench::wait_until(settled);
  for (auto _ : state) {
    sheet_model()->filter_by_keyword(keyword);
    if (!bench::wait_until(settled)) state.SkipWithError("the search did not end");
  }
  state.counters["found"] = double(sheet_model()->get_sheet_list().size());
  state.counters["searched"] = kSheets;
}
void BM_Search10000(benchmark::State& state) { search(state, QStringLiteral("river")); }
BENCHMARK(BM_Search10000)->Unit(benchmark::kMillisecond)->Iterations(5);
void BM_Search10000Chinese(benchmark::State& state) { search(state, QStringLiteral("读书")); }
BENCHMARK(BM_Search10000Chinese)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  return bench::run(argc, argv, [] {
    free_sheet_model();
    free_group_tree();
    free_db();
  });
}
