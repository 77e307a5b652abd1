// The main window on the offscreen platform, with real key and mouse events: its shortcuts,
// frame, place, colours, the bus observer's sign-out and sign-in, notices and the updater.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMenu>
#include <QSettings>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

#include "common/sample_library.h"
#include "common/test_support.h"
#include "foundation/delay.h"
#include "foundation/messages.h"
#include "foundation/options.h"
#include "foundation/text_utils.h"
#include "foundation/theme.h"
#include "foundation/thread.h"
#include "foundation/ui/menu_bar.h"
#include "foundation/ui/msgbox.h"
#include "foundation/utils.h"
#include "foundation/ui/timer_driver.h"
#include "foundation/ui/ui_common.h"
#include "platform/ppi.h"
#include "platform/settings.h"
#include "platform/window_stacking.h"
#include "editor/statistics_form.h"
#include "shell/library/sheets_view.h"
#include "shell/main_block.h"
#include "shell/main_form.h"
#include "shell/key_hold.h"
#include "shell/main_panel.h"
#include "shell/workspace_hosts.h"
#include "editor/editor_view.h"
#include "editor/rv_editor.h"
#include "mindmap/mindmap_form.h"
#include "shell/shell_test_support.h"
#include "shell/switch_library.h"
#include "shell/library/groups_view.h"
#include "foundation/langres.h"
#include "store/db.h"
#include "store/groups.h"
#include "store/library_ids.h"
#include "store/sheets.h"
#include "store/navi_mgr.h"
#include "store/support/sync_recorder.h"
#include "store/user_mgr.h"

namespace {

using shelltest::FakeViews;

void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// A signed-in window with its workspace shown, active.
std::unique_ptr<TMainForm> signed_in_form() {
  if (!user_mgr()->signed_in()) user_mgr()->save_token(QStringLiteral("test-token"));
  auto form = std::make_unique<TMainForm>();
  settle();  // the workspace is queued to the first turn of the loop
  form->show();
  form->setGeometry(100, 100, 1200, 800);
  form->activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
  EXPECT_TRUE(form->main_panel());
  form->main_panel()->library_view_loaded();
  settle();
  // Keys typed while the workspace opens wait for it (the folder tree loads on a worker).
  EXPECT_TRUE(testsupport::wait_until([&] { return !form->main_panel()->key_hold()->holding(); }));
  return form;
}

TEST(MainForm, ShortcutsReachTheirCommandsAndDisabledOnesLetTheKeyThrough) {
  FakeViews views;
  auto form = signed_in_form();
  TznMainPanel* panel = form->main_panel();
  ASSERT_TRUE(panel && panel->isVisible());
  views.library->selected = true;
  views.editor->undo_ok = false;
  panel->update_sheet_menu();
  panel->update_edit_menu();
  panel->update_markup_menu();
  views.editor->key_widget()->setFocus();
  settle();

  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    const char* call;  // nullptr: the key goes on to the focused control
  } cases[] = {
      {Qt::Key_N, Qt::ControlModifier, "lib.new_sheet"},
      {Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier, "lib.new_group"},
      {Qt::Key_B, Qt::ControlModifier, "ed.markup:3:0"},
      {Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, "lib.export:vello"},
      {Qt::Key_Up, Qt::ControlModifier, "lib.prev_sheet"},
      {Qt::Key_Z, Qt::ControlModifier, nullptr},  // Undo is disabled
  };
  for (const Case& c : cases) {
    views.log.calls.clear();
    views.editor->key_widget()->keys.clear();
    QTest::keyClick(QApplication::focusWidget(), c.key, c.mods);
    if (c.call) {
      EXPECT_EQ(views.log.calls, QStringList{QString::fromLatin1(c.call)}) << c.call;
      EXPECT_TRUE(views.editor->key_widget()->keys.isEmpty()) << c.call;
    } else {
      EXPECT_TRUE(views.log.calls.isEmpty());
      EXPECT_EQ(views.editor->key_widget()->keys.size(), 1);
    }
  }
  // Once the editor can undo, the same key runs Undo.
  views.editor->undo_ok = true;
  panel->update_edit_menu();
  views.log.calls.clear();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(views.log.calls, QStringList{"ed.undo"});
  // Without a selected sheet, Ctrl+Up is the control's again.
  views.library->selected = false;
  panel->update_sheet_menu();
  views.log.calls.clear();
  views.editor->key_widget()->keys.clear();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up, Qt::ControlModifier);
  EXPECT_TRUE(views.log.calls.isEmpty());
  EXPECT_EQ(views.editor->key_widget()->keys.size(), 1);
}

TEST(MainForm, LoneAltOpensTheFileMenuBarAndAltWithAKeyDoesNot) {
  FakeViews views;
  auto form = signed_in_form();
  TznMainPanel* panel = form->main_panel();
  views.editor->key_widget()->setFocus();
  ASSERT_FALSE(panel->menubar()->isVisible());
  // Alt down, X down and up, Alt up.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_X, Qt::AltModifier);
  EXPECT_FALSE(panel->menubar()->isVisible());
  QTest::keyPress(QApplication::focusWidget(), Qt::Key_Alt, Qt::AltModifier);
  QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Alt, Qt::NoModifier);
  EXPECT_TRUE(panel->menubar()->isVisible());
  ASSERT_FALSE(panel->menubar()->buttons().isEmpty());
  EXPECT_TRUE(panel->menubar()->buttons().first()->drop_down_menu()->isVisible());
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) m->close();
}

