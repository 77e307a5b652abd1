// The one driver of every interface timer: tweens, frame animations, fades, hover checks,
// slide-ins and the deferred calls all run on it, timed by tick_count_ms().
//
// In real time the timers keep real time (a test may freeze tick_count_ms() for the code it
// checks); in virtual time tick_count_ms() is the driver's clock.
//
// A TznUiTimer behaves like a window timer: while enabled it fires every interval
// milliseconds, on the main thread, from the event loop. A timer whose handler is still
// running (the handler pumps messages) is not fired again until the handler returns.
//
// In real time one precise QTimer wakes the loop for the earliest due timer. In virtual time
// (TznVirtualTime, for tests) nothing fires by itself: the clock stands still until advance()
// moves it, firing every due timer in time order (ties in the order in which they were armed),
// each at its own due time; finish() runs until no timer is armed. Code that waits for a timer
// by pumping messages (the animation groups) calls pump_once(), which in virtual time advances
// the clock by one tick per turn, so a wait ends without sleeping.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

class QTimer;

class TznUiTimer : public QObject {
 public:
  explicit TznUiTimer(QObject* parent = nullptr, int interval_ms = 1000);
  ~TznUiTimer() override;

  // The handler; it may stop, restart or destroy its own timer.
  void set_on_timer(std::function<void()> handler) { m_handler = std::move(handler); }

  // A new interval re-arms a running timer from now.
  void set_interval(int ms);
  int interval() const { return m_interval; }

  // Enabling a disabled timer arms it from now; enabling an enabled one changes nothing.
  void set_enabled(bool enabled);
  bool enabled() const { return m_enabled; }
  void start() { set_enabled(true); }
  void stop() { set_enabled(false); }
  bool is_active() const { return m_enabled; }

  // When the timer fires next (the driver's clock), 0 while disabled.
  qint64 due_time() const { return m_enabled ? m_due : 0; }

 private:
  friend class TznTimerDriver;
  void arm();

  std::function<void()> m_handler;
  int m_interval = 1000;
  bool m_enabled = false;
  bool m_firing = false;
  qint64 m_due = 0;
  quint64 m_seq = 0;  // arm order, for timers due at the same time
};

class TznTimerDriver {
 public:
  // ---- virtual time (tests)
  bool is_virtual() const { return m_virtual; }
  // The driver's clock: the virtual clock while it is on (tick_count_ms() then follows it),
  // else the real monotonic clock.
  qint64 now() const;
  // Moves the virtual clock forward by ms, firing every timer that falls due on the way in
  // time order; posted events are delivered after each firing. Real time: pumps events for
  // up to ms milliseconds.
  void advance(qint64 ms);
  // Runs until no timer is armed any more, at most limit_ms of (virtual) time; true when idle.
  // Timers that never stop (a cycling frame animation) make it return false at the limit.
  bool finish(qint64 limit_ms = 600'000);
  // Advances to the next due timer (at most limit_ms); false when none is armed.
  bool advance_to_next(qint64 limit_ms = 600'000);

  // ---- nested message pumps
  // One turn of a pump that waits for timers: delivers pending events, then in virtual time
  // advances one tick (pump_tick_ms), in real time waits for the next event.
  void pump_once();
  static constexpr int pump_tick_ms = 5;

  // ---- inspection
  int armed_count() const { return static_cast<int>(m_armed.size()); }
  // The earliest due time of an armed timer, 0 when none is armed.
  qint64 next_due() const;

 private:
  friend class TznUiTimer;
  friend class TznVirtualTime;
  friend TznTimerDriver& ui_timers();
  TznTimerDriver() = default;

  void add(TznUiTimer* t);
  void remove(TznUiTimer* t);
  // Fires every timer due at or before now (real time) or exactly at its due time as the
  // virtual clock moves up to `until` (virtual time).
  void fire_due(qint64 until);
  TznUiTimer* earliest(qint64 until) const;
  void fire(TznUiTimer* t);
  void rearm_wakeup();
  void set_virtual(bool on, qint64 start_ms);

  QList<TznUiTimer*> m_armed;
  QTimer* m_wakeup = nullptr;
  quint64 m_seq = 0;
  bool m_virtual = false;
  qint64 m_virtual_now = 0;
};

// The driver of the process (main thread).
TznTimerDriver& ui_timers();

// Puts the driver (and with it tick_count_ms) on a virtual clock for its lifetime; the real
// clock comes back when it is destroyed. Armed timers keep their due times.
class TznVirtualTime {
 public:
  explicit TznVirtualTime(qint64 start_ms = 1'000'000);
  ~TznVirtualTime();
  TznVirtualTime(const TznVirtualTime&) = delete;
  TznVirtualTime& operator=(const TznVirtualTime&) = delete;

  qint64 now() const { return ui_timers().now(); }
  void advance(qint64 ms) { ui_timers().advance(ms); }
  bool finish(qint64 limit_ms = 600'000) { return ui_timers().finish(limit_ms); }
};
