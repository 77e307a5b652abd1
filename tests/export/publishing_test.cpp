// The publishing dialog against the local service's sharing host, the share-link dialog and the QR pop-up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include "cloud/api_caller.h"
#include "common/test_cloud.h"
#include "common/test_support.h"
#include "export/publishing.h"
#include "foundation/langres.h"
#include "foundation/ui/controls.h"
#include "foundation/ui/input_form.h"
#include "foundation/ui/msgbox.h"
#include "foundation/ui/timer_driver.h"
#include "store/db.h"

using testsupport::TestCloud;

namespace {

// Writes the row straight into the database, with both sync flags at 0. All sheets made here share
// the same rank and times, so neither can decide which of them comes first in the published text.
void add_sheet(const QString& guid, const QString& content) {
  db()->query(QStringLiteral("INSERT INTO sheets (guid, folder, original_folder, rank, original_rank, create_time, "
                             "update_time, need_sync, need_sync_content, content, version, version_content, pos) "
                             "VALUES (?, 'f1', 'f1', 3, 3, 1700000000, 1700000100, 0, 0, ?, 0, 1, 0)"),
              {guid, content});
}

// Brings up the dialog with two stored sheets, a signed-in account and a local service to talk to.
// Message boxes are caught, so a failing request cannot stop a test by waiting for a click.
class PublishingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test body from running, so no test goes on without a
    // working database.
    ASSERT_TRUE(db()->working());
    cloud.configure_client();
    TznAPIAccount acc;
    acc.token = cloud.token();
    acc.name = QStringLiteral("Ann");
    // The account is captured by value, because acc is gone once SetUp returns while the provider
    // is still asked for it later.
    TznAPICaller::set_account_provider([acc] { return acc; });
    // SetUp runs before each test on the same database, so rows left by an earlier test are
    // removed before they are inserted again.
    db()->query(QStringLiteral("DELETE FROM sheets WHERE guid IN ('P1', 'P2')"));
    add_sheet("P1", "# One\ntext");
    // The second sheet holds a character outside ASCII, so the request has to carry the text in
    // the right encoding to match.
    add_sheet("P2", "two 二");
    form.reset(TznBaseForm::create<TPublishingForm>());
    form->set_sheets({"P1", "P2"});
    form->show();
  }
  void TearDown() override {
    // The form goes first, so it never lives without an account provider.
    form.reset();
    TznAPICaller::set_account_provider({});
  }
  // Sends a real press and release to the middle of the widget, so its own mouse handling runs,
  // not just the slot behind it.
  void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2)); }
  // A click toggles the box, so it is sent only when the state differs. A failed ASSERT leaves
  // just this helper; the test goes on with the failure recorded.
  void check_box(TznCheckBox* cb, bool on) {
    if (cb->isChecked() != on) click(cb);
    ASSERT_EQ(cb->isChecked(), on);
  }

  // Members are built in this order and destroyed in reverse, so time, service and message box
  // catcher are there before SetUp creates the form and outlast it.
  TznVirtualTime vt;
  TestCloud cloud;
  TznTestMsgBoxResponder boxes;
  std::unique_ptr<TPublishingForm> form;
};

