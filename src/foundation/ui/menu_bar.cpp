/*
 * Paints and runs an auto-hiding bar with drop-down buttons, window buttons at the right and an
 * optional hide button at the left. Mouse handlers keep hover and pressed flags that draw_bar()
 * reads, and window actions are queued to the form. leaveEvent() or the timer's check_mouse_pos()
 * schedules hide_me(), which tests the pointer again before it slides the bar out. m_hiding is set
 * from the scheduling through the slide; meanwhile the timer check, the show calls and the forced
 * hide return early. A caption drag (m_ignore_mouseout) or an open drop-down holds the bar in
 * place.
 */
#include "foundation/ui/menu_bar.h"

#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include "foundation/delay.h"
#include "foundation/messages.h"
#include "foundation/theme.h"
#include "foundation/ui/animate.h"
#include "foundation/ui/cursor.h"
#include "foundation/ui/menu_utils.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"
#include "platform/ppi.h"

namespace {

// Calls `done` at the next left release that reaches the widget, before any handler that may
// take the release for itself (the manual window move does), then removes itself.
class ReleaseWatch : public QObject {
 public:
  // Owned by the widget, so a watch whose release never arrives is destroyed along with it.
  ReleaseWatch(QWidget* w, std::function<void()> done) : QObject(w), m_done(std::move(done)) { w->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
      obj->removeEventFilter(this);
      // Deletion is deferred because this object's own filter, and m_done, are still running; the
      // filter is removed at once so a second release can't call m_done again.
      deleteLater();
      m_done();
    }
    return false;
  }

 private:
  std::function<void()> m_done;
};

}  // namespace

// ---------------------------------------------------------------- TznToolButton

TznToolButton::TznToolButton(TznMenuBar* bar, QMenu* menu, const QString& caption)
    : QWidget(bar), m_bar(bar), m_menu(menu), m_caption(caption) {
  // Qt no longer erases the background, so draw_button() has to fill the whole rectangle.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TznToolButton::paintEvent(QPaintEvent*) {
  QImage buf(size(), QImage::Format_ARGB32_Premultiplied);
  {
    // The inner block ends this painter before the image is drawn to the widget. The image starts
    // uninitialised and relies on the full fill in draw_button().
    QPainter p(&buf);
    m_bar->draw_button(p, this);
  }
  QPainter(this).drawImage(0, 0, buf);
}

void TznToolButton::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !m_menu) return;
  m_pressed = true;
  update();
  // popup() emits aboutToShow, and a handler may rebuild the bar and delete this button; after
  // that no member may be touched.
  QPointer<TznToolButton> alive(this);
  m_menu->popup(mapToGlobal(QPoint(0, height())));
  if (!alive) return;
  m_pressed = false;
  update();
}

void TznToolButton::mouseReleaseEvent(QMouseEvent*) {
  m_pressed = false;
  update();
}

void TznToolButton::enterEvent(QEnterEvent*) {
  m_hot = true;
  m_bar->button_hot(this);
  update();
}

void TznToolButton::leaveEvent(QEvent*) {
  m_hot = false;
  update();
}

// ---------------------------------------------------------------- TznMenuBar

TznMenuBar::TznMenuBar(QObject*, QWidget* form, QWidget* parent)
    : QWidget(parent), m_form(form), m_timer(nullptr, check_interval_ms) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Without tracking, moves arrive only while a button is held, and the hover marks would not
  // follow the pointer.
  setMouseTracking(true);
  m_timer.set_on_timer([this] { check_mouse_pos(); });
}

TznMenuBar::~TznMenuBar() {
  // Set first: leaveEvent() and check_mouse_pos() then schedule nothing more, and clear_buttons()
  // leaves the button widgets to QWidget's destructor, which deletes children.
  m_destroying = true;
  m_timer.stop();
  // Only this bar's pending hide goes; the deferred calls' disable state (shut-down, sign-out)
  // is left alone.
  delay().cancel(this, &TznMenuBar::hide_me);
  clear_buttons();
}

