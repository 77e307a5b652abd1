// The main window when the service refuses the token: the library with its unsent work stays,
// the sign-in screen shows and the user is told; the same account takes the library back,
// another account starts empty, and an account that cannot be named leaves it held. Also the
// note naming a sheet whose text the service refuses.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <functional>
#include <QTest>

#include "common/test_cloud.h"
#include "common/sample_library.h"
#include "common/test_support.h"
#include "foundation/langres.h"
#include "foundation/thread.h"
#include "foundation/messages.h"
#include "foundation/ui/msgbox.h"
#include "shell/main_form.h"
#include "shell/main_panel.h"
#include "shell/shell_test_support.h"
#include "store/db.h"
#include "store/token_cipher.h"
#include "store/user_mgr.h"
#include "platform/settings.h"

namespace {

using testsupport::TestCloud;
using testsupport::wait_until;

void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

bool has_sheet(const QString& guid) {
  return !db()->query(QStringLiteral("SELECT 1 FROM sheets WHERE guid = ?"), {guid}).isEmpty();
}

// Ann signed in on the sample library, with work that never reached the service: a new sheet.
void sign_in_with_unsent_work(const QString& token) {
  testsupport::load_sample_library();
  user_mgr()->save_token(token);
  user_mgr()->save(QStringLiteral("Ann"), {}, 0, {}, {}, QStringLiteral("u1"));
  db()->query(QStringLiteral("INSERT INTO sheets (guid, folder, content, need_sync, need_sync_content, version, "
                             "version_content, rank, create_time, update_time) "
                             "VALUES ('unsent', '0', 'typed offline', 2, 0, 0, 0, 0, 1000, 1000)"));
}

class SignOutKeptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud.configure_client();
    sign_in_with_unsent_work(cloud.token());
    form = std::make_unique<TMainForm>();
    settle();
    form->show();
    ASSERT_TRUE(wait_until([&] { return form->main_panel() != nullptr; }));
  }
  void TearDown() override {
    form.reset();
    settle();
  }

  // The service refuses the token: the sign-in screen comes and the user is told.
  void refused_token() {
    message_bus().post_message(MSG_INVALID_TOKEN);
    ASSERT_TRUE(wait_until([&] { return form->login_panel() != nullptr && boxes.count() == 1; }));
    EXPECT_EQ(boxes.questions()[0].text, lang_res()->get(QStringLiteral("signed_out_kept")));
    EXPECT_FALSE(user_mgr()->signed_in());
    EXPECT_TRUE(user_mgr()->library_held());
    EXPECT_TRUE(has_sheet("unsent"));
  }
  void sign_in_as(const QString& user_id) {
    cloud.set_profile({{"_id", user_id}, {"name", "Someone"}});
    user_mgr()->save_token(cloud.token());
    message_bus().post_message(MSG_LOGGED_IN);
  }

  TestCloud cloud;
  shelltest::FakeViews views;
  TznTestMsgBoxResponder boxes;
  std::unique_ptr<TMainForm> form;
};

TEST_F(SignOutKeptTest, TheSameAccountTakesItsUnsentWorkBack) {
  refused_token();
  // Held across a restart of the session as well: the marks live in the store.
  EXPECT_EQ(user_mgr()->held_user_id(), "u1");
  sign_in_as("u1");
  ASSERT_TRUE(wait_until([&] { return form->main_panel() != nullptr; }));
  EXPECT_FALSE(user_mgr()->library_held());
  EXPECT_TRUE(has_sheet("unsent"));
  EXPECT_TRUE(user_mgr()->signed_in());
  EXPECT_FALSE(form->got_invalid_token_msg());
}

TEST_F(SignOutKeptTest, AnotherAccountStartsWithAnEmptyLibrary) {
  refused_token();
  sign_in_as("u2");
  ASSERT_TRUE(wait_until([&] { return form->main_panel() != nullptr; }));
  EXPECT_FALSE(user_mgr()->library_held());
  EXPECT_FALSE(has_sheet("unsent"));
  EXPECT_TRUE(db()->query(QStringLiteral("SELECT 1 FROM sheets")).isEmpty());
  // The new account's session survived the emptying.
  EXPECT_TRUE(user_mgr()->signed_in());
  EXPECT_FALSE(db()->load_info(QStringLiteral("token")).isEmpty());
}

