// The whole program on a private X server: the sample library in the test's own XDG home, real
// X events from xdotool, the result read back from the encrypted store while the program runs,
// and killvello ending the program. Every wait polls with a bound; none sleeps blind.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <functional>
#include <memory>
#include <mutex>

#include "common/test_cloud.h"
#include "shell/xvfb_fixture.h"
#include "common/sample_library.h"
#include "common/test_support.h"
#include "foundation/text_utils.h"
#include "foundation/theme.h"
#include "platform/settings.h"
#include "export/vello_file.h"
#include "platform/sqlite3/sqlite3_wrapper.h"
#include "store/db.h"
#include "store/sheet.h"
#include "store/user_mgr.h"

namespace {

using namespace xvfbtest;

TEST(VelloXvfb, TypingBelowTheLastLineIsStoredAndKillvelloEndsTheProgram) {
  if (tools_missing()) GTEST_SKIP() << "no Xvfb or xdotool";
  WorkspaceOnX app;
  ASSERT_NO_FATAL_FAILURE(app.start());
  const testsupport::SampleLibrary& lib = app.lib;
  const QProcessEnvironment& env = app.env;
  const QString& window = app.window;
  const QString xdotool = tool("xdotool");

  run(xdotool, {QStringLiteral("windowfocus"), window}, env);
  // The workspace shows itself once the library has loaded and the sheet is in the editor:
  // until then the window is one colour, after it the editor differs from the library.
  ASSERT_TRUE(testsupport::wait_until([&] {
    const QString editor = app.pixel(1100, 700);
    return !editor.isEmpty() && editor != app.pixel(100, 700);
  }, kWaitMs));
  ASSERT_TRUE(app.settle());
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
    stored = stored_content(lib.selected_sheet);
    return stored == expected;
  }, kWaitMs))
      << "stored:\n" << stored.toStdString() << "\nexpected:\n" << expected.toStdString();
  app.picture(QStringLiteral("whole_program_xvfb"));

  app.end();
}

// An exchange file with a sheet the library does not hold, so that its import asks nothing.
bool write_new_exchange_file(const QString& path, const QString& content) {
  const QDateTime now = QDateTime::currentDateTime();
  TznSheet sheet(QUuid::createUuid().toString(QUuid::WithoutBraces), QString(), QString(), 0, 0, 0, 0, 1, now, now);
  sheet.set_content(content);
  sheet.set_content_ready(true);
  QString written;
  return TznVelloFile::write_exchange_file(sheet, path, &written) && written == path;
}

int stored_count_with(const QString& content) {
  QString quoted = content;
  quoted.replace(QLatin1Char('\''), QLatin1String("''"));
  const QString out = store_rows(db_file_path(), QStringLiteral("SELECT count(*) FROM sheets WHERE content = '%1' AND need_sync >= 0")
                                                     .arg(quoted))
                          .value(0);
  bool ok = false;
  const int n = out.toInt(&ok);
  return ok ? n : -1;
}

TEST(VelloXvfb, ASecondInstanceHandsItsExchangeFilesToTheRunningOne) {
  if (tools_missing()) GTEST_SKIP() << "no Xvfb or xdotool";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("with spaces")));
  // A name with blanks in a folder with blanks, and an upper-case extension: each path is one
  // argument and reaches the running program whole.
  const QString spaced = dir.filePath(QStringLiteral("with spaces/Trip notes.vello"));
  const QString upper = dir.filePath(QStringLiteral("LOUD.VELLO"));
  const QString spaced_text = QStringLiteral("# Handed over with blanks\nfirst line");
  const QString upper_text = QStringLiteral("# Handed over in capitals\nsecond line");

  WorkspaceOnX app;
  // The files are written while the test still has the store open (the writer reads the
  // exchange password from the settings), before the program starts.
  testsupport::load_sample_library();
  ASSERT_TRUE(write_new_exchange_file(spaced, spaced_text));
  ASSERT_TRUE(write_new_exchange_file(upper, upper_text));
  ASSERT_NO_FATAL_FAILURE(app.start());

  // The second program finds the first one, hands the files over and ends without a window.
  QProcess second;
  second.setProcessEnvironment(app.env);
  second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  second.start(testsupport::binary_dir() + QStringLiteral("/vello"), {spaced, upper});
  ASSERT_TRUE(second.waitForStarted(kWaitMs));
  ASSERT_TRUE(second.waitForFinished(kWaitMs));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);

  // The running program imports both, once each.
  EXPECT_TRUE(testsupport::wait_until([&] {
    return stored_count_with(spaced_text) == 1 && stored_count_with(upper_text) == 1;
  }, kWaitMs)) << stored_count_with(spaced_text) << " " << stored_count_with(upper_text);
  EXPECT_EQ(app.on_x.vello.state(), QProcess::Running);
  app.end();
}