TEST_F(PublishingTest, RequestFieldsForPublicAndPrivateLinks) {
  // The menu choice and the check box are separate inputs, so a row can hold a number of days that
  // must not be sent. The want_ fields are strings because that is how the service receives them.
  struct Case {
    int page;
    bool password;
    bool expires;
    int days;  // chosen in the menu; sent only while "expires" is checked
    QString want_password, want_ended_at, want_private;
  };
  // The third row is the telling one: 30 days are chosen but "expires" is off, so "0" has to be
  // sent.
  const Case cases[] = {
      {0, false, false, 1, "", "0", "0"},
      {1, true, true, 30, "ab1", "30", "1"},
      {1, true, false, 30, "ab1", "0", "1"},
      {1, false, true, 7, "", "7", "1"},
  };
  for (const Case& c : cases) {
    // The previous round closed its form with mrOk, so each row starts with a new one.
    form.reset(TznBaseForm::create<TPublishingForm>());
    form->set_sheets({"P1", "P2"});
    form->show();
    form->set_active_page(c.page);
    check_box(form->cb_password(), c.password);
    if (c.password) form->edt_password()->setText(" ab1");  // sent trimmed
    // The box is switched on for choosing the days and set to the row's own state afterwards. In
    // this way an unchecked box still has a choice behind it.
    check_box(form->cb_expire(), true);
    // The menu lists 1, 7 and 30 days in this order, so they map to actions 0, 1 and 2.
    QAction* item = form->popmenu_expires()->actions().value(c.days == 1 ? 0 : c.days == 7 ? 1 : 2);
    item->trigger();
    EXPECT_TRUE(item->isChecked());
    // The label beside the number has one wording for a single day and another for several.
    EXPECT_EQ(form->lbl_expire()->text(), lang_res()->get(c.days == 1 ? "be_invalid" : "be_invalid2"));
    check_box(form->cb_expire(), c.expires);
    click(c.page == 0 ? form->btn_generate1() : form->btn_generate2());

    ASSERT_TRUE(form->result_succ());
    // The newest request as the service received it, which shows what was really sent and not what
    // the form believes it sent.
    const TznStringDict sent = cloud.shares().last();
    // The sheets are joined with a line break in the order given to set_sheets.
    EXPECT_EQ(sent.value("content"), "# One\ntext\ntwo 二");
    EXPECT_EQ(sent.value("password"), c.want_password);
    EXPECT_EQ(sent.value("ended_at"), c.want_ended_at);
    EXPECT_EQ(sent.value("is_private"), c.want_private);
    EXPECT_EQ(form->modal_result(), mrOk);
    // The link has to be the sharing site's address followed by the id the service issued, with
    // nothing in between.
    EXPECT_TRUE(form->result_sharelink().startsWith(cloud.share_site_base()));
    EXPECT_EQ(form->result_sharelink().mid(cloud.share_site_base().size()), sent.value("hash_id"));
    EXPECT_EQ(form->result_public(), c.page == 0);
    EXPECT_EQ(form->result_password(), c.want_password);
    // The field carries a number of days and not a point in time, so "30" in the request equals 30
    // in the result.
    EXPECT_EQ(form->result_expires(), c.want_ended_at.toInt());
  }
  // Checked once after all rounds: no successful request may raise a message box.
  EXPECT_EQ(boxes.count(), 0);
}

TEST_F(PublishingTest, PasswordBoxFillsARandomPasswordAndTheHintFollowsTheRule) {
  form->set_active_page(1);
  QLineEdit* edit = form->edt_password();
  EXPECT_FALSE(edit->isEnabled());
  check_box(form->cb_password(), true);
  const QRegularExpression rule(QStringLiteral("^[A-Za-z0-9]{4}$"));
  EXPECT_TRUE(rule.match(edit->text()).hasMatch()) << edit->text().toStdString();
  // The new password is selected as a whole, so typing replaces it at once.
  EXPECT_EQ(edit->selectedText(), edit->text());
  const QString first = edit->text();
  check_box(form->cb_password(), false);
  EXPECT_FALSE(edit->isEnabled());
  check_box(form->cb_password(), true);
  EXPECT_EQ(edit->text(), first);  // a full password is kept
  // One character is too short to count as a full password, so checking the box again draws a new
  // one.
  edit->setText(QStringLiteral("x"));
  check_box(form->cb_password(), false);
  check_box(form->cb_password(), true);
  EXPECT_TRUE(rule.match(edit->text()).hasMatch());
  // Passwords differ between draws (62^4 possibilities).
  QSet<QString> seen;
  for (int i = 0; i < 20; ++i) seen.insert(TPublishingForm::random_password());
  // A chance repeat is allowed for, while a generator that keeps returning the same value would
  // leave a single entry and fail.
  EXPECT_GT(seen.size(), 15);

  TznHintLabel* hint = form->hintwindow();
  for (const char* bad : {"a#", "a b"}) {
    edit->setText(QString::fromLatin1(bad));
    ASSERT_TRUE(hint->isVisible()) << bad;
    EXPECT_EQ(hint->text(), lang_res()->get("password_waring"));
    // The field's position is relative to its parent, so it is mapped to the form, where the hint
    // is placed. For a field at (100, 200) that is 30 high, the hint belongs at (95, 160): 5 to
    // the left, and one field height plus 10 above.
    const QRect e(edit->parentWidget()->mapTo(form.get(), edit->pos()), edit->size());
    EXPECT_EQ(hint->pos(), QPoint(e.left() - 5, e.top() - e.height() - 10));
    // A single letter hides the hint although it is shorter than a drawn password: the hint is
    // about the characters, not the length.
    edit->setText(QStringLiteral("a"));
    EXPECT_FALSE(hint->isVisible());
  }
  edit->setText(QStringLiteral("#"));
  EXPECT_TRUE(hint->isVisible());
  // The text stays wrong all the time; the hint also needs its page in front and the password box
  // checked, and it returns when the page does.
  form->set_active_page(0);
  EXPECT_FALSE(hint->isVisible());
  form->set_active_page(1);
  EXPECT_TRUE(hint->isVisible());
  check_box(form->cb_password(), false);
  EXPECT_FALSE(hint->isVisible());
  // A password against the rule is still sent.
  check_box(form->cb_password(), true);
  edit->setText(QStringLiteral("a#"));
  click(form->btn_generate2());
  ASSERT_TRUE(form->result_succ());
  EXPECT_EQ(cloud.shares().last().value("password"), "a#");
}

