// A small fixed library written straight into the process's store: nested folders (one
// collapsed, one expanded), a Chinese folder, a folder in the trash, a dozen sheets of every
// kind (headings, long text, empty, not downloaded, Chinese) with fixed ids and times.
#pragma once

#include <QString>
#include <QStringList>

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
