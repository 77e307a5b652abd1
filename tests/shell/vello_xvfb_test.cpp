// The whole program on a private X server: the sample library in the test's own XDG home, real
// X events from xdotool, the result read back from the encrypted store with the sqlcipher
// command, and killvello ending the program. Every wait polls with a bound; none sleeps blind.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <memory>

#include "common/sample_library.h"
#include "common/test_support.h"
#include "foundation/text_utils.h"
#include "platform/settings.h"
#include "store/db.h"

namespace {

constexpr int kWaitMs = 15000;

QString tool(const char* name) { return QStandardPaths::findExecutable(QLatin1String(name)); }

struct XServer {
  QProcess proc;
  QString display;
  bool start() {
    // Xvfb picks a free display and writes its number to the given descriptor.
    proc.start(tool("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                              QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!proc.waitForStarted(kWaitMs)) return false;
    testsupport::wait_until([this] {
      proc.waitForReadyRead(100);
      display += QString::fromLatin1(proc.readAllStandardOutput());
      return display.contains(QLatin1Char('\n'));
    }, kWaitMs);
    display = QStringLiteral(":") + display.trimmed();
    return display.size() > 1;
  }
  ~XServer() {
    proc.terminate();
    proc.waitForFinished(kWaitMs);
  }
};

QProcessEnvironment x_env(const QString& display) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  return env;
}

QString run(const QString& program, const QStringList& args, const QProcessEnvironment& env, int* code = nullptr,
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

QString stored_content(const QString& guid) {
  // The program writes while we read: sqlcipher prints nothing on a busy store, and the next
  // poll tries again.
  const QByteArray script = "PRAGMA key = '" + plat::deploy_setting(QStringLiteral("db_key")).toUtf8() +
                            "';\n.timeout 2000\nSELECT content FROM sheets WHERE guid = '" + guid.toUtf8() + "';\n";
  return run(tool("sqlcipher"), {db_file_path()}, QProcessEnvironment::systemEnvironment(), nullptr, script);
}

// The program on its own X server with the sample library, its main window shown and the
// selected sheet settled in the editor.
struct VelloOnX {
  testsupport::SampleLibrary lib;
  XServer x;
  QProcessEnvironment env;
  QProcess vello;
  QString xdotool = tool("xdotool");
  QString window;
  int wx = 0, wy = 0;

  // The selected sheet holds `content` when it is given.
  void start(const QString& content = {}) {
    lib = testsupport::load_sample_library();
    if (!content.isNull()) {
      db()->query(QStringLiteral("UPDATE sheets SET content = ? WHERE guid = ?"), {content, lib.selected_sheet});
      lib.contents[lib.selected_sheet] = content;
    }
    // A window wide enough that the selected sheet's lines do not wrap, and nothing online.
    db()->save_info(QStringLiteral("window_pos"), rect_to_str(QRect(40, 20, 1200, 760)));
    {
      QSettings s(plat::registry_path(), QSettings::IniFormat);
      s.setValue(QStringLiteral("deploy/api_base"), QStringLiteral("https://127.0.0.1:9/"));
      s.setValue(QStringLiteral("deploy/analytics_base"), QStringLiteral("https://127.0.0.1:9/"));
    }
    free_db();

    ASSERT_TRUE(x.start());
    env = x_env(x.display);
    vello.setProcessEnvironment(env);
    vello.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    vello.start(testsupport::binary_dir() + QStringLiteral("/vello"));
    ASSERT_TRUE(vello.waitForStarted(kWaitMs));

    window = find_window(QStringLiteral("^Vello$"));
    ASSERT_FALSE(window.isEmpty());
    run(xdotool, {QStringLiteral("windowfocus"), window}, env);
    // The workspace shows itself once the library has loaded and the sheet is in the editor:
    // until then the window is one colour, after it the editor differs from the library.
    const QRect g = geometry(window);
    wx = g.x();
    wy = g.y();
    ASSERT_TRUE(testsupport::wait_until([&] {
      const QString editor = pixel(1100, 700);
      return !editor.isEmpty() && editor != pixel(100, 700);
    }, kWaitMs));
    ASSERT_TRUE(settle());
  }

  // The sheet fills the editor a line at a time: the editor's part of the screen settles
  // (three equal pictures in a row).
  bool settle() {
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
                         QString::number(vello.processId())}, env).split('\n', Qt::SkipEmptyParts);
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
  QString pixel(int x, int y) { return screen_row(wx + x, wy + y, 1).value(0); }
  int xdo(const QStringList& args) {
    int code = -1;
    run(xdotool, args, env, &code);
    return code;
  }
  void picture(const QString& name) {
    // What the screen showed, for the reviewer.
    QDir().mkpath(testsupport::binary_dir() + QStringLiteral("/screens"));
    run(tool("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                         testsupport::binary_dir() + QStringLiteral("/screens/") + name + QStringLiteral(".png")}, env);
  }
  QString stored(const QString& guid) {
    QString s = stored_content(guid);
    if (s.endsWith(QLatin1Char('\n'))) s.chop(1);
    return s;
  }
  void end() {
    int code = -1;
    run(testsupport::binary_dir() + QStringLiteral("/killvello"), {}, env, &code);
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(vello.waitForFinished(kWaitMs));
    EXPECT_EQ(vello.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(vello.exitCode(), 0);
  }
};

bool have_x_tools() {
  for (const char* t : {"Xvfb", "xdotool", "sqlcipher", "import"})
    if (tool(t).isEmpty()) return false;
  return true;
}

TEST(VelloXvfb, TypingBelowTheLastLineIsStoredAndKillvelloEndsTheProgram) {
  if (!have_x_tools()) GTEST_SKIP() << "no X tools";
  VelloOnX v;
  ASSERT_NO_FATAL_FAILURE(v.start());
  const testsupport::SampleLibrary& lib = v.lib;
  const QString& window = v.window;
  const QString& xdotool = v.xdotool;
  const QProcessEnvironment& env = v.env;
  // Below the last line of the selected sheet and right of its end, in the editor right of
  // the library: the caret goes to the end of the text.
  const QString content = lib.contents.value(lib.selected_sheet);
  int code = -1;
  run(xdotool, {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("1100"), QStringLiteral("700"),
                QStringLiteral("click"), QStringLiteral("1")}, env, &code);
  ASSERT_EQ(code, 0);
  run(xdotool, {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral(" typed on X")},
      env, &code);
  ASSERT_EQ(code, 0);

  const QString expected = content + QStringLiteral(" typed on X");
  QString stored;
  EXPECT_TRUE(testsupport::wait_until([&] {
    stored = v.stored(lib.selected_sheet);
    return stored == expected;
  }, kWaitMs))
      << "stored:\n" << stored.toStdString() << "\nexpected:\n" << expected.toStdString();
  v.picture(QStringLiteral("whole_program_xvfb"));
  v.end();
}

// The topic editor renames topics in place; a build without it skips the renaming.
#if __has_include("mindmap/mindmap_node_editor_form.h")
constexpr bool kTopicEditor = true;
#else
constexpr bool kTopicEditor = false;
#endif

// A mind map opened from the editor with Ctrl+`, a topic renamed in it with real clicks and
// keys and stored, and the map closed by going to another sheet.
TEST(VelloXvfb, AMindMapRenamesATopicIntoTheStoreAndClosesWithAnotherSheet) {
  if (!have_x_tools()) GTEST_SKIP() << "no X tools";
  VelloOnX v;
  ASSERT_NO_FATAL_FAILURE(v.start(QStringLiteral("# A\n- a1")));
  // Below the text: the caret goes to the end of "- a1", a bullet item under the heading.
  ASSERT_EQ(v.xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), v.window, QStringLiteral("1100"),
                   QStringLiteral("700"), QStringLiteral("click"), QStringLiteral("1")}),
            0);
  ASSERT_EQ(v.xdo({QStringLiteral("key"), QStringLiteral("ctrl+grave")}), 0);
  const QString map = v.find_window(QStringLiteral("^A$"));
  v.picture(QStringLiteral("whole_program_mindmap_xvfb"));
  ASSERT_FALSE(map.isEmpty()) << "no mind-map window";

  if (kTopicEditor) {
    // The map is a root with one topic on its right, both on the window's middle row: a1's
    // box is the first thing met from the right edge inwards.
    const QRect g = v.geometry(map);
    ASSERT_FALSE(g.isEmpty());
    const int row = g.height() / 2;
    const QStringList colours = v.screen_row(g.x(), g.y() + row, g.width());
    ASSERT_EQ(colours.size(), g.width());
    const QString background = colours.value(g.width() - 4);
    int right = -1;
    for (int x = g.width() - 4; x > 0 && right < 0; --x)
      if (colours[x] != background) right = x;
    ASSERT_GT(right, 0);
    const QString click_x = QString::number(right - 8), click_y = QString::number(row);
    const int windows = v.visible_windows().size();
    ASSERT_EQ(v.xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), map, click_x, click_y,
                     QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("1")}),
              0);
    // The topic editor opens over the topic with the caret after "a1".
    ASSERT_TRUE(testsupport::wait_until([&] { return v.visible_windows().size() > windows; }, kWaitMs))
        << "no topic editor";
    ASSERT_EQ(v.xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("x")}), 0);
    ASSERT_EQ(v.xdo({QStringLiteral("key"), QStringLiteral("Return")}), 0);
    QString stored;
    EXPECT_TRUE(testsupport::wait_until([&] {
      stored = v.stored(v.lib.selected_sheet);
      return stored == QStringLiteral("# A\n- a1x");
    }, kWaitMs))
        << "stored:\n" << stored.toStdString();
    v.picture(QStringLiteral("whole_program_mindmap_renamed_xvfb"));
  }

  // Another sheet: the map closes.
  v.xdo({QStringLiteral("windowactivate"), v.window});
  v.xdo({QStringLiteral("windowfocus"), v.window});
  ASSERT_EQ(v.xdo({QStringLiteral("key"), QStringLiteral("ctrl+Down")}), 0);
  EXPECT_TRUE(testsupport::wait_until([&] { return v.visible_window(QStringLiteral("^A$")).isEmpty(); }, kWaitMs));
  // The map closes before the next sheet fills the editor; the program ends once it is in.
  EXPECT_TRUE(v.settle());
  v.end();
}

}  // namespace
