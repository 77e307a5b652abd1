// The sign-in screen without a browser engine (its browsers keep retrying): places and colours
// of the start view at 96 and 192 PPI, the chevron, the view changes on virtual time, the
// delegate's reactions, links, and the address rules of both flows.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QTimer>

#include "cloud/alpha_form.h"
#include "cloud/login_panel.h"
#include "common/test_cloud.h"
#include "common/test_support.h"
#include "foundation/langres.h"
#include "foundation/messages.h"
#include "foundation/qrcode.h"
#include "foundation/ui/animate.h"
#include "foundation/ui/msgbox.h"
#include "foundation/ui/timer_driver.h"
#include "foundation/ui/ui_common.h"
#include "platform/browser/browser_process.h"
#include "platform/ppi.h"
#include "store/user_mgr.h"

namespace {

struct Screen {
  std::unique_ptr<QWidget> window;
  TznLoginPanel* panel;
  explicit Screen(int ppi = 96) {
    plat::set_ppi_override(ppi);
    // No engine: the flows' browsers cannot be made and wait for their retry timers.
    plat::TznBrowserProcess::set_subprocess_path(testsupport::test_root() + QStringLiteral("/no-such-program"));
    window = std::make_unique<QWidget>();
    window->resize(900, 640);
    panel = new TznLoginPanel(window.get());
    panel->setGeometry(0, 0, 900, 640);
    panel->init(window.get());
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  ~Screen() {
    panel->uninit();
    delete panel;
    free_alpha_form();
    plat::set_ppi_override(96);
  }
  int s(double v) const { return panel->scale(v); }
};

QColor pixel(QWidget* w, QPoint at) { return QColor(w->grab().toImage().pixel(at)); }

}  // namespace

TEST(LoginPanel, StartViewPlacesAndColoursAt96And192Ppi) {
  for (int ppi : {96, 192}) {
    SCOPED_TRACE(ppi);
    Screen sc(ppi);
    TznLoginPanel* p = sc.panel;
    EXPECT_EQ(p->wechat_btn()->size(), QSize(sc.s(300), sc.s(46)));
    EXPECT_EQ(p->close_btn()->geometry(), QRect(900 - sc.s(40), 0, sc.s(40), sc.s(25)));
    const int logo_h = p->logo()->height();
    const int logo_top = std::max(sc.s(20), (640 - (logo_h + sc.s(46) + sc.s(45))) / 2);
    EXPECT_EQ(p->logo()->pos(), QPoint((900 - p->logo()->width()) / 2, logo_top));
    EXPECT_EQ(p->wechat_btn()->pos(), QPoint((900 - sc.s(300)) / 2, logo_top + logo_h + sc.s(45)));
    EXPECT_EQ(p->apple_btn()->pos(), QPoint(p->wechat_btn()->x(), p->wechat_btn()->geometry().bottom() + 1 + sc.s(22)));
    // Hidden controls wait 30 away from their places.
    const int qr_top = sc.s(45) + logo_top + logo_h + sc.s(46) - sc.s(170);
    EXPECT_EQ(p->qr()->y(), qr_top + sc.s(30));
    EXPECT_EQ(p->back_btn()->y(), qr_top - sc.s(25) - sc.s(10) - sc.s(30));
    // The privacy row: one centred row 10 above the bottom, 5 apart.
    const int row_w = p->privacy_btn()->width() + sc.s(5) + p->bottom_text()->width();
    EXPECT_EQ(p->privacy_btn()->x(), (900 - row_w) / 2);
    EXPECT_EQ(p->bottom_text()->x(), p->privacy_btn()->geometry().right() + 1 + sc.s(5));
    EXPECT_EQ(p->bottom_text()->geometry().bottom() + 1, 640 - sc.s(10));

    // Colours: white panel in any theme, the buttons' faces at their left ends, and the hover
    // face of the WeChat button.
    const QImage img = p->grab().toImage();
    EXPECT_EQ(QColor(img.pixel(5, 320)), QColor(Qt::white));
    const QRect wb = p->wechat_btn()->geometry(), ab = p->apple_btn()->geometry();
    EXPECT_EQ(QColor(img.pixel(wb.left() + sc.s(4), wb.center().y())), QColor(0x00, 0xC8, 0x6A));
    EXPECT_EQ(QColor(img.pixel(ab.left() + sc.s(4), ab.center().y())), QColor(Qt::black));
    EXPECT_EQ(QColor(img.pixel(wb.left(), wb.top())), QColor(Qt::white));  // the round corner
    p->wechat_btn()->set_state(true, false);
    EXPECT_EQ(pixel(p->wechat_btn(), QPoint(sc.s(4), sc.s(23))), QColor(0x33, 0xD3, 0x87));
  }
}

TEST(LoginPanel, BackChevronIsAnUpwardLineInAGreyOfItsOwn) {
  for (int ppi : {96, 192}) {
    Screen sc(ppi);
    TznBackImage* b = sc.panel->back_image();
    EXPECT_EQ(b->size(), QSize(sc.s(14), sc.s(14)));
    QImage img;
    b->render(img);
    const int cx = img.width() / 2, half = sc.s(6);
    const int top = (img.height() - sc.s(6)) / 2, bottom = top + sc.s(6);
    // The apex and the two feet are drawn; the middle below the apex stays the parent colour.
    auto grey = [&](int x, int y) {
      const QColor c(img.pixel(x, y));
      return c.red() < 250 && std::abs(c.red() - c.green()) < 3 && std::abs(c.green() - c.blue()) < 3;
    };
    EXPECT_TRUE(grey(cx, top) || grey(cx - 1, top) || grey(cx, top + 1));
    EXPECT_TRUE(grey(cx - half, bottom - 1) || grey(cx - half, bottom));
    EXPECT_TRUE(grey(cx + half - 1, bottom - 1) || grey(cx + half - 1, bottom));
    EXPECT_EQ(QColor(img.pixel(cx, bottom)), QColor(Qt::white));
    EXPECT_EQ(QColor(img.pixel(0, 0)), QColor(Qt::white));
    b->set_parent_color(QColor(10, 20, 30));
    b->render(img);
    EXPECT_EQ(QColor(img.pixel(0, 0)), QColor(10, 20, 30));
  }
}

TEST(LoginPanel, ViewChangesOnVirtualTime) {
  TznVirtualTime vt;
  Screen sc;
  TznLoginPanel* p = sc.panel;
  QList<TznLoginEvent> events;
  set_login_event_sink([&](TznLoginEvent e) { events << e; });
  const QPoint qr_home(p->qr()->x(), p->qr()->y() - sc.s(30));

  // The overlay runs the t² curve to full cover in 200 ms, then √t back in 500 ms. A second
  // view change asked for while the controls slide is ignored.
  const qint64 t0 = vt.now();
  QTimer::singleShot(0, p, [p] { p->show_apple_signin(); });
  QTest::mouseClick(p->wechat_btn(), Qt::LeftButton);
  EXPECT_FALSE(p->login_apple()->showing());
  EXPECT_GE(vt.now() - t0, 700);
  EXPECT_LT(vt.now() - t0, 800);
  EXPECT_EQ(events, QList<TznLoginEvent>{TznLoginEvent::click_wx_login});
  EXPECT_TRUE(p->logo()->isHidden());
  EXPECT_TRUE(p->wechat_btn()->isHidden());
  EXPECT_EQ(p->qr()->pos(), qr_home);
  EXPECT_FALSE(p->back_btn()->isHidden());
  EXPECT_FALSE(alpha_form()->isVisible());
  // No QR yet: the indicator runs, centred on the QR's place, until one arrives.
  EXPECT_FALSE(p->progressbar()->isHidden());
  EXPECT_TRUE(p->progressbar()->animating());
  EXPECT_EQ(p->progressbar()->geometry().center(), p->qr()->geometry().center());
  p->show_qrcode(make_qrcode_bitmap(QStringLiteral("x"), 180, 180, Qt::black, Qt::white));
  EXPECT_TRUE(p->progressbar()->isHidden());
  EXPECT_TRUE(p->got_qr());

  QTest::mouseClick(p->back_btn(), Qt::LeftButton);
  EXPECT_FALSE(p->logo()->isHidden());
  EXPECT_TRUE(p->qr()->isHidden());
  EXPECT_EQ(p->qr()->pos(), qr_home + QPoint(0, sc.s(30)));

  // The QR is there now: the QR view comes without the indicator.
  QTest::mouseClick(p->wechat_btn(), Qt::LeftButton);
  EXPECT_TRUE(p->progressbar()->isHidden());

  // A failure while the start view is hidden brings it back, with the box only when asked.
  TznTestMsgBoxResponder boxes;
  p->on_login_failed(false);
  EXPECT_FALSE(p->logo()->isHidden());
  EXPECT_EQ(boxes.count(), 0);
  p->on_login_failed(true);  // the start view already shows: only the box
  ASSERT_EQ(boxes.count(), 1);
  EXPECT_EQ(boxes.questions()[0].caption, QStringLiteral("Vello"));
  EXPECT_EQ(boxes.questions()[0].text, lang_res()->get(QStringLiteral("auth_err")));
  set_login_event_sink({});
}

// A callback page of the service that brings no sign-in (a scan refused or expired, or a page
// that did not load) is followed by a new code: the QR view stays, with its back button and the
// indicator until the new code shows.
TEST(LoginPanel, ACallbackWithoutSignInKeepsTheQrViewAndShowsANewCode) {
  TznVirtualTime vt;
  Screen sc;
  TznLoginPanel* p = sc.panel;
  const QImage first = make_qrcode_bitmap(QStringLiteral("first"), 180, 180, Qt::black, Qt::white);
  p->show_qrcode(first);
  QTest::mouseClick(p->wechat_btn(), Qt::LeftButton);
  ASSERT_FALSE(p->qr()->isHidden());
  ASSERT_TRUE(p->progressbar()->isHidden());
  for (int round = 0; round < 2; ++round) {
    // The flow's calls, in its order: the callback page loads, ends without a token (or fails),
    // and the QR page loads again.
    p->on_loading_begin();
    EXPECT_TRUE(p->qr()->isHidden());
    EXPECT_FALSE(p->progressbar()->isHidden());
    p->on_loading_end();
    p->on_qrcode_loading();
    EXPECT_FALSE(p->qr()->isHidden()) << round;
    EXPECT_FALSE(p->back_btn()->isHidden()) << round;
    EXPECT_FALSE(p->progressbar()->isHidden()) << round;
    EXPECT_TRUE(p->progressbar()->animating()) << round;
    p->show_qrcode(make_qrcode_bitmap(QStringLiteral("again %1").arg(round), 180, 180, Qt::black, Qt::white));
    EXPECT_TRUE(p->progressbar()->isHidden()) << round;
    EXPECT_FALSE(p->qr()->isHidden()) << round;
  }
  // The back button still leads to the start view.
  QTest::mouseClick(p->back_btn(), Qt::LeftButton);
  EXPECT_FALSE(p->logo()->isHidden());
  EXPECT_TRUE(p->qr()->isHidden());
  // A load in the start view (Apple's page behind it) shows nothing of the QR view.
  p->on_loading_begin();
  p->on_loading_end();
  EXPECT_TRUE(p->qr()->isHidden());
  EXPECT_TRUE(p->back_btn()->isHidden());
}

TEST(LoginPanel, SignInPostsOnceAndLinksGoThroughTheRecorder) {
  Screen sc;
  int logged_in = 0;
  TznMessageObserver obs([&](int msg, qintptr, qintptr) { logged_in += msg == MSG_LOGGED_IN; });
  sc.panel->on_login_succ(QStringLiteral("tok-1"));
  testsupport::wait_until([] { return false; }, 50);
  EXPECT_EQ(logged_in, 1);
  EXPECT_EQ(user_mgr()->token(), QStringLiteral("tok-1"));

  QStringList opened;
  set_open_url_hook([&](const QUrl& u) { opened << u.toString(); });
  testsupport::set_deploy_setting(QStringLiteral("privacy_page"), QStringLiteral("https://vello.example/privacy/"));
  QTest::mouseClick(sc.panel->privacy_btn(), Qt::LeftButton);
  EXPECT_EQ(opened, QStringList{QStringLiteral("https://vello.example/privacy/")});
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "vello://x", "http://"})
    EXPECT_FALSE(open_external_url(QString::fromLatin1(bad))) << bad;
  EXPECT_TRUE(open_external_url(QStringLiteral("mailto:help@vello.example")));
  EXPECT_EQ(opened.size(), 2);
  set_open_url_hook({});

  // A double click in the top band toggles the window between maximised and normal.
  QTest::mouseDClick(sc.panel, Qt::LeftButton, {}, QPoint(300, 10));
  EXPECT_TRUE(sc.window->isMaximized());
  QTest::mouseDClick(sc.panel, Qt::LeftButton, {}, QPoint(300, 10));
  EXPECT_FALSE(sc.window->isMaximized());
}

