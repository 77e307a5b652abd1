// Where a changed row was before its latest change here. A change whose answer was lost may
// have reached the service all the same; the service then holds the row in that earlier place
// with a number this store never learnt, and refuses the next change as written over an older
// state. A service state that this device itself held since the row's last confirmed version is
// no change of another device: the change made here since is based on it and may go over it.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "store/db.h"
#include "store/db_internal.h"
#include "store/library_ids.h"

using namespace dbinternal;

namespace {

// Enough for a few moves made while offline; the oldest places go first.
constexpr int kMaxEarlierPlaces = 8;

QString earlier_places_key(bool sheet) {
  return sheet ? QStringLiteral("earlier_sheet_folders") : QStringLiteral("earlier_folder_parents");
}

}  // namespace

void TznDB::note_earlier_place(bool sheet, const QString& guid, int state, const QString& before, const QString& after,
                               int version) {
  std::lock_guard guard(m_cs);
  const QString key = earlier_places_key(sheet);
  const QString stored = load_info(key);
  if (stored.isEmpty() && state != SYNC_CHANGED) return;
  QJsonObject all = QJsonDocument::fromJson(stored.toUtf8()).object();
  if (state == SYNC_IN_STEP) {
    // A change starting from the service's state: nothing before it counts.
    if (!all.contains(guid)) return;
    all.remove(guid);
  } else {
    if (state != SYNC_CHANGED || before == after) return;
    const QJsonObject entry = all.value(guid).toObject();
    QJsonArray places = entry.value(QStringLiteral("version")).toInt() == version
                            ? entry.value(QStringLiteral("places")).toArray()
                            : QJsonArray();
    if (!places.contains(before)) places.append(before);
    while (places.size() > kMaxEarlierPlaces) places.removeFirst();
    all.insert(guid, QJsonObject{{QStringLiteral("version"), version}, {QStringLiteral("places"), places}});
    // Rows that are in step again, or gone, need their places no more.
    const QString table = sheet ? QStringLiteral("sheets") : QStringLiteral("groups");
    QSet<QString> changed;
    for (const auto& r : query(QStringLiteral("SELECT guid FROM %1 WHERE need_sync = %2").arg(table).arg(SYNC_CHANGED)))
      changed.insert(r.value(0));
    for (const QString& id : all.keys())
      if (!changed.contains(id)) all.remove(id);
  }
  save_info(key, all.isEmpty() ? QString() : QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact)));
}

QStringList TznDB::earlier_places(bool sheet, const QString& guid) {
  std::lock_guard guard(m_cs);
  const QString stored = load_info(earlier_places_key(sheet));
  if (stored.isEmpty()) return {};
  const QJsonObject entry = QJsonDocument::fromJson(stored.toUtf8()).object().value(guid).toObject();
  if (entry.isEmpty()) return {};
  const TznResults row =
      sheet ? query(QStringLiteral("SELECT version FROM sheets WHERE guid = ? AND need_sync = %1").arg(SYNC_CHANGED), {guid})
            : query(QStringLiteral("SELECT usn FROM groups WHERE guid = ? AND need_sync = %1").arg(SYNC_CHANGED), {guid});
  // Once the service gave the row another number, its earlier places are no longer its own.
  if (row.isEmpty() || to_int(row[0].value(0)) != entry.value(QStringLiteral("version")).toInt()) return {};
  QStringList places;
  for (const QJsonValue& v : entry.value(QStringLiteral("places")).toArray()) places.append(v.toString());
  return places;
}

QStringList TznDB::earlier_folders_of_sheet(const QString& guid) { return earlier_places(true, guid); }
