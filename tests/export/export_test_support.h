// Helpers of the export tests: a delegate that records the end of an export, and running an
// exporter into a file of the test's folder.
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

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

// The words of a text, blanks apart, with the typographic characters that pandoc's reader makes of
// plain ones turned back into those.
QStringList words_of(const QString& text);
// The text of a pandoc document (its JSON form) added to out: the words of its inlines and code,
// blocks apart; link targets, raw markup and metadata are not text.
void pandoc_text(const QJsonValue& v, QString& out);

}  // namespace exporttest
