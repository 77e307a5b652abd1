#include "common/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace testsupport {

QString test_root() { return QString::fromLocal8Bit(qgetenv("VELLO_TEST_ROOT")); }
QString binary_dir() { return QStringLiteral(VELLO_BINARY_DIR); }
QString source_dir() { return QStringLiteral(VELLO_SOURCE_DIR); }

bool wait_until(const std::function<bool()>& pred, int timeout_ms) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > timeout_ms) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

}  // namespace testsupport
