// A sheet editor with its style set built, and readers of its paragraphs for the tests.
#pragma once

#include <QApplication>
#include <QClipboard>
#include <QHash>
#include <QKeyEvent>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTest>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/silent_editor_host.h"
#include "editor/rv_editor.h"

// Texts show as text in failure messages.
[[maybe_unused]] inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace edtest {

// Opens the protected state the tests look at.
class TestEditor : public TznRVEditor {
 public:
  TestEditor() {
    resize(700, 420);
    theme_changed();
  }
  void set_pending_mark(const QString& text, int pos) {
    m_inserting_nd = text;
    m_nd_pos = pos;
    m_nd_len = int(text.size());
  }
  int nd_pos() const { return m_nd_pos; }
  bool force_new_ids() const { return m_force_to_generate_new_para_id; }
};

using Runs = std::vector<std::pair<QString, int>>;  // text, text style

inline Runs para_runs(const TznRVEditor& e, int para) {
  Runs r;
  const auto& d = e.doc();
  for (int i = d.para_first_item(para), last = d.para_last_item(para); i <= last; ++i)
    r.emplace_back(d.get_item_text(i), d.get_item_style(i));
  return r;
}

// Adjacent items of one style read as one run (the control may keep them apart when their
// tags differ).
inline Runs merged_runs(const TznRVEditor& e, int para) {
  Runs r;
  for (auto& [text, style] : para_runs(e, para)) {
    if (!r.empty() && r.back().second == style)
      r.back().first += text;
    else if (!text.isEmpty() || r.empty())
      r.emplace_back(text, style);
  }
  return r;
}

inline QString para_tag(const TznRVEditor& e, int para) { return e.doc().get_item_tag(e.doc().para_first_item(para)); }

inline void load(TznRVEditor& e, const QString& text) {
  e.begin_update();
  e.clear_all();
  e.load_content(text);
  e.end_update(true);
}

// A host that listens to nothing.
using SilentDelegate = testsupport::SilentEditorHost;

// "|" is the caret, "[" and "]" the selection; "\t" stands as itself.
struct Marked {
  QString text;
  int a = 1, z = 1;
};

inline Marked parse(const QString& marked) {
  Marked m;
  QString out;
  int caret = -1, open = -1, close = -1;
  for (const QChar ch : marked) {
    if (ch == QLatin1Char('|')) caret = int(out.size()) + 1;
    else if (ch == QLatin1Char('[')) open = int(out.size()) + 1;
    else if (ch == QLatin1Char(']')) close = int(out.size()) + 1;
    else out += ch;
  }
  m.text = out;
  if (open > 0) {
    m.a = open;
    m.z = close;
  } else {
    m.a = m.z = caret > 0 ? caret : int(out.size()) + 1;
  }
  return m;
}

// The keys of the random runs and repros by name ("SLeft" is Shift+Left, "RedoY" Ctrl+Y);
// "Backspace" and "Delete" are the names press() knows them by.
inline const QHash<QString, std::pair<Qt::Key, Qt::KeyboardModifiers>>& named_keys() {
  static const QHash<QString, std::pair<Qt::Key, Qt::KeyboardModifiers>> named = {
      {"Enter", {Qt::Key_Return, {}}},   {"BS", {Qt::Key_Backspace, {}}},  {"Del", {Qt::Key_Delete, {}}},
      {"Backspace", {Qt::Key_Backspace, {}}}, {"Delete", {Qt::Key_Delete, {}}},
      {"Left", {Qt::Key_Left, {}}},      {"Right", {Qt::Key_Right, {}}},   {"Up", {Qt::Key_Up, {}}},
      {"Down", {Qt::Key_Down, {}}},      {"Home", {Qt::Key_Home, {}}},     {"End", {Qt::Key_End, {}}},
      {"SLeft", {Qt::Key_Left, Qt::ShiftModifier}}, {"SRight", {Qt::Key_Right, Qt::ShiftModifier}},
      {"SUp", {Qt::Key_Up, Qt::ShiftModifier}},     {"SDown", {Qt::Key_Down, Qt::ShiftModifier}},
      {"Tab", {Qt::Key_Tab, {}}},        {"BackTab", {Qt::Key_Backtab, Qt::ShiftModifier}},
      {"Undo", {Qt::Key_Z, Qt::ControlModifier}},    {"Redo", {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier}},
      {"RedoY", {Qt::Key_Y, Qt::ControlModifier}},
      {"Paste", {Qt::Key_V, Qt::ControlModifier}},   {"Cut", {Qt::Key_X, Qt::ControlModifier}},
      {"Copy", {Qt::Key_C, Qt::ControlModifier}},    {"All", {Qt::Key_A, Qt::ControlModifier}}};
  return named;
}

// Sends the named key k to w; false when k names no key.
inline bool send_named_key(QWidget* w, const QString& k) {
  const auto it = named_keys().find(k);
  if (it == named_keys().end()) return false;
  QTest::keyClick(w, it->first, it->second);
  return true;
}

// Sends one key with the given text (whole emoji and combining sequences in one event).
inline void type_text(QWidget* w, const QString& text) {
  QKeyEvent down(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
  QApplication::sendEvent(w, &down);
  QKeyEvent up(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text);
  QApplication::sendEvent(w, &up);
}

// How send_key types what is neither a command nor a named key: character by character as
// real key clicks (a "\t" is the Tab key), or as one key event that carries the whole text.
enum class Typing { Clicks, OneEvent };

// One key of a random run or a repro: an editor command by name ("Strong", "H6", "UndoCmd"),
// a named key, or else text.
inline void send_key(TznRVEditor& e, const QString& k, Typing typing = Typing::Clicks) {
  static const QHash<QString, std::function<void(TznRVEditor&)>> commands = {
      {"Strong", [](TznRVEditor& ed) { ed.strong(); }},     {"Emph", [](TznRVEditor& ed) { ed.emphasis(); }},
      {"Code", [](TznRVEditor& ed) { ed.code(); }},         {"Marked", [](TznRVEditor& ed) { ed.marked(); }},
      {"Strike", [](TznRVEditor& ed) { ed.markup_delete(); }}, {"H1", [](TznRVEditor& ed) { ed.heading(1); }},
      {"H3", [](TznRVEditor& ed) { ed.heading(3); }},       {"H6", [](TznRVEditor& ed) { ed.heading(6); }},
      {"OList", [](TznRVEditor& ed) { ed.olist(); }},       {"UList", [](TznRVEditor& ed) { ed.ulist(); }},
      {"CodeBlock", [](TznRVEditor& ed) { ed.codeblock(); }}, {"Quote", [](TznRVEditor& ed) { ed.quoteblock(); }},
      {"Clear", [](TznRVEditor& ed) { ed.clear_markup(); }}, {"Escape", [](TznRVEditor& ed) { ed.escape(); }},
      {"Divider", [](TznRVEditor& ed) { ed.divider(); }},   {"UndoCmd", [](TznRVEditor& ed) { ed.undo(); }},
      {"RedoCmd", [](TznRVEditor& ed) { ed.redo(); }}};
  if (const auto c = commands.find(k); c != commands.end()) (*c)(e);
  else if (send_named_key(&e, k)) return;
  else if (typing == Typing::Clicks) QTest::keyClicks(&e, k);
  else type_text(&e, k);
}

// What a random-key test runs: how many seeds, each seed's generator, the starting sheets and
// the clipboards it draws from. BREAK_SEEDS and BREAK_FROM widen or move the seeds.
struct FuzzPlan {
  quint32 salt = 0;       // a seed's generator starts at seed + salt
  int seeds = 200;        // the seeds below this, unless BREAK_SEEDS says
  int max_failures = 5;   // the runs stop after so many failed
  QStringList starts;     // one drawn and loaded per run, with drawn selection bounds; none: the run sets up its sheet
  bool select_empty_start = true;  // the drawn bounds are set on an empty start too
  QStringList clips;      // the clipboard: one drawn per run among several, or the only one
};

// One seed's run: its generator and a fresh shown editor holding the drawn start.
struct FuzzRun {
  FuzzRun(int s, quint32 salt) : seed(s), rng(quint32(s) + salt) {
    e.show();
    e.setFocus();
  }
  int seed;
  QRandomGenerator rng;
  TestEditor e;
  QString start;
  int sa = 1, sz = 1;  // the drawn selection bounds
  QStringList done;    // the keys sent so far

  QString draw(const QStringList& items) { return items[int(rng.bounded(int(items.size())))]; }
  // Where a failed run stood: seed, selection, start and keys.
  std::string where() const {
    return "seed " + std::to_string(seed) + " sel " + std::to_string(sa) + "-" + std::to_string(sz) + " start " +
           start.toStdString() + "\nkeys " + done.join(QLatin1Char(',')).toStdString();
  }
};

// Runs run(FuzzRun&) once per seed of the plan, each on its drawn start and clipboard; run
// returns false when the run failed.
template <class Run>
void fuzz_seeds(const FuzzPlan& plan, Run&& run) {
  const int seeds = qEnvironmentVariableIntValue("BREAK_SEEDS") > 0 ? qEnvironmentVariableIntValue("BREAK_SEEDS") : plan.seeds;
  int failures = 0;
  for (int seed = qEnvironmentVariableIntValue("BREAK_FROM"); seed < seeds && failures < plan.max_failures; ++seed) {
    FuzzRun r{seed, plan.salt};
    if (!plan.starts.isEmpty()) {
      r.start = r.draw(plan.starts);
      load(r.e, r.start);
      r.sa = int(r.rng.bounded(int(r.start.size()) + 1)) + 1;
      r.sz = int(r.rng.bounded(int(r.start.size()) + 1)) + 1;
      if (plan.select_empty_start || !r.start.isEmpty()) r.e.set_sel_bounds(r.sa, r.sz, false);
      r.e.doc().clear_undo();
    }
    if (plan.clips.size() > 1) QGuiApplication::clipboard()->setText(r.draw(plan.clips));
    else if (!plan.clips.isEmpty()) QGuiApplication::clipboard()->setText(plan.clips.front());
    if (!run(r)) ++failures;
  }
}

// Keys: "{Name}" for a named key ("{S-Down}" with Shift), any other character is typed.
inline void press(TestEditor& e, const QString& keys) {
  for (int i = 0; i < keys.size(); ++i) {
    if (keys.at(i) == QLatin1Char('{')) {
      const int close = int(keys.indexOf(QLatin1Char('}'), i));
      QString name = keys.mid(i + 1, close - i - 1);
      i = close;
      Qt::KeyboardModifiers mods;
      if (name.startsWith(QLatin1String("S-"))) {
        mods = Qt::ShiftModifier;
        name = name.mid(2);
      }
      if (name == QLatin1String("IndentTab")) e.pre_process_for_tab();
      else if (name == QLatin1String("OutdentTab")) e.pre_process_for_backtab();
      else {
        const auto key = named_keys().value(name);
        QTest::keyClick(&e, key.first, key.second | mods);
      }
    } else {
      QTest::keyClicks(&e, QString(keys.at(i)));
    }
  }
}

inline void start(TestEditor& e, const QString& marked, int fold_para = -1) {
  const Marked m = parse(marked);
  load(e, m.text);
  if (fold_para >= 0) e.fold_list_item(e.doc().para_first_item(fold_para));
  if (!m.text.isEmpty()) e.set_sel_bounds(m.a, m.z, false);
  e.doc().clear_undo();
}

}  // namespace edtest
