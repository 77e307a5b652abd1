#include "shell/signal_quit.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace {
// The write end of the self-pipe; the handler only writes one byte into it.
volatile sig_atomic_t g_write_fd = -1;
struct sigaction g_old_term {}, g_old_int {};

void on_signal(int) {
  const int saved = errno;
  if (g_write_fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_write_fd, &byte, 1);
  }
  errno = saved;
}
}  // namespace

TznSignalQuit::TznSignalQuit(std::function<void()> callback, QObject* parent)
    : QObject(parent), m_on_signal(std::move(callback)) {
  if (g_write_fd >= 0 || ::pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  g_write_fd = m_fds[1];
  m_notifier = new QSocketNotifier(m_fds[0], QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &TznSignalQuit::drain);
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, &g_old_term);
  sigaction(SIGINT, &sa, &g_old_int);
}

TznSignalQuit::~TznSignalQuit() {
  if (!m_notifier) return;
  sigaction(SIGTERM, &g_old_term, nullptr);
  sigaction(SIGINT, &g_old_int, nullptr);
  g_write_fd = -1;
  delete m_notifier;
  ::close(m_fds[0]);
  ::close(m_fds[1]);
}

void TznSignalQuit::drain() {
  char buf[64];
  while (::read(m_fds[0], buf, sizeof(buf)) > 0) {
  }
  if (m_on_signal) m_on_signal();
}
