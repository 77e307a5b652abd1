// vello-cloud: the local deployment of Vello's cloud service (see cloud_service.h).
//   vello-cloud [--data-dir DIR] [--port N] [--detach] [--scan-delay-ms N] [--latest-build N]
//               [--max-request-mb N]   (the largest request and sheet text taken, in MB)
//       serves until SIGTERM or SIGINT; one service per data folder (a second start waits until
//       the running one serves, reports it and ends). DIR defaults to $XDG_DATA_HOME/vello-cloud;
//       N to 47613 (0: any free port). The port in use is written to DIR/port.
//   vello-cloud --configure-client [--data-dir DIR]
//       points the user's Vello (registry.ini [deploy]) at the running service, unless the user
//       has addresses of their own there.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "localcloud/cloud_server.h"
#include "localcloud/cloud_service.h"
#include "localcloud/cloud_tls.h"

using namespace localcloud;

namespace {

std::string env_dir(const char* name, const char* under_home) {
  const char* v = std::getenv(name);
  if (v && v[0] == '/') return v;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "/tmp") + "/" + under_home;
}

bool write_file(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !ok) return false;
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::string read_file(const std::string& path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.read(4096).trimmed().toStdString();
}

int configure_client(const std::string& data_dir) {
  const std::string port = read_file(data_dir + "/port");
  if (port.empty() || !QFile::exists(QString::fromStdString(data_dir + "/ca.pem"))) {
    std::fprintf(stderr, "vello-cloud: no service has run in %s yet\n", data_dir.c_str());
    return 1;
  }
  ServiceOptions opt;
  opt.base_url = "https://127.0.0.1:" + port;
  CloudService service(opt);
  auto settings = service.client_settings();
  settings.push_back({"ca_bundle", data_dir + "/ca.pem"});

  const std::string config = env_dir("XDG_CONFIG_HOME", ".config") + "/vello";
  ::mkdir(config.c_str(), 0700);
  const QString path = QString::fromStdString(config + "/registry.ini");
  QSettings s(path, QSettings::IniFormat);
  // What an earlier run of this command wrote is ours to update; anything else is the user's.
  const QString ours = s.value(QStringLiteral("deploy/local_service")).toString();
  for (const char* key : {"api_base", "share_api_base", "share_site_base", "analytics_base", "wechat_address",
                          "apple_auth_address", "privacy_page", "website", "ca_bundle"}) {
    const QString k = QStringLiteral("deploy/") + QLatin1String(key);
    if (!s.contains(k)) continue;
    const QString v = s.value(k).toString();
    const bool mine = (!ours.isEmpty() && v.startsWith(ours)) ||
                      (std::strcmp(key, "ca_bundle") == 0 && v == QString::fromStdString(data_dir + "/ca.pem"));
    if (!mine) {
      std::printf("vello-cloud: %s sets deploy/%s of its own; Vello stays pointed at that deployment\n",
                  path.toLocal8Bit().constData(), key);
      return 0;
    }
  }
  for (const auto& [key, value] : settings)
    s.setValue(QStringLiteral("deploy/") + QString::fromStdString(key), QString::fromStdString(value));
  s.setValue(QStringLiteral("deploy/local_service"), QString::fromStdString(opt.base_url));
  // Key pins for the embedded browser, written by earlier versions: the browser now trusts the
  // authority of ca_bundle instead, and the pins would only mislead a reader of the file.
  s.remove(QStringLiteral("deploy/browser_trusted_spki"));
  s.sync();
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
  if (s.status() != QSettings::NoError) {
    std::fprintf(stderr, "vello-cloud: cannot write %s\n", path.toLocal8Bit().constData());
    return 1;
  }
  return 0;
}

int g_ready_fd = -1;  // the detaching parent's end: one line when serving (or failed)

void report_ready(const std::string& line) {
  if (g_ready_fd < 0) return;
  (void)!::write(g_ready_fd, line.data(), line.size());
  ::close(g_ready_fd);
  g_ready_fd = -1;
}

