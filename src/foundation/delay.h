// Deferred calls on the main thread: run a closure or a method once, after a delay.
//
// A 100 ms timer runs only while calls are pending. Calls that are due in the same timer pass
// run in the order in which they were scheduled; a call runs no earlier than after_ms and
// normally within about 100 ms after that. A delay is restarted by cancelling the method and
// scheduling it again. Between begin_disable and end_disable (which do not nest) new calls are
// dropped and the timer runs nothing.
//
// Every call names a context object; a call whose context has been destroyed is dropped. A
// method call is identified by (object, method), which is what cancel(object, method) matches.
// Each operation may be called on any thread: on the main thread it takes effect before it
// returns, elsewhere it is handed to the main thread. Time is read through tick_count_ms().
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <cstring>
#include <functional>
#include <type_traits>

#include "foundation/ui/timer_driver.h"

class TznDelay : public QObject {
 public:
  using MethodKey = QByteArray;

  // A closure; context may be null (then only cancel() without argument removes it).
  void run(QObject* context, std::function<void()> proc, qint64 after_ms);

  // A parameterless method of a QObject.
  template <class T>
  void run(T* object, void (T::*method)(), qint64 after_ms) {
    static_assert(std::is_base_of_v<QObject, T>, "deferred methods belong to QObjects");
    run_keyed(object, method_key(method), [object, method] { (object->*method)(); }, after_ms);
  }

  // Removes every pending call without running it.
  void cancel();

  // Removes the first pending call of that method of that object; others stay.
  template <class T>
  void cancel(T* object, void (T::*method)()) {
    cancel_keyed(object, method_key(method));
  }

  void begin_disable();
  void end_disable();

  // The general forms behind the templates: a call identified by (context, key).
  void run_keyed(QObject* context, const MethodKey& key, std::function<void()> proc, qint64 after_ms);
  void cancel_keyed(QObject* context, const MethodKey& key);

  // One timer pass (the timer calls it every 100 ms while calls are pending).
  void timer_pass();

  int pending_count() const { return static_cast<int>(m_runlist.size()); }
  bool timer_active() const { return m_timer.is_active(); }
  bool disabled() const { return m_disabled; }

  template <class M>
  static MethodKey method_key(M method) {
    MethodKey k(static_cast<int>(sizeof(M)), '\0');
    std::memcpy(k.data(), &method, sizeof(M));
    return k;
  }

  ~TznDelay() override;

 private:
  friend TznDelay& delay();
  TznDelay();

  struct Rec {
    qint64 run_time = 0;
    std::function<void()> proc;
    bool has_context = false;
    QPointer<QObject> context;
    MethodKey key;  // empty for a closure
  };

  void add(Rec rec, qint64 after_ms);

  QList<Rec> m_runlist;
  TznUiTimer m_timer;  // on the interface timer driver, so tests step it in virtual time
  bool m_canceled = false;
  bool m_running = false;
  bool m_disabled = false;
};

// The one scheduler of the process, created on first use (on the main thread).
TznDelay& delay();
