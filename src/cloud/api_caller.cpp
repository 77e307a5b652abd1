/*
 * Turns operations on folders, sheets and the user's account into blocking requests to the cloud
 * service and reads the answers into string dictionaries. The usual path runs from an operation
 * through get() or post() to a request engine, back as an Answer, and through a shape check before
 * the JSON becomes text. The token is fetched from the account provider anew for each request, so
 * a changed session takes effect with the next call. Sheet contents travel as gzip in Base64,
 * packed and unpacked here as well. The state kept here is the provider and the process-wide
 * client, each behind its own mutex.
 */
#include "cloud/api_caller.h"

#include <zlib.h>

#include <QCryptographicHash>
#include <QLocale>
#include <QUrl>
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>

#include "foundation/text_utils.h"
#include "foundation/utils.h"

using nlohmann::json;

namespace {

std::mutex g_provider_lock;
TznAPICaller::AccountProvider g_provider;

std::mutex g_instance_lock;
std::unique_ptr<TznAPICaller> g_instance;

// Encodes one path segment: a slash inside the text becomes %2F and so cannot start a new segment,
// as in "a/b" giving "a%2Fb".
QString pct(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

// One answer of the service as the operations read it.
struct Answer {
  int code = API_NO_ANSWER;
  QString msg;
  json data;
  // Both the code and the message must match; a 200 with another message is a failure.
  bool ok() const { return code == API_SUCCESS && msg == QLatin1String("success"); }
  // For operations that read named fields: a success whose data is absent or a list is refused
  // before anything is looked up in it.
  bool ok_object() const { return ok() && data.is_object(); }
};

// share selects the sharing host's base address; everything else about the request stays the same.
Answer run(TznAPICallerEngine& engine, bool share = false) {
  Answer a;
  a.code = share ? engine.share_act(a.msg, a.data) : engine.act(a.msg, a.data);
  return a;
}

Answer get(const QString& act) {
  // Without a value for the fields the engine sets no request body, which makes this a GET. An
  // empty dictionary would still be sent as a POST.
  TznAPICallerEngine engine(act, TznAPICaller::account().token, std::nullopt);
  return run(engine);
}

Answer post(const QString& act, const TznStringDict& fields, bool share = false) {
  TznAPICallerEngine engine(act, TznAPICaller::account().token, fields);
  return run(engine, share);
}

// A copy of a sheet's fields with its plain "content" replaced by the packed one.
TznStringDict with_packed_content(const TznStringDict& sheet) {
  TznStringDict fields = sheet;
  // take() also removes the plain text from the copy, so it is not sent beside the packed one. A
  // sheet without "content" gets an empty "zip_content".
  const QString packed = TznAPICaller::gzip_string(fields.take(QStringLiteral("content")));
  fields.insert(QStringLiteral("zip_content"), packed);
  // The checksum is taken over the packed Base64 text, line breaks included, not over the plain
  // content.
  fields.insert(QStringLiteral("zip_md5"), md5_hex(packed));
  return fields;
}

// A list of records: false, with an empty list, unless the value is an array whose elements
// are all objects. A list with other elements is a broken answer, not a list of empty records:
// the merges read a record that is missing from a list as deleted on the service.
bool record_list(const json& value, TznDictArray& list) {
  list.clear();
  if (!value.is_array()) return false;
  for (const json& element : value) {
    if (!element.is_object()) return false;
  }
  // Filled only after the whole array has been checked, so a bad element at the end leaves no
  // partial list. An empty array is a valid, empty list.
  list = TznAPICaller::json_to_dict_array(value);
  return true;
}

// The record list under key in an object; absent or null is an empty list.
bool record_list_member(const json& object, const char* key, TznDictArray& list) {
  list.clear();
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  return record_list(*it, list);
}

// The data itself is the list here, hence ok() and not ok_object(). A success without a list
// fails, so that it is not taken for an account without folders.
bool folder_list_answer(const Answer& a, TznDictArray& sync_groups) {
  return a.ok() && record_list(a.data, sync_groups);
}

// Absent, malformed and out-of-range numbers all read as 0.
int to_int(const QString& text) {
  bool ok = false;
  const int v = text.toInt(&ok);
  return ok ? v : 0;
}

// The longest text a packed content may unpack to. Far above any sheet, it keeps a small packed
// answer (a gigabyte of zeros packs into about a megabyte) from taking all memory.
constexpr qsizetype kMaxUnpackedBytes = 64 * 1024 * 1024;

// Gunzips one gzip member; false when the bytes are no complete, intact member or unpack to
// more than kMaxUnpackedBytes.
bool gunzip(const QByteArray& in, QByteArray& out) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip wrapper and check its trailer, so
  // Z_STREAM_END below also means that checksum and length matched.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
  zs.avail_in = static_cast<uInt>(in.size());
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof(buf);
    rc = inflate(&zs, Z_NO_FLUSH);
    // The call that reaches the end of the stream can still deliver bytes, so its output is kept
    // too.
    if (rc == Z_OK || rc == Z_STREAM_END) {
      const auto produced = static_cast<qsizetype>(sizeof(buf) - zs.avail_out);
      // Checked before appending, so the output does not pass the cap even by one buffer. The
      // error code only has to differ from Z_STREAM_END to make the result false.
      if (out.size() + produced > kMaxUnpackedBytes) {
        rc = Z_BUF_ERROR;
        break;
      }
      out.append(buf, produced);
    }
    // Room left in the buffer with no input left means inflate is waiting for bytes that will not
    // come. A full buffer proves nothing, as more output may be pending, so that case takes
    // another round.
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) rc = Z_DATA_ERROR;  // truncated member
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END;
}