TEST_F(PublishingTest, ExpiryMenuOpensLateOnlyWhenCheckedAndNotAgainFromTheClosingPress) {
  form->set_active_page(1);
  QMenu* menu = form->popmenu_expires();
  QWidget* days = form->lbl_expiredays();
  // The wait of a full second is far longer than the opening delay, so the menu is not merely late
  // here.
  QTest::mousePress(days, Qt::LeftButton);
  vt.advance(1000);
  EXPECT_FALSE(menu->isVisible());  // "expires" unchecked

  check_box(form->cb_expire(), true);
  // The press hits the frame near its corner. Frame, arrow and label all have to lead to the same
  // menu, and this test presses each of them.
  QTest::mousePress(form->shape_expire(), Qt::LeftButton, {}, QPoint(2, 2));
  // Narrows down the delay: still closed 100 ms after the press, open at 300 ms.
  vt.advance(100);
  EXPECT_FALSE(menu->isVisible());
  vt.advance(200);
  ASSERT_TRUE(menu->isVisible());
  EXPECT_TRUE(form->showing_expires_menu());
  // The press that closes the menu lands on the label: it must not open it again.
  menu->hide();
  QTest::mousePress(form->expires_dropdown(), Qt::LeftButton);
  vt.advance(1000);
  EXPECT_FALSE(menu->isVisible());
  // The ignored press must not leave the flag set, or the next real press would be swallowed too.
  EXPECT_FALSE(form->showing_expires_menu());
  QTest::mousePress(days, Qt::LeftButton);
  vt.advance(400);
  EXPECT_TRUE(menu->isVisible());
  menu->hide();
  // Whatever is still pending after the closing runs out here, while the form exists.
  vt.advance(400);
}

TEST_F(PublishingTest, FailuresShowTheMessageAndKeepTheDialogOpen) {
  // Checks that a failed request leaves the dialog ready for another try: one message box with the
  // right text, no result, both buttons enabled and no wait cursor left over. It clears the
  // recorded box at the end, so the next call can expect a count of 1 again.
  const auto expect_error = [&](const char* what, const char* text = "link_error") {
    ASSERT_EQ(boxes.count(), 1) << what;
    EXPECT_EQ(boxes.questions()[0].text, lang_res()->get(text)) << what;
    EXPECT_EQ(boxes.questions()[0].caption, lang_res()->get("menu_publishing"));
    EXPECT_EQ(boxes.questions()[0].button_captions, QStringList{lang_res()->get("btn_ok")});
    EXPECT_FALSE(form->result_succ()) << what;
    EXPECT_EQ(form->modal_result(), mrNone) << what;
    EXPECT_TRUE(form->btn_generate1()->isEnabled()) << what;
    EXPECT_TRUE(form->btn_generate2()->isEnabled()) << what;
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << what;
    // questions() returns a constant list, so the cast is needed to empty it between two failures.
    const_cast<QList<TznMsgBoxQuestion>&>(boxes.questions()).clear();
  };
  cloud.fail_http("share/article", 500);
  click(form->btn_generate1());
  expect_error("service failure");
  // A sheet too large for the service is said to be so: trying again later would not help.
  cloud.fail_http("share/article", 413);
  click(form->btn_generate1());
  expect_error("too large", "publish_too_large");

  // An id with blanks or control characters is refused, and so is one that would move the link
  // to another host (here the site's address ends without a slash).
  for (const char* id : {"x y", "a\tb", "@evil.example"}) {
    if (QString::fromLatin1(id).startsWith('@')) {
      QString base = cloud.share_site_base();
      base.chop(3);  // "https://127.0.0.1:<port>"
      testsupport::set_deploy_setting(QStringLiteral("share_site_base"), base);
    }
    // The service reports success here, so the refusal has to come from the dialog's own check of
    // the id.
    cloud.answer_envelope("share/article", 200, "success", nlohmann::json{{"hash_id", id}});
    click(form->btn_generate1());
    expect_error(id);
  }

  // The sheet is not in the database, so there is nothing to publish. The unchanged number of
  // requests shows that the dialog finds this out before it asks the service.
  const int requests = cloud.shares().size();
  form->set_sheets({"missing"});
  click(form->btn_generate1());
  expect_error("no content");
  EXPECT_EQ(cloud.shares().size(), requests);
}

