// Turns SIGTERM and SIGINT into a call on the main thread, so that the program leaves its
// message loop and runs its normal shut-down instead of dying in the middle of a write.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

class TznSignalQuit : public QObject {
  Q_OBJECT
 public:
  // on_signal runs on the thread that owns this object, from its event loop.
  explicit TznSignalQuit(std::function<void()> on_signal, QObject* parent = nullptr);
  ~TznSignalQuit() override;
  bool installed() const { return m_notifier != nullptr; }

 private:
  void drain();
  std::function<void()> m_on_signal;
  QSocketNotifier* m_notifier = nullptr;
  int m_fds[2] = {-1, -1};
};
