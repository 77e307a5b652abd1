// The fixed sample library of tests/fixtures/sample_library.txt: nested folders, a folder and a
// sheet in the trash, a dozen varied sheets (Chinese too) with fixed ids and times, a selected
// folder and sheet, and a signed-in user. load_sample_library writes it into the process's
// store; window tests, the pictures and the whole-program tests share it.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace testsupport {

struct SampleLibrary {
  QString user_name, token;
  QStringList folder_ids;
  QStringList sheet_ids;                 // in the file's order
  QMap<QString, QString> contents;        // by sheet id
  QString selected_folder, selected_sheet;
};

QString sample_library_path();
// Reads the fixture; an unreadable or malformed file fails the calling test.
SampleLibrary read_sample_library();
// Writes the library into the open store (db()) in place of every folder and sheet, and signs
// its user in; answers what it wrote.
SampleLibrary load_sample_library();

}  // namespace testsupport
