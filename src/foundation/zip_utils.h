// Zip packing and unpacking over libzip: the exchange files and the DOCX export.
//
// Passwords are taken as their UTF-8 bytes and use traditional PKWARE encryption (readable by
// every zip tool); an empty password means none. Entry names are stored with "/" and relative to
// the packed folder. Every call makes its own archive objects, so the routines are reentrant.
#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

// Default ceiling of the bytes unzip_stream writes in all.
constexpr qint64 kUnzipSizeLimit = qint64(512) << 20;

// Extracts every entry of the archive held in memory (or read from the device's current position
// to its end) into folder, which is created when missing; existing files are replaced. An entry
// whose name would leave the folder ("..", an absolute path, a drive letter) or that is a symbolic
// link is refused and not written; an entry that cannot be read (damaged, wrong password) is
// skipped, its partial file removed; the other entries are still extracted. Extraction stops, with
// the partial file removed, once the bytes written exceed max_total_size. True only when the
// archive opened and every entry was extracted.
bool unzip_stream(const QByteArray& archive, const QString& folder, const QString& password,
                  qint64 max_total_size = kUnzipSizeLimit);
bool unzip_stream(QIODevice& stream, const QString& folder, const QString& password,
                  qint64 max_total_size = kUnzipSizeLimit);

// Creates (replacing) the archive zip_file from every file below folder, subfolders included and
// hidden files too, names relative to folder, deflated, encrypted when a password is given. The
// archive itself is never packed, also when it lies inside folder. extra_mask (a wildcard path
// relative to folder, "/" or "\" as separator, e.g. "_rels/.rels") adds the files it matches when
// the walk did not already pack them. An empty folder gives an empty archive. True on success; on
// failure no new archive is written.
bool zip_dir(const QString& folder, const QString& zip_file, const QString& extra_mask, const QString& password);
