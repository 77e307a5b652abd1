// What the engine may do on its own, whatever page it shows: it saves no downloads, and it
// leaves nothing (crash database, crash dumps) in the user's folders outside its private
// profile.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>

#include "browser/browser_test_support.h"
#include "common/test_cloud.h"
#include "common/local_cloud.h"
#include "common/test_support.h"
#include "platform/browser/browser_process.h"

using namespace browsertest;
using testsupport::wait_until;

namespace {

// Files below folder (hidden ones too) whose name contains part.
QStringList files_named(const QString& folder, const QString& part) {
  QStringList found;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (part.isEmpty() || it.fileName().contains(part)) found << path;
  }
  return found;
}

}  // namespace

// A page's script clicks a download link (of its own site, and a file it makes itself): no
// file is saved anywhere, neither in the user's download folder nor in the profile.
TEST(EnginePolicy, PagesCannotDownloadFiles) {
  use_built_subprocess();
  LoopbackServer site;
  site.add(QStringLiteral("/page"),
           "<html><body><a id=site href='/probe.bin' download='vello-dl-site.bin'>get</a></body></html>");
  site.add(QStringLiteral("/probe.bin"), "downloaded content");
  plat::TznWindowlessBrowser b;
  ASSERT_TRUE(create_browser(b));
  ASSERT_EQ(load_and_wait(b, site.url(QStringLiteral("/page"))), 200);
  bool ran = false;
  b.run_script(QStringLiteral("document.getElementById('site').click();"
                              "const a = document.createElement('a');"
                              "a.href = URL.createObjectURL(new Blob(['made here']));"
                              "a.download = 'vello-dl-blob.bin'; document.body.appendChild(a); a.click(); true"),
               [&](const QVariant&, const QString&) { ran = true; });
  ASSERT_TRUE(wait_until([&] { return ran; }, 30000));
  const QString root = testsupport::test_root();
  // A download that is allowed lands within a moment; give it time to show.
  EXPECT_FALSE(wait_until([&] { return !files_named(root, QStringLiteral("vello-dl-")).isEmpty(); }, 5000))
      << files_named(root, QStringLiteral("vello-dl-")).join(QLatin1Char(' ')).toStdString();
  // A page still loads afterwards: the engine was not stopped by the refusal.
  EXPECT_EQ(load_and_wait(b, site.url(QStringLiteral("/page"))), 200);
}

// Chromium makes its crash database in its configuration folder on every start, and a
// renderer crash writes a dump there: with a user's folders that is their own Chromium's, kept
// after we end (and uploaded by that Chromium if its user allowed it). An HTTPS page has the
// engine open its certificate database, which it makes below the user's data folder when it
// finds none in its home.
TEST(EnginePolicy, NothingIsWrittenOutsideThePrivateProfile) {
  use_built_subprocess();
  const QString root = testsupport::test_root();
  testsupport::set_deploy_setting(QStringLiteral("ca_bundle"), QString());
  LoopbackServer site;
  site.add(QStringLiteral("/page"), "<html><body>secret page</body></html>");
  testsupport::LocalCloudProcess tls_site;  // its authority is not the deployment's here
  ASSERT_TRUE(tls_site.start(root + QStringLiteral("/tmp/tls-site")));
  plat::TznWindowlessBrowser b;
  ASSERT_TRUE(create_browser(b));
  ASSERT_EQ(load_and_wait(b, site.url(QStringLiteral("/page"))), 200);
  EXPECT_EQ(load_and_wait(b, tls_site.base() + QStringLiteral("/")), -1);
  int errors = 0;
  QObject ctx;
  QObject::connect(&b, &plat::TznWindowlessBrowser::load_error, &ctx, [&] { ++errors; });
  b.load(QStringLiteral("chrome://crash"));
  ASSERT_TRUE(wait_until([&] { return errors > 0; }, 30000)) << "the renderer did not crash";
  wait_until([] { return false; }, 2000);  // the crash handler writes its dump meanwhile
  // The user's folders hold only what this program itself keeps there.
  QStringList outside;
  for (const char* folder : {"/config", "/home", "/data"})
    for (const QString& f : files_named(root + QLatin1String(folder), {}))
      if (!f.startsWith(root + QStringLiteral("/config/vello/"))) outside << f;
  EXPECT_EQ(outside.join(QLatin1Char('\n')).toStdString(), "");
  plat::TznBrowserProcess::instance()->shutdown();
  EXPECT_EQ(files_named(root + QStringLiteral("/tmp"), QStringLiteral(".dmp")).join(QLatin1Char(' ')).toStdString(), "");
}
