// The library pane over the sample library and the real models: layout after both loads, the
// tree's rows and selection rules against the store, the search row, the cards' places, hover
// sizes and selection against the sheet model, the reload rules and the dimming overlay.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "common/library_host.h"
#include "common/sample_library.h"
#include "common/test_support.h"
#include "library_fixture.h"
#include "foundation/delay.h"
#include "foundation/messages.h"
#include "foundation/options.h"
#include "foundation/theme.h"
#include "foundation/ui/controls.h"
#include "foundation/ui/cursor.h"
#include "foundation/ui/rv_single_line_editor.h"
#include "foundation/ui/timer_driver.h"
#include "foundation/utils.h"
#include "platform/ppi.h"
#include "store/db.h"
#include "store/groups.h"
#include "store/library_ids.h"
#include "store/navi_mgr.h"
#include "store/sheets.h"

namespace {

using testsupport::LibraryHost;
namespace sl = samplelib;

class LibraryTest : public libtest::LibraryFixture {
 protected:
  void TearDown() override {
    set_ui_cursor_source({});
    LibraryFixture::TearDown();
  }
  void click_row(const QString& guid, Qt::KeyboardModifiers mods = {}) {
    const TznGroupsViewGroup* row = tree()->row_by_guid(guid);
    ASSERT_TRUE(row && row->rect_valid) << guid.toStdString();
    QTest::mouseClick(tree(), Qt::LeftButton, mods, QPoint(row->rect.right() - scale(30), row->rect.center().y()));
    ASSERT_TRUE(host->settle());
  }
  void click_card(int i, Qt::KeyboardModifiers mods = {}) {
    const TznSheetsViewSheet* c = cards()->cards().value(i);
    ASSERT_TRUE(c && c->rect_valid) << i;
    QTest::mouseClick(cards(), Qt::LeftButton, mods, c->rect.center());
    ASSERT_TRUE(host->settle());
  }
  QStringList guids(std::initializer_list<int> indexes) {
    QStringList out;
    for (int i : indexes) out << cards()->cards()[i]->guid;
    return out;
  }
  static QStringList stored_selected() {
    QStringList out;
    for (const auto& r : db()->query("SELECT guid FROM groups WHERE selected = 1 ORDER BY guid")) out << r.value(0);
    if (db()->load_info_bool("sel_all", false)) out << "all";
    return out;
  }
};

TEST_F(LibraryTest, LaysOutOnlyAfterBothListsLoadedAndReportsOnce) {
  sl::write();
  sl::store_selection({sl::kWork});
  host = std::make_unique<LibraryHost>(QSize(560, 640));
  host->window()->show();
  EXPECT_EQ(tree()->width(), 0);
  EXPECT_EQ(cards()->width(), 0);
  ASSERT_TRUE(host->load());
  EXPECT_EQ(tree()->geometry(), QRect(0, 0, 560 - 261, 640));
  EXPECT_EQ(cards()->geometry(), QRect(560 - 261, 0, 261, 640));
  group_tree()->reload_groups();
  sheet_model()->reload();
  ASSERT_TRUE(host->settle());
  EXPECT_EQ(host->calls.count("loaded"), 1);
  // The download mark on "all" stays from creation until the first download is done.
  EXPECT_TRUE(tree()->show_downloading());
  host->view()->route_message(MSG_SHEET_DOWNLOAD_DONE);
  EXPECT_FALSE(tree()->show_downloading());
}

class TreeRows : public LibraryTest, public ::testing::WithParamInterface<int> {};

TEST_P(TreeRows, FixedButtonRowThenSectionsEveryThirtyPixels) {
  plat::set_ppi_override(GetParam());
  open({sl::kWork}, QSize(560, 300));
  auto top = [&](const QString& g) { return tree()->row_by_guid(g)->rect.top(); };
  EXPECT_EQ(tree()->fixed_header(), scale(80));
  EXPECT_EQ(top("newsheet"), scale(30));
  const QStringList order{"search", "all", "1"};
  for (int i = 0; i < order.size(); ++i) EXPECT_EQ(top(order[i]), scale(80) + i * scale(30)) << i;
  // The trash's folder is collapsed; a separator (10 + 10) before the inbox.
  EXPECT_FALSE(tree()->row_by_guid(sl::kOldDrafts)->rect_valid);
  EXPECT_EQ(top("0"), scale(80) + 3 * scale(30) + scale(20));
  EXPECT_EQ(top(sl::kProjects), top(sl::kWork) + scale(30));
  EXPECT_EQ(tree()->row_by_guid(sl::kPlans)->level, 2);
  EXPECT_EQ(tree()->row_by_guid(sl::kWork)->rect.height(), scale(28));
  // The button row stays when the folders scroll; a scrolled row hides under the header.
  tree()->set_top_offset(scale(45));
  EXPECT_EQ(top("newsheet"), scale(30));
  EXPECT_EQ(top("all"), scale(110) - scale(45));
  EXPECT_EQ(tree()->group_at(QPoint(scale(50), scale(75))), nullptr);
  // The selected row's fill differs from an unselected row's background.
  tree()->set_top_offset(0);
  const QImage img = tree()->render_view();
  ASSERT_EQ(tree()->selected_guids(), QStringList{sl::kWork});
  const int x = tree()->width() - scale(20);
  EXPECT_NE(img.pixel(x, tree()->row_by_guid(sl::kWork)->rect.center().y()),
            img.pixel(x, tree()->row_by_guid(sl::kPersonal)->rect.center().y()));
}

INSTANTIATE_TEST_SUITE_P(Ppi, TreeRows, ::testing::Values(96, 192));

TEST_F(LibraryTest, TreeSelectionRulesReachTheStoreAndTheSheetModel) {
  open({sl::kWork});
  click_row(sl::kPersonal);
  EXPECT_EQ(tree()->selected_guids(), QStringList{sl::kPersonal});
  EXPECT_EQ(stored_selected(), QStringList{sl::kPersonal});
  EXPECT_EQ(sheet_model()->cur_groups(), QStringList{sl::kPersonal});
  EXPECT_EQ(navi_mgr()->cur_group(), sl::kPersonal);

  click_row(GROUP_ALL, Qt::ControlModifier);  // a single-select row alone
  EXPECT_EQ(tree()->selected_guids(), QStringList{GROUP_ALL});
  EXPECT_EQ(stored_selected(), QStringList{"all"});
  click_row(sl::kReading, Qt::ControlModifier);  // a folder alone after "all"
  EXPECT_EQ(tree()->selected_guids(), QStringList{sl::kReading});
  click_row(sl::kWork, Qt::ControlModifier);
  EXPECT_EQ(sheet_model()->cur_groups(), (QStringList{sl::kWork, sl::kReading}));
  // Shift from the last Ctrl row takes in the collapsed folder's hidden child.
  click_row(sl::kPersonal);
  click_row(sl::kReading, Qt::ShiftModifier);
  EXPECT_EQ(tree()->selected_guids(), (QStringList{sl::kPersonal, sl::kTravel, sl::kJapan, sl::kReading}));
  EXPECT_EQ(sheet_model()->cur_groups().size(), 4);

  // The flag expands without touching the selection, and the flag is stored.
  const TznGroupsViewGroup* travel = tree()->row_by_guid(sl::kTravel);
  QTest::mouseClick(tree(), Qt::LeftButton, {}, QPoint(travel->expflag_rect.left() + 2, travel->rect.center().y()));
  EXPECT_TRUE(tree()->row_by_guid(sl::kTravel)->expanded);
  EXPECT_TRUE(tree()->row_by_guid(sl::kJapan)->rect_valid);
  EXPECT_EQ(tree()->selected_guids().size(), 4);
  EXPECT_EQ(db()->query("SELECT expanded FROM groups WHERE guid = ?", {sl::kTravel})[0].value(0), "1");

  // A reload keeps the selection; with several selected and no Ctrl row known any more,
  // Shift selects the clicked row alone.
  click_row(sl::kPersonal);
  click_row(sl::kReading, Qt::ControlModifier);
  group_tree()->reload_groups();
  ASSERT_TRUE(host->settle());
  EXPECT_EQ(tree()->selected_guids(), (QStringList{sl::kPersonal, sl::kReading}));
  click_row(sl::kWork, Qt::ShiftModifier);
  EXPECT_EQ(tree()->selected_guids(), QStringList{sl::kWork});
}

TEST_F(LibraryTest, SearchRowShowsTheBoxCutAtTheHeaderAndSurvivesAReload) {
  open({sl::kWork}, QSize(560, 300));
  TznSearchPanel* box = tree()->search_panel();
  EXPECT_FALSE(box->isVisible());
  click_row(GROUP_SEARCH);
  EXPECT_TRUE(box->isVisible());
  EXPECT_TRUE(box->focused_search());
  const TznGroupsViewGroup* row = tree()->row_by_guid(GROUP_SEARCH);
  EXPECT_EQ(box->geometry(), QRect(5, row->rect.top(), tree()->width() - 15, 28));

  tree()->set_top_offset(14);
  EXPECT_EQ(box->geometry(), QRect(5, 80, tree()->width() - 15, 14));
  EXPECT_EQ(box->offset_y(), -14);
  EXPECT_EQ(box->should_height(), 28);
  tree()->set_top_offset(0);

  // A search, then a reload of the tree: the keyword stays applied and Escape still returns to
  // the folder selected before the search.
  box->editor()->insert_text_typing("Roadmap");
  QTest::keyClick(box->editor(), Qt::Key_Return);
  ASSERT_TRUE(host->settle());
  EXPECT_EQ(sheet_model()->cur_keyword(), "Roadmap");
  group_tree()->reload_groups();
  ASSERT_TRUE(host->settle());
  EXPECT_EQ(tree()->selected_guids(), QStringList{GROUP_SEARCH});
  EXPECT_EQ(sheet_model()->cur_keyword(), "Roadmap");
  EXPECT_EQ(box->text(), "Roadmap");
  ASSERT_EQ(cards()->cards().size(), 1);
  QTest::keyClick(box->editor(), Qt::Key_Escape);
  ASSERT_TRUE(host->settle());
  EXPECT_EQ(tree()->selected_guids(), QStringList{sl::kWork});
  EXPECT_FALSE(box->isVisible());
  EXPECT_EQ(box->text(), "");
}

TEST_F(LibraryTest, WaitForAReloadEndsAlsoWithoutOne) {
  open({sl::kWork});
  group_tree()->reload_groups();
  EXPECT_TRUE(tree()->wait_reloaded());
  // The folder table emptied: the model's load ends without announcing anything.
  db()->query("DELETE FROM groups");
  group_tree()->reload_groups();
  EXPECT_TRUE(tree()->wait_reloaded());
  EXPECT_FALSE(group_tree()->loading_groups());
}

TEST_F(LibraryTest, CardsSitInSlotsAndGrowWhenHovered) {
  TznVirtualTime vt;
  open({sl::kWork});
  const auto& list = cards()->cards();
  ASSERT_EQ(list.size(), 7);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list[i]->rect, QRect(9, 7 + 2 + 132 * i, 243, 122)) << i;
  const QPoint at = list[1]->rect.center();
  set_ui_cursor_source([&] { return cards()->mapToGlobal(at); });
  QTest::mouseMove(cards(), at);
  const QString g = list[1]->guid;
  auto size = [&] { return cards()->card_draw_size(cards()->card_by_guid(g)); };
  EXPECT_EQ(size(), QSize(243, 122));
  vt.advance(45);
  EXPECT_EQ(size(), QSize(245, 122));
  vt.advance(50);
  EXPECT_EQ(size(), QSize(245, 124));
  vt.advance(40);
  EXPECT_EQ(size(), QSize(247, 124));
  vt.advance(100);
  EXPECT_EQ(size(), QSize(249, 126));
  // By pixels: the grown card reaches 3 px further out than its neighbour.
  const QImage img = cards()->render_view();
  const QRgb bg = img.pixel(1, 3);
  EXPECT_NE(img.pixel(7, list[1]->rect.center().y()), bg);
  EXPECT_EQ(img.pixel(7, list[0]->rect.center().y()), bg);
  // Leaving shrinks it from 247 × 126.
  set_ui_cursor_source([&] { return QPoint(-100, -100); });
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(cards(), &leave);
  EXPECT_EQ(size(), QSize(247, 126));
  vt.advance(250);
  EXPECT_EQ(size(), QSize(243, 122));
}

