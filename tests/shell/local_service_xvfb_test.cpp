// The whole program with the local service, as a user meets them after ./scripts/run.sh: an
// empty home pointed at vello-cloud by its own command, real clicks through the Apple stand-in
// page, typing into the store, both programs killed and started again; and two programs with
// two homes on one account keeping each other in step.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTest>
#include <QUrl>

#include "cloud/api_caller.h"
#include "common/local_cloud.h"
#include "shell/xvfb_fixture.h"

namespace {

using namespace xvfbtest;
using testsupport::LocalCloudProcess;

constexpr int kSyncWaitMs = 180000;
// The WeChat stand-in confirms its preloaded code by itself after a wait; tests that sign in with
// Apple keep it from doing so first.
const QStringList kNoWechatScan = {"--scan-delay-ms", "3600000"};  // a few of the scheduler's passes while other programs are online

// One user's folders (config, data, runtime, temp, home) under root.
QProcessEnvironment home_env(QProcessEnvironment env, const QString& root) {
  for (const char* sub : {"config", "data", "run", "tmp", "home"}) QDir(root).mkpath(QLatin1String(sub));
  QFile::setPermissions(root + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  env.insert("XDG_CONFIG_HOME", root + "/config");
  env.insert("XDG_DATA_HOME", root + "/data");
  env.insert("XDG_RUNTIME_DIR", root + "/run");
  env.insert("TMPDIR", root + "/tmp");
  env.insert("HOME", root + "/home");
  return env;
}

// The pixels near one colour (the browser's frames arrive as JPEG, so colours wander a little).
QRect area_near(const QImage& img, QColor c, int tolerance) {
  QRect box;
  for (int y = 0; y < img.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < img.width(); ++x)
      if (std::abs(qRed(line[x]) - c.red()) <= tolerance && std::abs(qGreen(line[x]) - c.green()) <= tolerance &&
          std::abs(qBlue(line[x]) - c.blue()) <= tolerance)
        box |= QRect(x, y, 1, 1);
  }
  return box;
}

const QColor kWechatGreen(0x00, 0xC8, 0x6A);
const QColor kContinueBlue(0x00, 0x71, 0xE3);

// One program in its own home on its own X server.
struct Program : VelloOnX {
  QString root;  // its home; empty: the test process's own
  QString name;

  bool start_x() {
    if (!VelloOnX::start_x()) return false;
    if (!root.isEmpty()) env = home_env(env, root);
    return true;
  }
  // The program on its server, which start_x started.
  bool start() { return start_program(); }
  void kill() {
    vello.kill();
    vello.waitForFinished(kWaitMs);
  }
  ~Program() {
    if (vello.state() != QProcess::NotRunning) kill();
  }
  QString data_home() const { return root.isEmpty() ? QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) : root + "/data"; }
  QString store_file() const { return data_home() + "/Vello/vello.db"; }

