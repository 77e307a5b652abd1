// A fixture over the process's own store file, with direct row writes and reads.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <initializer_list>
#include <utility>

#include "foundation/types.h"

namespace storetest {

// A dictionary of string fields written in place: dict({{"title", t}, {"rank", r}}).
inline TznStringDict dict(std::initializer_list<std::pair<const char*, QString>> items) {
  TznStringDict out;
  for (const auto& [k, v] : items) out.insert(QString::fromUtf8(k), v);
  return out;
}

class StoreTest : public ::testing::Test {
 protected:
  struct Row {
    QString folder, original_folder, content;
    int rank = 0, original_rank = 0, need_sync = 0, need_sync_content = 0, version = 0, version_content = 0;
  };
  static constexpr int kNoRow = -100;

  void SetUp() override;

  QString add_folder(const QString& title);
  void add_folder_row(const QString& guid, const QString& parent, int rank, int need_sync, bool can_delete = true,
                      const QString& title = QStringLiteral("t"), int usn = 0);
  void add_sheet(const QString& guid, const QString& folder, int rank, int need_sync, int need_sync_content = 0,
                 const QString& content = QString(), qint64 create_time = 1000, qint64 update_time = 1000,
                 int version = 0, int version_content = 0);
  Row row(const QString& guid);
  std::pair<qint64, qint64> times(const QString& guid);  // create_time, update_time of a sheet
  bool exists(const QString& guid);
  int folder_state(const QString& guid);
  QString only_other_sheet_in(const QString& folder, const QStringList& known);
};

}  // namespace storetest
