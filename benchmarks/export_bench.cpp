// Export of the generated 1 MB sheet to Markdown, HTML and DOCX, in-process, into a file, and of
// table rows to Markdown at three sizes.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFileInfo>
#include <memory>

#include "bench_support.h"
#include "export/export_docx.h"
#include "export/export_html.h"
#include "export/export_markdown.h"
#include "sheet_gen.h"

namespace {

const QString& content() {
  static const QString c = benchgen::sheet_of_bytes(bench::kSeed, 1000000);
  return c;
}

template <typename Exporter>
void export_to(benchmark::State& state, const char* suffix) {
  const QString file = QDir::tempPath() + QStringLiteral("/vello-bench-export.") + QLatin1String(suffix);
  for (auto _ : state) {
    Exporter exporter;
    if (!exporter.export_content(content(), file) || !exporter.last_error().isEmpty())
      state.SkipWithError(exporter.last_error().toStdString().c_str());
  }
  state.counters["input_mb"] = double(content().toUtf8().size()) / 1e6;
  state.counters["output_mb"] = double(QFileInfo(file).size()) / 1e6;
  QFile::remove(file);
}

void BM_ExportMarkdown1MB(benchmark::State& state) { export_to<TznExportMarkdown>(state, "md"); }
BENCHMARK(BM_ExportMarkdown1MB)->Unit(benchmark::kMillisecond)->Iterations(5);
void BM_ExportHtml1MB(benchmark::State& state) { export_to<TznExportHTML>(state, "html"); }
BENCHMARK(BM_ExportHtml1MB)->Unit(benchmark::kMillisecond)->Iterations(5);
void BM_ExportDocx1MB(benchmark::State& state) { export_to<TznExportDocX>(state, "docx"); }
BENCHMARK(BM_ExportDocx1MB)->Unit(benchmark::kMillisecond)->Iterations(5);

// Rows of a table, each of whose text needs a backslash at its start ("\\| cell |" in the
// export): the time per row stays the same however many rows the sheet has.
void BM_ExportMarkdownTableRows(benchmark::State& state) {
  const QString sheet = QStringLiteral("| cell | other cell |\n").repeated(int(state.range(0)));
  const QString file = QDir::tempPath() + QStringLiteral("/vello-bench-export-rows.md");
  for (auto _ : state) {
    TznExportMarkdown exporter;
    if (!exporter.export_content(sheet, file) || !exporter.last_error().isEmpty())
      state.SkipWithError(exporter.last_error().toStdString().c_str());
  }
  state.SetComplexityN(state.range(0));
  QFile::remove(file);
}
BENCHMARK(BM_ExportMarkdownTableRows)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

int main(int argc, char** argv) { return bench::run(argc, argv); }
