// The sheet list model over a real store: titles and summaries, the delayed save of edits,
// loads and their announcements, selection, reorder, moves, trash and put-back, server sheets.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QList>

#include "common/test_support.h"
#include "foundation/delay.h"
#include "foundation/langres.h"
#include "foundation/messages.h"
#include "foundation/thread.h"
#include "platform/clock.h"
#include "platform/sqlite3/sqlite3_wrapper.h"
#include "store/db.h"
#include "store/groups.h"
#include "store/library_ids.h"
#include "store/navi_mgr.h"
#include "store/sheets.h"
#include "store/support/store_fixture.h"
#include "store/support/sync_recorder.h"
#include "store/user_mgr.h"

namespace {

using storetest::StoreTest;
using testsupport::wait_until;

// Every bus message with the payload it was sent with.
class BusRecorder {
 public:
  int count(int msg) const {
    int n = 0;
    for (const auto& r : m_records) n += r.first == msg;
    return n;
  }
  TznStringDict last(int msg) const {
    for (qsizetype i = m_records.size() - 1; i >= 0; --i)
      if (m_records[i].first == msg) return m_records[i].second;
    ADD_FAILURE() << "no message " << message_name(msg);
    return {};
  }
  QList<int> order() const {
    QList<int> out;
    for (const auto& r : m_records) out << r.first;
    return out;
  }

 private:
  QList<QPair<int, TznStringDict>> m_records;
  TznMessageObserver m_observer{[this](int msg, qintptr, qintptr) {
    const TznStringDict* info = message_bus().userinfo();
    m_records.append({msg, info ? *info : TznStringDict()});
  }};
};

TznStringDict loaded_payload(const QString& select, bool search, bool focus, bool keep) {
  auto b = [](bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); };
  return {{"select", select}, {"for_search", b(search)}, {"focus_editor", b(focus)}, {"keep_pos", b(keep)}};
}

class SheetsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    add_folder_row(GROUP_INBOX, "", 0, 0, false);
    add_folder_row(GROUP_TRASH, "", 0, 0, false);
    add_folder_row("A", "", 1, 0);
    add_folder_row("B", "", 2, 0);
    settle_tree();
  }
  void TearDown() override {
    free_sheet_model();
    free_group_tree();
    plat::set_tick_source({});
  }
  static void settle_tree() { ASSERT_TRUE(wait_until([] { return !group_tree()->loading_groups(); })); }
  static void settle() { ASSERT_TRUE(wait_until([] { return !sheet_model()->loading(); })); }
  // Waits for the n-th list announcement since the recorder started, then for the model.
  static void wait_loads(const BusRecorder& bus, int n) {
    ASSERT_TRUE(wait_until([&] { return bus.count(MSG_SHEETS_LOADED) >= n; }));
    settle();
  }
  static void open(const QStringList& folders) {
    sheet_model()->open_groups(folders);
    settle();
  }
  static QStringList listed() {
    QStringList ids;
    sheet_model()->get_sheet_guid_list(ids);
    return ids;
  }
  static TznSheet* listed_sheet(const QString& guid) { return sheet_model()->sheet_by_guid(guid); }
  void use_clock() {
    plat::set_tick_source([this] { return m_now; });
  }
  void advance_to(qint64 t) {
    m_now = t;
    delay().timer_pass();
  }
  qint64 m_now = 1000;
};

// ---------------------------------------------------------------- titles and summaries