// Unpacks a packed content; false (and an empty text) for anything that is not packed text.
bool unpack(const QString& text, QString& out) try {
  out.clear();
  // An empty text is the packed form of an empty text, as gzip_string() produces it, and therefore
  // no error.
  if (text.isEmpty()) return true;
  QByteArray b64 = text.toLatin1();
  b64.replace(' ', '+');  // form transport may have turned plus signs into blanks
  b64.replace("\r", "").replace("\n", "");
  // Decoding is strict and stops at any foreign character, so the blanks and line breaks must be
  // dealt with first.
  const auto decoded = QByteArray::fromBase64Encoding(b64, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.isEmpty()) return false;
  QByteArray plain;
  if (!gunzip(decoded.decoded, plain)) return false;
  out = QString::fromUtf8(plain);
  return true;
} catch (const std::bad_alloc&) {
  // Within the cap this takes a few hundred megabytes; a machine without them fails the one
  // content instead of the operation that asked.
  out.clear();
  return false;
}

}  // namespace

// ---- session

void TznAPICaller::set_account_provider(AccountProvider provider) {
  std::lock_guard g(g_provider_lock);
  g_provider = std::move(provider);
}

TznAPIAccount TznAPICaller::account() {
  AccountProvider provider;
  {
    // The lock covers only the copy. The provider runs outside it, so a slow one does not hold up
    // other threads, and one that calls back into set_account_provider() does not deadlock.
    std::lock_guard g(g_provider_lock);
    provider = g_provider;
  }
  return provider ? provider() : TznAPIAccount{};
}

// ---- account

bool TznAPICaller::sync_alive(int& client_count, int& interval) {
  client_count = 0;
  interval = 0;
  const QString device = account().device_uuid;
  // Without a device id there is no address to ask, so no request is sent.
  if (device.isEmpty()) return false;
  const Answer a = get(QStringLiteral("sync/") + pct(device));
  if (!a.ok_object()) return false;
  const TznStringDict d = json_to_dict(a.data);
  bool ok = false;
  const qint64 ms = d.value(QStringLiteral("time")).toLongLong(&ok);
  // Neither out parameter has been set yet, so an unreadable "time" leaves both at 0.
  if (!ok) return false;
  client_count = to_int(d.value(QStringLiteral("count")));
  // Whole seconds, rounded down: 30500 gives 30, and anything below 1000 gives 0.
  interval = static_cast<int>(ms / 1000);
  return true;
}

