#include "shell/signal_quit.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace {
// The write end of the self-pipe; the handler only writes one byte into it.
volatile sig_atomic_t g_write_fd = -1;
struct sigaction g_old_term {}, g_old_int {}, g_old_hup {};

// The byte written is the signal's number; 0 only tells the shut-down watcher to leave.
void on_signal(int sig) {
  const int saved = errno;
  if (g_write_fd >= 0) {
    const char byte = static_cast<char>(sig);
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
  // The terminal or the session that started the program went away: by default that ends the
  // program on the spot, with the edit that waits for its save.
  sigaction(SIGHUP, &sa, &g_old_hup);
}

TznSignalQuit::~TznSignalQuit() {
  if (!m_notifier) return;
  if (m_watcher.joinable()) {
    const char stop = 0;
    [[maybe_unused]] const ssize_t n = ::write(m_fds[1], &stop, 1);
    m_watcher.join();
  }
  sigaction(SIGTERM, &g_old_term, nullptr);
  sigaction(SIGINT, &g_old_int, nullptr);
  sigaction(SIGHUP, &g_old_hup, nullptr);
  g_write_fd = -1;
  delete m_notifier;
  ::close(m_fds[0]);
  ::close(m_fds[1]);
}

void TznSignalQuit::drain() {
  char buf[64];
  ssize_t n = 0;
  while ((n = ::read(m_fds[0], buf, sizeof(buf))) > 0) m_received += static_cast<int>(n);
  if (m_on_signal) m_on_signal();
}

void TznSignalQuit::begin_shut_down(std::function<void()> last_words) {
  if (!m_notifier || m_watcher.joinable()) return;
  m_notifier->setEnabled(false);  // the loop has ended: the watcher reads the pipe now
  const int received = m_received;
  m_watcher = std::thread([this, received, last_words = std::move(last_words)] { watch(received, last_words); });
}

void TznSignalQuit::watch(int received, std::function<void()> last_words) {
  for (;;) {
    pollfd p{m_fds[0], POLLIN, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
    char sig = 0;
    const ssize_t n = ::read(m_fds[0], &sig, 1);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0 || sig == 0) return;
    // A shut-down the user started from a window goes on after a first signal: it is under
    // way already. The signal after the one that started it ends the program.
    if (++received < 2) continue;
    if (last_words) last_words();
    // Ends as the signal's default action would, so that the parent sees why.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    ::_exit(128 + sig);
  }
}
