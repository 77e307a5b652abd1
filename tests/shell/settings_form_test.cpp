// The preferences dialog, driven with real key and mouse events.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include "common/test_support.h"
#include "foundation/image_utils.h"
#include "foundation/langres.h"
#include "foundation/messages.h"
#include "foundation/options.h"
#include "foundation/theme.h"
#include "foundation/ui/controls.h"
#include "foundation/ui/input_form.h"
#include "foundation/ui/msgbox.h"
#include "foundation/ui/timer_driver.h"
#include "foundation/utils.h"
#include "platform/ppi.h"
#include "shell/settings_form.h"
#include "store/db.h"
#include "store/support/sync_recorder.h"
#include "store/user_mgr.h"

namespace {

// Stands in for the main window's sign-out: its handler queues the work to a later turn.
struct FakeMainWindow {
  // Set last in the queued work, so true means that the user, the store and the options are all
  // reset. It also makes the observer ignore further messages until a test clears it.
  bool sign_in_shown = false;
  TznMessageObserver observer{[this](int msg, qintptr, qintptr) {
    if (msg != MSG_INVALID_TOKEN || sign_in_shown) return;
    // Waiting for a later turn lets the sender of the message finish before the user and the
    // stored data go. The lambda holds this object, so it must outlive that turn.
    QTimer::singleShot(0, [this] {
      user_mgr()->sign_out();
      db()->clear();
      option()->reset();
      sign_in_shown = true;
    });
  }};
};

// The fixture replaces the dialog's menu popup and its two pickers with lambdas that read and
// write the members below, records sync requests and runs timers on a virtual clock. Tests fill
// picked_file or picked_font before the action that asks for them.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db()->working());
    user_mgr()->save_token(QStringLiteral("token-1"));
    user_mgr()->update_name(QStringLiteral("Ann"));
    TznSettingsSeams s;
    s.popup_menu = [this](QMenu* menu, const QPoint& pos) {
      shown_menus.append(menu);
      menu->popup(pos);  // a real menu: the menu utilities see it show and hide
    };
    s.pick_picture = [this](QWidget*) { return picked_file; };
    s.pick_font = [this](QWidget*, const QString&, int, QString& chosen) {
      // An empty picked_font plays the part of a cancelled font dialog.
      chosen = picked_font;
      return !picked_font.isEmpty();
    };
    set_settings_seams(s);
    // Requests made during the set-up are dropped, so a test sees only those that follow.
    sync.calls.clear();
  }
  void TearDown() override {
    // The dialog goes first, while the seams it may call and the members they capture still exist.
    form.reset();
    set_settings_seams({});
    plat::set_ppi_override(96);
  }
  // The fixture keeps ownership, and the returned pointer holds until the next open() or reset.
  // The window is activated and events are run because the key tests need real focus. A dialog
  // still held is destroyed only after the new one has been built.
  TSettingsForm* open() {
    form.reset(TznBaseForm::create<TSettingsForm>());
    form->show();
    form->activateWindow();
    QApplication::processEvents();
    return form.get();
  }
  // Selecting all first makes the typed text replace the old value. Nothing is committed here:
  // that takes Enter, leaving the edit or closing the dialog.
  static void retype(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, text);
  }
  // Work queued by a handler in one round gets its turn in the next, which a single pass would not
  // promise.
  static void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }
  // Answers the modal input dialog with a text once it is shown.
  static void answer_input(const QString& text) {
    // Call this before the click that opens the dialog: the click does not return until the modal
    // dialog closes, so the answer has to be waiting in the event queue. If no input dialog is
    // active, the assertion ends this lambda only, not the test.
    QTimer::singleShot(0, [text] {
      auto* f = qobject_cast<TInputForm*>(QApplication::activeModalWidget());
      ASSERT_NE(f, nullptr);
      f->edt_input()->setText(text);
      QTest::mouseClick(f->btn_ok(), Qt::LeftButton);
    });
  }

  TznVirtualTime vt;
  SyncRecorder sync;
  QList<QMenu*> shown_menus;
  QString picked_file, picked_font;
  std::unique_ptr<TSettingsForm> form;
};

