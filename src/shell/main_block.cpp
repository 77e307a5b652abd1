#include "shell/main_block.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QWidget>
#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "cloud/analytics.h"
#include "cloud/api_caller.h"
#include "cloud/alpha_form.h"
#include "cloud/api_scheduler.h"
#include "cloud/check_update.h"
#include "cloud/login.h"
#include "cloud/login_panel.h"
#include "editor/statistics_form.h"
#include "export/publishing.h"
#include "foundation/delay.h"
#include "foundation/langres.h"
#include "foundation/options.h"
#include "foundation/startup_steps.h"
#include "foundation/theme.h"
#include "foundation/thread.h"
#include "foundation/utils.h"
#include "mindmap/mindmap_node_editor_form.h"
#include "mindmap/mindmap_style_form.h"
#include "platform/instance_lock.h"
#include "platform/ppi.h"
#include "platform/sqlite3/sqlite3_loader.h"
#include "platform/window_stacking.h"
#include "shell/guarded_application.h"
#include "shell/instance_channel.h"
#include "shell/library/sheets_view.h"
#include "shell/main_form.h"
#include "shell/settings_form.h"
#include "shell/signal_quit.h"
#include "store/db.h"
#include "store/groups.h"
#include "store/navi_mgr.h"
#include "store/sheets.h"
#include "store/user_mgr.h"

QStringList collect_open_files(const QStringList& args) {
  QStringList files;
  for (const QString& arg : args) {
    const QFileInfo fi(arg);
    const QString name = fi.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || name.mid(dot).toLower() != QLatin1String(".vello") || !fi.isFile()) continue;
    // The running instance has a working folder of its own: hand it full paths.
    files.append(fi.absoluteFilePath());
  }
  return files;
}

QString join_open_files(const QStringList& files) { return files.join(QLatin1Char('*')); }

namespace {

// How long a second instance waits for a first one that is still starting to listen: its start
// may include opening a large store or the older client's migration.
constexpr int kHandOverWaitMs = 60000;

// Frees what the start-up made, in the reverse order of its making.
void finalize_modules() {
  free_alpha_form();
  free_db();  // closes the database
  free_sqlite_library();
}

}  // namespace

void statistics_command(const QStringList& guids, bool from_context_menu) {
  TStatisticsForm* form = statistics_window();
  if (form && form->isVisible()) {
    if (from_context_menu) {
      refresh_statistics_form(guids);
      bring_statistics_form_to_front();
      return;
    }
    // Under the main window the command raises it; above it, it closes it.
    QWidget* main = TznBaseForm::main_form();
    std::optional<bool> below = main ? plat::stacked_below(form, main) : std::nullopt;
    // When the order cannot be told: the window never takes the activation, so while the main
    // window is active and the window is not pinned on top, it lies under the main window.
    if (!below) below = !form->ontop() && main && main->isActiveWindow();
    if (*below) bring_statistics_form_to_front();
    else close_statistics_form();
    return;
  }
  show_statistics_form(guids);
}

namespace {
// exit() called by a library ends the program without the ordered shut-down: Qt's X11 plugin
// does so when the connection to the display breaks (the X server ends at log-out or crashes).
// The edits waiting for their save are written first. Only on the main thread, which owns the
// sheets; after the model has been freed there is nothing left to write.
void save_pending_edits_at_exit() {
  if (TznThread::is_in_main_thread()) save_pending_edits_now(true);
}
}  // namespace

void report_library_not_opened(const QString& reason) {
  const QString text = format_text(lang_res()->get(QStringLiteral("library_not_opened")),
                                   {QDir::toNativeSeparators(db_file_path()),
                                    reason.isEmpty() ? QStringLiteral("unknown error") : reason});
  fprintf(stderr, "vello: %s\n", qPrintable(text));
  fflush(stderr);
  // Without a display (the offscreen and minimal platforms) standard error is all there is.
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Vello"), text, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void arm_exit_saves() {
  static bool armed = false;
  if (!armed) armed = std::atexit(save_pending_edits_at_exit) == 0;
  set_save_failure_handler(tell_save_failed);
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
#if QT_CONFIG(sessionmanager)
    // The desktop session ends: the session manager may end the program right after.
    QObject::connect(app, &QGuiApplication::commitDataRequest, app, [](QSessionManager&) { save_pending_edits_now(false); });
#endif
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { save_pending_edits_now(false); });
  }
}

void install_window_hooks() {
  install_edit_mindmap_node_form();
  TMainFormHooks& hooks = main_form_hooks();
  hooks.make_login_panel = [](QWidget* form) -> TznPanel* { return new TznLoginPanel(form); };
  hooks.start_check_update = [](QObject* observer, bool user_started) { start_check_update(observer, user_started); };
  hooks.update_prompt = [] {
    std::unique_ptr<TUpdateForm> form(TznBaseForm::create<TUpdateForm>(TznBaseForm::main_form()));
    TznUpdateAnswer answer;
    answer.ok = form->show_modal() == mrOk;
    answer.autoupdate = form->get_check_update();
    return answer;
  };
  hooks.up_to_date = [] {
    std::unique_ptr<TUpToDateForm> form(TznBaseForm::create<TUpToDateForm>(TznBaseForm::main_form()));
    form->show_modal();
    return form->get_check_update();
  };
  set_publishing_handler([](const QStringList& guids) { publish_sheets(guids); });
  register_statistics_window();
  set_statistics_handler(statistics_command);
  set_statistics_refresher([](const QStringList& guids) { refresh_statistics_form(guids); });
}