TEST(SheetTitle, FirstLineThatIsNotFillerWithoutMarkup) {
  const QString no_title = lang_res()->get("no_title");
  const struct {
    const char* content;
    QString title;
  } cases[] = {
      {"\n*\n---\nHello **x**\nsecond", "Hello x"},
      {"\r\n*\r\n---\r\nHello **x**", "Hello x"},
      {"   \n+\n-\n# Head *it*", "Head it"},
      {"", no_title},
      {"*", no_title},
      {"Plain", "Plain"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TznSheets::get_title_of_sheet_content(QString::fromUtf8(c.content)), c.title) << c.content;
}

TEST(SheetSummary, TwoHeadingsThenOnePlainParagraph) {
  TznSheet s("s", "A", "A", 0, 0, 0, 0, 0, QDateTime(), QDateTime());
  s.set_content("# One\r\n## Two **b**\n### Three\ntext *it*\n\nmore");
  const QList<TznSheetSummaryPara>& sum = s.summary();
  ASSERT_EQ(sum.size(), 3);
  EXPECT_EQ(sum[0].text, "One");
  EXPECT_TRUE(sum[0].bold);
  EXPECT_EQ(sum[1].text, "Two b");
  EXPECT_TRUE(sum[1].bold);
  EXPECT_EQ(sum[2].text, "Three text it more");
  EXPECT_FALSE(sum[2].bold);

  // A plain line before a heading is its own paragraph; the heading ends it.
  s.set_content("intro\n# H\nafter");
  ASSERT_EQ(s.summary().size(), 3);
  EXPECT_EQ(s.summary()[0].text, "intro");
  EXPECT_EQ(s.summary()[2].text, "after");

  // Only the first 300 characters count.
  s.set_content(QString(299, 'a') + "\n# Late heading");
  ASSERT_EQ(s.summary().size(), 1);
  EXPECT_FALSE(s.summary()[0].text.contains("Late"));

  s.set_content("");
  EXPECT_TRUE(s.summary().isEmpty());
}

TEST(SheetOrder, ContentComparesByCodePoints) {
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // U+1F600, a surrogate pair
  EXPECT_LT(TznSheets::compare_code_points(QString(QChar(0xFFFD)), emoji), 0);  // UTF-16 units say otherwise
  EXPECT_LT(TznSheets::compare_code_points(u"B", u"a"), 0);
  EXPECT_LT(TznSheets::compare_code_points(u"ab", u"abc"), 0);
  EXPECT_EQ(TznSheets::compare_code_points(u"", u""), 0);
  EXPECT_GT(TznSheets::compare_code_points(emoji, u"z"), 0);
}

// ---------------------------------------------------------------- editing and saving

TEST_F(SheetsTest, EditReachesTheStore600MsAfterTheLastKeystroke) {
  add_sheet("S", "A", 1, 0, 0, "# Old");
  use_clock();
  open({"A"});
  BusRecorder bus;
  TznSheet* s = listed_sheet("S");
  ASSERT_TRUE(s);

  s->real_edited("# New\nbody", 250);  // t = 1000: summary due at 1150, save at 1600
  advance_to(1100);
  s->real_edited("# New\nbody" + QString(400, 'x'), 400);  // after 300: the summary wait stays
  advance_to(1149);
  EXPECT_EQ(bus.count(MSG_SHEET_SUMMARY_CHANGED), 0);
  advance_to(1150);
  EXPECT_EQ(bus.count(MSG_SHEET_SUMMARY_CHANGED), 1);
  EXPECT_EQ(bus.last(MSG_SHEET_SUMMARY_CHANGED), (TznStringDict{{"guid", "S"}}));
  EXPECT_EQ(s->summary().value(0).text, "New");

  advance_to(1699);  // 600 ms after the second keystroke is 1700
  EXPECT_EQ(row("S").content, "# Old");
  EXPECT_TRUE(s->modified());
  advance_to(1700);
  EXPECT_TRUE(row("S").content.startsWith("# New\nbody"));
  EXPECT_EQ(row("S").need_sync_content, 1);
  EXPECT_FALSE(s->modified());
  EXPECT_TRUE(wait_until([&] { return bus.count(MSG_SHEET_CONTENT_SAVED) == 1; }));
  EXPECT_EQ(bus.count(MSG_SHEET_SUMMARY_CHANGED), 1);  // rebuilt once
  EXPECT_EQ(delay().pending_count(), 0);
}

// A text given by the editor is read once, when the save (or the summary) needs it, however
// many keys came before; the card the store keeps is that of the whole text, though only the
// text's head is handed to the card (surrogate pairs across its first 300 units).
TEST_F(SheetsTest, AnEditedTextIsReadOnlyWhenNeededAndCardedFromItsHead) {
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  const QString head = "# T\n" + emoji.repeated(200) + "x" + QString(300, 'y');
  add_sheet("S", "A", 1, 0, 0, head);
  use_clock();
  open({"A"});
  TznSheet* s = listed_sheet("S");
  ASSERT_TRUE(s);
  auto stored_card = [] { return db()->query("SELECT summary FROM sheets WHERE guid = 'S'").value(0).value(0); };

  int reads = 0;
  QString text = head;
  for (int k = 0; k < 5; ++k) {
    text += QLatin1Char('z');
    s->real_edited([&reads, &text] { return ++reads, text; }, false, int(text.size()));
  }
  EXPECT_EQ(reads, 0);
  advance_to(1600);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(row("S").content, head + "zzzzz");
  EXPECT_EQ(stored_card(), card_summary::encode(text));

  s->real_edited([] { return QStringLiteral("# U\nnew start"); }, false, 3);
  advance_to(2600);
  EXPECT_EQ(stored_card(), card_summary::encode(u"# U\nnew start"));
  EXPECT_FALSE(s->modified());
}

TEST_F(SheetsTest, FailedSaveKeepsTheEditAndTheNextSaveWritesIt) {
  add_sheet("S", "A", 1, 0, 0, "old");
  use_clock();
  open({"A"});
  sheet_model()->set_cur_selected_sheets({"S"});
  TznSheet* s = sheet_model()->editing_sheet();
  ASSERT_TRUE(s);
  // Every update of a sheet now fails while it is prepared.
  db()->query("CREATE TRIGGER break_sheets BEFORE UPDATE ON sheets BEGIN INSERT INTO missing_table VALUES (1); END");
  BusRecorder bus;
  s->real_edited("edited", 3);
  advance_to(1600);
  EXPECT_TRUE(s->modified());
  EXPECT_EQ(row("S").content, "old");

  // A reload keeps the object with the edit and saves it once the store works again.
  db()->query("DROP TRIGGER break_sheets");
  sheet_model()->reload();
  settle();
  EXPECT_EQ(row("S").content, "edited");
  ASSERT_TRUE(sheet_model()->editing_sheet());
  EXPECT_FALSE(sheet_model()->editing_sheet()->modified());
  EXPECT_TRUE(wait_until([&] { return bus.count(MSG_SHEET_CONTENT_SAVED) == 1; }));
}

// The library's file may not grow beyond what it holds now: every write that needs a new page
// fails as on a full disk ("database or disk is full"); ended by fill_disk(false).
void fill_disk(bool full) {
  const QString pages = full ? db()->query("PRAGMA page_count").value(0).value(0) : QStringLiteral("1073741823");
  db()->query("PRAGMA max_page_count = " + pages);
}

TEST_F(SheetsTest, EditThatMeetsAFullDiskIsToldOnceAndRetriedUntilStored) {
  add_sheet("S", "A", 1, 0, 0, "old");
  use_clock();
  QStringList told;
  set_save_failure_handler([&](const QString& reason) { told << reason; });
  open({"A"});
  sheet_model()->set_cur_selected_sheets({"S"});
  TznSheet* s = sheet_model()->editing_sheet();
  ASSERT_TRUE(s);
  BusRecorder bus;
  const QString big = QString(200000, QLatin1Char('x'));  // needs pages the file does not have
  fill_disk(true);
  s->real_edited(big, 3);
  advance_to(1600);
  ASSERT_EQ(told.size(), 1);
  EXPECT_TRUE(told.first().contains("database or disk is full")) << told.first().toStdString();
  // Tried again on every tick while the disk stays full, told once, never counted as saved.
  for (qint64 t = 2600; t <= 5600; t += 1000) advance_to(t);
  EXPECT_EQ(told.size(), 1);
  EXPECT_TRUE(s->modified());
  EXPECT_EQ(row("S").content, "old");
  EXPECT_EQ(bus.count(MSG_SHEET_CONTENT_SAVED), 0);

  // Space comes back: the next tick stores the edit, with no key pressed.
  fill_disk(false);
  advance_to(6600);
  EXPECT_EQ(row("S").content, big);
  EXPECT_FALSE(s->modified());
  EXPECT_TRUE(wait_until([&] { return bus.count(MSG_SHEET_CONTENT_SAVED) == 1; }));
  EXPECT_EQ(delay().pending_count(), 0);

  // A later failure is a new one: the user hears of it again.
  fill_disk(true);
  s->real_edited(big + big, 3);
  advance_to(7200);
  EXPECT_EQ(told.size(), 2);
  fill_disk(false);
  set_save_failure_handler({});
}

// The user moves to another folder, and to a search, while an edit cannot be saved (the disk is
// full): the unsaved edit outlives the lists, shows again where the sheet is listed, and is
// stored once space comes back.
TEST_F(SheetsTest, EditThatCannotBeSavedSurvivesAMoveToAnotherFolder) {
  add_sheet("S", "A", 1, 0, 0, "old");
  add_sheet("T", "B", 1, 0, 0, "other");
  use_clock();
  set_save_failure_handler([](const QString&) {});
  open({"A"});
  sheet_model()->set_cur_selected_sheets({"S"});
  TznSheet* s = sheet_model()->editing_sheet();
  ASSERT_TRUE(s);
  const QString big = QString(200000, QLatin1Char('x'));
  fill_disk(true);
  s->real_edited(big, 3);
  advance_to(1600);
  ASSERT_TRUE(s->modified());
  open({"B"});
  advance_to(2600);  // still full: retried from outside any list
  EXPECT_EQ(row("S").content, "old");

  // A search that lists the sheet shows the pending text, not the store's older one.
  sheet_model()->open_groups({GROUP_SEARCH});
  sheet_model()->filter_by_keyword("old");
  settle();
  ASSERT_EQ(listed(), QStringList{"S"});
  EXPECT_TRUE(listed_sheet("S")->modified());
  EXPECT_TRUE(listed_sheet("S")->content() == big);
  sheet_model()->filter_by_keyword("other");
  settle();
  EXPECT_EQ(listed(), QStringList{"T"});

  fill_disk(false);
  for (qint64 t = 3600; t <= 5600; t += 1000) advance_to(t);
  EXPECT_TRUE(row("S").content == big) << "the edit is lost; stored: " << row("S").content.left(20).toStdString();
  open({"A"});
  ASSERT_TRUE(listed_sheet("S"));
  EXPECT_FALSE(listed_sheet("S")->modified());
  EXPECT_TRUE(listed_sheet("S")->content() == big);
  set_save_failure_handler({});
}

TEST_F(SheetsTest, PendingEditIsSavedWhenTheModelIsFreed) {
  add_sheet("S", "A", 1, 0, 0, "old");
  use_clock();
  SyncRecorder sync;
  open({"A"});
  sheet_model()->set_cur_selected_sheets({"S"});
  sheet_model()->editing_sheet()->real_edited("unsaved", 2);
  free_sheet_model();
  EXPECT_EQ(row("S").content, "unsaved");
  EXPECT_EQ(sync.calls, QStringList{"single_sheet"});
}

TEST_F(SheetsTest, SavingANotDownloadedSheetMakesACopyAndReloadsSelectingIt) {
  add_sheet("S", "A", 1, 0, CONTENT_NOT_DOWNLOADED, "");
  use_clock();
  open({"A"});
  BusRecorder bus;
  listed_sheet("S")->real_edited("mine", 1);
  advance_to(1600);
  wait_loads(bus, 1);
  EXPECT_EQ(bus.last(MSG_SHEETS_LOADED), loaded_payload("S", false, false, true));
  EXPECT_EQ(listed().size(), 2);
  EXPECT_TRUE(row(only_other_sheet_in("A", {"S"})).content.endsWith("mine"));
}

TEST_F(SheetsTest, ContentSortedFolderResortsAfterASave) {
  db()->query("UPDATE groups SET sort_type = 1 WHERE guid = 'A'");
  group_tree()->reload_groups();
  settle_tree();
  add_sheet("b", "A", 1, 0, 0, "b");
  add_sheet("c", "A", 2, 0, 0, "c");
  use_clock();
  open({"A"});
  EXPECT_EQ(listed(), (QStringList{"b", "c"}));
  EXPECT_EQ(sheet_model()->need_resort(), 1);
  BusRecorder bus;
  listed_sheet("c")->real_edited("a", 1);
  advance_to(1600);
  ASSERT_TRUE(wait_until([&] { return bus.count(MSG_SHEETS_RESORTED) == 1; }));
  EXPECT_EQ(bus.last(MSG_SHEETS_RESORTED), (TznStringDict{{"visible_sel", "1"}}));
  EXPECT_EQ(listed(), (QStringList{"c", "b"}));
}

// ---------------------------------------------------------------- loads and selection

TEST_F(SheetsTest, LoadsAnnounceTheirPayloadsAndReplaceTheEditedSheet) {
  add_sheet("S1", "A", 1, 0, 0, "one");
  add_sheet("S2", "A", 2, 0, 0, "two");
  db()->update_group_cur_sheet("A", "S2");
  group_tree()->reload_groups();
  settle_tree();
  BusRecorder bus;
  open({"A"});
  // Without a requested selection the folder's remembered sheets are reported.
  EXPECT_EQ(bus.last(MSG_SHEETS_LOADED), loaded_payload("S2", false, false, false));
  EXPECT_EQ(bus.count(MSG_SHEET_RELOADED), 0);

  EXPECT_TRUE(sheet_model()->set_cur_selected_sheets({"S1"}));
  EXPECT_FALSE(sheet_model()->set_cur_selected_sheets({"S1", "nope"}));
  TznSheet* before = sheet_model()->editing_sheet();
  ASSERT_TRUE(before);
  EXPECT_EQ(navi_mgr()->cur_sheet(), "S1");
  EXPECT_EQ(group_tree()->get_group_by_guid("A")->cur_sheet_guid(), "S1");
  EXPECT_TRUE(wait_until([&] { return bus.count(MSG_SHEET_SELECTION_CHANGED) == 1; }));

  const QString fresh_id = sheet_model()->new_sheet_with_selected_sheet(before, "new");
  settle();
  EXPECT_EQ(bus.order().mid(bus.order().lastIndexOf(MSG_SHEET_RELOADED)),
            (QList<int>{MSG_SHEET_RELOADED, MSG_SHEETS_LOADED}));
  EXPECT_EQ(bus.last(MSG_SHEET_RELOADED), (TznStringDict{{"guid", "S1"}}));
  EXPECT_EQ(bus.last(MSG_SHEETS_LOADED), loaded_payload(fresh_id, false, true, true));
  EXPECT_EQ(listed(), (QStringList{"S1", fresh_id, "S2"}));  // inserted after the selected sheet
  EXPECT_EQ(sheet_model()->editing_sheet(), listed_sheet("S1"));

  sheet_model()->set_cur_selected_sheets({"S1", "S2"});
  EXPECT_EQ(sheet_model()->editing_sheet(), nullptr);
  EXPECT_EQ(navi_mgr()->cur_sheet(), "");

  // A search reports itself and never asks for the editor's focus.
  sheet_model()->open_groups({GROUP_SEARCH});
  sheet_model()->filter_by_keyword("tw");
  settle();
  EXPECT_EQ(listed(), QStringList{"S2"});
  EXPECT_EQ(bus.last(MSG_SHEETS_LOADED), loaded_payload("", true, false, true));

  open({"A", "B"});  // two folders: nothing listed
  EXPECT_TRUE(listed().isEmpty());
}

TEST_F(SheetsTest, LoadRequestedDuringALoadStillHappens) {
  add_sheet("S1", "A", 1, 0);
  BusRecorder bus;
  {
    // The first load's worker waits for the store while the second request arrives.
    std::lock_guard hold(db()->cs());
    sheet_model()->open_groups({"A"});
    EXPECT_TRUE(sheet_model()->loading());
    add_sheet("S2", "A", 2, 0);
    sheet_model()->reload_sheets_with_select("S2");
  }
  wait_loads(bus, 2);
  EXPECT_EQ(bus.last(MSG_SHEETS_LOADED), loaded_payload("S2", false, false, true));
  EXPECT_EQ(listed(), (QStringList{"S1", "S2"}));
}

TEST_F(SheetsTest, ImportAfterTheRememberedSheetMatchesWholeIds) {
  add_sheet("S10", "A", 1, 0);
  add_sheet("S1", "A", 2, 0);
  db()->update_group_cur_sheet("A", "S10");
  group_tree()->reload_groups();
  settle_tree();
  open({"A"});
  BusRecorder bus;
  const QStringList ids = sheet_model()->import_sheets({"x", "y"}, QString(), -1);
  wait_loads(bus, 1);
  ASSERT_EQ(ids.size(), 2);
  // Both go right after S10 ("S1" is only part of the remembered text), the last nearest.
  EXPECT_EQ(listed(), (QStringList{"S10", ids[1], ids[0], "S1"}));
  EXPECT_EQ(bus.last(MSG_SHEETS_LOADED), loaded_payload(ids.join(","), false, true, true));
  EXPECT_EQ(group_tree()->get_group_by_guid("A")->cur_sheet_guid(), ids.join(","));

  // At position 0 they go to the top.
  const QStringList top = sheet_model()->import_sheets({"z"}, "A", 0);
  wait_loads(bus, 2);
  EXPECT_EQ(listed().first(), top.first());
}

// The disk fills after the first few sheets of a large import: none of them is stored, and
// trying again once there is room stores each exactly once and lists them at once.
TEST_F(SheetsTest, ImportIntoAFillingDiskStoresAllOrNone) {
  add_sheet("S1", "A", 1, 0);
  open({"A"});
  QStringList contents;
  for (int i = 0; i < 40; ++i) contents << QStringLiteral("# Imported %1\n").arg(i) + QString(3000, QLatin1Char('a' + i % 26));
  const int pages = db()->query("PRAGMA page_count").value(0).value(0).toInt();
  db()->query(QStringLiteral("PRAGMA max_page_count = %1").arg(pages + 4));  // room for about two
  BusRecorder bus;
  EXPECT_THROW(sheet_model()->import_sheets(contents, QString(), -1), ESQLite3Error);
  EXPECT_EQ(db()->get_sheets_count_of_group("A"), 1);

  fill_disk(false);
  const QStringList ids = sheet_model()->import_sheets(contents, QString(), -1);
  wait_loads(bus, 1);
  ASSERT_EQ(ids.size(), 40);
  EXPECT_EQ(db()->get_sheets_count_of_group("A"), 41);
  EXPECT_EQ(listed().size(), 41);
  EXPECT_TRUE(listed().contains(ids.last()));
}

TEST_F(SheetsTest, ImportOnAWorkerChangesTreeAndListOnTheMainThread) {
  add_sheet("S1", "A", 1, 0);
  open({"A"});
  BusRecorder bus;
  QStringList here;
  QStringList there;
  bool tree_changed_by_worker = true;
  // What the import needs of the tree is read here: the main thread may replace the tree while
  // the worker runs.
  const TznSheets::ImportTarget to_a = sheet_model()->import_target("A");
  const TznSheets::ImportTarget to_b = sheet_model()->import_target("B");
  TznThread::execute_in_thread([&] {
    here = sheet_model()->import_sheets({"x"}, to_a, 0);
    there = sheet_model()->import_sheets({"y"}, to_b, 0);
    tree_changed_by_worker = group_tree()->get_group_by_guid("B")->selected();
  });
  ASSERT_TRUE(TznThread::wait_for_all_workers(5000));  // the main thread runs nothing meanwhile
  ASSERT_EQ(here.size(), 1);
  ASSERT_EQ(there.size(), 1);
  EXPECT_FALSE(tree_changed_by_worker);
  ASSERT_TRUE(wait_until([] {
    const TznGroup* b = group_tree()->get_group_by_guid("B");
    return b && b->selected() && !group_tree()->loading_groups();
  }));
  EXPECT_EQ(group_tree()->get_group_by_guid("B")->cur_sheet_guid(), there.first());
  EXPECT_EQ(group_tree()->get_group_by_guid("A")->cur_sheet_guid(), here.first());
  EXPECT_EQ(row(there.first()).folder, "B");
}

TEST_F(SheetsTest, NewSheetOutsideARealFolderGoesToTheInboxAndSelectsIt) {
  sheet_model()->open_groups({GROUP_ALL});
  settle();
  const QString guid = sheet_model()->new_sheet_with_selected_sheet(nullptr, "hello");
  EXPECT_EQ(row(guid).folder, GROUP_INBOX);
  settle_tree();
  EXPECT_TRUE(group_tree()->get_group_by_guid(GROUP_INBOX)->selected());
  EXPECT_FALSE(group_tree()->get_group_by_guid(GROUP_ALL)->selected());
  EXPECT_EQ(db()->load_info("sheet_inbox"), guid);
}

// ---------------------------------------------------------------- reorder, moves, trash

TEST_F(SheetsTest, ReorderRenumbersFrom200) {
  for (int i = 1; i <= 4; ++i) add_sheet(QString("S%1").arg(i), "A", i, 0);
  open({"A"});
  BusRecorder bus;
  sheet_model()->move_sheets(QStringList{"S1"}, 3);
  wait_loads(bus, 1);
  EXPECT_EQ(listed(), (QStringList{"S2", "S3", "S1", "S4"}));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(row(listed()[i]).rank, 200 + i);
    EXPECT_EQ(row(listed()[i]).need_sync, SYNC_CHANGED);
  }
  sheet_model()->move_sheets(QStringList{"S4", "S2"}, 1);
  wait_loads(bus, 2);
  EXPECT_EQ(listed(), (QStringList{"S4", "S2", "S3", "S1"}));
}

