// Outside pages for tests (analytics, the update check, avatars, sign-in pages): cpp-httplib's
// HTTPS server on 127.0.0.1 with the test program's certificate authority (the same as the
// TestCloud's), and a plain-HTTP listener with the same handler, which tests use to prove that a
// client never leaves https. The handler runs on the server's threads and must be thread-safe.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <functional>
#include <memory>

#include "test_cloud.h"

namespace testsupport {

struct PageAnswer {
  int status = 200;
  QByteArray content_type = "application/json";
  QByteArray body;
  QList<QPair<QByteArray, QByteArray>> headers;  // extra headers (e.g. Location)
  int delay_ms = 0;  // answered this long later (sooner when the server stops)
};

class TestPages {
 public:
  using Handler = std::function<PageAnswer(const CloudRequest&)>;
  explicit TestPages(Handler handler);
  ~TestPages();
  TestPages(const TestPages&) = delete;
  TestPages& operator=(const TestPages&) = delete;

  QString base_url() const;        // "https://127.0.0.1:<port>"
  QString plain_base_url() const;  // "http://127.0.0.1:<port>"
  QString ca_file() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace testsupport