TEST(MainForm, PreferencesShortcutWorksSignedOutToo) {
  int pages = 0;
  TznOption::set_settings_form_hook([&pages](int page) { pages += page == 0 ? 1 : 100; });
  TMainForm form;
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  ASSERT_TRUE(form.login_panel());
  QTest::keyClick(&form, Qt::Key_Comma, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(pages, 1);
  TznOption::set_settings_form_hook({});
}

TEST(MainForm, F11TogglesFullScreenExceptWhenMaximised) {
  FakeViews views;
  auto form = signed_in_form();
  const QRect normal = form->geometry();
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : form.get(), Qt::Key_F11);
  settle();
  EXPECT_TRUE(form->fullscreen());
  EXPECT_EQ(form->geometry(), form->screen()->geometry());
  EXPECT_EQ(send_to(form.get(), MSG_QUERY_FULL_SCREEN), 1);
  QTest::keyClick(form.get(), Qt::Key_F11);
  settle();
  EXPECT_FALSE(form->fullscreen());
  EXPECT_EQ(form->geometry(), normal);

  form->showMaximized();
  settle();
  EXPECT_FALSE(form->item(QStringLiteral("menu_fullscreen"))->isEnabled());
  QTest::keyClick(form.get(), Qt::Key_F11);
  settle();
  EXPECT_FALSE(form->fullscreen());
}

TEST(MainForm, HitTestsAt96And192Ppi) {
  struct Case {
    int x, y;  // negative: counted from the right or bottom edge (-1 is the last pixel)
    TznHitTest at96, at192;
  };
  // The window shows the sign-in panel: its top band moves the window above scale(2) and up
  // to scale(30); the resize bands stay 5 pixels wide.
  const Case cases[] = {
      {0, 0, TznHitTest::topleft, TznHitTest::topleft},
      {4, 2, TznHitTest::topleft, TznHitTest::topleft},
      {-1, 0, TznHitTest::topright, TznHitTest::topright},
      {-1, -1, TznHitTest::bottomright, TznHitTest::bottomright},
      {0, -1, TznHitTest::bottomleft, TznHitTest::bottomleft},
      {400, 3, TznHitTest::caption, TznHitTest::top},
      {-1, 10, TznHitTest::caption, TznHitTest::caption},
      {400, 30, TznHitTest::caption, TznHitTest::caption},
      {400, 60, TznHitTest::client, TznHitTest::caption},
      {400, 61, TznHitTest::client, TznHitTest::client},
      {4, 300, TznHitTest::left, TznHitTest::left},
      {5, 300, TznHitTest::client, TznHitTest::client},
      {-4, 300, TznHitTest::right, TznHitTest::right},
      {-5, 300, TznHitTest::client, TznHitTest::client},
      {400, -4, TznHitTest::bottom, TznHitTest::bottom},
      {400, -5, TznHitTest::client, TznHitTest::client},
  };
  for (int ppi : {96, 192}) {
    plat::set_ppi_override(ppi);
    TMainForm form;
    form.show();
    form.setGeometry(50, 50, 1400, 900);
    settle();
    ASSERT_EQ(form.size(), QSize(1400, 900));
    ASSERT_TRUE(form.login_panel() && form.login_panel()->isVisible());
    for (const Case& c : cases) {
      const QPoint pt(c.x < 0 ? form.width() + c.x : c.x, c.y < 0 ? form.height() + c.y : c.y);
      EXPECT_EQ(int(form.hit_test(pt)), int(ppi == 96 ? c.at96 : c.at192)) << ppi << " " << c.x << "," << c.y;
    }
    form.showMaximized();
    settle();
    EXPECT_EQ(form.hit_test({0, 0}), TznHitTest::client);
  }
  plat::set_ppi_override(96);
}

