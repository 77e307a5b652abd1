// The one client setup of every HTTPS request of the program (API, publishing, analytics,
// update check, avatar download), and a plain GET into memory on top of it.
#pragma once

#include <curl/curl.h>

#include <QByteArray>
#include <QString>
#include <atomic>

// Initialises libcurl once per process (and ignores SIGPIPE, see the definition).
void ensure_curl_global();

// Applies the common options to a fresh handle: https only (also after redirects), redirects
// followed, TLS 1.2 or later with the peer and host verified against the configured CA bundle
// (the "ca_bundle" deployment setting, else the system's), HTTP/1.1, a new connection per
// request, Nagle off, connect and stall time limits, no proxy, and the user agent. errbuf must
// hold CURL_ERROR_SIZE bytes and live until the request has run.
void apply_https_setup(CURL* c, const char* user_agent, char* errbuf);

// A body read into memory up to max_bytes: append_to_body_sink (a CURLOPT_WRITEFUNCTION with the
// sink as CURLOPT_WRITEDATA) ends the transfer with a write error and sets too_long as soon as
// the answer would grow past the limit.
struct TznBodySink {
  QByteArray* body;
  qint64 max_bytes;
  bool too_long = false;
};
size_t append_to_body_sink(char* ptr, size_t size, size_t nmemb, void* userdata);

// A GET of url with the common setup and the headers Pragma and Cache-Control "no-cache".
// True with the body for a 2xx answer whose body is at most max_bytes long; false for every
// transport error, another status, or a longer body (the transfer stops as soon as it is).
// When abort is given, setting it ends the transfer (as a failure) within about a second.
bool https_get(const QString& url, const char* user_agent, qint64 max_bytes, QByteArray& body,
               const std::atomic<bool>* abort = nullptr);

// The same GET for a caller that needs only the status: true for a 2xx answer whatever its
// length. At most max_bytes of the body are read (a longer one ends the transfer there, which
// does not count as an error); the body is not handed out.
bool https_get_status_only(const QString& url, const char* user_agent, qint64 max_bytes,
                           const std::atomic<bool>* abort = nullptr);