[[noreturn]] void fail(const std::string& msg) {
  std::fprintf(stderr, "vello-cloud: %s\n", msg.c_str());
  report_ready("error " + msg + "\n");
  std::exit(1);
}

// Returns in the child; the parent waits for the child's report and ends with it.
void detach() {
  int fds[2];
  if (::pipe(fds) != 0) fail("no pipe");
  const pid_t pid = ::fork();
  if (pid < 0) fail("cannot fork");
  if (pid > 0) {
    ::close(fds[1]);
    std::string line;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) line.append(buf, static_cast<size_t>(n));
    if (line.rfind("serving ", 0) == 0 || line.rfind("running ", 0) == 0) {
      std::printf("vello-cloud: %s", line.c_str());
      std::exit(0);
    }
    std::fprintf(stderr, "vello-cloud: %s", line.empty() ? "the service ended at start\n" : line.c_str());
    std::exit(1);
  }
  ::close(fds[0]);
  g_ready_fd = fds[1];
  ::setsid();
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    ::close(null_fd);
  }
}

// The service of a data folder holds two locks on DIR/lock: a POSIX write lock, which tells
// others its process id (F_GETLK), and the flock that services of earlier versions take. Once it
// serves, it writes "<pid> <port>" into the lock file, and it empties the file again the moment
// it stops taking connections. A start that finds the locks taken waits for that record with the
// holder's own pid: the port file alone may still be missing (the holder is starting) or be one a
// killed service left behind.
// A killed service's record may also name the new holder's pid (process ids are given out again),
// and nothing the holder writes once it holds the lock can undo that at the same instant. So a
// starting holder locks the bytes before kServingByte only and takes the rest of the file (the
// whole of it, as earlier versions hold it) once its record is written: a record counts only while
// its holder also holds kServingByte.
constexpr off_t kServingByte = off_t(1) << 30;
constexpr auto kWaitForRunningService = std::chrono::seconds(60);

bool write_ready_record(int lock_fd, int port) {
  const std::string record = std::to_string(::getpid()) + " " + std::to_string(port) + "\n";
  // Emptied first: a reader sees nothing, or a part without its end of line, or the whole.
  if (::ftruncate(lock_fd, 0) != 0 ||
      ::pwrite(lock_fd, record.data(), record.size(), 0) != static_cast<ssize_t>(record.size()))
    return false;
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  return ::fcntl(lock_fd, F_SETLK, &whole) == 0;
}