// Needs no form: share_link_of is static and works from the configured site address and the id
// alone.
TEST(ShareLink, LinkIsKeptOnlyOnTheSharingSite) {
  TestCloud cloud;
  cloud.configure_client();
  const QString base = cloud.share_site_base();
  EXPECT_EQ(TPublishingForm::share_link_of("Ab3x"), base + "Ab3x");
  // An empty string is the answer for a refused id. The last one is a zero-width space, which
  // would make a link that looks complete but is not.
  for (const char* id : {"", "a b", "a\nb", "\u200b"}) EXPECT_EQ(TPublishingForm::share_link_of(QString::fromUtf8(id)), "") << id;
  // Without a closing slash an id could name another host, a user or a port.
  testsupport::set_deploy_setting(QStringLiteral("share_site_base"), base.chopped(3));
  // The id brings the missing "/s/" along, so the link comes out the same as with the full
  // address.
  EXPECT_EQ(TPublishingForm::share_link_of("/s/Ab3x"), base + "Ab3x");
  for (const char* id : {"@evil.example", ".evil.example", ":1/x"}) EXPECT_EQ(TPublishingForm::share_link_of(id), "") << id;
}

class ShareLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Collects the links instead of starting a browser. The lambda holds this fixture's address,
    // so TearDown has to take it off before the fixture is gone.
    TShareLinkForm::set_link_opener([this](const QUrl& u) { opened << u; });
    form.reset(TznBaseForm::create<TShareLinkForm>());
  }
  void TearDown() override {
    form.reset();
    TShareLinkForm::set_link_opener({});
    // The pop-up is shared by the whole process, so it is freed to give the next test a new one.
    free_qrcode_form();
  }
  TznVirtualTime vt;
  QList<QUrl> opened;
  std::unique_ptr<TShareLinkForm> form;
};

TEST_F(ShareLinkTest, RowsButtonsAndClipboardFollowTheLink) {
  const QString link = QStringLiteral("https://share.example/s/Ab3x");
  // A public link without password and with 0 days needs neither extra row, which also gives the
  // small height compared below.
  form->set_sharelink(link, true, QString(), 0);
  form->show();
  EXPECT_FALSE(form->lbl_expires()->isVisible());
  EXPECT_FALSE(form->edt_password()->isVisible());
  EXPECT_EQ(form->btn_copy_url()->caption(), "Copy URL");
  EXPECT_EQ(form->edt_url()->text(), link);
  form->copy_link();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), link);
  const int small_height = form->height();

  // A password holding "%s" is substituted as it stands.
  form->set_sharelink(link, false, QStringLiteral("%s1a"), 30);
  EXPECT_TRUE(form->lbl_expires()->isVisible());
  EXPECT_EQ(form->lbl_expires()->text(), "The URL will be expired in 30 days.");
  EXPECT_TRUE(form->edt_password()->isVisible());
  EXPECT_EQ(form->edt_password()->text(), "%s1a");
  EXPECT_EQ(form->btn_copy_url()->caption(), lang_res()->get("copy_link_and_pwd"));
  EXPECT_GT(form->height(), small_height);
  EXPECT_EQ(form->width(), 500);
  form->copy_link();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "URL: https://share.example/s/Ab3x, Password: %s1a.");
  form->set_sharelink(link, false, QString(), 1);
  EXPECT_EQ(form->lbl_expires()->text(), "The URL will be expired in 1 day.");

  // The buttons: copy 20 from the right edge, open 20 left of it, both centred on the QR icon.
  const QRect copy = form->btn_copy_url()->geometry(), open = form->btn_open_url()->geometry();
  // QRect::right() is the last column inside the rectangle, hence the + 1. The form is 500 wide,
  // so a margin of 20 puts the edge at 480.
  EXPECT_EQ(copy.right() + 1, 480);
  EXPECT_EQ(open.right() + 1, copy.left() - 20);
  const QRect q = form->img_qrflag()->geometry();
  // Centres are whole numbers, so heights of different parity may be one pixel apart.
  EXPECT_LE(std::abs(copy.center().y() - q.center().y()), 1);

  form->open_link();
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0].toString(), link);
  // Only the first, ordinary link may reach the opener. The count of 1 after the loop shows that
  // both of these schemes were held back.
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)"}) {
    form->set_sharelink(QString::fromLatin1(bad), true, QString(), 0);
    form->open_link();
  }
  EXPECT_EQ(opened.size(), 1);
}

