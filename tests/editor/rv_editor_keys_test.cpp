// The sheet editor's keyboard rules driven with real keys: Enter, Backspace and Delete next to
// block prefixes, list levels and the list check, pending closing marks, auto-pairing, paste,
// and Undo and Redo in the user's steps.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QTest>

#include "editor_fixture.h"
#include "platform/clock.h"

using namespace edtest;

namespace {

struct KeyCase {
  const char* start;
  const char* keys;
  const char* result;
  int fold_para = -1;   // a bullet folded before the keys
  bool undo_check = true;  // one Ctrl+Z gives the start, one Ctrl+Shift+Z the result
};

}  // namespace

TEST(RVEditorKeys, RulesForEnterBackspaceDeleteAndLists) {
  const KeyCase cases[] = {
      {"- a|", "{Enter}", "- a\n- "},
      {"- a\n- |", "{Enter}", "- a\n"},
      {"- a\n\t- b\n\t\t- |", "{Enter}", "- a\n\t- b\n\t- "},
      {"- a|\n\t- b", "{Enter}", "- a\n\t- \n\t- b"},
      {"- a|\n\t- b\n- c", "{Enter}", "- a\n\t- b\n- \n- c", 0},
      {"1. a\n2. b\n3. x|y\n4. z", "{Enter}", "1. a\n2. b\n3. x\n4. y\n5. z"},
      {"1. a\n2. |", "{Enter}", "1. a\n"},
      {"# |T", "{Enter}", "\n# T"},
      {"> a|", "{Enter}", "> a\n> "},
      {"`` a|", "{Enter}", "`` a\n`` "},
      {"%% a|", "{Enter}", "%% a\n%% "},
      {"- |a", "{Backspace}", "a"},
      {"- a\n\t- |b\n\t\t- c", "{Backspace}", "- ab\n\t- c"},
      {"- a|\n- b", "{Delete}", "- ab"},
      {"# a|\n## b", "{Delete}", "# ab"},
      {"- x\n- [abc]", "{Backspace}", "- x"},
      {"- a\n- b|", "{IndentTab}", "- a\n\t- b"},
      {"- a\n\t- b|\n\t\t- c", "{OutdentTab}", "- a\n- b\n\t- c"},
      {"1. a|\n1. b\n1. c", "x", "1. ax\n2. b\n3. c", -1, false},
      {"- a|\n\t\t\t- b", "x", "- ax\n\t- b", -1, false},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.keys);
    TestEditor e;
    e.show();
    e.setFocus();
    start(e, QString::fromUtf8(c.start), c.fold_para);
    const QString before = e.get_content();
    press(e, QString::fromUtf8(c.keys));
    EXPECT_EQ(e.get_content(), QString::fromUtf8(c.result));
    if (!c.undo_check) continue;
    press(e, QStringLiteral("{Undo}"));
    EXPECT_EQ(e.get_content(), before);
    press(e, QStringLiteral("{Redo}"));
    EXPECT_EQ(e.get_content(), QString::fromUtf8(c.result));
  }
  // Enter right before a heading's text leaves the caret at the text.
  TestEditor e;
  e.show();
  start(e, QStringLiteral("# |T"));
  press(e, QStringLiteral("{Enter}"));
  EXPECT_EQ(e.caret_pos(), 4);
}

// Each rule is one named step of the undo list, its list check and re-styling inside it.
TEST(RVEditorKeys, EachRuleIsOneNamedUndoStep) {
  struct Case {
    const char* start;
    const char* keys;
    const char* group;
  };
  const Case cases[] = {
      {"- a|", "{Enter}", "markup"},          {"1. a\n2. |", "{Enter}", "enter"}, {"- |a", "{Backspace}", "backspace"},
      {"- a|\n- b", "{Delete}", "delete"},     {"- a\n- b|", "{IndentTab}", "inclist"},
      {"- a\n\t- b|", "{OutdentTab}", "declist"}, {"# a|\n## b", "{Delete}", "delete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.keys);
    TestEditor e;
    e.show();
    e.setFocus();
    start(e, QString::fromUtf8(c.start));
    press(e, QString::fromUtf8(c.keys));
    const auto& list = e.doc().undo_list();
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.current_kind(), plat::TznRVUndoKind::Custom);
    EXPECT_EQ(list.current_caption(), QString::fromUtf8(c.group));
  }
}

