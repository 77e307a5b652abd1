// The cards of the sheets (the summary column a list reads instead of the texts): kept right by
// every write of a text, brought up to date in a library written by an older program, and the
// search over the texts finding exactly what the statement over the whole rows found.
#include <gtest/gtest.h>

#include <QDateTime>
#include <climits>
#include <memory>

#include "platform/sqlite3/sqlite3_wrapper.h"
#include "store/db.h"
#include "store/library_ids.h"
#include "store/sheet.h"
#include "store/support/store_fixture.h"

namespace {

using storetest::StoreTest;

using storetest::dict;

QString stored_card(const QString& guid) {
  const TznResults r = db()->query(QStringLiteral("SELECT summary FROM sheets WHERE guid = ?"), {guid});
  return r.isEmpty() ? QStringLiteral("<no row>") : r[0].value(0);
}

QString stored_text(const QString& guid) {
  const TznResults r = db()->query(QStringLiteral("SELECT content FROM sheets WHERE guid = ?"), {guid});
  return r.isEmpty() ? QString() : r[0].value(0);
}

// Every sheet of the list shows the card of its stored text, and reads that text on demand.
void expect_cards_match_texts(TznDB* store, const QList<TznSheet*>& list) {
  for (TznSheet* s : list) {
    const QString text = stored_text(s->guid());
    EXPECT_EQ(s->empty(), text.isEmpty()) << s->guid().toStdString();
    EXPECT_EQ(s->summary(), card_summary::build(text)) << s->guid().toStdString();
    EXPECT_EQ(s->content(), text) << s->guid().toStdString();
  }
  Q_UNUSED(store);
}

const QString kMixed = QStringLiteral(
    "# 读书 Notes\n## Second **bold** heading\n\n- a [link](http://x) and `code`\n%% a comment\n"
    "\xE4\xB8\xAD\xE6\x96\x87 and back\\slash\r\nline\rthree # not heading\n### third heading");

TEST_F(StoreTest, CardsFollowEveryWriteOfAText) {
  add_folder_row(GROUP_INBOX, "", 0, 0, false);
  add_folder_row("A", "", 1, 0);
  // A sheet made here (also what an import makes), then saved.
  const QString made = db()->new_sheet_with_group("A", false, 0, QString(), QStringLiteral("# first\nbody"));
  EXPECT_EQ(stored_card(made), card_summary::encode(QStringLiteral("# first\nbody")));
  db()->update_sheet_content(made, kMixed, QDateTime::fromSecsSinceEpoch(5000), 0, 0);
  EXPECT_EQ(stored_card(made).toStdString(), card_summary::encode(kMixed).toStdString());
  EXPECT_EQ(stored_text(made).toStdString(), kMixed.toStdString());
  db()->update_sheet_content(made, QString(), QDateTime::fromSecsSinceEpoch(5001), 0, 0);
  EXPECT_EQ(stored_card(made), card_summary::encode(QString()));

  // Merges from the service: a sheet known only by its list entry, then its text; a newer text.
  db()->sync_sheets({dict({{"local_id", "srv"}, {"directory_local_id", "A"}, {"usn", "2"}, {"content_usn", "3"}})}, {});
  EXPECT_EQ(stored_card("srv"), card_summary::encode(QString()));
  db()->sync_sheet(dict({{"local_id", "srv"}, {"directory_local_id", "A"}, {"usn", "2"}, {"content_usn", "3"},
                      {"content", "## from the service\nits text"}}));
  EXPECT_EQ(stored_card("srv"), card_summary::encode(QStringLiteral("## from the service\nits text")));
  db()->sync_sheet(dict({{"local_id", "fresh"}, {"directory_local_id", "A"}, {"usn", "1"}, {"content_usn", "1"},
                      {"content", kMixed}}));
  // (the merge drops the control characters, CR among them, before it stores the text)
  EXPECT_EQ(stored_card("fresh"), card_summary::encode(stored_text("fresh")));

  // A conflict copy: the copy holds the edit under its comment, the placeholder waits empty.
  add_sheet("edited", "A", 5, SYNC_IN_STEP, CONTENT_CHANGED, "typed here", 1000, 2000, 1, 1);
  db()->sync_sheets({dict({{"local_id", "edited"}, {"directory_local_id", "A"}, {"usn", "1"}, {"content_usn", "9"},
                        {"sort", "5"}})},
                    {});
  EXPECT_EQ(stored_card("edited"), card_summary::encode(stored_text("edited")));
  // A text kept after its sheet was deleted elsewhere becomes a new sheet.
  const QString kept = db()->keep_text_of_missing_sheet("A", QStringLiteral("kept text"));
  EXPECT_EQ(stored_card(kept), card_summary::encode(stored_text(kept)));

  QList<TznSheet*> list;
  db()->load_sheets_of_group("A", 0, list);
  EXPECT_EQ(list.size(), 6);  // made, srv, fresh, edited (placeholder), its copy, kept
  for (const auto& r : db()->query(QStringLiteral("SELECT guid, content, summary FROM sheets")))
    EXPECT_EQ(r.value(2), card_summary::encode(r.value(1))) << r.value(0).toStdString();
  for (TznSheet* s : list) EXPECT_FALSE(s->content_loaded()) << "a list read a text";
  expect_cards_match_texts(db(), list);
  qDeleteAll(list);
}

TEST_F(StoreTest, CardStoredFormRoundTrips) {
  const QString texts[] = {QString(), QStringLiteral("\n\n"), QStringLiteral("plain"), kMixed,
                           QStringLiteral("a\\nb \\\\ c"), QString(400, QLatin1Char('x'))};
  for (const QString& t : texts) {
    bool empty = false;
    QList<TznSheetSummaryPara> paras;
    ASSERT_TRUE(card_summary::decode(card_summary::encode(t), empty, paras)) << t.toStdString();
    EXPECT_EQ(empty, t.isEmpty());
    EXPECT_EQ(paras, card_summary::build(t)) << t.toStdString();
  }
  bool empty = false;
  QList<TznSheetSummaryPara> paras;
  for (const char* foreign : {"", "summary of another program", "c1", "c1x", "c1t\nq", "c1t\npa\\"})
    EXPECT_FALSE(card_summary::decode(QString::fromUtf8(foreign), empty, paras)) << foreign;
}

// The search as it read whole rows before cards: the reference the search must still equal.
QStringList old_search(bool including_guide, const QString& keyword) {
  QString sql = QStringLiteral(
      "WITH RECURSIVE trash(guid) AS (SELECT ? UNION SELECT groups.guid FROM groups JOIN trash ON "
      "groups.parent_folder = trash.guid WHERE groups.need_sync >= 0) SELECT guid FROM sheets WHERE need_sync >= 0 "
      "AND folder NOT IN (SELECT guid FROM trash)");
  QStringList params{GROUP_TRASH};
  if (!including_guide) {
    sql += QStringLiteral(" AND guid NOT IN (?, ?, ?, ?, ?)");
    params += GUIDE_SHEET_GUIDS;
  }
  if (!keyword.isEmpty()) {
    sql += QStringLiteral(" AND content LIKE ?");
    params << QLatin1Char('%') + keyword + QLatin1Char('%');
  }
  sql += QStringLiteral(" ORDER BY update_time DESC, create_time DESC");
  QStringList ids;
  for (const auto& r : db()->query(sql, params)) ids << r.value(0);
  return ids;
}

TEST_F(StoreTest, SearchFindsWhatTheWholeRowSearchFound) {
  add_folder_row(GROUP_INBOX, "", 0, 0, false);
  add_folder_row(GROUP_TRASH, "", 0, 0, false);
  add_folder_row("deep", GROUP_TRASH, 0, 0);
  const QStringList texts = {
      "我们一起读书吧", "读 书 分开", "River bank", "RIVER in capitals", "a river and 读书 mixed",
      "Élan and élan", "full-width ＡＢＣ abc", "50% off_sale", "emoji 😋 here", "tab\tseparated",
      "it's \"quoted\" C:\\path", "", "# 标题\n正文 second line", "riverside", "rivers of 書"};
  int n = 0;
  for (const QString& t : texts) {
    add_sheet(QStringLiteral("s%1").arg(n), GROUP_INBOX, n, 0, 0, t, 1000 + n, 2000 + n % 4);
    ++n;
  }
  add_sheet("trashed", "deep", 0, 0, 0, "读书 river in the trash");
  add_sheet("gone", GROUP_INBOX, 0, -3, 0, "读书 river marked deleted");
  add_sheet(GUIDE_SHEET_GUIDS[0], GROUP_INTRODUCTION, 0, 0, 0, "guide river 读书");
  const QStringList keywords = {"读书", "读", "书", "river", "RiVeR", "élan", "ÉLAN", "Élan", "ａｂｃ", "ＡＢＣ", "abc",
                                "50%", "%", "_", "off_", "o_f", "😋", "\t", "it's \"quoted\" C:\\", "标题\n正文",
                                "rivers of 書", "a river and 读", "zzz", "'; DROP TABLE sheets; --", " "};
  for (bool guide : {false, true}) {
    for (const QString& k : keywords) {
      QList<TznSheet*> list;
      db()->load_all_sheets(guide, list, k);
      QStringList ids;
      for (TznSheet* s : list) ids << s->guid();
      EXPECT_EQ(ids, old_search(guide, k)) << k.toStdString() << " guide " << guide;
      expect_cards_match_texts(db(), list);
      qDeleteAll(list);
    }
  }
  // Chinese finds exactly the sheets that hold the two characters together.
  QList<TznSheet*> list;
  db()->load_all_sheets(false, list, QStringLiteral("读书"));
  QStringList ids;
  for (TznSheet* s : list) ids << s->guid();
  qDeleteAll(list);
  ids.sort();
  EXPECT_EQ(ids, QStringList({"s0", "s4"}));
}

TEST_F(StoreTest, OlderLibraryIsBroughtUpToDate) {
  add_folder_row(GROUP_INBOX, "", 0, 0, false);
  for (int i = 0; i < TznDB::kUpgradeBatch + 7; ++i)
    add_sheet(QStringLiteral("o%1").arg(i), GROUP_INBOX, i, 0, 0, i % 3 ? kMixed + QString::number(i) : QString());
  // As an older program leaves it: no cards (or another program's text there), no index.
  db()->query(QStringLiteral("UPDATE sheets SET summary = NULL"));
  db()->query(QStringLiteral("UPDATE sheets SET summary = 'written elsewhere' WHERE guid = 'o1'"));
  db()->query(QStringLiteral("DROP INDEX idx_sheets_card"));
  db()->query(QStringLiteral("DROP INDEX idx_sheets_version"));

  TznDB older;  // opened as at the next start
  ASSERT_TRUE(older.working());
  EXPECT_FALSE(older.has_card_index());
  EXPECT_FALSE(older.has_version_index());
  {
    // Before the upgrade the lists are right all the same (made from the texts).
    QList<TznSheet*> list;
    older.load_sheets_of_group(GROUP_INBOX, 0, list);
    EXPECT_EQ(list.size(), TznDB::kUpgradeBatch + 7);
    expect_cards_match_texts(&older, list);
    qDeleteAll(list);
  }
  EXPECT_TRUE(older.upgrade_library());
  EXPECT_TRUE(older.has_card_index());
  EXPECT_TRUE(older.has_version_index());
  for (const auto& r : older.query(QStringLiteral("SELECT guid, content, summary FROM sheets")))
    EXPECT_EQ(r.value(2), card_summary::encode(r.value(1))) << r.value(0).toStdString();
  EXPECT_EQ(older.query(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = 'idx_sheets_card'")).size(), 1);
  QList<TznSheet*> list;
  older.load_sheets_of_group(GROUP_INBOX, 0, list);
  for (TznSheet* s : list) EXPECT_FALSE(s->content_loaded());
  expect_cards_match_texts(&older, list);
  qDeleteAll(list);
  // A second run finds nothing left to do.
  EXPECT_EQ(older.refresh_card_summaries(10), 0);
}

TEST_F(StoreTest, UpgradedLibraryIsNotScannedAgain) {
  add_folder_row(GROUP_INBOX, "", 0, 0, false);
  add_sheet("here", GROUP_INBOX, 0, 0, 0, "# mine\ntext");
  add_sheet("reset", GROUP_INBOX, 1, 0, 0, "to fetch again");
  // Rows an older program wrote into the upgraded library: without a card, one reset by a repair.
  db()->query(QStringLiteral("UPDATE sheets SET summary = NULL WHERE guid = 'here'"));
  db()->query(QStringLiteral("UPDATE sheets SET version = -1 WHERE guid = 'reset'"));
  TznDB next;  // the next start
  ASSERT_TRUE(next.working());
  EXPECT_TRUE(next.has_card_index());
  EXPECT_TRUE(next.has_version_index());
  EXPECT_TRUE(next.upgrade_library());
  EXPECT_EQ(next.query(QStringLiteral("SELECT summary IS NULL FROM sheets WHERE guid = 'here'"))[0].value(0), "1");
  // The list is right all the same, and the repaired row is still found through the index.
  QList<TznSheet*> list;
  next.load_sheets_of_group(GROUP_INBOX, 0, list);
  ASSERT_EQ(list.size(), 2);
  expect_cards_match_texts(&next, list);
  qDeleteAll(list);
  EXPECT_EQ(next.get_reset_sheet(), "reset");
  // Saved here, the row gets its card.
  next.update_sheet_content("here", QStringLiteral("# mine\nnew"), QDateTime::fromSecsSinceEpoch(9000), 0, 0);
  EXPECT_EQ(next.query(QStringLiteral("SELECT summary FROM sheets WHERE guid = 'here'"))[0].value(0),
            card_summary::encode(QStringLiteral("# mine\nnew")));
}

// Lists read numbers without making their texts first: a value of another type reads as its
// text did (a plain integer that fits, else 0), and the times are the same instants.
TEST_F(StoreTest, ListRowsReadValuesAsTheirTexts) {
  add_folder_row(GROUP_INBOX, "", 0, 0, false);
  add_sheet("t", GROUP_INBOX, 0, 0, 0, "x", 1000, 2000);
  struct Case {
    const char* rank;  // SQL literal stored in the rank column
    int read;
  } cases[] = {{"7", 7}, {"'8'", 8}, {"'x'", 0}, {"2.5", 0}, {"3000000000", 0}, {"-2147483648", INT_MIN},
               {"NULL", 0}, {"'12abc'", 0}};
  for (const Case& c : cases) {
    db()->query(QStringLiteral("UPDATE sheets SET rank = %1, scroll_pos = %1 WHERE guid = 't'").arg(QLatin1String(c.rank)));
    for (int sort : {0, 1}) {
      QList<TznSheet*> list;
      db()->load_sheets_of_group(GROUP_INBOX, sort, list);
      ASSERT_EQ(list.size(), 1);
      const TznResults text = db()->query(QStringLiteral("SELECT rank FROM sheets WHERE guid = 't'"));
      bool ok = false;
      const int expected = text[0].value(0).toInt(&ok);
      EXPECT_EQ(list[0]->rank(), ok ? expected : 0) << c.rank;
      EXPECT_EQ(list[0]->rank(), c.read) << c.rank;
      EXPECT_EQ(list[0]->scroll_pos(), c.read) << c.rank;
      EXPECT_EQ(list[0]->update_time(), QDateTime::fromSecsSinceEpoch(2000)) << c.rank;
      EXPECT_EQ(list[0]->create_time(), QDateTime::fromSecsSinceEpoch(1000)) << c.rank;
      qDeleteAll(list);
    }
  }
}

}  // namespace
