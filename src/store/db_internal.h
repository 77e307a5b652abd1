// Helpers shared by the store's own units (not for callers of the store).
#pragma once

#include <QDateTime>
#include <QString>

#include "foundation/langres.h"
#include "foundation/text_utils.h"
#include "foundation/utils.h"
#include "store/db.h"

namespace dbinternal {

inline int to_int(const QString& text, int def = 0) {
  bool ok = false;
  const int v = text.toInt(&ok);
  return ok ? v : def;
}

inline qint64 to_int64(const QString& text, qint64 def = 0) {
  bool ok = false;
  const qint64 v = text.toLongLong(&ok);
  return ok ? v : def;
}

inline QString bool_text(bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); }

inline QDateTime from_unix(const QString& secs) { return from_unix_time(to_int64(secs)); }

inline QString service_date_text(qint64 secs) { return format_service_date(from_unix_time(secs)); }

inline qint64 parse_service_secs(const QString& text, bool* ok) {
  QDateTime dt;
  *ok = parse_service_date(text, dt);
  return *ok ? to_unix_time(dt) : 0;
}

inline qint64 zero_date() { return to_unix_time(zero_date_time()); }

inline QString lang_text(const char* key) { return lang_res()->get(QString::fromLatin1(key)); }

// "Copy of the sheet edited on <device> on <time>" in the user's language.
QString conflict_comment_text(qint64 edit_time_secs);

}  // namespace dbinternal
