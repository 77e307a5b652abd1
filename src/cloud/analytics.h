// The analytics client: usage events queued in the store's "countly" table and sent one at a
// time, oldest first, by one sender thread, to a service that speaks the Countly protocol.
//
// Events are never sent where they happen: `TznTracking` and `TznCountly` only queue rows;
// `TznCountlyThread` sends the oldest unsent row as an HTTPS GET and marks it sent when the
// request succeeded. Unsent rows stay queued across runs. Every wait of the sender runs on the
// program's clock (plat::tick_count_ms), so tests step through its back-offs.
#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

// The sender thread. It frees itself when it ends; while it runs, the module holds it (see
// countly_thread_running).
class TznCountlyThread {
 public:
  TznCountlyThread(const QString& urlstr, const QString& appkey, const QString& device_id);
  TznCountlyThread(const TznCountlyThread&) = delete;
  TznCountlyThread& operator=(const TznCountlyThread&) = delete;

  // Runs the sender loop on a thread of its own.
  void start();
  // Asks the loop to end: a wait ends at once; a request in flight runs to its end.
  void terminate();
  // Ends a request in flight at once (as a failure); shut-down uses it when the service keeps
  // it waiting too long.
  void abort_request();

  // Tests: the real time one wait step lasts at most (1000 ms), and the length of the wait the
  // sender is in (0 while it is not waiting).
  static void set_wait_step_ms(int ms);
  static qint64 waiting_for_ms();

 private:
  ~TznCountlyThread() = default;
  void execute();
  bool wait_ms(qint64 ms);  // false when asked to terminate
  bool send_row(const QString& event, double sum, int timestamp);
  bool send_begin_session(int timestamp);
  bool send_end_session(int timestamp);
  bool send_event(const QString& key, double sum, int timestamp);
  bool send_request(const QString& url);

  QString m_urlstr;
  QString m_appkey;
  QString m_device_id;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_terminated = false;
  std::atomic<bool> m_abort{false};
};

// One session of the running program: "begin_session" when made, "end_session" when freed.
class TznCountly {
 public:
  // Queues "begin_session" and starts the sender.
  TznCountly(const QString& urlstr, const QString& appkey, const QString& device_id);
  // Queues "end_session" and asks the sender to end.
  ~TznCountly();

  // Queues one event (from any thread); a sum above 0 travels with it.
  void event(const QString& key, double sum = 0);
  QString session_id() const { return m_session_id; }

 private:
  QString m_session_id;
  bool m_off = false;  // no analytics service configured
};

// The program's usage events.
class TznTracking {
 public:
  // Takes the debug or the release application key by the build, opens the session with the
  // account session's device id and queues "打开Vello".
  TznTracking();
  ~TznTracking();

  void track_click_wx_login();  // "点击微信登录"
  void track_wx_login();        // "微信扫码登录成功"
  void track_apple_login();     // "苹果登录成功"

 private:
  std::unique_ptr<TznCountly> m_countly;
};

// The process-wide instance, made on first use.
TznTracking* tracking();
void free_tracking();
// Pumps events until the sender thread has ended; a request that keeps it longer than a
// request's own time limits is cut off.
void wait_for_countly_thread();
bool countly_thread_running();