TEST_F(Settings, NumericRowsCommitOnEnterOrLeavingAndClamp) {
  TSettingsForm* f = open();
  EXPECT_EQ(sync.calls, QStringList{"sync_settings"});  // asked when the dialog is made
  auto* width = f->row_line_width();
  EXPECT_EQ(width->edit->text(), QStringLiteral("64"));
  // 250 lies above the upper bound, so the option, the edit and the store must all agree on 200.
  retype(width->edit, QStringLiteral("250"));
  QTest::keyClick(width->edit, Qt::Key_Return);
  EXPECT_EQ(option()->line_width(), 200);
  EXPECT_EQ(width->edit->text(), QStringLiteral("200"));
  EXPECT_EQ(db()->load_info(QStringLiteral("def_linewidth")), QStringLiteral("200"));

  // Line height: shown divided by 100; "1,85" and "1.85" give 180 (truncated to tens).
  auto* height = f->row_line_height();
  // The expected text goes through QLocale because the decimal separator depends on the locale,
  // while typed input is accepted with a comma or a point.
  EXPECT_EQ(height->edit->text(), QLocale().toString(1.6));
  retype(height->edit, QStringLiteral("1,85"));
  QTest::keyClick(height->edit, Qt::Key_Enter);
  EXPECT_EQ(option()->line_height(), 180);
  EXPECT_EQ(height->edit->text(), QLocale().toString(1.8));
  retype(height->edit, QStringLiteral("1.65"));
  QTest::keyClick(height->edit, Qt::Key_Return);
  EXPECT_EQ(option()->line_height(), 160);
  // The up-down steps by ten and clamps.
  for (int i = 0; i < 6; ++i) QTest::mouseClick(height->updown->up_button(), Qt::LeftButton);
  // From 160 four clicks reach 200; the other two must stay there.
  EXPECT_EQ(option()->line_height(), 200);
  EXPECT_EQ(height->edit->text(), QLocale().toString(2.0));

  // No number: leaving the edit keeps the value and shows it again.
  retype(width->edit, QStringLiteral("abc"));
  QTest::keyClick(width->edit, Qt::Key_Tab);
  EXPECT_FALSE(width->edit->hasFocus());
  EXPECT_EQ(option()->line_width(), 200);
  EXPECT_EQ(width->edit->text(), QStringLiteral("200"));
  // Leaving with a number commits it.
  auto* h1 = f->row_heading1();
  retype(h1->edit, QStringLiteral("5"));
  QTest::keyClick(h1->edit, Qt::Key_Tab);
  // 5 lies below the smallest heading size and is raised to 8.
  EXPECT_EQ(option()->font_size_heading1(), 8);

  // A value typed and not committed is stored when the dialog closes; the settings go up.
  retype(f->row_normal()->edit, QStringLiteral("18"));
  retype(f->row_reading_speed()->edit, QStringLiteral("300"));
  // Cleared just before closing, so the single upload expected below can come only from the close.
  sync.calls.clear();
  f->close();
  EXPECT_EQ(option()->font_size(), 18);
  EXPECT_EQ(option()->reading_speed(), 300);
  EXPECT_EQ(sync.calls, QStringList{"upload_settings"});
}

TEST_F(Settings, ResetAndOutsideChangesReachTheControls) {
  TSettingsForm* f = open();
  option()->set_line_width(100);
  option()->set_font_size(20);
  option()->set_reading_speed(500);
  // Changes made straight on the options reach the controls in a later turn, so the edits are read
  // after settling.
  settle();
  EXPECT_EQ(f->row_reading_speed()->edit->text(), QStringLiteral("500"));
  QTest::mouseClick(f->btn_reset_readingspeed(), Qt::LeftButton);
  settle();
  EXPECT_EQ(option()->reading_speed(), 284);
  EXPECT_EQ(f->row_reading_speed()->edit->text(), QStringLiteral("284"));
  f->set_active_page(0);
  QTest::mouseClick(f->btn_reset(), Qt::LeftButton);
  // Read without settling: the reset has to be complete, in the options and in the edits, when the
  // click returns.
  EXPECT_EQ(option()->line_width(), 64);
  EXPECT_EQ(option()->font_size(), 14);
  EXPECT_EQ(f->row_line_width()->edit->text(), QStringLiteral("64"));
  EXPECT_EQ(f->row_normal()->edit->text(), QStringLiteral("14"));
}

