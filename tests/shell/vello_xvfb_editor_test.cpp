// The sheet editor in the running program on a private X server: real keys from xdotool, the
// result read back from the encrypted store.
#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QTest>

#include "shell/xvfb_fixture.h"

namespace {

// The store is read back as it holds the text: a final line break, or an empty last line,
// is the sheet's own and stays. (Two fixtures once had a reader each: one took the row's line
// break off and the other's callers took another, so that "x\n" read as "x".)
TEST(VelloXvfbEditor, StoreIsReadBackAsItHoldsTheText) {
  xvfbtest::WorkspaceOnX v;
  v.lib = testsupport::load_sample_library();
  for (const QString& text : {QStringLiteral("x\n"), QStringLiteral("x"), QString(), QStringLiteral("\n"),
                              QStringLiteral("x\n\n"), QStringLiteral("x\n*a*\r\n")}) {
    db()->query(QStringLiteral("UPDATE sheets SET content = ? WHERE guid = ?"), {text, v.lib.selected_sheet});
    EXPECT_EQ(v.stored(v.lib.selected_sheet).toStdString(), text.toStdString());
    EXPECT_EQ(xvfbtest::stored_content(v.lib.selected_sheet).toStdString(), text.toStdString());
  }
}

// On an empty line "*" and "a" get the closing mark, pending; Undo takes all of it back, and
// Redo, from the menu's Ctrl+Shift+Z or the editor's Ctrl+Y, gives back the line with its
// closing mark, so the emphasis does not run on to the end of the line.
TEST(VelloXvfbEditor, RedoGivesBackTheClosingMarkThatUndoTook) {
  if (xvfbtest::tools_missing()) GTEST_SKIP() << "no Xvfb or xdotool";
  xvfbtest::WorkspaceOnX v;
  ASSERT_NO_FATAL_FAILURE(v.start(QStringLiteral("x\n")));
  // Below the text: the caret goes to the empty last line.
  ASSERT_NO_FATAL_FAILURE(v.click_below_text());
  QString stored;
  auto stored_is = [&](const QString& want) {
    return testsupport::wait_until([&] { return (stored = v.stored(v.lib.selected_sheet)) == want; }, xvfbtest::kWaitMs);
  };
  ASSERT_EQ(v.xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("*a")}), 0);
  ASSERT_TRUE(stored_is(QStringLiteral("x\n*a*"))) << stored.toStdString();
  for (const char* redo : {"ctrl+shift+z", "ctrl+y"}) {
    SCOPED_TRACE(redo);
    ASSERT_EQ(v.xdo({QStringLiteral("key"), QStringLiteral("ctrl+z")}), 0);
    EXPECT_TRUE(stored_is(QStringLiteral("x\n"))) << stored.toStdString();
    ASSERT_EQ(v.xdo({QStringLiteral("key"), QString::fromLatin1(redo)}), 0);
    EXPECT_TRUE(stored_is(QStringLiteral("x\n*a*"))) << stored.toStdString();
  }
  v.end();
}

// A cut of the last line, its paste and typing that leaves a closing mark pending, key after
// key (well within the 2.5 s that merge a run of typing): three Undos take them back one at a
// time and three Redos give each back, the closing mark included. The first pasted line loses
// its DEL and C1 control.
TEST(VelloXvfbEditor, UndosThenRedosAfterAPendingMarkGiveEveryStepBack) {
  if (xvfbtest::tools_missing()) GTEST_SKIP() << "no Xvfb or xdotool";
  xvfbtest::WorkspaceOnX v;
  ASSERT_NO_FATAL_FAILURE(v.start(QStringLiteral("x\ny") + QChar(0x7f) + QStringLiteral("z") + QChar(0x85) + QStringLiteral("w")));
  QString stored;
  auto stored_is = [&](const QString& want) {
    return testsupport::wait_until([&] { return (stored = v.stored(v.lib.selected_sheet)) == want; }, xvfbtest::kWaitMs);
  };
  QString before = v.stored(v.lib.selected_sheet), pasted = QStringLiteral("yzw");
  struct Case {
    const char* typed;
    const char* closing;
  };
  for (const Case& c : {Case{"**ab", "**"}, Case{"`c", "`"}, Case{"~~d", "~~"}, Case{"*e", "*"}}) {
    SCOPED_TRACE(c.typed);
    const QStringList texts = {before, QStringLiteral("x\n"), QStringLiteral("x\n") + pasted,
                               QStringLiteral("x\n") + pasted + QString::fromLatin1(c.typed) + QString::fromLatin1(c.closing)};
    // Below the text: the caret goes to the end of the last line.
    ASSERT_NO_FATAL_FAILURE(v.click_below_text());
    ASSERT_EQ(v.xdo({QStringLiteral("key"), QStringLiteral("shift+Home"), QStringLiteral("ctrl+x"), QStringLiteral("ctrl+v")}), 0);
    ASSERT_EQ(v.xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QString::fromLatin1(c.typed)}), 0);
    ASSERT_TRUE(stored_is(texts[3])) << stored.toStdString();
    for (int i = 2; i >= 0; --i) {
      ASSERT_EQ(v.xdo({QStringLiteral("key"), QStringLiteral("ctrl+z")}), 0);
      EXPECT_TRUE(stored_is(texts[i])) << "undo to " << i << ": " << stored.toStdString();
    }
    for (int i = 1; i <= 3; ++i) {
      ASSERT_EQ(v.xdo({QStringLiteral("key"), i % 2 ? QStringLiteral("ctrl+y") : QStringLiteral("ctrl+shift+z")}), 0);
      EXPECT_TRUE(stored_is(texts[i])) << "redo to " << i << ": " << stored.toStdString();
    }
    before = texts[3];
    pasted = texts[3].mid(2);
  }
  v.end();
}


