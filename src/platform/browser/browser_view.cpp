/*
 * Shows a windowless browser page inside a widget and feeds the widget's input back to it. Frames
 * come in through the screencast_frame signal, are kept in m_frame and drawn at the next repaint.
 * Qt mouse, wheel, key, input method and focus events are translated into DevTools event types,
 * button and modifier bits and key codes, then handed to m_browser. create() starts the page; the
 * screencast begins when the created signal arrives, and the current size and focus are sent again
 * at that point.
 */
#include "platform/browser/browser_view.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace plat {

namespace {

// DevTools modifier bits: Alt 1, Ctrl 2, Meta 4, Shift 8.
int modifier_bits(Qt::KeyboardModifiers m) {
  return (m & Qt::AltModifier ? 1 : 0) | (m & Qt::ControlModifier ? 2 : 0) | (m & Qt::MetaModifier ? 4 : 0) |
         (m & Qt::ShiftModifier ? 8 : 0);
}

// DevTools button bits: left 1, right 2, middle 4.
int button_bits(Qt::MouseButtons b) {
  return (b & Qt::LeftButton ? 1 : 0) | (b & Qt::RightButton ? 2 : 0) | (b & Qt::MiddleButton ? 4 : 0);
}

const char* button_name(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton: return "left";
    case Qt::RightButton: return "right";
    case Qt::MiddleButton: return "middle";
    default: return "none";
  }
}

struct KeyInfo {
  const char* key;
  int vk;
};

// Keys without text: their DOM key name and Windows virtual key code.
bool special_key(int qt_key, KeyInfo* out) {
  // Built once, on the first call. Return and the keypad's Enter carry the same value, so a page
  // sees one key for both.
  static const QHash<int, KeyInfo> keys = {
      {Qt::Key_Backspace, {"Backspace", 8}}, {Qt::Key_Tab, {"Tab", 9}}, {Qt::Key_Return, {"Enter", 13}},
      {Qt::Key_Enter, {"Enter", 13}}, {Qt::Key_Escape, {"Escape", 27}}, {Qt::Key_PageUp, {"PageUp", 33}},
      {Qt::Key_PageDown, {"PageDown", 34}}, {Qt::Key_End, {"End", 35}}, {Qt::Key_Home, {"Home", 36}},
      {Qt::Key_Left, {"ArrowLeft", 37}}, {Qt::Key_Up, {"ArrowUp", 38}}, {Qt::Key_Right, {"ArrowRight", 39}},
      {Qt::Key_Down, {"ArrowDown", 40}}, {Qt::Key_Delete, {"Delete", 46}}, {Qt::Key_Shift, {"Shift", 16}},
      {Qt::Key_Control, {"Control", 17}}, {Qt::Key_Alt, {"Alt", 18}},
  };
  const auto it = keys.constFind(qt_key);
  if (it == keys.constEnd()) return false;
  *out = it.value();
  return true;
}

}  // namespace

TznBrowserView::TznBrowserView(QWidget* parent) : QWidget(parent), m_browser(new TznWindowlessBrowser(QSize(), this)) {
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  setAttribute(Qt::WA_InputMethodEnabled);
  setAttribute(Qt::WA_OpaquePaintEvent);
  connect(m_browser, &TznWindowlessBrowser::created, this, [this] {
    // The widget may have been resized or focused while the page was being made. set_focus() does
    // nothing before creation, so the state of this moment is sent here.
    m_browser->resize(size());
    m_browser->start_screencast();
    m_browser->set_focus(hasFocus());
  });
  connect(m_browser, &TznWindowlessBrowser::screencast_frame, this, [this](const QImage& frame) {
    m_frame = frame;
    update();
  });
}

void TznBrowserView::create(const QString& url) {
  // There is no session yet, so this just records the size; the browser sends it to the page once
  // attached.
  m_browser->resize(size());
  m_browser->create(url);
}