// A mind map opened from the editor with Ctrl+`, a topic renamed in it with real clicks and
// keys and stored, and the map closed by going to another sheet.
TEST(VelloXvfb, AMindMapRenamesATopicIntoTheStoreAndClosesWithAnotherSheet) {
  for (const char* t : {"Xvfb", "xdotool"})
    if (tool(t).isEmpty()) GTEST_SKIP() << "no " << t;
  WorkspaceOnX v;
  ASSERT_NO_FATAL_FAILURE(v.start(QStringLiteral("# A\n- a1")));
  // Below the text: the caret goes to the end of "- a1", a bullet item under the heading.
  ASSERT_EQ(v.xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), v.window, QStringLiteral("1100"),
                   QStringLiteral("700"), QStringLiteral("click"), QStringLiteral("1")}),
            0);
  ASSERT_EQ(v.xdo({QStringLiteral("key"), QStringLiteral("ctrl+grave")}), 0);
  const QString map = v.find_window(QStringLiteral("^A$"));
  v.picture(QStringLiteral("whole_program_mindmap_xvfb"));
  ASSERT_FALSE(map.isEmpty()) << "no mind-map window";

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
  // The topic editor opens over the topic with the caret after "a1"; the keys wait until it has
  // the focus (a window is shown a moment before the server hands it the keys).
  ASSERT_TRUE(testsupport::wait_until([&] { return v.visible_windows().size() > windows; }, kWaitMs))
      << "no topic editor";
  ASSERT_TRUE(testsupport::wait_until([&] {
    const QString focus = run(v.xdotool, {QStringLiteral("getwindowfocus")}, v.env).trimmed();
    return !focus.isEmpty() && focus != map && focus != v.window && v.visible_windows().contains(focus);
  }, kWaitMs)) << "the topic editor has no focus";
  ASSERT_EQ(v.xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("x")}), 0);
  ASSERT_EQ(v.xdo({QStringLiteral("key"), QStringLiteral("Return")}), 0);
  QString stored;
  EXPECT_TRUE(testsupport::wait_until([&] {
    stored = v.stored(v.lib.selected_sheet);
    return stored == QStringLiteral("# A\n- a1x");
  }, kWaitMs))
      << "stored:\n" << stored.toStdString();
  v.picture(QStringLiteral("whole_program_mindmap_renamed_xvfb"));

  // Another sheet: the map closes.
  v.xdo({QStringLiteral("windowactivate"), v.window});
  v.xdo({QStringLiteral("windowfocus"), v.window});
  ASSERT_EQ(v.xdo({QStringLiteral("key"), QStringLiteral("ctrl+Down")}), 0);
  EXPECT_TRUE(testsupport::wait_until([&] { return v.visible_window(QStringLiteral("^A$")).isEmpty(); }, kWaitMs));
  // The map closes before the next sheet fills the editor; the program ends once it is in.
  EXPECT_TRUE(v.settle());
  v.end();
}

