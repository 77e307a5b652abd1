// The sign-in screen with both flows in Chromium against loopback fakes of the WeChat page, the
// API host and Apple's page (plain HTTP on three ports), with real clicks and virtual time for
// the view changes and the delayed failure.
#include <gtest/gtest.h>

#include <algorithm>

#include <signal.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTest>

#include "browser/browser_test_support.h"
#include "cloud/alpha_form.h"
#include "cloud/login_panel.h"
#include "common/test_cloud.h"
#include "common/test_support.h"
#include "foundation/delay.h"
#include "foundation/messages.h"
#include "foundation/ui/animate.h"
#include "foundation/ui/msgbox.h"
#include "foundation/ui/timer_driver.h"
#include "foundation/ui/ui_common.h"
#include "platform/browser/browser_view.h"
#include "store/user_mgr.h"

using namespace browsertest;
using testsupport::wait_until;

namespace {

constexpr const char* kWxPage = "<html><body><div><img src='/connect/qrcode/0a1B2c3D4e'></div></body></html>";
constexpr const char* kNoQrPage = "<html><body>busy</body></html>";

// The three services and the screen in a window of its own. Everything the services must do
// from the first request on is set before the screen exists, as both pages load at once.
struct SignInOptions {
  bool apple_reachable = true;
  bool hold_apple = false;  // Apple's page keeps loading until the test releases it
  QByteArray wx_page = kWxPage;
  QByteArray apple_more;          // more of Apple's page, after its links
  QHash<QString, QByteArray> pages;  // more pages by path, served by each of the three
  bool api_by_name = false;       // the API host is "localhost", another site than the other pages'
};

// "{api}" in the pages stands for the API host's address.
struct SignIn {
  LoopbackServer wx, api, apple;
  QString api_base;
  QHash<QString, QByteArray> pages;
  QByteArray wx_page;
  QByteArray apple_token = "apple-token-1";
  QList<TznLoginEvent> events;
  QStringList opened;
  int logged_in = 0;
  TznMessageObserver observer{[this](int msg, qintptr, qintptr) {
    if (msg == MSG_LOGGED_IN) ++logged_in;
  }};
  std::unique_ptr<QWidget> window;
  TznLoginPanel* panel = nullptr;