void TznBrowserView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // WA_OpaquePaintEvent tells Qt not to clear the widget, so the whole rectangle is painted here.
  // This also covers the area beyond a frame smaller than the widget, as after the widget has
  // grown.
  p.fillRect(rect(), Qt::white);
  if (!m_frame.isNull()) p.drawImage(QRect(QPoint(0, 0), m_frame.size()), m_frame);
}

void TznBrowserView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (m_browser->is_created()) m_browser->resize(size());
}

void TznBrowserView::send_mouse(const char* type, QMouseEvent* e, int click_count) {
  m_browser->dispatch_mouse(type, e->position().toPoint(), button_name(e->button()), button_bits(e->buttons()),
                            click_count, modifier_bits(e->modifiers()));
}

void TznBrowserView::mousePressEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  send_mouse("mousePressed", e, 1);
}

void TznBrowserView::mouseReleaseEvent(QMouseEvent* e) { send_mouse("mouseReleased", e, 1); }

// Qt delivers the second press of a double click as this event in place of a press, so it goes out
// as mousePressed with a click count of 2.
void TznBrowserView::mouseDoubleClickEvent(QMouseEvent* e) { send_mouse("mousePressed", e, 2); }

void TznBrowserView::mouseMoveEvent(QMouseEvent* e) { send_mouse("mouseMoved", e, 0); }

void TznBrowserView::wheelEvent(QWheelEvent* e) {
  // One notch (120) scrolls about 100 pixels; the engine's deltas grow downwards and rightwards.
  const QPointF delta(-e->angleDelta().x() * 100.0 / 120.0, -e->angleDelta().y() * 100.0 / 120.0);
  // One notch away from the user, an angleDelta().y() of 120, arrives here as a vertical delta of
  // -100, which scrolls up.
  m_browser->dispatch_mouse("mouseWheel", e->position().toPoint(), "none", button_bits(e->buttons()), 0,
                            modifier_bits(e->modifiers()), delta);
}

void TznBrowserView::send_key(const char* type, QKeyEvent* e) {
  KeyInfo info{};
  const bool press = std::string(type) != "keyUp";
  if (special_key(e->key(), &info)) {
    // Enter is the one special key that produces text: its press goes out as keyDown with a
    // carriage return, the others as rawKeyDown without text.
    const QString text = press && info.vk == 13 ? QStringLiteral("\r") : QString();
    m_browser->dispatch_key(press ? (text.isEmpty() ? "rawKeyDown" : "keyDown") : "keyUp", QString::fromLatin1(info.key),
                            QString(), info.vk, text, modifier_bits(e->modifiers()));
    return;
  }
  const QString text = e->text();
  // Qt's codes for 0-9 and A-Z equal the Windows virtual key codes, for example 65 for A with or
  // without Shift. Other keys send 0 and rely on their text.
  const int vk = (e->key() >= Qt::Key_0 && e->key() <= Qt::Key_9) || (e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z)
                     ? e->key() : 0;
  // Ctrl+C yields a control character as text, which is not printable: it goes out as rawKeyDown
  // with code 67 and modifier bit 2, and inserts nothing.
  const bool printable = !text.isEmpty() && text.at(0).isPrint();
  m_browser->dispatch_key(press ? (printable ? "keyDown" : "rawKeyDown") : "keyUp", text, QString(), vk,
                          press && printable ? text : QString(), modifier_bits(e->modifiers()));
}

void TznBrowserView::keyPressEvent(QKeyEvent* e) { send_key("keyDown", e); }

void TznBrowserView::keyReleaseEvent(QKeyEvent* e) { send_key("keyUp", e); }

void TznBrowserView::inputMethodEvent(QInputMethodEvent* e) {
  // Events that merely update the text being composed have an empty commit string, which
  // insert_text() ignores.
  m_browser->insert_text(e->commitString());
  e->accept();
}

void TznBrowserView::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  m_browser->set_focus(true);
}

void TznBrowserView::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  m_browser->set_focus(false);
}

}  // namespace plat
