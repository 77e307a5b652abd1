// Which of two windows lies above the other: the recorded order of showing, activation and
// raising on the offscreen platform, and the X server's own order on a private X server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

#include "common/test_support.h"
#include "platform/window_stacking.h"

namespace {

struct TwoWindows {
  QWidget a, b;
  TwoWindows() {
    plat::track_window_stacking();
    a.setGeometry(10, 10, 200, 150);
    b.setGeometry(60, 40, 200, 150);
    a.show();
    b.show();
  }
};

TEST(WindowStacking, RecordedOrderFollowsShowActivationRaiseAndStayOnTop) {
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) GTEST_SKIP();
  TwoWindows w;
  EXPECT_EQ(plat::stacked_below(&w.a, &w.b), true);
  EXPECT_EQ(plat::stacked_below(&w.b, &w.a), false);
  plat::raise_window(&w.a);
  EXPECT_EQ(plat::stacked_below(&w.a, &w.b), false);
  w.b.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.b));
  EXPECT_EQ(plat::stacked_below(&w.a, &w.b), true);
  // A window that stays on top lies above the others whatever happened to them since.
  w.a.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  w.a.show();
  w.b.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.b));
  EXPECT_EQ(plat::stacked_below(&w.b, &w.a), true);
  // Nothing is told about a hidden window, or a window and itself.
  w.a.hide();
  EXPECT_EQ(plat::stacked_below(&w.a, &w.b), std::nullopt);
  EXPECT_EQ(plat::stacked_below(&w.b, &w.b), std::nullopt);
  EXPECT_EQ(plat::x11_stacked_below(&w.b, &w.a), std::nullopt);
}

// On X11 the server's order holds, also after a raise this process did not record.
TEST(WindowStacking, OnX11TheServersOrderHolds) {
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    TwoWindows w;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.b));
    EXPECT_EQ(plat::x11_stacked_below(&w.a, &w.b), true);
    w.a.raise();  // straight through Qt: the recorded order still has b on top
    EXPECT_EQ(plat::tracked_stacked_below(&w.a, &w.b), true);
    EXPECT_EQ(plat::x11_stacked_below(&w.a, &w.b), false);
    EXPECT_EQ(plat::stacked_below(&w.a, &w.b), false);
    EXPECT_EQ(plat::stacked_below(&w.b, &w.a), true);
    return;
  }
  // This test again, in a process of its own on a private X server without a window manager.
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  if (xvfb.isEmpty()) GTEST_SKIP() << "no Xvfb";
  QProcess x;
  x.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                 QStringLiteral("800x600x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
  ASSERT_TRUE(x.waitForStarted(15000));
  QString display;
  ASSERT_TRUE(testsupport::wait_until([&] {
    x.waitForReadyRead(100);
    display += QString::fromLatin1(x.readAllStandardOutput());
    return display.contains(QLatin1Char('\n'));
  }, 15000));
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + display.trimmed());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=WindowStacking.OnX11TheServersOrderHolds")});
  ASSERT_TRUE(child.waitForFinished(60000));
  const QByteArray out = child.readAll();
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
  EXPECT_FALSE(out.contains("[  SKIPPED ]")) << out.toStdString();
  x.terminate();
  x.waitForFinished(15000);
}

}  // namespace
