// The main program: single instance, process-wide objects, main window, message loop.
#include <QApplication>
#include <QWidget>

#include "foundation/utils.h"
#include "platform/ppi.h"
#include "shell/instance_channel.h"

int main(int argc, char** argv) {
  // Exchange files on the command line go to the running instance, before the single-instance test.
  QStringList args;
  for (int i = 1; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
  send_open_files(vello_files_in_args(args));
  if (mutex_exists(QStringLiteral("vello")) > 0) return 0;
  plat::disable_qt_high_dpi_scaling();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Vello"));
  load_private_fonts();
  QWidget window;
  window.setWindowTitle(QStringLiteral("Vello"));
  window.resize(1000, 700);
  window.show();
  TznInstanceListener instance_listener(&window);
  const int rc = app.exec();
  free_private_fonts();
  return rc;
}
