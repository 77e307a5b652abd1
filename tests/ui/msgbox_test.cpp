/*
 * Checks message boxes by three routes. show_msgbox blocks until the box is answered, so a test
 * queues a key or click first and then compares the returned result. build_msgbox hands over a
 * form that is not yet shown, whose buttons and geometry are read directly. A
 * TznTestMsgBoxResponder in scope answers in place of a box and records the question.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QTimer>

#include "foundation/theme.h"
#include "foundation/ui/controls.h"
#include "foundation/ui/msgbox.h"
#include "platform/ppi.h"

namespace {

// Answers the next box by a key or a click once it is shown.
void when_shown(std::function<void(TMsgBoxForm*)> act) {
  // The zero timer fires only once an event loop runs, here the modal one inside show_msgbox. It
  // must be queued before that call, which does not return until the box is answered.
  QTimer::singleShot(0, [act] {
    auto* box = qobject_cast<TMsgBoxForm*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    act(box);
  });
}
// The key goes to the focused child, or to the form when nothing has focus. It answers one box, so
// each show_msgbox call needs its own.
void key_to_box(Qt::Key key) {
  when_shown([key](TMsgBoxForm* box) {
    QWidget* target = box->focusWidget() ? box->focusWidget() : box;
    QTest::keyClick(target, key);
  });
}

TEST(MsgBox, OneOkButtonIsDefaultAndCancel) {
  const QStringList ok{QStringLiteral("OK")};
  key_to_box(Qt::Key_Return);
  EXPECT_EQ(show_msgbox(QStringLiteral("Done."), QStringLiteral("Vello"), TznMsgDlgType::information, ok, mbOK,
                        msg_buttons({mbOK})),
            mrOk);
  // Esc gives mrOk because the only button is also the cancel button.
  key_to_box(Qt::Key_Escape);
  EXPECT_EQ(show_msgbox(QStringLiteral("Done."), QStringLiteral("Vello"), TznMsgDlgType::information, ok, mbOK,
                        msg_buttons({mbOK})),
            mrOk);
}

TEST(MsgBox, YesCancelGivesSixOrTwoAndClosingCancels) {
  const QStringList captions{QStringLiteral("Sign Out"), QStringLiteral("Cancel")};
  auto ask = [&](TznMsgDlgBtn def) {
    return show_msgbox(QStringLiteral("Sure?"), QStringLiteral("Vello"), TznMsgDlgType::warning, captions, def,
                       msg_buttons({mbYes, mbCancel}));
  };
  key_to_box(Qt::Key_Return);
  EXPECT_EQ(ask(mbYes), mrYes);
  // Return follows the default passed in, not the first button, so the same key now cancels.
  key_to_box(Qt::Key_Return);
  EXPECT_EQ(ask(mbCancel), mrCancel);
  key_to_box(Qt::Key_Escape);
  EXPECT_EQ(ask(mbYes), mrCancel);
  when_shown([](TMsgBoxForm* box) { QTest::mouseClick(box->box_buttons().first(), Qt::LeftButton); });
  EXPECT_EQ(ask(mbCancel), mrYes);
  // The form's close button and a plain close() both end as Cancel, even with Yes as the default.
  when_shown([](TMsgBoxForm* box) { QTest::mouseClick(box->close_btn(), Qt::LeftButton); });
  EXPECT_EQ(ask(mbYes), mrCancel);
  when_shown([](TMsgBoxForm* box) { box->close(); });
  EXPECT_EQ(ask(mbYes), mrCancel);
}

TEST(MsgBox, ButtonWalkOrderResultsAndCaptions) {
  std::unique_ptr<TMsgBoxForm> box(build_msgbox(QStringLiteral("?"), QStringLiteral("Vello"), TznMsgDlgType::custom, {},
                                                {QStringLiteral("Close it"), QStringLiteral("A"), QStringLiteral("B")},
                                                mbNo, msg_buttons({mbClose, mbHelp, mbNo, mbYes})));
  const auto& b = box->box_buttons();
  ASSERT_EQ(b.size(), 4);
  // Yes, No, Help, Close in the standard order; captions taken in turn; the one that took the
  // last caption is the cancel button.
  EXPECT_EQ(b[0]->caption(), QStringLiteral("Close it"));
  EXPECT_EQ(b[1]->caption(), QStringLiteral("A"));
  EXPECT_EQ(b[2]->caption(), QStringLiteral("B"));
  EXPECT_EQ(b[0]->modal_result(), mrYes);
  EXPECT_EQ(b[1]->modal_result(), mrNo);
  EXPECT_EQ(b[2]->modal_result(), mrNone);
  EXPECT_EQ(b[3]->modal_result(), mrClose);
  // The default follows the mbNo argument, while the cancel mark follows the captions: Help took
  // the last one, B, and is the cancel button although its result is mrNone.
  EXPECT_TRUE(b[1]->is_default());
  EXPECT_TRUE(b[2]->is_cancel());
  EXPECT_FALSE(b[0]->is_cancel() || b[3]->is_cancel());
  // Indexed by the button's enum value, so mbYes has to be 0 and mbClose 11; a button added in
  // between needs its result inserted here.
  const int results[] = {6, 7, 1, 2, 3, 4, 5, 12, 13, 14, 0, 8};
  for (int i = mbYes; i <= mbClose; ++i) EXPECT_EQ(msgbox_button_result(TznMsgDlgBtn(i)), results[i]);
}

TEST(MsgBox, LayoutOfPromptIconButtonsAndCheckBox) {
  for (const int ppi : {96, 192}) {
    plat::set_ppi_override(ppi);
    // The division comes first, so these sizes suit whole multiples of 96: g is 20 at 96 and 40 at
    // 192, but 144 would still give 20.
    const int g = ppi / 96 * 20;
    auto build = [](const QString& text, TznMsgDlgType type, const QString& check = {}) {
      return std::unique_ptr<TMsgBoxForm>(build_msgbox(text, QStringLiteral("Vello"), type, check,
                                                       {QStringLiteral("Yes"), QStringLiteral("No")}, mbYes,
                                                       msg_buttons({mbYes, mbNo})));
    };
    auto shortbox = build(QStringLiteral("Short."), TznMsgDlgType::warning);
    EXPECT_EQ(shortbox->width(), ppi / 96 * 450);
    EXPECT_TRUE(shortbox->has_icon());
    EXPECT_EQ(shortbox->image1()->geometry(), QRect(g, 2 * g, ppi / 96 * 32, ppi / 96 * 32));
    EXPECT_EQ(shortbox->lbl_prompt()->x(), g + ppi / 96 * 32 + g);
    EXPECT_EQ(shortbox->lbl_prompt()->y(), ppi / 96 * 45);
    // The buttons stand g apart, centred, 2g below the icon (taller than one line).
    const auto& b = shortbox->box_buttons();
    EXPECT_EQ(b[1]->x() - b[0]->x() - b[0]->width(), g);
    EXPECT_EQ(b[0]->x(), (shortbox->width() - 2 * b[0]->width() - g) / 2);
    // QRect::bottom() is the last row inside, hence the + 1. With the icon as the lower item at 96
    // ppi, c is 40 + 32 = 72, the buttons start at 112 and the height is 72 + 25 + 60 = 157.
    const int c = std::max(shortbox->lbl_prompt()->geometry().bottom() + 1, 2 * g + ppi / 96 * 32);
    EXPECT_EQ(b[0]->y(), c + 2 * g);
    EXPECT_EQ(shortbox->height(), c + ppi / 96 * 25 + 3 * g);

    // A custom box has no picture and its prompt at 2g; a long prompt wraps and the box grows.
    const QString long_text = QStringLiteral("word ").repeated(80);
    auto longbox = build(long_text, TznMsgDlgType::custom);
    EXPECT_FALSE(longbox->has_icon());
    // The box is not shown, so isVisible() would be false for every child; isVisibleTo() asks
    // whether the image would appear with it.
    EXPECT_FALSE(longbox->image1()->isVisibleTo(longbox.get()));
    EXPECT_EQ(longbox->lbl_prompt()->x(), 2 * g);
    EXPECT_TRUE(longbox->lbl_prompt()->wordWrap());
    EXPECT_EQ(longbox->lbl_prompt()->width(), longbox->width() - 4 * g);
    EXPECT_EQ(longbox->width(), shortbox->width());
    EXPECT_GT(longbox->height(), shortbox->height() + 2 * longbox->lbl_prompt()->fontMetrics().height());

    // A check box goes below the buttons.
    auto checked = build(QStringLiteral("Short."), TznMsgDlgType::warning, QStringLiteral("Apply to all"));
    ASSERT_NE(checked->check_box(), nullptr);
    // The check box starts where the box without one ended, so the buttons keep their place. From
    // a height of 157 at 96 ppi, the box grows to 157 + 20 + 18 = 195.
    EXPECT_EQ(checked->check_box()->geometry(), QRect(g, shortbox->height(), shortbox->width() - 2 * g,
                                                      ppi / 96 * 8 + ppi / 96 * 10));
    EXPECT_EQ(checked->height(), shortbox->height() + g + checked->check_box()->height());
  }
  // The override outlives this test, and the next one expects a button height of 25, which needs
  // 96 ppi.
  plat::set_ppi_override(96);
}

TEST(MsgBox, ALongCaptionWidensItsButton) {
  std::unique_ptr<TMsgBoxForm> box(build_msgbox(QStringLiteral("?"), QStringLiteral("Vello"), TznMsgDlgType::custom, {},
                                                {QStringLiteral("Replace every sheet with the same name")}, mbOK,
                                                msg_buttons({mbOK})));
  TznButton* b = box->box_buttons().first();
  EXPECT_EQ(b->width(), b->fontMetrics().horizontalAdvance(b->caption()) + 10);
  EXPECT_EQ(b->height(), 25);
}

TEST(MsgBox, TextsArePlainAndAResponderAnswersUnshown) {
  TznTestMsgBoxResponder r;
  // One queued answer: the result to return and the check box state, which reaches the caller
  // through checked.
  r.answer(mrNo, true);
  bool checked = false;
  const QString name = QStringLiteral("<b>R&D</b> notes.vello");
  const int result = show_msgbox_apply_to_all(name, QStringLiteral("A & B"), TznMsgDlgType::confirmation, checked,
                                              QStringLiteral("Apply & repeat"),
                                              {QStringLiteral("&Yes"), QStringLiteral("&No")}, mbNo,
                                              msg_buttons({mbYes, mbNo}));
  EXPECT_EQ(result, mrNo);
  EXPECT_TRUE(checked);
  ASSERT_EQ(r.count(), 1);
  const TznMsgBoxQuestion& q = r.questions().first();
  EXPECT_EQ(q.text, name);
  EXPECT_EQ(q.caption, QStringLiteral("A & B"));
  EXPECT_EQ(q.button_results, (QList<int>{mrYes, mrNo}));
  EXPECT_EQ(q.default_result, mrNo);
  // No took the last caption, which makes it the cancel button as well as the default.
  EXPECT_EQ(q.cancel_result, mrNo);
  EXPECT_EQ(q.check_caption, QStringLiteral("Apply & repeat"));
  // Without an answer left, the default button's result.
  EXPECT_EQ(show_msgbox(QStringLiteral("x"), QString(), TznMsgDlgType::warning, {}, mbNo, msg_buttons({mbYes, mbNo})),
            mrNo);

  std::unique_ptr<TMsgBoxForm> box(build_msgbox(name, QStringLiteral("A & B"), TznMsgDlgType::custom,
                                                QStringLiteral("Apply & repeat"), {}, mbOK, msg_buttons({mbOK})));
  // By default QLabel guesses the format and would turn the tags into bold text.
  EXPECT_EQ(box->lbl_prompt()->textFormat(), Qt::PlainText);
  EXPECT_EQ(box->lbl_prompt()->text(), name);
  EXPECT_EQ(box->cap_label()->textFormat(), Qt::PlainText);
  EXPECT_EQ(box->cap_label()->text(), QStringLiteral("A & B"));
  // The check box's "&" is drawn and is no shortcut.
  box->show();
  box->check_box()->setChecked(false);
  QTest::keyClick(box.get(), Qt::Key_R, Qt::AltModifier);
  EXPECT_FALSE(box->check_box()->isChecked());
}

}  // namespace
