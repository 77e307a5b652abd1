// The ".vello" exchange file: what the writer puts in it (checked with unzip and sqlite3), the
// round trip through the reader with the duplicate test, file names, and hostile files.
#include <gtest/gtest.h>
#include <zip.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>

#include "common/small_disk.h"
#include "common/test_support.h"
#include "export/export_test_support.h"
#include "export/vello_file.h"
#include "foundation/langres.h"
#include "foundation/utils.h"
#include "platform/sqlite3/sqlite3_wrapper.h"
#include "store/db.h"
#include "store/groups.h"
#include "store/sheet.h"

using exporttest::read_file;
using exporttest::write_file;

namespace {

const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS sheet (id INTEGER PRIMARY KEY ASC, content TEXT, folder, folder_name, "
    "create_time INTEGER, update_time INTEGER, rank INTEGER default 0, guid, version_content INTEGER, tags, notes, "
    "keywords, src)";

QString work_dir() {
  const QString dir = testsupport::test_root() + QStringLiteral("/tmp/vello-files/");
  QDir().mkpath(dir);
  return dir;
}

// Runs a program and answers its standard output; fails the test on a non-zero exit.
QString run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  EXPECT_TRUE(p.waitForFinished(60000)) << program.toStdString();
  EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
  return QString::fromUtf8(p.readAllStandardOutput());
}

QStringList temp_entries() {
  return QDir(get_temp_dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

void add_sheet(const QString& guid, const QString& content, int version_content, const QString& folder = "f1") {
  db()->query(QStringLiteral("INSERT INTO sheets (guid, folder, original_folder, rank, original_rank, create_time, "
                             "update_time, need_sync, need_sync_content, content, version, version_content, pos) "
                             "VALUES (?, ?, ?, 3, 3, 1700000000, 1700000100, 0, 0, ?, 0, ?, 0)"),
              {guid, folder, folder, content, QString::number(version_content)});
}

int sheet_count() { return db()->query(QStringLiteral("SELECT COUNT(*) FROM sheets")).value(0).value(0).toInt(); }

class VelloFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db()->working());
    m_temp_before = temp_entries();
  }
  // Every call leaves the temporary folder as it found it.
  void TearDown() override { EXPECT_EQ(temp_entries(), m_temp_before); }

  QStringList m_temp_before;
};

// A plain copy of an exchange file with its "PK" back, for ordinary zip tools.
QString as_zip(const QString& file) {
  QByteArray bytes = read_file(file);
  EXPECT_TRUE(bytes.startsWith("NC"));
  bytes[0] = 'P';
  bytes[1] = 'K';
  const QString zip = file + QStringLiteral(".zip");
  write_file(zip, bytes);
  return zip;
}

}  // namespace

TEST_F(VelloFileTest, WrittenFileHoldsOneEncryptedDatabaseThatReadsBackExactly) {
  const QString content = QStringLiteral("# 标题 😀\n\tTAB\rCR\r\n- 中文 🎉 **b**\n");
  add_sheet("S1", content, 7);
  const QString file = work_dir() + QStringLiteral("one.vello");
  write_file(file, "old");  // replaced
  ASSERT_TRUE(TznVelloFile::export_single_sheet("S1", file));
  EXPECT_FALSE(TznVelloFile::export_single_sheet("no such sheet", work_dir() + QStringLiteral("none.vello")));
  EXPECT_FALSE(QFile::exists(work_dir() + QStringLiteral("none.vello")));

  // Ordinary tools see one encrypted entry and the table as specified.
  const QString zip = as_zip(file);
  EXPECT_EQ(run("unzip", {"-Z1", zip}), QStringLiteral("vello_sheet.db\n"));
  EXPECT_TRUE(run("unzip", {"-Z", "-v", zip}).contains(QLatin1String("encrypted")));
  const QString out = work_dir() + QStringLiteral("unzipped");
  run("unzip", {"-o", "-P", TznVelloFile::password(), zip, "-d", out});
  EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"vello_sheet.db"});
  const QString database = out + QStringLiteral("/vello_sheet.db");
  // SQLite keeps the statement without its "IF NOT EXISTS".
  EXPECT_EQ(run("sqlite3", {database, ".schema"}).trimmed().toStdString(),
            QString::fromLatin1(kCreateTable).replace(" IF NOT EXISTS", "").toStdString() + ';');
  QString src = get_computer_name();
  if (src.isEmpty()) src = lang_res()->get(QStringLiteral("my_pc"));
  EXPECT_EQ(run("sqlite3", {database,
                            "SELECT id, folder, folder_name, create_time, typeof(create_time), update_time, rank, "
                            "guid, version_content, typeof(version_content), tags || notes || keywords, src "
                            "FROM sheet"})
                .trimmed()
                .toStdString(),
            QStringLiteral("1|f1||1700000000|integer|1700000100|3|S1|7|integer||%1").arg(src).toStdString());
  EXPECT_EQ(run("sqlite3", {database, "SELECT hex(content) FROM sheet"}).trimmed(),
            QString::fromLatin1(content.toUtf8().toHex().toUpper()));

  // The duplicate test follows the stored content version.
  bool exists = false, same = false;
  QString text = "stale";
  EXPECT_FALSE(TznVelloFile::import_sheet_from(file, true, exists, same, text));
  EXPECT_TRUE(exists);
  EXPECT_TRUE(same);
  EXPECT_TRUE(text.isEmpty());
  db()->query("UPDATE sheets SET version_content = 8 WHERE guid = 'S1'");
  EXPECT_FALSE(TznVelloFile::import_sheet_from(file, true, exists, same, text));
  EXPECT_TRUE(exists);
  EXPECT_FALSE(same);
  // Without the test, or once the sheet is gone (a deletion marker does not count), the text.
  EXPECT_TRUE(TznVelloFile::import_sheet_from(file, false, exists, same, text));
  EXPECT_FALSE(exists);
  EXPECT_EQ(text.toUtf8(), content.toUtf8());
  db()->query("UPDATE sheets SET need_sync = -1 WHERE guid = 'S1'");
  EXPECT_TRUE(TznVelloFile::import_sheet_from(file, true, exists, same, text));
  EXPECT_FALSE(exists);
  EXPECT_EQ(text, content);
}