// The return value tells whether the service answered; an absent or unreadable period counts as 0
// seconds.
bool TznAPICaller::token_seconds_left(qint64& seconds) {
  seconds = 0;
  const Answer a = get(QStringLiteral("jwt/validity"));
  if (!a.ok_object()) return false;
  seconds = json_to_dict(a.data).value(QStringLiteral("validity_period")).toLongLong();
  return true;
}

// Only hands the new token back. Requests keep using the provider's token until the caller has
// stored this one in the session.
bool TznAPICaller::refresh_token(QString& new_token) {
  new_token.clear();
  const Answer a = get(QStringLiteral("jwt/refresh"));
  if (!a.ok_object()) return false;
  const QString token = json_to_dict(a.data).value(QStringLiteral("token"));
  // An empty token would sign the user out behind their back, and one that cannot go into a
  // header would end every later request before it is sent: neither is a refresh.
  if (token.isEmpty() || !TznAPICallerEngine::is_valid_token(token)) return false;
  new_token = token;
  return true;
}

bool TznAPICaller::get_user_info(QString& name, QString& avatar, int& gender, QString& unionid, QString& apple_id,
                                 QString& user_id) {
  name.clear(), avatar.clear(), unionid.clear(), apple_id.clear(), user_id.clear();
  gender = 0;
  const Answer a = get(QStringLiteral("user/info"));
  if (!a.ok_object()) return false;
  const TznStringDict d = json_to_dict(a.data);
  name = d.value(QStringLiteral("name"));
  avatar = d.value(QStringLiteral("avatar"));
  // The answer's "sex" as a number; 0 when it is absent or not a number.
  gender = to_int(d.value(QStringLiteral("sex")));
  unionid = d.value(QStringLiteral("unionid_id"));
  apple_id = d.value(QStringLiteral("apple_id"));
  user_id = d.value(QStringLiteral("_id"));
  return true;
}

namespace {
// Shared by reading and writing the settings. On failure it leaves the out parameters alone, so
// both callers empty them first.
bool settings_answer(const Answer& a, QString& footer, int& reading_speed) {
  if (!a.ok_object()) return false;
  const TznStringDict d = TznAPICaller::json_to_dict(a.data);
  footer = d.value(QStringLiteral("footer"));
  reading_speed = to_int(d.value(QStringLiteral("readingspeed"), QStringLiteral("0")));
  return true;
}
}  // namespace

bool TznAPICaller::get_settings(QString& footer, int& reading_speed) {
  footer.clear();
  reading_speed = 0;
  return settings_answer(get(QStringLiteral("user/set")), footer, reading_speed);
}

bool TznAPICaller::update_settings(const QString& export_footer, int reading_speed, QString& sync_export_footer,
                                   int& sync_reading_speed) {
  sync_export_footer.clear();
  sync_reading_speed = 0;
  const TznStringDict fields{{QStringLiteral("footer"), export_footer},
                             {QStringLiteral("readingspeed"), QString::number(reading_speed)}};
  // The same path reads with GET and writes with POST. The values handed back are the ones in the
  // service's answer, not the ones sent.
  return settings_answer(post(QStringLiteral("user/set"), fields), sync_export_footer, sync_reading_speed);
}

bool TznAPICaller::update_username_and_avatar(const QString& username, const QString& avatar_filename,
                                              QString& sync_username, QString& sync_avatar_url) {
  sync_username.clear();
  sync_avatar_url.clear();
  TznStringDict fields;
  // An empty name is left out of the form instead of being sent as an empty value.
  if (!username.isEmpty()) fields.insert(QStringLiteral("name"), username);
  // This constructor sends a multipart form, with or without a picture. An empty field name tells
  // the engine to add no file part.
  TznAPICallerEngine engine(QStringLiteral("user/update"), account().token, fields, avatar_filename,
                            avatar_filename.isEmpty() ? QString() : QStringLiteral("avatar"),
                            QStringLiteral("image/jepg"));
  const Answer a = run(engine);
  if (!a.ok_object()) return false;
  const TznStringDict d = json_to_dict(a.data);
  sync_username = d.value(QStringLiteral("name"));
  sync_avatar_url = d.value(QStringLiteral("avatar"));
  return true;
}

