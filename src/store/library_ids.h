// Ids of the built-in folders, the pseudo folders of the lists and the guide sheets.
#pragma once

#include <QString>
#include <QStringList>

inline const QString GROUP_INBOX = QStringLiteral("0");
inline const QString GROUP_TRASH = QStringLiteral("1");
inline const QString GROUP_INTRODUCTION = QStringLiteral("2");
inline const QString GROUP_ALL = QStringLiteral("all");
inline const QString GROUP_SEARCH = QStringLiteral("search");
inline const QString GROUP_SEPARATOR = QStringLiteral("-");

// The five sheets of the introduction, in their order.
inline const QStringList GUIDE_SHEET_GUIDS = {
    QStringLiteral("e23acc04-7456-429e-800f-923e4a82ee01"), QStringLiteral("17007251-7dbe-4cc2-a60d-74e31b561c02"),
    QStringLiteral("23a6b745-466d-4cf4-9999-db69dc2e0b03"), QStringLiteral("90904f5e-0dcf-4b8e-a0d1-e7d6212fb304"),
    QStringLiteral("92904f5e-0dcf-4b8e-a0d1-e7d6212fb3bf")};

inline bool is_guide_sheet(const QString& guid) { return GUIDE_SHEET_GUIDS.contains(guid); }

// Synchronisation states of a row (need_sync) and of a sheet's content (need_sync_content).
enum TznSyncState : int {
  SYNC_DELETED_WITH_FOLDER = -1,
  SYNC_DELETED_BY_EMPTY_TRASH = -2,
  SYNC_SHEET_DELETED = -3,
  SYNC_IN_STEP = 0,
  SYNC_CHANGED = 1,
  SYNC_NEW = 2,
  SYNC_UPLOADING = 3,
};
enum TznContentState : int {
  CONTENT_IN_STEP = 0,
  CONTENT_CHANGED = 1,
  CONTENT_NOT_DOWNLOADED = 2,
};
