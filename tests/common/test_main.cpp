// main() of every test program: each test process gets its own empty home, configuration,
// data, runtime and temp folders, a QApplication on the offscreen platform, and fixed 96 PPI.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include "common/test_cloud.h"
#include "common/test_support.h"
#include "platform/ppi.h"

namespace {
class FreshStateAfterEachTest : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override { testsupport::reset_process_state(); }
};
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  plat::disable_qt_high_dpi_scaling();

  QTemporaryDir home(QDir::tempPath() + QStringLiteral("/vello-test-XXXXXX"));
  if (!home.isValid()) return 2;
  const QString root = home.path();
  for (const char* sub : {"config", "data", "run", "tmp", "home"}) QDir(root).mkpath(QString::fromLatin1(sub));
  QFile::setPermissions(root + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toLocal8Bit());
  qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toLocal8Bit());
  qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/run")).toLocal8Bit());
  qputenv("TMPDIR", (root + QStringLiteral("/tmp")).toLocal8Bit());
  qputenv("HOME", (root + QStringLiteral("/home")).toLocal8Bit());
  qputenv("VELLO_TEST_ROOT", root.toLocal8Bit());
  testsupport::point_hosts_at_loopback();

  QApplication app(argc, argv);
  plat::set_ppi_override(96);
  // A test program run whole gives every test the state its own process would start with.
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshStateAfterEachTest);
  return RUN_ALL_TESTS();
}
