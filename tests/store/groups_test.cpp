// The folder tree model over a real store: built-in entries, order, selection, ranks, moves,
// loops in the parent chain and loads that overtake each other.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSemaphore>
#include <atomic>

#include "common/test_support.h"
#include "foundation/langres.h"
#include "foundation/messages.h"
#include "foundation/options.h"
#include "foundation/thread.h"
#include "store/db.h"
#include "store/groups.h"
#include "store/library_ids.h"
#include "store/support/store_fixture.h"

namespace {

using storetest::StoreTest;

// Each test writes folder rows straight into the store, builds a TznGroups over them, waits for
// its background load and then compares two views: the tree in memory and the stored columns or
// info keys. Calls that reload the tree return before the new tree is in place, so a check on it
// has to come after settle() or another wait. The tests about overlapping loads install a static
// hook that stops a load between its read of the store and the handover of its result, which makes
// the order of events fixed instead of a matter of timing.
class GroupsTest : public StoreTest {
 protected:
  std::unique_ptr<TznGroups> load() {
    auto t = std::make_unique<TznGroups>();
    settle(*t);
    return t;
  }
  // A fatal ASSERT leaves only the function it stands in, so after a timeout here the calling test
  // still runs on. It sits in a void helper because load() returns a value and could not hold an
  // ASSERT itself.
  static void settle(TznGroups& t) { ASSERT_TRUE(testsupport::wait_until([&] { return !t.loading_groups(); })); }
  static QStringList ids(const QList<TznGroup*>& list) {
    QStringList out;
    for (const TznGroup* g : list) out << g->guid();
    return out;
  }
  QString field(const QString& guid, const char* column) {
    const TznResults r = db()->query(QStringLiteral("SELECT %1 FROM groups WHERE guid = ?").arg(column), {guid});
    return r.isEmpty() ? QString("<none>") : r[0].value(0);
  }
  // The hook is static and the lambdas capture semaphores local to a test body by reference. Left
  // in place, it would be called by the next test's loads after those locals are gone.
  void TearDown() override { TznGroups::set_load_hook_for_tests({}); }
};

TEST_F(GroupsTest, BuiltInEntriesComeFirstAndFoldersFollowByRank) {
  add_folder_row(GROUP_INBOX, "", 0, 0);
  db()->query("UPDATE groups SET sort_type = 3 WHERE guid = '0'");
  add_folder_row(GROUP_TRASH, "", 0, 0);
  add_folder_row(GROUP_INTRODUCTION, "", 1, 0);
  // The ranks are deliberately out of step with the insertion order, so the expected lists hold
  // only if the tree sorts by rank.
  add_folder_row("A", "", 5, 0);
  add_folder_row("B", "", 3, 0);
  add_folder_row("C", "A", 700, 0);
  add_folder_row("D", "A", 3, 0);
  add_folder_row("E", "B", 800, 0);
  add_folder_row("T", GROUP_TRASH, 2, 0);
  // The parent "gone" has no row and "self" names itself as parent. Neither folder may be lost:
  // both are expected at the top level, sorted in by their ranks 4 and 6.
  add_folder_row("orphan", "gone", 4, 0);
  add_folder_row("self", "self", 6, 0);
  int announced = 0;
  // Registered before load() so that the announcement of the first load cannot be missed. The
  // comparison adds 1 for a matching message and 0 for others.
  TznMessageObserver observer([&](int msg, qintptr, qintptr) { announced += msg == MSG_GROUPS_CHANGED; });
  auto tree = load();
  EXPECT_TRUE(testsupport::wait_until([&] { return announced == 1; }));

  EXPECT_EQ(ids(tree->get_groups()), (QStringList{"search", "all", "2", "1", "-", "0", "B", "orphan", "A", "self"}));
  EXPECT_EQ(ids(tree->get_group_by_guid("A")->children()), (QStringList{"D", "C"}));
  struct BuiltIn {
    const char *id, *title, *icon;
    int sort_type;
    bool expanded;
  };
  for (const BuiltIn& e : {BuiltIn{"search", "search", "search", 0, false}, BuiltIn{"all", "all", "all", 2, true},
                           BuiltIn{"1", "trash", "trash", 2, false}, BuiltIn{"0", "inbox", "inbox", 3, false}}) {
    SCOPED_TRACE(e.id);
    const TznGroup* g = tree->get_group_by_guid(e.id);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->title(), lang_res()->get(e.title));
    EXPECT_EQ(g->icon(), e.icon);
    EXPECT_EQ(g->sort_type(), e.sort_type);
    EXPECT_EQ(g->expanded(), e.expanded);
    EXPECT_EQ(g->rank(), 1000);
    EXPECT_FALSE(g->can_delete());
    EXPECT_TRUE(g->parent_guid().isEmpty());
  }
  EXPECT_EQ(tree->get_groups()[4]->title(), "-");
  // The divider takes a place in the list but cannot be looked up by its guid.
  EXPECT_EQ(tree->get_group_by_guid("-"), nullptr);
  EXPECT_EQ(tree->get_group_by_guid("2")->title(), lang_res()->get("introduction"));
  EXPECT_FALSE(tree->get_group_by_guid("2")->can_delete());
  EXPECT_EQ(tree->get_group_sort_type_by_guid("0"), 3);
  EXPECT_EQ(tree->get_group_sort_type_by_guid("all"), 2);
  EXPECT_EQ(tree->get_group_sort_type_by_guid("nope"), 0);
  EXPECT_TRUE(tree->is_trash_group("T"));
  EXPECT_FALSE(tree->is_trash_group("A"));
  EXPECT_EQ(tree->get_group_position_in_brothers(tree->get_group_by_guid("C")), 1);
  // Positions count the built-in entries and the divider too: search, all, "2", "1", "-" and "0"
  // take 0 to 5, so B, the first user folder, is at 6.
  EXPECT_EQ(tree->get_group_position_in_brothers(tree->get_group_by_guid("B")), 6);
  EXPECT_TRUE(tree->get_group_by_guid("all")->selected());  // nothing was selected
  EXPECT_EQ(db()->load_info("sel_all"), "1");

