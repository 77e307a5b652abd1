// The real program when the machine fails under it: the display goes away or the session hangs
// up while an edit waits for its save, and the disk of the data folder fills up under a save.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QHash>
#include <QProcess>

#include "common/small_disk.h"
#include "common/test_support.h"
#include "foundation/utils.h"
#include "store/db.h"
#include "shell/xvfb_fixture.h"

namespace {

using xvfbtest::kWaitMs;
using xvfbtest::stored_content;
using xvfbtest::WorkspaceOnX;

// Typed while the program is told to end: the program saw some of it, and the test cannot know
// how much.
const QString kTyped = QStringLiteral(" typed while the display goes away, key by key, until it is gone");

// The stored text is the sheet's text followed by a part of what was typed, with at least one
// letter: the keys were on the screen when the program was told to end.
::testing::AssertionResult holds_typed_prefix(const QString& stored, const QString& before) {
  if (!stored.startsWith(before)) return ::testing::AssertionFailure() << "lost the old text:\n" << stored.toStdString();
  const QString added = stored.mid(before.size());
  if (added.trimmed().isEmpty() || !kTyped.startsWith(added))
    return ::testing::AssertionFailure() << "typed part stored: \"" << added.toStdString() << "\"";
  return ::testing::AssertionSuccess();
}

// How many pixels of the editor's part of the screen differ from its page colour (the colour
// most of them have); -1 when the screen cannot be read.
int ink(WorkspaceOnX& p) {
  const QImage img = xvfbtest::grab_screen(p.env, xvfbtest::editor_area(p.wx, p.wy));
  if (img.isNull()) return -1;
  QHash<QRgb, int> colours;
  for (int y = 0; y < img.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < img.width(); ++x) ++colours[line[x]];
  }
  int page = 0;
  for (auto it = colours.cbegin(); it != colours.cend(); ++it) page = std::max(page, it.value());
  return int(img.width()) * img.height() - page;
}

// More ink than the caret that the click shows (a line of two pixels, blinking): letters.
constexpr int kLettersInk = 150;

enum class WayOut { display_lost, hang_up };

// The program ends while keys still arrive, so that the 600 ms save never ran: whatever reached
// the editor must reach the store on the way out.
void ends_with_the_typed_text_stored(WayOut way) {
  WorkspaceOnX p;
  ASSERT_NO_FATAL_FAILURE(p.start());
  const QString before = p.lib.contents.value(p.lib.selected_sheet);
  // The sheet's text is on the screen (a busy machine may paint it after the workspace settled).
  int ink_before = -1;
  ASSERT_TRUE(testsupport::wait_until([&] {
    const int now = ink(p);
    const bool same = now > 0 && now == ink_before;
    ink_before = now;
    return same;
  }, kWaitMs));
  ASSERT_NO_FATAL_FAILURE(p.click_below_text());
  QProcess typist;
  ASSERT_NO_FATAL_FAILURE(p.start_typing(typist, kTyped));
  // Letters are on the screen: the editor holds an edit that is not stored. (The click alone
  // changes the screen too: the caret shows and blinks. Taken for typing, it let the program end
  // before a key had arrived on a busy machine.)
  ASSERT_TRUE(testsupport::wait_until([&] { return ink(p) >= ink_before + kLettersInk; }, kWaitMs));
  if (way == WayOut::display_lost) {
    p.on_x.x.proc.kill();  // the X server crashes (or ends at log-out)
    ASSERT_TRUE(p.on_x.x.proc.waitForFinished(kWaitMs));
  } else {
    ::kill(static_cast<pid_t>(p.on_x.vello.processId()), SIGHUP);
  }
  ASSERT_TRUE(p.on_x.vello.waitForFinished(kWaitMs));
  EXPECT_EQ(p.on_x.vello.exitStatus(), QProcess::NormalExit);
  if (way == WayOut::hang_up) EXPECT_EQ(p.on_x.vello.exitCode(), 0);
  typist.kill();
  typist.waitForFinished(kWaitMs);
  EXPECT_TRUE(holds_typed_prefix(stored_content(p.lib.selected_sheet), before));
}

TEST(VelloEnds, DisplayLostWhileAnEditWaitsStoresTheEdit) {
  if (xvfbtest::tools_missing()) GTEST_SKIP() << "no Xvfb or xdotool";
  ends_with_the_typed_text_stored(WayOut::display_lost);
}

TEST(VelloEnds, HangUpWhileAnEditWaitsStoresTheEditAndEndsNormally) {
  if (xvfbtest::tools_missing()) GTEST_SKIP() << "no Xvfb or xdotool";
  ends_with_the_typed_text_stored(WayOut::hang_up);
}

// The data folder fills while an edit waits for its save: the user is told, and once space
// comes back the edit is stored without another key.
TEST(VelloEnds, FullDiskUnderAWaitingEditIsToldAndTheEditStoredOnceSpaceReturns) {
  if (xvfbtest::tools_missing()) GTEST_SKIP() << "no Xvfb or xdotool";
  testsupport::SmallDisk folder(get_user_data_dir(), "1536k");
  if (!folder.mounted()) GTEST_SKIP() << "needs root to mount a small filesystem for the data folder";
  WorkspaceOnX p;
  ASSERT_NO_FATAL_FAILURE(p.start());
  const QString expected = p.lib.contents.value(p.lib.selected_sheet) + QStringLiteral(" typed on a full disk");
  ASSERT_TRUE(folder.fill());
  const int windows = p.visible_windows().size();
  ASSERT_NO_FATAL_FAILURE(p.click_below_text());
  ASSERT_EQ(p.xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                   QStringLiteral(" typed on a full disk")}),
            0);
  // The save fails: a message box tells the user.
  EXPECT_TRUE(testsupport::wait_until([&] { return p.visible_windows().size() > windows; }, kWaitMs))
      << "the failed save was not told";
  EXPECT_NE(stored_content(p.lib.selected_sheet), expected);

  folder.make_room();
  QString stored;
  EXPECT_TRUE(testsupport::wait_until([&] { return (stored = stored_content(p.lib.selected_sheet)) == expected; }, 10000))
      << "stored:\n" << stored.toStdString();
  EXPECT_EQ(p.on_x.vello.state(), QProcess::Running);
}

}  // namespace
