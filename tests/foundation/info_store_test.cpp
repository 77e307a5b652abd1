/*
 * Checks that TznOption reads and writes its preferences through whichever table set_info_store
 * last installed, using an in-memory table whose contents the test can seed and inspect.
 */
#include <gtest/gtest.h>

#include <QHash>

#include "foundation/info_store.h"
#include "foundation/options.h"

namespace {

// A key/value table in memory, installed in place of the store.
struct MemoryTable : IznInfoStore {
  QHash<QString, QString> values;
  QString load_info(const QString& key) override { return values.value(key); }
  QString load_info_def(const QString& key, const QString& def_val) override {
    // A key stored with an empty text reads like a missing one: both give def_val.
    const QString v = values.value(key);
    return v.isEmpty() ? def_val : v;
  }
  int load_info_int(const QString& key, int def_val) override {
    // A missing key gives an empty text, which fails to parse, so ok stays false and def_val is
    // returned.
    bool ok = false;
    const int v = values.value(key).toInt(&ok);
    return ok ? v : def_val;
  }
  // Works on the "1" and "0" that save_info writes for a bool; text such as "true" does not parse
  // and gives def_val.
  bool load_info_bool(const QString& key, bool def_val) override { return load_info_int(key, def_val) != 0; }
  void save_info(const QString& key, const QString& value) override { values[key] = value; }
  void save_info(const QString& key, int value) override { values[key] = QString::number(value); }
  void save_info(const QString& key, bool value) override { values[key] = value ? "1" : "0"; }
};

TEST(InfoStore, PreferencesGoThroughTheInstalledTable) {
  IznInfoStore* before = info_store();
  MemoryTable table;
  table.values[QStringLiteral("def_linewidth")] = QStringLiteral("90");
  set_info_store(&table);
  {
    TznOption o;
    EXPECT_EQ(o.line_width(), 90);
    o.set_line_height(150);
    EXPECT_EQ(table.values.value(QStringLiteral("def_lineheight")), QStringLiteral("150"));
  }
  // Without a table every key reads as its default and nothing is kept.
  set_info_store(nullptr);
  {
    TznOption o;
    // The table still holds 90, so 64 shows it is no longer consulted.
    EXPECT_EQ(o.line_width(), 64);
    o.set_line_width(100);
    EXPECT_EQ(info_store()->load_info(QStringLiteral("def_linewidth")), QString());
  }
  // The EXPECT checks above do not return on failure, so the earlier store is put back even then.
  set_info_store(before);
}

}  // namespace