  // Rank for a new first child: 499 without siblings, else min(500, siblings) - 1.
  EXPECT_EQ(tree->get_prefer_rank_of_parent("C"), 499);
  EXPECT_EQ(tree->get_prefer_rank_of_parent("A"), 2);    // 3 and 700
  EXPECT_EQ(tree->get_prefer_rank_of_parent("B"), 499);  // only 800
  // The lowest rank that counts is B's 3, which gives 2. Had folder "2" with its rank 1 been
  // counted, the answer would be 0.
  EXPECT_EQ(tree->get_prefer_rank_of_parent(""), 2);     // top level; "2" at rank 1 left out

  // The introduction switch reloads the tree without folder "2".
  option()->set_show_introduction(false);
  // Once the folder is gone the lookup gives null, which the list does not contain. Waiting for
  // the loading flag alone could succeed on the old tree, before the reload has shown any effect.
  ASSERT_TRUE(testsupport::wait_until([&] { return !tree->get_groups().contains(tree->get_group_by_guid("2")) &&
                                                   !tree->loading_groups(); }));
  EXPECT_EQ(ids(tree->get_groups()).mid(0, 5), (QStringList{"search", "all", "1", "-", "0"}));
}

TEST_F(GroupsTest, SelectionRulesArePersisted) {
  add_folder_row("P", "", 1, 0);
  add_folder_row("Q", "P", 1, 0);
  add_folder_row("R", "Q", 1, 0);
  db()->query("UPDATE groups SET selected = 1 WHERE guid = 'R'");
  {
    auto tree = load();  // a selected folder opens its ancestors
    EXPECT_EQ(field("P", "expanded"), "1");
    EXPECT_EQ(field("Q", "expanded"), "1");
    EXPECT_FALSE(tree->get_group_by_guid("all")->selected());
  }
  // Three selections now compete: both info keys and the row of R, which is still marked. "all"
  // wins, the inbox is dropped, and the mark on R is cleared in the store as well as in the tree.
  db()->save_info("sel_all", "1");
  db()->save_info("sel_inbox", "1");
  auto tree = load();
  EXPECT_TRUE(tree->get_group_by_guid("all")->selected());
  EXPECT_FALSE(tree->get_group_by_guid("0")->selected());
  EXPECT_EQ(field("R", "selected"), "0");

  TznGroup* inbox = tree->get_group_by_guid("0");
  inbox->set_title("Renamed");
  EXPECT_EQ(inbox->title(), "Renamed");
  // An empty title is not stored as such; the localized "no_title" text takes its place.
  tree->get_group_by_guid("P")->set_title("");
  EXPECT_EQ(field("P", "title"), lang_res()->get("no_title"));
  tree->get_group_by_guid("1")->set_expanded(true);
  EXPECT_EQ(db()->load_info("exp_trash"), "1");
  inbox->set_cur_sheet_guid("s1,s2");
  EXPECT_EQ(db()->load_info("sheet_inbox"), "s1,s2");
}