// The hide button's rectangle and the first drop-down's position both come from this value, so the
// two stay side by side; 0 makes that rectangle empty.
int TznMenuBar::indent() const { return m_show_hide_button ? scale(25, m_form) : 0; }

void TznMenuBar::clear_buttons() {
  for (const QMetaObject::Connection& c : m_menu_connections) disconnect(c);
  m_menu_connections.clear();
  for (TznToolButton* b : m_buttons) {
    // drop_menu() sets m_menu to null after unregistering, so a dropped menu isn't unregistered
    // twice.
    if (b->m_menu) menu_utils()->unreigster_menu_callback(b->m_menu);
    if (!m_destroying) delete b;
  }
  m_buttons.clear();
}

void TznMenuBar::set_menus(const QList<QMenu*>& menus, const QStringList& captions) {
  // Has to precede layout_buttons(), which measures the captions with the bar's own font.
  setFont(ui_font(plat::ppi_of(m_form) >= 192 ? 13 : 11, m_form));
  clear_buttons();
  for (qsizetype i = 0; i < menus.size(); ++i) {
    QMenu* menu = menus.at(i);
    // A caption list shorter than the menu list gives the remaining buttons empty captions.
    auto* b = new TznToolButton(this, menu, i < captions.size() ? captions.at(i) : QString());
    m_buttons.append(b);
    // A null menu still gets a button, but one that ignores presses.
    if (!menu) continue;
    m_menu_connections.append(connect(menu, &QMenu::aboutToShow, this, [this, menu] { dropdown_popup(menu); }));
    menu_utils()->register_menu_callback(menu, this, [this] { menu_closed(); });
  }
  layout_buttons();
  update();
}

// Detaches a menu but keeps its button, which from then on ignores presses. The callback has to go
// here, as clear_buttons() skips buttons without a menu.
void TznMenuBar::drop_menu(QMenu* menu) {
  if (!menu) return;
  for (TznToolButton* b : m_buttons) {
    if (b->m_menu != menu) continue;
    menu_utils()->unreigster_menu_callback(menu);
    // The handle stays in m_menu_connections; disconnecting it a second time there has no effect.
    disconnect(menu, &QMenu::aboutToShow, this, nullptr);
    b->m_menu = nullptr;
  }
}

void TznMenuBar::layout_buttons() {
  const QFontMetrics fm(font());
  int x = indent();
  const int h = scale(25, m_form);
  for (TznToolButton* b : m_buttons) {
    // Measured without the mnemonic marker, which is hidden in the drawing too. At scale 1, a
    // caption 40 wide gives a button of 56; with the hide button shown the first starts at 25 and
    // the next at 81.
    const int w = fm.horizontalAdvance(strip_mnemonic(b->caption())) + scale(16, m_form);
    b->setGeometry(x, 0, w, h);
    b->show();
    x += w;
  }
}

void TznMenuBar::set_show_minimize_button(bool v) {
  m_show_minimize_button = v;
  update();
}

void TznMenuBar::set_show_hide_button(bool v) {
  m_show_hide_button = v;
  // Both this and layout_buttons() depend on indent(), which has just changed.
  update_rects();
  layout_buttons();
  update();
}

void TznMenuBar::set_hide_button_right(bool v) {
  m_hide_button_right = v;
  update();
}

void TznMenuBar::update_rects() {
  const int w40 = scale(40, m_form);
  const int h = height();
  m_hidebtn_rect = QRect(0, 0, indent(), h);
  // Laid out from the right: at width 800 and scale 1, close starts at 760, maximise at 720 and
  // minimise at 680. The minimise rectangle exists even when that button is off, so users of it
  // test m_show_minimize_button first.
  m_close_rect = QRect(width() - w40, 0, w40, h);
  m_max_rect = m_close_rect.translated(-w40, 0);
  m_min_rect = m_max_rect.translated(-w40, 0);
}

void TznMenuBar::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  update_rects();
}

bool TznMenuBar::in_full_screen() const { return send_to(m_form, MSG_QUERY_FULL_SCREEN) == 1; }

