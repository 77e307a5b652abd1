// The whole-program fixture of the tests that run the real program on a private X server: the
// server, the program's process, the main window with its workspace settled, xdotool, import
// and sqlcipher helpers. Every wait polls with a bound; none sleeps blind.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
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
                     screen, QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                     // A key held down past the delay by a busy machine must not repeat.
                     QStringLiteral("-ardelay"), QStringLiteral("60000"),
                     // Without it the server resets when its last client leaves (a killed program,
                     // the end of a screenshot) and refuses a program that connects meanwhile.
                     QStringLiteral("-noreset")};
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

// The program on a private X server, which outlives it: the one place the tests start it.
struct VelloOnX {
  XServer x;
  QProcessEnvironment env;
  QProcess vello;
  bool start() { return start_x() && start_program(); }
  // The server, and the environment of the programs shown on it.
  bool start_x() {
    if (!x.start()) return false;
    env = x_env(x.display);
    // The logical DPI a desktop session gives its programs (Qt's own setting of it).
    if (x.dpi > 0) env.insert(QStringLiteral("QT_FONT_DPI"), QString::number(x.dpi));
    return true;
  }
  // The program on the running server (again, once it has ended).
  bool start_program() {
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

// The whole screen of the server.
inline QImage screen(const QProcessEnvironment& env) {
  const QString file = testsupport::test_root() + QStringLiteral("/tmp/screen.png");
  QFile::remove(file);
  run(tool("import"), {QStringLiteral("-window"), QStringLiteral("root"), file}, env);
  return QImage(file).convertToFormat(QImage::Format_RGB32);
}

// The bounding box of the pixels of one colour.
inline QRect area_of(const QImage& img, QColor c) {
  QRect box;
  const QRgb want = c.rgb();
  for (int y = 0; y < img.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < img.width(); ++x)
      if ((line[x] | 0xFF000000u) == want) box |= QRect(x, y, 1, 1);
  }
  return box;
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

// The program on its own X server with the sample library in the test's own XDG home and
// nothing online (the service addresses are a closed port on loopback), its main window shown
// and the selected sheet settled in the editor.
struct WorkspaceOnX {
  testsupport::SampleLibrary lib;
  VelloOnX on_x;
  QProcessEnvironment env;
  QString xdotool = tool("xdotool");
  QString window;
  int wx = 0, wy = 0;
  int ppi = 96;  // the screen's: 192 runs on a screen twice as large, at twice the resolution
  int k(int px) const { return px * ppi / 96; }

  ~WorkspaceOnX() {
    if (on_x.vello.state() != QProcess::NotRunning) {
      on_x.vello.kill();
      on_x.vello.waitForFinished(kWaitMs);
    }
  }

  // The selected sheet holds `content` when it is given. Call with ASSERT_NO_FATAL_FAILURE.
  void start(const QString& content = {}) {
    lib = testsupport::load_sample_library();
    if (!content.isNull()) {
      db()->query(QStringLiteral("UPDATE sheets SET content = ? WHERE guid = ?"), {content, lib.selected_sheet});
      lib.contents[lib.selected_sheet] = content;
    }
    // A window wide enough that the selected sheet's lines do not wrap, and nothing online.
    db()->save_info(QStringLiteral("window_pos"), rect_to_str(QRect(k(40), k(20), k(1200), k(760))));
    {
      QSettings s(plat::registry_path(), QSettings::IniFormat);
      s.setValue(QStringLiteral("deploy/api_base"), QStringLiteral("https://127.0.0.1:9/"));
      s.setValue(QStringLiteral("deploy/analytics_base"), QStringLiteral("https://127.0.0.1:9/"));
    }
    free_db();

    if (ppi != 96) {
      on_x.x.screen = QStringLiteral("%1x%2x24").arg(k(1280)).arg(k(800));
      on_x.x.dpi = ppi;
    }
    ASSERT_TRUE(on_x.start());
    env = on_x.env;

    window = find_window(QStringLiteral("^Vello$"));
    ASSERT_FALSE(window.isEmpty());
    run(xdotool, {QStringLiteral("windowfocus"), window}, env);
    // The workspace shows itself once the library has loaded and the sheet is in the editor:
    // until then the window is one colour, after it the editor differs from the library.
    const QRect g = geometry(window);
    wx = g.x();
    wy = g.y();
    ASSERT_TRUE(testsupport::wait_until([&] {
      const QString editor = pixel(k(1100), k(700));
      return !editor.isEmpty() && editor != pixel(k(100), k(700));
    }, kWaitMs));
    ASSERT_TRUE(settle());
  }

  bool settle() { return editor_settled(env, wx, wy); }
  // A fingerprint of the editor's part of the screen.
  QString editor_signature() {
    return run(tool("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                                QStringLiteral("600x700+%1+%2").arg(wx + 560).arg(wy + 30), QStringLiteral("-format"),
                                QStringLiteral("%#"), QStringLiteral("info:")}, env);
  }

  // The first visible window whose name matches, waiting for it; empty when none comes.
  QString find_window(const QString& name_pattern, int wait_ms = kWaitMs) {
    QString found;
    testsupport::wait_until([&] {
      found = visible_window(name_pattern);
      return !found.isEmpty();
    }, wait_ms);
    return found;
  }
  QString visible_window(const QString& name_pattern) {
    return run(xdotool, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), name_pattern},
               env).split('\n', Qt::SkipEmptyParts).value(0);
  }
  // The program's visible windows.
  QStringList visible_windows() {
    return run(xdotool, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                         QString::number(on_x.vello.processId())}, env).split('\n', Qt::SkipEmptyParts);
  }
  QRect geometry(const QString& id) {
    QRect r;
    for (const QString& line :
         run(xdotool, {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id}, env).split(QLatin1Char('\n'))) {
      if (line.startsWith(QLatin1String("X="))) r.moveLeft(line.mid(2).toInt());
      if (line.startsWith(QLatin1String("Y="))) r.moveTop(line.mid(2).toInt());
      if (line.startsWith(QLatin1String("WIDTH="))) r.setWidth(line.mid(6).toInt());
      if (line.startsWith(QLatin1String("HEIGHT="))) r.setHeight(line.mid(7).toInt());
    }
    return r;
  }
  // The colours of a row of the screen, as "RRGGBB" texts from left to right.
  QStringList screen_row(int x, int y, int width) {
    const QString out = run(tool("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                                             QStringLiteral("%1x1+%2+%3").arg(width).arg(x).arg(y), QStringLiteral("txt:-")},
                            env);
    QStringList row;
    const QRegularExpression re(QStringLiteral("#([0-9A-Fa-f]{6})"));
    for (const QString& line : out.split(QLatin1Char('\n')))
      if (!line.startsWith(QLatin1Char('#'))) {
        const QRegularExpressionMatch m = re.match(line);
        if (m.hasMatch()) row << m.captured(1);
      }
    return row;
  }
  // A pixel of the main window, as "RRGGBB".
  QString pixel(int x, int y) { return screen_row(wx + x, wy + y, 1).value(0); }
  int xdo(const QStringList& args) {
    int code = -1;
    run(xdotool, args, env, &code);
    return code;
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
    typist.start(xdotool, {QStringLiteral("type"), QStringLiteral("--delay"), QString::number(delay_ms), text});
    ASSERT_TRUE(typist.waitForStarted(kWaitMs));
  }
  void picture(const QString& name) {
    // What the screen showed, for the reviewer.
    QDir().mkpath(testsupport::binary_dir() + QStringLiteral("/screens"));
    run(tool("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                         testsupport::binary_dir() + QStringLiteral("/screens/") + name + QStringLiteral(".png")}, env);
  }
  // The ids of every sheet in the store (empty while the program holds it busy).
  QStringList sheet_ids() {
    const QByteArray script = "PRAGMA key = '" + plat::deploy_setting(QStringLiteral("db_key")).toUtf8() +
                              "';\n.timeout 2000\nSELECT guid FROM sheets;\n";
    QStringList ids = run(tool("sqlcipher"), {db_file_path()}, QProcessEnvironment::systemEnvironment(), nullptr, script)
                          .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ids.removeAll(QStringLiteral("ok"));
    return ids;
  }
  QString stored(const QString& guid) { return stored_content(guid); }
  // killvello ends the program, which ends normally.
  void end() {
    int code = -1;
    run(testsupport::binary_dir() + QStringLiteral("/killvello"), {}, env, &code);
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(on_x.vello.waitForFinished(kWaitMs));
    EXPECT_EQ(on_x.vello.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(on_x.vello.exitCode(), 0);
  }
};

inline bool tools_missing() {
  for (const char* t : {"Xvfb", "xdotool", "sqlcipher", "import"})
    if (tool(t).isEmpty()) return true;
  return false;
}

}  // namespace xvfbtest
