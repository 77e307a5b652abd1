// The ".vello" exchange file: one sheet in a small SQLite database ("vello_sheet.db"), packed as
// the only entry of a password-protected ZIP archive whose first two bytes read "NC" instead of
// "PK". Writers make one file per sheet; the reader hands back the sheet's text and tells
// whether the library already holds that sheet.
//
// Exchange files come from outside: the reader takes only the one expected entry, caps every
// size, opens the database read-only and checks its schema before it reads a row. A file that
// is refused changes nothing and gives false with a reason.
//
// The writers run on the main thread, the reader also on workers; they share nothing but the
// store.
#pragma once

#include <QString>
#include <QStringList>

class TznSheet;

class TznVelloFile {
 public:
  TznVelloFile() = delete;

  // The largest exchange file, and the largest database inside one, that is read.
  static constexpr qint64 kMaxSize = qint64(64) << 20;

  // Writes the visible sheet with that id to target_file (an existing file there is replaced).
  // False when there is no such sheet or the file could not be written.
  static bool export_single_sheet(const QString& sheet_id, const QString& target_file);
  // Writes every readable sheet of the list into target_folder as its title + ".vello"
  // ("T.vello", "T1.vello", ... when the name is taken). Sheets that cannot be read are
  // skipped; true when every write succeeded (a failed write does not stop the others).
  static bool export_sheets(const QStringList& sheet_ids, const QString& target_folder);
  // Writes the sheet to target_file, or to the first free name after it ("T1.vello", ...);
  // with replace, in place of target_file (a file there stays as it was until the new one is
  // whole). True once the file is complete at its place; `written` receives its path.
  static bool write_exchange_file(const TznSheet& sheet, const QString& target_file, QString* written = nullptr,
                                  bool replace = false);

  // Why a file was not read: most refusals are files that are no sound exchange file; a
  // sheet over the size cap is one that a writer made and the user is to hear of; no_room is
  // not the file's fault: this computer could not read it (the temporary folder is full), and
  // the user is to hear of it too.
  enum class ImportRefusal { none, unsound, too_large, no_room };

  // Reads an exchange file. With check_exists and a sheet of the same id in the library:
  // false, exists true and same_version telling whether the stored content version is the
  // file's. Otherwise true with the sheet's text in content. A file that cannot be read or is
  // not a sound exchange file gives false with the reason in *reason and its kind in
  // *refusal (when given).
  static bool import_sheet_from(const QString& file, bool check_exists, bool& exists, bool& same_version,
                                QString& content, QString* reason = nullptr, ImportRefusal* refusal = nullptr);

  // The password of the archives (the "exchange_password" setting).
  static QString password();
};