// Full screen counts as zoomed, so it gets the restore mark and blocks caption drags.
bool TznMenuBar::window_zoomed() const { return (m_form && m_form->isMaximized()) || in_full_screen(); }

bool TznMenuBar::dropdown_open() const {
  for (const TznToolButton* b : m_buttons)
    if (b->m_menu && (b->m_menu->isVisible() || menu_utils()->is_menu_opened(b->m_menu))) return true;
  return false;
}

// ---------------------------------------------------------------- painting

void TznMenuBar::paintEvent(QPaintEvent*) {
  QImage buf(size(), QImage::Format_ARGB32_Premultiplied);
  {
    QPainter p(&buf);
    draw_bar(p);
  }
  QPainter(this).drawImage(0, 0, buf);
}

void TznMenuBar::draw_bar(QPainter& p) {
  TznColors* c = colors();
  p.fillRect(rect(), c->window_background());
  struct Btn {
    const QRect* r;
    bool in, down, shown;
  };
  // The first match wins, so at most one button is marked; `shown` keeps a switched-off button
  // from being marked by a leftover flag.
  const Btn order[] = {{&m_close_rect, m_in_close, m_down_close, true},
                       {&m_max_rect, m_in_max, m_down_max, true},
                       {&m_min_rect, m_in_min, m_down_min, m_show_minimize_button},
                       {&m_hidebtn_rect, m_in_hidebtn, m_down_hidebtn, m_show_hide_button}};
  // Pressed beats hovered.
  const Btn* marked = nullptr;
  QColor mark;
  for (const Btn& b : order)
    if (b.shown && b.down) {
      marked = &b;
      mark = c->menu_mousedown_background();
      break;
    }
  if (!marked)
    for (const Btn& b : order)
      if (b.shown && b.in) {
        marked = &b;
        mark = c->menu_highlight_background();
        break;
      }
  if (marked) p.fillRect(*marked->r, mark);

  p.setRenderHint(QPainter::Antialiasing);
  const int sq = scale(10, m_form);
  const int b = scale(3, m_form);
  auto square = [sq](const QRect& r) {
    // Centres the mark: with sq 10 in a 40 × 25 button it lies 15 from the left and 7 from the
    // top.
    const int l = r.left() + (r.width() - sq) / 2, t = r.top() + (r.height() - sq) / 2;
    return QRect(l, t, sq, sq);
  };
  p.setPen(QPen(c->button_line(), 1));
  p.setBrush(Qt::NoBrush);
  // Half a pixel moves the line onto pixel centres, which keeps straight one-pixel lines sharp
  // under antialiasing.
  auto line = [&p](int x1, int y1, int x2, int y2) { p.drawLine(QPointF(x1 + 0.5, y1 + 0.5), QPointF(x2 + 0.5, y2 + 0.5)); };
  {  // close: both diagonals
    const QRect s = square(m_close_rect);
    // r and bt are l + sq and t + sq, one more than QRect's right() and bottom() would give.
    const int l = s.left(), t = s.top(), r = l + sq, bt = t + sq;
    line(l, t, r, bt);
    line(r, t, l, bt);
  }
  {
    const QRect s = square(m_max_rect);
    const int l = s.left(), t = s.top(), r = l + sq, bt = t + sq;
    if (window_zoomed()) {  // restore: a front square and the visible edges of the back one
      // With sq 10 and b 3, the front square is 7 × 7 at the lower left, and the back one sits 3
      // further right and up.
      p.drawRect(QRectF(l + 0.5, t + b + 0.5, r - b - l, bt - t - b));
      QPainterPath back;
      back.moveTo(l + b + 0.5, t + b + 0.5);
      back.lineTo(l + b + 0.5, t + 0.5);
      back.lineTo(r + 0.5, t + 0.5);
      back.lineTo(r + 0.5, bt - b + 0.5);
      back.lineTo(r - b + 0.5, bt - b + 0.5);
      p.drawPath(back);
    } else {
      p.drawRect(QRectF(l + 0.5, t + 0.5, sq, sq));
    }
  }
  if (m_show_minimize_button) {
    const QRect s = square(m_min_rect);
    line(s.left(), s.top() + sq - b, s.left() + sq, s.top() + sq - b);
  }
  if (m_show_hide_button && m_hidebtn_rect.width() > 0) {
    const QRect s = square(m_hidebtn_rect);
    const int l = s.left(), t = s.top(), r = l + sq, bt = t + sq;
    // At scale 1 this is half of sq, so each arrow's tip lies at mid-height and the two arrows
    // share the width evenly.
    const int cc = scale(5, m_form);
    // Out of 255: about 80 % opaque when pressed, 60 % when hovered and 30 % at rest.
    const int alpha = m_down_hidebtn ? 204 : m_in_hidebtn ? 153 : 77;
    QColor col = theme_mgr()->is_dark() ? QColor(Qt::white) : QColor(Qt::black);
    col.setAlpha(alpha);
    QPen pen(col, 2);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    QPainterPath path;
    if (m_hide_button_right) {
      path.moveTo(l, t);
      path.lineTo(l + cc, t + cc);
      path.lineTo(l, bt);
      path.moveTo(l + cc, t);
      path.lineTo(r, t + cc);
      path.lineTo(l + cc, bt);
    } else {
      path.moveTo(l + cc, t);
      path.lineTo(l, t + cc);
      path.lineTo(l + cc, bt);
      path.moveTo(r, t);
      path.lineTo(r - cc, t + cc);
      path.lineTo(r, bt);
    }
    p.drawPath(path);
  }
}

