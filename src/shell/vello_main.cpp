// The main program: single instance, process-wide objects, main window, message loop.
#include <QApplication>
#include <QWidget>

#include "foundation/utils.h"
#include "platform/ppi.h"

int main(int argc, char** argv) {
  if (mutex_exists(QStringLiteral("vello")) > 0) return 0;
  plat::disable_qt_high_dpi_scaling();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Vello"));
  load_private_fonts();
  QWidget window;
  window.setWindowTitle(QStringLiteral("Vello"));
  window.resize(1000, 700);
  window.show();
  const int rc = app.exec();
  free_private_fonts();
  return rc;
}