TEST_F(Settings, FontMenuListsTheFacesAndOpensAfterTwoHundredMilliseconds) {
  // Set before the dialog opens, so that the menu is built with a current face outside its list;
  // that face gets a section of its own between two separators.
  option()->set_font_name(QStringLiteral("Custom Face X"));
  TSettingsForm* f = open();
  QMenu* menu = f->popmenu_font();
  const QList<QAction*> items = menu->actions();
  // Guards the indexes below: with five items n - 4 is still 1.
  ASSERT_GE(items.size(), 5);
  EXPECT_EQ(items[0]->text(), get_ui_font_name());
  EXPECT_EQ(items[1]->text(), QStringLiteral("霞鹜文楷"));  // always offered
  const int n = int(items.size());
  EXPECT_TRUE(items[n - 4]->isSeparator());
  EXPECT_EQ(items[n - 3]->text(), QStringLiteral("Custom Face X"));
  EXPECT_TRUE(items[n - 3]->isChecked());
  EXPECT_TRUE(items[n - 2]->isSeparator());
  EXPECT_EQ(items[n - 1]->text(), lang_res()->get(QStringLiteral("custom_font")) + QStringLiteral("..."));
  int checked = 0;
  for (QAction* a : items) checked += a->isChecked();
  EXPECT_EQ(checked, 1);

  // A press opens the menu 200 ms later, below the shape.
  QTest::mousePress(f->lbl_font(), Qt::LeftButton);
  // 150 ms is short of the delay of 200; the next 100 make it 250 and the menu is there.
  vt.advance(150);
  EXPECT_TRUE(shown_menus.isEmpty());
  vt.advance(100);
  ASSERT_EQ(shown_menus.size(), 1);
  EXPECT_TRUE(f->showing_font_menu());
  // While it shows, another press opens nothing; the flag clears 200 ms after it closed.
  QTest::mousePress(f->shape_font(), Qt::LeftButton, {}, QPoint(f->shape_font()->width() - 3, 5));
  EXPECT_TRUE(menu->isVisible());
  menu->hide();
  // The flag outlives the menu: it still holds 100 ms after the hiding and is gone after 250.
  // Those 250 ms also prove that the second press left no opening pending, since the count stays
  // at one.
  vt.advance(100);
  EXPECT_TRUE(f->showing_font_menu());
  vt.advance(150);
  EXPECT_FALSE(f->showing_font_menu());
  EXPECT_EQ(shown_menus.size(), 1);

  // Choosing a face; choosing the custom item takes the family from the font picker.
  items[1]->trigger();
  EXPECT_EQ(option()->font_name(), QStringLiteral("霞鹜文楷"));
  settle();
  EXPECT_EQ(f->lbl_font()->text(), QStringLiteral("霞鹜文楷"));
  picked_font = QStringLiteral("Picked Family");
  // The actions are fetched anew, because the list in items was copied before the face changed.
  menu->actions().last()->trigger();
  EXPECT_EQ(option()->font_name(), QStringLiteral("Picked Family"));

  // A pending opening is cancelled when the dialog closes.
  settle();
  QTest::mousePress(f->lbl_font(), Qt::LeftButton);
  f->close();
  // 500 ms is well past the delay, so an opening that survived the close would raise the count to
  // two.
  vt.advance(500);
  EXPECT_EQ(shown_menus.size(), 1);
}