TEST_F(VelloFileTest, FileCarriesTheFolderTitle) {
  const QString folder = db()->new_group("Work 工作", QString(), QString(), 0, 0);
  add_sheet("W", "w", 1, folder);
  group_tree()->reload_groups();
  ASSERT_TRUE(testsupport::wait_until([&] { return group_tree()->get_group_by_guid(folder) != nullptr; }));
  const QString file = work_dir() + QStringLiteral("w.vello");
  ASSERT_TRUE(TznVelloFile::export_single_sheet("W", file));
  const QString out = work_dir() + QStringLiteral("w");
  run("unzip", {"-o", "-P", TznVelloFile::password(), as_zip(file), "-d", out});
  EXPECT_EQ(run("sqlite3", {out + "/vello_sheet.db", "SELECT folder || '|' || folder_name FROM sheet"}).trimmed(),
            folder + QStringLiteral("|Work 工作"));
}

TEST_F(VelloFileTest, SheetsAreWrittenUnderTheirTitles) {
  add_sheet("A", "T\none", 1);
  add_sheet("B", "# T\ntwo", 1);
  add_sheet("C", "a:b/c?\nthree", 1);
  add_sheet("D", QString(100, u'x'), 1);
  add_sheet("N", "not downloaded", 1);
  db()->query("UPDATE sheets SET need_sync_content = 2 WHERE guid = 'N'");
  EXPECT_FALSE(TznVelloFile::export_single_sheet("N", work_dir() + QStringLiteral("n.vello")));
  const QString dir = work_dir() + QStringLiteral("many");
  QDir().mkpath(dir);
  ASSERT_TRUE(TznVelloFile::export_sheets({"A", "missing", "B", "N", "C", "D"}, dir));
  QStringList want = {"T.vello", "T1.vello", "abc.vello", QString(80, u'x') + ".vello"};
  want.sort();
  QStringList got = QDir(dir).entryList(QDir::Files);
  got.sort();
  EXPECT_EQ(got.join(u'|').toStdString(), want.join(u'|').toStdString());

  bool exists = false, same = false;
  QString text;
  EXPECT_TRUE(TznVelloFile::import_sheet_from(dir + "/T1.vello", false, exists, same, text));
  EXPECT_EQ(text, "# T\ntwo");

  // A folder that cannot take the files fails; nothing readable was skipped silently.
  EXPECT_FALSE(TznVelloFile::export_sheets({"A"}, dir + QStringLiteral("/no/such/folder")));
  EXPECT_TRUE(TznVelloFile::export_sheets({"missing"}, dir + QStringLiteral("/no/such/folder")));
}