TEST(MainForm, DraggingTheRightEdgeResizesByHand) {
  TMainForm form;
  form.show();
  form.setGeometry(50, 50, 800, 600);
  settle();
  QWidget* child = form.childAt(798, 300);
  ASSERT_TRUE(child);
  QTest::mousePress(child, Qt::LeftButton, {}, child->mapFrom(&form, QPoint(798, 300)));
  QMouseEvent move(QEvent::MouseMove, QPointF(child->mapFrom(&form, QPoint(848, 300))),
                   QPointF(form.mapToGlobal(QPoint(848, 300))), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(child, &move);
  QTest::mouseRelease(child, Qt::LeftButton, {}, child->mapFrom(&form, QPoint(848, 300)));
  EXPECT_EQ(form.width(), 850);
  EXPECT_EQ(form.x(), 50);
}

TEST(MainForm, StoredPlaceOrTheDefault) {
  const QRect work(0, 0, 1920, 1080);
  const QRect def(320, 108, 1280, 864);
  const struct {
    QString stored;
    QRect expected;
  } cases[] = {
      {rect_to_str(QRect(100, 120, 800, 600)), QRect(100, 120, 800, 600)},
      {rect_to_str(QRect(0, 120, 800, 600)), def},     // on the left edge
      {rect_to_str(QRect(100, 0, 800, 600)), def},
      {rect_to_str(QRect(1870, 120, 800, 600)), def},  // off the right
      {rect_to_str(QRect(100, 1030, 800, 600)), def},
      {QStringLiteral("garbage"), def},
      {QString(), def},
  };
  for (const auto& c : cases) EXPECT_EQ(TMainForm::place_for(c.stored, work, nullptr), c.expected) << c.stored.toStdString();
}

TEST(MainForm, ClosingMaximisedKeepsTheNormalPlaceAndStoresMaximised) {
  FakeViews views;
  const QString place = rect_to_str(QRect(100, 120, 900, 700));
  db()->save_info(QStringLiteral("window_pos"), place);
  {
    auto form = signed_in_form();
    form->showMaximized();
    settle();
  }
  EXPECT_EQ(db()->load_info(QStringLiteral("window_max")), QStringLiteral("1"));
  EXPECT_EQ(db()->load_info(QStringLiteral("window_pos")), place);
  {
    TMainForm form;
    form.show();
    settle();
    EXPECT_EQ(form.geometry(), QRect(100, 120, 900, 700));
    form.setGeometry(150, 160, 800, 600);
  }
  EXPECT_EQ(db()->load_info(QStringLiteral("window_max")), QStringLiteral("0"));
  EXPECT_EQ(db()->load_info(QStringLiteral("window_pos")), rect_to_str(QRect(150, 160, 800, 600)));
}

TEST(MainForm, TopLineAndPanelColoursLightAndDark) {
  FakeViews views;
  auto form = signed_in_form();
  QColor previous;
  for (int mode : {1, 2}) {
    option()->set_theme_mode(mode);
    settle();
    ASSERT_EQ(theme_mgr()->is_dark(), mode == 2);
    const QImage shot = form->grab().toImage();
    EXPECT_EQ(shot.pixelColor(300, 0), form->top_line_color()) << mode;
    EXPECT_EQ(form->top_line_color(), QColor::fromRgba(window_frame_color()));
    // Below the line the workspace starts with the library's colour.
    EXPECT_EQ(shot.pixelColor(20, 1), colors()->library_background()) << mode;
    EXPECT_EQ(shot.pixelColor(20, 400), colors()->library_background()) << mode;
    EXPECT_NE(shot.pixelColor(20, 400), previous);
    previous = shot.pixelColor(20, 400);
  }
}

struct FakeMindmap : IznMindmapWindow {
  explicit FakeMindmap(int* closed) : closed(closed) {}
  QString mindmap_title() const override { return QStringLiteral("map"); }
  void force_close() override {
    ++*closed;
    navi_mgr()->remove_mindmap_form(QStringLiteral("p1"));
  }
  void set_topmost(bool) override {}
  void show_and_bring_to_top() override {}
  int* closed;
};

TEST(MainForm, InvalidTokenSignsOutOnceAndSignInBringsTheWorkspaceBack) {
  FakeViews views;
  SyncRecorder sync;
  testsupport::load_sample_library();
  auto form = signed_in_form();
  option()->set_font_size(option()->font_size() + 7);
  const int changed_size = option()->font_size();
  int closed = 0;
  FakeMindmap map(&closed);
  navi_mgr()->add_mindmap_form(QStringLiteral("p1"), &map);

  // A worker of the account that ends only once the sign-out has begun.
  std::atomic<bool> wrote{false};
  TznThread::execute_in_thread([&wrote] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (user_mgr()->signed_in() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    db()->query(QStringLiteral("INSERT INTO sheets (guid, folder, content, need_sync) VALUES ('late', '0', 'x', 1)"));
    wrote = true;
  });

  // The user's own sign-out: the library goes with the account.
  message_bus().post_message(MSG_INVALID_TOKEN, kSignOutByUser, 0);
  message_bus().post_message(MSG_INVALID_TOKEN);
  ASSERT_TRUE(testsupport::wait_until([&] { return form->login_panel() != nullptr; }));
  settle();
  EXPECT_TRUE(wrote);
  EXPECT_EQ(views.log.calls.count("lib.clear"), 1);
  EXPECT_EQ(form->main_panel(), nullptr);
  EXPECT_TRUE(form->login_panel()->isVisible());
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(delay().disabled());
  EXPECT_FALSE(user_mgr()->signed_in());
  EXPECT_NE(option()->font_size(), changed_size);
  for (const char* table : {"sheets", "groups", "messages"})
    EXPECT_TRUE(db()->query(QStringLiteral("SELECT 1 FROM %1").arg(QLatin1String(table))).isEmpty()) << table;
  EXPECT_TRUE(db()->load_info(QStringLiteral("token")).isEmpty());

  // Until the next sign-in announcement, a further rejection does nothing.
  user_mgr()->save_token(QStringLiteral("again"));
  message_bus().post_message(MSG_INVALID_TOKEN);
  settle();
  EXPECT_TRUE(user_mgr()->signed_in());

  sync.calls.clear();
  message_bus().post_message(MSG_LOGGED_IN);
  ASSERT_TRUE(testsupport::wait_until([&] { return form->main_panel() != nullptr; }));
  EXPECT_EQ(sync.calls, (QStringList{"sync_settings", "groups_and_sheets"}));
  EXPECT_EQ(form->login_panel(), nullptr);
  EXPECT_FALSE(form->got_invalid_token_msg());
}

// The folder tree announced the account's folders while nobody was signed in to hear it (the
// sign-in screen lets events through while it closes its browser, and the sync's first pass may
// have loaded the tree by then); no later change comes. The first sign-in still shows the
// workspace with both lists.
TEST(MainForm, AFirstSignInShowsTheWorkspaceAfterTheFoldersWereAnnouncedToNobody) {
  SyncRecorder sync;
  testsupport::load_sample_library();
  user_mgr()->save_token({});
  TMainForm form;
  settle();
  form.show();
  form.setGeometry(40, 40, 1200, 760);
  ASSERT_NE(form.login_panel(), nullptr);
  group_tree()->reload_groups();
  ASSERT_TRUE(testsupport::wait_until([] { return !group_tree()->loading_groups(); }));
  settle();  // the announcement is delivered: there is no workspace for it
  ASSERT_EQ(form.main_panel(), nullptr);

  user_mgr()->save_token(QStringLiteral("first"));
  message_bus().post_message(MSG_LOGGED_IN);
  ASSERT_TRUE(testsupport::wait_until([&] { return form.main_panel() != nullptr; }));
  EXPECT_TRUE(testsupport::wait_until([&] {
    TznMainPanel* p = form.main_panel();
    return p && p->isVisible() && p->has_seleted_sheet();
  })) << "the workspace stayed hidden";
}

TEST(MainForm, NoticesShowTextPlainAndOpenOnlyWebLinks) {
  QList<QUrl> opened;
  set_open_url_hook([&opened](const QUrl& u) { opened << u; });
  TznTestMsgBoxResponder boxes;
  user_mgr()->save_token(QStringLiteral("t"));
  TMainForm form;
  settle();
  const struct {
    int format;
    QString content;
    int boxes, links;
  } cases[] = {
      {0, QStringLiteral("<b>Hello</b>"), 1, 0},
      {1, QStringLiteral("file:///etc/passwd"), 1, 0},
      {1, QStringLiteral("javascript:alert(1)"), 1, 0},
      {1, QStringLiteral("https://example.com/news"), 1, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    db()->query(QStringLiteral("DELETE FROM messages"));
    ASSERT_TRUE(db()->message_add({{"_id", QString::number(++n)}, {"system", "win"}, {"content", c.content},
                                   {"format", QString::number(c.format)}, {"build", "999999999"}}));
    form.check_msg();
    settle();
    EXPECT_EQ(boxes.count(), c.boxes) << c.content.toStdString();
    EXPECT_EQ(opened.size(), c.links) << c.content.toStdString();
  }
  ASSERT_GE(boxes.count(), 1);
  EXPECT_EQ(boxes.questions()[0].text, QStringLiteral("<b>Hello</b>"));
  set_open_url_hook({});
}

TEST(MainForm, UpdaterRunsTheConfiguredCommandWithItsArguments) {
  const QString out = testsupport::test_root() + QStringLiteral("/updater-args.txt");
  const QString script = testsupport::test_root() + QStringLiteral("/fake updater.sh");
  {
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" '" + out.toUtf8() + "'\n");
  }
  QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  {
    QSettings s(plat::registry_path(), QSettings::IniFormat);
    s.setValue(QStringLiteral("deploy/updater_command"), QStringLiteral("\"%1\" --channel stable").arg(script));
  }
  TMainFormHooks hooks;
  int prompts = 0;
  hooks.update_prompt = [&prompts] {
    ++prompts;
    return TznUpdateAnswer{true, false};
  };
  set_main_form_hooks(hooks);
  TznVirtualTime clock;
  TMainForm form;
  settle();
  option()->set_autoupdate(true);
  post_to(form.observer(), MSG_UPDATE_AVAILABLE, 1, 0);
  settle();
  EXPECT_EQ(prompts, 0);  // deferred
  clock.advance(200);
  EXPECT_EQ(prompts, 1);
  ASSERT_TRUE(testsupport::wait_until([&] { return QFile::exists(out); }));
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts),
            (QStringList{"--channel", "stable", "/NoWelcome", "/NoReport", "/Lang:eng"}));
  EXPECT_FALSE(option()->autoupdate());
  set_main_form_hooks({});
}