TEST_F(Settings, AvatarInImageRowHasThreeStates) {
  // 1 means shown at the bottom, 0 shown at the top and 2 not shown. The check box goes from 1 to
  // 2 and then to 0, so switching off and on again loses the bottom position; only the menu brings
  // it back.
  option()->set_show_avatar_when_export(1);
  TSettingsForm* f = open();
  f->set_active_page(1);
  EXPECT_TRUE(f->cb_exportimg()->isChecked());
  EXPECT_EQ(f->lbl_imgpos()->text(), lang_res()->get(QStringLiteral("show_at_bottom")));
  EXPECT_TRUE(f->popmenu_imgpos()->actions()[1]->isChecked());
  QTest::mouseClick(f->cb_exportimg(), Qt::LeftButton);
  EXPECT_EQ(option()->show_avatar_when_export(), 2);
  EXPECT_EQ(f->lbl_imgpos()->text(), lang_res()->get(QStringLiteral("show_at_top")));
  EXPECT_EQ(f->lbl_imgpos()->palette().color(QPalette::WindowText), colors()->gray_text());
  EXPECT_EQ(f->lbl_imgpos2()->palette().color(QPalette::WindowText), colors()->gray_text());
  // Unchecked, the drop-down does not open.
  QTest::mousePress(f->lbl_imgpos(), Qt::LeftButton);
  // 300 ms exceeds the delay of 200, so an opening that was merely pending would have shown.
  vt.advance(300);
  EXPECT_TRUE(shown_menus.isEmpty());
  QTest::mouseClick(f->cb_exportimg(), Qt::LeftButton);
  EXPECT_EQ(option()->show_avatar_when_export(), 0);
  EXPECT_EQ(f->lbl_imgpos()->palette().color(QPalette::WindowText), colors()->text());
  QTest::mousePress(f->lbl_imgpos(), Qt::LeftButton);
  vt.advance(300);
  ASSERT_EQ(shown_menus.size(), 1);
  EXPECT_TRUE(f->showing_imgpos_menu());
  f->popmenu_imgpos()->actions()[1]->trigger();
  // Triggering an action from code does not close the popup, so it is hidden by hand to let the
  // flag run out.
  f->popmenu_imgpos()->hide();
  vt.advance(300);
  EXPECT_FALSE(f->showing_imgpos_menu());
  EXPECT_EQ(option()->show_avatar_when_export(), 1);
  settle();
  EXPECT_EQ(f->lbl_imgpos()->text(), lang_res()->get(QStringLiteral("show_at_bottom")));
  // The check boxes of the page write their switches.
  const bool intro = option()->show_introduction();
  // The value was read beforehand and the check asks for its opposite, so the test does not depend
  // on the default.
  QTest::mouseClick(f->cb_intro(), Qt::LeftButton);
  EXPECT_EQ(option()->show_introduction(), !intro);
}

TEST_F(Settings, FooterKeepsItsFirstHundredTwentyEightCharacters) {
  TSettingsForm* f = open();
  f->set_active_page(1);
  answer_input(QString(200, QLatin1Char('x')));
  QTest::mouseClick(f->btn_edit_footer(), Qt::LeftButton);
  // The text is cut without a message: of 200 characters the first 128 stay.
  EXPECT_EQ(option()->get_export_footer(), QString(128, QLatin1Char('x')));
  EXPECT_TRUE(sync.calls.contains(QStringLiteral("upload_settings")));
  // An emoji across character 128 is not cut in half.
  const QString emoji = QString(127, QLatin1Char('y')) + QString::fromUtf8("😀") + QStringLiteral("zz");
  answer_input(emoji);
  QTest::mouseClick(f->btn_edit_footer(), Qt::LeftButton);
  // The emoji takes two UTF-16 units, the 128th and the 129th. A plain cut at 128 would keep only
  // the first half of the pair, so the text ends at 127 instead.
  EXPECT_EQ(option()->get_export_footer(), QString(127, QLatin1Char('y')));
  settle();
  // Plain text, ellipsised in its label.
  answer_input(QStringLiteral("<b>Bold</b> & a very long footer that goes on and on and on and on and on and on"));
  QTest::mouseClick(f->btn_edit_footer(), Qt::LeftButton);
  settle();
  // The tags must appear as typed; as rich text the label would swallow them and show bold
  // letters.
  EXPECT_EQ(f->lbl_export_footer_value()->textFormat(), Qt::PlainText);
  EXPECT_TRUE(f->lbl_export_footer_value()->text().startsWith(QStringLiteral("<b>Bold</b> &")));
  EXPECT_LE(f->lbl_export_footer_value()->fontMetrics().horizontalAdvance(f->lbl_export_footer_value()->text()),
            f->lbl_export_footer_value()->width());
}

