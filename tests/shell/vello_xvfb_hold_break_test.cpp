// Keys typed while the editor moves to another sheet, against commands and events that the
// switching tests leave out: a click on a card or on the search field while keys wait, a window
// that a waiting shortcut opens, the program asked to quit and another program taking the
// keyboard's focus while keys wait. The whole program on a private X server
// with a folder of 4,000 sheets; the store is read by the test.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <iostream>

#include "common/test_support.h"
#include "shell/switch_library.h"
#include "shell/xvfb_fixture.h"
#include "store/db.h"
#include "store/library_ids.h"

namespace {

using namespace xvfbtest;

constexpr int kManySheets = 4000;

QPoint card_centre(int index) { return QPoint(349, 70 + 132 * index); }

struct Held : WorkspaceOnX {
  void open() {
    if (!write_library)
      write_library = [this] {
        switchlib::write(kManySheets);
        lib.selected_sheet = switchlib::many_sheet(0);
        lib.contents[lib.selected_sheet] = switchlib::content_of_sheet(lib.selected_sheet);
      };
    ASSERT_NO_FATAL_FAILURE(start());
    const QString library = pixel(100, 600);
    ASSERT_NO_FATAL_FAILURE(click_below_text());
    ASSERT_EQ(keys({"x"}), 0);
    ASSERT_TRUE(stored_becomes(left(), left_text()));
    testsupport::wait_until([&] { return pixel(100, 600) != library; }, 5000);
  }
  QString left() const { return switchlib::many_sheet(0); }
  QString left_text() const { return switchlib::content_of_sheet(left()) + QStringLiteral("x"); }
  int keys(const QStringList& names) { return xdo(QStringList{"key", "--delay", "20"} + names); }
  QStringList click(QPoint p) const {
    return {"mousemove", "--window", window, QString::number(p.x() + 20), QString::number(p.y() + 20),
            "mousemove", "--window", window, QString::number(p.x()), QString::number(p.y()), "click", "1"};
  }
  ::testing::AssertionResult stored_becomes(const QString& guid, const QString& expected, int wait_ms = kWaitMs) {
    QString now;
    if (testsupport::wait_until([&] { return (now = stored(guid)) == expected; }, wait_ms))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << guid.toStdString() << " stored:\n\"" << now.toStdString()
                                         << "\"\nexpected:\n\"" << expected.toStdString() << "\"";
  }
  QString new_sheet_since(const QStringList& before) {
    QString added;
    testsupport::wait_until([&] {
      for (const QString& id : sheet_ids())
        if (!before.contains(id)) added = id;
      return !added.isEmpty();
    }, kWaitMs);
    return added;
  }
  // Every sheet of the store whose text is not what the library was written with (the left
  // sheet's typed "x" apart), as "id: text".
  QStringList changed_sheets() {
    QStringList out;
    for (const QString& row : store_rows(db_file_path(), QStringLiteral("SELECT guid || '|' || content FROM sheets"))) {
      const QString id = row.section(QLatin1Char('|'), 0, 0);
      const QString text = row.section(QLatin1Char('|'), 1);
      const QString want = id == left() ? left_text() : switchlib::content_of_sheet(id);
      if (text.size() > 1000) continue;  // a long sheet a test wrote
      if (text != want) out << id + QStringLiteral(": \"") + text + QLatin1Char('"');
    }
    return out;
  }
};

// New sheet, three letters at once, then a click on a card while they wait: the letters were
// typed into the new sheet before the card was chosen, and belong there; the card clicked gets
// none of them.
TEST(VelloXvfbHoldBreak, KeysTypedBeforeAClickOnACardStayInTheNewSheet) {
  if (tools_missing()) GTEST_SKIP() << "no Xvfb or xdotool";
  Held v;
  ASSERT_NO_FATAL_FAILURE(v.open());
  const QStringList before = v.sheet_ids();
  ASSERT_EQ(v.xdo(QStringList{"key", "--delay", "20", "ctrl+n", "a", "b", "c"} + v.click(card_centre(3))), 0);
  const QString added = v.new_sheet_since(before);
  ASSERT_FALSE(added.isEmpty());
  testsupport::wait_until([&] { return !v.changed_sheets().filter(QStringLiteral("abc")).isEmpty(); }, 20000);
  v.picture(QStringLiteral("hold_break_click_on_card"));
  EXPECT_TRUE(v.stored_becomes(added, QStringLiteral("abc"), 5000)) << "changed: " << v.changed_sheets().join("; ").toStdString();
  v.end();
}

// New sheet, then a shortcut that opens a window (the preferences), Escape to close it, and
// letters for the new sheet, all typed at once: the window closes and the letters reach the
// new sheet.
TEST(VelloXvfbHoldBreak, KeysAfterAWaitingShortcutThatOpensAWindowReachIt) {
  if (tools_missing()) GTEST_SKIP() << "no Xvfb or xdotool";
  Held v;
  ASSERT_NO_FATAL_FAILURE(v.open());
  const QStringList before = v.sheet_ids();
  const int windows_before = v.visible_windows().size();
  ASSERT_EQ(v.keys({"ctrl+n", "ctrl+alt+comma", "Escape", "a", "b", "c"}), 0);
  const QString added = v.new_sheet_since(before);
  ASSERT_FALSE(added.isEmpty());
  EXPECT_TRUE(v.stored_becomes(added, QStringLiteral("abc"), 15000));
  v.picture(QStringLiteral("hold_break_shortcut_window"));
  EXPECT_EQ(v.visible_windows().size(), windows_before) << "a window stayed open: " << v.visible_windows().join(' ').toStdString();
  // What the waiting keys do once the window is closed by a second Escape.
  if (v.visible_windows().size() != windows_before) {
    ASSERT_EQ(v.keys({"Escape"}), 0);
    testsupport::wait_until([&] { return !v.stored(added).isEmpty(); }, 5000);
    ADD_FAILURE() << "after a second Escape: windows " << v.visible_windows().size() << ", the new sheet holds \""
                  << v.stored(added).toStdString() << "\"; changed: " << v.changed_sheets().join("; ").toStdString();
  }
  v.end();
}

// New sheet, three letters, and the program asked to end (as a session ending does) while the
// letters wait: what was typed before the end is stored in the new sheet.
TEST(VelloXvfbHoldBreak, KeysWaitingWhenTheProgramEndsAreStored) {
  if (tools_missing()) GTEST_SKIP() << "no Xvfb or xdotool";
  if (testsupport::under_address_sanitizer())
    GTEST_SKIP() << "the keys come through the X server and the end through the program's channel, in no set order: "
                  "a program slowed by the sanitizers can read the end before the keys";
  Held v;
  ASSERT_NO_FATAL_FAILURE(v.open());
  const QStringList before = v.sheet_ids();
  ASSERT_EQ(v.keys({"ctrl+n", "a", "b", "c"}), 0);
  v.end();
  const QString added = v.new_sheet_since(before);
  ASSERT_FALSE(added.isEmpty());
  EXPECT_TRUE(v.stored_becomes(added, QStringLiteral("abc"), 2000)) << "changed: " << v.changed_sheets().join("; ").toStdString();
}

// New sheet, then at once a click on the search field and a word typed into it: the word is
// searched for (the field holds it), and no sheet gets it.
TEST(VelloXvfbHoldBreak, AWordTypedIntoTheSearchFieldClickedWhileKeysWaitGoesThere) {
  if (tools_missing()) GTEST_SKIP() << "no Xvfb or xdotool";
  Held v;
  ASSERT_NO_FATAL_FAILURE(v.open());
  const QStringList before = v.sheet_ids();
  ASSERT_EQ(v.xdo(QStringList{"key", "ctrl+n"} + v.click(QPoint(60, 95)) + QStringList{"type", "--delay", "20", "zzq"}), 0);
  const QString added = v.new_sheet_since(before);
  ASSERT_FALSE(added.isEmpty());
  testsupport::wait_until([&] { return !v.changed_sheets().filter(QStringLiteral("zzq")).isEmpty(); }, 5000);
  v.settle();
  v.picture(QStringLiteral("hold_break_search_field"));
  EXPECT_TRUE(v.changed_sheets().filter(QStringLiteral("zzq")).isEmpty()) << "changed: " << v.changed_sheets().join("; ").toStdString();
  v.end();
}

// New sheet, three letters, and at once the keyboard's focus to another program's window while
// the letters wait (a switch to another program): the letters were typed into this program,
// for the new sheet, and are stored in it.
TEST(VelloXvfbHoldBreak, KeysWaitingWhenAnotherProgramTakesTheFocusReachTheNewSheet) {
  if (tools_missing() || tool("xmessage").isEmpty()) GTEST_SKIP() << "no Xvfb, xdotool or xmessage";
  Held v;
  ASSERT_NO_FATAL_FAILURE(v.open());
  QProcess other;
  other.setProcessEnvironment(v.env);
  other.start(tool("xmessage"), {"-geometry", "+900+600", "another program"});
  ASSERT_TRUE(other.waitForStarted(kWaitMs));
  const QString other_window = v.find_window(QStringLiteral("^xmessage$"));
  ASSERT_FALSE(other_window.isEmpty());
  ASSERT_EQ(v.xdo({"windowfocus", "--sync", v.window}), 0);
  // The same move away right after a letter typed with no command before it: the letter is kept.
  ASSERT_EQ(v.xdo({"key", "y", "windowfocus", other_window}), 0);
  ASSERT_TRUE(v.stored_becomes(v.left(), v.left_text() + QStringLiteral("y"), 5000));
  ASSERT_EQ(v.xdo({"windowfocus", "--sync", v.window}), 0);
  const QStringList before = v.sheet_ids();
  ASSERT_EQ(v.xdo({"key", "--delay", "20", "ctrl+n", "a", "b", "c", "windowfocus", other_window}), 0);
  const QString added = v.new_sheet_since(before);
  ASSERT_FALSE(added.isEmpty());
  const bool stored = v.stored_becomes(added, QStringLiteral("abc"), 5000);
  // Back to the program: the letters may be waiting for it.
  ASSERT_EQ(v.xdo({"windowfocus", "--sync", v.window}), 0);
  v.picture(QStringLiteral("hold_break_focus_away"));
  EXPECT_TRUE(stored) << "while away: changed " << v.changed_sheets().join("; ").toStdString();
  EXPECT_TRUE(v.stored_becomes(added, QStringLiteral("abc"), 3000))
      << "back again: changed " << v.changed_sheets().join("; ").toStdString();
  other.kill();
  other.waitForFinished(kWaitMs);
  v.end();
}

}  // namespace