TEST(MainForm, PendingFilesWaitForTheWorkspaceAndTravelAsAList) {
  FakeViews views;
  TMainForm signed_out;
  signed_out.set_open_files({QStringLiteral("/a*b.vello")});
  post_to(&signed_out, MSG_OPEN_PENDING_FILES);
  settle();
  EXPECT_EQ(signed_out.open_files().size(), 1);  // kept until a workspace exists
  signed_out.show_main_panel();  // signing in delivers them
  settle();
  EXPECT_TRUE(views.log.calls.contains(QStringLiteral("lib.open:/a*b.vello")));
  EXPECT_TRUE(signed_out.open_files().isEmpty());

  auto form = signed_in_form();
  form->set_open_files({QStringLiteral("/x/a*b.vello"), QStringLiteral("/y/c.vello")});
  post_to(form.get(), MSG_OPEN_PENDING_FILES);
  settle();
  EXPECT_TRUE(views.log.calls.contains(QStringLiteral("lib.open:/x/a*b.vello|/y/c.vello")));
  EXPECT_TRUE(form->open_files().isEmpty());
}

}  // namespace

namespace {

using shelltest::show_real_workspace;

TEST(MainForm, ShortcutsReachTheRealViewsAndTheStore) {
  testsupport::load_sample_library();
  std::unique_ptr<TMainForm> form;
  ASSERT_NO_FATAL_FAILURE(show_real_workspace(form));
  auto sheets = [] { return db()->query(QStringLiteral("SELECT guid FROM sheets")).size(); };
  const auto before = sheets();
  form->main_panel()->library_view_focus_editor();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::ControlModifier);
  EXPECT_TRUE(testsupport::wait_until([&] { return sheets() == before + 1; }));
  // Keys wait until the editor holds the new sheet; then Ctrl+1 slides the library away.
  ASSERT_TRUE(testsupport::wait_until([&] { return !form->main_panel()->key_hold()->holding(); }));
  TznVirtualTime clock;
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : form.get(), Qt::Key_1, Qt::ControlModifier);
  clock.finish();
  EXPECT_FALSE(form->main_panel()->library_visible());
  EXPECT_TRUE(form->item(QStringLiteral("menu_hidelib"))->text().startsWith(lang_res()->get(QStringLiteral("show_library"))));
}