TEST_F(VelloFileTest, ExistingFileOrDanglingLinkIsNeverOverwritten) {
  add_sheet("A", "T", 1);
  const QString dir = work_dir() + QStringLiteral("links");
  QDir().mkpath(dir);
  const QString victim = work_dir() + QStringLiteral("victim");
  ASSERT_TRUE(QFile::link(victim, dir + QStringLiteral("/T.vello")));  // dangling
  std::unique_ptr<TznSheet> sheet(db()->get_single_sheet("A"));
  QString written;
  ASSERT_TRUE(TznVelloFile::write_exchange_file(*sheet, dir + QStringLiteral("/T.vello"), &written));
  EXPECT_EQ(written, dir + QStringLiteral("/T1.vello"));
  EXPECT_FALSE(QFile::exists(victim));
}

// ---- hostile files

namespace {

struct Entry {
  QString name;
  QByteArray data;
  bool symlink = false;
  zip_uint64_t zeros = 0;  // instead of data: this many zero bytes, streamed
};

struct Zeros {
  zip_uint64_t size;
  zip_uint64_t pos = 0;
};

zip_int64_t zeros_source(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* z = static_cast<Zeros*>(userdata);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      z->pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const zip_uint64_t n = std::min(len, z->size - z->pos);
      std::memset(data, 0, n);
      z->pos += n;
      return zip_int64_t(n);
    }
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = z->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      static_cast<int*>(data)[0] = static_cast<int*>(data)[1] = 0;
      return 2 * sizeof(int);
    case ZIP_SOURCE_FREE:
      delete z;
      return 0;
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      return -1;
  }
}

// An exchange file ("NC" in front) with these entries, encrypted with the password.
QByteArray make_exchange(const QList<Entry>& entries, const QString& password) {
  const QString path = work_dir() + QStringLiteral("built.zip");
  QFile::remove(path);
  int err = 0;
  zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(za, nullptr);
  if (!za) return {};
  const QByteArray pw = password.toUtf8();
  for (const Entry& e : entries) {
    zip_source_t* src = nullptr;
    if (e.zeros) {
      src = zip_source_function(za, zeros_source, new Zeros{e.zeros});
    } else {
      void* copy = malloc(size_t(std::max<qsizetype>(1, e.data.size())));
      std::memcpy(copy, e.data.constData(), size_t(e.data.size()));
      src = zip_source_buffer(za, copy, zip_uint64_t(e.data.size()), 1);
    }
    const zip_int64_t idx = zip_file_add(za, e.name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(idx, 0) << e.name.toStdString();
    zip_set_file_compression(za, zip_uint64_t(idx), ZIP_CM_DEFLATE, e.zeros ? 1 : 0);
    if (!pw.isEmpty()) zip_file_set_encryption(za, zip_uint64_t(idx), ZIP_EM_TRAD_PKWARE, pw.constData());
    if (e.symlink)
      zip_file_set_external_attributes(za, zip_uint64_t(idx), 0, ZIP_OPSYS_UNIX, zip_uint32_t(S_IFLNK | 0777) << 16);
  }
  EXPECT_EQ(zip_close(za), 0);
  QByteArray bytes = read_file(path);
  if (bytes.size() >= 2) {
    bytes[0] = 'N';
    bytes[1] = 'C';
  }
  return bytes;
}

// A database file made by the given statements.
QByteArray make_database(const QStringList& statements) {
  const QString path = work_dir() + QStringLiteral("built.db");
  QFile::remove(path);
  TSQLite3Database d;
  d.open(path);
  for (const QString& sql : statements) d.execute(sql);
  d.close();
  return read_file(path);
}

const QString kInsert = QStringLiteral(
    "INSERT INTO sheet (content, folder, folder_name, create_time, update_time, rank, guid, version_content, tags, "
    "notes, keywords, src) VALUES ('evil', '', '', 0, 0, 0, 'E', 1, '', '', '', '')");

// Exported over a file of the same name on a disk with no room left: the file the user had stays
// as it was until a whole new one takes its place, and nothing half-written is left beside it.
TEST_F(VelloFileTest, FailedExportOverAnExistingFileKeepsTheOldFile) {
  const QString dir = work_dir() + QStringLiteral("small");
  testsupport::SmallDisk disk(dir, "256k");
  if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a small filesystem";
  QString text;  // does not compress: the new file needs more room than the old one frees
  for (quint32 i = 0, x = 1; i < 20000; ++i, x = x * 1103515245u + 12345u) text += QChar(0x4E00 + (x >> 16) % 2000);
  add_sheet("F", text, 1);
  const QString file = dir + QStringLiteral("/kept.vello");
  write_file(file, "the user's earlier export");
  ASSERT_TRUE(disk.fill());
  EXPECT_FALSE(TznVelloFile::export_single_sheet("F", file));
  EXPECT_EQ(read_file(file), QByteArray("the user's earlier export"));
  disk.make_room();
  EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("kept.vello")});
  // With room again it is replaced in place, not kept beside a numbered copy.
  EXPECT_TRUE(TznVelloFile::export_single_sheet("F", file));
  EXPECT_TRUE(read_file(file).startsWith("NC"));
  EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("kept.vello")});
}

}  // namespace

