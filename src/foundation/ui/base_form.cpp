/*
 * Base of frameless dialogs that draw their own caption band, frame line and close button. The
 * constructor makes the child controls, and init_form then runs the do_init hook, joins the
 * message bus and applies theme and layout for the first time; until then theme_changed and
 * place_controls return at once. Later theme, language and resolution changes arrive in event()
 * and go through the same methods. Closing, rejecting and set_modal_result all meet in
 * m_modal_result, which show_modal returns once done() has ended its event loop.
 */
#include "foundation/ui/base_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "foundation/images.h"
#include "foundation/messages.h"
#include "foundation/options.h"
#include "foundation/theme.h"
#include "foundation/ui/controls.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"
#include "platform/ppi.h"

namespace {
QPointer<QWidget> g_main_form;
}  // namespace

TznBaseForm::TznBaseForm(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint) {
  // Tells Qt not to erase the background first; paintEvent must therefore keep filling the whole
  // rectangle.
  setAttribute(Qt::WA_OpaquePaintEvent);
  m_close_btn = new TznCloseButton(this, this);
  m_close_btn->on_click = [this] { close_clicked(); };
  m_cap_label = new QLabel(this);
  m_cap_label->setTextFormat(Qt::PlainText);
  m_cap_label->setFont(ui_font(10, this));
  m_cap_label->installEventFilter(this);
  m_show_close = true;
  m_border_color = QColor::fromRgba(window_frame_color());
  m_inactive_border_color = QColor::fromRgba(argb(128, QColor::fromRgba(window_frame_color())));
  m_color = colors()->window_background();
}

// do_init runs while m_inited is still false, so sizes or titles set there cause no layout yet.
// The flag must be set before theme_changed and place_controls, which would otherwise do nothing.
void TznBaseForm::init_form() {
  do_init();
  message_bus().add_observer(this);
  m_inited = true;
  m_last_ppi = plat::ppi_of(this);
  theme_changed();
  place_controls();
}

void TznBaseForm::uninit_form() {
  // Lets do_uninit run once, although the destructor calls this again after an explicit call.
  if (m_uninited) return;
  m_uninited = true;
  message_bus().remove_observer(this);
  do_uninit();
}

TznBaseForm::~TznBaseForm() {
  uninit_form();  // a form not made through create()
}

// Sets size, font and caption, but no position. Most colours come from the loop in theme_changed,
// so a button added in do_init gets them when init_form goes on; one added later waits for the
// next theme change.
TznButton* TznBaseForm::add_button(const QString& caption, bool is_default, bool is_cancel) {
  auto* b = new TznButton(this, this);
  b->set_parent_color(m_color);
  b->set_round_corner(scale(3));
  b->set_caption(caption);
  b->setFont(ui_font(10, this));
  b->resize(button_size());
  b->set_default(is_default);
  b->set_cancel(is_cancel);
  m_buttons.append(b);
  return b;
}

QSize TznBaseForm::button_size() const {
  const bool zh = option()->language().toLower() == QLatin1String("zh_cn");
  return QSize(scale(zh ? 100 : 130), scale(25));
}

// The :: is needed because the member hides the free function of the same name.
int TznBaseForm::scale(double value) const { return ::scale(value, this); }
int TznBaseForm::scale_font_size(double size) const { return ::scale_font_size(size, this); }

void TznBaseForm::set_client_size(int w, int h) {
  // Compared before resize(), after which both sizes would match. A visible form is laid out by
  // resizeEvent instead.
  const bool changed = size() != QSize(w, h);
  resize(w, h);
  // A hidden window gets its resize event only when shown; its layout must not wait for that.
  if (changed && !isVisible()) place_controls();
}

int TznBaseForm::client_top() const { return scale(1) + m_top_border; }

void TznBaseForm::place_controls() {
  if (!m_inited) return;
  const int ppi = plat::ppi_of(this);
  // Tested from the highest resolution down, so the first match wins: 144 gives 1, 192 gives 3,
  // and 96 gives 0.
  if (ppi >= 240)
    m_top_border = 5;
  else if (ppi >= 216)
    m_top_border = 4;
  else if (ppi >= 192)
    m_top_border = 3;
  else if (ppi >= 168)
    m_top_border = 2;
  else if (ppi >= 120)
    m_top_border = 1;
  else
    m_top_border = 0;
  // The part of the standard frame that stays above the client area.
  m_top_offs = scale(4) - scale(1);
  m_close_btn->setGeometry(width() - scale(40), scale(1) + m_top_border, scale(40), scale(25));
  // QRect::bottom() is top + height - 1, so the + 1 gives the first row below the close button.
  m_real_top = m_close_btn->geometry().bottom() + 1;
  m_cap_label->setFont(ui_font(10, this));
  // Must follow the font and precede the move, which centres by the label's new height: in a band
  // of 25, a label 17 high goes to 8 / 2 plus the frame line.
  m_cap_label->adjustSize();
  m_cap_label->move(scale(10), (scale(25) - m_cap_label->height()) / 2 + scale(1));
  do_place_controls();
}