TEST_F(SheetsTest, MoveToAnotherFolderSelectsTheNeighbour) {
  for (int i = 1; i <= 3; ++i) add_sheet(QString("S%1").arg(i), "A", i, 0);
  add_sheet("T", "B", 5, 0);
  open({"A"});
  SyncRecorder sync;
  BusRecorder bus;
  sheet_model()->move_sheets(QStringList{"S2"}, QString("B"));
  wait_loads(bus, 1);
  EXPECT_EQ(row("S2").folder, "B");
  EXPECT_EQ(row("S2").rank, 4);  // above T
  EXPECT_EQ(row("S2").original_folder, "A");
  EXPECT_EQ(listed(), (QStringList{"S1", "S3"}));
  EXPECT_EQ(bus.last(MSG_SHEETS_LOADED)["select"], "S3");
  EXPECT_EQ(sync.calls, QStringList{"groups_and_sheets"});

  // The last sheets leave: the target folder is opened with them selected.
  sheet_model()->move_sheets(QStringList{"S1", "S3"}, QString("B"));
  ASSERT_TRUE(wait_until([&] { return bus.last(MSG_SHEETS_LOADED)["select"] == "S1,S3"; }));
  settle();
  EXPECT_TRUE(group_tree()->get_group_by_guid("B")->selected());
  EXPECT_FALSE(group_tree()->get_group_by_guid("A")->selected());
  EXPECT_EQ(listed(), (QStringList{"S1", "S3", "S2", "T"}));
  EXPECT_EQ(bus.last(MSG_SHEETS_LOADED)["keep_pos"], "0");
  EXPECT_EQ(sync.calls, QStringList{"groups_and_sheets"});  // opening the target asks, not the move
}

