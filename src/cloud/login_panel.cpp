/*
 * Shows the sign-in screen and moves it between three views: the start view with two buttons, the
 * WeChat QR view, and Apple's page. Both flows are created with the panel and begin loading at
 * once, so their events can arrive in whichever view is showing; m_qr_view, m_got_qr, m_waiting
 * and m_failed record what those events mean for the screen. A view change slides the controls
 * under an overlay in the panel's colour, and the slides pump events, so the panel may be gone
 * when one returns. One timer limits the wait for a page the user asked for and leads to a notice
 * with a retry button.
 */
#include "cloud/login_panel.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "cloud/alpha_form.h"
#include "foundation/images.h"
#include "foundation/langres.h"
#include "foundation/messages.h"
#include "foundation/ui/animate.h"
#include "foundation/ui/msgbox.h"
#include "foundation/ui/timer_driver.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"
#include "platform/browser/browser_view.h"
#include "platform/settings.h"
#include "store/user_mgr.h"

namespace {

const QColor kWhite(Qt::white);

// Marks a view change as running for as long as it lasts, also when the panel goes during it
// (the flag then belongs to a freed panel and is not touched).
class TznChangeGuard {
 public:
  // The flag has to be a member of owner: whether the owner still lives is the only test made
  // before the flag is written again.
  TznChangeGuard(QObject* owner, bool* flag) : m_owner(owner), m_flag(flag) { *m_flag = true; }
  ~TznChangeGuard() {
    if (m_owner) *m_flag = false;
  }

 private:
  QPointer<QObject> m_owner;
  bool* m_flag;
};
const QColor kBottomText(0xC6, 0xC9, 0xCE);
const QColor kNoticeText(0x80, 0x80, 0x80);
// Read each time a wait begins, so a change counts from the next wait on.
int g_load_wait_ms = 30000;

// Buttons that take the panel's colours in every state.
void panel_colours(TznButton* b, const QColor& c) {
  b->set_color(c);
  b->set_parent_color(c);
  b->set_mouseover_color(c);
  b->set_mousedown_color(c);
}

}  // namespace

// ---------------------------------------------------------------- back chevron

TznBackImage::TznBackImage(QWidget* parent, QWidget* form) : QWidget(parent), m_form(form) {
  // Qt no longer clears the background before painting, so render has to fill every pixel, which
  // it does with the parent's colour.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TznBackImage::set_parent_color(const QColor& c) {
  if (m_parent_color == c) return;
  m_parent_color = c;
  update();
}