void TznMenuBar::draw_button(QPainter& p, TznToolButton* button) {
  TznColors* c = colors();
  // Keeps the button highlighted while its menu is open, after the press flag is cleared;
  // menu_closed() repaints the buttons to end it.
  const bool open = button->m_menu && (button->m_menu->isVisible() || menu_utils()->is_menu_opened(button->m_menu));
  const bool plain = !button->m_hot && !button->m_pressed && !open;
  p.fillRect(button->rect(), plain ? c->window_background() : c->sheet_card_selected_focus_background());
  p.setFont(ui_font(10, m_form));
  p.setPen(plain ? c->text() : c->sheet_card_selected_focus_text());
  p.drawText(button->rect(), Qt::AlignCenter | Qt::TextSingleLine | Qt::TextHideMnemonic, button->caption());
}

// Hover moves over a child button don't reach the bar's mouseMoveEvent(), so the flag has to be
// cleared from here.
void TznMenuBar::button_hot(TznToolButton*) {
  // A drop-down button under the pointer takes the hover look from the hide button.
  if (m_in_hidebtn) {
    m_in_hidebtn = false;
    update();
  }
}

// ---------------------------------------------------------------- mouse

void TznMenuBar::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPoint pt = e->position().toPoint();
  if (pt.y() < scale(4, m_form)) {
    // The bar's top edge belongs to the window's own top-edge resize.
    if (m_form && m_form->windowHandle()) m_form->windowHandle()->startSystemResize(Qt::TopEdge);
    return;
  }
  if (m_close_rect.contains(pt))
    m_down_close = true;
  else if (m_max_rect.contains(pt))
    m_down_max = true;
  else if (m_show_minimize_button && m_min_rect.contains(pt))
    m_down_min = true;
  else if (m_show_hide_button && m_hidebtn_rect.contains(pt))
    m_down_hidebtn = true;
  else {
    if (!window_zoomed()) {
      // The window manager's move returns at once: the mark stays until the button is up.
      m_ignore_mouseout = true;
      begin_caption_drag(this, e);
      // Qt asks the filter installed last first, so the watch is created after
      // begin_caption_drag() to see the release ahead of any filter that call adds.
      new ReleaseWatch(this, [this] { m_ignore_mouseout = false; });
    }
    return;
  }
  update();
}

void TznMenuBar::post_to_form(std::function<void(QWidget*)> action) {
  QWidget* f = m_form;
  if (!f) return;
  // Queued so that closing or resizing the form happens after the bar's mouse handler has
  // returned. With the form as context, Qt drops the call if the form is destroyed first.
  QMetaObject::invokeMethod(f, [f, action = std::move(action)] { action(f); }, Qt::QueuedConnection);
}