TEST_F(SheetsTest, TrashAndPutBackRestoreFolderAndRank) {
  for (int i = 1; i <= 3; ++i) add_sheet(QString("S%1").arg(i), "A", i * 10, 0);
  add_sheet("old", GROUP_TRASH, 0, 0);
  open({"A"});
  SyncRecorder sync;
  BusRecorder bus;
  // Trashing the last sheet selects the new last one.
  sheet_model()->trash_sheets({listed_sheet("S3")});
  wait_loads(bus, 1);
  EXPECT_EQ(listed(), (QStringList{"S1", "S2"}));
  EXPECT_EQ(bus.last(MSG_SHEETS_LOADED)["select"], "S2");
  Row r = row("S3");
  EXPECT_EQ(r.folder, GROUP_TRASH);
  EXPECT_EQ(r.rank, -1);  // above the sheet already there
  EXPECT_EQ(r.original_folder, "A");
  EXPECT_EQ(r.original_rank, 30);
  EXPECT_EQ(r.need_sync, SYNC_CHANGED);

  // Into the trash by a move keeps the place to return to as well.
  sheet_model()->move_sheets(QStringList{"S1"}, GROUP_TRASH);
  wait_loads(bus, 2);
  EXPECT_EQ(row("S1").original_folder, "A");
  EXPECT_EQ(row("S1").original_rank, 10);

  // A sheet whose folder is gone goes back into the inbox.
  add_sheet("lost", GROUP_TRASH, 5, 0);
  db()->query("UPDATE sheets SET original_folder = 'gone', original_rank = 7 WHERE guid = 'lost'");
  open({GROUP_TRASH});
  const int loads = bus.count(MSG_SHEETS_LOADED);
  sheet_model()->putback_sheets({"S1", "lost", "S3"});
  ASSERT_TRUE(wait_until([&] { return bus.count(MSG_SHEETS_LOADED) > loads; }));
  settle();
  EXPECT_EQ(row("S1").folder, "A");
  EXPECT_EQ(row("S1").rank, 10);
  EXPECT_EQ(row("S3").folder, "A");
  EXPECT_EQ(row("S3").rank, 30);
  EXPECT_EQ(row("lost").folder, GROUP_INBOX);
  EXPECT_EQ(row("lost").rank, 7);
  EXPECT_EQ(bus.last(MSG_SHEETS_LOADED), loaded_payload("S1,S3", false, false, false));
  EXPECT_TRUE(group_tree()->get_group_by_guid("A")->selected());
  EXPECT_EQ(listed(), (QStringList{"S1", "S2", "S3"}));
  EXPECT_EQ(sync.calls, (QStringList{"groups_and_sheets", "groups_and_sheets"}));  // the move, the put-back

  sheet_model()->delete_sheets({"S2"});
  wait_loads(bus, loads + 2);
  EXPECT_EQ(row("S2").need_sync, SYNC_SHEET_DELETED);
  EXPECT_EQ(listed(), (QStringList{"S1", "S3"}));
}