// Keys typed at once after Ctrl+N, before the new sheet is loaded and the editor has the focus,
// go into the new sheet, whether the list or the editor had the focus: none is lost and none
// lands in the sheet shown before.
void keys_typed_right_after_a_new_sheet_go_into_it(bool from_editor, bool from_all = false) {
  {
    testsupport::load_sample_library();
    std::unique_ptr<TMainForm> form;
    ASSERT_NO_FATAL_FAILURE(show_real_workspace(form));
    if (from_all) {
      // "All" takes no sheet of its own: the new one goes into the inbox, which opens with it.
      group_tree()->deselect_all_groups();
      group_tree()->get_group_by_guid(GROUP_ALL)->set_selected(true);
      group_tree()->reload_groups();
      ASSERT_TRUE(testsupport::wait_until([] {
        return sheet_model()->cur_groups() == QStringList{GROUP_ALL} && !group_tree()->loading_groups() &&
               !sheet_model()->loading() && sheet_model()->editing_sheet();
      }));
      settle();
    }
    const QString shown = sheet_model()->editing_sheet()->guid();
    auto content_of = [](const QString& guid) {
      const auto rows = db()->query(QStringLiteral("SELECT content FROM sheets WHERE guid = ?"), {guid});
      return rows.isEmpty() ? QString() : rows.first().value(0);
    };
    const QString shown_content = content_of(shown);
    QStringList before;
    for (const auto& row : db()->query(QStringLiteral("SELECT guid FROM sheets"))) before << row.value(0);
    if (from_editor)
      form->main_panel()->library_view_focus_editor();
    else {
      // Found as a widget: the list's class is only asked of its meta object.
      for (QWidget* w : form->findChildren<QWidget*>())
        if (w->inherits("TznSheetsView") && w->isVisible()) {
          w->setFocus();
          break;
        }
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("- a"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("b"));
    QString added;
    ASSERT_TRUE(testsupport::wait_until([&] {
      for (const auto& row : db()->query(QStringLiteral("SELECT guid FROM sheets")))
        if (!before.contains(row.value(0))) added = row.value(0);
      return !added.isEmpty();
    }));
    EXPECT_TRUE(testsupport::wait_until([&] { return content_of(added) == QStringLiteral("- a\n\t- b"); }, 10000))
        << content_of(added).toStdString();
    EXPECT_EQ(content_of(shown), shown_content);
  }
}

TEST(MainForm, KeysTypedRightAfterANewSheetFromTheListGoIntoIt) { keys_typed_right_after_a_new_sheet_go_into_it(false); }

TEST(MainForm, KeysTypedRightAfterANewSheetFromTheEditorGoIntoIt) { keys_typed_right_after_a_new_sheet_go_into_it(true); }
TEST(MainForm, KeysTypedRightAfterANewSheetFromTheListOfAllGoIntoIt) {
  keys_typed_right_after_a_new_sheet_go_into_it(false, true);
}

// Keys typed at once after each command that changes the editor's sheet, into a sheet that was
// typed in just before: the undo, the paste and the typing act in their order on the sheet the
// command led to (whose own undo list is empty), as if typed once the command had finished; the
// sheet that was left keeps what it held. A command given in the card list leaves the keys to
// the list, as it does keys typed there later: none of them changes a sheet.
struct SwitchCase {
  const char* name;
  std::function<void(TMainForm*)> command;
  QString target;  // the sheet the command leads to; empty: a new one
  QString added;   // what the keys add to it
};

QString stored_text(const QString& guid) {
  const auto rows = db()->query(QStringLiteral("SELECT content FROM sheets WHERE guid = ?"), {guid});
  return rows.isEmpty() ? QStringLiteral("<none>") : rows.first().value(0);
}

QWidget* key_target(TMainForm* form) { return QApplication::focusWidget() ? QApplication::focusWidget() : form; }

template <class View>
View* find_view(TMainForm* form) {
  // Not every view declares its own meta object: the C++ type is asked.
  for (QWidget* w : form->findChildren<QWidget*>())
    if (auto* v = dynamic_cast<View*>(w); v && v->isVisible()) return v;
  return nullptr;
}

// A left click on a point of a widget, as the mouse gives it.
void click_at(QWidget* w, QPoint p) {
  QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, p);
  QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, p);
}

// A click into the editor, below its text.
void click_into_editor(TMainForm* form) {
  auto* editor = find_view<TznEditorView>(form)->editor();
  click_at(editor->viewport(), QPoint(editor->viewport()->width() / 2, editor->viewport()->height() - 20));
}

class KeysAfterACommand : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(KeysAfterACommand, ActOnTheSheetItLeadsToAndNotOnTheSheetLeft) {
  const SwitchCase& c = GetParam();
  switchlib::write(40);
  std::unique_ptr<TMainForm> form;
  ASSERT_NO_FATAL_FAILURE(show_real_workspace(form));
  TznMainPanel* panel = form->main_panel();
  const QString left = switchlib::many_sheet(0);
  ASSERT_TRUE(testsupport::wait_until([&] {
    return !panel->key_hold()->holding() && sheet_model()->editing_sheet() &&
           sheet_model()->editing_sheet()->guid() == left;
  }));
  // Typed into the sheet shown first: an undo that reached it would take this back.
  panel->library_view_focus_editor();
  QTest::keyClicks(key_target(form.get()), QStringLiteral("x"));
  const QString left_text = switchlib::content_of_sheet(left) + QStringLiteral("x");
  ASSERT_TRUE(testsupport::wait_until([&] { return stored_text(left) == left_text; }, 10000)) << stored_text(left).toStdString();
  QApplication::clipboard()->setText(QStringLiteral("P"));
  QStringList before;
  for (const auto& row : db()->query(QStringLiteral("SELECT guid FROM sheets"))) before << row.value(0);