bool TznAPICaller::notice(TznDictArray& results) {
  results.clear();
  const Answer a = post(QStringLiteral("user/notice"),
                        {{QStringLiteral("system"), QStringLiteral("win")}, {QStringLiteral("build"), get_build_number()}});
  return a.ok() && record_list(a.data, results);
}

bool TznAPICaller::logout() {
  // Already signed out: there is no session to end, so no request is made.
  if (account().token.isEmpty()) return false;
  return get(QStringLiteral("user/logout")).ok();
}

// ---- folders

bool TznAPICaller::get_directory(TznDictArray& sync_groups) {
  sync_groups.clear();
  return folder_list_answer(get(QStringLiteral("alldata/directory")), sync_groups);
}

bool TznAPICaller::new_directory(const TznStringDict& group_dict, TznDictArray& sync_groups) {
  sync_groups.clear();
  return folder_list_answer(post(QStringLiteral("directory"), group_dict), sync_groups);
}

bool TznAPICaller::batch_update_directory(const TznDictArray& update_groups, TznDictArray& sync_groups,
                                          bool& need_sync) {
  sync_groups.clear();
  need_sync = false;
  qint64 usn = 0;
  // The list is sent with the highest "usn" among its folders: values of 7, 12 and none give 12. A
  // missing or unreadable one counts as 0, which is also the result for an empty list.
  for (const TznStringDict& g : update_groups) usn = std::max(usn, g.value(QStringLiteral("usn")).toLongLong());
  const Answer a = post(QStringLiteral("directory/batch"),
                        {{QStringLiteral("data"), dict_array_to_json(update_groups)},
                         {QStringLiteral("usn"), QString::number(usn)}});
  // This 400 is the code inside the answer's envelope. An HTTP status of 400 does not get here as
  // such, because the engine drops the body of a failed request.
  if (a.code == 400 && !a.data.is_null()) {
    // The service's folders moved on: its list still comes back to be merged.
    need_sync = record_list(a.data, sync_groups);
    // Still a failure, because the update was not accepted. The caller has to look at need_sync to
    // know whether sync_groups holds a list to merge; it stays false when the list was unreadable.
    return false;
  }
  return folder_list_answer(a, sync_groups);
}

bool TznAPICaller::delete_groups(const TznStringArray& group_guids, TznDictArray& sync_groups) {
  sync_groups.clear();
  // The ids travel as one comma-separated field, "a" and "b" as "a,b", so an id must not contain a
  // comma.
  return folder_list_answer(
      post(QStringLiteral("directory/delete"), {{QStringLiteral("local_id"), group_guids.join(QLatin1Char(','))}}),
      sync_groups);
}

bool TznAPICaller::empty_trash(TznDictArray& sync_groups) {
  sync_groups.clear();
  return folder_list_answer(get(QStringLiteral("rubbish/delete")), sync_groups);
}

// ---- sheets

bool TznAPICaller::new_sheet(const TznStringDict& sheet_dict, TznStringDict& sync_dict, bool& folder_not_exists) {
  sync_dict.clear();
  folder_not_exists = false;
  const Answer a = post(QStringLiteral("article"), with_packed_content(sheet_dict));
  // The engine gives this result for an HTTP 400 with a readable envelope, and only when the path
  // is exactly "article". Changing the path here would turn a missing folder into an ordinary
  // failure.
  if (a.code == API_ARTICLE_REJECTED) {
    folder_not_exists = true;
    return false;
  }
  if (!a.ok_object()) return false;
  sync_dict = json_to_dict(a.data);
  return true;
}

bool TznAPICaller::update_sheet(const TznStringDict& sheet_dict, TznStringDict& sync_dict, bool& conflict) {
  sync_dict.clear();
  conflict = false;
  const Answer a = post(QStringLiteral("article/update"), with_packed_content(sheet_dict));
  // A 400 without a sheet in it is no conflict and falls through to the plain failure below.
  if (a.code == 400 && a.data.is_object()) {
    // The service holds a newer content: its sheet comes back, named by "local_id".
    conflict = true;
    sync_dict = json_to_dict(a.data);
    return false;
  }
  if (!a.ok_object()) return false;
  sync_dict = json_to_dict(a.data);
  return true;
}