// Ctrl+N makes a new sheet and opens it in the editor with the caret in it: everything typed
// from the first key on lands in it and is stored, with or without a click into the editor.
void new_sheet_takes_every_key(bool click) {
  {
    WorkspaceOnX v;
    ASSERT_NO_FATAL_FAILURE(v.start());
    QStringList before;
    ASSERT_TRUE(testsupport::wait_until([&] { return !(before = v.sheet_ids()).isEmpty(); }, kWaitMs));
    // The keys follow at once, as a user's do: nothing waits for the sheet to show.
    ASSERT_EQ(v.xdo({QStringLiteral("key"), QStringLiteral("ctrl+n")}), 0);
    if (click)
      ASSERT_EQ(v.xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), v.window, QStringLiteral("1100"),
                       QStringLiteral("700"), QStringLiteral("click"), QStringLiteral("1")}),
                0);
    ASSERT_EQ(v.xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("--"), QStringLiteral("- a")}), 0);
    ASSERT_EQ(v.xdo({QStringLiteral("key"), QStringLiteral("Return"), QStringLiteral("Tab")}), 0);
    ASSERT_EQ(v.xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("b")}), 0);
    QString added;
    ASSERT_TRUE(testsupport::wait_until([&] {
      for (const QString& id : v.sheet_ids())
        if (!before.contains(id)) added = id;
      return !added.isEmpty();
    }, kWaitMs)) << "no new sheet";
    QString stored;
    EXPECT_TRUE(testsupport::wait_until([&] {
      stored = v.stored(added);
      return stored == QStringLiteral("- a\n\t- b");
    }, kWaitMs)) << "stored:\n" << stored.toStdString();
    v.picture(click ? QStringLiteral("whole_program_new_sheet_click_xvfb") : QStringLiteral("whole_program_new_sheet_xvfb"));
    // The sheet the program showed before keeps its text.
    EXPECT_EQ(v.stored(v.lib.selected_sheet), v.lib.contents.value(v.lib.selected_sheet));
    v.end();
  }
}

TEST(VelloXvfb, CtrlNOpensANewSheetThatTakesEveryKeyTyped) {
  for (const char* t : {"Xvfb", "xdotool"})
    if (tool(t).isEmpty()) GTEST_SKIP() << "no " << t;
  new_sheet_takes_every_key(false);
}

TEST(VelloXvfb, CtrlNOpensANewSheetThatTakesEveryKeyTypedAfterAClickIntoIt) {
  for (const char* t : {"Xvfb", "xdotool"})
    if (tool(t).isEmpty()) GTEST_SKIP() << "no " << t;
  new_sheet_takes_every_key(true);
}

// Chromium takes its trust from the user's NSS database: the test authority goes there, in
// the test's own home, as a user would add a company's authority.
bool trust_in_browser(const QStringList& ca_files) {
  const QString certutil = tool("certutil");
  if (certutil.isEmpty()) return false;
  const QString dir = QDir::homePath() + QStringLiteral("/.pki/nssdb");
  QDir().mkpath(dir);
  const QString db = QStringLiteral("sql:") + dir;
  int code = -1;
  run(certutil, {QStringLiteral("-d"), db, QStringLiteral("-N"), QStringLiteral("--empty-password")},
      QProcessEnvironment::systemEnvironment(), &code);
  if (code != 0) {
    ADD_FAILURE() << "certutil -N: " << code;
    return false;
  }
  int n = 0;
  for (const QString& ca : ca_files) {
    run(certutil, {QStringLiteral("-d"), db, QStringLiteral("-A"), QStringLiteral("-t"), QStringLiteral("C,,"),
                   QStringLiteral("-n"), QStringLiteral("vello-test-%1").arg(++n), QStringLiteral("-i"), ca},
        QProcessEnvironment::systemEnvironment(), &code);
    if (code != 0) {
      ADD_FAILURE() << "certutil -A: " << code << " " << ca.toStdString();
      return false;
    }
  }
  return true;
}

