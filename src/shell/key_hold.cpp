#include "shell/key_hold.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include "foundation/ui/timer_driver.h"
#include "foundation/utils.h"

TznKeyHold::TznKeyHold(QWidget* window, std::function<bool()> settled)
    : m_window(window), m_settled(std::move(settled)) {
  m_poll = new TznUiTimer(this, kPollMs);
  m_poll->set_on_timer([this] { check(); });
  m_resume = new TznUiTimer(this, kPollMs);
  m_resume->set_on_timer([this] { resume_in_window(); });
  qApp->installEventFilter(this);
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
    // Only a change made while a button is down can be a press's; the press clears it.
    const bool by_press = QGuiApplication::mouseButtons() != Qt::NoButton;
    m_focus_old = by_press ? old : nullptr;
    m_focus_now = by_press ? now : nullptr;
  });
}

TznKeyHold::~TznKeyHold() { qApp->removeEventFilter(this); }

void TznKeyHold::begin(bool into_editor) {
  if (!m_holding) {
    m_since = tick_count_ms();
    m_left_a_sheet = m_holds_sheet && m_holds_sheet();
  }
  m_holding = true;
  m_into_editor = m_into_editor || into_editor;
  m_poll->start();
}

void TznKeyHold::check() {
  if (!m_holding) {
    m_poll->stop();
    return;
  }
  if (tick_count_ms() - m_since >= kGiveUpMs) {
    release(false);
    return;
  }
  if (m_confirm_posted || !m_settled || !m_settled()) return;
  // What looks settled may still have a step posted (a loaded list, a queued selection): the
  // confirmation comes after every event already waiting.
  m_confirm_posted = true;
  QMetaObject::invokeMethod(this, [this] { confirm(); }, Qt::QueuedConnection);
}

void TznKeyHold::finish(bool deliver) {
  if (!m_holding) return;
  std::erase_if(m_keys, [](const Waiting& w) { return w.widget; });
  m_into_editor = true;
  release(deliver);
}

void TznKeyHold::confirm() {
  m_confirm_posted = false;
  if (m_holding && m_settled && m_settled()) release(true);
}

void TznKeyHold::release(bool deliver) {
  m_holding = false;
  m_poll->stop();
  if (!deliver || (m_left_a_sheet && m_holds_sheet && !m_holds_sheet())) {
    m_keys.clear();
    m_into_editor = false;
    return;
  }
  const bool into_editor = m_into_editor;
  m_into_editor = false;
  if (!m_keys.empty() && m_before_delivery) m_before_delivery(into_editor);
  hand_on();
}

QWidget* TznKeyHold::key_target() const {
  // A dialog opened by a handed-on key has its own focus before the window system activates it.
  QWidget* modal = QApplication::activeModalWidget();
  if (modal && modal->window() != m_window && modal->isVisible()) {
    QWidget* focus = modal->focusWidget();
    return focus ? focus : modal;
  }
  QWidget* target = QApplication::focusWidget();
  // None while another program has the keyboard, or a window just closed still named: the
  // window's own focus widget is where typing goes on.
  if ((!target || !target->isVisible()) && m_window) target = m_window->focusWidget();
  if (!target) target = m_window;
  return target;
}

void TznKeyHold::hand_on() {
  const QPointer<TznKeyHold> alive(this);
  m_delivering = true;
  // One at a time from the front: a key that gives another such command starts a new hold, and
  // the keys after it wait for that one.
  while (alive && !m_holding && !m_keys.empty()) {
    Waiting item = std::move(m_keys.front());
    m_keys.pop_front();
    QWidget* target = nullptr;
    if (item.event->type() == QEvent::MouseButtonPress || item.event->type() == QEvent::MouseButtonDblClick ||
        item.event->type() == QEvent::MouseButtonRelease) {
      target = item.widget;
      if (!target || !target->isVisible()) continue;
      if (item.event->type() == QEvent::MouseButtonPress) {
        // A handed-on press is not the window system's: the focus it gives is given here.
        for (QWidget* w = target; w; w = w->parentWidget()) {
          QWidget* const proxy = w->focusProxy() ? w->focusProxy() : w;
          if (w->isEnabled() && (proxy->focusPolicy() & Qt::ClickFocus)) {
            w->setFocus(Qt::MouseFocusReason);
            break;
          }
          if (w->isWindow()) break;
        }
      }
    } else {
      target = key_target();
    }
    if (!target) continue;
    QEvent* const outer = m_replaying;
    m_replaying = item.event.get();
    m_resume->start();
    QCoreApplication::sendEvent(target, item.event.get());
    if (!alive) return;
    m_resume->stop();
    m_replaying = outer;
  }
  m_delivering = false;
}

void TznKeyHold::resume_in_window() {
  // Only a window's own loop (a dialog, a menu) runs the rest inside: anything else that spins
  // the loop while an event is handled finishes first, and the rest follows it.
  if (!QApplication::activeModalWidget() && !QApplication::activePopupWidget()) return;
  m_resume->stop();
  if (!m_holding) hand_on();
}

bool TznKeyHold::eventFilter(QObject* watched, QEvent* e) {
  const QEvent::Type t = e->type();
  const bool mouse =
      t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick || t == QEvent::MouseButtonRelease;
  const QPointer<QWidget> focus_old = m_focus_old;
  const QPointer<QWidget> focus_now = m_focus_now;
  if (mouse) m_focus_old = m_focus_now = nullptr;
  if (!m_holding && !m_delivering) {
    m_held_buttons = {};
    return false;
  }
  // Keys, the text an input method commits, which is typing as well, and mouse buttons, which
  // act in order with them.
  if (t != QEvent::KeyPress && t != QEvent::KeyRelease && t != QEvent::InputMethod && !mouse) return false;
  if (e == m_replaying || !watched->isWidgetType() || !m_window) return false;
  QWidget* const widget = static_cast<QWidget*>(watched);
  if (widget->window() != m_window) return false;
  if (mouse) {
    const Qt::MouseButton button = static_cast<QMouseEvent*>(e)->button();
    if (t == QEvent::MouseButtonRelease) {
      // The release of a press that was not held (the click that gave the command) goes on.
      if (!(m_held_buttons & button)) return false;
      m_held_buttons &= ~button;
    } else {
      m_held_buttons |= button;
      // The press gave the focus to the widget clicked or one around it: taken back until the
      // press is handed on.
      QWidget* const now = QApplication::focusWidget();
      if (now && now == focus_now && focus_old && focus_old->window() == m_window &&
          (now == widget || now->isAncestorOf(widget) || now == widget->focusProxy()))
        focus_old->setFocus(Qt::OtherFocusReason);
    }
  }
  m_keys.push_back(Waiting{std::unique_ptr<QEvent>(e->clone()), mouse ? QPointer<QWidget>(widget) : nullptr});
  return true;
}
