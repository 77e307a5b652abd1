// The account session: device id, the token at rest, the profile, the avatar cache and its
// download, and the take-over from the older client.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSettings>
#include <atomic>

#include "cloud/api_caller.h"
#include "common/test_cloud.h"
#include "common/test_pages.h"
#include "common/test_support.h"
#include "foundation/cipher.h"
#include "foundation/image_utils.h"
#include "foundation/messages.h"
#include "foundation/text_utils.h"
#include "foundation/thread.h"
#include "foundation/utils.h"
#include "platform/settings.h"
#include "platform/sqlite3/sqlite3_loader.h"
#include "platform/sqlite3/sqlite3_wrapper.h"
#include "store/db.h"
#include "store/support/store_fixture.h"
#include "store/support/sync_recorder.h"
#include "store/token_cipher.h"
#include "store/user_mgr.h"

namespace {

using storetest::StoreTest;
using testsupport::set_deploy_setting;

QString info(const QString& key) { return db()->load_info(key); }

TEST_F(StoreTest, DeviceIdIsALowerCaseGuidThatPersists) {
  QString first;
  {
    TznUserMgr m;
    first = m.device_uuid();
  }
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$").match(first).hasMatch())
      << first.toStdString();
  EXPECT_EQ(plat::reg_read("uuid").toString(), first);
  TznUserMgr again;
  EXPECT_EQ(again.device_uuid(), first);
}

TEST_F(StoreTest, TokenIsStoredEncipheredAndOnlyThisDeviceReadsIt) {
  const QString token = "tok-7f3a9c-SECRET";
  {
    TznUserMgr m;
    EXPECT_FALSE(m.signed_in());
    m.save_token(token);
    EXPECT_TRUE(m.signed_in());
    // A token no request could carry is no session: the one held stays, also in the store.
    for (const QString& bad : QStringList{"new token", "tok\r\nX-Evil: 1", QStringLiteral("caf\u00e9")}) {
      m.save_token(bad);
      EXPECT_EQ(m.token(), token);
    }
  }
  const QString stored = info("token");
  EXPECT_FALSE(stored.isEmpty());
  EXPECT_FALSE(stored.contains(token));
  EXPECT_FALSE(stored.contains("SECRET"));
  {
    TznUserMgr restarted;
    EXPECT_EQ(restarted.token(), token);
    EXPECT_EQ(TznAPICaller::account().token, QString());  // only the process-wide manager is the provider
  }
  // The same store under another device id: signed out.
  plat::reg_write("uuid", new_guid_string());
  {
    TznUserMgr elsewhere;
    EXPECT_FALSE(elsewhere.signed_in());
    elsewhere.save_token({});  // the enciphered "token" alone
  }
  EXPECT_FALSE(info("token").isEmpty());
  TznUserMgr after_sign_out;
  EXPECT_FALSE(after_sign_out.signed_in());
}

// The device id leaves the machine with every analytics request: it must not unlock the stored
// token. The key needs this installation's secret salt as well; a token stored under the device
// id alone (by an earlier version) is taken over once, at the start that makes the salt.
TEST_F(StoreTest, StoredTokenNeedsTheInstallationsSecretBesideTheDeviceId) {
  const QString token = "tok-salted-1";
  const auto group_or_other = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                              QFile::WriteOther | QFile::ExeOther;
  QString device;
  {
    TznUserMgr m;
    device = m.device_uuid();
    m.save_token(token);
  }
  auto readable_by_device_id = [&] { return decrypt_string(info("token"), device).startsWith("token"); };
  EXPECT_FALSE(readable_by_device_id());
  const QString salt_path = token_cipher::salt_file();
  const QFileInfo salt(salt_path);
  ASSERT_TRUE(salt.exists());
  EXPECT_EQ(salt.size(), token_cipher::kSaltBytes);
  EXPECT_EQ(salt.permissions() & group_or_other, 0);
  EXPECT_EQ(QFileInfo(salt.absolutePath()).permissions() & group_or_other, 0);
  EXPECT_EQ(TznUserMgr().token(), token);

  // A store of the earlier version: enciphered under the device id, no salt yet.
  db()->save_info("token", encrypt_string("token" + token, device));
  ASSERT_TRUE(QFile::remove(salt_path));
  EXPECT_EQ(TznUserMgr().token(), token);
  EXPECT_TRUE(QFileInfo::exists(salt_path));
  EXPECT_FALSE(readable_by_device_id());  // enciphered again under the new key
  EXPECT_EQ(TznUserMgr().token(), token);

  // Once the salt exists, that form (planted, or from an old copy) is no session; neither is a
  // token stored under another installation's salt.
  db()->save_info("token", encrypt_string("token" + token, device));
  EXPECT_FALSE(TznUserMgr().signed_in());
  TznUserMgr().save_token(token);
  {
    QFile f(salt_path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(token_cipher::kSaltBytes, 'x'));
  }
  EXPECT_FALSE(TznUserMgr().signed_in());
}

TEST_F(StoreTest, ProfileIsKeptOnlyWhileSignedInAndNamesAreUploaded) {
  SyncRecorder rec;
  TznUserMgr m;
  m.save("Ann", "http://127.0.0.1:9/x.png", 2, "u", "ap", "7");
  EXPECT_EQ(info("name"), "");  // signed out: nothing written
  m.save_token("t");
  m.save("Ann", "HTTP://127.0.0.1:9/x.png?http://b", 2, "u", "ap", "7");
  EXPECT_EQ(info("avatar_url"), "HTTP://127.0.0.1:9/x.png?http://b");  // as received
  EXPECT_EQ(m.avatar_url(), "HTTP://127.0.0.1:9/x.png?https://b");     // only lower case replaced
  EXPECT_EQ(m.gender(), 2);
  {
    TznUserMgr restarted;  // any case replaced on loading
    EXPECT_EQ(restarted.avatar_url(), "https://127.0.0.1:9/x.png?https://b");
    EXPECT_EQ(restarted.api_account().user_id, "7");
  }
  m.update_name("");
  EXPECT_EQ(m.name(), "Ann");
  EXPECT_TRUE(rec.calls.isEmpty());
  m.update_name("Bea");
  EXPECT_EQ(info("name"), "Bea");
  EXPECT_EQ(rec.calls, QStringList{"upload_username"});

  QImage picture(3, 3, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  QByteArray jpeg;
  {
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 85);
  }
  m.update_avatar(QByteArray("not a picture"));
  EXPECT_TRUE(rec.calls.isEmpty() || rec.calls.last() != "upload_avatar");
  m.update_avatar(jpeg);
  EXPECT_EQ(image_type_of_file(m.get_avatar_local_file()), IMAGE_JPEG);
  EXPECT_EQ(m.avatar().size(), QSize(3, 3));
  EXPECT_EQ(rec.calls.last(), "upload_avatar");

  const QString cached = m.get_avatar_local_file();
  m.sign_out();
  EXPECT_FALSE(QFileInfo::exists(cached));
  EXPECT_FALSE(m.signed_in());
  EXPECT_EQ(info("name"), "");
  EXPECT_TRUE(m.avatar().isNull());
  TznUserMgr restarted;
  EXPECT_FALSE(restarted.signed_in());
}

TEST_F(StoreTest, SignOutClearsTheProfileOfTheSessionOnly) {
  int info_changed = 0;
  TznMessageObserver observer([&](int msg, qintptr, qintptr) { info_changed += msg == MSG_USER_INFO_CHANGED; });
  db()->save_info("name", QStringLiteral("Left over"));
  TznUserMgr m;
  m.sign_out();  // no session: the profile is not touched
  QCoreApplication::processEvents();
  EXPECT_EQ(info("name"), "Left over");
  EXPECT_EQ(info_changed, 0);

  m.save_token("t");
  m.save("Ann", "", 1, "u", "ap", "7");
  m.sign_out();
  QCoreApplication::processEvents();
  EXPECT_EQ(info_changed, 2);
  for (const char* key : {"name", "avatar_url", "unionid_id", "apple_id", "user_id"}) EXPECT_EQ(info(key), "") << key;
  EXPECT_EQ(info("gender"), "0");
  EXPECT_EQ(decrypt_string(info("token"), token_cipher::derive_key(m.device_uuid(), token_cipher::load_or_make_salt())),
            "token");
  EXPECT_TRUE(m.token().isEmpty());
  EXPECT_TRUE(m.avatar().isNull());
}

TEST_F(StoreTest, ProcessWideManagerIsTheApiClientsSession) {
  user_mgr()->save_token("tok-1");
  EXPECT_EQ(TznAPICaller::account().token, "tok-1");
  EXPECT_EQ(TznAPICaller::account().device_uuid, user_mgr()->device_uuid());
  free_user_mgr();
  EXPECT_EQ(TznAPICaller::account().token, QString());
}

// ---------------------------------------------------------------- avatar

QByteArray png_bytes(int side) {
  QImage img(side, side, QImage::Format_ARGB32);
  img.fill(Qt::red);
  QByteArray out;
  QBuffer b(&out);
  b.open(QIODevice::WriteOnly);
  img.save(&b, "PNG");
  return out;
}

TEST_F(StoreTest, AvatarIsDownloadedOverHttpsAndOnlyAPictureIsCached) {
  std::atomic<int> requests{0};
  QString agent;
  QString plain_base;  // set before the first request
  testsupport::TestPages server([&](const testsupport::CloudRequest& req) {
    ++requests;
    testsupport::PageAnswer r;
    if (req.path == "/a.png") {
      agent = req.header("user-agent");
      r.content_type = "image/png";
      r.body = png_bytes(4);
    } else if (req.path == "/fake.png") {
      r.content_type = "image/png";
      r.body = "<html>not a picture</html>";
    } else if (req.path == "/away.png") {
      r.status = 302;
      r.headers.append({"Location", (plain_base + "/a.png").toUtf8()});
    }
    return r;
  });
  plain_base = server.plain_base_url();
  set_deploy_setting("ca_bundle", server.ca_file());
  TznUserMgr m;
  m.save_token("t");

  auto try_address = [&](const QString& url) {
    const int before = requests;
    m.save(QStringLiteral("N"), url, 0, {}, {}, {});
    EXPECT_TRUE(testsupport::wait_until([&] { return requests > before && TznThread::running_workers() == 0; }));
    testsupport::wait_until([] { return false; }, 100);  // the end handler runs on the main thread
    return QFileInfo::exists(m.get_avatar_local_file());
  };

  EXPECT_FALSE(try_address(server.base_url() + "/fake.png"));
  EXPECT_FALSE(try_address(server.base_url() + "/away.png"));  // a redirect may not leave https
  EXPECT_TRUE(try_address(server.base_url() + "/a.png"));
  EXPECT_EQ(agent, "Vello/XMLRPC");
  EXPECT_EQ(m.get_avatar_local_file(), get_user_data_dir() + md5_hex(server.base_url() + "/a.png"));
  EXPECT_EQ(m.avatar().size(), QSize(4, 4));
  const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
  EXPECT_FALSE(QFile::permissions(m.get_avatar_local_file()) & others);

  // A damaged cache file is dropped and the default shown.
  const QString file = m.get_avatar_local_file();
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("junk");
  f.close();
  TznUserMgr restarted;
  EXPECT_FALSE(QFileInfo::exists(file));
}

}  // namespace