// ---------------------------------------------------------------- server sheets

TEST_F(SheetsTest, ServerSheetReplacesTheListedObject) {
  add_sheet("S1", "A", 1, 0, 0, "local");
  add_sheet("S2", "B", 1, 0, 0, "other");
  user_mgr()->save_token("token");
  open({"A"});
  BusRecorder bus;
  sheet_model()->set_sheet({{"local_id", "S1"}, {"directory_local_id", "A"}, {"sort", "1"}, {"usn", "5"}});
  ASSERT_TRUE(wait_until([&] { return bus.count(MSG_SHEET_SET) == 1; }));
  EXPECT_EQ(bus.last(MSG_SHEET_SET), (TznStringDict{{"guid", "S1"}}));
  EXPECT_EQ(row("S1").version, 5);

  // Not listed: only the store changes.
  sheet_model()->set_sheet({{"local_id", "S2"}, {"directory_local_id", "B"}, {"sort", "1"}, {"usn", "6"}});
  EXPECT_EQ(row("S2").version, 6);
  QCoreApplication::processEvents();
  EXPECT_EQ(bus.count(MSG_SHEET_SET), 1);

  // Signed out: ignored.
  user_mgr()->sign_out();
  sheet_model()->set_sheet({{"local_id", "S1"}, {"directory_local_id", "A"}, {"sort", "1"}, {"usn", "9"}});
  EXPECT_EQ(row("S1").version, 5);
}