TEST_F(GroupsTest, BuiltInSelectionFollowsItsStoredKeysInOrder) {
  add_folder_row("F", "", 1, 0);
  struct Case {
    const char *sel_all, *sel_inbox, *sel_trash;
    bool all, inbox, trash;
  };
  const Case cases[] = {
      {"0", "0", "1", false, false, true},
      {"0", "1", "1", false, true, false},
      {"1", "0", "1", true, false, false},
      {"0", "0", "0", true, false, false},  // nothing selected: "all"
  };
  db()->save_info("exp_trash", "1");
  // All three keys are written anew for each case, because a load may itself change them, as the
  // last case shows.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sel_all) + c.sel_inbox + c.sel_trash);
    db()->save_info("sel_all", QString(c.sel_all));
    db()->save_info("sel_inbox", QString(c.sel_inbox));
    db()->save_info("sel_trash", QString(c.sel_trash));
    auto tree = load();
    EXPECT_EQ(tree->get_group_by_guid("all")->selected(), c.all);
    EXPECT_EQ(tree->get_group_by_guid("0")->selected(), c.inbox);
    EXPECT_EQ(tree->get_group_by_guid("1")->selected(), c.trash);
    EXPECT_TRUE(tree->get_group_by_guid("1")->expanded());
  }
  // This depends on the all-zero case being the last one: it stored "0", so a "1" here can only
  // come from the load.
  EXPECT_EQ(db()->load_info("sel_all"), "1");  // the fallback is stored
}

TEST_F(GroupsTest, MovesKeepTheWayBackFromTheTrashAndCarryChildren) {
  add_folder_row(GROUP_TRASH, "", 0, 0);
  add_folder_row("P", "", 1, 0);
  add_folder_row("X", "P", 7, 0);
  add_folder_row("Y", "X", 1, 0);
  auto tree = load();

  // Y is already below X, so moving both must relocate X alone. If Y were moved too, it would end
  // up beside X in the trash and the folder structure would be flattened.
  tree->move_groups({"X", "Y"}, tree->get_group_by_guid(GROUP_TRASH), 0);
  settle(*tree);
  EXPECT_EQ(field("X", "parent_folder"), "1");
  // The old parent and rank are recorded when a folder enters the trash from outside: X was at
  // rank 7 under P.
  EXPECT_EQ(field("X", "original_parent"), "P");
  EXPECT_EQ(field("X", "original_rank"), "7");
  EXPECT_EQ(field("X", "rank"), "500");  // the trash had no children
  EXPECT_EQ(field("Y", "parent_folder"), "X");  // travelled with its parent
  EXPECT_TRUE(tree->is_trash_group("Y"));
  EXPECT_TRUE(tree->get_group_by_guid("X")->selected());

  // Out of the trash to the top level at position 2: the place is not kept as a way back.
  tree->move_groups({"X"}, nullptr, 2);
  settle(*tree);
  EXPECT_EQ(field("X", "parent_folder"), "");
  EXPECT_EQ(field("X", "original_parent"), "");
  EXPECT_EQ(field("X", "rank"), "500");
  // mid(5) skips search, all, trash, the divider and the inbox. There is no introduction row in
  // this test, so five entries come before the user folders.
  EXPECT_EQ(ids(tree->get_groups()).mid(5), (QStringList{"X", "P"}));  // 500 before the shifted 506

  // Never into itself or below itself; the refused move leaves the selection alone.
  tree->move_groups({"X"}, tree->get_group_by_guid("Y"), 0);
  settle(*tree);
  EXPECT_EQ(field("X", "parent_folder"), "");
  EXPECT_EQ(field("X", "selected"), "1");
  EXPECT_TRUE(tree->get_group_by_guid("X")->selected());
}

