// The whole-program fixture of the tests that run the real program on a private X server: the
// server, the program's process, the main window with its workspace settled, xdotool, and the
// screen and the store read from the test itself. Every wait polls with a bound; none sleeps blind.
#pragma once

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QColor>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <functional>

#include "common/sample_library.h"
#include "common/test_support.h"
#include "foundation/text_utils.h"
#include "platform/settings.h"
#include "platform/sqlite3/sqlite3_loader.h"
#include "platform/sqlite3/sqlite3_wrapper.h"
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

// Reads of the screen and of the store are spaced: a test polling them in a loop must leave the X
// server and the store to the program it watches (a read here takes a millisecond, and the waits
// would otherwise try again every few).
inline void pace(QElapsedTimer& last, int gap_ms = 100) {
  if (last.isValid()) testsupport::wait_until([&] { return last.elapsed() >= gap_ms; }, gap_ms);
  last.start();
}

// What the screen of env's display shows inside r (the whole screen when r is empty), read over
// the X protocol as a screenshot tool would read the root window; null when the server cannot be
// reached. Polls run many times a test: a tool started for each cost more than the program tested.
inline QImage grab_screen(const QProcessEnvironment& env, QRect r = {}) {
  static QElapsedTimer last;
  pace(last);
  const QByteArray display = env.value(QStringLiteral("DISPLAY")).toLocal8Bit();
  int number = 0;
  xcb_connection_t* c = xcb_connect(display.constData(), &number);
  QImage img;
  if (!xcb_connection_has_error(c)) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < number && it.rem; ++i) xcb_screen_next(&it);
    const xcb_screen_t* screen = it.data;
    const QRect whole(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    r = r.isEmpty() ? whole : r & whole;
    xcb_get_image_reply_t* reply =
        r.isEmpty() ? nullptr
                    : xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, int16_t(r.x()),
                                                           int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height()), ~0u),
                                          nullptr);
    // The test servers are 24 bits deep at 32 bits a pixel, in the machine's order: Qt's RGB32.
    if (reply && reply->depth == 24 && xcb_get_image_data_length(reply) >= r.width() * r.height() * 4) {
      const uchar* data = xcb_get_image_data(reply);
      const int stride = xcb_get_image_data_length(reply) / r.height();
      img = QImage(r.size(), QImage::Format_RGB32);
      for (int y = 0; y < r.height(); ++y) memcpy(img.scanLine(y), data + y * stride, size_t(r.width()) * 4);
    }
    free(reply);
  }
  xcb_disconnect(c);
  return img;
}

// A colour as "RRGGBB".
inline QString hex_rgb(QRgb c) { return QStringLiteral("%1").arg(c & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper(); }

// A fingerprint of a part of the screen (empty when it cannot be read).
inline QString screen_signature(const QProcessEnvironment& env, const QRect& r) {
  const QImage img = grab_screen(env, r);
  if (img.isNull()) return {};
  QCryptographicHash h(QCryptographicHash::Sha1);
  for (int y = 0; y < img.height(); ++y)
    h.addData(QByteArrayView(reinterpret_cast<const char*>(img.constScanLine(y)), img.width() * 4));
  return QString::fromLatin1(h.result().toHex());
}

// The rows of a query on an encrypted store that a program may be writing, each row's values
// joined by "|"; empty while the program holds the store busy past two seconds, or when the
// store cannot be read. The store is opened for each query, as another process would.
inline QStringList store_rows(const QString& file, const QString& sql) {
  static QElapsedTimer last;
  pace(last);
  QStringList rows;
  try {
    TSQLite3Database db;
    db.open(file, SQLITE_OPEN_READWRITE);
    db.key(plat::deploy_setting(QStringLiteral("db_key")).toUtf8());
    db.set_busy_timeout(2000);
    auto st = db.prepare(sql);
    int rc = SQLITE_ROW;
    while ((rc = st->step()) == SQLITE_ROW) {
      QStringList values;
      for (int c = 0; c < st->column_count(); ++c) values << st->column_text(c);
      rows << values.join(QLatin1Char('|'));
    }
    if (rc != SQLITE_DONE) return {};
  } catch (const ESQLite3Error&) {
    return {};
  }
  return rows;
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

// The sheet's text exactly as the store holds it (empty while the program holds the store busy:
// the next poll tries again).
inline QString stored_content(const QString& guid) {
  return store_rows(db_file_path(), QStringLiteral("SELECT content FROM sheets WHERE guid = '%1'").arg(guid)).value(0);
}

// The whole screen of the server.
inline QImage screen(const QProcessEnvironment& env) { return grab_screen(env); }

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

// The editor's part of the screen of the main window at (wx, wy).
inline QRect editor_area(int wx, int wy) { return QRect(wx + 560, wy + 30, 600, 700); }

// The sheet fills the editor a line at a time: the editor's part of the screen of the main
// window at (wx, wy) settles (three equal pictures in a row).
inline bool editor_settled(const QProcessEnvironment& env, int wx, int wy) {
  // A quarter second between pictures, so that three equal ones mean half a second without change.
  QElapsedTimer taken;
  auto signature = [&] {
    pace(taken, 250);
    return screen_signature(env, editor_area(wx, wy));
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
  // Writes the library in place of the sample library (the selected sheet named in lib).
  std::function<void()> write_library;
  int k(int px) const { return px * ppi / 96; }

  ~WorkspaceOnX() {
    if (on_x.vello.state() != QProcess::NotRunning) {
      on_x.vello.kill();
      on_x.vello.waitForFinished(kWaitMs);
    }
  }

  // The selected sheet holds `content` when it is given. Call with ASSERT_NO_FATAL_FAILURE.
  void start(const QString& content = {}) {
    if (write_library)
      write_library();
    else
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
  QString editor_signature() { return screen_signature(env, editor_area(wx, wy)); }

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
    const QImage img = grab_screen(env, QRect(x, y, width, 1));
    QStringList row;
    for (int i = 0; i < img.width(); ++i) row << hex_rgb(img.pixel(i, 0));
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
    grab_screen(env).save(testsupport::binary_dir() + QStringLiteral("/screens/") + name + QStringLiteral(".png"));
  }
  // The ids of every sheet in the store (empty while the program holds it busy).
  QStringList sheet_ids() { return store_rows(db_file_path(), QStringLiteral("SELECT guid FROM sheets")); }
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
  for (const char* t : {"Xvfb", "xdotool"})
    if (tool(t).isEmpty()) return true;
  return false;
}

}  // namespace xvfbtest
