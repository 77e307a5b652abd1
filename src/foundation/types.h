// Lists and dictionaries that carry data between the store, the models, the bus and the API.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

using TznStringArray = QStringList;
using TznStringDict = QMap<QString, QString>;
using TznDictArray = QList<TznStringDict>;

// A Boolean in a payload travels as "1" or "0"; a missing key or a text that is no number is false.
inline bool dict_bool(const TznStringDict& d, const QString& key) {
  bool ok = false;
  const int v = d.value(key).toInt(&ok);
  return ok && v != 0;
}
