// Faults found by answering the sign-in flows with hostile pages on loopback; each stays as a
// check once mended.
#include <gtest/gtest.h>

#include <QTest>

#include "browser/browser_test_support.h"
#include "cloud/alpha_form.h"
#include "cloud/login_panel.h"
#include "common/test_cloud.h"
#include "common/test_support.h"
#include "foundation/ui/animate.h"
#include "foundation/ui/timer_driver.h"
#include "platform/browser/browser_view.h"

using namespace browsertest;
using testsupport::wait_until;

namespace {

// The WeChat page, the API host and a plain Apple page; the screen in a window of its own.
struct WeChatOnly {
  LoopbackServer wx, api, apple;
  QByteArray wx_page;
  std::unique_ptr<QWidget> window;
  TznLoginPanel* panel = nullptr;

  explicit WeChatOnly(const QByteArray& page) : wx_page(page) {
    use_built_subprocess();
    wx.set_handler([this](const QString& target) -> QPair<int, QByteArray> {
      if (target.startsWith(QLatin1String("/connect/qrconnect?"))) return {200, wx_page};
      return {404, "<html></html>"};
    });
    api.set_handler([](const QString&) -> QPair<int, QByteArray> { return {200, "<html></html>"}; });
    apple.set_handler([](const QString&) -> QPair<int, QByteArray> { return {200, "<html></html>"}; });
    testsupport::set_deploy_setting(QStringLiteral("wechat_address"), wx.base());
    testsupport::set_deploy_setting(QStringLiteral("wechat_appid"), QStringLiteral("wxapp"));
    testsupport::set_deploy_setting(QStringLiteral("api_base"), api.base());
    testsupport::set_deploy_setting(QStringLiteral("apple_auth_address"), apple.base());
    window = std::make_unique<QWidget>();
    window->resize(900, 640);
    panel = new TznLoginPanel(window.get());
    panel->setGeometry(0, 0, 900, 640);
    panel->init(window.get());
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  ~WeChatOnly() {
    panel->uninit();
    delete panel;
    free_alpha_form();
  }
};

// The WeChat page names a QR image whose id is too long for a QR code of the confirm address.
// Should: no usable code, so the page is loaded again (as for a page without a QR) and the
// indicator keeps running. Did: the empty picture counted as a code: the indicator stopped, the
// user saw a blank square and the page was never loaded again.
TEST(SignInBreak, AQrIdTooLongForACodeShowsABlankSquareForGood) {
  TznVirtualTime vt;
  const QByteArray id(4000, 'a');
  WeChatOnly s("<html><body><img src='/connect/qrcode/" + id + "'></body></html>");
  // The Apple page loads in the background first: its end (or a failure) changes the indicator
  // and the view too, and is not what this checks.
  ASSERT_TRUE(wait_until([&] { return s.wx.hits() >= 1 && s.panel->login_weixin()->inited() &&
                                      s.panel->login_apple()->loaded(); }, 60000));
  auto page_loads = [&] {
    int n = 0;
    for (const QString& t : s.wx.targets()) n += t.startsWith(QLatin1String("/connect/qrconnect?")) ? 1 : 0;
    return n;
  };
  QTest::mouseClick(s.panel->wechat_btn(), Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return s.panel->got_qr() || page_loads() >= 3; }, 30000));
  EXPECT_FALSE(s.panel->got_qr() && s.panel->qr()->image().isNull()) << "a blank QR was taken for a code";
  EXPECT_FALSE(s.panel->progressbar()->isHidden());
  const int loads = page_loads();
  wait_until([] { return false; }, 3000);
  EXPECT_GT(page_loads(), loads) << "the page is never loaded again";
}

}  // namespace
