// The sheet editor under load, on the generated 20,000-line sheet (with a 200-item list in its
// middle) in an 800x900 view: opening it to the first painted frame, keys typed through the
// control (key event to re-styled text, change report and repainted view), Enter in a list,
// Backspace joining two paragraphs, a paste of 1,000 lines, scrolling page by page; and the
// older cases of typing in a marked paragraph, pasting 8,000 lines and repainting long lines.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>

#include "bench_support.h"
#include "editor/rv_editor.h"
#include "sheet_gen.h"

namespace {

using bench::rss_kb;

// The host's side as the editor view has it: a change is noted, the text read only by the save.
struct Host : IznEditorDelegate {
  int changes = 0;
  void editor_do_mouse_move(int, int) override {}
  void editor_do_changed(int) override { ++changes; }
  void editor_should_save_pos(int, int) override {}
  void editor_do_selection_changed() override {}
  void editor_do_focus_changed(bool) override {}
  void editor_open_mindmap(std::unique_ptr<TznMindmapParaList>) override {}
  void editor_get_mindmap_para_ids(TznStringArray&) override {}
  void editor_refresh_mindmap(const QString&, std::unique_ptr<TznMindmapParaList>) override {}
  void editor_need_close_mindmap(const QString&) override {}
};

constexpr int kSheetLines = 20000;
constexpr int kListItems = 200;

// The benchmark sheet: generated lines with a 200-item bullet list in the middle; the line
// where the list starts is list_start.
struct Sheet {
  QString text;
  int list_start = 0;
};
const Sheet& sheet() {
  static const Sheet s = [] {
    QStringList lines = benchgen::sheet_of_lines(bench::kSeed, kSheetLines - kListItems - 1).split(QLatin1Char('\n'));
    Sheet r;
    r.list_start = int(lines.size() / 2);
    while (r.list_start < lines.size() && !lines[r.list_start].isEmpty()) ++r.list_start;  // after a block
    ++r.list_start;
    const QStringList list = benchgen::bullet_list(bench::kSeed + 1, kListItems).split(QLatin1Char('\n'));
    lines = lines.mid(0, r.list_start) + list + QStringList{QString()} + lines.mid(r.list_start);
    r.text = lines.join(QLatin1Char('\n'));
    return r;
  }();
  return s;
}

struct Editor {
  Host host;
  TznRVEditor e;
  Editor() {
    e.set_delegate(&host);
    e.resize(800, 900);
    e.theme_changed();
  }
  ~Editor() { e.set_delegate(nullptr); }
  void load(const QString& text) {
    e.begin_update();
    e.clear_all();
    e.load_content(text);
    e.end_update(true);
  }
  // Shown, active and focused, with everything queued handled and the view painted.
  void show() {
    e.show();
    e.activateWindow();
    e.setFocus();
    QApplication::processEvents();
    e.viewport()->repaint();
  }
  // The position (1-based) of the start of line `line` (0-based) of the text.
  static int line_pos(const QString& text, int line) {
    qsizetype at = 0;
    for (int i = 0; i < line && at >= 0; ++i) at = text.indexOf(QLatin1Char('\n'), at) + 1;
    return int(at) + 1;
  }
  // A key through the control, then what it queued (the repaint among it): milliseconds.
  double key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = QString()) {
    QElapsedTimer t;
    t.start();
    if (text.isEmpty())
      QTest::keyClick(&e, k, mods);
    else
      QTest::keyClick(&e, text.at(0).toLatin1(), mods);
    QApplication::processEvents();
    return double(t.nsecsElapsed()) / 1e6;
  }
};

