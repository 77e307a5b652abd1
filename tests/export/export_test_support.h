// Helpers of the export tests: a delegate that records the end of an export, and running an
// exporter into a file of the test's folder.
#pragma once

#include <QByteArray>
#include <QString>

#include "export/export.h"

namespace exporttest {

struct FinishRecorder : IznExportDelegate {
  int calls = 0;
  bool target_exists = false;
  TznExport* exporter = nullptr;
  void export_finished(TznExport* e, bool exists) override {
    ++calls;
    exporter = e;
    target_exists = exists;
  }
};

// A path in the test's temporary folder.
QString out_path(const QString& name);
QByteArray read_file(const QString& path);
// Writes bytes to path, replacing it (a file that an export must replace).
void write_file(const QString& path, const QByteArray& bytes);

// Runs the exporter over content into a new file and returns the file's bytes; the recorder
// must have seen exactly one successful end.
QByteArray export_to_bytes(TznExport& exporter, const QString& content);

}  // namespace exporttest