TEST(LoginAddresses, UnderTheBaseByParsedSchemeHostPortAndPath) {
  struct Case {
    const char* url;
    const char* base;
    const char* prefix;
    bool under;
  } cases[] = {
      {"https://api.host/app/cb?token=a", "https://api.host", "", true},
      {"https://API.host:443/x", "https://api.host", "", true},
      {"https://api.host.example.net/?token=a", "https://api.host", "", false},  // look-alike host
      {"https://api.host@evil.example/?token=a", "https://api.host", "", false},  // user info
      {"https://user@api.host/?token=a", "https://api.host", "", false},
      {"https://api.host:8443/?token=a", "https://api.host", "", false},         // another port
      {"http://api.host/?token=a", "https://api.host", "", false},               // another scheme
      {"http://127.0.0.1:81/x", "http://127.0.0.1:80", "", false},
      {"https://apple.host/auth/authorize?x", "https://apple.host", "/auth/", true},
      {"https://apple.host/authx/", "https://apple.host", "/auth/", false},
      {"https://apple.host/other/auth/", "https://apple.host", "/auth/", false},
      {"https://h/api/v1", "https://h/api", "", true},
      {"https://h/apix", "https://h/api", "", false},
      {"about:blank", "https://h", "", false},
      {"", "https://h", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(url_is_under(QString::fromLatin1(c.url), QString::fromLatin1(c.base), QString::fromLatin1(c.prefix)), c.under)
        << c.url << " under " << c.base << c.prefix;

  EXPECT_EQ(token_of_callback(QStringLiteral("https://h/cb?code=1&token=abc%20d&state=2")), QStringLiteral("abc%20d"));
  EXPECT_EQ(token_of_callback(QStringLiteral("https://h/cb?code=1&xtoken=z&token=t1&token=t2")), QStringLiteral("t1"));
  EXPECT_EQ(token_of_callback(QStringLiteral("https://h/cb?code=1")), QString());
  EXPECT_EQ(token_of_callback(QStringLiteral("https://h/cb")), QString());
}