// 1. Open: load with full live styling up to the first painted frame; resident memory grown.
void BM_Open20000Lines(benchmark::State& state) {
  const QString& text = sheet().text;
  {
    // Once per process, not per sheet: the preferences, the store behind them and the pictures.
    Editor warm;
    warm.load(QStringLiteral("# warm\n- up"));
    warm.e.show();
    warm.e.viewport()->grab();
  }
  long grown = 0;
  std::unique_ptr<Editor> ed;
  for (auto _ : state) {
    state.PauseTiming();
    ed.reset();  // the previous sheet's editor goes outside the timing
    const long before = rss_kb();
    state.ResumeTiming();
    ed = std::make_unique<Editor>();
    ed->load(text);
    ed->e.show();
    benchmark::DoNotOptimize(ed->e.viewport()->grab());  // the first paint
    // The first run takes fresh memory; later ones may reuse what the one before freed.
    grown = std::max(grown, rss_kb() - before);
    state.counters["laid_out_paragraphs"] = ed->e.laid_out_count();
  }
  state.counters["lines"] = kSheetLines;
  state.counters["utf8_mb"] = double(text.toUtf8().size()) / 1e6;
  state.counters["rss_growth_mb"] = double(grown) / 1024.0;
}
BENCHMARK(BM_Open20000Lines)->Unit(benchmark::kMillisecond)->Iterations(3);

// 2. Typing: 500 letters typed one key at a time at a place of the sheet.
enum class Where { End, MidParagraph, InList };

void type_at(benchmark::State& state, Where where) {
  Editor ed;
  ed.load(sheet().text);
  ed.show();
  const QString& text = sheet().text;
  int pos = ed.e.get_last_pos();
  if (where == Where::MidParagraph) {
    // The middle of the first long paragraph past the middle of the sheet.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = int(lines.size()) / 2; i < lines.size(); ++i)
      if (lines[i].size() > 600 && !lines[i].startsWith(QLatin1Char('#'))) {
        pos = Editor::line_pos(text, i) + int(lines[i].size()) / 2;
        // Not inside a mark: move to the next blank.
        while (text.at(pos - 1) != QLatin1Char(' ')) ++pos;
        break;
      }
  } else if (where == Where::InList) {
    const int line = sheet().list_start + kListItems / 2;
    pos = Editor::line_pos(text, line) + int(text.split(QLatin1Char('\n'))[line].size());
  }
  std::vector<double> samples;
  for (auto _ : state) {
    ed.e.set_sel_bounds(pos, pos, false);
    QApplication::processEvents();
    samples.clear();
    for (int k = 0; k < 500; ++k) samples.push_back(ed.key(Qt::Key_unknown, Qt::NoModifier, QString(QChar(u'a' + k % 26))));
  }
  if (ed.host.changes < 500) state.SkipWithError("the keys did not reach the editor");
  bench::report_percentiles(state, samples);
}
void BM_TypeAtEnd(benchmark::State& state) { type_at(state, Where::End); }
BENCHMARK(BM_TypeAtEnd)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_TypeMidParagraph(benchmark::State& state) { type_at(state, Where::MidParagraph); }
BENCHMARK(BM_TypeMidParagraph)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_TypeInList(benchmark::State& state) { type_at(state, Where::InList); }
BENCHMARK(BM_TypeInList)->Unit(benchmark::kMillisecond)->Iterations(1);

// Enter at the end of an item of the 200-item list (a new item follows); a letter typed into
// the new item (not counted) keeps it from being an empty item that Enter would end.
void BM_EnterInList(benchmark::State& state) {
  Editor ed;
  ed.load(sheet().text);
  ed.show();
  const QString& text = sheet().text;
  const int line = sheet().list_start + 10;
  const int pos = Editor::line_pos(text, line) + int(text.split(QLatin1Char('\n'))[line].size());
  std::vector<double> samples;
  for (auto _ : state) {
    ed.e.set_sel_bounds(pos, pos, false);
    QApplication::processEvents();
    for (int k = 0; k < 100; ++k) {
      samples.push_back(ed.key(Qt::Key_Return));
      ed.key(Qt::Key_unknown, Qt::NoModifier, QStringLiteral("x"));
    }
  }
  bench::report_percentiles(state, samples);
}
BENCHMARK(BM_EnterInList)->Unit(benchmark::kMillisecond)->Iterations(1);

