#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTimer>
#include <QFile>
#include <QRegularExpression>

#include "common/test_support.h"
#include "foundation/langres.h"
#include "foundation/utils.h"
#include "platform/instance_lock.h"
#include "platform/ppi.h"

#include <sys/wait.h>
#include <unistd.h>

namespace {

void touch(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

TEST(Utils, ScaleRoundsHalvesToEven) {
  struct Case { int ppi; double value; int expected; };
  const Case cases[] = {
      {144, 15, 22},  // 22.5 -> 22
      {120, 10, 12},  // 12.5 -> 12
      {144, 17, 26},  // 25.5 -> 26
      {96, 7, 7},
      {192, 3, 6},
  };
  for (const Case& c : cases) {
    plat::set_ppi_override(c.ppi);
    EXPECT_EQ(scale(c.value), c.expected) << c.ppi << " " << c.value;
  }
  plat::set_ppi_override(96);
}

TEST(Utils, IncludeTrailingBackslash) {
  EXPECT_EQ(include_trailing_backslash(QString()), QString());
  EXPECT_EQ(include_trailing_backslash(QStringLiteral("/")), QStringLiteral("/"));
  EXPECT_EQ(include_trailing_backslash(QStringLiteral("/tmp")), QStringLiteral("/tmp/"));
  EXPECT_EQ(include_trailing_backslash(QStringLiteral("/tmp/")), QStringLiteral("/tmp/"));
}

TEST(Utils, UniqueFileName) {
  const QString dir = include_trailing_backslash(testsupport::test_root());
  const QString a = dir + QStringLiteral("a.md");
  EXPECT_EQ(unique_file_name(a, QStringLiteral("("), QStringLiteral(")")), a);
  touch(a);
  EXPECT_EQ(unique_file_name(a, QStringLiteral("("), QStringLiteral(")")), dir + QStringLiteral("a(1).md"));
  touch(dir + QStringLiteral("a(1).md"));
  EXPECT_EQ(unique_file_name(a, QStringLiteral("("), QStringLiteral(")")), dir + QStringLiteral("a(2).md"));
  EXPECT_EQ(unique_file_name(a), dir + QStringLiteral("a1.md"));
  // The extension starts at the last dot of the name, even its first character; dots in the
  // folder part do not count.
  struct Case { const char* existing; const char* expected; };
  const Case cases[] = {
      {".md", "(1).md"},
      {"b.tar.gz", "b.tar(1).gz"},
      {"sub.d/noext", "sub.d/noext(1)"},
  };
  QDir().mkpath(dir + QStringLiteral("sub.d"));
  for (const Case& c : cases) {
    touch(dir + QString::fromUtf8(c.existing));
    EXPECT_EQ(unique_file_name(dir + QString::fromUtf8(c.existing), QStringLiteral("("), QStringLiteral(")")),
              dir + QString::fromUtf8(c.expected))
        << c.existing;
  }
}

TEST(Utils, WalkDirPassesAndCallbackRules) {
  const QString root = include_trailing_backslash(testsupport::test_root()) + QStringLiteral("walk");
  for (const char* f : {"a.md", "b.txt", "sub/c.md", "sub/d.md", "sub/deep/e.md", "other/f.md", ".hidden.md"}) {
    QDir().mkpath(QFileInfo(root + QLatin1Char('/') + QString::fromUtf8(f)).absolutePath());
    touch(root + QLatin1Char('/') + QString::fromUtf8(f));
  }
  const auto rel = [&](const QString& p) { return p.mid(root.size() + 1); };
  QStringList seen;
  const auto record = [&](const QString& p) {
    seen << rel(p);
    return true;
  };

  // Not recursive: this level only, hidden entries included, folders unless no_folders.
  walk_dir(root, QStringLiteral("*.*"), false, record);
  seen.sort();
  EXPECT_EQ(seen, (QStringList{".hidden.md", "a.md", "b.txt", "other", "sub"}));
  seen.clear();
  walk_dir(root, QStringLiteral("*.*"), true, record);
  seen.sort();
  EXPECT_EQ(seen, (QStringList{"other", "sub"}));
  seen.clear();
  walk_dir(root, QStringLiteral("*.*"), false, record, false, true);
  seen.sort();
  EXPECT_EQ(seen, (QStringList{".hidden.md", "a.md", "b.txt"}));

  // Recursive with a mask not ending in ".*": every subfolder is walked first, in a pass of its
  // own, then this level's matches follow.
  seen.clear();
  walk_dir(root, QStringLiteral("*.md"), false, record, true);
  ASSERT_EQ(seen.size(), 6);
  QStringList last = seen.mid(4);
  last.sort();
  EXPECT_EQ(last, (QStringList{".hidden.md", "a.md"}));
  EXPECT_LT(seen.indexOf("sub/deep/e.md"), seen.indexOf("sub/c.md"));  // within sub the same rule

  // Recursive with "*.*": a folder is walked right after its own callback returned.
  seen.clear();
  walk_dir(root, QStringLiteral("*.*"), false, record, true);
  EXPECT_EQ(seen.size(), 10);
  EXPECT_LT(seen.indexOf("sub"), seen.indexOf("sub/c.md"));
  EXPECT_LT(seen.indexOf("sub/deep"), seen.indexOf("sub/deep/e.md"));

  // A callback answering false ends the walk of its own folder only; the enclosing walk goes on.
  seen.clear();
  walk_dir(root, QStringLiteral("*.md"), false, [&](const QString& p) {
    seen << rel(p);
    return !rel(p).startsWith(QLatin1String("sub/"));
  }, true);
  EXPECT_EQ(seen.filter(QRegularExpression(QStringLiteral("^sub/[^/]+$"))).size(), 1);  // c or d, not both
  EXPECT_TRUE(seen.contains("sub/deep/e.md"));  // the deeper walk ran before and is its own
  EXPECT_TRUE(seen.contains("other/f.md"));
  EXPECT_TRUE(seen.contains("a.md"));

  walk_dir(root + QStringLiteral("/missing"), QStringLiteral("*.*"), false, [](const QString&) {
    ADD_FAILURE();
    return true;
  }, true);
}

TEST(Utils, DeleteDirTree) {
  EXPECT_FALSE(delete_dir_tree(QString()));
  const QString root = include_trailing_backslash(testsupport::test_root()) + QStringLiteral("tree");
  QDir().mkpath(root + QStringLiteral("/a/b/c"));
  touch(root + QStringLiteral("/a/b/c/.hidden"));
  touch(root + QStringLiteral("/a/readonly"));
  QFile::setPermissions(root + QStringLiteral("/a/readonly"), QFile::ReadOwner);
  EXPECT_TRUE(delete_dir_tree(root));
  EXPECT_FALSE(QFileInfo::exists(root));
  EXPECT_TRUE(delete_dir_tree(root));  // already gone: nothing left
}

TEST(Utils, SanitizeFileName) {
  EXPECT_EQ(sanitize_file_name(QStringLiteral("a:b*c?d\"e<f>g|h\\i/j")), QStringLiteral("abcdefghij"));
  const QString hundred(100, QLatin1Char('x'));
  EXPECT_EQ(sanitize_file_name(hundred), hundred.left(80));
  // An emoji (two UTF-16 units) straddling the limit is dropped whole, not halved.
  const QString straddling = QString(79, QLatin1Char('x')) + QStringLiteral("\U0001F600") + QStringLiteral("yy");
  EXPECT_EQ(sanitize_file_name(straddling), QString(79, QLatin1Char('x')));
  const QString fitting = QString(78, QLatin1Char('x')) + QStringLiteral("\U0001F600") + QStringLiteral("yy");
  EXPECT_EQ(sanitize_file_name(fitting), fitting.left(80));
  // Names that would hide the file, name no file or hold control characters.
  const QString unnamed = lang_res()->get(QStringLiteral("no_title"));
  const struct {
    QString in, out;
  } hostile[] = {{QStringLiteral("???"), unnamed},
                 {QStringLiteral(".."), unnamed},
                 {QString(), unnamed},
                 {QStringLiteral(" \t"), unnamed},
                 {QStringLiteral(".profile notes"), QStringLiteral("profile notes")},
                 {QStringLiteral(". . .x"), QStringLiteral("x")},
                 {QStringLiteral("bell\x07tab\tend"), QStringLiteral("bell tab end")},
                 {QStringLiteral("keep.dots. inside "), QStringLiteral("keep.dots. inside ")}};
  for (const auto& c : hostile) EXPECT_EQ(sanitize_file_name(c.in), c.out) << qPrintable(c.in);
}

TEST(Utils, MutexExistsTwiceInOneProcess) {
  EXPECT_EQ(mutex_exists(QStringLiteral("vello-test")), 0);
  EXPECT_EQ(mutex_exists(QStringLiteral("vello-test")), 1);
}

TEST(Utils, UserDataDirUnderXdgDataHome) {
  EXPECT_EQ(get_user_data_dir(), testsupport::test_root() + QStringLiteral("/data/Vello/"));
  EXPECT_TRUE(ensure_dir(get_user_data_dir()));
  EXPECT_TRUE(QDir(get_user_data_dir()).exists());
}

TEST(Utils, BuildNumberIsNotEmpty) {
  EXPECT_FALSE(get_build_number().isEmpty());
  EXPECT_FALSE(get_product_version().isEmpty());
}

}  // namespace

namespace {

// Another process's probe tells whether the lock is held, and never takes it.
TEST(InstanceLock, ProbedByOtherProcessesWithoutTakingIt) {
  const QString name = QStringLiteral("vello-probe-test");
  int to_child[2], to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // The child holds the lock until the parent says so.
    if (plat::acquire_instance_lock(name) != 0) ::_exit(2);
    char c;
    if (::write(to_parent[1], "r", 1) != 1) ::_exit(3);
    if (::read(to_child[0], &c, 1) != 1) ::_exit(4);
    ::_exit(0);
  }
  char ready = 0;
  ASSERT_EQ(::read(to_parent[0], &ready, 1), 1);
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(plat::instance_lock_held(name));
  EXPECT_EQ(plat::acquire_instance_lock(name), 1);
  ASSERT_EQ(::write(to_child[1], "q", 1), 1);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(plat::instance_lock_held(name));
  EXPECT_EQ(plat::acquire_instance_lock(name), 0);
}

// The real save and open dialogs open in the user's documents folder, then in the folder of
// the file chosen last: never in the folder the program was started from.
TEST(Utils, FileDialogsOpenInTheDocumentsFolderThenInTheLastOneUsed) {
  set_file_dialog_responder({});
  const QString documents = get_documents_folder();
  ASSERT_TRUE(QDir().mkpath(documents));
  const QString elsewhere = testsupport::test_root() + QStringLiteral("/exports");
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  // Shows a dialog, notes the folder it opened in and the name it proposes, and answers.
  auto opened_in = [](const std::function<void()>& show, const QString& answer = {}) {
    QString folder, name;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!d) return;
      poll.stop();
      folder = QDir(d->directory().absolutePath()).canonicalPath();
      name = d->selectedFiles().value(0);
      if (answer.isEmpty()) {
        d->reject();
      } else {
        // The dialog leaves its name box alone while the box has the keyboard focus (the user
        // may be typing in it), so the focus goes first: the answer is what the box then holds.
        if (QWidget* focused = d->focusWidget()) focused->clearFocus();
        d->selectFile(answer);
        QMetaObject::invokeMethod(d, "accept");
      }
    });
    poll.start(10);
    show();
    return std::make_pair(folder, QFileInfo(name).fileName());
  };
  TznFileDialogRequest save;
  save.file_name = QStringLiteral("Outline of the essay.jpg");
  save.default_suffix = QStringLiteral("jpg");
  save.filter = QStringLiteral("JPEG files|*.jpeg");
  auto first = opened_in([&] { EXPECT_TRUE(get_save_file_name(save).isEmpty()); });
  EXPECT_EQ(first.first, QDir(documents).canonicalPath());
  EXPECT_EQ(first.second, save.file_name);
  // A file chosen elsewhere: the next dialogs, save and open, start there.
  const QString chosen = elsewhere + QStringLiteral("/picked.jpg");
  opened_in([&] { EXPECT_EQ(get_save_file_name(save).toStdString(), chosen.toStdString()); }, chosen);
  EXPECT_EQ(opened_in([&] { get_save_file_name(save); }).first, QDir(elsewhere).canonicalPath());
  TznFileDialogRequest open;
  open.filter = QStringLiteral("VelloSheet|*.vello");
  EXPECT_EQ(opened_in([&] { get_open_file_names(open); }).first, QDir(elsewhere).canonicalPath());
}

}  // namespace