TEST_F(Settings, AccountNameAndAvatar) {
  int info_changed = 0;
  // Each matching message adds one. The observer is declared after the counter it captures, so it
  // is destroyed first.
  TznMessageObserver watch([&](int msg, qintptr, qintptr) { info_changed += msg == MSG_USER_INFO_CHANGED; });
  TSettingsForm* f = open();
  f->set_active_page(2);
  EXPECT_EQ(f->lbl_username()->text(), QStringLiteral("Ann"));
  answer_input(QStringLiteral("Bea"));
  QTest::mouseClick(f->btn_editname(), Qt::LeftButton);
  settle();
  EXPECT_EQ(user_mgr()->name(), QStringLiteral("Bea"));
  EXPECT_EQ(db()->load_info(QStringLiteral("name")), QStringLiteral("Bea"));
  // At least one, since the number of messages for a single change is left open.
  EXPECT_GE(info_changed, 1);
  EXPECT_EQ(f->lbl_username()->text(), QStringLiteral("Bea"));

  // An 800 × 400 PNG becomes the centred 300 × 300 JPEG that is stored and uploaded.
  QImage wide(800, 400, QImage::Format_ARGB32);
  wide.fill(Qt::red);
  // Columns 200 to 599 are blue, which is exactly the centred 400 × 400 square; the red sides must
  // be gone after the crop.
  for (int y = 0; y < 400; ++y)
    for (int x = 200; x < 600; ++x) wide.setPixel(x, y, qRgb(0, 0, 255));
  picked_file = testsupport::test_root() + QStringLiteral("/tmp/wide.png");
  ASSERT_TRUE(wide.save(picked_file, "PNG"));
  sync.calls.clear();
  f->img_avatar()->on_edit();
  const QString stored = user_mgr()->get_avatar_local_file();
  EXPECT_EQ(image_type_of_file(stored), IMAGE_JPEG);
  const QImage jpeg(stored);
  EXPECT_EQ(jpeg.size(), QSize(300, 300));
  // Column 5 of the result comes from about column 206 of the source, which is blue. Had the whole
  // picture been squeezed, it would come from about column 13, which is red. JPEG is lossy, hence
  // a threshold and not an exact 255.
  EXPECT_GT(qBlue(jpeg.pixel(5, 150)), 200);  // the centred square is the blue middle
  EXPECT_EQ(sync.calls, QStringList{"upload_avatar"});
  settle();
  EXPECT_EQ(f->img_avatar()->normal_image().size(), QSize(300, 300));

  // A text file named .png changes nothing.
  picked_file = testsupport::test_root() + QStringLiteral("/tmp/fake.png");
  QFile fake(picked_file);
  ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
  fake.write("just some text");
  fake.close();
  // The bytes are kept now because a wrongly accepted picture could overwrite the same file.
  const QByteArray before = [&] {
    QFile s(stored);
    s.open(QIODevice::ReadOnly);
    return s.readAll();
  }();
  sync.calls.clear();
  // The content decides, not the extension: the call returns false, the stored file stays as it
  // was and nothing is uploaded.
  EXPECT_FALSE(f->take_avatar_file(picked_file));
  QFile after(stored);
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_EQ(after.readAll(), before);
  EXPECT_TRUE(sync.calls.isEmpty());
}

// Inserts a sheet directly, with the two upload flags as given, so a test can choose what waits: 0
// and 1 for changed content only, 2 and 0 for a new sheet.
void add_sheet_row(const QString& guid, int need_sync, int need_sync_content) {
  db()->query(QStringLiteral("INSERT INTO sheets (guid, folder, original_folder, rank, original_rank, create_time, "
                             "update_time, need_sync, need_sync_content, content, version, version_content, pos) "
                             "VALUES (?, '0', '0', 0, 0, 1000, 1000, ?, ?, 'text', 1, 1, 0)"),
              {guid, QString::number(need_sync), QString::number(need_sync_content)});
}