// Seeded runs of real keys (typing, the markup openers, CJK, Return/Tab/Backspace/Delete,
// Shift+arrow selections, cut, paste, Undo and Redo by Ctrl+Z, Ctrl+Y and Ctrl+Shift+Z): after
// each run, Undo of everything gives the opened text back in the store and Redo of everything
// the newest text.
TEST(VelloXvfbEditor, RandomKeysUndoneAndRedoneInTheStore) {
  if (xvfbtest::tools_missing()) GTEST_SKIP() << "no Xvfb or xdotool";
  xvfbtest::WorkspaceOnX v;
  ASSERT_NO_FATAL_FAILURE(v.start(QStringLiteral("x\n- a\n")));
  const QStringList keys = {"a", "b", "space", "asterisk", "grave", "asciitilde", "equal", "numbersign", "minus",
                            "Return", "Tab", "shift+Tab", "BackSpace", "Delete", "Left", "Right", "Up", "End",
                            "shift+Left", "shift+Right", "shift+Up", "ctrl+x", "ctrl+c", "ctrl+v", "ctrl+z", "ctrl+y",
                            "ctrl+shift+z", "ctrl+b", "ctrl+i"};
  QString stored;
  auto settled = [&] {
    // The store holds what the editor shows once a save wait has passed without a change.
    QString last = v.stored(v.lib.selected_sheet);
    testsupport::wait_until([&] {
      QTest::qWait(1500);
      stored = v.stored(v.lib.selected_sheet);
      const bool same = stored == last;
      last = stored;
      return same;
    }, xvfbtest::kWaitMs);
    return stored;
  };
  const QString opened = v.stored(v.lib.selected_sheet);
  // BREAK_FROM and BREAK_SEEDS run other seeds.
  const int from = qEnvironmentVariableIntValue("BREAK_FROM") > 0 ? qEnvironmentVariableIntValue("BREAK_FROM") : 1;
  const int to = from + (qEnvironmentVariableIntValue("BREAK_SEEDS") > 0 ? qEnvironmentVariableIntValue("BREAK_SEEDS") : 2);
  for (int seed = from; seed < to; ++seed) {
    SCOPED_TRACE(seed);
    QRandomGenerator rng{quint32(seed)};
    ASSERT_NO_FATAL_FAILURE(v.click_below_text());
    QStringList done;
    for (int i = 0; i < 14; ++i) {
      if (rng.bounded(6) == 0) {
        const QString text = QStringList{"中文", "**b", "`c", "~~d", "*e"}[int(rng.bounded(5))];
        done << text;
        ASSERT_EQ(v.xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text}), 0);
      } else {
        done << keys[int(rng.bounded(int(keys.size())))];
        ASSERT_EQ(v.xdo({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("30"), done.back()}), 0);
      }
    }
    QStringList redo_all{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("30")}, undo_all = redo_all;
    for (int i = 0; i < 40; ++i) {
      redo_all << QStringLiteral("ctrl+y");
      undo_all << QStringLiteral("ctrl+z");
    }
    ASSERT_EQ(v.xdo(redo_all), 0);
    const QString newest = settled();
    ASSERT_EQ(v.xdo(undo_all), 0);
    EXPECT_EQ(settled().toStdString(), opened.toStdString()) << done.join(QLatin1Char(' ')).toStdString();
    ASSERT_EQ(v.xdo(redo_all), 0);
    EXPECT_EQ(settled().toStdString(), newest.toStdString()) << done.join(QLatin1Char(' ')).toStdString();
    // The next run starts from the opened text again, as a fresh history.
    ASSERT_EQ(v.xdo(undo_all), 0);
    settled();
  }
  v.end();
}


// A sheet whose text holds a lone CR ("one\rtwo", as an older Mac file brings it) loses it when
// the user cuts the text and pastes it back: the store holds "onetwo". Sound: a pasted CR breaks
// the line as LF does, so the words stay apart.
TEST(VelloXvfbEditor, CutAndPasteBackKeepsACarriageReturnsLineBreak) {
  if (xvfbtest::tools_missing()) GTEST_SKIP() << "no Xvfb or xdotool";
  xvfbtest::WorkspaceOnX v;
  ASSERT_NO_FATAL_FAILURE(v.start(QStringLiteral("x\none\rtwo")));
  ASSERT_NO_FATAL_FAILURE(v.click_below_text());
  ASSERT_EQ(v.xdo({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50"), QStringLiteral("ctrl+a"),
                   QStringLiteral("ctrl+x"), QStringLiteral("ctrl+v")}),
            0);
  ASSERT_EQ(v.xdo({QStringLiteral("type"), QStringLiteral("Z")}), 0);
  QString stored;
  // The save wait passes; the text is stored with the letter typed after the paste.
  EXPECT_TRUE(testsupport::wait_until([&] {
    stored = v.stored(v.lib.selected_sheet);
    return stored.endsWith(QLatin1Char('Z'));
  }, xvfbtest::kWaitMs)) << stored.toStdString();
  EXPECT_FALSE(stored.contains(QStringLiteral("onetwo"))) << stored.toStdString();
  v.end();
}

}  // namespace
