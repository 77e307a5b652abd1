/*
 * Seeds folder and sheet rows, mostly with direct SQL, and reads their columns back, so a test can
 * start from a chosen sync state and check what the store's own calls made of it. Every helper
 * goes through the shared db(), so it works on the same rows as the calls under test.
 */
#include "store/support/store_fixture.h"

#include "store/db.h"

namespace storetest {

// A fatal failure here makes GoogleTest skip the test body.
void StoreTest::SetUp() { ASSERT_TRUE(db()->working()); }

QString StoreTest::add_folder(const QString& title) { return db()->new_group(title, QString(), QString(), 0, 0); }

void StoreTest::add_folder_row(const QString& guid, const QString& parent, int rank, int need_sync, bool can_delete,
                               const QString& title, int usn) {
  // Values bind by position: sort_type is a literal 0, so the fifth value lands in rank. The
  // parent fills original_parent too, so the folder starts as one that never moved.
  db()->query(QStringLiteral("INSERT INTO groups (guid, parent_folder, original_parent, title, sort_type, rank, can_delete, "
                             "create_time, update_time, expanded, selected, icon, need_sync, usn) "
                             "VALUES (?, ?, ?, ?, 0, ?, ?, 1000, 1000, 0, 0, '', ?, ?)"),
              {guid, parent, parent, title, QString::number(rank), can_delete ? "1" : "0", QString::number(need_sync),
               QString::number(usn)});
}

void StoreTest::add_sheet(const QString& guid, const QString& folder, int rank, int need_sync, int need_sync_content,
                          const QString& content, qint64 create_time, qint64 update_time, int version,
                          int version_content) {
  // Folder and rank are each bound twice, so the original place equals the current one until a
  // call under test changes either.
  db()->query(QStringLiteral("INSERT INTO sheets (guid, folder, original_folder, rank, original_rank, create_time, "
                             "update_time, need_sync, need_sync_content, content, version, version_content, pos) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)"),
              {guid, folder, folder, QString::number(rank), QString::number(rank), QString::number(create_time),
               QString::number(update_time), QString::number(need_sync), QString::number(need_sync_content), content,
               QString::number(version), QString::number(version_content)});
}

StoreTest::Row StoreTest::row(const QString& guid) {
  const TznResults r = db()->query(QStringLiteral("SELECT folder, original_folder, content, rank, original_rank, need_sync, "
                                                  "need_sync_content, version, version_content FROM sheets WHERE guid = ?"),
                                   {guid});
  Row out;
  if (r.isEmpty()) {
    // Records the failure without stopping the test; the caller then compares against a default
    // Row of zeros and empty strings.
    ADD_FAILURE() << "no sheet " << guid.toStdString();
    return out;
  }
  const TznStringArray& v = r[0];
  // The indexes follow the column order of the SELECT, so change both together.
  out.folder = v.value(0);
  out.original_folder = v.value(1);
  out.content = v.value(2);
  out.rank = v.value(3).toInt();
  out.original_rank = v.value(4).toInt();
  out.need_sync = v.value(5).toInt();
  out.need_sync_content = v.value(6).toInt();
  out.version = v.value(7).toInt();
  out.version_content = v.value(8).toInt();
  return out;
}

std::pair<qint64, qint64> StoreTest::times(const QString& guid) {
  const TznResults r = db()->query(QStringLiteral("SELECT create_time, update_time FROM sheets WHERE guid = ?"), {guid});
  // A missing sheet gives -1 for both times and records no failure, unlike row().
  if (r.isEmpty()) return {-1, -1};
  return {r[0].value(0).toLongLong(), r[0].value(1).toLongLong()};
}

bool StoreTest::exists(const QString& guid) {
  return !db()->query(QStringLiteral("SELECT 1 FROM sheets WHERE guid = ?"), {guid}).isEmpty();
}

int StoreTest::folder_state(const QString& guid) {
  const TznResults r = db()->query(QStringLiteral("SELECT need_sync FROM groups WHERE guid = ?"), {guid});
  // kNoRow (-100) keeps a missing folder apart from stored states such as 0 or -1.
  return r.isEmpty() ? kNoRow : r[0].value(0).toInt();
}

// Finds a sheet whose guid the test cannot know, such as a conflict copy: with s and one new sheet
// in A, known {s} yields the new guid. Rows marked as deleted count too.
QString StoreTest::only_other_sheet_in(const QString& folder, const QStringList& known) {
  QStringList others;
  for (const auto& r : db()->query(QStringLiteral("SELECT guid FROM sheets WHERE folder = ?"), {folder}))
    if (!known.contains(r.value(0))) others << r.value(0);
  // Not fatal: with no other sheet the result is an empty string, with several the first one
  // found.
  EXPECT_EQ(others.size(), 1) << others.join(",").toStdString();
  return others.value(0);
}

}  // namespace storetest