// An opening mark typed at the end of a line gets its closing mark, pending: Right accepts
// it, Delete removes it, Enter accepts it, and leaving the line makes it permanent.
TEST(RVEditorKeys, PendingClosingMarks) {
  struct Case {
    const char* keys;
    const char* result;
    const char* pending;
  };
  const Case cases[] = {
      {"**w", "**w**", "**"},
      {"**w{Right}x", "**w**x", ""},
      {"**w{Delete}", "**w", ""},
      {"**w{Enter}", "**w**", ""},
      {"`c", "`c`", "`"},
      {"x\n**w{Up}{End}{Delete}", "x**w**", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    TestEditor e;
    e.show();
    e.setFocus();
    press(e, QString::fromUtf8(c.keys).replace(QLatin1Char('\n'), QStringLiteral("{Enter}")));
    EXPECT_EQ(e.get_content(), QString::fromUtf8(c.result));
    EXPECT_EQ(e.pending_mark(), QString::fromUtf8(c.pending));
  }
  TestEditor e;
  e.show();
  e.setFocus();
  press(e, QStringLiteral("**w"));
  EXPECT_EQ(e.caret_pos(), 4);
  EXPECT_EQ(e.get_item_style(e.get_line_count() - 1), TS_PENDING_FLAG);
}

TEST(RVEditorKeys, AutoPairingFromKeysAndInputMethod) {
  TestEditor e;
  e.show();
  e.setFocus();
  press(e, QStringLiteral("(a)"));
  EXPECT_EQ(e.get_content(), QStringLiteral("(a))"));
  TestEditor ime;
  ime.show();
  ime.setFocus();
  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("\u201C"));
  QApplication::sendEvent(&ime, &commit);
  EXPECT_EQ(ime.get_content(), QStringLiteral("\u201C\u201D"));
  EXPECT_EQ(ime.caret_pos(), 2);
}