bool TznAPICaller::batch_update_sheets(const TznDictArray& update_sheets, TznStringArray& err_guids,
                                       TznDictArray& succ_list) {
  err_guids.clear();
  succ_list.clear();
  // The sheets are sent as given; unlike the single-sheet calls, this one does not pack their
  // content.
  const Answer a = post(QStringLiteral("article/batch"), {{QStringLiteral("data"), dict_array_to_json(update_sheets)}});
  if (!a.ok_object()) return false;
  const auto errors = a.data.find("error_arr");
  if (errors != a.data.end() && errors->is_array()) {
    for (const json& id : *errors) {
      // Ids may come as strings or numbers; both become text. Nulls, arrays and objects turn into
      // an empty text and are skipped.
      const QString text = scalar_text(id);
      if (!text.isEmpty()) err_guids << text;
    }
  }
  // A broken success list discards the collected errors too, so the caller does not act on half an
  // answer. Otherwise the result is true even if some sheets were refused: err_guids must be
  // checked as well.
  if (!record_list_member(a.data, "success_arr", succ_list)) {
    err_guids.clear();
    return false;
  }
  return true;
}

bool TznAPICaller::delete_sheets(const TznStringArray& sheet_guids) {
  return post(QStringLiteral("article/delete"), {{QStringLiteral("local_id"), sheet_guids.join(QLatin1Char(','))}})
      .ok();
}

bool TznAPICaller::get_sheet(const QString& guid, TznStringDict& sync_dict) {
  sync_dict.clear();
  const Answer a = get(QStringLiteral("article/") + pct(guid));
  if (!a.ok()) return false;
  if (a.data.is_null()) return true;  // the service no longer has the sheet
  // The null case is settled above, so whatever is no object here is a malformed answer and must
  // not look like a deleted sheet.
  if (!a.data.is_object()) return false;
  TznStringDict d;  // the sheet's scalar fields only
  // json_to_dict() would keep nested values as empty texts; here their keys are left out, so the
  // caller can tell them from fields that are really empty.
  for (auto it = a.data.cbegin(); it != a.data.cend(); ++it)
    if (!it->is_structured()) d.insert(QString::fromStdString(it.key()), scalar_text(*it));
  const QString packed = d.value(QStringLiteral("zip_content"));
  QString content;
  if (packed.isEmpty()) {
    content = d.value(QStringLiteral("plain_content"));
  } else if (!unpack(packed, content)) {
    // A damaged content is a failed download: storing it as an empty sheet would lose the text.
    return false;
  }
  // Replaces any "content" the service sent, so the caller finds the readable text under this key
  // whichever form it arrived in.
  d.insert(QStringLiteral("content"), content);
  sync_dict = d;
  return true;
}

bool TznAPICaller::get_sheets(const TznDictArray& local_sheets, TznDictArray& sync_sheets,
                              TznDictArray& deleted_sheets) {
  sync_sheets.clear();
  deleted_sheets.clear();
  // Only the id and the two version numbers of each sheet are sent, not the local texts.
  TznDictArray versions;
  for (const TznStringDict& s : local_sheets) {
    versions << TznStringDict{{QStringLiteral("local_id"), s.value(QStringLiteral("local_id"))},
                              {QStringLiteral("usn"), s.value(QStringLiteral("usn"))},
                              {QStringLiteral("content_usn"), s.value(QStringLiteral("content_usn"))}};
  }
  const Answer a = post(QStringLiteral("alldata/article"), {{QStringLiteral("data"), dict_array_to_json(versions)}});
  if (!a.ok_object()) return false;
  // The first list may already be filled when the second proves broken, hence the clearing below:
  // a caller gets both lists or neither.
  if (record_list_member(a.data, "article", sync_sheets) && record_list_member(a.data, "delete", deleted_sheets))
    return true;
  sync_sheets.clear();
  deleted_sheets.clear();
  return false;
}

// ---- publishing