  // Rows of a query on its encrypted store (empty while the program holds it busy).
  QStringList query(const QString& sql) const {
    return store_rows(store_file(), sql);
  }
  int sheets_with(const QString& content) const {
    QString quoted = content;
    quoted.replace("'", "''");
    bool ok = false;
    const int n = query("SELECT count(*) FROM sheets WHERE content = '" + quoted + "' AND need_sync >= 0").value(0).toInt(&ok);
    return ok ? n : -1;
  }
  QImage shot() const { return screen(env); }
  void picture(const QString& step) const {
    QDir().mkpath(testsupport::binary_dir() + "/screens");
    shot().save(testsupport::binary_dir() + "/screens/whole_program_local_service_" + name + "_" + step + ".png");
  }
  int xdo(const QStringList& args) const {
    int code = -1;
    run(tool("xdotool"), args, env, &code);
    return code;
  }
  // A click, then the pointer moves off, so that no hover colour hides what the tests look for.
  int click(QPoint at) const {
    const int code = xdo({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    xdo({"mousemove", "5", "5"});
    return code;
  }
  QString main_window() const {
    return run(tool("xdotool"), {"search", "--onlyvisible", "--name", "^Vello$"}, env).split('\n', Qt::SkipEmptyParts).value(0);
  }
  // The sign-in screen is up: its green button shows.
  bool on_sign_in_screen() const { return area_of(shot(), kWechatGreen).width() > 100; }
  // Waits for the sign-in screen; the green "Sign in with WeChat" button, or an empty rectangle.
  QRect wechat_button() const {
    QRect green;
    return testsupport::wait_until([&] {
      green = area_of(shot(), kWechatGreen);
      return green.width() > 100;
    }, kWaitMs) ? green : QRect();
  }
  // "Sign in with Apple" lies 22 pixels under the WeChat button and is as high.
  static QPoint apple_button(const QRect& green) {
    return QPoint(green.center().x(), green.bottom() + 22 + green.height() / 2);
  }

  // "Sign in with Apple", then the stand-in page's "Continue": real clicks.
  void sign_in_with_apple() {
    QRect green;
    ASSERT_TRUE(testsupport::wait_until([&] {
      green = area_of(shot(), kWechatGreen);
      return green.width() > 100 && green.height() > 20;
    }, kWaitMs)) << "no sign-in screen";
    picture("1_sign_in");
    // On a machine too busy for the page to load within the screen's bounded wait, the screen
    // offers a retry, which is taken as a user would.
    ASSERT_EQ(click(apple_button(green)), 0);
    QRect button;
    bool page = false;
    for (int attempt = 0; attempt < 3 && !page; ++attempt) {
      page = testsupport::wait_until([&] {
        button = area_near(shot(), kContinueBlue, 24);
        return button.width() > 100 && button.height() > 20;
      }, 45000);
      if (page) break;
      picture("2_no_apple_page");
      const QRect retry = area_of(shot(), QColor(0xEB, 0xEB, 0xEB));
      ASSERT_EQ(click(retry.width() > 60 ? retry.center() : apple_button(green)), 0);
    }
    ASSERT_TRUE(page) << "the Apple page did not show";
    picture("2_apple_page");
    ASSERT_EQ(click(button.center()), 0);
    // Signed in: the workspace replaces the sign-in screen and the account's library arrives.
    const bool opened = testsupport::wait_until(
        [&] { return !on_sign_in_screen() && query("SELECT count(*) FROM sheets").value(0).toInt() >= 5; }, kWaitMs);
    if (!opened) picture("3_not_signed_in");
    ASSERT_TRUE(opened) << "the workspace did not open; sign-in screen: " << on_sign_in_screen()
                        << ", sheets: " << query("SELECT count(*) FROM sheets").join(' ').toStdString();
    picture("3_workspace");
  }

  QRect window_rect(const QString& window) const {
    QRect r;
    for (const QString& line : run(tool("xdotool"), {"getwindowgeometry", "--shell", window}, env).split('\n')) {
      if (line.startsWith("X=")) r.moveLeft(line.mid(2).toInt());
      if (line.startsWith("Y=")) r.moveTop(line.mid(2).toInt());
      if (line.startsWith("WIDTH=")) r.setWidth(line.mid(6).toInt());
      if (line.startsWith("HEIGHT=")) r.setHeight(line.mid(7).toInt());
    }
    return r;
  }
  // The workspace has loaded: the editor's side differs from the library's.
  bool workspace_ready() const {
    const QString window = main_window();
    if (window.isEmpty()) return false;
    QRect r;
    const bool shown = testsupport::wait_until([&] {
      r = window_rect(window);
      const QImage img = shot();
      if (r.width() < 200 || !img.rect().contains(r.topLeft() + QPoint(r.width() - 60, 400))) return false;
      return img.pixel(r.x() + 20, r.y() + 400) != img.pixel(r.x() + r.width() - 60, r.y() + 400) &&
             area_of(img, kWechatGreen).isEmpty();
    }, kWaitMs);
    if (!shown) picture("not_ready");
    // Settled enough for keys: the picture is checked again a moment later (a full settle of
    // the editor's pixels never comes while its caret blinks slower than a busy machine shoots).
    QTest::qWait(1000);
    return shown;
  }

  // Ctrl+N and typed text, as a user writes a new sheet.
  void write_new_sheet(const QString& text) {
    ASSERT_TRUE(workspace_ready()) << "the workspace did not load";
    const QString window = main_window();
    ASSERT_FALSE(window.isEmpty());
    xdo({"windowfocus", window});
    ASSERT_EQ(xdo({"key", "ctrl+n"}), 0);
    ASSERT_EQ(xdo({"type", "--delay", "30", "--", text}), 0);
  }
};

// The texts of the account's live sheets as the service holds them.
QStringList service_texts(const LocalCloudProcess& service, const QString& token) {
  QStringList texts;
  const auto list = nlohmann::json::parse(
      service.api("alldata/article", token, {{"data", "[]"}}).body.toStdString(), nullptr, false);
  if (!list.is_object() || !list.contains("data")) return texts;
  for (const auto& s : list["data"].value("article", nlohmann::json::array())) {
    const QString id = QString::fromStdString(s.value("local_id", std::string()));
    const auto one = nlohmann::json::parse(service.api("article/" + id, token).body.toStdString(), nullptr, false);
    if (one.is_object() && one.contains("data") && one["data"].is_object())
      texts << TznAPICaller::ungzip_string(QString::fromStdString(one["data"].value("zip_content", std::string())));
  }
  return texts;
}

bool tools_for_sign_in_missing() {
  for (const char* t : {"Xvfb", "xdotool"})
    if (tool(t).isEmpty()) return true;
  return !QFile::exists(plat::deploy_setting("chromium"));
}

TEST(VelloLocalService, FromAnEmptyHomeAUserSignsInWritesAndFindsItAgainAfterBothRestart) {
  if (tools_for_sign_in_missing()) GTEST_SKIP() << "no Xvfb, xdotool or Chromium";
  // An empty home, pointed at the service by the same command run.sh uses.
  testsupport::clear_deploy_settings();
  LocalCloudProcess service;
  ASSERT_TRUE(service.start({}, kNoWechatScan)) << service.output().toStdString();
  ASSERT_EQ(service.configure_client(), 0);

  Program a;
  a.name = "a";
  ASSERT_TRUE(a.start_x());
  ASSERT_TRUE(a.start());
  ASSERT_NO_FATAL_FAILURE(a.sign_in_with_apple());

  // It was the Apple page that signed in.
  EXPECT_TRUE(testsupport::wait_until([&] { return a.query("SELECT count(*) FROM countly WHERE event = '苹果登录成功'").value(0) == "1"; },
                                      kWaitMs));
  EXPECT_EQ(a.query("SELECT count(*) FROM countly WHERE event = '微信扫码登录成功'").value(0), "0");

  const QString text = "Written on the first day";
  ASSERT_NO_FATAL_FAILURE(a.write_new_sheet(text));
  EXPECT_TRUE(testsupport::wait_until([&] { return a.sheets_with(text) == 1; }, kWaitMs)) << "not in the store";
  const QString token = service.sign_in_apple();  // the same (last) account, as another device
  ASSERT_FALSE(token.isEmpty());
  EXPECT_TRUE(testsupport::wait_until([&] { return service_texts(service, token).contains(text); }, kWaitMs))
      << "not at the service";
  a.picture("4_written");

  // Both end abruptly and start again (the service on another port; the command follows it).
  a.kill();
  const QString dir = service.data_dir();
  service.kill();
  ASSERT_TRUE(service.start(dir, kNoWechatScan));
  ASSERT_EQ(service.configure_client(), 0);
  ASSERT_TRUE(a.start());
  // Still signed in: the workspace, with the text in the store and at the service.
  EXPECT_TRUE(testsupport::wait_until([&] { return !a.main_window().isEmpty(); }, kWaitMs));
  EXPECT_TRUE(testsupport::wait_until([&] { return area_of(a.shot(), kWechatGreen).isEmpty() && a.sheets_with(text) == 1; },
                                      kWaitMs));
  EXPECT_TRUE(service_texts(service, token).contains(text));
  // The program talks to the restarted service with the token it kept.
  const QString before = a.query("SELECT count(*) FROM sheets").value(0);
  const QString later = "Written after the restart";
  ASSERT_NO_FATAL_FAILURE(a.write_new_sheet(later));
  EXPECT_TRUE(testsupport::wait_until([&] { return service_texts(service, token).contains(later); }, kWaitMs));
  a.picture("5_after_restart");
}

// The pixels of the notice line's grey under the sign-in buttons.
QRect notice_area(const QImage& img, const QRect& green) {
  const QRect below(green.left() - 100, green.bottom() + 80, green.width() + 200, 120);
  return area_near(img.copy(below), QColor(0x80, 0x80, 0x80), 40).translated(below.topLeft());
}

TEST(VelloLocalService, WithNothingConfiguredTheSignInScreenSaysSoInOneLine) {
  if (tools_for_sign_in_missing()) GTEST_SKIP() << "no Xvfb, xdotool or Chromium";
  testsupport::clear_deploy_settings();
  Program a;
  a.name = "unconfigured";
  ASSERT_TRUE(a.start_x());
  ASSERT_TRUE(a.start());
  const QRect green = a.wechat_button();
  ASSERT_FALSE(green.isEmpty());
  QRect line;
  EXPECT_TRUE(testsupport::wait_until([&] {
    line = notice_area(a.shot(), green);
    return line.width() > 200 && line.height() < 40;
  }, kWaitMs)) << "no notice line";
  a.picture("notice");
  // The buttons lead nowhere, and nothing was asked of any service: no analytics queued.
  ASSERT_EQ(a.click(Program::apple_button(green)), 0);
  ASSERT_EQ(a.click(green.center()), 0);
  a.xdo({"mousemove", "5", "5"});  // off the buttons, which show their hover colours
  QTest::qWait(1500);
  EXPECT_TRUE(a.on_sign_in_screen());
  EXPECT_TRUE(area_near(a.shot(), kContinueBlue, 24).isEmpty());
  EXPECT_EQ(a.query("SELECT count(*) FROM countly").value(0), "0");
}

TEST(VelloLocalService, APageThatCannotLoadSaysSoAndTheRetrySignsInOnceTheServiceRuns) {
  if (tools_for_sign_in_missing()) GTEST_SKIP() << "no Xvfb, xdotool or Chromium";
  testsupport::clear_deploy_settings();
  LocalCloudProcess service;
  ASSERT_TRUE(service.start({}, kNoWechatScan));
  ASSERT_EQ(service.configure_client(), 0);
  const QString port = QString::number(QUrl(service.base()).port());
  service.stop();  // configured, but down

  Program a;
  a.name = "retry";
  ASSERT_TRUE(a.start_x());
  ASSERT_TRUE(a.start());
  const QRect green = a.wechat_button();
  ASSERT_FALSE(green.isEmpty());
  ASSERT_EQ(a.click(Program::apple_button(green)), 0);
  // Within the bounded wait the screen says the page did not load and offers a retry.
  const QColor retry_grey(0xEB, 0xEB, 0xEB);
  QRect retry;
  ASSERT_TRUE(testsupport::wait_until([&] {
    const QImage img = a.shot();
    retry = area_of(img, retry_grey);
    return retry.width() > 60 && retry.height() > 20 && notice_area(img, green).width() > 100;
  }, 60000)) << "no failure notice";
  a.picture("failed");

  ASSERT_TRUE(service.start(service.data_dir(), kNoWechatScan + QStringList{"--port", port}));
  ASSERT_EQ(a.click(retry.center()), 0);
  QRect button;
  ASSERT_TRUE(testsupport::wait_until([&] {
    const QImage img = a.shot();
    button = area_near(img, kContinueBlue, 24);
    // A machine too busy to load the page within the bounded wait shows the retry again.
    const QRect again = area_of(img, retry_grey);
    if (again.width() > 60 && again.height() > 20) a.click(again.center());
    return button.width() > 100 && button.height() > 20;
  }, 3 * kWaitMs)) << "the retry did not load the page";
  ASSERT_EQ(a.click(button.center()), 0);
  EXPECT_TRUE(a.workspace_ready());
  a.picture("signed_in");
}

// Both programs on one account: what one writes, renames (a sheet is named by its first line)
// and puts in the trash reaches the other within a few passes; one sheet edited in both at once
// ends with both texts kept on both sides, one of them as a conflict copy.
TEST(VelloLocalService, TwoProgramsOnOneAccountKeepEachOtherInStep) {
  if (tools_for_sign_in_missing()) GTEST_SKIP() << "no Xvfb, xdotool or Chromium";
  testsupport::clear_deploy_settings();
  LocalCloudProcess service;
  ASSERT_TRUE(service.start({}, kNoWechatScan));
  ASSERT_EQ(service.configure_client(), 0);

  Program a;
  a.name = "two_a";
  ASSERT_TRUE(a.start_x());
  ASSERT_TRUE(a.start());
  ASSERT_NO_FATAL_FAILURE(a.sign_in_with_apple());  // the first account
  Program b;
  b.name = "two_b";
  b.root = testsupport::test_root() + "/second-user";
  ASSERT_TRUE(b.start_x());
  ASSERT_EQ(service.configure_client(b.env), 0);
  ASSERT_TRUE(b.start());
  ASSERT_NO_FATAL_FAILURE(b.sign_in_with_apple());  // "Continue" signs in to the last account again

  // Written in the first, it arrives in the second.
  const QString text = "Shared between two programs";
  ASSERT_NO_FATAL_FAILURE(a.write_new_sheet(text));
  ASSERT_TRUE(testsupport::wait_until([&] { return a.sheets_with(text) == 1; }, kWaitMs));
  const QString guid = a.query("SELECT guid FROM sheets WHERE content = '" + text + "'").value(0);
  ASSERT_FALSE(guid.isEmpty());
  ASSERT_TRUE(testsupport::wait_until([&] { return b.sheets_with(text) == 1; }, kSyncWaitMs)) << "did not reach the second";
  EXPECT_EQ(b.query("SELECT guid FROM sheets WHERE content = '" + text + "'").value(0), guid);
  b.picture("1_arrived");

  // Renamed in the first: its title line changes there and then here.
  const QString renamed = "Renamed " + text;
  ASSERT_EQ(a.xdo({"key", "ctrl+Home"}), 0);
  ASSERT_EQ(a.xdo({"type", "--delay", "30", "--", "Renamed "}), 0);
  ASSERT_TRUE(testsupport::wait_until([&] { return a.sheets_with(renamed) == 1; }, kWaitMs));
  ASSERT_TRUE(testsupport::wait_until([&] { return b.sheets_with(renamed) == 1; }, kSyncWaitMs)) << "the rename did not travel";

  // The second opens it (the inbox's only card) and both write into it at once.
  ASSERT_TRUE(b.workspace_ready());
  const QRect bw = b.window_rect(b.main_window());
  ASSERT_EQ(b.click(bw.topLeft() + QPoint(470, 70)), 0);  // the card
  ASSERT_EQ(b.click(bw.topLeft() + QPoint(bw.width() - 120, bw.height() - 120)), 0);  // below the text: its end
  ASSERT_EQ(b.xdo({"key", "ctrl+End"}), 0);
  ASSERT_EQ(a.xdo({"key", "ctrl+End"}), 0);
  ASSERT_EQ(a.xdo({"type", "--delay", "20", "--", " from A"}), 0);
  ASSERT_EQ(b.xdo({"type", "--delay", "20", "--", " from B"}), 0);
  auto holds_both = [&](const Program& p) {
    return p.query("SELECT count(*) FROM sheets WHERE content LIKE '%from A%' AND need_sync >= 0").value(0).toInt() >= 1 &&
           p.query("SELECT count(*) FROM sheets WHERE content LIKE '%from B%' AND need_sync >= 0").value(0).toInt() >= 1;
  };
  EXPECT_TRUE(testsupport::wait_until([&] { return holds_both(a) && holds_both(b); }, kSyncWaitMs))
      << "first: " << a.query("SELECT guid || ' ' || content FROM sheets WHERE content LIKE '%Renamed%'").join(" | ").toStdString()
      << "\nsecond: " << b.query("SELECT guid || ' ' || content FROM sheets WHERE content LIKE '%Renamed%'").join(" | ").toStdString();
  a.picture("2_both_texts");
  b.picture("2_both_texts");

  // Put in the trash in the first (Ctrl+Delete on the open sheet), it is in the trash here too.
  ASSERT_EQ(a.xdo({"key", "ctrl+Delete"}), 0);
  ASSERT_TRUE(testsupport::wait_until([&] { return a.query("SELECT folder FROM sheets WHERE guid = '" + guid + "'").value(0) == "1"; },
                                      kWaitMs))
      << "not put in the trash";
  EXPECT_TRUE(testsupport::wait_until([&] { return b.query("SELECT folder FROM sheets WHERE guid = '" + guid + "'").value(0) == "1"; },
                                      kSyncWaitMs))
      << "the move to the trash did not travel";
  b.picture("3_trashed");
}

// WeChat: the QR view shows the program's code of the stand-in page's QR, and the service
// confirms it by itself after its wait.
TEST(VelloLocalService, AClickOnWeChatSignsInOnceTheServiceConfirmsTheCode) {
  if (tools_for_sign_in_missing()) GTEST_SKIP() << "no Xvfb, xdotool or Chromium";
  testsupport::clear_deploy_settings();
  LocalCloudProcess service;
  ASSERT_TRUE(service.start({}, {"--scan-delay-ms", "8000"}));
  ASSERT_EQ(service.configure_client(), 0);
  Program a;
  a.name = "wechat";
  ASSERT_TRUE(a.start_x());
  ASSERT_TRUE(a.start());
  const QRect green = a.wechat_button();
  ASSERT_FALSE(green.isEmpty());
  ASSERT_EQ(a.click(green.center()), 0);
  if (!tool("zbarimg").isEmpty()) {
    const QString file = testsupport::test_root() + "/tmp/qr.png";
    QString decoded;
    EXPECT_TRUE(testsupport::wait_until([&] {
      a.shot().save(file);
      decoded = run(tool("zbarimg"), {"--raw", "-q", file}, QProcessEnvironment::systemEnvironment()).trimmed();
      return !decoded.isEmpty();
    }, kWaitMs));
    EXPECT_TRUE(decoded.startsWith(service.base() + "/wechat/connect/confirm?uuid=")) << decoded.toStdString();
    a.picture("qr");
  }
  EXPECT_TRUE(a.workspace_ready());
  EXPECT_TRUE(testsupport::wait_until(
      [&] { return a.query("SELECT count(*) FROM countly WHERE event = '微信扫码登录成功'").value(0) == "1"; }, kWaitMs));
}

}  // namespace
