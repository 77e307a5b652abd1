/*
 * Exercises zip_dir and unzip_stream on real folders below the test root. The tests write files,
 * pack them, unpack the archive and compare both sides as maps from relative path to contents, so
 * a lost, extra or changed file shows up as a difference between maps. Info-ZIP's command-line
 * tools, where installed, stand in for one side, so that matching errors in packer and reader
 * cannot hide each other. Archives with hostile names are built with libzip directly, and the last
 * test bounds the unpacked size.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include "common/test_support.h"
#include "foundation/zip_utils.h"

namespace {

QString root() { return testsupport::test_root(); }

// ASSERT_TRUE needs a void function and returns from this helper alone: if the file cannot be
// opened, the test is marked failed but the caller goes on.
void write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

QByteArray read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file below folder, relative path -> contents.
QMap<QString, QByteArray> tree(const QString& folder) {
  QMap<QString, QByteArray> files;
  // Hidden is needed for names with a leading dot, such as _rels/.rels. Folders are not listed, so
  // empty ones leave no trace in the map.
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    files.insert(QDir(folder).relativeFilePath(path), read(path));
  }
  return files;
}

int run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  // A program that did not start, ran past 30 seconds or crashed gives -1, so 0 means a normal
  // exit with success.
  if (!p.waitForFinished(30000)) return -1;
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QStringList entry_names(const QString& archive, bool* all_encrypted = nullptr) {
  QStringList names;
  int err = 0;
  zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &err);
  if (!za) return names;
  // Cleared by an entry with another method or none. An archive without entries leaves it true,
  // and one that does not open leaves it untouched, so the caller presets false and checks the
  // names too.
  if (all_encrypted) *all_encrypted = true;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, zip_uint64_t(i), 0, &st);
    names << QString::fromUtf8(st.name);
    if (all_encrypted && st.encryption_method != ZIP_EM_TRAD_PKWARE) *all_encrypted = false;
  }
  // Closes without writing anything back. st.name points into the archive's memory, which is why
  // the loop keeps QString copies.
  zip_discard(za);
  return names;
}

TEST(ZipUtils, PasswordRoundTripWithInfoZip) {
  if (QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty()) GTEST_SKIP() << "unzip missing";
  const QString src = root() + QStringLiteral("/src");
  const QMap<QString, QByteArray> files{
      {QStringLiteral("[Content_Types].xml"), "<Types/>"},
      {QStringLiteral("_rels/.rels"), "<Relationships/>"},
      {QStringLiteral("word/document.xml"), QStringLiteral("<w:t>文档 ü</w:t>").toUtf8()},
      {QStringLiteral("word/media/deep/big.bin"), QByteArray(300000, '\x5a') + QByteArray("tail")},
      {QStringLiteral("empty.txt"), QByteArray()},
  };
  for (auto it = files.begin(); it != files.end(); ++it) write(src + QLatin1Char('/') + it.key(), it.value());

  // The archive lies inside the folder it packs; packing twice must not take the old archive in.
  const QString archive = src + QStringLiteral("/vello_sheet.vello");
  const QString password = QStringLiteral("s3cret-Pw");
  ASSERT_TRUE(zip_dir(src, archive, QStringLiteral("_rels\\.rels"), password));
  ASSERT_TRUE(zip_dir(src, archive, QStringLiteral("_rels\\.rels"), password));
  bool encrypted = false;
  QStringList names = entry_names(archive, &encrypted);
  // The order of entries in the archive does not matter here. Sorting a list, unlike building a
  // set, keeps duplicates, so a file packed twice would still show.
  names.sort();
  QStringList expected = files.keys();
  expected.sort();
  EXPECT_EQ(names, expected);  // relative, "/"-separated, each once, no archive inside
  EXPECT_TRUE(encrypted);

  // Info-ZIP opens it with the password and refuses without the right one.
  const QString by_unzip = root() + QStringLiteral("/by_unzip");
  EXPECT_EQ(run(QStringLiteral("unzip"), {QStringLiteral("-q"), QStringLiteral("-P"), password, archive, QStringLiteral("-d"), by_unzip}), 0);
  EXPECT_EQ(tree(by_unzip), files);
  // -o overwrites without asking, so unzip does not stop at a prompt.
  EXPECT_NE(run(QStringLiteral("unzip"), {QStringLiteral("-q"), QStringLiteral("-o"), QStringLiteral("-P"), QStringLiteral("wrong"), archive, QStringLiteral("-d"), root() + QStringLiteral("/wrong_unzip")}), 0);

  // And our own reader, from a stream.
  QFile in(archive);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QString ours = root() + QStringLiteral("/ours");
  EXPECT_TRUE(unzip_stream(in, ours, password));
  EXPECT_EQ(tree(ours), files);

  // A wrong or missing password extracts nothing and says so.
  const QString wrong = root() + QStringLiteral("/wrong");
  EXPECT_FALSE(unzip_stream(read(archive), wrong, QStringLiteral("wrong")));
  EXPECT_FALSE(unzip_stream(read(archive), wrong, QString()));
  // Only files count: a target folder that was created but stayed empty passes as well.
  EXPECT_TRUE(tree(wrong).isEmpty());
}

TEST(ZipUtils, ReadsInfoZipArchivesAndEmptyFolders) {
  if (QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty()) GTEST_SKIP() << "zip missing";
  const QString src = root() + QStringLiteral("/src");
  write(src + QStringLiteral("/a.txt"), "alpha");
  write(src + QStringLiteral("/sub/b.txt"), "beta");
  QProcess zip;
  // zip stores paths as given, so running in src with "." yields a.txt and sub/b.txt. With -r it
  // also stores an entry for the folder sub itself, which the reader has to cope with.
  zip.setWorkingDirectory(src);
  zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-P"), QStringLiteral("pw"), root() + QStringLiteral("/z.zip"), QStringLiteral(".")});
  ASSERT_TRUE(zip.waitForFinished(30000));
  ASSERT_EQ(zip.exitCode(), 0);
  const QString out = root() + QStringLiteral("/out/new");  // missing folders are created
  EXPECT_TRUE(unzip_stream(read(root() + QStringLiteral("/z.zip")), out, QStringLiteral("pw")));
  EXPECT_EQ(tree(out), (QMap<QString, QByteArray>{{QStringLiteral("a.txt"), "alpha"}, {QStringLiteral("sub/b.txt"), "beta"}}));

  const QString empty = root() + QStringLiteral("/empty");
  QDir().mkpath(empty);
  const QString archive = root() + QStringLiteral("/empty.zip");
  ASSERT_TRUE(zip_dir(empty, archive, QString(), QString()));
  // Checked before reading, because read() turns a missing file into empty bytes.
  EXPECT_TRUE(QFile::exists(archive));
  EXPECT_TRUE(unzip_stream(read(archive), root() + QStringLiteral("/empty_out"), QString()));

  EXPECT_FALSE(unzip_stream(QByteArray("not a zip at all"), root() + QStringLiteral("/x"), QString()));
  EXPECT_FALSE(zip_dir(root() + QStringLiteral("/missing"), archive, QString(), QString()));
}

// Adds an entry with given bytes (and optionally Unix attributes) to an archive being built.
void add_entry(zip_t* za, const char* name, const QByteArray& bytes, zip_uint32_t unix_mode = 0) {
  // libzip reads the buffer as late as zip_close, so the bytes must outlive this call. The last
  // argument, 1, lets libzip free the malloc'ed copy. The extra byte keeps the allocation non-zero
  // for empty contents.
  auto* copy = static_cast<char*>(malloc(size_t(bytes.size()) + 1));
  memcpy(copy, bytes.constData(), size_t(bytes.size()));
  zip_source_t* s = zip_source_buffer(za, copy, zip_uint64_t(bytes.size()), 1);
  const zip_int64_t i = zip_file_add(za, name, s, ZIP_FL_OVERWRITE);
  ASSERT_GE(i, 0) << name;
  // The Unix mode sits in the upper 16 bits: S_IFLNK | 0777 is 0xA1FF and becomes 0xA1FF0000.
  if (unix_mode) zip_file_set_external_attributes(za, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, unix_mode << 16);
}

TEST(ZipUtils, HostileEntriesStayInside) {
  const QString archive = root() + QStringLiteral("/hostile.zip");
  int err = 0;
  zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_TRUE(za);
  add_entry(za, "../evil.txt", "x");
  // Starts with a harmless folder, yet goes one down and two up, ending one level above the
  // target.
  add_entry(za, "ok/../../evil2.txt", "x");
  add_entry(za, "..\\evil3.txt", "x");
  add_entry(za, "/tmp/vello-abs-evil.txt", "x");
  add_entry(za, "C:/evil4.txt", "x");
  // The contents of a symbolic link entry are the path it points to.
  add_entry(za, "link", "/etc/passwd", S_IFLNK | 0777);
  add_entry(za, "good/inside.txt", "fine");
  add_entry(za, "./dot.txt", "dot");
  ASSERT_EQ(zip_close(za), 0);

  // The extra level "box" gives the target a parent of its own, whose listing reveals anything
  // that escaped by one level.
  const QString target = root() + QStringLiteral("/box/target");
  // The acceptable entries come last in the archive, so the reader has to go on after a refusal
  // and still return false.
  EXPECT_FALSE(unzip_stream(read(archive), target, QString()));  // refused entries are reported
  EXPECT_EQ(tree(target), (QMap<QString, QByteArray>{{QStringLiteral("good/inside.txt"), "fine"},
                                                       {QStringLiteral("dot.txt"), "dot"}}));
  // Nothing landed beside or above the target.
  EXPECT_EQ(QDir(root() + QStringLiteral("/box")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("target")});
  EXPECT_FALSE(QFile::exists(root() + QStringLiteral("/evil.txt")));
  EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/vello-abs-evil.txt")));
}

TEST(ZipUtils, StopsAtSizeLimit) {
  const QString src = root() + QStringLiteral("/src");
  write(src + QStringLiteral("/a.bin"), QByteArray(60000, '\0'));
  write(src + QStringLiteral("/b.bin"), QByteArray(60000, '\0'));  // compresses to almost nothing
  const QString archive = root() + QStringLiteral("/bomb.zip");
  ASSERT_TRUE(zip_dir(src, archive, QString(), QString()));
  EXPECT_LT(QFileInfo(archive).size(), 2000);

  const QString out = root() + QStringLiteral("/limited");
  // The limit counts unpacked bytes over the whole archive: the first file brings 60000, the
  // second would bring 120000 and crosses 100000.
  EXPECT_FALSE(unzip_stream(read(archive), out, QString(), 100000));
  qint64 written = 0;
  for (const QByteArray& bytes : tree(out)) written += bytes.size();
  EXPECT_LE(written, 100000);
  EXPECT_EQ(tree(out).size(), 1);  // the entry that crossed the limit is removed

  // The limit is inclusive: 2 * 60000 is exactly 120000 and still passes.
  EXPECT_TRUE(unzip_stream(read(archive), root() + QStringLiteral("/unlimited"), QString(), 120000));
}

}  // namespace
