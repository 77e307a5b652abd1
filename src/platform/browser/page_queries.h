// The two page queries that the browser child process answers about the page a browser shows:
// "find_wx_qr" (answered by "wx_qr": the src of the image found) and "find_token" (answered by
// "token": the texts of the TOKEN and ERROR elements). Names are compared case-sensitively.
#pragma once

#include <QString>
#include <QStringList>

namespace plat {

inline constexpr const char* kQueryFindWxQr = "find_wx_qr";
inline constexpr const char* kReplyWxQr = "wx_qr";
inline constexpr const char* kQueryFindToken = "find_token";
inline constexpr const char* kReplyToken = "token";

// The reply name of a query, or an empty text when the name is no query (no reply then).
QString page_query_reply_name(const QString& query);

// Script that performs the query's document walk and evaluates to an array of texts: the
// reply's arguments. Runs in an isolated world, so page scripts cannot change what it sees.
QString page_query_script(const QString& query);

// Arguments of a reply when the page could not be asked (all texts empty).
QStringList page_query_empty_reply(const QString& query);

}  // namespace plat