TEST_F(SheetsTest, ServerListsMergeOnAWorkerAndReload) {
  add_sheet("S1", "A", 1, 0, 0, "local", 1000, 1000, 4, 4);
  open({"A"});
  SyncRecorder sync;
  BusRecorder bus;
  // Signed out: nothing is merged.
  sheet_model()->set_sheets({{{"local_id", "N"}, {"directory_local_id", "A"}, {"sort", "0"}, {"usn", "1"}}}, {});
  TznThread::wait_for_all_workers(5000);
  QCoreApplication::processEvents();
  EXPECT_FALSE(exists("N"));

  user_mgr()->save_token("token");
  sheet_model()->set_sheets({{{"local_id", "N"}, {"directory_local_id", "A"}, {"sort", "0"}, {"usn", "1"}}}, {});
  wait_loads(bus, 1);
  EXPECT_EQ(listed(), (QStringList{"N", "S1"}));
  EXPECT_EQ(bus.last(MSG_SHEETS_LOADED)["keep_pos"], "1");
  EXPECT_EQ(sync.calls, QStringList{"single_sheet"});

  // The service lacks S1's content: marked for upload again, then a reload without position.
  sheet_model()->set_sheets_for_fullcheck({{{"local_id", "S1"}, {"content_usn", "4"}}}, {});
  wait_loads(bus, 2);
  EXPECT_EQ(bus.last(MSG_SHEETS_LOADED)["keep_pos"], "0");
  EXPECT_EQ(row("S1").need_sync_content, 1);

  sheet_model()->reset_sheets({"S1"});
  wait_loads(bus, 3);
  EXPECT_LT(row("S1").version, 0);
}

