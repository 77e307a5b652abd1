// Turns SIGTERM, SIGINT and SIGHUP into a call on the main thread, so that the program leaves its
// message loop and runs its normal shut-down instead of dying in the middle of a write.
// Once the shut-down has begun, the loop no longer runs: a further signal then ends the program
// at once (the user insists), after a last call that closes the store if it can.
#pragma once

#include <QObject>
#include <functional>
#include <thread>

class QSocketNotifier;

class TznSignalQuit : public QObject {
  Q_OBJECT
 public:
  // on_signal runs on the thread that owns this object, from its event loop.
  explicit TznSignalQuit(std::function<void()> on_signal, QObject* parent = nullptr);
  ~TznSignalQuit() override;
  bool installed() const { return m_notifier != nullptr; }

  // From now on the second signal in all (the first may have started the shut-down; one that
  // arrived since the last one was handled counts) runs last_words on a thread of its own and
  // ends the process with that signal.
  void begin_shut_down(std::function<void()> last_words);

 private:
  void drain();
  void watch(int received, std::function<void()> last_words);
  std::function<void()> m_on_signal;
  std::thread m_watcher;
  int m_received = 0;  // signals handled by the loop
  QSocketNotifier* m_notifier = nullptr;
  int m_fds[2] = {-1, -1};
};
