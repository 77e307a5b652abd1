// The whole-program fixture shared by the tests that run the real program on a private X
// server: the server, the program's process, xdotool and sqlcipher helpers. Every wait polls
// with a bound; none sleeps blind.
#pragma once

#include <QDir>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QString>

#include "common/sample_library.h"
#include "common/test_support.h"
#include "foundation/text_utils.h"
#include "platform/settings.h"
#include "store/db.h"

namespace xvfbtest {

inline constexpr int kWaitMs = 60000;  // a bound for conditions, reached at once unless something hangs

inline QString tool(const char* name) { return QStandardPaths::findExecutable(QLatin1String(name)); }

inline QProcessEnvironment x_env(const QString& display) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  return env;
}

inline QString run(const QString& program, const QStringList& args, const QProcessEnvironment& env, int* code = nullptr,
            const QByteArray& input = {}) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(program, args);
  if (!p.waitForStarted(kWaitMs)) return {};
  if (!input.isEmpty()) p.write(input);
  p.closeWriteChannel();
  p.waitForFinished(kWaitMs);
  if (code) *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return QString::fromUtf8(p.readAllStandardOutput());
}

struct XServer {
  QProcess proc;
  QString display;
  QString screen = QStringLiteral("1280x800x24");
  int dpi = 0;  // 0: the server's default; else the screen's resolution, which the program's windows take
  // A server that reports its display but takes no connection (seen once in a while when many
  // servers start at once on a busy machine) is replaced by another.
  bool start() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (launch() && reachable()) return true;
      proc.kill();
      proc.waitForFinished(kWaitMs);
    }
    return false;
  }
  ~XServer() {
    proc.terminate();
    proc.waitForFinished(kWaitMs);
  }

 private:
  bool launch() {
    display.clear();
    // Xvfb picks a free display and writes its number to the given descriptor.
    QStringList args{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                     screen, QStringLiteral("-nolisten"), QStringLiteral("tcp")};
    if (dpi > 0) args << QStringLiteral("-dpi") << QString::number(dpi);
    proc.start(tool("Xvfb"), args);
    if (!proc.waitForStarted(kWaitMs)) return false;
    testsupport::wait_until([this] {
      proc.waitForReadyRead(100);
      display += QString::fromLatin1(proc.readAllStandardOutput());
      return display.contains(QLatin1Char('\n'));
    }, kWaitMs);
    display = QStringLiteral(":") + display.trimmed();
    return display.size() > 1;
  }
  bool reachable() const {
    return testsupport::wait_until([this] {
      int code = -1;
      run(tool("xdotool"), {QStringLiteral("getdisplaygeometry")}, x_env(display), &code);
      return code == 0;
    }, kWaitMs);
  }
};

// The program on a private X server, which outlives it.
struct VelloOnX {
  XServer x;
  QProcessEnvironment env;
  QProcess vello;
  bool start() {
    if (!x.start()) return false;
    env = x_env(x.display);
    // The logical DPI a desktop session gives its programs (Qt's own setting of it).
    if (x.dpi > 0) env.insert(QStringLiteral("QT_FONT_DPI"), QString::number(x.dpi));
    vello.setProcessEnvironment(env);
    vello.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    vello.start(testsupport::binary_dir() + QStringLiteral("/vello"));
    return vello.waitForStarted(kWaitMs);
  }
};

// Where a window (xdotool's window id) lies on the screen.
inline QPoint window_origin(const QString& window, const QProcessEnvironment& env) {
  QPoint at;
  for (const QString& line :
       run(tool("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}, env).split(QLatin1Char('\n'))) {
    if (line.startsWith(QLatin1String("X="))) at.setX(line.mid(2).toInt());
    if (line.startsWith(QLatin1String("Y="))) at.setY(line.mid(2).toInt());
  }
  return at;
}

// The sheet's text exactly as the store holds it, a final line break included: sqlcipher ends
// the row with a line break of its own, which is taken off here and only here (every
// whole-program test reads the store through this one function).
inline QString stored_content(const QString& guid) {
  // The program writes while we read: sqlcipher prints nothing on a busy store, and the next
  // poll tries again.
  const QByteArray script = "PRAGMA key = '" + plat::deploy_setting(QStringLiteral("db_key")).toUtf8() +
                            "';\n.timeout 2000\nSELECT content FROM sheets WHERE guid = '" + guid.toUtf8() + "';\n";
  QString s = run(tool("sqlcipher"), {db_file_path()}, QProcessEnvironment::systemEnvironment(), nullptr, script);
  if (s.endsWith(QLatin1Char('\n'))) s.chop(1);
  return s;
}

// The sheet fills the editor a line at a time: the editor's part of the screen of the main
// window at (wx, wy) settles (three equal pictures in a row).
inline bool editor_settled(const QProcessEnvironment& env, int wx, int wy) {
  auto signature = [&] {
    return run(tool("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                                QStringLiteral("600x700+%1+%2").arg(wx + 560).arg(wy + 30), QStringLiteral("-format"),
                                QStringLiteral("%#"), QStringLiteral("info:")}, env);
  };
  QString last;
  int same = 0;
  return testsupport::wait_until([&] {
    const QString now = signature();
    same = !now.isEmpty() && now == last ? same + 1 : 0;
    last = now;
    return same >= 2;
  }, kWaitMs);
}

// The sample library in the test's own XDG home, nothing online (the service addresses are a
// closed port on loopback), a private X server and the program started on it.
struct RunningVello : VelloOnX {
  testsupport::SampleLibrary lib;
  QString window;  // the main window's X id, once shown

  bool start() {
    lib = testsupport::load_sample_library();
    // A window wide enough that the selected sheet's lines do not wrap.
    db()->save_info(QStringLiteral("window_pos"), rect_to_str(QRect(40, 20, 1200, 760)));
    {
      QSettings s(plat::registry_path(), QSettings::IniFormat);
      s.setValue(QStringLiteral("deploy/api_base"), QStringLiteral("https://127.0.0.1:9/"));
      s.setValue(QStringLiteral("deploy/analytics_base"), QStringLiteral("https://127.0.0.1:9/"));
    }
    free_db();
    if (!VelloOnX::start()) return false;
    return testsupport::wait_until([&] {
      window = run(tool("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                     QStringLiteral("^Vello$")}, env).split('\n', Qt::SkipEmptyParts).value(0);
      return !window.isEmpty();
    }, kWaitMs);
  }
  // killvello ends the program, which ends normally.
  void stop() {
    int code = -1;
    run(testsupport::binary_dir() + QStringLiteral("/killvello"), {}, env, &code);
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(vello.waitForFinished(kWaitMs));
    EXPECT_EQ(vello.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(vello.exitCode(), 0);
  }
  ~RunningVello() {
    if (vello.state() != QProcess::NotRunning) {
      vello.kill();
      vello.waitForFinished(kWaitMs);
    }
  }
};

inline bool tools_missing() {
  for (const char* t : {"Xvfb", "xdotool", "sqlcipher", "import"})
    if (tool(t).isEmpty()) return true;
  return false;
}

}  // namespace xvfbtest