TEST_F(SheetsTest, ClearForgetsEverythingAndDropsARunningLoad) {
  add_sheet("S1", "A", 1, 0);
  open({"A"});
  sheet_model()->set_cur_selected_sheets({"S1"});
  BusRecorder bus;
  sheet_model()->reload();
  sheet_model()->clear();
  EXPECT_FALSE(sheet_model()->loading());
  EXPECT_TRUE(listed().isEmpty());
  EXPECT_EQ(sheet_model()->editing_sheet(), nullptr);
  EXPECT_EQ(sheet_model()->cur_groups_count(), 0);
  TznThread::wait_for_all_workers(5000);
  QCoreApplication::processEvents();
  EXPECT_EQ(bus.count(MSG_SHEETS_LOADED), 0);
}

// ---------------------------------------------------------------- edits around the delayed save

// A sheet saved after a load's worker read it (by its delay while the load ran, or by the load's
// own save of a sheet that is no longer edited): the list holds the saved text, never the older
// one, so the next keystroke does not bring the older text back.
TEST_F(SheetsTest, SheetSavedWhileALoadRanIsListedWithItsSavedText) {
  for (const bool by_delay : {true, false}) {
    SCOPED_TRACE(by_delay ? "saved by its delay" : "saved by the load");
    db()->query("DELETE FROM sheets");
    add_sheet("X", "A", 1, 0, 0, "old text");
    add_sheet("Y", "A", 2, 0, 0, "other");
    use_clock();
    open({"A"});
    const qint64 t0 = m_now;
    sheet_model()->set_cur_selected_sheets({});
    sheet_model()->set_cur_selected_sheets({"X"});
    listed_sheet("X")->real_edited("new text", 8);
    sheet_model()->set_cur_selected_sheets({"Y"});  // within the 600 ms
    BusRecorder bus;
    sheet_model()->reload();
    ASSERT_TRUE(TznThread::wait_for_all_workers(5000));  // the worker has read X's row
    if (by_delay) advance_to(t0 + 600);
    wait_loads(bus, 1);
    EXPECT_EQ(row("X").content, "new text");
    ASSERT_TRUE(listed_sheet("X"));
    EXPECT_EQ(listed_sheet("X")->content(), "new text");
    sheet_model()->set_cur_selected_sheets({"X"});
    TznSheet* x = sheet_model()->editing_sheet();
    ASSERT_TRUE(x);
    x->real_edited(x->content() + "!", 9);
    advance_to(m_now + 600);
    EXPECT_EQ(row("X").content, "new text!");
  }
}

