// The sheet editor under load: typing in a long marked paragraph (time and undo memory per
// key), pasting thousands of lines, and repainting a long line without letters.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "editor/rv_editor.h"
#include "platform/ppi.h"

namespace {

using bench::rss_kb;

// Bytes held by the steps of the undo list: item texts, tags and the items themselves.
double undo_bytes(const TznRVEditor& e) {
  double bytes = 0;
  const auto& list = e.doc().undo_list();
  for (int i = 0; i < list.count(); ++i)
    for (const auto& a : list.step(i).actions)
      for (const auto* items : {&a.before, &a.after})
        for (const auto& it : *items) bytes += sizeof(it) + 2.0 * double(it.text.size() + it.tag.size());
  return bytes;
}

struct Editor {
  TznRVEditor e;
  Editor() {
    e.resize(800, 900);
    e.theme_changed();
  }
  void load(const QString& text) {
    e.begin_update();
    e.clear_all();
    e.load_content(text);
    e.end_update(true);
  }
};

// About 4,000 characters of prose with a bold word in every sentence.
QString marked_paragraph() {
  QString s;
  for (int i = 0; s.size() < 4000; ++i)
    s += QStringLiteral("The quick brown fox jumps over the **lazy%1** dog. ").arg(i % 10);
  return s;
}

void type_keys(benchmark::State& state, const QString& paragraph, int keys) {
  Editor ed;
  ed.load(paragraph);
  ed.e.show();
  const int middle = int(paragraph.size()) / 2;
  double ms = 0, grown = 0, undo = 0;
  for (auto _ : state) {
    ed.load(paragraph);
    ed.e.set_sel_bounds(middle, middle, false);
    const long before = rss_kb();
    const double undo_before = undo_bytes(ed.e);
    QElapsedTimer timer;
    timer.start();
    for (int k = 0; k < keys; ++k) ed.e.insert_text_typing(QStringLiteral("x"));
    ms = double(timer.nsecsElapsed()) / 1e6 / keys;
    grown = double(rss_kb() - before) / keys;
    undo = (undo_bytes(ed.e) - undo_before) / keys;
    benchmark::DoNotOptimize(ed.e.get_content());
  }
  state.counters["keys"] = keys;
  state.counters["ms_per_key"] = ms;
  state.counters["rss_kb_per_key"] = grown;
  state.counters["undo_kb_per_key"] = undo / 1024.0;
}

// Typing in the middle of a 4,000-character paragraph with about 80 bold words.
void BM_TypeInMarkedParagraph(benchmark::State& state) { type_keys(state, marked_paragraph(), 20); }
BENCHMARK(BM_TypeInMarkedParagraph)->Unit(benchmark::kMillisecond)->Iterations(2);

// Typing in a line of 1,000 short emphasised words: a mark every two characters.
void BM_TypeInDenseMarks(benchmark::State& state) {
  type_keys(state, QStringLiteral("*a* ").repeated(1000), 3);
}
BENCHMARK(BM_TypeInDenseMarks)->Unit(benchmark::kMillisecond)->Iterations(1);

// Pasting 8,000 lines of every kind (the paste inserts the clipboard text at the caret).
void BM_Paste8000Lines(benchmark::State& state) {
  const QStringList kinds = {QStringLiteral("# Heading %1"), QStringLiteral("- item **%1** of the list"),
                             QStringLiteral("\t- deeper *%1*"), QStringLiteral("%1. ordered"),
                             QStringLiteral("plain text %1 with `code` and a link http://a.b/%1"),
                             QStringLiteral("> quote %1"), QString()};
  QStringList lines;
  for (int i = 0; i < 8000; ++i) lines << (kinds[i % kinds.size()].isEmpty() ? QString() : kinds[i % kinds.size()].arg(i));
  const QString text = lines.join(QLatin1Char('\n'));
  Editor ed;
  ed.e.show();
  for (auto _ : state) {
    ed.load(QStringLiteral("start\nend"));
    ed.e.set_sel_bounds(6, 6, false);
    ed.e.insert_text_w(text);
    benchmark::DoNotOptimize(ed.e.get_content());
  }
  state.counters["lines"] = double(lines.size());
}
BENCHMARK(BM_Paste8000Lines)->Unit(benchmark::kMillisecond)->Iterations(1);

// One repaint of the view over a 20,000-character line without letters.
void repaint_line(benchmark::State& state, const QString& piece) {
  Editor ed;
  QString line;
  while (line.size() < 20000) line += piece;
  ed.load(line);
  ed.e.show();
  ed.e.setFocus();
  ed.e.viewport()->grab();  // lays out the paragraph once
  for (auto _ : state) benchmark::DoNotOptimize(ed.e.viewport()->grab());
  state.counters["chars"] = double(line.size());
}
void BM_RepaintBoldNumbers(benchmark::State& state) { repaint_line(state, QStringLiteral("**12** ")); }
BENCHMARK(BM_RepaintBoldNumbers)->Unit(benchmark::kMillisecond)->Iterations(2);
void BM_RepaintInlineCode(benchmark::State& state) { repaint_line(state, QStringLiteral("`1` ")); }
BENCHMARK(BM_RepaintInlineCode)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  plat::disable_qt_high_dpi_scaling();
  // The preferences and the palette live in the store: give them a private, empty home.
  QTemporaryDir home(QDir::tempPath() + QStringLiteral("/vello-bench-XXXXXX"));
  for (const char* sub : {"config", "data", "run", "home"}) QDir(home.path()).mkpath(QString::fromLatin1(sub));
  QFile::setPermissions(home.path() + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
  qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
  qputenv("XDG_RUNTIME_DIR", (home.path() + QStringLiteral("/run")).toLocal8Bit());
  qputenv("HOME", (home.path() + QStringLiteral("/home")).toLocal8Bit());
  QApplication app(argc, argv);
  plat::set_ppi_override(96);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
