// The statistics window: the counting rules, the reading time, where it is placed, which count
// it shows and its recount after a saved edit, read from the real store.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QTest>

#include "editor/statistics_form.h"
#include "foundation/info_store.h"
#include "foundation/messages.h"
#include "foundation/options.h"
#include "foundation/text_utils.h"
#include "foundation/thread.h"
#include "store/groups.h"
#include "store/navi_mgr.h"
#include "store/sheet.h"
#include "store/sheets.h"
#include "store/support/store_fixture.h"
#include "common/test_support.h"
#include "store/library_ids.h"

namespace {

using testsupport::wait_until;

// Each row gives a text with its expected characters and words. Markup and dropped runs count for
// nothing: "# Title" is 5 characters, and "++note++ x" leaves " x", 2 characters and 1 word. Line
// breaks are not characters, so "one", an empty line, a comment and "two three" make 3 + 9 = 12.
// Han characters and their full stop are a word each, so "hello你好" has 1 + 2 = 3 words. The emoji
// counts 2 because a QString holds it as two UTF-16 units.
TEST(StatisticsCount, CountsWordsAndCharactersByTheRules) {
  struct Case { QString text; quint32 chars, words; };
  const Case cases[] = {
      {"Hello, world", 12, 2},
      {"# Title", 5, 1},
      {"**bold** text", 9, 2},
      {"wo**rd**", 4, 2},  // no word across runs
      {"don't", 5, 1},
      {"well-known", 10, 1},
      {QString::fromUtf8("a\u2014b"), 3, 1},
      {QString::fromUtf8("\u201cquoted\u201d"), 8, 1},
      {QString::fromUtf8("你好世界"), 4, 4},
      {QString::fromUtf8("hello你好"), 7, 3},
      {QString::fromUtf8("你好。"), 3, 3},
      {QString::fromUtf8("😋"), 2, 2},
      {"3.14", 4, 2},
      {"%% note", 0, 0},
      {"---", 0, 0},
      {QString(QChar(1)) + QChar(2), 0, 0},
      {"++note++ x", 2, 1},
      {"~~gone~~ kept", 5, 1},
      {"see https://example.com/a-b/c", 4 + 25, 2},
      {"a\tb", 3, 2},
      {QString::fromUtf8("caf\u00e9 na\u00efve \u00bf"), 12, 2},
      {"one\n\n%% hidden\ntwo three", 12, 3},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    // Starting at 99 makes the rows that expect 0 fail if count_content leaves its outputs
    // untouched.
    quint32 chars = 99, words = 99;
    TStatisticsForm::count_content(c.text, chars, words);
    EXPECT_EQ(chars, c.chars) << c.text.toStdString();
    EXPECT_EQ(words, c.words) << c.text.toStdString();
  }
}

// The seconds are words * 60 / wpm, and an exact half goes to the even second: 1 word at 120 is
// 0.5 s and gives 0, 3 words are 1.5 s and give 2, 5 words are 2.5 s and also give 2. The hour
// appears only from 60 minutes on, without a leading zero: 3725 words at 60 give 1:02:05.
TEST(StatisticsCount, ReadingTimeRoundsHalvesToEven) {
  struct Case { quint32 words; int wpm; const char* time; };
  const Case cases[] = {
      {284, 284, "01:00"}, {0, 284, "00:00"}, {600, 10, "1:00:00"}, {75, 60, "01:15"}, {3725, 60, "1:02:05"},
      {1, 120, "00:00"},   // 0.5 s
      {3, 120, "00:02"},   // 1.5 s
      {5, 120, "00:02"},   // 2.5 s
      {2000, 2000, "01:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(TStatisticsForm::reading_time(c.words, c.wpm), QLatin1String(c.time)) << c.words;
}

// What decides is the top left corner and a size above zero, not the far edges: at x 1869 a 150 px
// wide window runs past the right edge and is still accepted, since 1920 - 1869 = 51. At 1870 the
// distance is 50 and the position is refused. The bottom works alike, with 1040 - 989 = 51
// accepted and 990 refused.
TEST(StatisticsCount, AStoredPositionIsUsedOnlyWellInsideTheWorkArea) {
  const QRect work(0, 0, 1920, 1040);
  struct Case { QRect stored; bool used; };
  const Case cases[] = {
      {{100, 100, 150, 215}, true},
      {{0, 100, 150, 215}, false},     // left 0
      {{100, 0, 150, 215}, false},     // top 0
      {{100, 100, 0, 215}, false},
      {{100, 100, 150, 0}, false},
      {{1869, 100, 150, 215}, true},   // 51 px inside the right edge
      {{1870, 100, 150, 215}, false},  // within 50 px of it
      {{100, 990, 150, 215}, false},
      {{100, 989, 150, 215}, true},
      {str_to_rect("garbage"), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TStatisticsForm::usable_stored_rect(c.stored, work).isValid(), c.used) << c.stored.x() << "," << c.stored.y();
}

// Gives each test two sheets in folder A of a real store, a visible main window and the statistics
// window, which is still hidden.
class StatisticsWindowTest : public storetest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The expected figures have English words and comma grouping, so the locale must not come from
    // the machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    add_folder_row(GROUP_INBOX, "", 0, 0, false);
    add_folder_row(GROUP_TRASH, "", 0, 0, false);
    add_folder_row("A", "", 1, 0);
    add_sheet("S1", "A", 1, 0, 0, "one two");
    // Counts to 5 + 1233 * 5 + 3 = 6173 characters and 1 + 1233 + 1 = 1235 words. At 284 words a
    // minute that is 260.9 s, shown as 04:21.
    add_sheet("S2", "A", 2, 0, 0, "# Title\n" + QString("word ").repeated(1233) + "end");
    ASSERT_TRUE(wait_until([] { return !group_tree()->loading_groups(); }));
    init_navi_mgr();
    main.setGeometry(200, 150, 800, 600);
    main.show();
    TznBaseForm::set_main_form(&main);
    form = statistics_window();
    ASSERT_NE(form, nullptr);
  }
  // Workers end and their queued events are delivered before the manager and the models are freed,
  // so no late result meets a freed object. The main form is reset because main is a member and
  // dies with the fixture.
  void TearDown() override {
    TznThread::wait_for_all_workers();
    QApplication::processEvents();
    TznBaseForm::set_main_form(nullptr);
    free_navi_mgr();
    free_sheet_model();
    free_group_tree();
  }
  // Waits for the count, then turns the event queue several times, because results and the
  // window's placement both arrive through it. A timeout in the ASSERT leaves only this helper,
  // and the calling test goes on.
  void settle() {
    ASSERT_TRUE(TznThread::wait_for_all_workers(5000));
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
  }
  QString figures() const {
    return form->word_count_label()->text() + " " + form->words_label()->text() + " / " + form->char_count_label()->text() +
           " " + form->chars_label()->text() + " / " + form->time_label()->text();
  }

  QWidget main;
  // Borrowed from statistics_window(); the tests never delete it.
  TStatisticsForm* form = nullptr;
};

TEST_F(StatisticsWindowTest, ShowsTheCountBesideTheMainWindowOrWhereItWasClosed) {
  // With no stored position the first showing must take its place from the main window.
  info_store()->save_info(QStringLiteral("statistics_window_pos"), QString());
  show_statistics_form({"S2"});
  EXPECT_FALSE(form->isVisible());  // placement waits two turns of the queue
  settle();
  ASSERT_TRUE(form->isVisible());
  EXPECT_EQ(figures(), "1,235 Words / 6,173 Characters / 04:21");
  // QRect::right() is x + width - 1, hence the + 1. The right edges meet, so the window covers the
  // main window's top right corner.
  EXPECT_EQ(form->x() + form->width(), main.frameGeometry().right() + 1);
  EXPECT_EQ(form->y(), main.frameGeometry().top());
  EXPECT_TRUE(form->ontop());

  form->move(300, 320);
  // With Shift held the 6 key arrives as the caret on a US layout, so closing has to work for both
  // key codes; the plain one is pressed further down.
  QTest::keyClick(form, Qt::Key_AsciiCircum, Qt::ControlModifier | Qt::ShiftModifier);  // Ctrl+Shift+6
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(str_to_rect(info_store()->load_info(QStringLiteral("statistics_window_pos"))).topLeft(), QPoint(300, 320));

  // A guid without a sheet adds nothing, so the figures are those of "one two" alone. Its 2 words
  // take 0.4 s, which rounds to 00:00.
  show_statistics_form({"S1", "missing"});
  settle();
  EXPECT_EQ(form->pos(), QPoint(300, 320));
  EXPECT_EQ(figures(), "2 Words / 7 Characters / 00:00");
  QTest::keyClick(form, Qt::Key_6, Qt::ControlModifier);
  EXPECT_FALSE(form->isVisible());

  // An empty selection must write zeros, not leave the figures of the last one standing.
  show_statistics_form({});
  settle();
  EXPECT_EQ(figures(), "0 Words / 0 Characters / 00:00");
}

TEST_F(StatisticsWindowTest, OnlyTheNewestCountIsShown) {
  form->update_statistics({"S2"});
  // Each result carries the generation it was started under. Keeping the first one lets the test
  // play a slow count that ends after its successor.
  const quint64 older = form->generation();
  form->update_statistics({"S1"});
  settle();
  EXPECT_EQ(figures(), "2 Words / 7 Characters / 00:00");
  form->show_result(older, 6173, 1235, "04:21");  // the older count finishing last
  EXPECT_EQ(figures(), "2 Words / 7 Characters / 00:00");
  // The current generation is accepted even by a direct call, and a count of one takes the
  // singular labels.
  form->show_result(form->generation(), 1, 1, "00:00");
  EXPECT_EQ(figures(), "1 Word / 1 Character / 00:00");
}

TEST_F(StatisticsWindowTest, ASavedEditAndTheReadingSpeedRecountEvenWhileHidden) {
  // The sheet is fetched from the model by guid below, so its group has to be loaded first.
  sheet_model()->open_groups({"A"});
  ASSERT_TRUE(wait_until([] { return !sheet_model()->loading(); }));
  form->update_statistics({"S1"});
  settle();
  EXPECT_EQ(figures(), "2 Words / 7 Characters / 00:00");
  ASSERT_FALSE(form->isVisible());

  TznSheet* sheet = sheet_model()->sheet_by_guid("S1");
  ASSERT_NE(sheet, nullptr);
  // The marks are not counted: "one two three" is 13 characters and 3 words, and 3 * 60 / 284 =
  // 0.6 s rounds up to 00:01.
  sheet->real_edited("one two **three**", 8);
  ASSERT_TRUE(sheet->save_content());
  QApplication::processEvents();  // the bus delivers the save
  settle();
  EXPECT_EQ(figures(), "3 Words / 13 Characters / 00:01");

  // The same 3 words at 10 a minute take 18 s. Only the option changes here, so the window has to
  // recount without a new call to update_statistics.
  option()->set_reading_speed(10);
  QApplication::processEvents();
  settle();
  EXPECT_EQ(form->time_label()->text(), "00:18");
  // Puts back the speed that the other expected times are worked out with, and lets that recount
  // end before the teardown.
  option()->set_reading_speed(284);
  QApplication::processEvents();
  settle();
}

TEST_F(StatisticsWindowTest, ThePinIsStoredAndTheWindowStaysShown) {
  info_store()->save_info(QStringLiteral("statistics_window_ontop"), true);
  show_statistics_form({"S1"});
  settle();
  ASSERT_TRUE(form->isVisible());
  EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
  const QPoint pin = form->ontop_rect().center().toPoint();
  QTest::mouseMove(form, pin);
  QTest::mousePress(form, Qt::LeftButton, {}, pin);
  QTest::mouseRelease(form, Qt::LeftButton, {}, pin);
  EXPECT_FALSE(form->ontop());
  EXPECT_FALSE(form->windowFlags() & Qt::WindowStaysOnTopHint);
  // Qt hides a widget when its window flags change, so switching the pin has to show the window
  // again.
  EXPECT_TRUE(form->isVisible());
  // The default passed is the opposite of the expected value, so a key that was never written
  // fails the check.
  EXPECT_FALSE(info_store()->load_info_bool(QStringLiteral("statistics_window_ontop"), true));
  form->toggle_ontop();
  EXPECT_TRUE(info_store()->load_info_bool(QStringLiteral("statistics_window_ontop"), false));
  EXPECT_TRUE(form->isVisible());
  close_statistics_form();
  EXPECT_FALSE(form->isVisible());
}

}  // namespace