TEST_F(LibraryTest, CardSelectionFollowsTheClickRulesIntoTheSheetModel) {
  open({sl::kWork});
  auto opened = [] { return sheet_model()->opened_sheets(); };
  click_card(1);
  EXPECT_EQ(opened(), guids({1}));
  click_card(5, Qt::ControlModifier);
  click_card(3, Qt::ShiftModifier);  // from the Ctrl card: 3 to 5, card 1 kept
  EXPECT_EQ(cards()->selected_guids(), guids({1, 3, 4, 5}));
  const QStringList now = opened(), want = guids({1, 3, 4, 5});
  EXPECT_EQ(QSet<QString>(now.begin(), now.end()), QSet<QString>(want.begin(), want.end()));
  cards()->setFocus();
  QTest::keyClick(cards(), Qt::Key_End);
  ASSERT_TRUE(host->settle());
  EXPECT_EQ(opened(), guids({6}));
  QTest::keyClick(cards(), Qt::Key_Down);  // already the last
  QTest::keyClick(cards(), Qt::Key_Home);
  ASSERT_TRUE(host->settle());
  EXPECT_EQ(opened(), guids({0}));
  EXPECT_TRUE(host->view()->process_key_press(Qt::Key_Down));
  ASSERT_TRUE(host->settle());
  EXPECT_EQ(opened(), guids({1}));

  // After a rebuild with several selected, Shift selects the clicked card alone.
  click_card(2, Qt::ControlModifier);
  sheet_model()->reload_sheets_with_select(guids({1, 2}).join(','));
  ASSERT_TRUE(host->settle());
  EXPECT_EQ(cards()->selected_guids(), guids({1, 2}));
  click_card(5, Qt::ShiftModifier);
  EXPECT_EQ(opened(), guids({5}));
}