// The port of the holder's record, or empty while it has written none of its own.
std::string ready_port(int lock_fd, pid_t holder) {
  char buf[64];
  const ssize_t n = ::pread(lock_fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return {};
  buf[n] = 0;
  long pid = 0, port = 0;
  char end = 0;
  if (std::sscanf(buf, "%ld %ld%c", &pid, &port, &end) != 3 || end != '\n') return {};
  if (pid != holder || port <= 0 || port > 65535) return {};
  return std::to_string(port);
}

// Empty when this process now holds the data folder (and is to serve it); otherwise the port of
// the service that holds it, once that one serves. Fails when it does not serve in time.
std::string wait_for_running_service(int lock_fd, const std::string& data_dir) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitForRunningService;
  for (;;) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = kServingByte;
    if (::fcntl(lock_fd, F_SETLK, &lock) == 0) {
      if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) return {};
      // An earlier version's service, which writes its port file once it serves.
      lock.l_type = F_UNLCK;
      ::fcntl(lock_fd, F_SETLK, &lock);
      if (std::string port = read_file(data_dir + "/port"); !port.empty()) return port;
    } else if (::fcntl(lock_fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) {
      struct flock serving {};
      serving.l_type = F_WRLCK;
      serving.l_whence = SEEK_SET;
      serving.l_start = kServingByte;
      serving.l_len = 1;
      if (::fcntl(lock_fd, F_GETLK, &serving) == 0 && serving.l_type != F_UNLCK && serving.l_pid == lock.l_pid)
        if (std::string port = ready_port(lock_fd, lock.l_pid); !port.empty()) return port;
    }
    if (std::chrono::steady_clock::now() > deadline)
      fail("the service starting in " + data_dir + " did not begin to serve");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  ::umask(077);  // the state, its journal and the keys are the user's alone
  std::string data_dir = env_dir("XDG_DATA_HOME", ".local/share") + "/vello-cloud";
  int port = kDefaultPort;
  bool daemon = false, configure = false;
  ServiceOptions opt;
  size_t max_request = kMaxBodyBytes;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value after " + a);
      return argv[++i];
    };
    try {
      if (a == "--data-dir") data_dir = next();
      else if (a == "--port") port = std::stoi(next());
      else if (a == "--detach") daemon = true;
      else if (a == "--configure-client") configure = true;
      else if (a == "--scan-delay-ms") opt.scan_delay_ms = std::stoi(next());
      else if (a == "--latest-build") opt.latest_build = next();
      else if (a == "--max-request-mb") opt.max_text_bytes = max_request = static_cast<size_t>(std::stoul(next())) << 20;
      else fail("unknown argument " + a);
    } catch (const std::logic_error&) {
      fail("not a number after " + a);
    }
  }
  if (port < 0 || port > 65535) fail("no such port");
  QCoreApplication app(argc, argv);  // for Qt's text and date routines; no event loop runs
  if (configure) return configure_client(data_dir);

  if (daemon) detach();
  QDir().mkpath(QString::fromStdString(data_dir));
  ::chmod(data_dir.c_str(), 0700);
  const int lock_fd = ::open((data_dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) fail("cannot open the lock file in " + data_dir);
  if (const std::string running = wait_for_running_service(lock_fd, data_dir); !running.empty()) {
    const std::string msg = "running https://127.0.0.1:" + running + " (already)\n";
    std::printf("vello-cloud: %s", msg.c_str());
    report_ready(msg);
    return 0;
  }

  TlsFiles tls;
  std::string error;
  if (!ensure_tls_files(data_dir, tls, error)) fail(error);
  ::unlink((data_dir + "/spki").c_str());  // the browser's key pins of earlier versions

  CloudService service(opt);
  if (!service.open(data_dir + "/cloud.sqlite", error)) fail("the state file cannot be opened: " + error);
  ::chmod((data_dir + "/cloud.sqlite").c_str(), 0600);
  CloudServer server(service, tls.server_chain, tls.server_key);
  if (!server.valid()) fail("the TLS set-up failed");
  server.set_max_body_bytes(max_request);
  const int bound = server.bind(port);
  if (bound <= 0) fail("127.0.0.1:" + std::to_string(port) + " is taken");
  const std::string base = "https://127.0.0.1:" + std::to_string(bound);
  service.set_base_url(base);
  if (!write_file(data_dir + "/port", std::to_string(bound) + "\n")) fail("cannot write into " + data_dir);
  if (!write_ready_record(lock_fd, bound)) fail("cannot write into " + data_dir);

  // SIGTERM and SIGINT end the service through its normal stop.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&set, &sig);
    server.stop();
    // No longer to be reported as running: its workers may take seconds to finish, and a start
    // meanwhile is to wait for the lock and serve itself rather than point at a service that ends.
    ::unlink((data_dir + "/port").c_str());
    (void)!::ftruncate(lock_fd, 0);
  });
  waiter.detach();

  std::printf("vello-cloud: serving %s (data in %s)\n", base.c_str(), data_dir.c_str());
  std::fflush(stdout);
  report_ready("serving " + base + " (data in " + data_dir + ")\n");
  server.serve();
  ::unlink((data_dir + "/port").c_str());
  (void)!::ftruncate(lock_fd, 0);
  return 0;
}