  c.command(form.get());
  QTest::keyClick(key_target(form.get()), Qt::Key_Z, Qt::ControlModifier);
  QTest::keyClicks(key_target(form.get()), QStringLiteral("a"));
  QTest::keyClick(key_target(form.get()), Qt::Key_V, Qt::ControlModifier);
  QTest::keyClicks(key_target(form.get()), QStringLiteral("b"));
  QTest::keyClick(key_target(form.get()), Qt::Key_Return);
  QTest::keyClicks(key_target(form.get()), QStringLiteral("c"));

  QString target = c.target;
  if (target.isEmpty()) {
    ASSERT_TRUE(testsupport::wait_until([&] {
      for (const auto& row : db()->query(QStringLiteral("SELECT guid FROM sheets")))
        if (!before.contains(row.value(0))) target = row.value(0);
      return !target.isEmpty();
    }));
  }
  const QString expected = (c.target.isEmpty() ? QString() : switchlib::content_of_sheet(target)) + c.added;
  EXPECT_TRUE(testsupport::wait_until([&] { return stored_text(target) == expected; }, 10000))
      << stored_text(target).toStdString();
  EXPECT_TRUE(testsupport::wait_until([&] { return !panel->key_hold()->holding(); }));
  settle();
  EXPECT_EQ(stored_text(left), left_text);
  EXPECT_EQ(sheet_model()->editing_sheet() ? sheet_model()->editing_sheet()->guid() : QString(), target);
}

const QString kTypedAdds = QStringLiteral("aPb\nc");

INSTANTIATE_TEST_SUITE_P(
    MainForm, KeysAfterACommand,
    ::testing::Values(
        SwitchCase{"NewSheet", [](TMainForm* f) { QTest::keyClick(key_target(f), Qt::Key_N, Qt::ControlModifier); },
                   QString(), kTypedAdds},
        SwitchCase{"Trash", [](TMainForm* f) { QTest::keyClick(key_target(f), Qt::Key_Delete, Qt::ControlModifier); },
                   switchlib::many_sheet(1), kTypedAdds},
        SwitchCase{"NextByKey", [](TMainForm* f) { QTest::keyClick(key_target(f), Qt::Key_Down, Qt::ControlModifier); },
                   switchlib::many_sheet(1), kTypedAdds},
        // The drop of the card on a folder of the tree hands the move to the model.
        SwitchCase{"MoveAway", [](TMainForm*) { sheet_model()->move_sheets({switchlib::many_sheet(0)}, switchlib::kOther); },
                   switchlib::many_sheet(1), kTypedAdds},
        SwitchCase{"CardByKeyInTheList",
                   [](TMainForm* f) {
                     find_view<TznSheetsView>(f)->setFocus();
                     QTest::keyClick(key_target(f), Qt::Key_Down);
                   },
                   switchlib::many_sheet(1), QString()},
        SwitchCase{"CardClickedThenTheEditor",
                   [](TMainForm* f) {
                     TznSheetsView* list = find_view<TznSheetsView>(f);
                     const TznSheetsViewSheet* card = list->card_by_guid(switchlib::many_sheet(2));
                     ASSERT_TRUE(card && card->rect_valid);
                     click_at(list, card->rect.center());
                     click_into_editor(f);
                   },
                   switchlib::many_sheet(2), kTypedAdds},
        SwitchCase{"FolderClickedThenTheEditor",
                   [](TMainForm* f) {
                     TznGroupsView* tree = find_view<TznGroupsView>(f);
                     const TznGroupsViewGroup* row = tree->row_by_guid(switchlib::kOther);
                     ASSERT_TRUE(row && row->rect_valid);
                     click_at(tree, row->rect.center());
                     click_into_editor(f);
                   },
                   switchlib::other_sheet(0), kTypedAdds}),
    [](const ::testing::TestParamInfo<SwitchCase>& i) { return std::string(i.param.name); });

