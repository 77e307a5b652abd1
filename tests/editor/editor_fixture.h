// A sheet editor with its style set built, and readers of its paragraphs for the tests.
#pragma once

#include <QHash>
#include <QString>
#include <QTest>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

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

// "|" is the caret, "[" and "]" the selection; "\t" stands as itself.
// A host that listens to nothing, for tests that need an editor with a host (the outline is
// collected only for one).
struct SilentDelegate : IznEditorDelegate {
  void editor_do_mouse_move(int, int) override {}
  void editor_do_changed(int) override {}
  void editor_should_save_pos(int, int) override {}
  void editor_do_selection_changed() override {}
  void editor_do_focus_changed(bool) override {}
  void editor_open_mindmap(std::unique_ptr<TznMindmapParaList>) override {}
  void editor_get_mindmap_para_ids(TznStringArray&) override {}
  void editor_refresh_mindmap(const QString&, std::unique_ptr<TznMindmapParaList>) override {}
  void editor_need_close_mindmap(const QString&) override {}
};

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

// Keys: "{Name}" for a named key ("{S-Down}" with Shift), any other character is typed.
inline void press(TestEditor& e, const QString& keys) {
  static const QHash<QString, Qt::Key> names = {
      {QStringLiteral("Enter"), Qt::Key_Return}, {QStringLiteral("Backspace"), Qt::Key_Backspace},
      {QStringLiteral("Delete"), Qt::Key_Delete}, {QStringLiteral("Right"), Qt::Key_Right},
      {QStringLiteral("Up"), Qt::Key_Up},         {QStringLiteral("Down"), Qt::Key_Down},
      {QStringLiteral("End"), Qt::Key_End},       {QStringLiteral("Home"), Qt::Key_Home},
      {QStringLiteral("Tab"), Qt::Key_Tab}};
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
      else if (name == QLatin1String("Undo")) QTest::keyClick(&e, Qt::Key_Z, Qt::ControlModifier);
      else if (name == QLatin1String("Redo")) QTest::keyClick(&e, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
      else QTest::keyClick(&e, names.value(name), mods);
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
