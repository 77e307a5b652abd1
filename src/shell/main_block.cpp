#include "shell/main_block.h"

#include <QApplication>
#include <QFileInfo>
#include <QWidget>
#include <memory>

#include "cloud/api_caller.h"
#include "foundation/delay.h"
#include "foundation/langres.h"
#include "foundation/options.h"
#include "foundation/theme.h"
#include "foundation/thread.h"
#include "foundation/utils.h"
#include "platform/ppi.h"
#include "platform/sqlite3/sqlite3_loader.h"
#include "shell/instance_channel.h"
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

// Stands in for the main window until it exists.
std::unique_ptr<QWidget> create_main_window(const QStringList& open_files) {
  Q_UNUSED(open_files);
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QStringLiteral("Vello"));
  window->resize(scale(960), scale(640));
  return window;
}

// Frees what the start-up made, in the reverse order of its making.
void finalize_modules() {
  free_db();  // closes the database
  free_sqlite_library();
}

}  // namespace

int run_main_block(int& argc, char** argv) {
  plat::disable_qt_high_dpi_scaling();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Vello"));
  QApplication::setApplicationDisplayName(QStringLiteral("Vello"));
  // quit() does nothing before the loop runs, so a signal handled in a pump of the start-up
  // (the migration wait, the file hand-over) is remembered and the loop is not entered.
  bool quit_requested = false;
  TznSignalQuit quit_on_signal([&quit_requested] {
    quit_requested = true;
    QApplication::closeAllWindows();
    QCoreApplication::quit();
  });

  // Exchange files named on the command line go to the instance that already runs.
  const QStringList open_files = collect_open_files(QCoreApplication::arguments().mid(1));
  if (!open_files.isEmpty()) send_open_files(open_files);

  // One instance works on the library. The lock is taken before the store opens, because
  // opening resets interrupted uploads: an instance that only passes files on must not touch
  // the rows of the one that runs.
  if (mutex_exists(QStringLiteral("vello")) > 0) return 0;
  init_sqlite_library();
  init_db();
  if (!db()->working()) {
    finalize_modules();
    return 0;
  }

  // The browser engine starts on first use on this platform.
  load_private_fonts();

  // The process-wide objects, in the order in which the later ones rely on the earlier ones.
  // The account manager may run the older client's migration program and wait for it.
  init_user_mgr();
  init_navi_mgr();
  option();
  lang_res();  // before the first worker, which looks texts up
  init_api_caller();
  init_group_tree();  // starts the first load
  init_sheet_model();

  {
    std::unique_ptr<QWidget> main_window = create_main_window(open_files);
    main_window->show();
    TznInstanceListener instance_listener(main_window.get());
    if (!quit_requested) QApplication::exec();
    // No deferred call runs while the windows go: a pending save of the edited sheet is made
    // when the sheet model is freed below.
    delay().begin_disable();
    delay().cancel();
    main_window.reset();
    delay().end_disable();
  }

  navi_mgr()->wait_for_terminate();
  // A second signal from here on ends the program at once.
  quit_on_signal.begin_shut_down([] { close_db_for_exit(); });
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