TEST(VelloXvfb, AClickOnWeChatAndTheScanOpenTheWorkspace) {
  for (const char* t : {"Xvfb", "xdotool", "zbarimg", "certutil"})
    if (tool(t).isEmpty()) GTEST_SKIP() << "no " << t;
  // Every service on loopback: the local service with its stand-ins of the sign-in pages.
  testsupport::TestCloud cloud;
  cloud.configure_client();
  cloud.set_latest_build(QString());  // no newer build: the automatic check shows nothing
  ASSERT_TRUE(trust_in_browser({cloud.ca_file()}));
  testsupport::set_deploy_setting(QStringLiteral("analytics_base"), cloud.base() + QStringLiteral("/stats"));
  testsupport::set_deploy_setting(QStringLiteral("wechat_address"), cloud.base() + QStringLiteral("/wechat"));
  testsupport::set_deploy_setting(QStringLiteral("wechat_appid"), QStringLiteral("wxapp"));
  testsupport::set_deploy_setting(QStringLiteral("apple_auth_address"), cloud.base() + QStringLiteral("/apple"));
  testsupport::set_deploy_setting(QStringLiteral("apple_service_id"), QStringLiteral("app.vello.signin"));
  testsupport::set_deploy_setting(QStringLiteral("privacy_page"), cloud.base() + QStringLiteral("/privacy/"));
  testsupport::set_deploy_setting(QStringLiteral("website"), cloud.base() + QStringLiteral("/"));

  VelloOnX on_x;
  ASSERT_TRUE(on_x.start());
  const QProcessEnvironment& env = on_x.env;
  QProcess& vello = on_x.vello;
  auto picture = [&](const char* step) {
    QDir().mkpath(testsupport::binary_dir() + QStringLiteral("/screens"));
    screen(env).save(testsupport::binary_dir() + QStringLiteral("/screens/whole_program_signin_%1.png").arg(QLatin1String(step)));
  };

  // The sign-in screen: a click on the green WeChat button, a real X click.
  const QColor wechat_green(0x00, 0xC8, 0x6A);
  QRect button;
  ASSERT_TRUE(testsupport::wait_until([&] {
    button = area_of(screen(env), wechat_green);
    return button.width() > 100 && button.height() > 20;
  }, 60000));
  picture("1_start");
  const QString xdotool = tool("xdotool");
  int code = -1;
  run(xdotool, {QStringLiteral("mousemove"), QString::number(button.center().x()), QString::number(button.center().y()),
                QStringLiteral("click"), QStringLiteral("1")}, env, &code);
  ASSERT_EQ(code, 0);

  // The QR view shows the program's own code of the page's QR: the phone reads the confirm
  // address from the screen and scans.
  const QString qr_file = testsupport::test_root() + QStringLiteral("/tmp/screen.png");
  const QString confirm = cloud.base() + QStringLiteral("/wechat/connect/confirm?uuid=");
  QString decoded;
  ASSERT_TRUE(testsupport::wait_until([&] {
    screen(env).save(qr_file);
    decoded = run(tool("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), qr_file},
                  QProcessEnvironment::systemEnvironment()).trimmed();
    return decoded.startsWith(confirm);
  }, 60000)) << decoded.toStdString();
  const QString uuid = QUrlQuery(QUrl(decoded).query()).queryItemValue(QStringLiteral("uuid"));
  EXPECT_EQ(decoded, confirm + uuid + QStringLiteral("&chInfo=ch_share__chsub_CopyLink"));
  EXPECT_FALSE(area_of(screen(env), wechat_green).isValid());
  picture("2_qr");
  // The phone confirms the scan, for the account the service knows.
  EXPECT_EQ(cloud.visit(confirm + uuid + QStringLiteral("&account=last")), 200);

  // Signed in: the program talks to the service with the token the scan brought, and the
  // workspace replaces the sign-in screen.
  QString token;
  EXPECT_TRUE(testsupport::wait_until([&] {
    for (const auto& r : cloud.requests()) {
      const QString auth = r.header(QStringLiteral("authorization"));
      if (auth.startsWith(QLatin1String("Bearer ")) && cloud.token_valid(auth.mid(7))) token = auth.mid(7);
    }
    return !token.isEmpty();
  }, 60000));
  const QString window = run(xdotool, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                        QStringLiteral("^Vello$")}, env).split('\n', Qt::SkipEmptyParts).value(0);
  const QPoint origin = window_origin(window, env);
  const int wx = origin.x(), wy = origin.y();
  QColor library;
  EXPECT_TRUE(testsupport::wait_until([&] {
    const QImage shot = screen(env);
    library = shot.pixelColor(wx + 20, wy + 400);
    return library != QColor(Qt::white) && !area_of(shot, wechat_green).isValid();
  }, 30000));
  picture("3_workspace");
  EXPECT_GE(cloud.count(QStringLiteral("getkey")), 1);
  bool session_begun = false;
  for (const auto& r : cloud.requests_for(QStringLiteral("/stats/i")))
    session_begun = session_begun || r.target.contains(QLatin1String("begin_session=1"));
  EXPECT_TRUE(session_begun);

  run(testsupport::binary_dir() + QStringLiteral("/killvello"), {}, env, &code);
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(vello.waitForFinished(kWaitMs));
  EXPECT_EQ(vello.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(vello.exitCode(), 0);

  // The account is stored (the token enciphered), and the sign-in's usage events are queued.
  EXPECT_EQ(user_mgr()->token(), token);
  EXPECT_FALSE(token.isEmpty() || db()->load_info(QStringLiteral("token")).contains(token));
  EXPECT_EQ(library, colors()->library_background());
  TznResults rows;
  run_query(db()->connection(), QStringLiteral("SELECT event FROM countly ORDER BY id"), {}, rows);
  QStringList events;
  for (const auto& row : rows) events << row.value(0);
  const qsizetype click = events.indexOf(QStringLiteral("点击微信登录"));
  EXPECT_GE(click, 0) << events.join(QLatin1Char(' ')).toStdString();
  EXPECT_GT(events.indexOf(QStringLiteral("微信扫码登录成功")), click) << events.join(QLatin1Char(' ')).toStdString();
}


// What the store holds, by one query of one value (empty while the program holds it busy).
QString stored_value(const QString& sql) {
  return store_rows(db_file_path(), sql).value(0);
}

// The whole program toured as a user would, at the screen's PPI: the three context menus opened
// by a right click with an item of each chosen (checked in the store), the theme switched both
// ways from View > Appearance (checked on the editor's page), and the dialogs of the File and
// View menus opened, each lying inside the screen.
void tour(int ppi) {
  WorkspaceOnX v;
  v.ppi = ppi;
  ASSERT_NO_FATAL_FAILURE(v.start());
  const QString tag = QStringLiteral("whole_program_tour_%1ppi").arg(ppi);
  auto step = [&](const char* name) { v.picture(tag + QLatin1Char('_') + QLatin1String(name)); };
  auto key = [&](const QString& keys) {
    QStringList args{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("120")};
    args += keys.split(QLatin1Char(' '));
    return v.xdo(args);
  };
  // A right click at a point of the main window; the popup opens under the pointer.
  auto right_click = [&](int x, int y) {
    return v.xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), v.window, QString::number(x),
                  QString::number(y), QStringLiteral("click"), QStringLiteral("3")});
  };
  const QRect screen_area(0, 0, v.k(1280), v.k(800));
  const QString writing = QStringLiteral("f0000000-0000-4000-8000-000000000001");
  const QString first_card = v.lib.sheet_ids.value(0);
  ASSERT_NE(first_card, v.lib.selected_sheet);

  // ---- the first card's summary: its first line's letters are as tall as the card's scale asks
  {
    const int library_width = std::max(v.k(440), 480);  // the stored width, raised to the least
    const QImage shot = screen(v.env);
    const QRect card(v.wx + library_width - v.k(261) + v.k(9), v.wy + 1 + v.k(9), v.k(243), v.k(122));
    const QRgb face = shot.pixel(card.left() + v.k(12), card.top() + v.k(4));
    auto inked = [&](int y) {
      for (int x = card.left() + v.k(12); x < card.right() - v.k(12); ++x)
        if (std::abs(qGray(shot.pixel(x, y)) - qGray(face)) > 60) return true;
      return false;
    };
    int y = card.top() + v.k(4);
    while (y < card.bottom() && !inked(y)) ++y;
    const int top = y;
    while (y < card.bottom() && inked(y)) ++y;
    EXPECT_GE(y - top, v.k(9)) << "the summary's first line is " << (y - top) << " px tall on a card of " << v.k(122);
    step("0_start");
  }

  // ---- the editor: everything selected, its menu's first item (Cut) empties the sheet
  ASSERT_EQ(v.xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), v.window, QString::number(v.k(1100)),
                   QString::number(v.k(700)), QStringLiteral("click"), QStringLiteral("1")}), 0);
  ASSERT_EQ(key(QStringLiteral("ctrl+a")), 0);
  ASSERT_EQ(right_click(v.k(1100), v.k(700)), 0);
  step("1_editor_menu");
  ASSERT_EQ(key(QStringLiteral("Down Return")), 0);
  EXPECT_TRUE(testsupport::wait_until([&] { return v.stored(v.lib.selected_sheet).isEmpty(); }, kWaitMs))
      << "the editor's Cut did not reach the store";
  ASSERT_EQ(key(QStringLiteral("ctrl+v")), 0);
  EXPECT_TRUE(testsupport::wait_until([&] {
    return v.stored(v.lib.selected_sheet) == v.lib.contents.value(v.lib.selected_sheet);
  }, kWaitMs));

  // ---- a folder: Writing's menu, Sort > by Title
  ASSERT_EQ(right_click(v.k(60), 1 + v.k(234)), 0);
  step("2_folder_menu");
  ASSERT_EQ(key(QStringLiteral("Down Down Down Right Down Return")), 0);
  EXPECT_TRUE(testsupport::wait_until([&] {
    return stored_value(QStringLiteral("SELECT sort_type FROM groups WHERE guid = '%1';").arg(writing)) == QLatin1String("1");
  }, kWaitMs)) << "the folder's Sort did not reach the store";
  step("3_sorted");

  // ---- a card: the first card's menu, Move to Trash (its last item)
  const int library_width = std::max(v.k(440), 480);  // the stored width, raised to the least
  ASSERT_EQ(right_click(library_width - v.k(261) + v.k(130), 1 + v.k(70)), 0);
  step("4_card_menu");
  ASSERT_EQ(key(QStringLiteral("Up Return")), 0);
  EXPECT_TRUE(testsupport::wait_until([&] {
    return stored_value(QStringLiteral("SELECT folder FROM sheets WHERE guid = '%1';").arg(first_card)) == QLatin1String("1");
  }, kWaitMs)) << "the card's Move to Trash did not reach the store";

  // ---- View > Appearance, both ways: the menu bar shows under the pointer at the top, its View
  // menu opens with a click, Appearance's sub-menu with another.
  auto newest_window = [&](const QStringList& before) {
    QString id;
    testsupport::wait_until([&] {
      for (const QString& w : v.visible_windows())
        if (!before.contains(w)) id = w;
      return !id.isEmpty();
    }, 10000);
    return id;
  };
  auto click_at = [&](int x, int y) {
    return v.xdo({QStringLiteral("mousemove"), QString::number(x), QString::number(y), QStringLiteral("click"),
                  QStringLiteral("1")});
  };
  // A menu of the bar, whose button is centred at x: the bar slides in under the pointer at the
  // window's top. A slow program (the sanitizer build), or one that takes a while to see that a
  // closed dialog gave its window back, may hide the bar again before the click, so the hover
  // and click are tried again.
  auto bar_menu = [&](int x) {
    const QStringList before = v.visible_windows();
    QString menu;
    for (int attempt = 0; attempt < 3 && menu.isEmpty(); ++attempt) {
      v.xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), v.window, QString::number(v.k(600)),
             QString::number(v.k(8))});
      testsupport::wait_until([] { return false; }, 1000);
      v.xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), v.window, QString::number(v.k(x)),
             QString::number(v.k(13)), QStringLiteral("click"), QStringLiteral("1")});
      menu = newest_window(before);
    }
    return menu;
  };
  auto page_colour = [&] { return v.pixel(v.k(1100), v.k(700)); };
  auto hex = [](const QColor& c) { return c.name(QColor::HexRgb).mid(1).toUpper(); };
  for (const char* theme : {"dark", "light"}) {
    const bool dark = theme == QLatin1String("dark");
    // The bar slides in under the pointer; a slow program (the sanitizer build) may not show it
    // before the click, so the hover and click are tried again.
    const QString view_menu = bar_menu(203);
    ASSERT_FALSE(view_menu.isEmpty()) << "no View menu";
    const QRect vm = v.geometry(view_menu);
    QStringList before = v.visible_windows();
    // Hide Library, Mind Map | Statistics | Appearance
    ASSERT_EQ(click_at(vm.x() + v.k(40), vm.y() + v.k(4 + 25 + 25 + 10 + 25 + 10 + 12)), 0);
    const QString appearance = newest_window(before);
    ASSERT_FALSE(appearance.isEmpty()) << "no Appearance menu";
    step(dark ? "5_appearance_dark" : "7_appearance_light");
    const QRect am = v.geometry(appearance);
    ASSERT_EQ(click_at(am.x() + v.k(40), am.y() + v.k(4 + (dark ? 25 : 0) + 12)), 0);
    theme_mgr()->set_cur_theme(QLatin1String(theme));
    const QString expected = hex(colors()->editor_background());
    QString seen;
    EXPECT_TRUE(testsupport::wait_until([&] { return (seen = page_colour()) == expected; }, 10000))
        << theme << ": the editor's page is " << seen.toStdString() << ", not " << expected.toStdString();
    step(dark ? "6_dark" : "8_light");
  }

  // ---- the dialogs of the File and View menus, each inside the screen
  auto dialog = [&](const char* name, const std::function<void()>& open,
                    const QString& close_keys = QStringLiteral("Escape")) -> QRect {
    const QStringList before = v.visible_windows();
    open();
    const QString id = newest_window(before);
    EXPECT_FALSE(id.isEmpty()) << name << " did not open";
    if (id.isEmpty()) return {};
    const QRect g = v.geometry(id);
    EXPECT_TRUE(screen_area.contains(g)) << name << " lies at " << g.x() << "," << g.y() << " " << g.width() << "x"
                                    << g.height();
    step(name);
    key(close_keys);
    EXPECT_TRUE(testsupport::wait_until([&] { return !v.visible_windows().contains(id); }, 10000)) << name;
    return g;
  };
  auto file_item = [&](int row_centre, int sub_row_centre) {
    return [&, row_centre, sub_row_centre] {
      const QString file_menu = bar_menu(45);
      ASSERT_FALSE(file_menu.isEmpty()) << "no File menu";
      const QRect fm = v.geometry(file_menu);
      const QStringList before = v.visible_windows();
      click_at(fm.x() + v.k(40), fm.y() + v.k(row_centre));
      if (sub_row_centre >= 0) {
        const QString sub = newest_window(before);
        ASSERT_FALSE(sub.isEmpty()) << "no sub-menu";
        const QRect sm = v.geometry(sub);
        click_at(sm.x() + v.k(40), sm.y() + v.k(sub_row_centre));
      }
      // The menus close before the dialog opens; a slow program still shows them for a while,
      // and they are no dialog.
      EXPECT_TRUE(testsupport::wait_until([&] { return !v.visible_windows().contains(file_menu); }, 10000))
          << "the File menu stayed open";
    };
  };
  // The main window small, in the screen's top left corner: a dialog centred on it would stick
  // out over the screen's edges.
  v.xdo({QStringLiteral("windowsize"), v.window, QString::number(v.k(640)), QString::number(v.k(420))});
  v.xdo({QStringLiteral("windowmove"), v.window, QStringLiteral("0"), QStringLiteral("0")});
  ASSERT_TRUE(testsupport::wait_until([&] { return v.geometry(v.window) == QRect(0, 0, v.k(640), v.k(420)); }, 10000))
      << "the main window did not move";
  v.wx = v.wy = 0;
  // File: New Sheet, New Folder | Prev, Next | Trash | Import, Export, Publishing | Preferences...
  const QRect preferences = dialog("9_preferences", [&] { key(QStringLiteral("ctrl+alt+comma")); });
  EXPECT_GE(preferences.width(), v.k(700));  // drawn at the screen's PPI
  dialog("10_import", file_item(16 + 2 * 25 + 2 * 10 + 25 + 10 + 25 + 10, 16));
  dialog("11_export_image", file_item(16 + 2 * 25 + 2 * 10 + 25 + 10 + 25 + 10 + 25, 16));
  dialog("12_statistics", [&] {
    v.xdo({QStringLiteral("windowactivate"), v.window});
    v.xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), v.window, QString::number(v.k(600)),
           QString::number(v.k(300)), QStringLiteral("click"), QStringLiteral("1")});
    key(QStringLiteral("ctrl+6"));
  }, QStringLiteral("ctrl+6"));
  v.end();
}

TEST(VelloXvfb, TourAt96Ppi) {
  for (const char* t : {"Xvfb", "xdotool"})
    if (tool(t).isEmpty()) GTEST_SKIP() << "no " << t;
  tour(96);
}

TEST(VelloXvfb, TourAt192Ppi) {
  for (const char* t : {"Xvfb", "xdotool"})
    if (tool(t).isEmpty()) GTEST_SKIP() << "no " << t;
  tour(192);
}

}  // namespace