TEST_F(LibraryTest, ReloadSelectsByWholeIdsAndForgetsEveryCard) {
  open({sl::kWork});
  const QPoint at = cards()->cards()[2]->rect.center();
  set_ui_cursor_source([&] { return cards()->mapToGlobal(at); });
  QTest::mouseMove(cards(), at);
  QTest::mousePress(cards(), Qt::LeftButton, {}, at);
  EXPECT_FALSE(cards()->hovered_guid().isEmpty());
  // "s-plan" lies inside "s-plan-x": only the whole id "s-meeting" selects.
  cards()->reload_sheets("s-plan-x,s-meeting", false, false, false);
  EXPECT_EQ(cards()->selected_guids(), QStringList{"s-meeting"});
  EXPECT_TRUE(cards()->hovered_guid().isEmpty());
  EXPECT_TRUE(cards()->pressed_guid().isEmpty());
  QTest::mouseRelease(cards(), Qt::LeftButton, {}, at);
  cards()->reload_sheets("", false, false, false);
  EXPECT_EQ(cards()->selected_guids(), QStringList{"s-plan"});
  cards()->reload_sheets("nothing-like-it", false, false, false);
  EXPECT_TRUE(cards()->selected_guids().isEmpty());
}

TEST_F(LibraryTest, AReloadLeavesTheFocusInTheEditor) {
  open({sl::kWork});
  auto* editor = new QLineEdit(host->window());
  editor->setGeometry(0, 0, 50, 20);
  editor->show();
  editor->setFocus();
  ASSERT_TRUE(editor->hasFocus());
  sheet_model()->reload();
  ASSERT_TRUE(host->settle());
  EXPECT_TRUE(editor->hasFocus());
  // A folder click opens the list with the focus in it.
  click_row(sl::kReading);
  EXPECT_TRUE(cards()->hasFocus());
}