// Backspace at the start of a paragraph whose previous line is a paragraph: the two join.
// The sheet's paragraphs are separated by a blank line; a first Backspace (not counted)
// removes it.
void BM_BackspaceJoin(benchmark::State& state) {
  Editor ed;
  const QString& text = sheet().text;
  ed.load(text);
  ed.show();
  const QStringList lines = text.split(QLatin1Char('\n'));
  auto prose = [](const QString& l) {
    return l.size() > 40 && TznMarkdownUtils::is_heading(l) == 0 && TznMarkdownUtils::is_list(l) < 0 &&
           TznMarkdownUtils::is_ordered_list(l) < 0 && !TznMarkdownUtils::is_quotes(l) &&
           !TznMarkdownUtils::is_codeblock(l) && !TznMarkdownUtils::is_commentblock(l);
  };
  // Lines from the middle on, taken from the last to the first so that earlier joins do not
  // move the later ones.
  std::vector<int> targets;
  for (int i = int(lines.size()) / 2; i < lines.size() && targets.size() < 50; ++i)
    if (prose(lines[i]) && lines[i - 1].isEmpty() && prose(lines[i - 2])) targets.push_back(i);
  std::vector<double> samples;
  for (auto _ : state) {
    for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
      const int pos = Editor::line_pos(text, *it);
      ed.e.set_sel_bounds(pos, pos, false);
      QApplication::processEvents();
      ed.key(Qt::Key_Backspace);
      samples.push_back(ed.key(Qt::Key_Backspace));
    }
  }
  if (ed.e.get_content().count(QLatin1Char('\n')) != text.count(QLatin1Char('\n')) - 2 * qsizetype(targets.size()))
    state.SkipWithError("the joins did not happen");
  bench::report_percentiles(state, samples);
}
BENCHMARK(BM_BackspaceJoin)->Unit(benchmark::kMillisecond)->Iterations(1);

// A paste (Ctrl+V) of 1,000 generated lines in the middle of the sheet, undone after each.
void BM_Paste1000Lines(benchmark::State& state) {
  Editor ed;
  const QString& text = sheet().text;
  ed.load(text);
  ed.show();
  QApplication::clipboard()->setText(benchgen::sheet_of_lines(bench::kSeed + 2, 1000));
  const int pos = Editor::line_pos(text, sheet().list_start - 1);
  std::vector<double> samples;
  for (auto _ : state) {
    ed.e.set_sel_bounds(pos, pos, false);
    QApplication::processEvents();
    samples.push_back(ed.key(Qt::Key_V, Qt::ControlModifier));
    state.PauseTiming();
    ed.key(Qt::Key_Z, Qt::ControlModifier);
    state.ResumeTiming();
  }
  if (ed.e.get_content() != text) state.SkipWithError("the paste was not undone");
  bench::report_percentiles(state, samples);
}
BENCHMARK(BM_Paste1000Lines)->Unit(benchmark::kMillisecond)->Iterations(5);

// 3. Scrolling the whole sheet a page at a time, each page painted.
void BM_ScrollPageByPage(benchmark::State& state) {
  Editor ed;
  ed.load(sheet().text);
  ed.show();
  int pages = 0;
  std::vector<double> samples;
  for (auto _ : state) {
    ed.e.set_v_scroll_pos(0);
    const int step = ed.e.viewport()->height();
    pages = 0;
    for (int y = 0; y <= ed.e.v_scroll_max(); y += step, ++pages) {
      QElapsedTimer t;
      t.start();
      ed.e.set_v_scroll_pos(y);
      ed.e.viewport()->repaint();
      samples.push_back(double(t.nsecsElapsed()) / 1e6);
    }
  }
  state.counters["pages"] = pages;
  bench::report_percentiles(state, samples, "page_");
}
BENCHMARK(BM_ScrollPageByPage)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- the older cases: a long marked paragraph, dense marks, 8,000 lines, long lines.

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
void BM_TypeInDenseMarks(benchmark::State& state) { type_keys(state, QStringLiteral("*a* ").repeated(1000), 3); }
BENCHMARK(BM_TypeInDenseMarks)->Unit(benchmark::kMillisecond)->Iterations(1);

// Pasting 8,000 lines of every kind (the paste inserts the clipboard text at the caret).
void BM_Paste8000Lines(benchmark::State& state) {
  const QString text = benchgen::sheet_of_lines(bench::kSeed + 3, 8000);
  Editor ed;
  ed.e.show();
  for (auto _ : state) {
    ed.load(QStringLiteral("start\nend"));
    ed.e.set_sel_bounds(6, 6, false);
    ed.e.insert_text_w(text);
    benchmark::DoNotOptimize(ed.e.get_content());
  }
  state.counters["lines"] = 8000;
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

int main(int argc, char** argv) { return bench::run(argc, argv); }
