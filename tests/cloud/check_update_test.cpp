// The update check against a local service: the outcome for each answer, automatic and
// user-asked checks, a silent server, a window gone before the answer; and the two dialogs.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>
#include <atomic>

#include "cloud/check_update.h"
#include "common/test_cloud.h"
#include "common/test_support.h"
#include "foundation/messages.h"
#include "foundation/options.h"
#include "foundation/ui/controls.h"

using namespace testsupport;

namespace {

// Stands in for the update service and counts the requests it gets. The server is declared last on
// purpose: members are destroyed in reverse order, so it goes before the counter and the answer
// fields that its handler reads through the captured this.
struct Service {
  std::atomic<int> hits{0};
  QByteArray answer;
  int status = 200;
  int delay_ms = 0;
  TestPages server{[this](const CloudRequest& r) {
    ++hits;
    PageAnswer resp;
    EXPECT_EQ(r.path, QStringLiteral("/api/v1/getkey"));
    EXPECT_EQ(r.header(QStringLiteral("user-agent")), QStringLiteral("Vello/UPDATECHECKER"));
    EXPECT_EQ(r.header(QStringLiteral("cache-control")), QStringLiteral("no-cache"));
    resp.status = status;
    resp.content_type = "text/plain";
    resp.body = answer;
    resp.delay_ms = delay_ms;
    return resp;
  }};
  // Points the client at the local server and its certificate file, so a Service has to exist
  // before a check is started.
  Service() {
    set_deploy_setting(QStringLiteral("api_base"), server.base_url());
    set_deploy_setting(QStringLiteral("ca_bundle"), server.ca_file());
  }
};

// Collects the messages posted to one observer, as pairs of message and first parameter. The
// observer's callback holds this, so the object must stay where it was built.
struct Received {
  QList<QPair<int, qintptr>> msgs;
  TznMessageObserver* wnd;
  Received() {
    wnd = new TznMessageObserver([this](int msg, qintptr w, qintptr) { msgs.append({msg, w}); });
  }
  ~Received() { delete wnd; }
};

// Runs one check to its end and gives the messages it posted.
QList<QPair<int, qintptr>> check(Service& svc, const QByteArray& answer, bool user_asked) {
  // The answer is set before the check starts, because the handler copies it when the request
  // comes in.
  svc.answer = answer;
  Received rec;
  start_check_update(rec.wnd, user_asked);
  EXPECT_TRUE(wait_until([] { return running_update_checks() == 0; }, 20000));
  // The condition is never true, so this waits out the full 50 ms. A check may no longer count as
  // running while its message is still queued, and the cases that expect silence need this time as
  // well.
  wait_until([] { return false; }, 50);  // the posted result
  return rec.msgs;
}

}  // namespace