TEST_F(ShareLinkTest, CopiedHintHidesTwoSecondsAfterTheLatestCopyOrOnMove) {
  form->set_sharelink(QStringLiteral("https://share.example/s/Ab3x"), true, QString(), 0);
  form->show();
  TznHintLabel* hint = form->hintwindow();
  form->copy_link();
  EXPECT_TRUE(hint->isVisible());
  EXPECT_EQ(hint->text(), "Copied.");
  const QRect c = form->btn_copy_url()->geometry();
  EXPECT_LE(std::abs(hint->geometry().center().x() - c.center().x()), 1);
  EXPECT_LE(hint->geometry().bottom(), c.top());
  // The second copy comes at 1500 ms and restarts the two seconds. At 3400 ms the hint is still
  // there, although the first copy's time ended at 2000; at 3700 ms it is gone.
  vt.advance(1500);
  form->copy_link();
  vt.advance(1900);
  EXPECT_TRUE(hint->isVisible());
  vt.advance(300);
  EXPECT_FALSE(hint->isVisible());

  form->copy_link();
  form->move(form->pos() + QPoint(7, 7));
  // The move event may still be waiting in the queue, so it is delivered before the hint is
  // checked.
  QCoreApplication::processEvents();
  EXPECT_FALSE(hint->isVisible());
  // Runs the last copy's two seconds out after the hint has already been hidden by the move.
  vt.advance(3000);
}

TEST_F(ShareLinkTest, EscapeCancels) {
  form->set_sharelink(QStringLiteral("https://share.example/s/A"), true, QString(), 0);
  form->show();
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_EQ(form->modal_result(), mrCancel);
}

TEST_F(ShareLinkTest, QrPopUpSitsAboveTheIconAndDecodes) {
  // The character outside ASCII makes the decoding below test the encoding inside the QR code as
  // well.
  const QString link = QStringLiteral("https://share.example/s/Ab3x?x=二");
  form->set_sharelink(link, true, QString(), 0);
  form->show();
  const QRect q = form->img_qrflag()->geometry();
  const QPoint top = form->mapToGlobal(QPoint(q.left() + q.width() / 2, q.top()));
  // The pop-up is centred on the icon and ends 2 pixels above it. A QRect made from two corners
  // includes both, so it measures 171 by 171: from -85 to +85, and from -172 to -2.
  EXPECT_EQ(form->qrcode_rect(), QRect(QPoint(top.x() - 85, top.y() - 172), QPoint(top.x() + 85, top.y() - 2)));
  QTest::mousePress(form->img_qrflag(), Qt::LeftButton);
  TQRCodeForm* qr = qrcode_form();
  ASSERT_TRUE(qr->isVisible());
  EXPECT_EQ(qr->geometry(), form->qrcode_rect());
  EXPECT_EQ(qr->text(), link);
  EXPECT_TRUE(qr->windowFlags() & Qt::WindowStaysOnTopHint);
  // The picture is a square with a margin of 10; its height too is taken from the width.
  EXPECT_EQ(qr->image()->geometry(), QRect(10, 10, qr->width() - 20, qr->width() - 20));
  EXPECT_EQ(qrcode_form(), qr);  // one for the process

  // The decoding needs an outside program. Where it is not installed, this part is left out and
  // the rest of the test still counts.
  if (!QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) {
    const QString path = testsupport::test_root() + QStringLiteral("/tmp/share_qr.png");
    ASSERT_TRUE(qr->image()->pixmap().toImage().save(path));
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), QStringLiteral("-Sbinary"), path});
    ASSERT_TRUE(zbar.waitForFinished(30000));
    QByteArray out = zbar.readAllStandardOutput();
    // A byte order mark in front and line breaks at the end are not part of the link, so they are
    // removed before comparing.
    if (out.startsWith("\xEF\xBB\xBF")) out.remove(0, 3);
    while (out.endsWith('\n')) out.chop(1);
    EXPECT_EQ(QString::fromUtf8(out), link);
  }
  // Each key closes the pop-up, so it is shown again before the next one.
  for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    qr->show();
    QTest::keyClick(qr, static_cast<Qt::Key>(key));
    EXPECT_FALSE(qr->isVisible()) << key;
  }
  qr->show();
  // Return has to close it with Ctrl held down as well.
  QTest::keyClick(qr, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_FALSE(qr->isVisible());
}

}  // namespace
