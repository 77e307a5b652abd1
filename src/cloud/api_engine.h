// One request to the cloud service: the wire side of the API client.
//
// An engine is built for one call, run once with act() (the API host) or share_act() (the
// publishing host) and then destroyed. It sends the request over HTTPS with libcurl and reads
// the service's JSON envelope {"code", "msg", "data"}. The result is the envelope's "code",
// or one of the client's own codes below.
#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

#include "foundation/types.h"

// The client's own result codes (the service's codes are HTTP-like: 200 success, 400, -401...).
enum TznAPIResult : int {
  API_NO_ANSWER = -100,       // transport error, HTTP error, or a body that is no JSON envelope
  API_ARTICLE_REJECTED = -400,  // HTTP 400 to "article" (new sheet, publishing)
  API_INVALID_TOKEN = -401,   // the service's code for a rejected token
  API_SUCCESS = 200,
};

class TznAPICallerEngine {
 public:
  // A GET request when post_data is empty (std::nullopt), else a URL-encoded form POST whose
  // lines are the key, "=" and the UTF-8 percent-encoded value.
  TznAPICallerEngine(const QString& act, const QString& token, const std::optional<TznStringDict>& post_data,
                     bool show_log = false);
  // A multipart POST: the file part first (when file_field is non-empty and the file exists),
  // then one UTF-8 text field per pair.
  TznAPICallerEngine(const QString& act, const QString& token, const TznStringDict& post_data,
                     const QString& filename, const QString& file_field, const QString& content_type,
                     bool show_log = false);
  ~TznAPICallerEngine();
  TznAPICallerEngine(const TznAPICallerEngine&) = delete;
  TznAPICallerEngine& operator=(const TznAPICallerEngine&) = delete;

  // Runs the request against the API base address / the sharing base address. Returns the
  // result code; msg is the envelope's "msg" (empty when absent) and data a copy of its
  // "data" (null when absent or null).
  int act(QString& msg, nlohmann::json& data);
  int share_act(QString& msg, nlohmann::json& data);

  // Engines alive in the whole process (requests in flight) and the result of the most recent
  // request of any thread (0 before the first).
  static int running_count();
  static int last_result();
  // Back to 0, as before the first request (the tests start every test so).
  static void forget_last_result();
  // The result of the most recent request made on the calling thread (0 before the first).
  static int thread_last_result();
  // The HTTP status of that request (0 when none arrived).
  static long thread_last_status();
  // While set, requests in flight end at once and new ones fail without a connection (the
  // shut-down gives up on requests that hang).
  static void set_abort_requests(bool on);
  static bool abort_requests();

  // Reads the envelope of an answer body: its "code" (API_NO_ANSWER for a body that is no
  // envelope), msg its "msg" (empty when absent) and data a copy of its "data" (null when
  // absent or null). Bodies come from outside: any bytes give a result, never a crash.
  static int read_envelope(const QByteArray& body, QString& msg, nlohmann::json& data);
  static bool is_envelope(const QByteArray& body);  // a JSON object with an integer "code"

  // True for a token that may go into a header: visible ASCII only (no blanks, no controls).
  static bool is_valid_token(const QString& token);

 private:
  struct MultipartSpec {
    TznStringDict fields;
    QString filename;
    QString file_field;
    QString content_type;
  };
  int do_act(const QString& base, QString& msg, nlohmann::json& data);
  QByteArray perform(const QString& url, long& status, QString& status_text, bool& failed);

  QString m_act;
  QString m_token;
  std::optional<QStringList> m_post_data_list;
  bool m_show_log = false;
  std::optional<MultipartSpec> m_params;
};