void TznMenuBar::mouseReleaseEvent(QMouseEvent* e) {
  m_ignore_mouseout = false;
  // A press only sets a flag; the action needs the release inside the same button, so dragging off
  // it cancels.
  const QPoint pt = e->position().toPoint();
  if (m_down_close) {
    m_down_close = false;
    update();
    if (m_close_rect.contains(pt)) post_to_form([](QWidget* f) { f->close(); });
  } else if (m_down_max) {
    m_down_max = false;
    update();
    if (m_max_rect.contains(pt)) {
      // Tested before the maximised state: leaving full screen goes through the form's own
      // message, not showNormal().
      if (in_full_screen())
        post_to(m_form, MSG_TOGGLE_FULL_SCREEN);
      else if (m_form && (m_form->isMinimized() || m_form->isMaximized()))
        post_to_form([](QWidget* f) { f->showNormal(); });
      else
        post_to_form([](QWidget* f) { f->showMaximized(); });
    }
  } else if (m_down_min) {
    m_down_min = false;
    update();
    if (m_min_rect.contains(pt)) {
      if (m_form && m_form->isMinimized())
        post_to_form([](QWidget* f) { f->showNormal(); });
      else
        post_to_form([](QWidget* f) { f->showMinimized(); });
    }
  } else if (m_down_hidebtn) {
    m_down_hidebtn = false;
    update();
    // The callback comes last, and no member is used after it returns.
    if (m_hidebtn_rect.contains(pt) && m_on_hidebtn_click) m_on_hidebtn_click();
  }
}

void TznMenuBar::mouseDoubleClickEvent(QMouseEvent* e) {
  const QPoint pt = e->position().toPoint();
  // On a caption button the second click of a double click is no press: one toggle only.
  if (m_close_rect.contains(pt) || m_max_rect.contains(pt) || (m_show_minimize_button && m_min_rect.contains(pt)) ||
      (m_show_hide_button && m_hidebtn_rect.contains(pt)))
    return;
  if (e->button() != Qt::LeftButton) return;
  if (in_full_screen())
    post_to(m_form, MSG_TOGGLE_FULL_SCREEN);
  else if (m_form && m_form->isMaximized())
    post_to_form([](QWidget* f) { f->showNormal(); });
  else
    post_to_form([](QWidget* f) { f->showMaximized(); });
}

void TznMenuBar::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pt = e->position().toPoint();
  const bool in_close = m_close_rect.contains(pt);
  const bool in_max = m_max_rect.contains(pt);
  const bool in_min = m_show_minimize_button && m_min_rect.contains(pt);
  const bool in_hide = m_show_hide_button && m_hidebtn_rect.contains(pt);
  // Repaints only when the pointer crosses a button's border, not on each move.
  if (in_close != m_in_close || in_max != m_in_max || in_min != m_in_min || in_hide != m_in_hidebtn) {
    m_in_close = in_close;
    m_in_max = in_max;
    m_in_min = in_min;
    m_in_hidebtn = in_hide;
    update();
  }
}

void TznMenuBar::enterEvent(QEnterEvent*) {
  delay().cancel(this, &TznMenuBar::hide_me);
  // Must go along with the cancelled call: left set, it would keep check_mouse_pos() and the show
  // calls returning early.
  m_hiding = false;
}

void TznMenuBar::leaveEvent(QEvent*) {
  // These cases schedule nothing here; check_mouse_pos() picks up the hide once the drag or the
  // drop-down has ended.
  if (m_ignore_mouseout || dropdown_open() || m_destroying) return;
  const QPoint cursor = ui_cursor_pos();
  // Onto one of the bar's own drop-down buttons: still on the bar.
  if (rect().contains(mapFromGlobal(cursor))) return;
  if (m_in_close)
    m_in_close = false;
  else if (m_in_max)
    m_in_max = false;
  else if (m_in_min)
    m_in_min = false;
  update();
  // Left upwards by less than 2 px: the pointer went to the window's top edge, not away.
  const int top = mapToGlobal(QPoint(0, 0)).y();
  if (cursor.y() < top && cursor.y() >= top - scale(2, m_form)) return;
  // Set before the delay starts, so the timer doesn't schedule a second hide meanwhile.
  m_hiding = true;
  delay().run(this, &TznMenuBar::hide_me, hide_delay_ms);
}

