// The lock, channel and temporary folders when another local user got there first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>

#include "common/test_support.h"
#include "platform/instance_lock.h"
#include "platform/paths.h"

namespace {

constexpr uid_t kOtherUid = 54321;  // a throw-away user that owns nothing on the machine

struct Folder {
  std::string path;
  mode_t mode;
  std::string held_lock;  // when not empty: a lock file inside, with a record lock held on it
};

// Forks a process that becomes another user, makes the folders as that user (and holds the lock
// files) until released. Only raw system calls after the fork.
class OtherUser {
 public:
  explicit OtherUser(const std::vector<Folder>& folders) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      if (::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0) ::_exit(2);
      ::umask(0);
      for (const Folder& f : folders) {
        if (::mkdir(f.path.c_str(), f.mode) != 0) ::_exit(3);
        if (!f.held_lock.empty()) {
          const std::string lock = f.path + "/" + f.held_lock;
          const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0644);
          struct flock fl {};
          fl.l_type = F_WRLCK;
          fl.l_whence = SEEK_SET;
          if (fd < 0 || ::fcntl(fd, F_SETLK, &fl) != 0) ::_exit(4);
        }
      }
      char c = 'r';
      if (::write(ready[1], &c, 1) != 1) ::_exit(5);
      if (::read(release[0], &c, 1) < 0) ::_exit(6);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    m_release = release[1];
    char c = 0;
    m_ready = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~OtherUser() {
    if (m_release >= 0) ::close(m_release);
    if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
  }
  bool ready() const { return m_ready; }

 private:
  pid_t m_pid = -1;
  int m_release = -1;
  bool m_ready = false;
};

// Sets environment variables for one test and restores them.
class EnvScope {
 public:
  void set(const char* name, const QByteArray& value) {
    if (!m_saved.contains(name)) m_saved.insert(name, {qEnvironmentVariableIsSet(name), qgetenv(name)});
    if (value.isNull()) qunsetenv(name);
    else qputenv(name, value);
  }
  ~EnvScope() {
    for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
      if (it.value().first) qputenv(it.key().constData(), it.value().second);
      else qunsetenv(it.key().constData());
    }
  }

 private:
  QHash<QByteArray, QPair<bool, QByteArray>> m_saved;
};

bool owned_private(const QString& dir) {
  struct stat st {};
  if (::lstat(QFile::encodeName(QDir::cleanPath(dir)).constData(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
}

TEST(PrivateFolders, FoldersOfAnotherUserAreNeverUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's folders need root to make";
  // A shared temporary folder like /tmp, where anyone may create the names first.
  QTemporaryDir shared(QStringLiteral("/tmp/vello-shared-XXXXXX"));
  ASSERT_TRUE(shared.isValid());
  ::chmod(QFile::encodeName(shared.path()).constData(), 01777);
  const std::string base = QFile::encodeName(shared.path()).toStdString();
  const std::string uid = std::to_string(::geteuid());
  const QString fallback_root = testsupport::test_root() + QStringLiteral("/data/Vello/");

  struct Case {
    const char* what;
    std::vector<Folder> planted;
    QByteArray runtime_env;  // XDG_RUNTIME_DIR (null: unset)
  };
  const std::string other_runtime = base + "/other-runtime";
  const Case cases[] = {
      {"a 0755 runtime folder holding a held lock", {{base + "/vello-run-" + uid, 0755, "vello-hostile-0.lock"}}, {}},
      {"a 0777 runtime folder anyone may empty", {{base + "/vello-run-" + uid, 0777, {}}}, {}},
      {"the runtime folder of the user before su", {{other_runtime, 0700, {}}}, QByteArray::fromStdString(other_runtime)},
      {"a writable runtime folder of another user", {{other_runtime, 0777, {}}}, QByteArray::fromStdString(other_runtime)},
  };
  int index = 0;
  for (const Case& c : cases) {
    const QString lock_name = QStringLiteral("vello-hostile-%1").arg(index++);
    SCOPED_TRACE(c.what);
    QDir(QString::fromStdString(other_runtime)).removeRecursively();
    QDir(QString::fromStdString(base + "/vello-run-" + uid)).removeRecursively();
    OtherUser other(c.planted);
    ASSERT_TRUE(other.ready());
    EnvScope env;
    env.set("TMPDIR", QByteArray::fromStdString(base));
    env.set("XDG_RUNTIME_DIR", c.runtime_env);

    const QString run = plat::runtime_dir();
    EXPECT_EQ(run.toStdString(), QString(fallback_root + QStringLiteral("run/")).toStdString());
    EXPECT_TRUE(owned_private(run));
    // The lock and the channel both live there, so a held lock elsewhere changes nothing.
    EXPECT_TRUE(plat::instance_lock_path(lock_name).startsWith(run));
    EXPECT_FALSE(plat::instance_lock_held(lock_name));
    EXPECT_EQ(plat::acquire_instance_lock(lock_name), 0);
  }

  // The private temporary folder (the browser profile with its cookies lies under it).
  QDir(QString::fromStdString(base + "/vello-" + uid)).removeRecursively();
  OtherUser other({{base + "/vello-" + uid, 0755, {}}});
  ASSERT_TRUE(other.ready());
  EnvScope env;
  env.set("TMPDIR", QByteArray::fromStdString(base));
  const QString tmp = plat::private_temp_dir();
  EXPECT_EQ(tmp.toStdString(), QString(fallback_root + QStringLiteral("tmp/")).toStdString());
  EXPECT_TRUE(owned_private(tmp));
}

TEST(PrivateFolders, OwnFoldersInGuardedPlacesAreUsed) {
  QTemporaryDir shared(QStringLiteral("/tmp/vello-shared-XXXXXX"));
  ASSERT_TRUE(shared.isValid());
  ::chmod(QFile::encodeName(shared.path()).constData(), 01777);
  EnvScope env;
  env.set("TMPDIR", QFile::encodeName(shared.path()));
  env.set("XDG_RUNTIME_DIR", QByteArray());
  EXPECT_EQ(plat::runtime_dir(), shared.path() + QStringLiteral("/vello-run-%1/").arg(::geteuid()));
  EXPECT_EQ(plat::private_temp_dir(), shared.path() + QStringLiteral("/vello-%1/").arg(::geteuid()));
  EXPECT_TRUE(owned_private(plat::private_temp_dir()));

  // A world-writable folder without the sticky bit lets anyone swap the folder: not used.
  ::chmod(QFile::encodeName(shared.path()).constData(), 0777);
  EXPECT_EQ(plat::private_temp_dir(), testsupport::test_root() + QStringLiteral("/data/Vello/tmp/"));
}

}  // namespace