void TznBackImage::render(QImage& image) const {
  image = QImage(size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(m_parent_color);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(QColor(0xC1, 0xC1, 0xC1));
  pen.setWidthF(scale(1, m_form));
  p.setPen(pen);
  // An upward chevron in a 12 x 6 box (scaled with the form) centred in the control.
  const double bw = scale(12, m_form), bh = scale(6, m_form);
  // At scale 1 in a 14 x 14 control, left is 1 and top is 4: the line runs (1,10), (7,4), (13,10).
  // As y grows downwards, the middle point is the tip.
  const double left = (width() - bw) / 2.0, top = (height() - bh) / 2.0;
  QPainterPath path;
  path.moveTo(left, top + bh);
  path.lineTo(left + bw / 2, top);
  path.lineTo(left + bw, top + bh);
  p.drawPath(path);
}

void TznBackImage::paintEvent(QPaintEvent*) {
  QImage image;
  render(image);
  QPainter(this).drawImage(0, 0, image);
}

// ---------------------------------------------------------------- momentum dots

namespace {
constexpr int kDots = 5;
// With five dots the last one sets off 4 * 140 = 560 ms after the first.
constexpr int kDotLagMs = 140;
}  // namespace

TznMomentumDots::TznMomentumDots(QWidget* parent, QWidget* form) : QWidget(parent), m_form(form) {
  m_timer = new TznUiTimer(this, 30);
  m_timer->set_on_timer([this] { update(); });
}

TznMomentumDots::~TznMomentumDots() = default;

void TznMomentumDots::start() {
  // A running animation keeps its start time, so repeated calls from show_indicator(true) do not
  // make the dots jump back.
  if (m_timer->is_active()) return;
  m_start_tc = tick_count_ms();
  m_timer->start();
  update();
}

void TznMomentumDots::stop() { m_timer->stop(); }
bool TznMomentumDots::animating() const { return m_timer->is_active(); }

void TznMomentumDots::set_color(const QColor& c) {
  m_color = c;
  update();
}

void TznMomentumDots::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(m_color);
  const double side = std::min(width(), height());
  // In a 32 x 32 control a dot is 3.2 wide and the circle's radius is 16 - 3.2 = 12.8. The outer
  // edge of a dot reaches 14.4, inside the 16 available. The minimum of 2 keeps dots visible in a
  // tiny control.
  const double dot = std::max(2.0, side / 10.0);
  const double radius = side / 2.0 - dot;
  const QPointF centre(width() / 2.0, height() / 2.0);
  const qint64 elapsed = tick_count_ms() - m_start_tc;
  for (int i = 0; i < kDots; ++i) {
    // Each dot follows the one before it; its speed rises towards the bottom of the circle and
    // falls towards the top (an eased turn), which gathers and spreads the dots.
    const qint64 t = elapsed - i * kDotLagMs;
    // A dot whose turn has not come is not drawn, so after a start the dots appear one after
    // another.
    if (t < 0) continue;
    const double phase = double(t % cycle_ms) / cycle_ms;
    // Maps 0 to 0, 0.5 to 0.5 and 1 to 1, but 0.25 to about 0.09 and 0.75 to about 0.91. The rate
    // is 1 - cos(2 * pi * phase): zero where a turn begins and ends, twice the average halfway, so
    // consecutive turns join without a jerk.
    const double eased = phase - std::sin(2 * M_PI * phase) / (2 * M_PI);
    // y grows downwards on the screen, so a quarter turn points to the bottom and a growing angle
    // runs clockwise; phase 0.5 is the top.
    const double angle = M_PI / 2 + 2 * M_PI * eased;  // starts at the bottom, runs clockwise
    const QPointF at(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
    p.drawEllipse(at, dot / 2, dot / 2);
  }
}

// ---------------------------------------------------------------- the panel

TznLoginPanel::TznLoginPanel(QWidget* parent) : TznPanel(parent) { setObjectName(QStringLiteral("TznLoginPanel")); }

TznLoginPanel::~TznLoginPanel() {
  // Has to happen in this destructor: once it has finished, a virtual call no longer reaches this
  // class's do_uninit.
  if (m_inited) uninit();
}

// Fast at first, slow at the end: a quarter of the time gives sqrt(0.25) = 0.5 of the way.
// Negative input counts as 0, since its root would not be a number.
void TznLoginPanel::ease_out(double& progress) { progress = std::sqrt(std::max(0.0, progress)); }

// Builds the controls first and the two flows last, because a flow's events call straight back
// into the panel and use those controls. Without a configured service it returns before creating
// the flows, and their null pointers then make the sign-in buttons do nothing.
void TznLoginPanel::do_init() {
  // White in both themes: the sign-in pages are white too.
  set_color(kWhite);
  QWidget* f = m_form;
  auto* lang = lang_res();

  m_close_btn = new TznCloseButton(this, f);
  m_close_btn->setObjectName(QStringLiteral("m_close_btn"));
  m_close_btn->resize(scale(40), scale(25));
  panel_colours(m_close_btn, color());
  m_close_btn->on_click = [this] { on_close_click(); };

  auto sign_in_button = [&](const char* name, const QColor& face, const QColor& hover, const char* image,
                            const char* key) {
    auto* b = new TznButton(this, f);
    b->setObjectName(QString::fromLatin1(name));
    b->resize(scale(300), scale(46));
    b->set_color(face);
    b->set_mousedown_color(face);
    b->set_mouseover_color(hover);
    b->set_parent_color(color());
    b->set_round_corner(6);
    b->set_image(TznImages::load_image(QString::fromLatin1(image), f));
    b->set_caption(lang->get(QString::fromLatin1(key)));
    b->setFont(ui_font(12, f, true));
    b->set_font_color(Qt::white);
    b->set_mouseover_text_color(Qt::white);
    b->set_mousedown_text_color(Qt::white);
    b->set_draw_focus(false);
    return b;
  };
  m_wechat_btn = sign_in_button("m_wechat_btn", QColor(0x00, 0xC8, 0x6A), QColor(0x33, 0xD3, 0x87), "wechat_logo",
                                "wechat_login");
  m_wechat_btn->on_click = [this] { show_wechat_qr(); };
  m_apple_btn = sign_in_button("m_apple_btn", Qt::black, QColor(0x33, 0x33, 0x33), "apple_logo", "apple_signin");
  m_apple_btn->on_click = [this] { show_apple_signin(); };

  m_bottom_text = new QLabel(this);
  m_bottom_text->setObjectName(QStringLiteral("m_bottom_text"));
  m_bottom_text->setTextFormat(Qt::PlainText);
  m_bottom_text->setText(lang->get(QStringLiteral("copyright")));
  m_bottom_text->setFont(ui_font(9, f));
  set_label_color(m_bottom_text, kBottomText);
  // The label's size is needed now: the privacy button takes its height just below, and the layout
  // centres the two as one row.
  m_bottom_text->adjustSize();

  m_privacy_btn = new TznButton(this, f);
  m_privacy_btn->setObjectName(QStringLiteral("m_privacy_btn"));
  m_privacy_btn->set_caption(lang->get(QStringLiteral("privacy")));
  m_privacy_btn->setFont(ui_font(9, f));
  m_privacy_btn->set_font_color(kBottomText);
  m_privacy_btn->set_mouseover_text_color(kBottomText);
  m_privacy_btn->set_mousedown_text_color(kBottomText);
  panel_colours(m_privacy_btn, color());
  m_privacy_btn->set_draw_focus(false);
  // Measured without the mnemonic mark, which is not drawn as a character of its own.
  m_privacy_btn->resize(m_privacy_btn->fontMetrics().horizontalAdvance(strip_mnemonic(m_privacy_btn->caption())) + 2,
                        m_bottom_text->height());
  m_privacy_btn->on_click = [this] { open_privacy_page(); };

  m_qr = new TznAnimateImagesView(this);
  m_qr->setObjectName(QStringLiteral("m_qr"));
  // The same 180 units for which the WeChat flow draws its code.
  m_qr->resize(scale(180), scale(180));
  // The hidden state also steers the layout: do_place_controls puts a hidden control where its
  // slide starts.
  m_qr->hide();

  m_back_btn = new TznButton(this, f);
  m_back_btn->setObjectName(QStringLiteral("m_back_btn"));
  m_back_btn->resize(scale(45), scale(25));
  m_back_btn->hide();
  m_back_btn->set_color(kWhite);
  m_back_btn->set_parent_color(color());
  m_back_btn->set_mousedown_color(kWhite);
  m_back_btn->set_mouseover_color(QColor(0xEB, 0xEB, 0xEB));
  m_back_btn->set_round_corner(6);
  m_back_btn->set_caption(lang->get(QStringLiteral("back")));
  m_back_btn->setFont(ui_font(10, f));
  const QColor back_text(0xA0, 0xA0, 0xA0);
  m_back_btn->set_font_color(back_text);
  m_back_btn->set_mouseover_text_color(back_text);
  m_back_btn->set_mousedown_text_color(back_text);
  m_back_btn->set_draw_focus(false);
  m_back_btn->on_click = [this] { hide_wechat_qr(); };

  m_back_image = new TznBackImage(this, f);
  m_back_image->setObjectName(QStringLiteral("m_back_image"));
  m_back_image->resize(scale(14), scale(14));
  m_back_image->hide();
  m_back_image->set_parent_color(color());

  m_progressbar = new TznMomentumDots(this, f);
  m_progressbar->setObjectName(QStringLiteral("m_progressbar"));
  m_progressbar->resize(scale(32), scale(32));
  m_progressbar->hide();

  m_logo = new TznAnimateImagesView(this);
  m_logo->setObjectName(QStringLiteral("m_logo"));
  const TznImageArray& list = ppi_of_form(f) >= 168 ? images()->anilogo_2x() : images()->anilogo();
  // With no frames there is no first image to show, and m_animate_logo stays null.
  if (!list.isEmpty()) {
    m_logo->set_image(list.first());
    m_animate_logo = std::make_unique<TznAnimateImages>(m_logo, &list, 2900);
    m_animate_logo->start_animate();
  }

  m_notice = new QLabel(this);
  m_notice->setObjectName(QStringLiteral("m_notice"));
  m_notice->setTextFormat(Qt::PlainText);
  m_notice->setWordWrap(true);
  m_notice->setAlignment(Qt::AlignCenter);
  m_notice->setFont(ui_font(10, f));
  set_label_color(m_notice, kNoticeText);
  m_notice->hide();

  m_retry_btn = new TznButton(this, f);
  m_retry_btn->setObjectName(QStringLiteral("m_retry_btn"));
  m_retry_btn->resize(scale(100), scale(32));
  m_retry_btn->set_color(QColor(0xEB, 0xEB, 0xEB));
  m_retry_btn->set_parent_color(color());
  m_retry_btn->set_mousedown_color(QColor(0xDC, 0xDC, 0xDC));
  m_retry_btn->set_mouseover_color(QColor(0xDC, 0xDC, 0xDC));
  m_retry_btn->set_round_corner(6);
  m_retry_btn->set_caption(lang->get(QStringLiteral("retry")));
  m_retry_btn->setFont(ui_font(10, f));
  m_retry_btn->set_font_color(Qt::black);
  m_retry_btn->set_mouseover_text_color(Qt::black);
  m_retry_btn->set_mousedown_text_color(Qt::black);
  m_retry_btn->set_draw_focus(false);
  m_retry_btn->hide();
  m_retry_btn->on_click = [this] { retry_load(); };

  // Only created here; wait_for_page sets the interval and starts it.
  m_load_timer = new TznUiTimer(this, g_load_wait_ms);
  m_load_timer->set_on_timer([this] { on_load_wait_over(); });

  // Without a service there is nothing to sign in to: the screen says so, and no sign-in page
  // is asked for.
  m_configured = !plat::deploy_setting(QStringLiteral("api_base")).trimmed().isEmpty();
  if (!m_configured) {
    m_notice->setText(lang->get(QStringLiteral("service_not_configured")));
    m_notice->show();
    return;
  }
  // Both constructors ask for their browser at once, so the QR code and Apple's page load while
  // the user still sees the start view.
  m_login_apple = new TznLoginApple(this, this);
  m_login_weixin = new TznLoginWeixin(this, this);
}

// The waits come first because they pump events: callbacks that arrive meanwhile still find the
// flows and the controls. Only then do the flows go, and the controls after them.
void TznLoginPanel::do_uninit() {
  if (m_login_apple) m_login_apple->wait_for_terminate();
  if (m_login_weixin) m_login_weixin->wait_for_terminate();
  delete m_login_apple;
  m_login_apple = nullptr;
  delete m_login_weixin;
  m_login_weixin = nullptr;
  // The animation works on m_logo, so it has to end before that control is deleted.
  m_animate_logo.reset();
  delete m_load_timer;
  m_load_timer = nullptr;
  for (QWidget* w : std::initializer_list<QWidget*>{m_notice, m_retry_btn, m_progressbar, m_back_image, m_back_btn, m_qr, m_logo, m_wechat_btn,
                                                    m_apple_btn, m_privacy_btn, m_bottom_text, m_close_btn})
    delete w;
  // The pointers are cleared because m_logo and m_qr also serve as the test for whether the
  // controls exist, in do_place_controls, show_start_view and qr_view_waiting.
  m_notice = nullptr;
  m_retry_btn = nullptr;
  m_progressbar = nullptr;
  m_back_image = nullptr;
  m_back_btn = nullptr;
  m_qr = nullptr;
  m_logo = nullptr;
  m_wechat_btn = m_apple_btn = m_privacy_btn = nullptr;
  m_bottom_text = nullptr;
  m_close_btn = nullptr;
}

// Gives every control its home position, except that hidden controls of a sliding view are put one
// shift (30 units) away from it. A slide then moves them by exactly that shift and ends at home.
void TznLoginPanel::do_place_controls() {
  if (!m_logo) return;
  const int w = width(), h = height();
  const int shift = scale(30);
  m_close_btn->move(w - m_close_btn->width(), 0);

  // Centres the logo, a gap of 45 and the WeChat button as one block, at least 20 from the top. At
  // scale 1 with height 600, a logo of 100 and a button of 46 this is (600 - 191) / 2 = 204, or
  // 174 while the logo is hidden.
  const int logo_top = std::max(scale(20), (h - (m_logo->height() + m_wechat_btn->height() + scale(45))) / 2);
  m_logo->move((w - m_logo->width()) / 2, m_logo->isHidden() ? logo_top - shift : logo_top);
  const int logo_bottom = m_logo->y() + m_logo->height();
  // The hidden case starts from logo_top, since logo_bottom would carry the hidden logo's own
  // shift. In the example above the button goes to 204 + 100 + 45 = 349 when shown and to 379 when
  // hidden.
  const int wechat_top = m_wechat_btn->isHidden() ? logo_top + m_logo->height() + scale(45) + shift
                                                  : logo_bottom + scale(45);
  m_wechat_btn->move((w - m_wechat_btn->width()) / 2, wechat_top);
  m_apple_btn->move(m_wechat_btn->x(), m_wechat_btn->y() + m_wechat_btn->height() + scale(22));

  // Reckoned from the unshifted logo position, so it stays the same whichever view shows. The
  // example gives 45 + 204 + 100 + 46 - 170 = 225; the back button, 25 high, then belongs at 190.
  const int qr_top = scale(45) + logo_top + m_logo->height() + m_wechat_btn->height() - scale(170);
  m_qr->move((w - m_qr->width()) / 2, m_qr->isHidden() ? qr_top + shift : qr_top);
  m_progressbar->move(m_qr->x() + (m_qr->width() - m_progressbar->width()) / 2,
                      m_qr->y() + (m_qr->height() - m_progressbar->height()) / 2);
  const int back_top = qr_top - m_back_btn->height() - scale(10);
  m_back_btn->move((w - m_back_btn->width()) / 2, m_back_btn->isHidden() ? back_top - shift : back_top);
  // Follows the back button and so shares its shift.
  m_back_image->move((w - m_back_image->width()) / 2, m_back_btn->y() - m_back_image->height() - 1);

  const int row_w = m_privacy_btn->width() + scale(5) + m_bottom_text->width();
  const int row_h = std::max(m_privacy_btn->height(), m_bottom_text->height());
  const int row_left = (w - row_w) / 2;
  const int row_top = h - scale(10) - row_h;
  m_privacy_btn->move(row_left, row_top);
  m_bottom_text->move(row_left + m_privacy_btn->width() + scale(5), row_top);

  // The notice: under the sign-in buttons, or in the QR's place when the QR page failed.
  const int notice_w = std::min(w - scale(40), scale(420));
  // Can be -1 when the label has no height to offer for a width; the geometry below raises that to
  // 0.
  const int notice_h = m_notice->heightForWidth(notice_w);
  const int notice_top = m_failed == TznWaitFor::wechat ? m_qr->y() + (m_qr->height() - notice_h) / 2 - scale(20)
                                                        : m_apple_btn->y() + m_apple_btn->height() + scale(22);
  m_notice->setGeometry((w - notice_w) / 2, notice_top, notice_w, std::max(notice_h, 0));
  m_retry_btn->move((w - m_retry_btn->width()) / 2, m_notice->y() + m_notice->height() + scale(12));

  if (m_login_apple) m_login_apple->place_controls();
}

void TznLoginPanel::do_ppi_changed() {
  update();
  place_controls();
}

// Leaves out the top band, which acts as the main window's caption and holds the close button.
QRect TznLoginPanel::below_top_band() const { return QRect(0, scale(30), width(), std::max(0, height() - scale(30))); }

// The overlay has the panel's colour, so raising its alpha fades the controls below into the
// background and lowering it brings them back. It is placed in screen coordinates, and its alpha
// is set before it shows, so it never appears with the value of an earlier use.
void TznLoginPanel::show_overlay(const QRect& local_rect, int alpha) {
  TAlphaForm* o = alpha_form();
  o->set_color(color());
  set_form_alpha(o, alpha);
  o->setGeometry(QRect(mapToGlobal(local_rect.topLeft()), local_rect.size()));
  o->show_noactive();
}

void TznLoginPanel::show_indicator(bool on) {
  if (on) {
    m_progressbar->show();
    m_progressbar->raise();
    m_progressbar->start();
  } else {
    m_progressbar->stop();
    m_progressbar->hide();
  }
}

// Apple's view hides all of these. The QR view hides only the logo and the two sign-in buttons and
// keeps the bottom row.
QList<QWidget*> TznLoginPanel::start_controls() const {
  return {m_logo, m_wechat_btn, m_apple_btn, m_privacy_btn, m_bottom_text};
}

// Runs the slide to its end while pumping events, during which the panel itself can be deleted.
// False means that the slide did not complete or the panel is gone, so a caller has to return
// without touching a member.
bool TznLoginPanel::run_group(TznAnimateAsyncGroup& group, bool ease_in_curve) {
  QPointer<TznLoginPanel> self(this);
  const bool ok = ease_in_curve ? group.run([](TznAnimate*, int, double& p) { ease_in(p); })
                                : group.run([](TznAnimate*, int, double& p) { ease_out(p); });
  return ok && self;
}

// Expects the overlay to be up already: show_overlay places it, and this raises it to 255 while
// the controls move apart.
bool TznLoginPanel::slide_start_out() {
  const int shift = scale(30);
  TznAnimateAsyncGroup g;
  g.add_move_animate(m_logo, m_logo->x(), m_logo->y() - shift, 200);
  g.add_move_animate(m_wechat_btn, m_wechat_btn->x(), m_wechat_btn->y() + shift, 200);
  g.add_move_animate(m_apple_btn, m_apple_btn->x(), m_apple_btn->y() + shift, 200);
  g.add_alpha_animate(alpha_form(), 255, 200);
  return run_group(g, true);
}

// Expects the overlay to cover the controls and the logo and buttons to be one shift away from
// home, where slide_start_out or the layout of hidden controls leaves them.
bool TznLoginPanel::slide_start_in() {
  const int shift = scale(30);
  for (QWidget* w : start_controls()) w->show();
  {
    TznAnimateAsyncGroup g;
    g.add_move_animate(m_logo, m_logo->x(), m_logo->y() + shift, 500);
    g.add_move_animate(m_wechat_btn, m_wechat_btn->x(), m_wechat_btn->y() - shift, 500);
    g.add_move_animate(m_apple_btn, m_apple_btn->x(), m_apple_btn->y() - shift, 500);
    g.add_alpha_animate(alpha_form(), 0, 500);
    if (!run_group(g, false)) return false;
  }
  alpha_form()->hide();
  // Puts everything in its computed place, also when the panel's size changed during the slide.
  place_controls();
  return true;
}

void TznLoginPanel::show_wechat_qr() {
  // A click while the controls slide (the slide pumps events) starts no second view change.
  if (m_changing || !m_login_weixin) return;
  TznChangeGuard guard(this, &m_changing);
  hide_load_failure();
  record_login_event(TznLoginEvent::click_wx_login);
  const int shift = scale(30);
  // The area extends one shift beyond the controls at both ends, so they stay covered as they
  // slide. With the logo at 204 and the Apple button ending at 463, it starts at 174 and is 463 +
  // 30 - 174 = 319 high.
  show_overlay(QRect(m_wechat_btn->x(), m_logo->y() - shift, m_wechat_btn->width(),
                     m_apple_btn->y() + m_apple_btn->height() + shift - (m_logo->y() - shift)),
               0);
  if (!slide_start_out()) return;
  m_logo->hide();
  m_wechat_btn->hide();
  m_apple_btn->hide();
  m_qr->show();
  m_back_btn->show();
  m_back_image->show();
  {
    TznAnimateAsyncGroup g;
    // These three were laid out while hidden and so stand one shift from home. Calling
    // place_controls before this slide would move them home too early, and the slide would
    // overshoot.
    g.add_move_animate(m_qr, m_qr->x(), m_qr->y() - shift, 500);
    g.add_move_animate(m_back_btn, m_back_btn->x(), m_back_btn->y() + shift, 500);
    g.add_move_animate(m_back_image, m_back_image->x(), m_back_image->y() + shift, 500);
    g.add_alpha_animate(alpha_form(), 0, 500);
    if (!run_group(g, false)) return;
  }
  alpha_form()->hide();
  m_qr_view = true;
  // The code may have arrived while the start view was showing; then there is nothing to wait for.
  if (!m_got_qr) {
    show_indicator(true);
    wait_for_page(TznWaitFor::wechat);
  }
  place_controls();
}

void TznLoginPanel::show_apple_signin() {
  if (m_changing || !m_login_apple) return;
  TznChangeGuard guard(this, &m_changing);
  QPointer<TznLoginPanel> self(this);
  hide_load_failure();
  show_overlay(below_top_band(), 0);
  if (!slide_start_out()) return;
  for (QWidget* w : start_controls()) w->hide();
  // Comes before reload so that a load failing at once is recognised: on_login_failed tells a page
  // the user asked for from one loaded in advance by m_waiting.
  wait_for_page(TznWaitFor::apple);
  m_login_apple->reload(false);
  if (!self) return;
  {
    TznAnimateAsyncGroup g;
    g.add_alpha_animate(alpha_form(), 0, 500);
    if (!run_group(g, false)) return;
  }
  alpha_form()->hide();
  place_controls();
}

void TznLoginPanel::hide_wechat_qr() {
  if (m_changing) return;
  TznChangeGuard guard(this, &m_changing);
  // Cleared before the slide, so that a load ending while it runs does not bring the QR view back.
  m_qr_view = false;
  const int shift = scale(30);
  wait_for_page(TznWaitFor::none);
  hide_load_failure();
  show_overlay(QRect(m_wechat_btn->x(), m_back_image->y(), m_wechat_btn->width(),
                     m_apple_btn->y() + m_apple_btn->height() - m_back_image->y()),
               0);
  show_indicator(false);
  {
    TznAnimateAsyncGroup g;
    g.add_move_animate(m_qr, m_qr->x(), m_qr->y() + shift, 200);
    g.add_move_animate(m_back_btn, m_back_btn->x(), m_back_btn->y() - shift, 200);
    g.add_move_animate(m_back_image, m_back_image->x(), m_back_image->y() - shift, 200);
    g.add_alpha_animate(alpha_form(), 255, 200);
    if (!run_group(g, true)) return;
  }
  m_qr->hide();
  m_back_btn->hide();
  m_back_image->hide();
  // The result is not needed: nothing after it touches the panel except the guard, which checks
  // for itself.
  slide_start_in();
}

void TznLoginPanel::show_start_view() {
  // Does nothing when the start view already shows, so a failure of a page loaded in the
  // background moves nothing on the screen.
  if (!m_logo || !m_logo->isHidden()) return;
  TznChangeGuard guard(this, &m_changing);
  m_qr_view = false;
  // Opaque from the start: the old view vanishes at once behind it, and slide_start_in then fades
  // the overlay away.
  show_overlay(below_top_band(), 255);
  show_indicator(false);
  // The start controls come back from wherever the last view left them: 30 away from home.
  m_qr->hide();
  m_back_btn->hide();
  m_back_image->hide();
  slide_start_in();
}

void TznLoginPanel::on_close_click() {
  // A panel without a window around it is its own window and is left open.
  if (QWidget* w = window(); w && w != this) w->close();
}

void TznLoginPanel::open_privacy_page() { open_external_url(plat::deploy_setting(QStringLiteral("privacy_page"))); }

void TznLoginPanel::on_login_succ(const QString& token) {
  m_qr_view = false;  // the screen goes: nothing of it comes back
  // Saved before the message goes out, so that whoever handles MSG_LOGGED_IN finds the token in
  // place.
  user_mgr()->save_token(token);
  message_bus().post_message(MSG_LOGGED_IN);
}

// Three cases: show_error true brings back the start view and a message box; false during a wait
// for Apple's page gives the notice with its retry button; false otherwise, as for a page loaded
// in advance, tells the user nothing.
void TznLoginPanel::on_login_failed(bool show_error) {
  QPointer<TznLoginPanel> self(this);
  // Apple's page that the user asked for did not load: the start view says so, with a retry.
  const bool page_failed = !show_error && m_waiting == TznWaitFor::apple;
  if (m_waiting == TznWaitFor::apple) wait_for_page(TznWaitFor::none);
  show_start_view();
  if (self && page_failed) show_load_failure(TznWaitFor::apple);
  if (!self || !show_error) return;
  show_msgbox(lang_res()->get(QStringLiteral("auth_err")), QStringLiteral("Vello"), TznMsgDlgType::error, {}, mbOK,
              msg_buttons({mbOK}));
}

void TznLoginPanel::on_login_back() {
  if (m_waiting == TznWaitFor::apple) wait_for_page(TznWaitFor::none);
  show_start_view();
}

void TznLoginPanel::set_load_wait_ms(int ms) { g_load_wait_ms = ms; }

// There is one timer, so a new wait replaces the one before it; none just stops it.
void TznLoginPanel::wait_for_page(TznWaitFor what) {
  m_waiting = what;
  m_load_timer->stop();
  if (what == TznWaitFor::none) return;
  m_load_timer->set_interval(g_load_wait_ms);
  m_load_timer->start();
}

void TznLoginPanel::on_load_wait_over() {
  // Kept in a local because the wait is cleared first, which also keeps the repeating timer from
  // firing again. The conditions below are tested anew, as the page may have come or the user may
  // have left the view.
  const TznWaitFor what = m_waiting;
  wait_for_page(TznWaitFor::none);
  if (what == TznWaitFor::wechat && qr_view_waiting()) {
    show_load_failure(TznWaitFor::wechat);
  } else if (what == TznWaitFor::apple && m_login_apple && m_login_apple->showing() && !m_login_apple->loaded() &&
             !m_login_apple->login_succeeded()) {
    QPointer<TznLoginPanel> self(this);
    m_login_apple->on_cancel_click();  // back to the start view
    if (self) show_load_failure(TznWaitFor::apple);
  }
}

void TznLoginPanel::show_load_failure(TznWaitFor what) {
  // Set before place_controls, which uses it to put the notice in the QR's place or below the
  // buttons.
  m_failed = what;
  if (what == TznWaitFor::wechat) show_indicator(false);
  m_notice->setText(lang_res()->get(QStringLiteral("signin_page_failed")));
  m_notice->show();
  m_retry_btn->show();
  m_retry_btn->raise();
  place_controls();
}

void TznLoginPanel::hide_load_failure() {
  // The notice about a missing service is shown without m_failed being set, so it is not hidden
  // here.
  if (m_failed == TznWaitFor::none) return;
  m_failed = TznWaitFor::none;
  m_notice->hide();
  m_retry_btn->hide();
  place_controls();
}

void TznLoginPanel::retry_load() {
  // Read first, because hide_load_failure resets it.
  const TznWaitFor what = m_failed;
  hide_load_failure();
  if (what == TznWaitFor::wechat && m_login_weixin && qr_view_waiting()) {
    show_indicator(true);
    wait_for_page(TznWaitFor::wechat);
    m_login_weixin->reload(true);
  } else if (what == TznWaitFor::apple && m_login_apple) {
    // Whatever the page's last load left behind, a retry loads it afresh.
    m_login_apple->reload(true);
    show_apple_signin();
  }
}

// isHidden reports only a control's own hidden state, so the answer stays the same while the
// window is minimised or not yet shown.
bool TznLoginPanel::qr_view_waiting() const { return m_qr && !m_qr->isHidden() && !m_got_qr; }

void TznLoginPanel::on_qrcode_loading() {
  // A new code is on its way: the one shown was refused, expired or never came.
  if (m_qr_view) m_got_qr = false;
  // While the failure notice occupies the QR's place, the dots stay off.
  if (qr_view_waiting() && m_failed == TznWaitFor::none) show_indicator(true);
}

void TznLoginPanel::show_qrcode(const QImage& qrcode) {
  m_got_qr = true;
  // A code can arrive in the background while the user waits for Apple's page; that wait has to go
  // on.
  if (m_waiting == TznWaitFor::wechat) wait_for_page(TznWaitFor::none);
  if (m_failed == TznWaitFor::wechat) hide_load_failure();
  show_indicator(false);
  m_qr->set_image(qrcode.copy());
  place_controls();
}

// Leaves m_qr_view alone, which is how on_loading_end knows that the QR view has to come back.
void TznLoginPanel::on_loading_begin() {
  show_indicator(true);
  m_qr->hide();
  m_back_btn->hide();
  m_back_image->hide();
}

void TznLoginPanel::on_loading_end() {
  // A callback page that did not sign in leaves the QR view as it was, back button and all,
  // while the flow loads a new code.
  if (m_qr_view && m_qr && m_qr->isHidden()) {
    m_qr->show();
    m_back_btn->show();
    m_back_image->show();
    // Now that they are shown again, the layout puts them at home; a layout made while they were
    // hidden would have left them one shift away.
    place_controls();
  }
  // Both flows end their loads here, and Apple's page also loads behind the other views: the
  // QR view that still waits for its code keeps its indicator running.
  show_indicator(qr_view_waiting() && m_failed == TznWaitFor::none);
}

void TznLoginPanel::mousePressEvent(QMouseEvent* e) {
  // The top band is the main window's caption: the window decides what a press there does.
  e->ignore();
}

// Switches the window between maximised and normal, for the left button within the top 30 units.
// The accepted event goes no further, so no parent acts on the same double click; in every other
// case it is passed on.
void TznLoginPanel::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && e->position().y() < scale(30)) {
    QWidget* w = window();
    if (w && w != this) {
      if (w->isMaximized())
        w->showNormal();
      else
        w->showMaximized();
      e->accept();
      return;
    }
  }
  e->ignore();
}