// ---------------------------------------------------------------- auto-hiding

QRect TznMenuBar::hot_area() const {
  const int up = scale(2, m_form);
  const QPoint tl = mapToGlobal(QPoint(0, 0));
  // Reaches slightly above the bar: at scale 1, a bar 25 high at global y = 100 covers 98 to 124.
  return QRect(tl.x(), tl.y() - up, width(), height() + up);
}

bool TznMenuBar::cursor_in_hot_area() const { return hot_area().contains(ui_cursor_pos()); }

void TznMenuBar::check_mouse_pos() {
  if (m_hiding || m_destroying) return;
  // A drag by the window manager ends without a release reaching the bar.
  if (m_ignore_mouseout && !(QGuiApplication::mouseButtons() & Qt::LeftButton)) m_ignore_mouseout = false;
  if (!cursor_in_hot_area() && !m_ignore_mouseout && !dropdown_open()) {
    m_hiding = true;
    delay().run(this, &TznMenuBar::hide_me, hide_delay_ms);
  }
}

void TznMenuBar::menu_closed() {
  update();
  for (TznToolButton* b : m_buttons) b->update();
  // The pointer may have left while the menu was open, when leaveEvent() did nothing.
  check_mouse_pos();
}

void TznMenuBar::dropdown_popup(QMenu* menu) { menu_utils()->popup_menu(menu); }

// False means the bar was destroyed during the slide; the caller must then return without touching
// any member.
bool TznMenuBar::slide_to(int y, unsigned ms) {
  TznAnimateGroup group(this);
  group.add_move_animate(x(), y, ms);
  return group.run();
}

void TznMenuBar::hide_me() {
  // Tested again because the pointer, a drag or a drop-down may have changed the situation during
  // the delay.
  if (!cursor_in_hot_area() && !m_ignore_mouseout && !dropdown_open()) {
    // One pixel beyond the bar's height: a height of 25 moves it to y = -26, wholly above its
    // parent's top.
    if (!slide_to(-(height() + 1), 150)) return;  // freed during its own slide
    hide();
    m_timer.stop();
  }
  // Cleared before the call below, since show_me_immediatelly() does nothing while it is set.
  m_hiding = false;
  if (cursor_in_hot_area()) show_me_immediatelly();
}

// Hides without regard to the pointer, a drag or an open drop-down, but not while another hide or
// slide is under way.
void TznMenuBar::hide_me_force() {
  if (m_hiding) return;
  m_hiding = true;
  if (!slide_to(-(height() + 1), 100)) return;
  hide();
  m_timer.stop();
  m_hiding = false;
}

void TznMenuBar::show_me() {
  if (m_hiding) return;
  // Also guards the slide in: a hide can't be forced until the bar has arrived, and the timer
  // starts only then.
  m_hiding = true;
  show();
  if (!slide_to(0, 100)) return;
  m_hiding = false;
  m_timer.start();
}

void TznMenuBar::dropdown_first() {
  if (m_buttons.isEmpty()) return;
  // A press in the button's middle, away from the window's resize bands.
  TznToolButton* b = m_buttons.first();
  const QPointF mid = QRectF(b->rect()).center();
  QMouseEvent press(QEvent::MouseButtonPress, mid, b->mapToGlobal(mid), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // sendEvent() delivers before it returns, so the first button's mousePressEvent() opens the menu
  // as a real click would.
  QCoreApplication::sendEvent(b, &press);
}

void TznMenuBar::show_me_immediatelly() {
  if (m_hiding) return;
  show();
  // A previous hide left the bar above its parent and the timer stopped, so both are put back.
  move(x(), 0);
  m_timer.start();
}