TEST_F(VelloFileTest, HostileFilesAreRefusedAndChangeNothing) {
  const QString pw = TznVelloFile::password();
  const QByteArray good_db = make_database({kCreateTable, kInsert});
  const QByteArray good = make_exchange({{"vello_sheet.db", good_db}}, pw);
  {
    bool exists = false, same = false;
    QString text;
    const QString path = work_dir() + QStringLiteral("good.vello");
    write_file(path, good);
    const testsupport::MemoryRise rise;
    ASSERT_TRUE(TznVelloFile::import_sheet_from(path, true, exists, same, text));  // the builder makes sound files
    EXPECT_EQ(text, "evil");
    // A small file takes little memory: the size cap is no buffer.
    EXPECT_LT(rise.bytes(), 16 << 20);
  }
  QByteArray pk = good;
  pk[0] = 'P';
  pk[1] = 'K';
  const QString outside = work_dir() + QStringLiteral("outside/");

  struct Hostile {
    const char* name;
    std::function<QByteArray()> bytes;  // null: the path does not exist
    bool too_large = false;              // a sheet over the cap, which the user hears of
  };
  const Hostile cases[] = {
      {"ordinary zip", [&] { return pk; }},
      {"wrong password", [&] { return make_exchange({{"vello_sheet.db", good_db}}, "wrong"); }},
      {"no password", [&] { return make_exchange({{"vello_sheet.db", good_db}}, QString()); }},
      {"parent path", [&] { return make_exchange({{"../vello_sheet.db", good_db}}, pw); }},
      {"path into another folder", [&] { return make_exchange({{"../outside/vello_sheet.db", good_db}}, pw); }},
      {"absolute path", [&] { return make_exchange({{outside + "vello_sheet.db", good_db}}, pw); }},
      {"link", [&] { return make_exchange({{"vello_sheet.db", "/etc/passwd", true}}, pw); }},
      {"extra entry", [&] { return make_exchange({{"vello_sheet.db", good_db}, {"x.txt", "x"}}, pw); }},
      {"folder entry", [&] { return make_exchange({{"sub/vello_sheet.db", good_db}}, pw); }},
      {"1 GiB bomb", [&] { return make_exchange({{"vello_sheet.db", {}, false, zip_uint64_t(1) << 30}}, pw); }, true},
      {"truncated", [&] { return good.left(good.size() / 2); }},
      {"two bytes", [&] { return QByteArray("NC"); }},
      {"empty", [&] { return QByteArray(); }},
      {"not a database", [&] { return make_exchange({{"vello_sheet.db", QByteArray(4096, 'x')}}, pw); }},
      {"sheet is a view",
       [&] {
         return make_exchange({{"vello_sheet.db",
                                make_database({QString::fromLatin1(kCreateTable).replace(" sheet ", " t "),
                                               QString(kInsert).replace(" sheet ", " t "),
                                               "CREATE VIEW sheet AS SELECT * FROM t"})}},
                              pw);
       }},
      {"trigger",
       [&] {
         return make_exchange(
             {{"vello_sheet.db", make_database({kCreateTable, kInsert,
                                                "CREATE TABLE log (x); CREATE TRIGGER tr AFTER INSERT ON sheet "
                                                "BEGIN INSERT INTO log VALUES (1); END"})}},
             pw);
       }},
      {"missing column",
       [&] {
         return make_exchange({{"vello_sheet.db", make_database({"CREATE TABLE sheet (content, guid, version_content)",
                                                                 "INSERT INTO sheet VALUES ('evil', 'E', 1)"})}},
                              pw);
       }},
      {"no sheet table",
       [&] { return make_exchange({{"vello_sheet.db", make_database({"CREATE TABLE x (y)"})}}, pw); }},
      {"empty table", [&] { return make_exchange({{"vello_sheet.db", make_database({kCreateTable})}}, pw); }},
      {"damaged database",
       [&] {
         QByteArray d = good_db;
         for (qsizetype i = 100; i < d.size(); i += 7) d[i] = char(0xA5);
         return make_exchange({{"vello_sheet.db", d}}, pw);
       }},
      {"vanished path", nullptr},
      {"pipe", [] { return QByteArray("pipe"); }},
  };

  const int sheets_before = sheet_count();
  for (const Hostile& c : cases) {
    const QString path = work_dir() + QStringLiteral("hostile.vello");
    QFile::remove(path);
    const QByteArray bytes = c.bytes ? c.bytes() : QByteArray();
    if (bytes == "pipe") ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);  // would block a reader
    else if (c.bytes) write_file(path, bytes);
    bool exists = true, same = true;
    QString text = "stale", reason;
    auto refusal = TznVelloFile::ImportRefusal::none;
    EXPECT_FALSE(TznVelloFile::import_sheet_from(path, false, exists, same, text, &reason, &refusal)) << c.name;
    EXPECT_FALSE(reason.isEmpty()) << c.name;
    EXPECT_EQ(refusal, c.too_large ? TznVelloFile::ImportRefusal::too_large : TznVelloFile::ImportRefusal::unsound)
        << c.name;
    EXPECT_TRUE(text.isEmpty()) << c.name;
    EXPECT_FALSE(exists || same) << c.name;
    EXPECT_FALSE(QFile::exists(work_dir() + QStringLiteral("vello_sheet.db"))) << c.name;
    EXPECT_FALSE(QFile::exists(outside + QStringLiteral("vello_sheet.db"))) << c.name;
    EXPECT_EQ(temp_entries(), m_temp_before) << c.name;
  }
  EXPECT_EQ(sheet_count(), sheets_before);
}