TEST_F(LibraryTest, OverlayFadesInAfterASecondAndGivesWay) {
  TznVirtualTime vt;
  open({sl::kWork});
  TznLibraryView* v = host->view();
  TznAlphaPanel* overlay = v->alpha_panel();
  v->lost_focus();
  vt.advance(999);
  EXPECT_FALSE(overlay->isVisible());
  for (int i = 0; i < 25 && !overlay->isVisible(); ++i) vt.advance(5);
  ASSERT_TRUE(overlay->isVisible());
  EXPECT_EQ(overlay->alpha(), 0);
  EXPECT_EQ(overlay->geometry(), v->rect());
  vt.advance(500);
  EXPECT_EQ(overlay->alpha(), 19);  // trunc(500 / 2000 × 77)
  vt.advance(1000);
  EXPECT_EQ(overlay->alpha(), 57);
  vt.advance(600);
  EXPECT_EQ(overlay->alpha(), 77);
  // The mouse moving over the shown overlay removes it.
  set_ui_cursor_source([] { return QPoint(20, 20); });
  QMouseEvent move(QEvent::MouseMove, QPointF(20, 20), QPointF(20, 20), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(overlay, &move);
  EXPECT_FALSE(overlay->isVisible());

  // Switching away dims at once; closing does not; coming back fades in again later.
  v->app_deactivate(false);
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_EQ(overlay->alpha(), 77);
  v->become_normal();
  EXPECT_FALSE(overlay->isVisible());
  v->app_deactivate(true);
  EXPECT_FALSE(overlay->isVisible());
  v->app_deactivate(false);
  host->window()->setFocus();
  v->app_activate();
  EXPECT_FALSE(overlay->isVisible());
  vt.advance(1200);
  EXPECT_TRUE(overlay->isVisible());
  v->hide_overlay();

  // The card list taking the focus within the second cancels the dimming.
  v->lost_focus();
  vt.advance(500);
  cards()->setFocus();
  vt.advance(3000);
  EXPECT_FALSE(overlay->isVisible());
}

}  // namespace

