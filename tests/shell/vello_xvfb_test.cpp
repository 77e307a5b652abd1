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

constexpr int kWaitMs = 60000;  // a bound for conditions, reached at once unless something hangs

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

TEST(VelloXvfb, TypingBelowTheLastLineIsStoredAndKillvelloEndsTheProgram) {
  for (const char* t : {"Xvfb", "xdotool", "sqlcipher", "import"})
    if (tool(t).isEmpty()) GTEST_SKIP() << "no " << t;
  const testsupport::SampleLibrary lib = testsupport::load_sample_library();
  // A window wide enough that the selected sheet's lines do not wrap, and nothing online.
  db()->save_info(QStringLiteral("window_pos"), rect_to_str(QRect(40, 20, 1200, 760)));
  {
    QSettings s(plat::registry_path(), QSettings::IniFormat);
    s.setValue(QStringLiteral("deploy/api_base"), QStringLiteral("https://127.0.0.1:9/"));
    s.setValue(QStringLiteral("deploy/analytics_base"), QStringLiteral("https://127.0.0.1:9/"));
  }
  free_db();

  XServer x;
  ASSERT_TRUE(x.start());
  const QProcessEnvironment env = x_env(x.display);
  QProcess vello;
  vello.setProcessEnvironment(env);
  vello.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  vello.start(testsupport::binary_dir() + QStringLiteral("/vello"));
  ASSERT_TRUE(vello.waitForStarted(kWaitMs));

  const QString xdotool = tool("xdotool");
  QString window;
  ASSERT_TRUE(testsupport::wait_until([&] {
    window = run(xdotool, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                           QStringLiteral("^Vello$")}, env).split('\n', Qt::SkipEmptyParts).value(0);
    return !window.isEmpty();
  }, kWaitMs));
  run(xdotool, {QStringLiteral("windowfocus"), window}, env);
  // The workspace shows itself once the library has loaded and the sheet is in the editor:
  // until then the window is one colour, after it the editor differs from the library.
  int wx = 0, wy = 0;
  for (const QString& line : run(xdotool, {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}, env)
                                 .split(QLatin1Char('\n'))) {
    if (line.startsWith(QLatin1String("X="))) wx = line.mid(2).toInt();
    if (line.startsWith(QLatin1String("Y="))) wy = line.mid(2).toInt();
  }
  auto pixel = [&](int x, int y) {
    const QString out = run(tool("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                                             QStringLiteral("1x1+%1+%2").arg(wx + x).arg(wy + y), QStringLiteral("txt:-")},
                            env);
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("#([0-9A-Fa-f]{6})")).match(out);
    return m.hasMatch() ? m.captured(1) : QString();
  };
  ASSERT_TRUE(testsupport::wait_until([&] {
    const QString editor = pixel(1100, 700);
    return !editor.isEmpty() && editor != pixel(100, 700);
  }, kWaitMs));
  // The sheet fills the editor a line at a time: the editor's part of the screen settles
  // (three equal pictures in a row) before the click.
  auto signature = [&] {
    return run(tool("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                                QStringLiteral("600x700+%1+%2").arg(wx + 560).arg(wy + 30), QStringLiteral("-format"),
                                QStringLiteral("%#"), QStringLiteral("info:")}, env);
  };
  QString last;
  int same = 0;
  ASSERT_TRUE(testsupport::wait_until([&] {
    const QString now = signature();
    same = !now.isEmpty() && now == last ? same + 1 : 0;
    last = now;
    return same >= 2;
  }, kWaitMs));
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
  auto picture = [&] {
    // What the screen showed, for the reviewer.
    QDir().mkpath(testsupport::binary_dir() + QStringLiteral("/screens"));
    run(tool("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                           testsupport::binary_dir() + QStringLiteral("/screens/whole_program_xvfb.png")}, env);
  };
  QString stored;
  EXPECT_TRUE(testsupport::wait_until([&] {
    stored = stored_content(lib.selected_sheet);
    if (stored.endsWith(QLatin1Char('\n'))) stored.chop(1);
    return stored == expected;
  }, kWaitMs))
      << "stored:\n" << stored.toStdString() << "\nexpected:\n" << expected.toStdString();
  picture();

  run(testsupport::binary_dir() + QStringLiteral("/killvello"), {}, env, &code);
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(vello.waitForFinished(kWaitMs));
  EXPECT_EQ(vello.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(vello.exitCode(), 0);
}

}  // namespace
