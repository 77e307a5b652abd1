/*
 * Runs two sign-in flows, each driven by an embedded browser, and reports their progress to a
 * delegate. A flow's constructor connects the browser's signals, then asks for the browser, trying
 * again on a timer while creation fails. After that the address of the loaded main frame picks the
 * next step: a provider page is shown or searched for its QR image, a page of the API host is
 * searched for the token. url_is_under decides both which pages may load and which address counts.
 * Before a flow is deleted its owner calls wait_for_terminate, which closes the browser and pumps
 * events until that is done or the wait runs out.
 */
#include "cloud/login.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QUrl>
#include <thread>

#include "cloud/api_engine.h"
#include "foundation/delay.h"
#include "foundation/langres.h"
#include "foundation/qrcode.h"
#include "foundation/text_utils.h"
#include "foundation/ui/controls.h"
#include "foundation/ui/timer_driver.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"
#include "platform/browser/browser_view.h"
#include "platform/browser/page_queries.h"
#include "platform/browser/windowless_browser.h"
#include "platform/settings.h"

namespace {

constexpr int kRetryMs = 1000;
// Shared by both flows; wait_closed reads it on every turn, so a change also reaches a wait that
// is already running.
int g_close_wait_ms = 5000;

// A static inside the function is built on first use, so a sink can be installed whatever the
// order in which the program's globals are built.
std::function<void(TznLoginEvent)>& login_event_sink() {
  static std::function<void(TznLoginEvent)> sink;
  return sink;
}

// A token that can sign in: not empty, and one that every request can carry in its header.
bool usable_token(const QString& token) { return !token.isEmpty() && TznAPICallerEngine::is_valid_token(token); }

QString setting(const char* name) { return plat::deploy_setting(QString::fromLatin1(name)); }

bool is_web_scheme(const QString& url) {
  const QString scheme = QUrl(url).scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Opens a link of a sign-in page in the user's web browser: http and https only.
void open_in_user_browser(const QString& url) {
  if (is_web_scheme(url)) open_external_url(url);
}

// The hidden WeChat browser shows nothing to the user: it goes only to the WeChat pages and to
// the API host that receives the scan's result; any other page is not loaded at all.
bool allow_wechat_navigation(const QString& url) {
  // An empty or unusable setting allows nothing, as url_is_under refuses a base without a host.
  // "about:blank" has no host either, so it has to be compared as text.
  return url_is_under(url, setting("wechat_address")) || url_is_under(url, setting("api_base")) ||
         url == QLatin1String("about:blank");
}

}  // namespace

void set_login_event_sink(std::function<void(TznLoginEvent)> sink) { login_event_sink() = std::move(sink); }

// The check matters: calling an empty std::function throws.
void record_login_event(TznLoginEvent event) {
  if (login_event_sink()) login_event_sink()(event);
}

bool url_is_under(const QString& url, const QString& base, const QString& path_prefix) {
  const QUrl u(url);
  const QUrl b(base);
  if (!u.isValid() || !b.isValid() || u.host().isEmpty() || b.host().isEmpty()) return false;
  if (!u.userInfo().isEmpty()) return false;
  const QString scheme = u.scheme().toLower();
  if (scheme != b.scheme().toLower()) return false;
  if (u.host().compare(b.host(), Qt::CaseInsensitive) != 0) return false;
  // For a scheme other than http and https both sides fall back to -1, so two addresses without a
  // port still match.
  const int def = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
  if (u.port(def) != b.port(def)) return false;
  QString prefix = b.path(QUrl::FullyEncoded);
  while (prefix.endsWith(QLatin1Char('/'))) prefix.chop(1);
  // Added after the trimming, so a slash at the end of path_prefix survives: with "/auth/" the
  // path "/auth/authorize" passes and a bare "/auth" does not.
  prefix += path_prefix;
  const QString path = u.path(QUrl::FullyEncoded);
  if (prefix.isEmpty()) return true;
  if (!path.startsWith(prefix)) return false;
  // "/api" covers "/api" and "/api/..." but not "/apix".
  return path.size() == prefix.size() || prefix.endsWith(QLatin1Char('/')) || path.at(prefix.size()) == QLatin1Char('/');
}

QString token_of_callback(const QString& url) {
  const int q = url.indexOf(QLatin1Char('?'));
  if (q < 0) return {};
  QString query = url.mid(q + 1);
  const int hash = query.indexOf(QLatin1Char('#'));
  if (hash >= 0) query.truncate(hash);
  for (const QString& item : query.split(QLatin1Char('&'))) {
    // 6 is the length of "token=". A bare "token=" gives an empty string, which usable_token
    // refuses just like a missing token.
    if (item.startsWith(QLatin1String("token="))) return item.mid(6);
  }
  return {};
}

// ---------------------------------------------------------------- TznLogin

TznLogin::TznLogin(IznLoginDelegate* delegate) : m_delegate(delegate) {}

// The flag is set before the hook runs, so an override of do_login already sees doing_login() as
// true.
void TznLogin::login() {
  m_doing_login = true;
  do_login();
}

void TznLogin::set_close_wait_ms(int ms) { g_close_wait_ms = ms; }

void TznLogin::notify_login_succ(const QString& token) {
  if (m_delegate) m_delegate->on_login_succ(token);
}
void TznLogin::notify_login_failed(bool show_error) {
  if (m_delegate) m_delegate->on_login_failed(show_error);
}
void TznLogin::notify_login_back() {
  if (m_delegate) m_delegate->on_login_back();
}
void TznLogin::notify_qrcode_loading() {
  if (m_delegate) m_delegate->on_qrcode_loading();
}
void TznLogin::notify_qrcode(const QImage& qrcode) {
  if (m_delegate) m_delegate->show_qrcode(qrcode);
}
void TznLogin::notify_loading_begin() {
  if (m_delegate) m_delegate->on_loading_begin();
}
void TznLogin::notify_loading_end() {
  if (m_delegate) m_delegate->on_loading_end();
}

// The browser reports its close through an event, so the loop has to pump events; merely sleeping
// would always use up the whole wait. Other events are handled here too, which is why callers stop
// their own timers first.
void TznLogin::wait_closed(bool* closed) {
  // A lost engine never reports the close: the wait is bounded and then counts the browser as
  // closed, so shutting down cannot hang on it.
  QElapsedTimer t;
  t.start();
  while (!*closed && t.elapsed() < g_close_wait_ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // processEvents returns at once when nothing is pending; the short sleep keeps the loop from
    // using a whole core.
    if (!*closed) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  *closed = true;
}

// ---------------------------------------------------------------- WeChat

TznLoginWeixin::TznLoginWeixin(IznLoginDelegate* delegate, QWidget* base) : TznLogin(delegate), m_base(base) {
  m_timer = new TznUiTimer(this, kRetryMs);
  // The timer repeats by itself, so it is stopped first: one failure leads to one new attempt, and
  // only another failure starts the timer again.
  m_timer->set_on_timer([this] {
    m_timer->stop();
    create_browser();
  });
  // The callback lies under api_base, the same setting that the navigation filter and
  // on_load_ended check. If the two differed, the scan's result would be blocked or overlooked.
  m_default_url = setting("wechat_address") + QStringLiteral("/connect/qrconnect?appid=") + setting("wechat_appid") +
                  QStringLiteral("&redirect_uri=") + setting("api_base") +
                  QStringLiteral("/app/v1/login/weixin/callback") +
                  QStringLiteral("&response_type=code&scope=snsapi_login");
  m_can_login = false;
  m_wb = new plat::TznWindowlessBrowser(QSize(100, 100), this);
  // Every frame's too: a page of another host in a frame would run its script, with the
  // network, for as long as the sign-in screen shows.
  m_wb->set_navigation_filter([](const QString& url, bool) { return allow_wechat_navigation(url); });
  connect(m_wb, &plat::TznWindowlessBrowser::created, this, [this] {
    m_inited = true;
    notify_qrcode_loading();
  });
  // The signal has two meanings, told apart by m_inited: before the browser exists it is a failed
  // creation and is tried again, afterwards it is the loss of a running browser.
  connect(m_wb, &plat::TznWindowlessBrowser::browser_failed, this, [this](const QString&) {
    if (m_inited) {
      m_closed = true;  // the engine went away: nothing will close any more
    } else {
      m_timer->start();
    }
  });
  connect(m_wb, &plat::TznWindowlessBrowser::load_started, this, &TznLoginWeixin::on_load_started);
  connect(m_wb, &plat::TznWindowlessBrowser::load_ended, this, [this](const QString&, int) { on_load_ended(); });
  connect(m_wb, &plat::TznWindowlessBrowser::load_error, this,
          [this](int code, const QString&, const QString&) { on_load_error(code); });
  connect(m_wb, &plat::TznWindowlessBrowser::process_message_received, this, &TznLoginWeixin::on_process_message);
  connect(m_wb, &plat::TznWindowlessBrowser::closed, this, [this] { m_closed = true; });
  // Comes after the connections, so a signal raised during the creation finds its handler.
  create_browser();
}

TznLoginWeixin::~TznLoginWeixin() {
  // Deleted while the flow's members still exist, so a signal sent as the browser goes finds them
  // intact.
  delete m_wb;
  m_wb = nullptr;
}

void TznLoginWeixin::create_browser() {
  if (m_inited || !m_wb) return;
  m_wb->create(m_default_url);
}

// A page of the API host starts to load once a scan has been answered. m_loading remembers that
// the begin was reported, so that each begin gets one matching end.
void TznLoginWeixin::on_load_started(const QString& url) {
  if (url_is_under(url, setting("api_base"))) {
    m_loading = true;
    notify_loading_begin();
  }
}

void TznLoginWeixin::on_load_ended() {
  const QString url = m_wb->main_frame_url();
  if (url_is_under(url, setting("wechat_address"))) {
    // The answer comes back later as kReplyWxQr, in on_process_message.
    m_wb->send_process_message(QString::fromLatin1(plat::kQueryFindWxQr));
  } else if (url_is_under(url, setting("api_base"))) {
    // Only the WeChat page's own hand-over signs in: a callback address reached from any other
    // page (one of the API host, say) could carry somebody else's token. And only a token that
    // a request can carry signs in; a bare "token=" or one with blanks or control characters is
    // no sign-in. The token itself is never logged.
    const QString token = token_of_callback(url);
    const bool from_wechat = url_is_under(m_wb->navigation_origin(), setting("wechat_address"));
    if (from_wechat && usable_token(token) && !m_loginsucc) {
      // Set before the delegate is called, so that another callback page loading meanwhile cannot
      // report a second sign-in.
      m_loginsucc = true;
      record_login_event(TznLoginEvent::wx_login);
      notify_login_succ(token);
    } else if (!m_loginsucc) {
      // A scan refused or expired: the code shown is spent, a new one is loaded.
      m_can_login = false;
      if (m_loading) {
        m_loading = false;
        notify_loading_end();
      }
      // Needs no force: m_can_login was cleared just above, which lets reload pass its own check.
      reload(false);
      return;
    }
  }
  if (m_loading) {
    m_loading = false;
    notify_loading_end();
  }
}

void TznLoginWeixin::on_load_error(int code) {
  if (code == -3) return;
  m_can_login = false;
  // Only a failed callback page is loaded again from here. When the WeChat page itself fails,
  // m_loading is false and nothing happens; the screen's own time limit then offers a retry, which
  // calls reload(true).
  if (m_loading) {
    m_loading = false;
    notify_loading_end();
    reload(false);
  }
}

void TznLoginWeixin::on_process_message(const QString& name, const QStringList& args) {
  if (name != QLatin1String(plat::kReplyWxQr)) return;
  const QString src = args.value(0);
  QImage bmp;
  if (!src.isEmpty()) {
    const int size = ::scale(180, m_base ? m_base->window() : nullptr);
    // The id is whatever follows the last slash: "/connect/qrcode/0a1b" gives "uuid=0a1b". Without
    // a slash lastIndexOf returns -1, and mid(0) takes the whole text.
    const QString text = setting("wechat_address") + QStringLiteral("/connect/confirm?uuid=") +
                         src.mid(src.lastIndexOf(QLatin1Char('/')) + 1) +
                         QStringLiteral("&chInfo=ch_share__chsub_CopyLink");
    bmp = make_qrcode_bitmap(text, size, size, Qt::black, Qt::white);
  }
  // A page without a QR image, or with an id too long to encode, gives the user nothing to
  // scan: load the page again, as the indicator keeps telling the user.
  if (bmp.isNull()) {
    m_can_login = false;
    reload(false);
    return;
  }
  // From here on an unforced reload does nothing, so a code on display is not replaced.
  m_can_login = true;
  notify_qrcode(bmp);
}

// Does nothing before the browser exists, since its creation loads the same address, nor while a
// good code shows unless force is set.
void TznLoginWeixin::reload(bool force) {
  if (!m_inited || !(force || !m_can_login)) return;
  notify_qrcode_loading();
  m_wb->load(m_default_url);
}

void TznLoginWeixin::wait_for_terminate() {
  // Without a browser, or with one already gone, no closed signal will come, so the flag is set by
  // hand and the wait below ends at once.
  if (m_inited && m_wb && !m_closed)
    m_wb->close();
  else
    m_closed = true;
  m_timer->stop();
  wait_closed(&m_closed);
}

// ---------------------------------------------------------------- Apple

TznLoginApple::TznLoginApple(IznLoginDelegate* delegate, QWidget* base) : TznLogin(delegate), m_base(base) {
  m_form = base ? base->window() : nullptr;
  m_timer = new TznUiTimer(this, kRetryMs);
  m_timer->set_on_timer([this] {
    m_timer->stop();
    create_browser();
  });
  m_wb = new plat::TznBrowserView(base);
  m_wb->setObjectName(QStringLiteral("apple_browser"));
  // Hidden and at the bottom, so that Apple's page can load in advance behind the screen's other
  // controls.
  m_wb->hide();
  m_wb->lower();
  const QString redirect = setting("api_base") + QStringLiteral("/api/v1/login/web/apple");
  m_default_url = setting("apple_auth_address") + QStringLiteral("/auth/authorize?client_id=") +
                  QString::fromLatin1(QUrl::toPercentEncoding(setting("apple_service_id"))) +
                  QStringLiteral("&redirect_uri=") + QString::fromLatin1(QUrl::toPercentEncoding(redirect)) +
                  QStringLiteral("&response_type=code id_token&scope=name email&response_mode=form_post"
                                 "&state=vello&m=22&v=1.5.3&frame_id=") +
                  QString::fromLatin1(QUrl::toPercentEncoding(new_guid_string()));

  plat::TznWindowlessBrowser* b = m_wb->browser();
  b->set_navigation_filter([this](const QString& url, bool main_frame) { return allow_navigation(url, main_frame); });
  connect(b, &plat::TznWindowlessBrowser::created, this, [this] { m_inited = true; });
  connect(b, &plat::TznWindowlessBrowser::browser_failed, this, [this](const QString&) {
    if (m_inited)
      m_closed = true;
    else
      m_timer->start();
  });
  connect(b, &plat::TznWindowlessBrowser::load_ended, this, [this](const QString&, int) { on_load_ended(); });
  connect(b, &plat::TznWindowlessBrowser::load_error, this,
          [this](int code, const QString&, const QString&) { on_load_error(code); });
  connect(b, &plat::TznWindowlessBrowser::popup_blocked, this, [](const QString& url) { open_in_user_browser(url); });
  connect(b, &plat::TznWindowlessBrowser::process_message_received, this, &TznLoginApple::on_process_message);
  connect(b, &plat::TznWindowlessBrowser::closed, this, [this] { m_closed = true; });

  m_btn_cancel = new TznButton(base, m_form);
  m_btn_cancel->setObjectName(QStringLiteral("apple_back"));
  m_btn_cancel->hide();
  m_btn_cancel->set_caption(lang_res()->get(QStringLiteral("back")));
  m_btn_cancel->setFont(ui_font(10, m_form));
  m_btn_cancel->set_round_corner(0);
  m_btn_cancel->set_color(Qt::black);
  m_btn_cancel->set_mouseover_color(Qt::black);
  m_btn_cancel->set_mousedown_color(Qt::black);
  m_btn_cancel->set_mouseover_text_color(Qt::white);
  m_btn_cancel->set_font_color(QColor(0xDC, 0xDC, 0xDC));
  m_btn_cancel->set_mousedown_text_color(QColor(0xDC, 0xDC, 0xDC));
  m_btn_cancel->on_click = [this] { on_cancel_click(); };
  // The button has to exist by now: place_controls checks the base and the view, but uses
  // m_btn_cancel unchecked.
  place_controls();
  create_browser();
}

TznLoginApple::~TznLoginApple() {
  // Both were created under base and not under this object, so they would not go with the flow by
  // themselves.
  delete m_wb;
  delete m_btn_cancel;
}

int TznLoginApple::scale(double v) const { return ::scale(v, m_form); }

bool TznLoginApple::allow_navigation(const QString& url, bool main_frame) {
  if (url_is_under(url, setting("apple_auth_address"), QStringLiteral("/auth/")) ||
      url_is_under(url, setting("api_base")))
    return true;
  if (url == QLatin1String("about:blank")) return true;
  // Any other page opens in the user's web browser (http and https only); the view stays. A
  // frame's page is not loaded anywhere: the user did not ask for it.
  if (main_frame) open_in_user_browser(url);
  return false;
}

void TznLoginApple::create_browser() {
  if (m_inited || !m_wb) return;
  m_wb->create(m_default_url);
}

// Leaves the top 30 units free for the window's caption. On a base of 400 x 600 at scale 1 the
// view gets (0, 30, 400, 570) and the button, 50 x 40, sits at (350, 30), raised so that the view
// does not cover it.
void TznLoginApple::place_controls() {
  if (!m_base || !m_wb) return;
  const int top = scale(30);
  m_wb->setGeometry(0, top, m_base->width(), std::max(0, m_base->height() - top));
  const int bw = scale(50), bh = scale(40);
  m_btn_cancel->setGeometry(m_wb->x() + m_wb->width() - bw, top, bw, bh);
  m_btn_cancel->raise();
}

// Both flags are needed: a page loaded in advance stays hidden until the user asks for it, and a
// requested page stays hidden until it has loaded.
void TznLoginApple::update_visibility() {
  const bool visible = m_loaded && m_showing;
  m_wb->setVisible(visible);
  m_btn_cancel->setVisible(visible);
}

void TznLoginApple::load_default_url() {
  if (m_inited)
    m_wb->browser()->load(m_default_url);
  else
    create_browser();
}

// With a page already loaded and no force, this only shows it. Force clears m_loaded first, so
// update_visibility hides the old page before the new load begins.
void TznLoginApple::reload(bool force) {
  if (force) m_loaded = false;
  m_showing = true;
  update_visibility();
  place_controls();
  if (!m_loaded) {
    notify_loading_begin();
    load_default_url();
  }
}

void TznLoginApple::on_load_ended() {
  notify_loading_end();
  const QString url = m_wb->browser()->main_frame_url();
  if (url_is_under(url, setting("apple_auth_address"), QStringLiteral("/auth/"))) {
    m_loaded = true;
    update_visibility();
  } else if (url_is_under(url, setting("api_base"))) {
    // If the question cannot be sent no reply will ever come, so the sign-in fails right here.
    if (!m_wb->browser()->send_process_message(QString::fromLatin1(plat::kQueryFindToken))) fail_login(true);
  }
}

void TznLoginApple::on_load_error(int code) {
  if (code == -3) return;
  // Read first, because fail_login hides the view. An error message is asked for only if the user
  // was looking at the page.
  const bool was_visible = m_wb->isVisible();
  m_loaded = false;
  fail_login(was_visible, false);
}

void TznLoginApple::on_process_message(const QString& name, const QStringList& args) {
  if (name != QLatin1String(plat::kReplyToken)) return;
  const QString token = args.value(0);
  if (usable_token(token)) {
    if (m_loginsucc) return;  // one sign-in per flow
    m_loginsucc = true;
    record_login_event(TznLoginEvent::apple_login);
    succeed_login(token);
    return;
  }
  if (m_loginsucc) return;
  // No usable token: the sign-in fails a little later, once.
  delay().cancel(this, &TznLoginApple::fail_login_later);
  // Together with the cancel above, a further bad reply restarts the wait and does not add a
  // second failure.
  delay().run(this, &TznLoginApple::fail_login_later, 500);
}

void TznLoginApple::succeed_login(const QString& token) {
  m_wb->hide();
  m_btn_cancel->hide();
  place_controls();
  notify_login_succ(token);
}

void TznLoginApple::fail_login_later() { fail_login(true); }

void TznLoginApple::fail_login(bool show_error, bool reload_now) {
  place_controls();
  notify_login_failed(show_error);
  m_loaded = false;
  update_visibility();
  if (reload_now) load_default_url();
}

// Keeps m_loaded, so choosing Apple again shows the same page without a new load.
void TznLoginApple::on_cancel_click() {
  m_showing = false;
  update_visibility();
  place_controls();
  notify_login_back();
}

void TznLoginApple::wait_for_terminate() {
  plat::TznWindowlessBrowser* b = m_wb ? m_wb->browser() : nullptr;
  if (m_inited && b && !m_closed)
    b->close();
  else
    m_closed = true;
  m_timer->stop();
  // The wait below pumps events, and a delayed failure would otherwise still reach the delegate
  // while it shuts down.
  delay().cancel(this, &TznLoginApple::fail_login_later);
  wait_closed(&m_closed);
}
