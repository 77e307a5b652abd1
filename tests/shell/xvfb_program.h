// The real program on a private X server for the tests of how it ends: the sample library in the
// test's own XDG home, nothing online, real keys from xdotool, the store read back with the
// sqlcipher command. Every wait polls with a bound; none sleeps blind.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QRect>
#include <QSettings>
#include <QStandardPaths>

#include "common/sample_library.h"
#include "common/test_support.h"
#include "foundation/text_utils.h"
#include "platform/settings.h"
#include "shell/xvfb_fixture.h"
#include "store/db.h"

namespace xvfbprogram {

// The helpers are the shared fixture's own, not copies: a test that reaches them under either
// namespace (a unity batch puts both in one unit) reads the store the same way.
using xvfbtest::kWaitMs;
using xvfbtest::run;
using xvfbtest::stored_content;
using xvfbtest::tool;

inline bool tools_missing() {
  for (const char* t : {"Xvfb", "xdotool", "sqlcipher", "import"})
    if (tool(t).isEmpty()) return true;
  return false;
}

// The program with the sample library on an X server of its own, its main window shown and the
// selected sheet settled in the editor.
struct Program {
  testsupport::SampleLibrary lib;
  QProcess x;
  QProcess vello;
  QProcessEnvironment env;
  QString window;
  QRect frame;

  ~Program() {
    for (QProcess* p : {&vello, &x})
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(kWaitMs);
      }
  }

  // Call with ASSERT_NO_FATAL_FAILURE.
  void start() {
    lib = testsupport::load_sample_library();
    db()->save_info(QStringLiteral("window_pos"), rect_to_str(QRect(40, 20, 1200, 760)));
    {
      QSettings s(plat::registry_path(), QSettings::IniFormat);
      s.setValue(QStringLiteral("deploy/api_base"), QStringLiteral("https://127.0.0.1:9/"));
      s.setValue(QStringLiteral("deploy/analytics_base"), QStringLiteral("https://127.0.0.1:9/"));
    }
    free_db();
    ASSERT_TRUE(start_x());
    vello.setProcessEnvironment(env);
    vello.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    vello.start(testsupport::binary_dir() + QStringLiteral("/vello"));
    ASSERT_TRUE(vello.waitForStarted(kWaitMs));
    ASSERT_TRUE(testsupport::wait_until([&] {
      window = xdo_out({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                        QStringLiteral("^Vello$")}).split('\n', Qt::SkipEmptyParts).value(0);
      return !window.isEmpty();
    }, kWaitMs));
    xdo({QStringLiteral("windowfocus"), window});
    for (const QString& line : xdo_out({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}).split('\n')) {
      if (line.startsWith(QLatin1String("X="))) frame.moveLeft(line.mid(2).toInt());
      if (line.startsWith(QLatin1String("Y="))) frame.moveTop(line.mid(2).toInt());
    }
    // The workspace shows once the library has loaded: the editor then differs from the library.
    ASSERT_TRUE(testsupport::wait_until([&] {
      const QString editor = pixel(1100, 700);
      return !editor.isEmpty() && editor != pixel(100, 700);
    }, kWaitMs));
    QString last;
    int same = 0;
    ASSERT_TRUE(testsupport::wait_until([&] {
      const QString now = editor_signature();
      same = !now.isEmpty() && now == last ? same + 1 : 0;
      last = now;
      return same >= 2;
    }, kWaitMs));
  }

  // A click below the selected sheet's last line: the caret goes to the end of its text.
  void click_below_text() {
    ASSERT_EQ(xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("1100"),
                   QStringLiteral("700"), QStringLiteral("click"), QStringLiteral("1")}),
              0);
  }

  // Types text key by key in the background; the keys go on while the test acts.
  void start_typing(QProcess& typist, const QString& text, int delay_ms = 40) {
    typist.setProcessEnvironment(env);
    typist.start(xdotool(), {QStringLiteral("type"), QStringLiteral("--delay"), QString::number(delay_ms), text});
    ASSERT_TRUE(typist.waitForStarted(kWaitMs));
  }

  // A fingerprint of the editor's part of the screen.
  QString editor_signature() {
    return run(tool("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                                QStringLiteral("600x700+%1+%2").arg(frame.x() + 560).arg(frame.y() + 30),
                                QStringLiteral("-format"), QStringLiteral("%#"), QStringLiteral("info:")},
               env);
  }
  QString pixel(int x, int y) {
    const QString out = run(tool("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                                             QStringLiteral("1x1+%1+%2").arg(frame.x() + x).arg(frame.y() + y),
                                             QStringLiteral("txt:-")},
                            env);
    const int hash = out.indexOf(QLatin1Char('#'), out.indexOf(QLatin1Char('\n')));
    return hash < 0 ? QString() : out.mid(hash + 1, 6);
  }
  // The program's visible windows.
  QStringList visible_windows() {
    return xdo_out({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                    QString::number(vello.processId())}).split('\n', Qt::SkipEmptyParts);
  }
  int xdo(const QStringList& args) {
    int code = -1;
    run(xdotool(), args, env, &code);
    return code;
  }
  QString xdo_out(const QStringList& args) { return run(xdotool(), args, env); }
  static QString xdotool() { return tool("xdotool"); }

 private:
  bool start_x() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      // Xvfb picks a free display and writes its number to the given descriptor.
      x.start(tool("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                             QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp"),
                             // A key held down past the delay by a busy machine must not repeat.
                             QStringLiteral("-ardelay"), QStringLiteral("60000")});
      if (!x.waitForStarted(kWaitMs)) return false;
      QString display;
      testsupport::wait_until([&] {
        x.waitForReadyRead(100);
        display += QString::fromLatin1(x.readAllStandardOutput());
        return display.contains(QLatin1Char('\n'));
      }, kWaitMs);
      env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + display.trimmed());
      env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
      env.remove(QStringLiteral("WAYLAND_DISPLAY"));
      // A server that reports its display but takes no connection is replaced by another.
      if (!display.trimmed().isEmpty() && testsupport::wait_until([&] {
            return xdo({QStringLiteral("getdisplaygeometry")}) == 0;
          }, kWaitMs))
        return true;
      x.kill();
      x.waitForFinished(kWaitMs);
    }
    return false;
  }
};

}  // namespace xvfbprogram