void TznBaseForm::theme_changed() {
  if (!m_inited) return;
  TznColors* c = colors();
  m_color = c->window_background();
  QPalette pal = palette();
  pal.setColor(QPalette::Window, m_color);
  setPalette(pal);
  m_close_btn->set_color(m_color);
  m_close_btn->set_mouseover_color(c->menu_highlight_background());
  m_close_btn->set_mousedown_color(c->menu_mousedown_background());
  m_close_btn->set_line_color(c->button_line());
  QPalette lp = m_cap_label->palette();
  lp.setColor(QPalette::WindowText, c->gray_text());
  m_cap_label->setPalette(lp);
  // Runs after m_color is updated but before the button loop, so colours the hook gives to buttons
  // in m_buttons are overwritten where the loop sets them.
  do_theme_changed();
  for (TznButton* b : m_buttons) {
    b->set_parent_color(m_color);
    if (b->is_default()) {
      b->set_color(c->button_hover_background());
      b->set_font_color(c->button_hover_text());
    } else {
      b->set_color(c->button_background());
      b->set_font_color(c->button_text());
    }
    b->set_mousedown_color(c->button_mousedown_background());
    b->set_mousedown_text_color(c->button_mousedown_text());
    b->set_mouseover_color(c->button_hover_background());
    b->set_mouseover_text_color(c->button_hover_text());
    b->set_disabled_color(c->editor_flag());
    b->set_disabled_text_color(c->gray_text());
  }
  update();
}

void TznBaseForm::ppi_changed() {
  m_last_ppi = plat::ppi_of(this);
  // Holds back painting while colours and layout are changed in turn; the update() at the end then
  // paints the finished state.
  setUpdatesEnabled(false);
  theme_changed();
  place_controls();
  do_ppi_changed();
  setUpdatesEnabled(true);
  update();
}

// Also switches dragging by the caption: mousePressEvent and eventFilter both test m_show_close.
void TznBaseForm::set_show_close(bool show) {
  m_show_close = show;
  m_close_btn->setVisible(show);
  m_cap_label->setVisible(show);
}

void TznBaseForm::set_modal_result(int result) {
  m_modal_result = result;
  if (result != mrNone && m_in_modal) done(result);
}

int TznBaseForm::show_modal() {
  m_modal_result = mrNone;
  center_on_main_form();
  m_in_modal = true;
  // The form can be deleted while exec() runs its event loop. The QPointer then reads null, and no
  // member may be touched any more.
  QPointer<TznBaseForm> self(this);
  exec();
  if (!self) return mrCancel;
  m_in_modal = false;
  return m_modal_result;
}

void TznBaseForm::show_modeless(bool on_top, bool activate) {
  // Changing window flags hides a visible window in Qt, so this has to come before show().
  setWindowFlag(Qt::WindowStaysOnTopHint, on_top);
  setAttribute(Qt::WA_ShowWithoutActivating, !activate);
  setModal(false);
  show();
}

void TznBaseForm::set_main_form(QWidget* form) { g_main_form = form; }
QWidget* TznBaseForm::main_form() { return g_main_form.data(); }

