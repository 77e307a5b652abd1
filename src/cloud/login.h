// The two sign-in flows behind the sign-in screen. WeChat: a browser without a window keeps
// the open platform's QR page loaded, asks the browser child for the page's QR image and
// redraws its confirm address as a QR of our own; the phone's scan ends on a callback page of
// the API host that carries the token. Apple: Apple's authorisation pages shown in a browser
// view; the last page, served by the API host, holds the token, which the child reads out.
//
// Both talk to the screen only through IznLoginDelegate, always on the main thread (the
// browser layer reports every event there).
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QWidget;
class TznButton;
class TznUiTimer;
namespace plat {
class TznBrowserView;
class TznWindowlessBrowser;
}  // namespace plat

class IznLoginDelegate {
 public:
  virtual ~IznLoginDelegate() = default;
  virtual void on_login_succ(const QString& token) = 0;
  virtual void on_login_failed(bool show_error) = 0;
  virtual void on_login_back() = 0;
  virtual void on_qrcode_loading() = 0;
  // The picture belongs to the caller; the delegate copies what it keeps.
  virtual void show_qrcode(const QImage& qrcode) = 0;
  virtual void on_loading_begin() = 0;
  virtual void on_loading_end() = 0;
};

// Usage events of the sign-in screen, handed to whoever installed a sink (the analytics
// client); without one they go nowhere.
enum class TznLoginEvent { click_wx_login, wx_login, apple_login };
void set_login_event_sink(std::function<void(TznLoginEvent)> sink);
void record_login_event(TznLoginEvent event);

// True when url lies under base: the same scheme, host and port (default ports filled in), no
// user info, and a path that begins with base's path followed by path_prefix. Addresses are
// never compared as text, so "https://api.host.example.net" is not under "https://api.host".
bool url_is_under(const QString& url, const QString& base, const QString& path_prefix = {});

// The token that a WeChat callback address carries: the rest of the first query item that
// begins with "token=" (not decoded); empty when there is none.
QString token_of_callback(const QString& url);

class TznLogin : public QObject {
  Q_OBJECT
 public:
  explicit TznLogin(IznLoginDelegate* delegate);
  bool doing_login() const { return m_doing_login; }
  void login();

  // How long wait_for_terminate waits for the browser to close before it counts it as closed.
  static void set_close_wait_ms(int ms);

 protected:
  virtual void do_login() {}
  void notify_login_succ(const QString& token);
  void notify_login_failed(bool show_error);
  void notify_login_back();
  void notify_qrcode_loading();
  void notify_qrcode(const QImage& qrcode);
  void notify_loading_begin();
  void notify_loading_end();
  // Pumps events until *closed is set or the wait runs out (then sets it).
  static void wait_closed(bool* closed);

  IznLoginDelegate* m_delegate;
  bool m_doing_login = false;
};

class TznLoginWeixin : public TznLogin {
  Q_OBJECT
 public:
  // base: the control whose window sizes the QR (the sign-in screen).
  TznLoginWeixin(IznLoginDelegate* delegate, QWidget* base);
  ~TznLoginWeixin() override;

  void reload(bool force);
  void wait_for_terminate();

  QString default_url() const { return m_default_url; }
  bool can_login() const { return m_can_login; }
  bool loading() const { return m_loading; }
  bool inited() const { return m_inited; }
  bool closed() const { return m_closed; }
  plat::TznWindowlessBrowser* browser() const { return m_wb; }

 private:
  void create_browser();
  void on_load_started(const QString& url);
  void on_load_ended();
  void on_load_error(int code);
  void on_process_message(const QString& name, const QStringList& args);

  QPointer<QWidget> m_base;
  plat::TznWindowlessBrowser* m_wb = nullptr;
  TznUiTimer* m_timer = nullptr;
  QString m_default_url;
  bool m_can_login = false;
  bool m_loading = false;
  bool m_inited = false;
  bool m_closed = false;
  bool m_loginsucc = false;  // a token was already reported: one sign-in per flow
};

class TznLoginApple : public TznLogin {
  Q_OBJECT
 public:
  // base: the control that holds the browser view and its back button (the sign-in screen).
  TznLoginApple(IznLoginDelegate* delegate, QWidget* base);
  ~TznLoginApple() override;

  void reload(bool force);
  void place_controls();
  void wait_for_terminate();

  QString default_url() const { return m_default_url; }
  bool loaded() const { return m_loaded; }
  bool showing() const { return m_showing; }
  bool inited() const { return m_inited; }
  bool closed() const { return m_closed; }
  bool login_succeeded() const { return m_loginsucc; }
  plat::TznBrowserView* view() const { return m_wb; }
  TznButton* btn_cancel() const { return m_btn_cancel; }

  void fail_login_later();
  // The back button's click: leaves the Apple view.
  void on_cancel_click();

 private:
  void create_browser();
  void update_visibility();
  void load_default_url();
  void on_load_ended();
  void on_load_error(int code);
  void on_process_message(const QString& name, const QStringList& args);
  void succeed_login(const QString& token);
  // reload_now: load Apple's page again at once; after a load error it waits until the user
  // next chooses Apple sign-in, so a network that is down is not asked again and again.
  void fail_login(bool show_error, bool reload_now = true);
  // Whether a frame (the page itself when main_frame) may load url.
  bool allow_navigation(const QString& url, bool main_frame);
  int scale(double v) const;

  QPointer<QWidget> m_base;
  QWidget* m_form = nullptr;
  plat::TznBrowserView* m_wb = nullptr;
  TznButton* m_btn_cancel = nullptr;
  TznUiTimer* m_timer = nullptr;
  QString m_default_url;
  bool m_loaded = false;
  bool m_showing = false;
  bool m_closed = false;
  bool m_inited = false;
  bool m_loginsucc = false;
};