int run_main_block(int& argc, char** argv) {
  plat::disable_qt_high_dpi_scaling();
  TznGuardedApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Vello"));
  QApplication::setApplicationDisplayName(QStringLiteral("Vello"));
  plat::track_window_stacking();
  // quit() does nothing before the loop runs, so a signal handled in a pump of the start-up
  // (the migration wait, the file hand-over) is remembered and the loop is not entered.
  bool quit_requested = false;
  TznSignalQuit quit_on_signal([&quit_requested] {
    // A hang-up often comes with the display going away: what waits for its save is written
    // before the windows go.
    save_pending_edits_now(false);
    quit_requested = true;
    QApplication::closeAllWindows();
    QCoreApplication::quit();
  });

  // Exchange files named on the command line go to the instance that already runs.
  const QStringList open_files = collect_open_files(QCoreApplication::arguments().mid(1));
  const bool handed_over = open_files.isEmpty() || send_open_files(open_files) > 0;

  // One instance works on the library. The lock is taken before the store opens, because
  // opening resets interrupted uploads: an instance that only passes files on must not touch
  // the rows of the one that runs. The lock lives beside the library, so that a program with another runtime folder (another
  // login, another TMPDIR) meets it too. A data folder that takes no lock file (read-only) falls
  // back to the runtime folder's lock; the store's opening then tells what is wrong.
  int lock = take_library_lock();
  if (lock == 2) lock = mutex_exists(QStringLiteral("vello"));
  if (lock > 0) {
    // The instance that holds the lock may have started at the same moment as this one (a file
    // manager starts one process per file) and not listen yet: its files would be lost.
    if (!handed_over) {
      const auto first_runs = [&quit_requested] {
        return !quit_requested && (library_lock_held() || plat::instance_lock_held(QStringLiteral("vello")));
      };
      hand_over_open_files(open_files, first_runs, kHandOverWaitMs);
    }
    return 0;
  }
  init_sqlite_library();
  init_db();
  if (!db()->working()) {
    report_library_not_opened(db()->open_error());
    finalize_modules();
    return 1;
  }

  // The browser engine starts on first use on this platform.
  load_private_fonts();

  // The process-wide objects, in the order in which the later ones rely on the earlier ones.
  // Analytics needs the device id, so it first makes the account manager, which may run the
  // older client's migration program and wait for it.
  tracking();
  // The sign-in screen's usage events join the analytics queue.
  set_login_event_sink([](TznLoginEvent e) {
    switch (e) {
      case TznLoginEvent::click_wx_login: tracking()->track_click_wx_login(); break;
      case TznLoginEvent::wx_login: tracking()->track_wx_login(); break;
      case TznLoginEvent::apple_login: tracking()->track_apple_login(); break;
    }
  });
  init_user_mgr();
  init_navi_mgr();
  option();
  lang_res();  // before the first worker, which looks texts up
  install_settings_form_hook();
  init_api_caller();
  // What the start sets going, and the sync's first passes; their ends are logged (see
  // startup_steps.h).
  expect_startup_steps({QStringLiteral("folders"), QStringLiteral("sheets"), QStringLiteral("upgrade")},
                       QStringLiteral("start-up work done"));
  expect_startup_steps({QStringLiteral("content sync"), QStringLiteral("library sync")},
                       QStringLiteral("first sync passes done"));
  init_group_tree();  // starts the first load
  init_sheet_model();
  arm_exit_saves();
  // A library written by an older program gets its cards and their index on a worker; lists
  // read the texts of the sheets still without a card until then.
  start_library_upgrade();
  init_api_scheduler();  // its first tick comes with the event loop
  install_window_hooks();

  {
    // Closing the main window ends the loop, whatever other windows are still open.
    QApplication::setQuitOnLastWindowClosed(false);
    auto main_window = std::make_unique<TMainForm>();
    main_window->set_open_files(open_files);
    main_window->show();
    if (!quit_requested) QApplication::exec();
    // No deferred call runs while the windows go: a pending save of the edited sheet is made
    // when the sheet model is freed below.
    delay().begin_disable();
    delay().cancel();
    main_window.reset();
    delay().end_disable();
  }

  set_login_event_sink({});
  set_save_failure_handler({});  // no window is left to tell it
  free_tracking();  // queues the end of the session and asks the sender to stop
  navi_mgr()->wait_for_terminate();
  // The mind maps' topic editor and style picker live until here; the maps are closed.
  free_edit_mindmap_node_form();
  free_select_style_form();
  // A second signal from here on ends the program at once.
  quit_on_signal.begin_shut_down([] { close_db_for_exit(); });
  // A running update check ends at its next progress event; its window is gone, so it reports
  // nothing.
  stop_check_update();
  wait_for_countly_thread();
  // The scheduler's workers use the store and the models: they end (or are aborted) first.
  free_api_scheduler();
  shut_down_modules();
  return 0;
}

void shut_down_modules(int first_wait_ms) {
  // Workers still reading the store or the models end before those are freed: freeing them
  // under a late worker (a large merge, an import) would let it use freed objects.
  if (!TznThread::wait_for_all_workers(first_wait_ms)) {
    qWarning("shut-down: %d workers still run; asking them to stop", TznThread::running_workers());
    TznThread::request_stop();
    TznThread::wait_for_all_workers(-1);
  }
  free_sheet_model();  // saves a pending edit, uploaded at the next start
  free_group_tree();
  free_theme_mgr();
  free_api_caller();
  free_option();
  free_user_mgr();
  free_navi_mgr();

  free_private_fonts();
  finalize_modules();
}
