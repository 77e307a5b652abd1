#include "export/export_test_support.h"

#include <gtest/gtest.h>

#include <QFile>

#include "common/test_support.h"

namespace exporttest {

QString out_path(const QString& name) { return testsupport::test_root() + QStringLiteral("/tmp/") + name; }

QByteArray read_file(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_file(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray export_to_bytes(TznExport& exporter, const QString& content) {
  FinishRecorder rec;
  exporter.set_delegate(&rec);
  const QString path = out_path(QStringLiteral("out.export"));
  QFile::remove(path);
  exporter.export_content(content, path);
  EXPECT_EQ(rec.calls, 1);
  EXPECT_TRUE(rec.target_exists) << exporter.last_error().toStdString();
  EXPECT_EQ(rec.exporter, &exporter);
  exporter.set_delegate(nullptr);
  return read_file(path);
}

}  // namespace exporttest