TEST(RVEditorKeys, PasteFitsTheBlockOrListItLandsIn) {
  struct Case {
    const char* start;
    const char* clip;
    const char* result;
  };
  const Case cases[] = {
      {"- x|", "a\n", "- xa\n- "},
      {"> |", "a\r\nb", "> a\n> b"},
      {"- x\n\t- |", "- a\n    - b\n        - c", "- x\n\t- a\n\t\t- b\n\t\t\t- c"},
      {"", "- a", "- a"},
      {"`` |", "x\ny", "`` x\n`` y"},
      // No control character but TAB and LF: DEL, U+0085 and the rest of the C1 range go too.
      {"|", "a\x7f\u0085b\u0080\u009f\tc\x01\nd", "ab\tc\nd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    TestEditor e;
    e.show();
    e.setFocus();
    start(e, QString::fromUtf8(c.start));
    QGuiApplication::clipboard()->setText(QString::fromUtf8(c.clip));
    const QString before = e.get_content();
    QTest::keyClick(&e, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(e.get_content(), QString::fromUtf8(c.result));
    press(e, QStringLiteral("{Undo}"));
    EXPECT_EQ(e.get_content(), before);
    press(e, QStringLiteral("{Redo}"));
    EXPECT_EQ(e.get_content(), QString::fromUtf8(c.result));
  }
  // Copy and cut carry the Markdown of the selection; a selection from right after a block
  // prefix past its paragraph takes the prefix along.
  TestEditor e;
  e.show();
  start(e, QStringLiteral("# H[e\n- it]em"));
  QTest::keyClick(&e, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("e\n- it"));
  QTest::keyClick(&e, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(e.get_content(), QStringLiteral("# Hem"));
  start(e, QStringLiteral("# [He\n- it]em"));
  QTest::keyClick(&e, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("# He\n- it"));
}

// Typing steps that follow each other within 2.5 seconds are undone together; a named step
// with its bookkeeping is one Undo, and Redo restores what Undo took back.
TEST(RVEditorKeys, UndoTakesUserSteps) {
  qint64 now = 1000000;
  plat::set_tick_source([&now] { return now; });
  struct Case {
    std::vector<std::pair<int, const char*>> typed;  // seconds, keys
    const char* after_undo;
    const char* after_redo;  // a pending mark comes back, no longer pending
  };
  const std::vector<Case> cases = {
      {{{0, "a"}, {1, "b"}, {2, "c"}}, "", "abc"},
      {{{0, "a"}, {1, "b"}, {5, "c"}}, "ab", "abc"},
      {{{0, "**"}, {1, "w"}}, "", "**w**"},
      {{{0, "*a"}}, "", "*a*"},
      {{{0, "**ab"}}, "", "**ab**"},
      {{{0, "`c"}}, "", "`c`"},
      {{{0, "~~d"}}, "", "~~d~~"},
      // typed into the mark's span after a pause: that key alone goes, the mark stays
      {{{0, "*a"}, {5, "b"}}, "*a*", "*ab*"},
  };
  for (const Case& c : cases) {
    TestEditor e;
    e.show();
    e.setFocus();
    const qint64 t0 = now;
    QString all;
    for (const auto& [at, keys] : c.typed) {
      now = t0 + at * 1000;
      press(e, QString::fromUtf8(keys));
    }
    all = e.get_content();
    now += 100;
    press(e, QStringLiteral("{Undo}"));
    EXPECT_EQ(e.get_content(), QString::fromUtf8(c.after_undo)) << all.toStdString();
    EXPECT_EQ(e.pending_mark(), QString());
    press(e, QStringLiteral("{Redo}"));
    EXPECT_EQ(e.get_content(), QString::fromUtf8(c.after_redo));
  }
  // A fold over the deleted text is opened first; undo brings the text back shown.
  TestEditor e;
  e.show();
  e.setFocus();
  start(e, QStringLiteral("- a|\n\t- b\n- c"), 0);
  press(e, QStringLiteral("{S-Down}{S-Home}x"));
  EXPECT_EQ(e.get_content(), QStringLiteral("- axc"));
  press(e, QStringLiteral("{Undo}"));
  EXPECT_EQ(e.get_content(), QStringLiteral("- a\n\t- b\n- c"));
  for (int p = 0; p < e.doc().para_count(); ++p) EXPECT_FALSE(e.is_folded(e.doc().para_first_item(p)));
  EXPECT_NE(e.get_item_style(e.doc().para_first_item(1)), TS_HIDDEN);
  plat::set_tick_source(nullptr);
}

// Undo after Undo, then as many Redos: each Redo gives back the text the matching Undo took
// away, whether the last keys left a closing mark pending or not, and every paragraph is
// styled as a load of its text styles it.
TEST(RVEditorKeys, RedosGiveBackWhatTheUndosTook) {
  qint64 now = 1000000;
  plat::set_tick_source([&now] { return now; });
  const std::vector<std::vector<const char*>> cases = {
      {"*a"},
      {"x", "*a"},
      {"- i", "{Enter}", "**b"},
      {"a", "`c", "d"},
      {"~~d", "{Right} ::m"},
      {"# h", "{Enter}_e", "{Backspace}"},
  };
  for (const auto& keys : cases) {
    TestEditor e;
    e.show();
    e.setFocus();
    QStringList texts{e.get_content()};
    for (const char* k : keys) {
      now += 5000;  // apart enough to be steps of their own
      press(e, QString::fromUtf8(k));
      texts << e.get_content();
    }
    SCOPED_TRACE(texts.join(QLatin1String(" | ")).toStdString());
    for (int i = int(keys.size()) - 1; i >= 0; --i) {
      now += 5000;
      press(e, QStringLiteral("{Undo}"));
      EXPECT_EQ(e.get_content(), texts[i]);
    }
    for (int i = 1; i <= int(keys.size()); ++i) {
      press(e, QStringLiteral("{Redo}"));
      EXPECT_EQ(e.get_content(), texts[i]);
      EXPECT_EQ(e.pending_mark(), QString());
    }
    TestEditor fresh;
    load(fresh, e.get_content());
    for (int p = 0; p < e.doc().para_count(); ++p) EXPECT_EQ(merged_runs(e, p), merged_runs(fresh, p)) << p;
  }
  plat::set_tick_source(nullptr);
}

// A cut, a paste, a keyboard rule or a markup command is one Undo of its own, however soon
// it follows the one before; typing keeps merging (UndoTakesUserSteps).
TEST(RVEditorKeys, EachCommandIsItsOwnUndoStep) {
  qint64 now = 1000000;
  plat::set_tick_source([&now] { return now; });
  struct Case {
    const char* start;
    std::vector<const char*> actions;
  };
  const std::vector<Case> cases = {
      {"[ab]cd", {"{Cut}", "{Paste}", "{Paste}"}},
      {"- a|", {"{Enter}", "{Enter}"}},
      {"[w]", {"strong", "heading1", "{Paste}"}},
      {"x|", {"{Paste}", "{Enter}", "{Paste}", "{Cut}"}},
  };
  QGuiApplication::clipboard()->setText(QStringLiteral("p"));
  for (const Case& c : cases) {
    TestEditor e;
    e.show();
    e.setFocus();
    start(e, QString::fromUtf8(c.start));
    QStringList texts{e.get_content()};
    for (const char* a : c.actions) {
      now += 500;
      const QString act = QString::fromUtf8(a);
      if (act == QLatin1String("{Cut}")) {
        if (!e.selection_exists()) press(e, QStringLiteral("{S-Home}"));
        QTest::keyClick(&e, Qt::Key_X, Qt::ControlModifier);
      } else if (act == QLatin1String("{Paste}")) {
        QTest::keyClick(&e, Qt::Key_V, Qt::ControlModifier);
      } else if (act == QLatin1String("strong")) {
        e.strong();
      } else if (act == QLatin1String("heading1")) {
        e.heading(1);
      } else {
        press(e, act);
      }
      texts << e.get_content();
    }
    SCOPED_TRACE(texts.join(QLatin1String(" | ")).toStdString());
    for (int i = int(c.actions.size()) - 1; i >= 0; --i) {
      now += 500;
      press(e, QStringLiteral("{Undo}"));
      EXPECT_EQ(e.get_content(), texts[i]);
    }
    for (int i = 1; i <= int(c.actions.size()); ++i) {
      press(e, QStringLiteral("{Redo}"));
      EXPECT_EQ(e.get_content(), texts[i]);
    }
  }
  plat::set_tick_source(nullptr);
}