// A and B name each other as parent and C hangs below B, so no folder in the chain leads to the
// top level unless the load cuts a link.
TEST_F(GroupsTest, LoopingParentChainIsCutAtTheTopLevel) {
  add_folder_row("A", "B", 1, 0);
  add_folder_row("B", "A", 2, 0);
  add_folder_row("C", "B", 3, 0);
  auto tree = load();
  QStringList reachable;
  // The limit of 50 ends the descent if a loop survives, so the test fails instead of exhausting
  // the stack. The few entries here stay far below it.
  std::function<void(const QList<TznGroup*>&)> walk = [&](const QList<TznGroup*>& list) {
    for (const TznGroup* g : list) {
      reachable << g->guid();
      ASSERT_LT(reachable.size(), 50);
      walk(g->children());
    }
  };
  walk(tree->get_groups());
  for (const char* id : {"A", "B", "C"}) EXPECT_EQ(reachable.count(id), 1) << id;
  EXPECT_FALSE(tree->is_group_a_child_of("A", {"nothing"}));
  // The test leaves open which link is cut. With A on top the chain is A, B, C and both calls
  // hold; with B on top, A and C are siblings and only the second does.
  EXPECT_TRUE(tree->is_group_a_child_of("C", {"A"}) || tree->is_group_a_child_of("C", {"B"}));
  QStringList moved{"A", "B", "C"};
  // Folders with an ancestor in the same list are removed from it. Whichever of A or B became the
  // top, it alone remains.
  tree->remove_children(moved);
  EXPECT_EQ(moved.size(), 1);
}

TEST_F(GroupsTest, LoadThatFinishesLateDoesNotOverwriteANewerOne) {
  add_folder_row("old", "", 1, 0);
  auto tree = load();
  QSemaphore reached, release;
  std::atomic<quint64> held{0};
  // Installed after load(), so the initial load is not held. The first reload records its
  // generation and blocks; the second finds held set and passes straight through.
  TznGroups::set_load_hook_for_tests([&](quint64 generation) {
    if (held == 0) {
      held = generation;
      reached.release();
      release.acquire();  // the first reload read the store and waits here
    }
  });
  tree->reload_groups();
  // Guarantees that the held load has read the store before "new" is inserted, so its result is
  // certain to lack that folder.
  ASSERT_TRUE(reached.tryAcquire(1, 5000));
  add_folder_row("new", "", 2, 0);
  tree->reload_groups();
  ASSERT_TRUE(testsupport::wait_until([&] { return tree->get_group_by_guid("new") != nullptr; }));
  // The older load is still blocked at this point, so the flag must follow the newest load and not
  // the number of loads running.
  EXPECT_FALSE(tree->loading_groups());
  release.release();
  // The condition is never true on purpose: the full timeout passes, giving the late result time
  // to arrive and do harm. The return value is therefore ignored.
  testsupport::wait_until([] { return false; }, 300);
  EXPECT_NE(tree->get_group_by_guid("new"), nullptr);
  EXPECT_FALSE(tree->loading_groups());
}