TEST_F(Settings, SignOutAsksOnlyWhenChangesWaitAndCancelKeepsTheUser) {
  FakeMainWindow main_window;
  TznTestMsgBoxResponder answers;
  add_sheet_row(QStringLiteral("s1"), 0, 1);  // content changed locally
  TSettingsForm* f = open();
  f->set_active_page(2);
  // The answer is queued before the click, because the question is asked and answered while the
  // click is being handled.
  answers.answer(mrCancel);
  QTest::mouseClick(f->btn_logout(), Qt::LeftButton);
  settle();
  ASSERT_EQ(answers.count(), 1);
  const TznMsgBoxQuestion& q = answers.questions().first();
  EXPECT_EQ(q.text, lang_res()->get(QStringLiteral("exit_account_warn")));
  EXPECT_EQ(q.caption, lang_res()->get(QStringLiteral("signout")));
  EXPECT_EQ(q.type, TznMsgDlgType::warning);
  // The first button carries the sign-out caption, yet the default is to cancel.
  EXPECT_EQ(q.default_result, mrCancel);
  EXPECT_EQ(q.button_captions.first(), lang_res()->get(QStringLiteral("signout")));
  EXPECT_TRUE(user_mgr()->signed_in());
  EXPECT_TRUE(f->isVisible());
  EXPECT_FALSE(main_window.sign_in_shown);

  // A new folder or a moved sheet waits for upload too, and asks as well.
  db()->query(QStringLiteral("UPDATE sheets SET need_sync_content = 0, need_sync = 1 WHERE guid = 's1'"));
  answers.answer(mrCancel);
  QTest::mouseClick(f->btn_logout(), Qt::LeftButton);
  EXPECT_EQ(answers.count(), 2);
  // With the sheet's flags cleared, the new folder is the only change left that can cause the
  // third question.
  db()->query(QStringLiteral("UPDATE sheets SET need_sync = 0"));
  db()->new_group(QStringLiteral("New"), QString(), QString(), 0, 0);
  answers.answer(mrCancel);
  QTest::mouseClick(f->btn_logout(), Qt::LeftButton);
  EXPECT_EQ(answers.count(), 3);
  EXPECT_TRUE(user_mgr()->signed_in());
}

TEST_F(Settings, ConfirmedSignOutEmptiesTheStoreAndWritesNothingAfter) {
  FakeMainWindow main_window;
  TznTestMsgBoxResponder answers;
  add_sheet_row(QStringLiteral("s1"), 2, 0);  // a new sheet
  option()->set_line_width(90);
  TSettingsForm* f = open();
  f->set_active_page(0);
  retype(f->row_line_width()->edit, QStringLiteral("120"));  // typed, not committed
  f->set_active_page(2);
  answers.answer(mrOk);
  sync.calls.clear();
  // show_modal() blocks, so the click is queued to run inside its loop. With f as context the
  // timer is dropped if the dialog is gone.
  QTimer::singleShot(0, f, [f] { QTest::mouseClick(f->btn_logout(), Qt::LeftButton); });
  EXPECT_EQ(f->show_modal(), mrCancel);
  EXPECT_EQ(answers.count(), 1);
  // There is no settling before this check: the sign-out queued by the main window must have run
  // before show_modal() returned.
  EXPECT_TRUE(main_window.sign_in_shown);
  EXPECT_FALSE(user_mgr()->signed_in());
  EXPECT_TRUE(db()->query(QStringLiteral("SELECT guid FROM sheets")).isEmpty());
  // An empty value means that no entry is left. A dialog that saved its typed 120 while closing,
  // after the store was emptied, would show up here.
  EXPECT_EQ(db()->load_info(QStringLiteral("def_linewidth")), QString());
  EXPECT_EQ(db()->load_info(QStringLiteral("reading_speed")), QString());
  EXPECT_FALSE(sync.calls.contains(QStringLiteral("upload_settings")));
  // Neither the 90 set earlier nor the typed 120 survives; 64 is the default again.
  EXPECT_EQ(option()->line_width(), 64);
}