namespace {

TEST_F(LibraryTest, PlaceholderCreatesASheetOnlyWhenPressedAndReleasedOnIt) {
  open({sl::kEmpty});
  ASSERT_TRUE(cards()->cards().isEmpty());
  const QPoint on = cards()->placeholder_rect().center();
  const QPoint off(on.x(), cards()->placeholder_rect().bottom() + 40);
  QTest::mousePress(cards(), Qt::LeftButton, {}, off);
  QTest::mouseRelease(cards(), Qt::LeftButton, {}, on);
  ASSERT_TRUE(host->settle());
  EXPECT_EQ(db()->get_sheets_count_of_group(sl::kEmpty), 0);
  QTest::mouseClick(cards(), Qt::LeftButton, {}, on);
  ASSERT_TRUE(host->settle());
  EXPECT_EQ(db()->get_sheets_count_of_group(sl::kEmpty), 1);
  ASSERT_EQ(cards()->cards().size(), 1);
  EXPECT_EQ(sheet_model()->opened_sheets(), QStringList{cards()->cards()[0]->guid});
}

TEST_F(LibraryTest, SelectionIsReportedOnChangeOrAfterARefreshAndAsksForTheEditor) {
  TznVirtualTime vt;
  open({sl::kWork});
  QList<QStringList> reports;
  set_statistics_refresher([&](const QStringList& g) { reports << g; });
  click_card(2);
  ASSERT_EQ(reports.size(), 1);
  // The same selection again: no report, unless one of its sheets was refreshed meanwhile.
  cards()->reload_sheets(guids({2}).join(','), false, false, true);
  ASSERT_TRUE(host->settle());
  EXPECT_EQ(reports.size(), 1);
  cards()->refresh_sheet(guids({2}).first());
  cards()->reload_sheets(guids({3}).join(','), false, false, true);
  cards()->reload_sheets(guids({2}).join(','), false, false, true);
  ASSERT_TRUE(host->settle());
  EXPECT_EQ(reports.size(), 2);  // the two queued reports see the same final selection; one changed it
  // A reload for the editor asks for it 200 ms after the selection report.
  host->calls.clear();
  cards()->reload_sheets(guids({4}).join(','), false, true, true);
  ASSERT_TRUE(host->settle());
  EXPECT_FALSE(host->calls.contains("focus_editor"));
  vt.advance(300);
  EXPECT_EQ(host->calls.count("focus_editor"), 1);
  set_statistics_refresher({});
}

TEST_F(LibraryTest, PointerNearTheTopIsReportedUpward) {
  open({sl::kWork});
  QTest::mouseMove(tree(), QPoint(100, 15));
  QTest::mouseMove(tree(), QPoint(100, 200));
  EXPECT_EQ(host->calls.count("mouse_move"), 1);
  QTest::mouseMove(cards(), QPoint(100, 8));  // entering counts as a move too
  EXPECT_GE(host->calls.count("mouse_move"), 2);
  const int before = host->calls.count("mouse_move");
  QTest::mouseMove(cards(), QPoint(100, 300));
  EXPECT_EQ(host->calls.count("mouse_move"), before);
}

TEST_F(LibraryTest, ShowIntroSelectsTheIntroductionAlone) {
  sl::write();
  sl::add_folder(GROUP_INTRODUCTION, QString(), 0, "Introduction");
  sl::store_selection({sl::kWork, sl::kPersonal});
  option()->set_show_introduction(false);
  host = std::make_unique<LibraryHost>(QSize(560, 1000));
  group_tree()->reload_groups();
  ASSERT_TRUE(host->load());
  EXPECT_EQ(tree()->row_by_guid(GROUP_INTRODUCTION), nullptr);
  host->view()->show_intro();
  ASSERT_TRUE(host->settle());
  EXPECT_TRUE(option()->show_introduction());
  EXPECT_EQ(tree()->selected_guids(), QStringList{GROUP_INTRODUCTION});
  EXPECT_EQ(sheet_model()->cur_groups(), QStringList{GROUP_INTRODUCTION});
}

}  // namespace