bool TznAPICaller::create_share_link(const TznStringDict& params, QString& hash_id) {
  hash_id.clear();
  // One copy supplies all the author's fields, so they belong to the same session state. post()
  // asks the provider again for the token.
  const TznAPIAccount acc = account();
  TznStringDict fields = params;
  // Packed like a sheet's content, but kept under "content" and sent without a checksum.
  fields.insert(QStringLiteral("content"), gzip_string(params.value(QStringLiteral("content"))));
  if (!acc.avatar_url.isEmpty()) fields.insert(QStringLiteral("avatar"), acc.avatar_url);
  fields.insert(QStringLiteral("name"), acc.name);
  fields.insert(QStringLiteral("unionid_id"), acc.unionid_id);
  fields.insert(QStringLiteral("apple_id"), acc.apple_id);
  fields.insert(QStringLiteral("user_id"), acc.user_id);
  const Answer a = post(QStringLiteral("article"), fields, /*share=*/true);
  if (!a.ok_object()) return false;
  hash_id = json_to_dict(a.data).value(QStringLiteral("hash_id"));
  // A success without an id gives the caller nothing to build a link from, so it counts as a
  // failure.
  return !hash_id.isEmpty();
}

// ---- wire format

QString TznAPICaller::gzip_string(const QString& text) {
  if (text.isEmpty()) return {};
  const QByteArray in = text.toUtf8();
  // zlib takes the input length as an unsigned int; a longer text would be cut off by the casts
  // below.
  if (static_cast<quint64>(in.size()) > UINT_MAX) return {};
  z_stream zs{};
  // Negative window bits give a bare deflate stream without zlib's own wrapper, since the gzip
  // header and trailer are written by hand here.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // The header is fixed: no name, no time, operating system 0.
  QByteArray gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x00", 10);
  const qsizetype header = gz.size();
  // deflateBound() gives the worst-case size, so a single deflate() call with Z_FINISH can
  // complete. The resize must come before the output pointer is taken, because it may move the
  // buffer.
  gz.resize(header + static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(in.size()))));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(gz.data() + header);
  zs.avail_out = static_cast<uInt>(gz.size() - header);
  const int rc = deflate(&zs, Z_FINISH);
  // Cuts the unused part of the worst-case buffer, so that the trailer follows directly on the
  // compressed data.
  gz.resize(header + static_cast<qsizetype>(zs.total_out));
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return {};
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(in.constData()),
                          static_cast<uInt>(in.size()));
  const quint32 trailer[2] = {static_cast<quint32>(crc), static_cast<quint32>(in.size())};
  // The gzip trailer is the checksum followed by the uncompressed length, each with the lowest
  // byte first: a length of 300 is written as 2C 01 00 00.
  for (quint32 v : trailer) {
    for (int i = 0; i < 4; ++i) gz.append(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  const QByteArray b64 = base64_encode(gz).toLatin1();
  QByteArray wrapped;
  // Each full line of 76 characters costs two more for its break, which is one in 38. For 200
  // characters 207 are reserved and 204 used.
  wrapped.reserve(b64.size() + b64.size() / 38 + 2);
  for (qsizetype i = 0; i < b64.size(); i += 76) {
    // The break goes before each line but the first, so the text does not end in one.
    if (i > 0) wrapped.append("\r\n");
    wrapped.append(b64.mid(i, 76));
  }
  return QString::fromLatin1(wrapped).trimmed();
}

QString TznAPICaller::ungzip_string(const QString& text) {
  QString out;
  // The result can be ignored because unpack() leaves the text empty whenever it fails. Callers
  // that must tell damage from an empty text use the overload below.
  unpack(text, out);
  return out;
}

bool TznAPICaller::ungzip_string(const QString& text, QString& out) { return unpack(text, out); }

int TznAPICaller::running_engine_count() { return TznAPICallerEngine::running_count(); }
// Shared by all threads: the result of whichever request ended last, not necessarily the caller's
// own.
int TznAPICaller::last_result() { return TznAPICallerEngine::last_result(); }

namespace {
// A JSON string in ASCII: quote and backslash escaped, every UTF-16 unit below 32 or above 127
// as a \u sequence (no short forms such as \n).
void append_json_string(QString& out, const QString& text) {
  out += QLatin1Char('"');
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u == u'"' || u == u'\\') {
      out += QLatin1Char('\\');
      out += c;
    } else if (u < 32 || u > 127) {
      out += QStringLiteral("\\u%1").arg(static_cast<uint>(u), 4, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  out += QLatin1Char('"');
}
}  // namespace

// Values are always quoted, so a "usn" of 5 is written as [{"usn":"5"}]. An empty list gives [].
QString TznAPICaller::dict_array_to_json(const TznDictArray& list) {
  QString out(QLatin1Char('['));
  for (qsizetype i = 0; i < list.size(); ++i) {
    if (i > 0) out += QLatin1Char(',');
    out += QLatin1Char('{');
    const TznStringDict& d = list[i];
    for (auto it = d.cbegin(); it != d.cend(); ++it) {
      if (it != d.cbegin()) out += QLatin1Char(',');
      append_json_string(out, it.key());
      out += QLatin1Char(':');
      append_json_string(out, it.value());
    }
    out += QLatin1Char('}');
  }
  out += QLatin1Char(']');
  return out;
}

QString TznAPICaller::scalar_text(const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      return QString::fromStdString(value.get<std::string>());
    case json::value_t::number_integer:
      return QString::number(value.get<std::int64_t>());
    // The JSON parser stores non-negative integers as unsigned, so the upper half of the 64-bit
    // range keeps its exact digits.
    case json::value_t::number_unsigned:
      return QString::number(value.get<std::uint64_t>());
    case json::value_t::number_float: {
      const double v = value.get<double>();
      // Whole numbers written with a fraction or exponent lose it: 3.0 becomes "3", which the
      // integer conversions of the operations accept.
      if (std::isfinite(v) && std::trunc(v) == v) {
        // The limit stays below the largest qint64, about 9.22e18, because casting a larger double
        // would be undefined.
        if (std::fabs(v) < 9.0e18) return QString::number(static_cast<qint64>(v));
        return QString::number(v, 'f', 0);  // whole, beyond 64 bits: still plain digits
      }
      // The user's decimal separator, but no group separators: the number's own text.
      QLocale locale;
      locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
      // Fifteen significant digits hide binary rounding: 0.30000000000000004 comes out as 0.3, or
      // 0,3 where the locale uses a comma.
      return locale.toString(v, 'g', 15);
    }
    case json::value_t::boolean:
      return value.get<bool>() ? QStringLiteral("1") : QStringLiteral("0");
    default:
      // Null, arrays and objects have no scalar text and read as empty.
      return {};
  }
}

TznStringDict TznAPICaller::json_to_dict(const json& value) {
  TznStringDict d;
  if (!value.is_object()) return d;
  // Every key is kept, so a null or nested value appears as an empty text. Operations that need a
  // nested value must take it from the JSON itself.
  for (auto it = value.cbegin(); it != value.cend(); ++it) d.insert(QString::fromStdString(it.key()), scalar_text(*it));
  return d;
}

TznDictArray TznAPICaller::json_to_dict_array(const json& value) {
  TznDictArray list;
  if (!value.is_array()) return list;
  // An element that is no object becomes an empty dictionary at its position; record_list() rules
  // such lists out before calling this.
  for (const json& element : value) list << json_to_dict(element);
  return list;
}

// ---- the process-wide instance

TznAPICaller* api_caller() {
  // The lock makes two first calls from different threads share one instance.
  std::lock_guard g(g_instance_lock);
  if (!g_instance) g_instance = std::make_unique<TznAPICaller>();
  // The pointer is borrowed and becomes invalid with free_api_caller(), so it should not be kept
  // beyond that.
  return g_instance.get();
}

// Creates the instance ahead of its first use; repeated calls change nothing.
void init_api_caller() { api_caller(); }

// Callers must be done with the pointer from api_caller() by now. A later api_caller() creates a
// new instance; the account provider is kept separately and stays installed.
void free_api_caller() {
  std::lock_guard g(g_instance_lock);
  g_instance.reset();
}