// A sheet deleted while its edit waits for the save stays deleted: the save neither revives the
// row nor marks its text for upload, nor puts a copy in its place.
TEST_F(SheetsTest, SheetDeletedWithAPendingEditStaysDeleted) {
  for (const int content_state : {int(CONTENT_IN_STEP), int(CONTENT_NOT_DOWNLOADED)}) {
    SCOPED_TRACE(content_state);
    db()->query("DELETE FROM sheets");
    add_sheet("X", "A", 1, 0, content_state, "");
    add_sheet("Y", "A", 2, 0, 0, "other");
    use_clock();
    open({"A"});
    sheet_model()->set_cur_selected_sheets({});
    sheet_model()->set_cur_selected_sheets({"X"});
    ASSERT_TRUE(sheet_model()->editing_sheet());
    sheet_model()->editing_sheet()->real_edited("typed", 5);
    BusRecorder bus;
    sheet_model()->delete_sheets({"X"});
    wait_loads(bus, 1);
    advance_to(m_now + 600);
    settle();
    EXPECT_EQ(row("X").need_sync, SYNC_SHEET_DELETED);
    EXPECT_EQ(row("X").need_sync_content, content_state);
    EXPECT_EQ(db()->get_unsynced_deleted_sheets(), QStringList{"X"});
    EXPECT_TRUE(db()->get_unsynced_modified_sheets().isEmpty());
    EXPECT_EQ(db()->query("SELECT COUNT(*) FROM sheets")[0][0], "2");
    EXPECT_EQ(listed(), QStringList{"Y"});
  }
}

// A newer server text that arrives while an edit waits for its save: the edit is saved first,
// so the merge keeps it in a copy and the sheet takes the service's text; neither is lost.
TEST_F(SheetsTest, ServerTextArrivingDuringTheSaveWaitKeepsBothTexts) {
  add_sheet("X", "A", 1, 0, 0, "base", 1000, 1000, 1, 1);
  user_mgr()->save_token("token");
  use_clock();
  open({"A"});
  sheet_model()->set_cur_selected_sheets({"X"});
  sheet_model()->editing_sheet()->real_edited("mine", 4);
  BusRecorder bus;
  // Handed in from a synchronisation worker.
  TznThread::execute_in_thread([] {
    sheet_model()->set_sheet({{"local_id", "X"}, {"directory_local_id", "A"}, {"sort", "1"}, {"usn", "2"},
                              {"content_usn", "2"}, {"content", "theirs"}});
  });
  ASSERT_TRUE(TznThread::wait_for_all_workers(5000));
  ASSERT_TRUE(wait_until([&] { return bus.count(MSG_SHEETS_LOADED) >= 1; }));
  settle();
  advance_to(1600);
  const QString copy = only_other_sheet_in("A", {"X"});
  EXPECT_TRUE(row(copy).content.endsWith("\n\nmine")) << row(copy).content.toStdString();
  EXPECT_EQ(row(copy).need_sync, SYNC_NEW);
  // The sheet waits for the service's text; nothing of this side is sent over it.
  EXPECT_EQ(row("X").need_sync_content, CONTENT_NOT_DOWNLOADED);
  EXPECT_NE(row("X").content, "mine");
  EXPECT_TRUE(db()->get_unsynced_modified_sheets().isEmpty());
  EXPECT_EQ(listed().size(), 2);
}

// The service deleted the sheet being edited: the save finds no row, and the text is kept as a
// new sheet of the same folder, which the list then selects.
TEST_F(SheetsTest, EditOfASheetTheServiceDeletedIsKeptAsANewSheet) {
  add_sheet("X", "A", 1, 0, 0, "before");
  add_sheet("Y", "A", 2, 0, 0, "other");
  use_clock();
  open({"A"});
  sheet_model()->set_cur_selected_sheets({"X"});
  sheet_model()->editing_sheet()->real_edited("my last words", 5);
  ASSERT_TRUE(db()->sync_sheets({}, {{{"local_id", "X"}}}));
  BusRecorder bus;
  advance_to(1600);
  wait_loads(bus, 1);
  EXPECT_FALSE(exists("X"));
  const QString kept = only_other_sheet_in("A", {"Y"});
  EXPECT_TRUE(row(kept).content.endsWith("\n\nmy last words"));
  EXPECT_TRUE(row(kept).content.startsWith("%% "));
  EXPECT_EQ(row(kept).need_sync, SYNC_NEW);
  EXPECT_EQ(bus.last(MSG_SHEETS_LOADED)["select"], kept);
  EXPECT_TRUE(listed().contains(kept));
  EXPECT_FALSE(listed().contains("X"));
}

}  // namespace
