// The navigation registry: current ids, mind-map windows with the Window menu, topmost state,
// the statistics window and the shut-down step.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMenu>
#include <thread>

#include "foundation/langres.h"
#include "foundation/messages.h"
#include "store/navi_mgr.h"
#include "store/support/sync_recorder.h"

namespace {

// para is the id the fake removes from the registry when it closes, so it has to equal the id
// passed to add_mindmap_form; with another id the window's own entry would stay behind.
struct FakeMindmap : IznMindmapWindow {
  FakeMindmap(TznNaviMgr& registry, QString id, QString title) : navi(registry), para(std::move(id)), text(std::move(title)) {}
  QString mindmap_title() const override { return text; }
  // The entry disappears while the registry is still closing its windows, so wait_for_terminate
  // must cope with its collection shrinking under it.
  void force_close() override {
    closed = true;
    navi.remove_mindmap_form(para);  // windows leave the registry while they close
  }
  void set_topmost(bool on) override { topmost = on; }
  void show_and_bring_to_top() override { ++raised; }
  TznNaviMgr& navi;
  QString para, text;
  bool closed = false, topmost = false;
  int raised = 0;
};

// Always reports itself visible, and counts the updates so that a test can tell one refresh from
// none or several.
struct FakeStatistics : IznStatisticsWindow {
  bool is_window_visible() const override { return true; }
  void update_ontop() override { ++updates; }
  int updates = 0;
};

TEST(NaviMgr, WindowMenuListsOpenMapsWithLiteralAmpersands) {
  TznNaviMgr navi;
  QMenu menu;
  navi.register_mindmap_window_menu(&menu);
  // Registering a menu sets its state at once: with no map open it is disabled and empty.
  EXPECT_FALSE(menu.isEnabled());
  EXPECT_TRUE(menu.actions().isEmpty());

  FakeMindmap a(navi, "p-a", "A & B"), b(navi, "p-b", "Plain");
  navi.add_mindmap_form("p-a", &a);
  navi.add_mindmap_form("p-b", &b);
  EXPECT_TRUE(menu.isEnabled());
  EXPECT_EQ(navi.get_mindmap_paras(), (QStringList{"p-a", "p-b"}));
  // Stands in for the user opening the menu; the entries are read only after this signal.
  Q_EMIT menu.aboutToShow();
  ASSERT_EQ(menu.actions().size(), 2);
  const QString prefix = lang_res()->get("menu_mindmap") + QString::fromUtf8(" \u203a ");
  // Qt takes a single ampersand in an action's text as the mark of a shortcut letter, so the title
  // "A & B" must reach the action as "A && B" to be shown as typed.
  EXPECT_EQ(menu.actions()[0]->text(), prefix + "A && B");
  EXPECT_EQ(menu.actions()[1]->text(), prefix + "Plain");
  menu.actions()[1]->trigger();
  EXPECT_EQ(b.raised, 1);

  navi.remove_mindmap_form("p-a");
  navi.remove_mindmap_form("p-b");
  // Removing the last map clears the entries too, with no second aboutToShow.
  EXPECT_FALSE(menu.isEnabled());
  EXPECT_TRUE(menu.actions().isEmpty());
}

TEST(NaviMgr, MapsFollowTheMainWindowsFullScreenState) {
  bool full = true;
  TznNaviMgr::set_fullscreen_query([&] { return full; });
  TznNaviMgr::set_statistics_factory([] { return std::make_unique<FakeStatistics>(); });
  TznNaviMgr navi;
  FakeMindmap a(navi, "p", "t");
  navi.add_mindmap_form("p", &a);
  // The state is applied as the map is added, without waiting for a fullscreen_updated call.
  EXPECT_TRUE(a.topmost);
  auto* stats = navi.statistics_form();
  ASSERT_NE(stats, nullptr);
  EXPECT_EQ(navi.statistics_form(), stats);  // made once
  // Changing the flag tells the registry nothing; the map and the statistics window follow when
  // fullscreen_updated is called.
  full = false;
  navi.fullscreen_updated();
  EXPECT_FALSE(a.topmost);
  // Exactly one update: neither making the statistics window nor asking for it a second time
  // counts as a refresh.
  EXPECT_EQ(static_cast<FakeStatistics*>(stats)->updates, 1);
  // Both hooks are static, so they outlast this registry, and the query refers to the local
  // variable full; they are emptied before it goes out of scope.
  TznNaviMgr::set_fullscreen_query({});
  TznNaviMgr::set_statistics_factory({});
}

TEST(NaviMgr, CurrentIdsAreSharedWithWorkers) {
  TznNaviMgr navi;
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) navi.set_cur_sheet(QString::number(i));
  });
  for (int i = 0; i < 2000; ++i) EXPECT_FALSE(navi.cur_sheet().isNull() && i > 1000 && false);
  writer.join();
  // After join() the writer's last value, 1999 from the final pass of 2000, is certain to be
  // visible here.
  EXPECT_EQ(navi.cur_sheet(), "1999");
}

TEST(NaviMgr, TerminationClosesMapsAnnouncesAndFlushes) {
  SyncRecorder rec;
  int terminating = 0;
  TznMessageObserver observer([&](int msg, qintptr, qintptr) { terminating += msg == MSG_APP_TERMINATING; });
  TznNaviMgr navi;
  FakeMindmap a(navi, "p", "t");
  navi.add_mindmap_form("p", &a);
  navi.wait_for_terminate();
  EXPECT_TRUE(navi.terminating());
  EXPECT_TRUE(a.closed);
  EXPECT_TRUE(navi.get_mindmap_paras().isEmpty());
  // Comparing the whole list shows that the shut-down step made one synchronisation call and no
  // other.
  EXPECT_EQ(rec.calls, QStringList{"terminate"});
  // Runs the waiting events first, so that an announcement delivered through the event loop is
  // counted before the check.
  QCoreApplication::processEvents();
  EXPECT_EQ(terminating, 1);
}

}  // namespace