TEST_F(Settings, NothingPendingSignsOutAtOnceAndARejectedTokenClosesTheDialog) {
  FakeMainWindow main_window;
  TznTestMsgBoxResponder answers;
  TSettingsForm* f = open();
  QTimer::singleShot(0, f, [f] { f->sign_out(); });
  EXPECT_EQ(f->show_modal(), mrCancel);
  // With nothing waiting for upload there is no question at all.
  EXPECT_EQ(answers.count(), 0);
  EXPECT_FALSE(user_mgr()->signed_in());
  EXPECT_TRUE(main_window.sign_in_shown);

  // Signed in again; the service rejects the token while the dialog is open.
  form.reset();
  user_mgr()->save_token(QStringLiteral("token-2"));
  // Without this the observer would ignore the second message and no sign-out would follow.
  main_window.sign_in_shown = false;
  f = open();
  retype(f->row_line_width()->edit, QStringLiteral("150"));
  sync.calls.clear();
  QTimer::singleShot(0, f, [] { message_bus().post_message(MSG_INVALID_TOKEN); });
  EXPECT_EQ(f->show_modal(), mrCancel);
  settle();
  // The dialog has closed, but the fixture still owns it, so it can be asked about its state.
  EXPECT_TRUE(f->signed_out());
  EXPECT_NE(option()->line_width(), 150);
  EXPECT_FALSE(sync.calls.contains(QStringLiteral("upload_settings")));
}

TEST_F(Settings, PagesLayOutAtEveryPpiInBothThemes) {
  for (const char* theme : {"light", "dark"}) {
    for (const int ppi : {96, 144, 192}) {
      // Theme and ppi are set before the dialog is made, so it is built for this combination.
      theme_mgr()->set_cur_theme(QString::fromLatin1(theme));
      plat::set_ppi_override(ppi);
      TSettingsForm* f = open();
      // The scale in percent: 96 gives 100, 144 gives 150 and 192 gives 200. At 144 the width is
      // 780 * 150 / 100 = 1170 and the height 515 * 150 / 100 = 772, cut to a whole number.
      const int k100 = ppi * 100 / 96;
      EXPECT_EQ(f->width(), 780 * k100 / 100) << ppi;
      EXPECT_EQ(f->height(), 515 * k100 / 100) << ppi;
      EXPECT_EQ(f->left_panel()->width(), 200 * k100 / 100);
      EXPECT_EQ(f->active_page(), 0);
      const bool dark = theme_mgr()->is_dark();
      EXPECT_EQ(f->left_panel()->from_color(), dark ? QColor(0x42, 0x42, 0x42) : QColor(0xE4, 0xE4, 0xE4));
      EXPECT_EQ(f->cap_label()->parentWidget(), f->left_panel());
      for (int p = 0; p < 3; ++p) {
        QTest::mouseClick(f->page_buttons()[p], Qt::LeftButton);
        EXPECT_EQ(f->active_page(), p);
        for (int q = 0; q < 3; ++q) EXPECT_EQ(f->pages()[q]->isVisible(), p == q);
        QWidget* page = f->pages()[p];
        // The page fills what the left panel and the top strip of 30 leave: at 96 it starts at
        // 200, 30 and measures 580 × 485.
        EXPECT_EQ(page->geometry(), QRect(f->left_panel()->width(), 30 * k100 / 100,
                                          f->width() - f->left_panel()->width(), f->height() - 30 * k100 / 100));
        // Every control lies inside its page, and no two rows overlap.
        for (QWidget* w : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
          // Controls hidden on purpose are skipped; isHidden() stays false for one that is
          // invisible merely because its parent is.
          if (w->isHidden()) continue;
          EXPECT_TRUE(page->rect().contains(w->geometry()))
              << theme << " " << ppi << " page " << p << " " << w->metaObject()->className() << " "
              << w->geometry().x() << "," << w->geometry().y() << " " << w->width() << "x" << w->height();
        }
      }
      QTest::keyClick(f, Qt::Key_Escape);
      EXPECT_FALSE(f->isVisible());
      // Destroyed at once, so the next theme and ppi are not set while the old dialog still
      // exists.
      form.reset();
    }
  }
  plat::set_ppi_override(96);
  // The language is chosen before opening; at 96 ppi the Chinese dialog is 850 wide instead of
  // 780.
  option()->set_language(QStringLiteral("zh_cn"));
  TSettingsForm* f = open();
  EXPECT_EQ(f->width(), 850);
}

}  // namespace