// Keys typed at once after the last sheet of the trash is erased go nowhere: the editor holds no
// sheet then. The erased sheet keeps what it held and no other sheet changes.
TEST(MainForm, KeysTypedRightAfterTheLastSheetOfTheTrashIsErasedGoNowhere) {
  switchlib::write(40);
  const QString erased = switchlib::many_sheet(0);
  db()->query(QStringLiteral("UPDATE sheets SET folder = ? WHERE guid = ?"), {GROUP_TRASH, erased});
  db()->update_group_selected(switchlib::kMany, false);
  db()->save_info(QStringLiteral("sel_trash"), true);
  db()->save_info(QStringLiteral("sheet_trash"), erased);
  QHash<QString, QString> contents;
  for (const auto& row : db()->query(QStringLiteral("SELECT guid, content FROM sheets"))) contents.insert(row.value(0), row.value(1));
  std::unique_ptr<TMainForm> form;
  ASSERT_NO_FATAL_FAILURE(show_real_workspace(form));
  TznMainPanel* panel = form->main_panel();
  ASSERT_TRUE(testsupport::wait_until([&] {
    return !panel->key_hold()->holding() && sheet_model()->editing_sheet() &&
           sheet_model()->editing_sheet()->guid() == erased;
  }));
  panel->library_view_focus_editor();
  QTest::keyClicks(key_target(form.get()), QStringLiteral("x"));
  contents[erased] += QStringLiteral("x");
  ASSERT_TRUE(testsupport::wait_until([&] { return stored_text(erased) == contents[erased]; }, 10000));
  QApplication::clipboard()->setText(QStringLiteral("P"));

  TznTestMsgBoxResponder boxes;
  boxes.answer(mrYes);
  find_view<TznSheetsView>(form.get())->erase_sheets({erased});
  ASSERT_EQ(boxes.count(), 1);
  QTest::keyClick(key_target(form.get()), Qt::Key_Z, Qt::ControlModifier);
  QTest::keyClicks(key_target(form.get()), QStringLiteral("a"));
  QTest::keyClick(key_target(form.get()), Qt::Key_V, Qt::ControlModifier);
  QTest::keyClicks(key_target(form.get()), QStringLiteral("b"));
  QTest::keyClick(key_target(form.get()), Qt::Key_Return);

  ASSERT_TRUE(testsupport::wait_until([&] { return !panel->key_hold()->holding(); }));
  EXPECT_EQ(sheet_model()->editing_sheet(), nullptr);
  // Past the save's wait: whatever the keys had reached would be stored by now.
  TznThread::wait_for_all_workers(5000);
  sheet_model()->save_pending_edits(false);
  for (const auto& row : db()->query(QStringLiteral("SELECT guid, content FROM sheets")))
    EXPECT_EQ(row.value(1), contents.value(row.value(0))) << row.value(0).toStdString();
}

// Keys typed while the workspace opens after a sign-in go into the sheet it shows.
TEST(MainForm, KeysTypedWhileTheWorkspaceOpensAfterASignInGoIntoItsSheet) {
  SyncRecorder sync;
  switchlib::write(40);
  user_mgr()->save_token({});
  TMainForm form;
  settle();
  form.show();
  form.setGeometry(40, 40, 1200, 760);
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  ASSERT_NE(form.login_panel(), nullptr);
  user_mgr()->save_token(QStringLiteral("first"));
  message_bus().post_message(MSG_LOGGED_IN);
  ASSERT_TRUE(testsupport::wait_until([&] { return form.main_panel() != nullptr; }));
  ASSERT_TRUE(form.main_panel()->key_hold()->holding());
  QTest::keyClicks(key_target(&form), QStringLiteral("typed"));
  const QString sheet = switchlib::many_sheet(0);
  EXPECT_TRUE(testsupport::wait_until([&] {
    return stored_text(sheet) == switchlib::content_of_sheet(sheet) + QStringLiteral("typed");
  }, 10000)) << stored_text(sheet).toStdString();
}

// The main window over the sample library with the program's hooks installed; they are taken
// out again at the end.
struct JoinedMainForm {
  std::unique_ptr<TMainForm> form;
  // Shows the window; true once the workspace shows a selected sheet.
  bool show() {
    testsupport::load_sample_library();
    group_tree()->reload_groups();
    install_window_hooks();
    form = std::make_unique<TMainForm>();
    form->show();
    return testsupport::wait_until([&] {
      TznMainPanel* p = form->main_panel();
      return p && p->isVisible() && p->has_seleted_sheet();
    });
  }
  ~JoinedMainForm() {
    TznThread::wait_for_all_workers(5000);
    set_main_form_hooks({});
    set_statistics_handler({});
    set_publishing_handler({});
    set_statistics_refresher({});
  }
};

// The program's joins: every hook of the main window is filled, and the statistics command
// of the real workspace opens the window, refreshes it from the card list's menu and closes it
// from the main menu while it stays on top.
TEST(MainForm, InstalledHooksReachTheStatisticsWindow) {
  JoinedMainForm joined;
  ASSERT_TRUE(joined.show());
  const auto& form = joined.form;
  const TMainFormHooks& hooks = main_form_hooks();
  EXPECT_TRUE(hooks.make_login_panel && hooks.start_check_update && hooks.update_prompt && hooks.up_to_date);
  TStatisticsForm* stats = statistics_window();
  ASSERT_NE(stats, nullptr);
  EXPECT_FALSE(stats->isVisible());
  form->main_panel()->statistics();
  EXPECT_TRUE(testsupport::wait_until([&] { return stats->isVisible(); }));
  const QStringList shown = stats->sheets();
  EXPECT_FALSE(shown.isEmpty());
  statistics_command(shown, true);
  EXPECT_TRUE(stats->isVisible());
  ASSERT_TRUE(stats->ontop());
  form->main_panel()->statistics();
  EXPECT_TRUE(testsupport::wait_until([&] { return !stats->isVisible(); }));
}

