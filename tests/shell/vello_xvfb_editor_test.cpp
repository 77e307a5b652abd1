// The sheet editor in the running program on a private X server: real keys from xdotool, the
// result read back from the encrypted store.
#include <gtest/gtest.h>

#include "xvfb_fixture.h"

using namespace xvfbtest;

namespace {

// On an empty line "*" and "a" get the closing mark, pending; Undo takes all of it back, and
// Redo, from the menu's Ctrl+Shift+Z or the editor's Ctrl+Y, gives back the line with its
// closing mark, so the emphasis does not run on to the end of the line.
TEST(VelloXvfbEditor, RedoGivesBackTheClosingMarkThatUndoTook) {
  for (const char* t : {"Xvfb", "xdotool", "sqlcipher", "import"})
    if (tool(t).isEmpty()) GTEST_SKIP() << "no " << t;
  WorkspaceOnX v;
  ASSERT_NO_FATAL_FAILURE(v.start(QStringLiteral("x\n")));
  // Below the text: the caret goes to the empty last line.
  ASSERT_EQ(v.xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), v.window, QStringLiteral("1100"),
                   QStringLiteral("700"), QStringLiteral("click"), QStringLiteral("1")}),
            0);
  QString stored;
  auto stored_is = [&](const QString& want) {
    return testsupport::wait_until([&] { return (stored = v.stored(v.lib.selected_sheet)) == want; }, kWaitMs);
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
  v.picture(QStringLiteral("whole_program_redo_closing_mark_xvfb"));
  v.end();
}

}  // namespace
