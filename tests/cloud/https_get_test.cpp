// The plain GET of the common client setup: an answer longer than the caller's limit fails a
// caller that reads the body, and is cut without failing one that needs only the status.
#include <gtest/gtest.h>

#include "cloud/https_setup.h"
#include "common/test_cloud.h"
#include "common/test_pages.h"

using testsupport::CloudRequest;
using testsupport::PageAnswer;
using testsupport::TestPages;

namespace {

constexpr qint64 kLimit = 1024;

TEST(HttpsGet, ALongAnswerFailsOnlyWhereTheBodyIsRead) {
  TestPages server{[](const CloudRequest& r) {
    PageAnswer a;
    a.content_type = "text/plain";
    const bool long_body = r.path.contains(QLatin1String("long"));
    a.body = QByteArray(long_body ? 100 * 1024 : kLimit, 'x');
    if (r.path.endsWith(QLatin1String("/500"))) a.status = 500;
    return a;
  }};
  testsupport::set_deploy_setting(QStringLiteral("ca_bundle"), server.ca_file());
  struct Case {
    const char* path;
    bool body_read;    // https_get
    bool status_only;  // https_get_status_only
  };
  const Case cases[] = {
      {"/short", true, true},
      {"/long", false, true},
      {"/long/500", false, false},
      {"/short/500", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const QString url = server.base_url() + QString::fromLatin1(c.path);
    QByteArray body("stale");
    EXPECT_EQ(https_get(url, "Vello/WIN", kLimit, body), c.body_read);
    EXPECT_EQ(body.size(), c.body_read ? kLimit : 0) << "a cut or failed body is never handed out";
    EXPECT_EQ(https_get_status_only(url, "Vello/WIN", kLimit), c.status_only);
  }
  // The status-only GET still stays on https.
  EXPECT_FALSE(https_get_status_only(server.plain_base_url() + QStringLiteral("/short"), "Vello/WIN", kLimit));
}

}  // namespace