// The main menu's Statistics raises the unpinned window when it lies under the main window and
// closes it when it lies above, by the windows' real order, also while the main window stays
// active: the window is raised without taking the activation.
TEST(MainForm, MainMenuStatisticsRaisesOrClosesByTheWindowOrder) {
  plat::track_window_stacking();
  JoinedMainForm joined;
  ASSERT_TRUE(joined.show());
  const auto& form = joined.form;
  db()->save_info(QStringLiteral("statistics_window_ontop"), false);
  TStatisticsForm* stats = statistics_window();
  ASSERT_NE(stats, nullptr);
  form->main_panel()->statistics();
  ASSERT_TRUE(testsupport::wait_until([&] { return stats->isVisible(); }));
  ASSERT_FALSE(stats->ontop());
  // Shown last, it lies above: the command closes it.
  EXPECT_EQ(plat::stacked_below(stats, form.get()), false);
  form->main_panel()->statistics();
  EXPECT_FALSE(stats->isVisible());

  form->main_panel()->statistics();
  ASSERT_TRUE(testsupport::wait_until([&] { return stats->isVisible(); }));
  QWidget elsewhere;
  elsewhere.show();
  elsewhere.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  // The main window came up over it: the command raises it and leaves the main window active.
  EXPECT_EQ(plat::stacked_below(stats, form.get()), true);
  form->main_panel()->statistics();
  EXPECT_TRUE(stats->isVisible());
  EXPECT_TRUE(form->isActiveWindow());
  EXPECT_EQ(plat::stacked_below(stats, form.get()), false);
  // Now above the still active main window: the command closes it.
  form->main_panel()->statistics();
  EXPECT_FALSE(stats->isVisible());
}

}  // namespace

namespace {

// The mind map of the real workspace: opened on the next turn of the loop, listed in the
// Window menu, renamed from the map into the editor, and closed by another sheet.
TEST(MainForm, AMindMapOpensFromTheEditorEditsItAndClosesWithAnotherSheet) {
  const testsupport::SampleLibrary lib = testsupport::load_sample_library();
  ASSERT_GE(lib.sheet_ids.size(), 2);
  db()->query(QStringLiteral("UPDATE sheets SET content = ? WHERE guid = ?"),
              {QStringLiteral("# A\n- a1\n- a2"), lib.selected_sheet});
  std::unique_ptr<TMainForm> form;
  ASSERT_NO_FATAL_FAILURE(show_real_workspace(form));
  TznMainPanel* panel = form->main_panel();
  TznRVEditor* editor = static_cast<TznEditorViewHost*>(panel->editorview())->view()->editor();
  ASSERT_EQ(editor->get_content(), "# A\n- a1\n- a2");
  panel->library_view_focus_editor();
  editor->set_sel_bounds(14, 14, false);
  ASSERT_TRUE(panel->can_mindmap());

  QTest::keyClick(QApplication::focusWidget(), Qt::Key_QuoteLeft, Qt::ControlModifier);
  EXPECT_TRUE(navi_mgr()->get_mindmap_paras().isEmpty());  // queued to the next turn
  ASSERT_TRUE(testsupport::wait_until([] { return navi_mgr()->get_mindmap_paras().size() == 1; }));
  const QString id = navi_mgr()->get_mindmap_paras().first();
  auto* map = dynamic_cast<TMindmapForm*>(navi_mgr()->get_mindmap_form(id));
  ASSERT_NE(map, nullptr);
  EXPECT_TRUE(map->isVisible());
  EXPECT_EQ(map->title(), "A");
  // Opening again raises the same window.
  panel->open_mindmap();
  QApplication::processEvents();
  EXPECT_EQ(navi_mgr()->get_mindmap_paras(), QStringList{id});

  QMenu* window_menu = form->item(QStringLiteral("menu_window"))->menu();
  ASSERT_NE(window_menu, nullptr);
  navi_mgr()->update_mindmap_menu_captions();
  ASSERT_EQ(window_menu->actions().size(), 1);
  EXPECT_EQ(window_menu->actions().first()->text(), lang_res()->get("menu_mindmap") + QStringLiteral(" › A"));

  // The map renames a1 as the topic editor does: the editor takes it as one undo step, and
  // the map follows.
  PTznMindmapNodeRec a1 = map->mindmap_panel()->mindmap()->root_node()->children.value(0);
  ASSERT_NE(a1, nullptr);
  map->mindmap_panel_update_para(a1->para_id, a1->item_no, QStringLiteral("- a1x"));
  EXPECT_EQ(editor->get_content(), "# A\n- a1x\n- a2");
  EXPECT_EQ(map->mindmap_panel()->mindmap()->root_node()->children.value(0)->title, "a1x");
  map->update_undo_redo();
  EXPECT_TRUE(map->menu_undo()->isEnabled());
  map->menu_undo()->trigger();
  EXPECT_EQ(editor->get_content(), "# A\n- a1\n- a2");

  // A move and an insert reach the editor with each pair in the editor's order (a pair in
  // the wrong order fails the id check and changes nothing).
  auto topic = [&](int i) { return map->mindmap_panel()->mindmap()->root_node()->children.value(i); };
  PTznMindmapNodeRec root = map->mindmap_panel()->mindmap()->root_node();
  map->mindmap_panel_move_para_above(topic(1)->para_id, topic(1)->item_no, topic(0)->para_id, topic(0)->item_no,
                                     root->para_id, root->item_no);
  EXPECT_EQ(editor->get_content(), "# A\n- a2\n- a1");
  root = map->mindmap_panel()->mindmap()->root_node();
  map->mindmap_panel_insert_topic(root->para_id, root->item_no, QStringLiteral("new"), true);
  EXPECT_EQ(editor->get_content(), "# A\n- a2\n- a1\n- new");

  // Another sheet closes the map at once.
  QPointer<TMindmapForm> alive(map);
  panel->next_sheet();
  ASSERT_TRUE(testsupport::wait_until([&] { return alive.isNull(); }));
  EXPECT_TRUE(navi_mgr()->get_mindmap_paras().isEmpty());
  EXPECT_TRUE(window_menu->actions().isEmpty());
}

}  // namespace
