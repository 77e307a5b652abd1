// The About box and the input dialog.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "foundation/images.h"
#include "foundation/langres.h"
#include "foundation/theme.h"
#include "foundation/ui/controls.h"
#include "foundation/ui/input_form.h"
#include "foundation/utils.h"
#include "platform/ppi.h"
#include "shell/about_form.h"

namespace {

// Does `act` on the modal input dialog once it is shown.
void on_input_form(std::function<void(TInputForm*)> act) {
  // The zero timer is queued before the dialog exists and fires inside the modal loop that the
  // dialog then runs, which is why the active modal widget can be looked up here. The action is
  // captured by copy because this function returns before the timer fires.
  QTimer::singleShot(0, [act] {
    auto* f = qobject_cast<TInputForm*>(QApplication::activeModalWidget());
    ASSERT_NE(f, nullptr);
    act(f);
  });
}

// Each row drives one real dialog that starts with "Ann". Confirmation needs both an accepting key
// or button and a text that differs, so OK on an untouched "Ann" counts the same as Cancel.
TEST(InputQuery, OnlyOkWithAChangedTextConfirms) {
  struct Case {
    const char* name;
    std::function<void(TInputForm*)> act;
    bool confirmed;
  };
  auto type = [](TInputForm* f, const char* text) {
    // The whole text is selected when the dialog shows: typing replaces it.
    EXPECT_EQ(f->edt_input()->selectedText(), QStringLiteral("Ann"));
    QTest::keyClicks(f->edt_input(), QString::fromLatin1(text));
  };
  const Case cases[] = {
      {"unchanged and OK", [](TInputForm* f) { QTest::mouseClick(f->btn_ok(), Qt::LeftButton); }, false},
      {"unchanged and Enter", [](TInputForm* f) { QTest::keyClick(f->edt_input(), Qt::Key_Return); }, false},
      {"edited and Escape",
       [&](TInputForm* f) {
         type(f, "Bea");
         QTest::keyClick(f->edt_input(), Qt::Key_Escape);
       },
       false},
      {"edited and the close button",
       [&](TInputForm* f) {
         type(f, "Bea");
         QTest::mouseClick(f->close_btn(), Qt::LeftButton);
       },
       false},
      {"edited and Cancel",
       [&](TInputForm* f) {
         type(f, "Bea");
         QTest::mouseClick(f->btn_cancel(), Qt::LeftButton);
       },
       false},
      {"edited and closed by the window manager",
       [&](TInputForm* f) {
         type(f, "Bea");
         f->close();
       },
       false},
      {"edited and Enter",
       [&](TInputForm* f) {
         type(f, "Bea");
         QTest::keyClick(f->edt_input(), Qt::Key_Return);
       },
       true},
      {"edited and OK",
       [&](TInputForm* f) {
         type(f, "Bea");
         QTest::mouseClick(f->btn_ok(), Qt::LeftButton);
       },
       true},
  };
  for (const Case& c : cases) {
    // Set afresh for each case, since a confirmed case overwrites it with "Bea" and the next
    // dialog must open with "Ann" again.
    QString text = QStringLiteral("Ann");
    // Must come before input_query, which does not return until the dialog is closed.
    on_input_form(c.act);
    EXPECT_EQ(input_query(QStringLiteral("Preferences"), QStringLiteral("Name"), text), c.confirmed) << c.name;
    // A dialog that was not confirmed must leave the caller's string alone, even when "Bea" had
    // been typed into it.
    EXPECT_EQ(text, c.confirmed ? QStringLiteral("Bea") : QStringLiteral("Ann")) << c.name;
  }
}

TEST(InputQuery, LayoutAtEachPpi) {
  for (const int ppi : {96, 192}) {
    plat::set_ppi_override(ppi);
    // Whole-number scale, 1 at 96 and 2 at 192. A ppi such as 144 would also give 1 here, so only
    // multiples of 96 fit these checks.
    const int k = ppi / 96;
    std::unique_ptr<TInputForm> f(TznBaseForm::create<TInputForm>());
    f->set_prompt(QStringLiteral("Name"));
    f->do_ppi_changed();
    EXPECT_EQ(f->width(), 400 * k);
    EXPECT_EQ(f->lbl_prompt()->pos(), QPoint(20 * k, 45 * k));
    const QRect e = f->edt_input()->geometry();
    // QRect::bottom() is the last row inside the rectangle, so the + 1 steps to the first row
    // below it and the rest is the real gap, 15 pixels at 96 ppi.
    EXPECT_EQ(e.top(), f->lbl_prompt()->geometry().bottom() + 1 + 15 * k);
    EXPECT_EQ(e.left(), 25 * k);
    EXPECT_EQ(e.width(), f->width() - 50 * k);
    // The frame reaches 5 pixels beyond the edit on each side: at 96 ppi the edit spans 25 to 375
    // and the frame 20 to 380, so its left side lines up with the prompt.
    EXPECT_EQ(f->shape()->geometry(), e.adjusted(-5 * k, -5 * k, 5 * k, 5 * k));
    const QRect ok = f->btn_ok()->geometry(), cancel = f->btn_cancel()->geometry();
    EXPECT_EQ(ok.size(), f->button_size());
    EXPECT_EQ(ok.top(), e.bottom() + 1 + 30 * k);
    EXPECT_EQ(cancel.left() - ok.right() - 1, 15 * k);
    EXPECT_EQ(ok.left(), (f->width() - 2 * ok.width() - 15 * k) / 2);
    EXPECT_EQ(f->height(), ok.bottom() + 1 + 20 * k);
    EXPECT_TRUE(f->btn_ok()->is_default());
    EXPECT_TRUE(f->btn_cancel()->is_cancel());
  }
  // The override outlives the form and the test. The checks above are all EXPECTs, so a failed one
  // still gets here; an ASSERT would return early and leave 192 set.
  plat::set_ppi_override(96);
}

TEST(About, LinesLogoAndKeys) {
  for (const char* theme : {"light", "dark"}) {
    theme_mgr()->set_cur_theme(QString::fromLatin1(theme));
    std::unique_ptr<TAboutForm> f(TznBaseForm::create<TAboutForm>());
    EXPECT_EQ(f->caption(), lang_res()->get(QStringLiteral("about")));
    EXPECT_EQ(f->txt_name()->text(), QStringLiteral("Vello"));
    EXPECT_TRUE(f->txt_name()->font().bold());
    EXPECT_EQ(f->txt_version()->text(), lang_res()->get(QStringLiteral("build")) + QLatin1Char(' ') + get_product_version());
    // The comparison above looks up "build" on both sides and would pass with an empty string; the
    // leading space would then show up here.
    EXPECT_FALSE(f->txt_version()->text().startsWith(QLatin1Char(' ')));
    EXPECT_EQ(f->txt_copyright()->text(), lang_res()->get(QStringLiteral("TAboutForm_txt_copyright_Caption")));
    EXPECT_EQ(f->txt_copyright2()->text(), lang_res()->get(QStringLiteral("TAboutForm_txt_copyright2_Caption")));
    // The logo by pixel: the dark theme shows the light-on-dark variant.
    const bool dark = theme_mgr()->is_dark();
    const QImage expected = TznImages::load_image(dark ? QStringLiteral("about_logo_w") : QStringLiteral("about_logo"),
                                                  f.get());
    const QImage other = TznImages::load_image(dark ? QStringLiteral("about_logo") : QStringLiteral("about_logo_w"),
                                               f.get());
    ASSERT_FALSE(expected.isNull());
    // If both variants were the same picture, the pixel check below would pass with the wrong logo
    // too.
    ASSERT_NE(expected, other);
    // QImage equality also compares the pixel format, and a pixmap may hand back another one than
    // the loaded file has.
    const QImage shown = f->image1()->pixmap().toImage().convertToFormat(expected.format());
    EXPECT_EQ(shown, expected) << theme;
    // Layout: centred lines below a centred logo at 50; the height ends 20 below the last.
    EXPECT_EQ(f->width(), 400);
    EXPECT_EQ(f->image1()->y(), 50);
    EXPECT_EQ(f->image1()->x(), (400 - expected.width()) / 2);
    EXPECT_EQ(f->txt_name()->y(), f->image1()->geometry().bottom() + 1 + 20);
    EXPECT_EQ(f->txt_version()->y(), f->txt_name()->geometry().bottom() + 1 + 5);
    EXPECT_EQ(f->txt_copyright()->y(), f->txt_version()->geometry().bottom() + 1 + 40);
    EXPECT_EQ(f->txt_copyright2()->y(), f->txt_copyright()->geometry().bottom() + 1 + 5);
    EXPECT_EQ(f->height(), f->txt_copyright2()->geometry().bottom() + 1 + 20);
    // Halving drops the odd pixel, hence the tolerance: a label 101 wide sits at 149 and gives 149
    // + 50 = 199.
    EXPECT_NEAR(f->txt_copyright()->x() + f->txt_copyright()->width() / 2, 200, 1);
  }
  // Escape and Enter close the box with OK.
  for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
    std::unique_ptr<TAboutForm> f(TznBaseForm::create<TAboutForm>());
    // Queued before show_modal, which blocks until the key closes the box.
    QTimer::singleShot(0, f.get(), [&f, key] { QTest::keyClick(f.get(), key); });
    EXPECT_EQ(f->show_modal(), mrOk);
  }
}

}  // namespace