// The sheet's text is taken only as the UTF-8 it must be: bytes that are none would come in
// as replacement characters, so such a file is refused with its reason.
TEST_F(VelloFileTest, SheetTextThatIsNoUtf8IsRefused) {
  struct Case {
    const char* hex;
    const char16_t* text;  // null: refused
  };
  const Case cases[] = {
      {"61FF62", nullptr},                    // a byte no UTF-8 text holds
      {"61EDA08062", nullptr},                // an encoded surrogate
      {"C0AF", nullptr},                      // an overlong form
      {"61E4B8", nullptr},                    // cut inside a character
      {"EFBBBF61E4B8ADF09F9880", u"\uFEFFa中😀"},  // a byte-order mark and characters of every length
  };
  const int sheets_before = sheet_count();
  for (const Case& c : cases) {
    for (const char* as : {"CAST(X'%1' AS TEXT)", "X'%1'"}) {  // as text and as a blob
      const QString value = QString::fromLatin1(as).arg(QLatin1String(c.hex));
      const QString insert = QString(kInsert).replace(QLatin1String("'evil'"), value);
      const QString path = work_dir() + QStringLiteral("text.vello");
      write_file(path, make_exchange({{"vello_sheet.db", make_database({kCreateTable, insert})}}, TznVelloFile::password()));
      bool exists = false, same = false;
      QString text = "stale", reason;
      auto refusal = TznVelloFile::ImportRefusal::none;
      const bool read = TznVelloFile::import_sheet_from(path, false, exists, same, text, &reason, &refusal);
      EXPECT_EQ(read, c.text != nullptr) << value.toStdString() << ": " << reason.toStdString();
      if (c.text) {
        EXPECT_EQ(text, QStringView(c.text).toString()) << value.toStdString();
      } else {
        EXPECT_TRUE(text.isEmpty()) << value.toStdString();
        EXPECT_TRUE(reason.contains(QLatin1String("UTF-8"))) << reason.toStdString();
        EXPECT_EQ(refusal, TznVelloFile::ImportRefusal::unsound);
      }
    }
  }
  EXPECT_EQ(sheet_count(), sheets_before);
}

// Fault: the size cap is checked before the file's first two bytes, so any file over 64 MB
// that is no exchange file at all (an ordinary ZIP, a film) is reported as holding a sheet
// too large to import, and the import names it to the user with that false reason.
TEST_F(VelloFileTest, LargeFileThatIsNoExchangeFileIsNotCalledTooLarge) {
  for (const QByteArray head : {QByteArray("PK\x03\x04"), QByteArray("\x1A\x45\xDF\xA3")}) {
    const QString path = work_dir() + QStringLiteral("big.vello");
    write_file(path, head);
    {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::ReadWrite));
      ASSERT_TRUE(f.resize(TznVelloFile::kMaxSize + 1));  // sparse: no 64 MB written
    }
    bool exists = false, same = false;
    QString text, reason;
    auto refusal = TznVelloFile::ImportRefusal::none;
    EXPECT_FALSE(TznVelloFile::import_sheet_from(path, false, exists, same, text, &reason, &refusal));
    EXPECT_EQ(refusal, TznVelloFile::ImportRefusal::unsound) << head.toHex().toStdString() << ": " << reason.toStdString();
    QFile::remove(path);
  }
}
