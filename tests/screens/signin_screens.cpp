// Screens of the sign-in screen (start, QR, QR loading, Apple over a local page) and of the two
// update dialogs.
#include <QTcpServer>
#include <QTcpSocket>

#include "cloud/alpha_form.h"
#include "cloud/check_update.h"
#include "cloud/login_panel.h"
#include "common/test_cloud.h"
#include "common/test_support.h"
#include "foundation/qrcode.h"
#include "foundation/ui/timer_driver.h"
#include "platform/browser/browser_process.h"
#include "platform/browser/browser_view.h"
#include "screens.h"

namespace {

// A local stand-in for Apple's first page.
class ApplePage : public QObject {
 public:
  ApplePage() {
    // Port 0 lets the system pick a free port, which base() reads back; only loopback can reach
    // it.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
      // One signal may stand for several waiting connections, so the queue is drained until it
      // gives null.
      while (QTcpSocket* s = m_server.nextPendingConnection()) {
        // The server is the parent of its sockets; without this they would stay until the server
        // itself goes.
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QTcpSocket::readyRead, s, [s] {
          // The request may arrive in pieces. Peeking leaves the bytes in the buffer, so the next
          // readyRead sees the whole header up to its blank line.
          if (!s->peek(s->bytesAvailable()).contains("\r\n\r\n")) return;
          s->readAll();
          const QByteArray html =
              "<html><body style='margin:0;font-family:sans-serif;background:#fff'>"
              "<div style='margin:80px auto;width:420px;text-align:center'>"
              "<div style='font-size:28px;margin-bottom:24px'>Sign in with your Apple ID</div>"
              "<input style='width:320px;height:40px;font-size:17px' placeholder='Email or Phone Number'><br><br>"
              "<input style='width:320px;height:40px;font-size:17px' type=password placeholder='Password'><br><br>"
              "<button style='width:120px;height:36px'>Continue</button></div></body></html>";
          s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                   QByteArray::number(html.size()) + "\r\nConnection: close\r\n\r\n" + html);
          // Closes only after the written reply has gone out.
          s->disconnectFromHost();
        });
      }
    });
  }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

 private:
  QTcpServer m_server;
};

// One server, and so one port, serves all renders. It is not deleted, which keeps a Qt socket
// object from being destroyed after the application at exit.
ApplePage& apple_page() {
  static ApplePage* page = new ApplePage();
  return *page;
}

// The screen in a window of its own. Only loopback addresses: WeChat's and the API host's are
// closed ports, Apple's is the local page above.
std::unique_ptr<QWidget> sign_in_window(TznLoginPanel** panel, bool with_engine) {
  // The addresses and the subprocess path are in place before the panel is created and
  // initialised.
  testsupport::set_deploy_setting(QStringLiteral("wechat_address"), QStringLiteral("http://127.0.0.1:9"));
  testsupport::set_deploy_setting(QStringLiteral("api_base"), QStringLiteral("http://127.0.0.1:9"));
  testsupport::set_deploy_setting(QStringLiteral("apple_auth_address"), apple_page().base());
  // Without an engine the path names no program, so the screens that show no web page do not wait
  // for one.
  plat::TznBrowserProcess::set_subprocess_path(
      with_engine ? testsupport::binary_dir() + QStringLiteral("/subprocess")
                  : testsupport::test_root() + QStringLiteral("/no-such-program"));
  auto w = std::make_unique<QWidget>();
  w->resize(900, 640);
  // The panel is a child of the window: the pointer handed back through the parameter is good only
  // while the returned window lives.
  auto* p = new TznLoginPanel(w.get());
  p->setGeometry(0, 0, 900, 640);
  p->init(w.get());
  *panel = p;
  return w;
}

}  // namespace

VELLO_SCREEN("signin_start") {
  TznLoginPanel* p = nullptr;
  return {sign_in_window(&p, false), {}};
}

VELLO_SCREEN("signin_qr") {
  TznLoginPanel* p = nullptr;
  auto w = sign_in_window(&p, false);
  w->show();
  {
    TznVirtualTime vt;
    p->show_wechat_qr();
  }
  const int size = p->scale(180);
  // The code is drawn here from fixed text, since WeChat's address is a closed port and no real
  // one can arrive.
  p->show_qrcode(make_qrcode_bitmap(QStringLiteral("http://127.0.0.1:9/connect/confirm?uuid=0a1B2c3D4e&chInfo=ch_share__chsub_CopyLink"),
                                    size, size, Qt::black, Qt::white));
  return {std::move(w), {}};
}

VELLO_SCREEN("signin_qr_loading") {
  TznLoginPanel* p = nullptr;
  auto w = sign_in_window(&p, false);
  w->show();
  {
    TznVirtualTime vt;
    p->show_wechat_qr();
    // Moves the virtual clock on by hand, so the dots reach the same place in each run.
    vt.advance(700);  // the dots spread out
  }
  return {std::move(w), {}};
}

VELLO_SCREEN("signin_apple") {
  TznLoginPanel* p = nullptr;
  auto w = sign_in_window(&p, true);
  w->show();
  // The engine must be ready before the sign-in page is asked for; starting it can take long,
  // hence the wide limit.
  testsupport::wait_until([&] { return p->login_apple()->inited(); }, 60000);
  {
    TznVirtualTime vt;
    p->show_apple_signin();
  }
  // Waits outside the virtual-time block, because the page loads in real time.
  testsupport::wait_until([&] { return p->login_apple()->view()->isVisible(); }, 30000);
  // The condition stays false, so this is a plain pause of the full 1500.
  testsupport::wait_until([] { return false; }, 1500);  // the first frames of the page
  return {std::move(w), {}};
}

VELLO_SCREEN("update_available") { return {std::unique_ptr<QWidget>(TznBaseForm::create<TUpdateForm>()), {}}; }
VELLO_SCREEN("update_up_to_date") { return {std::unique_ptr<QWidget>(TznBaseForm::create<TUpToDateForm>()), {}}; }
