/*
 * Keeps one floating column of buttons behind a static pointer and lends it to whichever window
 * asks. show_select_style_form sets style, place, delegate and owner before showing it. A click
 * then goes through done, while deactivation, closing, the owner's events and the termination
 * message go to cancel, which clears delegate and owner so that the hidden form can be reused.
 */
#include "mindmap/mindmap_style_form.h"

#include <QEvent>

#include "foundation/images.h"
#include "foundation/messages.h"
#include "foundation/theme.h"
#include "foundation/ui/controls.h"

namespace {
// Returns a reference to the pointer, so callers can both fill it and reset it.
TMindmapSelectStyleForm*& the_form() {
  static TMindmapSelectStyleForm* form = nullptr;
  return form;
}
}  // namespace

TMindmapSelectStyleForm::TMindmapSelectStyleForm() {
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  set_show_close(false);
}

void TMindmapSelectStyleForm::do_init() {
  for (int i = 0; i < style_count; ++i) {
    auto* b = new TznButton(this, this);
    b->set_draw_focus(false);
    b->setFocusPolicy(Qt::NoFocus);
    b->setObjectName(QStringLiteral("style_button_%1").arg(i));
    b->on_click = [this, i] { done(i); };
    m_style_buttons[i] = b;
  }
  update_buttons();
}

QString TMindmapSelectStyleForm::image_name(int style, bool current, bool dark) {
  // Style 2, not current, in the dark theme gives "mindmap_style3n_w"; as the current style it
  // gives "mindmap_style3_w".
  return QStringLiteral("mindmap_style%1%2%3")
      .arg(style + 1)
      .arg(current ? QString() : QStringLiteral("n"), dark ? QStringLiteral("_w") : QString());
}

void TMindmapSelectStyleForm::set_cur_style(int style) {
  m_cur_style = style;
  update_buttons();
}

void TMindmapSelectStyleForm::update_buttons() {
  // Style and theme changes can call this before do_init has made the buttons; do_init calls it
  // again once all exist.
  if (!m_style_buttons[0]) return;
  TznColors* c = colors();
  const int g = scale(10), s = scale(29);
  const int top = client_top();
  m_color = c->editor_background();
  // Five buttons and the six gaps around them, so these factors go with style_count. With unscaled
  // sizes the form is 49 wide and top + 205 high.
  set_client_size(g + s + g, top + 5 * s + 6 * g);
  const bool dark = theme_mgr()->is_dark();
  for (int i = 0; i < style_count; ++i) {
    TznButton* b = m_style_buttons[i];
    b->setGeometry(g, top + g + i * (s + g), s, s);
    b->set_parent_color(c->editor_background());
    b->set_color(c->editor_background());
    b->set_mouseover_color(c->mindmap_style_button_hover());
    b->set_mousedown_color(c->mindmap_style_button_click());
    b->set_round_corner(scale(3));
    b->set_image(TznImages::load_image(image_name(i, i == m_cur_style, dark), this));
  }
  update();
}

void TMindmapSelectStyleForm::set_owner_window(QWidget* window) {
  if (m_owner_window == window) return;
  if (m_owner_window) m_owner_window->removeEventFilter(this);
  m_owner_window = window;
  if (window) window->installEventFilter(this);
}

// The delegate is told before cancel runs, because cancel clears m_delegate.
void TMindmapSelectStyleForm::done(int style) {
  IznMindmapSelectStyleFormDelegate* d = m_delegate;
  if (style != m_cur_style && d) d->style_selected(style);
  cancel();
}

// One dismissal may lead here more than once; a second run finds owner and delegate already null.
void TMindmapSelectStyleForm::cancel() {
  set_owner_window(nullptr);
  m_delegate = nullptr;
  hide();
}

void TMindmapSelectStyleForm::do_message(int msg, qintptr, qintptr) {
  if (msg == MSG_APP_TERMINATING) cancel();
}

void TMindmapSelectStyleForm::closeEvent(QCloseEvent* e) {
  cancel();
  TznBaseForm::closeEvent(e);
}

bool TMindmapSelectStyleForm::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::WindowDeactivate:
      if (isVisible()) cancel();
      break;
    case QEvent::Show:
      raise();
      break;
    default:
      break;
  }
  return TznBaseForm::event(e);
}

bool TMindmapSelectStyleForm::eventFilter(QObject* obj, QEvent* e) {
  // The window it was opened for closes (or goes away): its delegate must not be called.
  if (obj == m_owner_window && (e->type() == QEvent::Close || e->type() == QEvent::Hide || e->type() == QEvent::Destroy))
    cancel();
  return TznBaseForm::eventFilter(obj, e);
}

// ---------------------------------------------------------------- the single picker

TMindmapSelectStyleForm* select_style_form() {
  if (!the_form()) the_form() = TznBaseForm::create<TMindmapSelectStyleForm>();
  return the_form();
}

TMindmapSelectStyleForm* select_style_form_if_made() { return the_form(); }

void show_select_style_form(int cur_style, const QRect& anchor, IznMindmapSelectStyleFormDelegate* delegate,
                            QWidget* owner_window) {
  TMindmapSelectStyleForm* f = select_style_form();
  // On the anchor's screen first, so that the sizes follow that screen's density.
  f->move(anchor.topLeft());
  f->set_cur_style(cur_style);
  // Needs the width that set_cur_style has just set. An anchor at 100, 40 wide, and a picker 49
  // wide give 100 + 20 - 24 = 96.
  f->move(anchor.left() + anchor.width() / 2 - f->width() / 2, anchor.top() + anchor.height() + 2);
  f->set_delegate(delegate);
  f->set_owner_window(owner_window);
  f->show();
  f->raise();
  f->activateWindow();
}

void cancel_select_style_form_of(IznMindmapSelectStyleFormDelegate* delegate) {
  TMindmapSelectStyleForm* f = the_form();
  // Without the test for a null delegate, null would match a picker that has already been
  // cancelled.
  if (f && delegate && f->delegate() == delegate) f->cancel();
}

void free_select_style_form() {
  // Deleting null is harmless, and the reset lets a later select_style_form make a new picker.
  delete the_form();
  the_form() = nullptr;
}
