// The test libraries, written straight into the process's store.
//
// testsupport: the fixed sample library of tests/fixtures/sample_library.txt: nested folders, a
// folder and a sheet in the trash, a dozen varied sheets (Chinese too) with fixed ids and times,
// a selected folder and sheet, and a signed-in user. load_sample_library writes it into the
// process's store; window tests, the pictures and the whole-program tests share it.
//
// samplelib: a small library in code: nested folders (one collapsed, one expanded), a Chinese
// folder, a folder in the trash, a dozen sheets of every kind (headings, long text, empty, not
// downloaded, Chinese) with fixed ids and times, and the rows to build other libraries from. The
// library views' tests and pictures use it.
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

namespace samplelib {

// Folder ids.
inline const QString kWork = QStringLiteral("f-work");
inline const QString kProjects = QStringLiteral("f-projects");
inline const QString kPlans = QStringLiteral("f-plans");
inline const QString kPersonal = QStringLiteral("f-personal");
inline const QString kTravel = QStringLiteral("f-travel");
inline const QString kJapan = QStringLiteral("f-japan");
inline const QString kReading = QStringLiteral("f-reading");
inline const QString kEmpty = QStringLiteral("f-empty");
inline const QString kOldDrafts = QStringLiteral("f-old-drafts");

// Writes the rows in place of every folder and sheet of the store. Sheets of kWork in display order:
// work_sheets(); the trash holds kOldDrafts and one sheet.
void write();
QStringList work_sheets();

// Stores a selection of folders for the tree's next load ("all", "0" and "1" included).
void store_selection(const QStringList& guids);

// One folder row and one sheet row, for tests that build their own libraries.
void add_folder(const QString& guid, const QString& parent, int rank, const QString& title, bool expanded = false,
                const QString& icon = QString());
void add_sheet(const QString& guid, const QString& folder, int rank, const QString& content, qint64 time,
               bool downloaded = true);

}  // namespace samplelib