TEST_F(SignOutKeptTest, AnAccountThatCannotBeNamedLeavesTheLibraryHeld) {
  refused_token();
  cloud.drop("user/info");
  sign_in_as("u1");
  ASSERT_TRUE(wait_until([&] { return boxes.count() == 2; }));
  EXPECT_EQ(boxes.questions()[1].text, lang_res()->get(QStringLiteral("signin_account_unknown")));
  EXPECT_EQ(form->main_panel(), nullptr);
  EXPECT_NE(form->login_panel(), nullptr);
  EXPECT_TRUE(user_mgr()->library_held());
  EXPECT_FALSE(user_mgr()->signed_in());
  EXPECT_TRUE(has_sheet("unsent"));
  // A later sign-in of the same account still takes it back.
  sign_in_as("u1");
  ASSERT_TRUE(wait_until([&] { return form->main_panel() != nullptr; }));
  EXPECT_TRUE(has_sheet("unsent"));
}

TEST_F(SignOutKeptTest, TheUsersOwnSignOutTakesTheLibraryAlong) {
  message_bus().post_message(MSG_INVALID_TOKEN, kSignOutByUser, 0);
  ASSERT_TRUE(wait_until([&] { return form->login_panel() != nullptr; }));
  settle();
  EXPECT_EQ(boxes.count(), 0);
  EXPECT_FALSE(user_mgr()->library_held());
  EXPECT_FALSE(has_sheet("unsent"));
}

TEST_F(SignOutKeptTest, ASheetWhoseTextIsRefusedIsNamedByItsFirstLine) {
  message_bus().post_message(MSG_SHEET_UPLOAD_REFUSED, TznStringDict{{"guid", "unsent"}});
  ASSERT_TRUE(wait_until([&] { return boxes.count() == 1; }));
  EXPECT_EQ(boxes.questions()[0].text, format_text(lang_res()->get(QStringLiteral("sheet_upload_refused")), {"typed offline"}));
  EXPECT_NE(form->main_panel(), nullptr);
}

TEST_F(SignOutKeptTest, WhatTheServiceRefusesAsTooLargeIsToldAsSuch) {
  message_bus().post_message(MSG_SHEET_UPLOAD_REFUSED, TznStringDict{{"guid", "unsent"}, {"too_large", "1"}});
  ASSERT_TRUE(wait_until([&] { return boxes.count() == 1; }));
  EXPECT_EQ(boxes.questions()[0].text, format_text(lang_res()->get(QStringLiteral("sheet_too_large_to_sync")), {"typed offline"}));
  message_bus().post_message(MSG_SYNC_CHECK_REFUSED);
  ASSERT_TRUE(wait_until([&] { return boxes.count() == 2; }));
  EXPECT_EQ(boxes.questions()[1].text, lang_res()->get(QStringLiteral("library_too_large_to_check")));
}

// The stored token cannot be read at the next start (the installation's salt file lost or cut
// short by a crash, or the settings file with the device id lost): the program starts signed out
// with the library held for u1, as when the service refuses the token; u1 signing in again
// resumes with its unsent work, another account starts empty.
TEST(SignOutKept, ALibraryWhoseTokenCannotBeReadIsHeldForItsOwner) {
  struct Damage {
    const char* name;
    std::function<void()> apply;
    const char* signs_in;
  };
  const Damage damages[] = {
      {"salt file removed", [] { QFile::remove(token_cipher::salt_file()); }, "u2"},
      {"salt file cut short", [] { QFile::resize(token_cipher::salt_file(), 5); }, "u2"},
      {"device id lost", [] { QFile::remove(plat::registry_path()); }, "u2"},
      {"salt file removed, the owner back", [] { QFile::remove(token_cipher::salt_file()); }, "u1"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    TestCloud cloud;
    shelltest::FakeViews views;
    TznTestMsgBoxResponder boxes;
    sign_in_with_unsent_work(cloud.token());
    // The next start, with the damage.
    d.apply();
    cloud.configure_client();
    free_user_mgr();
    init_user_mgr();
    ASSERT_FALSE(user_mgr()->signed_in());
    auto form = std::make_unique<TMainForm>();
    settle();
    form->show();
    ASSERT_TRUE(wait_until([&] { return form->login_panel() != nullptr; }));
    EXPECT_TRUE(user_mgr()->library_held());
    EXPECT_EQ(user_mgr()->held_user_id(), "u1");
    EXPECT_TRUE(has_sheet("unsent"));
    const bool owner = QLatin1String(d.signs_in) == QLatin1String("u1");
    cloud.set_profile({{"_id", d.signs_in}, {"name", "Someone"}});
    user_mgr()->save_token(cloud.token());
    message_bus().post_message(MSG_LOGGED_IN);
    ASSERT_TRUE(wait_until([&] { return form->main_panel() != nullptr; }));
    settle();
    EXPECT_FALSE(user_mgr()->library_held());
    EXPECT_EQ(has_sheet("unsent"), owner) << (owner ? "u1's unsent sheet is lost" : "u1's unsent sheet went to u2");
    form.reset();
    settle();
  }
}

}  // namespace