TEST(UpdateCheck, OutcomeForEachAnswer) {
  Service svc;
  set_local_build_for_checks(QStringLiteral("120"));
  // One row per answer and way of asking, against local build 120. An automatic check speaks only
  // for a newer build with the option on; a user-asked one reports every outcome, even with the
  // option off. The parameter is 1 just for an available update the user asked about. The last row
  // shows that a line break after the number is accepted.
  struct Case {
    const char* answer;
    bool user;
    bool autoupdate;
    int msg;  // 0: nothing posted
    qintptr wparam;
  } cases[] = {
      {"121", false, true, MSG_UPDATE_AVAILABLE, 0},  {"121", false, false, 0, 0},
      {"121", true, false, MSG_UPDATE_AVAILABLE, 1},  {"120", true, true, MSG_UP_TO_DATE, 0},
      {"119", true, true, MSG_UP_TO_DATE, 0},         {"120", false, true, 0, 0},
      {"", true, true, MSG_UPDATE_CHECK_FAILED, 0},   {"abc", true, true, MSG_UPDATE_CHECK_FAILED, 0},
      {"", false, true, 0, 0},                        {"121\n", true, true, MSG_UPDATE_AVAILABLE, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 user=%2 auto=%3").arg(QLatin1String(c.answer)).arg(c.user).arg(c.autoupdate).toStdString());
    option()->set_autoupdate(c.autoupdate);
    const auto msgs = check(svc, c.answer, c.user);
    if (c.msg == 0) {
      EXPECT_TRUE(msgs.isEmpty());
    } else {
      ASSERT_EQ(msgs.size(), 1);
      EXPECT_EQ(msgs[0].first, c.msg);
      EXPECT_EQ(msgs[0].second, c.wparam);
    }
  }
  // An error status counts as no answer, and so does a local build that is no number against
  // nothing newer.
  svc.status = 500;
  // The body alone would announce an update, so the failure comes from the status. value(0) gives
  // a default pair if nothing was posted, which fails the comparison instead of reading past the
  // end.
  EXPECT_EQ(check(svc, "121", true).value(0).first, MSG_UPDATE_CHECK_FAILED);
  EXPECT_EQ(update_check_result(QStringLiteral("x"), QStringLiteral("1"), false, true), MSG_UPDATE_AVAILABLE);
}

TEST(UpdateCheck, StopEndsEveryCheckOfASilentServerWithinASecond) {
  Service svc;
  svc.delay_ms = 60000;
  Received rec;
  start_check_update(rec.wnd, true);
  start_check_update(rec.wnd, true);  // a newer check while the first runs
  // Both requests must have reached the server before the clock starts, so that the stop is
  // measured against checks really waiting for an answer. The 60 s delay outlasts every wait here,
  // so no check can end by being answered.
  ASSERT_TRUE(wait_until([&] { return svc.hits.load() == 2; }, 10000));
  EXPECT_EQ(running_update_checks(), 2);
  QElapsedTimer t;
  t.start();
  stop_check_update();
  EXPECT_LT(t.elapsed(), 1500);
  EXPECT_EQ(running_update_checks(), 0);
  wait_until([] { return false; }, 50);
  EXPECT_TRUE(rec.msgs.isEmpty());  // a stopped check reports nothing
}

TEST(UpdateCheck, AWindowGoneBeforeTheAnswerGetsNothing) {
  Service svc;
  svc.answer = "999999";
  svc.delay_ms = 300;
  auto* wnd = new TznMessageObserver([](int, qintptr, qintptr) { ADD_FAILURE() << "a freed window was reached"; });
  start_check_update(wnd, true);
  // The request has arrived but its answer is held for 300 ms; the window is deleted in that gap.
  // The check itself still runs to its end.
  ASSERT_TRUE(wait_until([&] { return svc.hits.load() == 1; }, 10000));
  delete wnd;
  EXPECT_TRUE(wait_until([] { return running_update_checks() == 0; }, 10000));
  // Gives a wrongly posted message time to arrive, which would trigger the failure in the
  // callback.
  wait_until([] { return false; }, 100);
}

TEST(UpdateDialogs, KeysLayoutAndTheAutomaticCheckBox) {
  // The option is set before the form is created, since the check box is expected to show it from
  // the start.
  option()->set_autoupdate(true);
  std::unique_ptr<TUpdateForm> upd(TznBaseForm::create<TUpdateForm>());
  EXPECT_TRUE(upd->get_check_update());
  ASSERT_EQ(upd->buttons().size(), 2);
  EXPECT_TRUE(upd->btn_ok()->is_default());
  EXPECT_TRUE(upd->btn_cancel()->is_cancel());
  EXPECT_EQ(upd->width(), upd->scale(400));
  // Layout: image at 25/45, title 30 right of it at 50, check box 25 under the hint, buttons
  // 30 under it centred as a pair, 20 left below them.
  EXPECT_EQ(upd->image1()->pos(), QPoint(upd->scale(25), upd->scale(45)));
  // QRect::right() is the last pixel inside, left + width - 1, so 1 is added to get the edge: an
  // image at 25 that is 64 wide has right() 88 and ends at 89. The same holds for bottom() below.
  EXPECT_EQ(upd->txt_name()->x(), upd->image1()->geometry().right() + 1 + upd->scale(30));
  EXPECT_EQ(upd->txt_name()->y(), upd->scale(50));
  EXPECT_EQ(upd->checkupdate()->y(), upd->lbl_updatehint()->geometry().bottom() + 1 + upd->scale(25));
  EXPECT_EQ(upd->btn_ok()->y(), upd->checkupdate()->geometry().bottom() + 1 + upd->scale(30));
  const int pair_left = upd->btn_ok()->x(), pair_right = upd->btn_cancel()->geometry().right() + 1;
  // One pixel of difference is allowed because an odd remainder cannot be halved: 201 free pixels
  // split into 100 and 101.
  EXPECT_LE(std::abs((pair_left) - (upd->width() - pair_right)), 1);
  upd->show();
  QTest::mouseClick(upd->checkupdate(), Qt::LeftButton, {}, QPoint(upd->scale(7), upd->checkupdate()->height() / 2));
  EXPECT_FALSE(upd->get_check_update());

  option()->set_autoupdate(false);
  std::unique_ptr<TUpToDateForm> ok(TznBaseForm::create<TUpToDateForm>());
  EXPECT_FALSE(ok->get_check_update());
  EXPECT_TRUE(ok->buttons().isEmpty());
  EXPECT_EQ(ok->height(), ok->checkupdate()->geometry().bottom() + 1 + ok->scale(50));
  ok->show();
  // The key press is sent only once the window is really on screen. This form has no buttons, so
  // Escape has to close it without a cancel button to act on.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(ok.get()));
  QTest::keyClick(ok.get(), Qt::Key_Escape);
  EXPECT_FALSE(ok->isVisible());
}
