#include "shell/key_hold.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "foundation/ui/timer_driver.h"
#include "foundation/utils.h"

TznKeyHold::TznKeyHold(QWidget* window, std::function<bool()> settled)
    : m_window(window), m_settled(std::move(settled)) {
  m_poll = new TznUiTimer(this, kPollMs);
  m_poll->set_on_timer([this] { check(); });
  qApp->installEventFilter(this);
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
  const QPointer<TznKeyHold> alive(this);
  m_delivering = true;
  // One at a time from the front: a key that gives another such command starts a new hold, and
  // the keys after it wait for that one.
  while (alive && !m_holding && !m_keys.empty()) {
    const std::unique_ptr<QEvent> key = std::move(m_keys.front());
    m_keys.pop_front();
    QWidget* target = QApplication::focusWidget();
    if (!target) target = m_window;
    if (!target) continue;
    m_replaying = key.get();
    QCoreApplication::sendEvent(target, key.get());
    if (alive) m_replaying = nullptr;
  }
  if (alive) m_delivering = false;
}

bool TznKeyHold::eventFilter(QObject* watched, QEvent* e) {
  if (!m_holding && !m_delivering) return false;
  // Keys, and the text an input method commits, which is typing as well.
  const QEvent::Type t = e->type();
  if (t != QEvent::KeyPress && t != QEvent::KeyRelease && t != QEvent::InputMethod) return false;
  if (e == m_replaying || !watched->isWidgetType() || !m_window) return false;
  if (static_cast<QWidget*>(watched)->window() != m_window) return false;
  m_keys.emplace_back(e->clone());
  return true;
}