TEST_F(GroupsTest, ChangeMadeWhileALoadRunsIsNotUndoneByIt) {
  add_folder_row("F", "", 1, 0);
  auto tree = load();
  QSemaphore reached, release;
  std::atomic<bool> held{false};
  TznGroups::set_load_hook_for_tests([&](quint64) {
    if (!held.exchange(true)) {
      reached.release();
      release.acquire();  // the reload read the store before the change below
    }
  });
  tree->reload_groups();
  ASSERT_TRUE(reached.tryAcquire(1, 5000));
  // The held load carries neither "s9" nor the new selection, so applying its result as it stands
  // would lose both.
  tree->get_group_by_guid("F")->set_cur_sheet_guid("s9");
  tree->get_group_by_guid("all")->set_selected(false);  // the user picks F
  tree->get_group_by_guid("F")->set_selected(true);
  release.release();
  settle(*tree);
  EXPECT_EQ(tree->get_group_by_guid("F")->cur_sheet_guid(), "s9");
  EXPECT_TRUE(tree->get_group_by_guid("F")->selected());
}

// The load's rules (a selected folder opens its ancestors; a built-in selection wins) change the
// tree it builds; they reach the store only when that tree is applied, so a load overtaken by a
// newer change writes nothing.
TEST_F(GroupsTest, OvertakenLoadWritesNoExpansionOrSelection) {
  add_folder_row("P", "", 1, 0);
  add_folder_row("R", "P", 1, 0);
  auto tree = load();
  // A merge selected R under the collapsed P, with "all" no longer selected.
  db()->query("UPDATE groups SET selected = 1 WHERE guid = 'R'");
  // The first load found nothing selected and stored "1" here. Without this reset, "all" would win
  // over R and the rule that opens P would not come into play.
  db()->save_info("sel_all", "0");
  QSemaphore reached, release;
  std::atomic<bool> held{false};
  TznGroups::set_load_hook_for_tests([&](quint64) {
    if (!held.exchange(true)) {
      reached.release();
      release.acquire();  // the load built its tree and waits here
    }
  });
  tree->reload_groups();
  ASSERT_TRUE(reached.tryAcquire(1, 5000));
  EXPECT_EQ(field("P", "expanded"), "0");
  // Clearing the tree makes the held load outdated, so its result must be dropped along with the
  // changes its rules made.
  tree->clear();  // the library goes (a sign-out) while the load runs
  release.release();
  // The worker has to finish and its queued result has to be delivered before the store is
  // checked; otherwise the checks could pass merely because nothing had arrived yet.
  ASSERT_TRUE(TznThread::wait_for_all_workers(5000));
  QCoreApplication::processEvents();
  EXPECT_EQ(field("P", "expanded"), "0");
  EXPECT_EQ(db()->load_info("sel_all"), "0");

  // The load that is applied saves what its rules changed.
  tree->reload_groups();
  // The hook is still installed, but held is already true, so this load is not stopped.
  settle(*tree);
  EXPECT_TRUE(tree->get_group_by_guid("P")->expanded());
  EXPECT_EQ(field("P", "expanded"), "1");
  EXPECT_FALSE(tree->get_group_by_guid("all")->selected());

  // With nothing selected, "all" is, and that is saved too.
  db()->query("UPDATE groups SET selected = 0");
  tree->reload_groups();
  settle(*tree);
  EXPECT_TRUE(tree->get_group_by_guid("all")->selected());
  EXPECT_EQ(db()->load_info("sel_all"), "1");
}

TEST_F(GroupsTest, NewFolderGoesFirstAmongItsSiblings) {
  add_folder_row("P", "", 1, 0);
  add_folder_row("K", "P", 40, 0);
  auto tree = load();
  const QString id = tree->new_group("Fresh", "P", "book");
  settle(*tree);
  // K at 40 is the lowest sibling, so the new folder gets min(500, 40) - 1 = 39.
  EXPECT_EQ(field(id, "rank"), "39");
  EXPECT_EQ(ids(tree->get_group_by_guid("P")->children()).first(), id);
  // More than a prefix is added: this name becomes lower case with an underscore, while "Book"
  // keeps its capital.
  EXPECT_EQ(TznGroup::icon_name("Folder-Open"), "group_folder_open");
  EXPECT_EQ(TznGroup::icon_name("Book"), "group_Book");
}

}  // namespace