  explicit SignIn(const SignInOptions& o = {}) : pages(o.pages), wx_page(o.wx_page) {
    use_built_subprocess();
    if (o.hold_apple) apple.hold();
    api_base = o.api_by_name ? QStringLiteral("http://localhost:%1").arg(QUrl(api.base()).port()) : api.base();
    wx.set_handler([this](const QString& target) -> QPair<int, QByteArray> {
      if (pages.contains(target)) return {200, page(target)};
      if (target.startsWith(QLatin1String("/connect/qrconnect?")))
        return {200, QByteArray(wx_page).replace("{api}", api_base.toUtf8())};
      return {404, "<html></html>"};
    });
    api.set_handler([this](const QString& target) -> QPair<int, QByteArray> {
      if (pages.contains(target)) return {200, page(target)};
      if (target.startsWith(QLatin1String("/api/v1/login/web/apple")))
        return {200, "<html><body><token>" + apple_token + "</token><error></error></body></html>"};
      return {200, "<html><body>signed in</body></html>"};
    });
    apple.set_handler([this, more = o.apple_more](const QString& target) -> QPair<int, QByteArray> {
      if (pages.contains(target)) return {200, page(target)};
      if (!target.startsWith(QLatin1String("/auth/authorize?"))) return {404, "<html></html>"};
      return {200, "<html><body style='margin:0'>"
                   "<form method='get' action='" + api.base().toUtf8() + "/api/v1/login/web/apple'>"
                   "<button id=go style='position:absolute;left:0;top:0;width:300px;height:150px'>Continue</button>"
                   "</form>"
                   "<a style='position:absolute;left:0;top:200px;width:300px;height:60px;display:block' "
                   "href='" + wx.base().toUtf8() + "/elsewhere'>other site</a>"
                   "<a style='position:absolute;left:0;top:300px;width:300px;height:60px;display:block' "
                   "href='file:///etc/hostname'>a file</a>" +
                   QByteArray(more).replace("{api}", api_base.toUtf8()) + "</body></html>"};
    });
    testsupport::set_deploy_setting(QStringLiteral("wechat_address"), wx.base());
    testsupport::set_deploy_setting(QStringLiteral("wechat_appid"), QStringLiteral("wxapp"));
    testsupport::set_deploy_setting(QStringLiteral("api_base"), api_base);
    testsupport::set_deploy_setting(QStringLiteral("apple_auth_address"),
                                    o.apple_reachable ? apple.base() : QStringLiteral("http://127.0.0.1:9"));
    testsupport::set_deploy_setting(QStringLiteral("apple_service_id"), QStringLiteral("app.vello.signin"));
    set_login_event_sink([this](TznLoginEvent e) { events << e; });
    set_open_url_hook([this](const QUrl& u) { opened << u.toString(); });
    window = std::make_unique<QWidget>();
    window->resize(900, 640);
    panel = new TznLoginPanel(window.get());
    panel->setGeometry(0, 0, 900, 640);
    panel->init(window.get());
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  ~SignIn() {
    panel->uninit();
    delete panel;
    set_login_event_sink({});
    set_open_url_hook({});
    free_alpha_form();
  }
  QByteArray page(const QString& path) const {
    return QByteArray(pages.value(path)).replace("{api}", api_base.toUtf8());
  }
  void click(QWidget* w, QPoint at = {}) {
    QTest::mouseClick(w, Qt::LeftButton, {}, at.isNull() ? w->rect().center() : at);
  }
};

// The parent of a process, from /proc (0 when it cannot be read).
int parent_of(int pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray stat = f.readAll();
  // "pid (name) state ppid ...": the name may hold blanks, so count from its closing bracket.
  return stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(1).toInt();
}

QString decode_qr(const QImage& image) {
  const QString path = testsupport::test_root() + QStringLiteral("/tmp/qr.png");
  image.save(path);
  QProcess p;
  p.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
  p.waitForFinished(20000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

}  // namespace

TEST(SignInWeChat, QrDecodesToTheConfirmAddressAndTheScanSignsInOnce) {
  TznVirtualTime vt;
  SignIn s;
  ASSERT_TRUE(wait_until([&] { return s.panel->got_qr(); }, 60000));
  s.click(s.panel->wechat_btn());
  EXPECT_FALSE(s.panel->qr()->isHidden());
  EXPECT_TRUE(s.panel->logo()->isHidden());
  EXPECT_TRUE(s.panel->progressbar()->isHidden());  // the QR was there already
  EXPECT_FALSE(alpha_form()->isVisible());
  EXPECT_EQ(s.panel->qr()->size(), QSize(180, 180));
  EXPECT_EQ(decode_qr(s.panel->qr()->image()),
            s.wx.base() + QStringLiteral("/connect/confirm?uuid=0a1B2c3D4e&chInfo=ch_share__chsub_CopyLink"));
  EXPECT_TRUE(s.wx.targets().value(0).startsWith(QStringLiteral("/connect/qrconnect?appid=wxapp&redirect_uri=") +
                                                 s.api.base() + QStringLiteral("/app/v1/login/weixin/callback")));

  // Callback addresses that must sign no one in: another port of the same host and a host
  // that only looks alike in text (neither is even loaded), and a bare "token=".
  LoopbackServer other;
  auto* wb = s.panel->login_weixin()->browser();
  const QString lookalike = QStringLiteral("http://localhost:%1/app/v1/login/weixin/callback?token=stolen")
                                .arg(QUrl(s.api.base()).port());
  for (const QString& url : QStringList{other.base() + QStringLiteral("/app/v1/login/weixin/callback?token=stolen"), lookalike})
    EXPECT_EQ(load_and_wait(*wb, url), -1) << url.toStdString();
  EXPECT_EQ(other.hits(), 0);
  EXPECT_GE(load_and_wait(*wb, s.api.base() + QStringLiteral("/app/v1/login/weixin/callback?code=1&token=")), 0);
  // The refused callback loads the WeChat page again with a new code. That load ends before the
  // scan below begins: a navigation the browser still has pending when the page's script moves
  // on wins over the script's, and the scan would be lost (seen on a busy machine).
  EXPECT_TRUE(wait_until([&] { return s.panel->login_weixin()->can_login(); }, 30000));
  EXPECT_EQ(s.logged_in, 0);
  EXPECT_FALSE(s.panel->login_weixin()->loading());

  // The fake scan: the WeChat page goes on to the API host's callback with the token.
  ASSERT_GE(load_and_wait(*wb, s.panel->login_weixin()->default_url()), 0);
  bool ran = false;
  wb->run_script(QStringLiteral("location.href = '%1/app/v1/login/weixin/callback?code=9&token=wx-token-7&state=s'")
                     .arg(s.api.base()),
                 [&](const QVariant&, const QString&) { ran = true; });
  ASSERT_TRUE(wait_until([&] { return s.logged_in > 0; }, 30000));
  wait_until([] { return false; }, 200);
  EXPECT_EQ(s.logged_in, 1);
  EXPECT_EQ(user_mgr()->token(), QStringLiteral("wx-token-7"));
  EXPECT_EQ(s.events, (QList<TznLoginEvent>{TznLoginEvent::click_wx_login, TznLoginEvent::wx_login}));
  EXPECT_TRUE(s.panel->progressbar()->isHidden());

  // Back to the start view.
  s.click(s.panel->back_btn());
  EXPECT_FALSE(s.panel->logo()->isHidden());
  EXPECT_TRUE(s.panel->qr()->isHidden());
}

// A login CSRF: a page other than WeChat's sends the hidden browser to the API host's callback
// with a token of its choosing, which would sign the user in to somebody else's account. The
// browser goes to no foreign page, and a callback signs in only when the WeChat page led there.
TEST(SignInWeChat, OnlyTheWeChatPagesHandOverSignsIn) {
  TznVirtualTime vt;
  SignIn s;
  LoopbackServer evil;
  const QString planted = s.api.base() + QStringLiteral("/app/v1/login/weixin/callback?code=1&token=planted");
  evil.set_handler([&](const QString&) -> QPair<int, QByteArray> {
    return {200, "<html><body><script>location.href = '" + planted.toUtf8() + "';</script></body></html>"};
  });
  ASSERT_TRUE(wait_until([&] { return s.panel->got_qr(); }, 60000));
  auto* wb = s.panel->login_weixin()->browser();
  int ends = 0, errors = 0;
  QObject ctx;
  QObject::connect(wb, &plat::TznWindowlessBrowser::load_ended, &ctx, [&] { ++ends; });
  QObject::connect(wb, &plat::TznWindowlessBrowser::load_error, &ctx, [&] { ++errors; });
  auto go = [&](const QString& url) {
    wb->run_script(QStringLiteral("location.href = '%1'").arg(url), [](const QVariant&, const QString&) {});
  };

  // The WeChat page (or a script in it) leads to a foreign page: it is not loaded.
  go(evil.url(QStringLiteral("/plant")));
  ASSERT_TRUE(wait_until([&] { return errors > 0 || ends > 0 || s.logged_in > 0; }, 30000));
  wait_until([] { return false; }, 1500);  // time for a planted callback to arrive, were it loaded
  EXPECT_EQ(evil.hits(), 0);
  EXPECT_EQ(s.logged_in, 0);
  EXPECT_TRUE(url_is_under(wb->main_frame_url(), s.wx.base()));
  // Nor through a redirect of a WeChat page.
  s.wx.add(QStringLiteral("/connect/away"), evil.url(QStringLiteral("/plant")).toUtf8(), 302);
  errors = ends = 0;
  go(s.wx.url(QStringLiteral("/connect/away")));
  ASSERT_TRUE(wait_until([&] { return errors > 0 || ends > 0 || s.logged_in > 0; }, 30000));
  wait_until([] { return false; }, 1500);
  EXPECT_TRUE(s.wx.targets().contains(QStringLiteral("/connect/away")));
  EXPECT_EQ(evil.hits(), 0);
  EXPECT_EQ(s.logged_in, 0);

  // A page of the API host that is not where the scan leads sends it to the callback. It does so
  // at once: an API-host page without a sign-in sends the browser back to a new code.
  s.api.add(QStringLiteral("/app/v1/away"),
            "<html><body><script>location.href = '" + planted.toUtf8() + "';</script></body></html>");
  wb->load(s.api.url(QStringLiteral("/app/v1/away")));
  ASSERT_TRUE(wait_until([&] {
    for (const QString& t : s.api.targets())
      if (t.contains(QLatin1String("token=planted"))) return true;
    return false;
  }, 30000));
  wait_until([] { return false; }, 1500);
  EXPECT_EQ(s.logged_in, 0);
  EXPECT_FALSE(s.panel->login_weixin()->loading());

  // The scan itself still signs in. The refused callback sends the browser back to a new code,
  // and that load may still run when this one starts and end it: a few tries.
  for (int attempt = 0; attempt < 3 && s.logged_in == 0; ++attempt) {
    ASSERT_GE(load_and_wait(*wb, s.panel->login_weixin()->default_url()), 0);
    wait_until([] { return false; }, 500);
    go(s.api.url(QStringLiteral("/app/v1/login/weixin/callback?code=9&token=wx-token-8")));
    wait_until([&] { return s.logged_in > 0; }, 20000);
  }
  ASSERT_GT(s.logged_in, 0);
  EXPECT_EQ(user_mgr()->token(), QStringLiteral("wx-token-8"));
}

TEST(SignInWeChat, APageWithoutQrReloadsWithTheIndicatorRunning) {
  TznVirtualTime vt;
  // Apple's page loads behind the screen all along; here its load ends only once the QR view
  // is waiting, as it may on a slow network.
  SignIn s({.hold_apple = true, .wx_page = kNoQrPage});
  auto qr_page_loads = [&] {
    return int(std::count_if(s.wx.targets().cbegin(), s.wx.targets().cend(),
                             [](const QString& t) { return t.startsWith(QLatin1String("/connect/qrconnect?")); }));
  };
  ASSERT_TRUE(wait_until([&] { return s.panel->login_weixin()->inited(); }, 60000));
  s.click(s.panel->wechat_btn());
  EXPECT_FALSE(s.panel->progressbar()->isHidden());
  EXPECT_TRUE(s.panel->progressbar()->animating());
  const int before = qr_page_loads();
  ASSERT_TRUE(wait_until([&] { return qr_page_loads() >= before + 2; }, 30000));
  EXPECT_FALSE(s.panel->got_qr());
  EXPECT_TRUE(s.panel->progressbar()->animating());

  // The end of Apple's load leaves the waiting QR view's indicator running (checked at that
  // very moment: the next reload of the QR page would start it again).
  int apple_ends = 0;
  bool running_at_apple_end = false;
  QObject ctx;
  QObject::connect(s.panel->login_apple()->view()->browser(), &plat::TznWindowlessBrowser::load_ended, &ctx, [&] {
    ++apple_ends;
    running_at_apple_end = !s.panel->progressbar()->isHidden() && s.panel->progressbar()->animating();
  });
  ASSERT_TRUE(wait_until([&] { return s.apple.held() > 0; }, 30000));
  s.apple.release();
  ASSERT_TRUE(wait_until([&] { return apple_ends > 0; }, 30000));
  EXPECT_TRUE(running_at_apple_end);
  EXPECT_TRUE(s.panel->login_apple()->loaded());
  EXPECT_FALSE(s.panel->login_apple()->view()->isVisible());

  s.wx_page = kWxPage;
  ASSERT_TRUE(wait_until([&] { return s.panel->got_qr(); }, 30000));
  EXPECT_TRUE(s.panel->progressbar()->isHidden());
}

TEST(SignInApple, RealClicksSignInOnceAndLinksGoToTheUserBrowser) {
  TznVirtualTime vt;
  SignIn s;
  TznTestMsgBoxResponder boxes;
  ASSERT_TRUE(wait_until([&] { return s.panel->login_apple()->inited(); }, 60000));
  s.click(s.panel->apple_btn());
  auto* view = s.panel->login_apple()->view();
  ASSERT_TRUE(wait_until([&] { return view->isVisible(); }, 30000));
  EXPECT_EQ(view->geometry(), QRect(0, 30, 900, 610));
  EXPECT_TRUE(s.panel->login_apple()->btn_cancel()->isVisible());
  EXPECT_EQ(s.panel->login_apple()->btn_cancel()->geometry(), QRect(850, 30, 50, 40));
  EXPECT_TRUE(s.panel->privacy_btn()->isHidden());
  const QString apple_url = view->browser()->main_frame_url();
  EXPECT_TRUE(apple_url.contains(QStringLiteral("client_id=app.vello.signin&redirect_uri=") +
                                 QString::fromLatin1(QUrl::toPercentEncoding(s.api.base() + "/api/v1/login/web/apple"))));

  // The page shows in the view.
  auto painted = [&] {
    const QImage img = view->grab().toImage();
    for (int y = 0; y < 150; y += 2)
      for (int x = 0; x < 300; x += 2)
        if (QColor(img.pixel(x, y)).lightness() < 200) return true;
    return false;
  };
  EXPECT_TRUE(wait_until(painted, 30000));

  // A link to another site reaches the user's browser; the view stays on Apple's page. A file
  // link goes nowhere.
  s.click(view, QPoint(100, 230));
  ASSERT_TRUE(wait_until([&] { return !s.opened.isEmpty(); }, 30000));
  EXPECT_EQ(s.opened, QStringList{s.wx.base() + QStringLiteral("/elsewhere")});
  s.click(view, QPoint(100, 330));
  wait_until([] { return false; }, 800);
  EXPECT_EQ(s.opened.size(), 1);
  EXPECT_EQ(view->browser()->main_frame_url(), apple_url);
  EXPECT_TRUE(view->isVisible());

  // The form of the fake page posts to the API host, whose page holds the token.
  s.click(view, QPoint(100, 60));
  ASSERT_TRUE(wait_until([&] { return s.logged_in > 0; }, 30000));
  EXPECT_EQ(user_mgr()->token(), QStringLiteral("apple-token-1"));
  EXPECT_FALSE(view->isVisible());
  // A second answer with a token signs in no second time.
  view->browser()->send_process_message(QStringLiteral("find_token"));
  wait_until([] { return false; }, 1000);
  EXPECT_EQ(s.logged_in, 1);
  EXPECT_EQ(s.events, QList<TznLoginEvent>{TznLoginEvent::apple_login});
  EXPECT_EQ(boxes.count(), 0);
}

TEST(SignInApple, AnEmptyTokenShowsTheErrorHalfASecondLater) {
  TznVirtualTime vt;
  SignIn s;
  s.apple_token = "";
  TznTestMsgBoxResponder boxes;
  ASSERT_TRUE(wait_until([&] { return s.panel->login_apple()->inited(); }, 60000));
  s.click(s.panel->apple_btn());
  auto* view = s.panel->login_apple()->view();
  ASSERT_TRUE(wait_until([&] { return view->isVisible(); }, 30000));
  wait_until([] { return false; }, 300);
  s.click(view, QPoint(100, 60));
  ASSERT_TRUE(wait_until([&] { return delay().pending_count() > 0; }, 30000)) << s.api.targets().join(QLatin1Char(' ')).toStdString();
  vt.advance(400);
  EXPECT_EQ(boxes.count(), 0);
  vt.advance(300);
  ASSERT_EQ(boxes.count(), 1);
  EXPECT_EQ(boxes.questions()[0].caption, QStringLiteral("Vello"));
  EXPECT_EQ(boxes.questions()[0].type, TznMsgDlgType::error);
  EXPECT_EQ(s.logged_in, 0);
  EXPECT_FALSE(s.panel->logo()->isHidden());  // back at the start view
  EXPECT_FALSE(view->isVisible());
}

TEST(SignInApple, ALoadErrorWhileTheViewIsHiddenShowsNothing) {
  TznVirtualTime vt;
  SignIn s({.apple_reachable = false});
  TznTestMsgBoxResponder boxes;
  ASSERT_TRUE(wait_until([&] { return s.panel->login_apple()->inited(); }, 60000));
  wait_until([] { return false; }, 2000);
  EXPECT_FALSE(s.panel->login_apple()->loaded());
  EXPECT_EQ(boxes.count(), 0);
  EXPECT_FALSE(s.panel->logo()->isHidden());
}

// A page in a frame runs script with the network for as long as the sign-in screen shows. The
// sign-in browsers load no other host's page in any frame, whichever way the page brings it
// there (in its HTML, added by script, an existing frame sent elsewhere by its parent or by
// itself, a frame inside a frame of another site, which runs in a process of its own), and no
// refused frame reaches the user's browser. Frames of the sign-in hosts themselves still load.
TEST(SignInScreen, FramesLoadOnlyTheSignInHosts) {
  TznVirtualTime vt;
  LoopbackServer other;
  // The same host on another port, and another site altogether.
  const QByteArray near = other.base().toUtf8();
  const QByteArray far = "http://localhost:" + QByteArray::number(QUrl(other.base()).port());
  SignInOptions o;
  o.api_by_name = true;
  o.wx_page = "<html><body><div><img src='/connect/qrcode/0a1B2c3D4e'></div>"
              "<iframe src='" + far + "/wx-static'></iframe>"
              "<object type='text/html' data='" + far + "/wx-object'></object>"
              "<iframe name=moved src='/connect/frame-moved'></iframe>"
              "<iframe src='/connect/frame-moves-itself'></iframe>"
              "<iframe id=api src='{api}/app/v1/frame'></iframe>"
              "<script>"
              "for (const u of ['" + far + "/wx-added', '" + near + "/wx-added']) {"
              "  const f = document.createElement('iframe'); f.src = u; document.body.appendChild(f); }"
              "document.querySelector('iframe[name=moved]').addEventListener('load',"
              "  () => { frames.moved.location = '" + far + "/wx-moved'; }, {once: true});"
              "const api = document.getElementById('api');"
              "api.addEventListener('load', () => setTimeout(() => { api.src = '" + far + "/wx-api-moved'; }, 500),"
              "  {once: true});"
              "</script></body></html>";
  o.apple_more = "<iframe src='" + far + "/apple-static'></iframe>"
                 "<iframe name=moved src='/auth/frame'></iframe>"
                 "<script>"
                 "const f = document.createElement('iframe'); f.src = '" + far + "/apple-added';"
                 "document.body.appendChild(f);"
                 "document.querySelector('iframe[name=moved]').addEventListener('load',"
                 "  () => { frames.moved.location = '" + near + "/apple-moved'; }, {once: true});"
                 "</script>";
  o.pages = {
      {QStringLiteral("/connect/frame-moved"), "<html><body>frame</body></html>"},
      {QStringLiteral("/connect/frame-moves-itself"),
       "<html><body><script>setTimeout(() => { location.href = '" + far + "/wx-self'; }, 200)</script></body></html>"},
      {QStringLiteral("/app/v1/frame"), "<html><body><script>const f = document.createElement('iframe');"
                                        "f.src = '" + near + "/from-api-frame'; document.body.appendChild(f);"
                                        "</script></body></html>"},
      {QStringLiteral("/auth/frame"), "<html><body>frame</body></html>"},
  };
  SignIn s(o);
  const auto asked = [](const LoopbackServer& server, const char* path) {
    return server.targets().contains(QString::fromLatin1(path));
  };
  ASSERT_TRUE(wait_until([&] {
    return s.panel->got_qr() && s.panel->login_apple()->loaded() && asked(s.wx, "/connect/frame-moved") &&
           asked(s.wx, "/connect/frame-moves-itself") && asked(s.api, "/app/v1/frame") && asked(s.apple, "/auth/frame");
  }, 60000)) << s.wx.targets().join(QLatin1Char(' ')).toStdString() << " | "
              << s.api.targets().join(QLatin1Char(' ')).toStdString();
  wait_until([] { return false; }, 3000);  // the pages' timers and the frames they start
  EXPECT_EQ(other.targets().join(QLatin1Char(' ')).toStdString(), "");
  EXPECT_EQ(s.opened, QStringList());
  EXPECT_TRUE(url_is_under(s.panel->login_weixin()->browser()->main_frame_url(), s.wx.base()));
  EXPECT_TRUE(url_is_under(s.panel->login_apple()->view()->browser()->main_frame_url(), s.apple.base(),
                           QStringLiteral("/auth/")));
}

// The sign-in pages keep nothing in local storage, where one page could leave data for the
// next (the application cache no longer exists in the engine at all).
TEST(SignInScreen, SignInBrowsersHaveNoLocalStorage) {
  TznVirtualTime vt;
  SignIn s;
  ASSERT_TRUE(wait_until([&] { return s.panel->got_qr() && s.panel->login_apple()->loaded(); }, 60000));
  const QString probe = QStringLiteral(
      "(() => { try { localStorage.setItem('k', 'v'); return localStorage.getItem('k'); }"
      " catch (e) { return 'refused'; } })() + ' ' + typeof window.applicationCache");
  for (plat::TznWindowlessBrowser* b : {s.panel->login_weixin()->browser(), s.panel->login_apple()->view()->browser()}) {
    QVariant value;
    bool done = false;
    b->run_script(probe, [&](const QVariant& v, const QString& e) {
      value = e.isEmpty() ? v : QVariant(e);
      done = true;
    });
    ASSERT_TRUE(wait_until([&] { return done; }, 30000));
    EXPECT_EQ(value.toString(), QStringLiteral("refused undefined")) << b->main_frame_url().toStdString();
  }
}

TEST(SignInScreen, AFrozenEngineDoesNotHoldUpTheScreensEnd) {
  TznLogin::set_close_wait_ms(300);
  auto s = std::make_unique<SignIn>();
  ASSERT_TRUE(wait_until([&] { return s->panel->login_apple()->inited() && s->panel->login_weixin()->inited(); }, 60000));
  // This test's browser child (others may run beside it) stops answering: no browser closes.
  QList<int> ours;
  for (int pid : processes_mentioning(testsupport::binary_dir() + QStringLiteral("/subprocess")))
    if (parent_of(pid) == int(::getpid())) ours << pid;
  ASSERT_EQ(ours.size(), 1);
  ASSERT_EQ(::kill(ours[0], SIGSTOP), 0);
  QElapsedTimer t;
  t.start();
  s.reset();  // the screen waits for both browsers to close
  EXPECT_LT(t.elapsed(), 3000);
  ::kill(ours[0], SIGCONT);
}
