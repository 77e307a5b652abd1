// Records the messages that reach a bus observer, for tests of what a call announces.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>

#include "foundation/messages.h"

class BusRecorder {
 public:
  BusRecorder() : m_observer([this](int msg, qintptr, qintptr) { m_msgs.append(msg); }) {}

  // Delivers everything queued so far (posted and deferred messages).
  void settle(int ms = 60) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  int count(int msg) const { return int(m_msgs.count(msg)); }
  const QList<int>& all() const { return m_msgs; }
  void clear() { m_msgs.clear(); }

 private:
  QList<int> m_msgs;
  TznMessageObserver m_observer;
};
