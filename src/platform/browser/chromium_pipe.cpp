/*
 * Starts a browser process with two pipes for its DevTools messages, and carries NUL-terminated
 * messages both ways without blocking the event loop. Outgoing messages collect in m_out and are
 * written by flush(), directly or when the write notifier reports room in the pipe. Incoming bytes
 * collect in m_buffer until a NUL completes a message, which is then emitted. start() must succeed
 * before messages can be written; stop() closes the descriptors and ends the whole process group.
 */
#include "platform/browser/chromium_pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/clock.h"

namespace plat {

// One write may take part of the data, so the loop advances by what was taken. An interrupted call
// is repeated; with n = 0 nothing is written and the result is true.
bool write_all_fd(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

namespace {

// Resets the caller's variable to -1, so that closing twice cannot hit a descriptor number reused
// in the meantime.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

TznChromiumPipe::TznChromiumPipe(QObject* parent) : QObject(parent) {}

// With no grace time SIGTERM follows on the first pass that finds the process still running; the
// destructor blocks until the process is reaped.
TznChromiumPipe::~TznChromiumPipe() { stop(0); }

// The third pipe reports a failed start. All ends are close-on-exec, so a successful execve closes
// the child's write end and the parent reads 0 bytes; on failure the child writes its errno there,
// and the parent reads exactly sizeof(int) bytes.
bool TznChromiumPipe::start(const QString& program, const QStringList& args, QString* error, const QStringList& env) {
  int cmd[2], resp[2], err[2];
  if (::pipe2(cmd, O_CLOEXEC) != 0) return *error = QString::fromLocal8Bit(strerror(errno)), false;
  if (::pipe2(resp, O_CLOEXEC) != 0) {
    ::close(cmd[0]), ::close(cmd[1]);
    return *error = QString::fromLocal8Bit(strerror(errno)), false;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(cmd[0]), ::close(cmd[1]), ::close(resp[0]), ::close(resp[1]);
    return *error = QString::fromLocal8Bit(strerror(errno)), false;
  }
  const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);

  // Everything the child needs is prepared before fork: it may not allocate afterwards.
  std::vector<QByteArray> storage;
  // argv and envp point into the byte arrays of these vectors, which must stay alive and unchanged
  // until the child has called execve.
  storage.push_back(program.toLocal8Bit());
  for (const QString& a : args) storage.push_back(a.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<QByteArray> env_storage;
  QList<QByteArray> replaced;  // "NAME=" of each override
  for (const QString& e : env) {
    env_storage.push_back(e.toLocal8Bit());
    // The '=' is kept: an override "LANG=C" gives "LANG=", which matches the inherited LANG entry
    // but not LANGUAGE.
    replaced << env_storage.back().left(env_storage.back().indexOf('=') + 1);
  }
  for (char** e = environ; *e; ++e) {
    const QByteArray entry(*e);
    if (!std::any_of(replaced.cbegin(), replaced.cend(), [&](const QByteArray& n) { return entry.startsWith(n); }))
      env_storage.push_back(entry);
  }
  std::vector<char*> envp;
  for (QByteArray& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended before prctl took effect, no death signal would come; the changed parent
    // id reveals that case.
    if (::getppid() != parent) ::_exit(127);
    // Move the pipe ends above 4 first, so that placing them on 3 and 4 cannot overwrite one
    // another; dup2 clears close-on-exec on the copies.
    const int in = ::fcntl(cmd[0], F_DUPFD_CLOEXEC, 10);
    const int out = ::fcntl(resp[1], F_DUPFD_CLOEXEC, 10);
    if (in < 0 || out < 0 || ::dup2(in, 3) < 0 || ::dup2(out, 4) < 0) {
      const int e = errno;
      (void)!::write(err[1], &e, sizeof e);
      ::_exit(127);
    }
    // In the browser child process the standard streams carry message frames, so the browser must
    // not inherit them.
    if (devnull >= 0) ::dup2(devnull, 0), ::dup2(devnull, 1), ::dup2(devnull, 2);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(argv[0], argv.data(), envp.data());
    const int e = errno;
    (void)!::write(err[1], &e, sizeof e);
    ::_exit(127);
  }
  // The parent's copies of the child's ends must go: an open err[1] would keep the read below from
  // seeing the end of the pipe, and an open resp[1] would hide the browser's exit.
  if (devnull >= 0) ::close(devnull);
  ::close(cmd[0]);
  ::close(resp[1]);
  ::close(err[1]);
  if (pid < 0) {
    *error = QString::fromLocal8Bit(strerror(errno));
    ::close(cmd[1]), ::close(resp[0]), ::close(err[0]);
    return false;
  }
  int child_errno = 0;
  ssize_t r;
  do r = ::read(err[0], &child_errno, sizeof child_errno);
  while (r < 0 && errno == EINTR);
  ::close(err[0]);
  if (r == ssize_t(sizeof child_errno)) {
    ::waitpid(pid, nullptr, 0);
    ::close(cmd[1]), ::close(resp[0]);
    *error = QStringLiteral("%1: %2").arg(program, QString::fromLocal8Bit(strerror(child_errno)));
    return false;
  }
  m_pid = pid;
  m_cmd_fd = cmd[1];
  m_resp_fd = resp[0];
  // A browser that hangs or is stopped stops reading: a blocking write would then hold this
  // process for ever, also its signal handling and its own shut-down.
  ::fcntl(m_cmd_fd, F_SETFL, ::fcntl(m_cmd_fd, F_GETFL) | O_NONBLOCK);
  m_notifier = new QSocketNotifier(m_resp_fd, QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &TznChromiumPipe::on_readable);
  m_write_notifier = new QSocketNotifier(m_cmd_fd, QSocketNotifier::Write, this);
  // A pipe with room counts as writable all the time, so the notifier is enabled just while bytes
  // are waiting; otherwise it would fire without pause.
  m_write_notifier->setEnabled(false);
  connect(m_write_notifier, &QSocketNotifier::activated, this, [this] { flush(); });
  return true;
}

bool TznChromiumPipe::write_message(const QByteArray& json) {
  if (m_cmd_fd < 0) return false;
  if (queued_bytes() + json.size() + 1 > kMaxQueuedBytes) {
    // Closed before the signal, so a slot that writes again gets false at once and the signal is
    // not repeated for this pipe.
    close_commands();
    Q_EMIT stopped_reading();
    return false;
  }
  m_out.append(json);
  m_out.append('\0');
  return flush();
}

bool TznChromiumPipe::flush() {
  while (m_cmd_fd >= 0 && m_out_pos < m_out.size()) {
    const ssize_t w = ::write(m_cmd_fd, m_out.constData() + m_out_pos, size_t(m_out.size() - m_out_pos));
    if (w < 0) {
      if (errno == EINTR) continue;
      // The pipe is full: the rest stays queued and the write notifier resumes here when there is
      // room.
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      close_commands();
      return false;
    }
    m_out_pos += w;
  }
  if (m_cmd_fd < 0) return false;
  if (m_out_pos == m_out.size()) {
    m_out.clear();
    m_out_pos = 0;
  } else if (m_out_pos > 1024 * 1024 && m_out_pos > m_out.size() / 2) {
    // Dropping the sent front moves the unsent rest, so it waits until over 1 MiB and more than
    // half is sent. With 6 of 10 MiB sent, 4 MiB are moved.
    m_out.remove(0, m_out_pos);
    m_out_pos = 0;
  }
  if (m_write_notifier) m_write_notifier->setEnabled(m_out_pos < m_out.size());
  return true;
}

void TznChromiumPipe::close_commands() {
  // The notifier goes before its descriptor is closed, so it does not watch a closed or reused
  // number.
  delete m_write_notifier;
  m_write_notifier = nullptr;
  close_fd(m_cmd_fd);
  m_out.clear();
  m_out_pos = 0;
}

void TznChromiumPipe::on_readable() {
  char chunk[65536];
  // One read per activation: the notifier fires again while data remains, so other events get
  // their turn under heavy traffic.
  const ssize_t n = ::read(m_resp_fd, chunk, sizeof chunk);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    m_notifier->setEnabled(false);
    close_fd(m_resp_fd);
    Q_EMIT ended();
    return;
  }
  const char* p = chunk;
  const char* const end = chunk + n;
  while (p < end) {
    const char* nul = static_cast<const char*>(::memchr(p, '\0', size_t(end - p)));
    const qsizetype take = (nul ? nul : end) - p;
    if (!m_discarding && m_buffer.size() + take > m_max_message) {
      // Too large to keep: only its start is kept, enough to tell which command it answers.
      m_discarding = true;
      m_buffer.append(p, std::min<qsizetype>(take, kTooLargeHeadBytes));
      m_buffer.truncate(kTooLargeHeadBytes);
      // truncate() keeps the allocated memory; squeeze() gives it back while the rest of the
      // message is skipped.
      m_buffer.squeeze();
    } else if (!m_discarding) {
      m_buffer.append(p, take);
    }
    if (!nul) break;
    // With "A" buffered, a chunk "B", NUL, "C" emits "AB" and leaves "C" for the next read. The
    // buffer is emptied before the signal is emitted.
    const QByteArray message = std::exchange(m_buffer, QByteArray());
    if (std::exchange(m_discarding, false)) Q_EMIT message_too_large(message);
    else Q_EMIT message_received(message);
    p = nul + 1;
  }
}

void TznChromiumPipe::stop(int grace_ms) {
  if (m_notifier) {
    // Without the notifier on_readable() no longer runs, so a requested stop does not emit
    // ended().
    m_notifier->setEnabled(false);
    delete m_notifier;
    m_notifier = nullptr;
  }
  // Only what the pipe takes at once: a browser that does not read gets the signals below.
  if (m_cmd_fd >= 0) write_message(R"({"id":1,"method":"Browser.close"})");
  close_commands();
  close_fd(m_resp_fd);
  if (m_pid <= 0) return;
  // With a grace_ms of 3000, SIGTERM goes out after 3 seconds and SIGKILL after 5. Both go to the
  // negative pid, meaning the whole process group. The calling thread is blocked meanwhile,
  // polling every 10 ms.
  const qint64 deadline = tick_count_ms() + grace_ms;
  int stage = 0;  // 0 waiting for a clean exit, 1 after SIGTERM, 2 after SIGKILL
  for (;;) {
    const pid_t r = ::waitpid(m_pid, nullptr, WNOHANG);
    // ECHILD means the process has already been reaped elsewhere, so there is nothing left to wait
    // for.
    if (r == m_pid || (r < 0 && errno == ECHILD)) break;
    const qint64 now = tick_count_ms();
    if (stage == 0 && now >= deadline) {
      ::kill(-m_pid, SIGTERM);
      stage = 1;
    } else if (stage == 1 && now >= deadline + 2000) {
      ::kill(-m_pid, SIGKILL);
      stage = 2;
    }
    QThread::msleep(10);
  }
  // Helpers of the browser that outlived it would keep the profile folder busy.
  ::kill(-m_pid, SIGKILL);
  m_pid = -1;
}

}  // namespace plat