void TznBaseForm::center_on_main_form() {
  QRect area;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (QWidget* m = main_form(); m && m != this && m->isVisible()) {
    area = m->frameGeometry();
    if (QScreen* s = QGuiApplication::screenAt(area.center())) screen = s;
    else if (m->screen()) screen = m->screen();
  } else if (screen) {
    area = screen->availableGeometry();
  }
  if (area.isEmpty()) return;
  QPoint at(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
  // A dialog larger than the window it centres on stays inside the work area of that
  // window's monitor; one larger than the work area keeps its caption band and left edge.
  if (screen) at = keep_inside(QRect(at, size()), screen->availableGeometry());
  move(at);
}

QPoint TznBaseForm::keep_inside(const QRect& r, const QRect& work) {
  if (work.isEmpty()) return r.topLeft();
  // The outer max wins when both limits conflict. In a work area from 0 to 1000, a window 300 wide
  // at 900 moves to 700; one 1200 wide gets min(50, -200) = -200 and then 0, keeping its left edge
  // visible.
  const int x = std::max(work.left(), std::min(r.left(), work.left() + work.width() - r.width()));
  const int y = std::max(work.top(), std::min(r.top(), work.top() + work.height() - r.height()));
  return {x, y};
}

void TznBaseForm::theme_paged_panel(TznGradientPanel* panel, const QList<TznPageButton*>& buttons,
                                    const QList<QWidget*>& pages, const QColor& bar_color) {
  TznColors* c = colors();
  const bool dark = theme_mgr()->is_dark();
  panel->set_from_color(dark ? QColor(0x42, 0x42, 0x42) : QColor(0xE4, 0xE4, 0xE4));
  panel->set_to_color(dark ? QColor(0x39, 0x39, 0x39) : QColor(0xCD, 0xCD, 0xCD));
  for (TznPageButton* b : buttons) {
    b->set_color(dark ? QColor(0x42, 0x42, 0x42) : QColor(0xE4, 0xE4, 0xE4));
    b->set_sel_color(dark ? QColor(0x55, 0x55, 0x55) : QColor(0xC0, 0xC0, 0xC0));
    b->set_bar_color(bar_color);
    b->set_font_color(c->text());
  }
  for (QWidget* p : pages) {
    // findChildren searches at any depth, so a label that needs a colour of its own must get it
    // after this call.
    for (QLabel* l : p->findChildren<QLabel*>()) set_label_color(l, c->text());
    for (TznCheckBox* cb : p->findChildren<TznCheckBox*>()) {
      cb->set_color(c->window_background());
      cb->set_font_color(c->text());
    }
  }
}

QImage TznBaseForm::dropdown_mark() const {
  TznImages* im = images();
  const bool big = ppi_of_form(this) >= 168;
  const bool dark = theme_mgr()->is_dark();
  const TznImageArray& set = dark ? (big ? im->group_flags_w_2x() : im->group_flags_w())
                                  : (big ? im->group_flags_2x() : im->group_flags());
  return set.size() > 1 ? set[1] : QImage();
}

void TznBaseForm::close_clicked() {
  set_modal_result(mrCancel);
  close();
}

bool TznBaseForm::event(QEvent* e) {
  if (e->type() == TznBusEvent::event_type()) {
    auto* be = static_cast<TznBusEvent*>(e);
    if (be->msg == MSG_THEME_CHANGED)
      theme_changed();
    else if (be->msg == MSG_LANGUAGE_CHANGED)
      do_language_changed();
    else
      do_message(be->msg, be->wparam, be->lparam);
    return true;
  }
  switch (e->type()) {
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::ActivationChange:
      m_active = isActiveWindow();
      update();
      break;
    case QEvent::ScreenChangeInternal:
      // m_last_ppi is first set in init_form, hence the m_inited test. A move between screens of
      // equal resolution changes nothing.
      if (m_inited && plat::ppi_of(this) != m_last_ppi) ppi_changed();
      break;
    default:
      break;
  }
  return QDialog::event(e);
}

bool TznBaseForm::eventFilter(QObject* obj, QEvent* e) {
  if (obj == m_cap_label && e->type() == QEvent::MouseButtonPress) {
    auto* me = static_cast<QMouseEvent*>(e);
    if (me->button() == Qt::LeftButton && m_show_close) {
      begin_caption_drag(m_cap_label, me);
      return true;
    }
  }
  return QDialog::eventFilter(obj, e);
}

void TznBaseForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), m_color);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(QRect(0, m_top_border, width(), scale(1)), m_active ? m_border_color : m_inactive_border_color);
}

void TznBaseForm::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  place_controls();
}

void TznBaseForm::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && m_show_close && e->position().y() < scale(25)) {
    begin_caption_drag(this, e);
    return;
  }
  QDialog::mousePressEvent(e);
}

void TznBaseForm::keyPressEvent(QKeyEvent* e) {
  // Enter and Esc act only through the dialog keys (Default and Cancel buttons).
  if (handle_dialog_key(this, e)) return;
  const int k = e->key();
  if (k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Escape) {
    e->accept();
    return;
  }
  // Bypasses QDialog::keyPressEvent, which would answer the platform's cancel key by calling
  // reject().
  QWidget::keyPressEvent(e);
}

void TznBaseForm::closeEvent(QCloseEvent* e) {
  // A close from the window manager (or the close button) never counts as confirming.
  if (m_modal_result == mrNone) m_modal_result = mrCancel;
  // After close_clicked, done() has already hidden the form, and the visibility test keeps it from
  // being called twice.
  if (m_in_modal && isVisible()) done(m_modal_result);
  e->accept();
}

// A result chosen earlier is kept, and done() passes it on in place of QDialog's own rejected
// code. Outside show_modal the form is just hidden, not destroyed.
void TznBaseForm::reject() {
  if (m_modal_result == mrNone) m_modal_result = mrCancel;
  if (m_in_modal)
    done(m_modal_result);
  else
    hide();
}

void TznBaseForm::changeEvent(QEvent* e) {
  QDialog::changeEvent(e);
  if (e->type() == QEvent::WindowTitleChange) {
    m_cap_label->setText(windowTitle());
    // The label's width follows its text, so a new title needs a new layout.
    place_controls();
  }
}
