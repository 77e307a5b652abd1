// Synchronisation at real sizes, through the local service's own HTTP layer: a sheet of several
// megabytes each way, and a library of thousands of sheets.
#include <gtest/gtest.h>

#include <QRandomGenerator>

#include "scheduler_fixture.h"

namespace {

using namespace schedtest;

class SyncLargeTest : public SchedulerFixture {
 protected:
  // Text that packs poorly, so that the form that carries it stays megabytes long.
  static QString big_text(int bytes, quint32 seed) {
    QRandomGenerator rng(seed);
    QString text = QStringLiteral("# A long sheet\n\n");
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz      \n";
    while (text.size() < bytes) text += QLatin1Char(letters[rng.bounded(int(sizeof letters) - 1)]);
    return text;
  }
  void passes(int n) {
    for (int i = 0; i < n; ++i) {
      advance(200);
      tick();
    }
  }
};

TEST_F(SyncLargeTest, ASheetOfSeveralMegabytesGoesUpAndComesDown) {
  const QString mine = big_text(3 << 20, 1);
  add_new_sheet("big-here", mine);
  const QString theirs = big_text(2 << 20, 2);
  add_waiting_sheet("big-there", theirs);
  start();
  passes(12);
  ASSERT_TRUE(cloud.sheet("big-here").has_value());
  EXPECT_TRUE(cloud.sheet("big-here")->value("content") == mine);
  EXPECT_EQ(row("big-here").need_sync, 0);
  EXPECT_TRUE(row("big-there").content == theirs);
  EXPECT_EQ(row("big-there").content_state, 0);

  // Edited here at full size: the new text replaces the service's.
  const QString edited = mine + QStringLiteral("\nand one line more\n");
  db()->update_sheet_content("big-here", edited, QDateTime::currentDateTime(), 0, 0);
  passes(6);
  EXPECT_TRUE(cloud.sheet("big-here")->value("content") == edited);
  EXPECT_EQ(row("big-here").content_state, 0);
}

TEST_F(SyncLargeTest, ALibraryOfThousandsOfSheetsStaysInStep) {
  constexpr int kSheets = 2000;
  for (int i = 0; i < kSheets; ++i) {
    const QString id = QStringLiteral("lib-%1").arg(i, 4, 10, QLatin1Char('0'));
    cloud.server_put_sheet(id, GROUP_INBOX, QStringLiteral("# Sheet %1\n\ntext of sheet %1\n").arg(i));
    insert_in_step(id);
  }
  // Another device edits a few and deletes one; the store edits another.
  cloud.server_edit_sheet("lib-0007", "edited elsewhere");
  cloud.server_edit_sheet("lib-1999", "edited elsewhere too");
  cloud.server_delete_sheet("lib-1000");
  db()->update_sheet_content("lib-0042", "edited here", QDateTime::currentDateTime(), 0, 0);
  start();
  passes(12);
  // Every list went whole: the full check's and the one naming every sheet here.
  ASSERT_GE(cloud.count("alldata/article"), 2);
  const auto lists = cloud.requests_for("alldata/article");
  EXPECT_GT(lists.last().form.value("data").size(), kSheets * 40);
  EXPECT_EQ(row("lib-0007").content, "edited elsewhere");
  EXPECT_EQ(row("lib-1999").content, "edited elsewhere too");
  EXPECT_LT(row("lib-1000").need_sync, 0);
  EXPECT_EQ(cloud.sheet("lib-0042")->value("content"), "edited here");
  EXPECT_EQ(db()->query("SELECT count(*) FROM sheets WHERE need_sync >= 0 AND guid LIKE 'lib-%'")[0][0],
            QString::number(kSheets - 1));
  EXPECT_EQ(db()->query("SELECT count(*) FROM sheets WHERE guid LIKE 'lib-%' AND (need_sync <> 0 OR need_sync_content <> 0)")[0][0],
            "0");
}

}  // namespace
