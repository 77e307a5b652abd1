#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "foundation/messages.h"
#include "foundation/theme.h"
#include "foundation/ui/base_form.h"
#include "foundation/ui/controls.h"
#include "platform/ppi.h"

namespace {

QStringList g_log;

// Records the order in which the base calls the hooks.
class HookForm : public TznBaseForm {
 public:
  TznButton* ok = nullptr;
  TznButton* cancel = nullptr;
  ~HookForm() override { g_log << QStringLiteral("dtor"); }
  void do_ppi_changed() override {
    g_log << QStringLiteral("ppi");
    set_client_size(scale(400), scale(120));
  }

 protected:
  HookForm() { g_log << QStringLiteral("ctor"); }
  void do_init() override {
    g_log << QStringLiteral("init:%1").arg(inited());
    ok = add_button(QStringLiteral("OK"), true, false);
    ok->set_modal_result(mrOk);
    cancel = add_button(QStringLiteral("Cancel"), false, true);
    cancel->set_modal_result(mrCancel);
  }
  void do_uninit() override { g_log << QStringLiteral("uninit"); }
  void do_theme_changed() override { g_log << QStringLiteral("theme"); }
  void do_place_controls() override {
    g_log << QStringLiteral("place");
    if (ok) ok->move(scale(20), scale(60));
    if (cancel) cancel->move(scale(200), scale(60));
  }
  void do_language_changed() override { g_log << QStringLiteral("language"); }
};

class BaseForm : public ::testing::Test {
 protected:
  void SetUp() override { g_log.clear(); }
  void TearDown() override { plat::set_ppi_override(96); }
};

TEST_F(BaseForm, HooksRunInTheConstructorsOrderAndFreeingUninitsFirst) {
  HookForm* f = TznBaseForm::create<HookForm>();
  EXPECT_EQ(g_log, (QStringList{"ctor", "init:0", "theme", "place"}));
  EXPECT_TRUE(f->inited());
  EXPECT_TRUE(f->windowFlags() & Qt::FramelessWindowHint);
  g_log.clear();
  // The bus reaches the window: theme and language changes.
  theme_mgr()->set_cur_theme(QStringLiteral("dark"));
  message_bus().post_message(MSG_LANGUAGE_CHANGED);
  QApplication::processEvents();
  EXPECT_TRUE(g_log.contains(QStringLiteral("theme")));
  EXPECT_TRUE(g_log.contains(QStringLiteral("language")));
  EXPECT_EQ(f->color(), colors()->window_background());
  EXPECT_EQ(f->ok->color(), colors()->button_hover_background());
  EXPECT_EQ(f->cancel->color(), colors()->button_background());
  g_log.clear();
  const int observers = message_bus().observer_count();
  delete f;
  EXPECT_EQ(g_log, (QStringList{"uninit", "dtor"}));
  EXPECT_EQ(message_bus().observer_count(), observers - 1);
}

TEST_F(BaseForm, TopBorderCloseButtonAndCaptionByPpi) {
  struct Case {
    int ppi, top_border;
  };
  for (const Case c : {Case{96, 0}, Case{120, 1}, Case{144, 1}, Case{168, 2}, Case{192, 3}, Case{216, 4}, Case{240, 5}}) {
    plat::set_ppi_override(c.ppi);
    std::unique_ptr<HookForm> f(TznBaseForm::create<HookForm>());
    f->ppi_changed();
    EXPECT_EQ(f->top_border(), c.top_border) << c.ppi;
    const QRect close = f->close_btn()->geometry();
    EXPECT_EQ(close, QRect(f->width() - f->scale(40), f->scale(1) + c.top_border, f->scale(40), f->scale(25))) << c.ppi;
    EXPECT_EQ(f->real_top(), close.bottom() + 1);
    EXPECT_EQ(f->client_top(), f->scale(1) + c.top_border);
    EXPECT_EQ(f->width(), f->scale(400));
    // The border line lies at y = top border, one scaled pixel thick, across the whole width.
    const QImage img = f->grab().toImage();
    const QRgb bg = f->color().rgb();
    EXPECT_NE(img.pixel(f->width() / 2, c.top_border), bg) << c.ppi;
    EXPECT_NE(img.pixel(0, c.top_border + f->scale(1) - 1), bg) << c.ppi;
    EXPECT_EQ(img.pixel(f->width() / 2, c.top_border + f->scale(1)), bg) << c.ppi;
  }
  // Bottom buttons: the standard size by language.
  plat::set_ppi_override(96);
  std::unique_ptr<HookForm> f(TznBaseForm::create<HookForm>());
  EXPECT_EQ(f->button_size(), QSize(130, 25));
  EXPECT_EQ(f->ok->round_corner(), 3);
}

TEST_F(BaseForm, CaptionFollowsTheTitleAndDragsTheWindow) {
  std::unique_ptr<HookForm> f(TznBaseForm::create<HookForm>());
  f->set_caption(QStringLiteral("Settings & more"));
  EXPECT_EQ(f->cap_label()->text(), QStringLiteral("Settings & more"));
  EXPECT_EQ(f->cap_label()->x(), 10);
  f->move(100, 100);
  f->show();
  QApplication::processEvents();
  const QPoint start = f->pos();
  QTest::mousePress(f.get(), Qt::LeftButton, {}, QPoint(200, 10));
  QTest::mouseMove(f.get(), QPoint(250, 30));
  QTest::mouseRelease(f.get(), Qt::LeftButton, {}, QPoint(250, 30));
  EXPECT_EQ(f->pos(), start + QPoint(50, 20));
  // A press below the caption band does not move it; with the close button hidden the band
  // does not drag either.
  const QPoint at = f->pos();
  QTest::mousePress(f.get(), Qt::LeftButton, {}, QPoint(200, 40));
  QTest::mouseMove(f.get(), QPoint(260, 60));
  QTest::mouseRelease(f.get(), Qt::LeftButton, {}, QPoint(260, 60));
  EXPECT_EQ(f->pos(), at);
  f->set_show_close(false);
  EXPECT_FALSE(f->close_btn()->isVisible());
  EXPECT_FALSE(f->cap_label()->isVisible());
  QTest::mousePress(f.get(), Qt::LeftButton, {}, QPoint(200, 10));
  QTest::mouseMove(f.get(), QPoint(260, 30));
  QTest::mouseRelease(f.get(), Qt::LeftButton, {}, QPoint(260, 30));
  EXPECT_EQ(f->pos(), at);
}

// Runs the form modally and does `act` once it is shown.
int run_modal(TznBaseForm* f, std::function<void()> act) {
  QTimer::singleShot(0, f, std::move(act));
  return f->show_modal();
}

TEST_F(BaseForm, ModalResultsOfKeysButtonsAndClosing) {
  std::unique_ptr<HookForm> f(TznBaseForm::create<HookForm>());
  f->do_ppi_changed();
  int clicked_with = -1;
  f->ok->on_click = [&] { clicked_with = f->modal_result(); };
  // Enter clicks the default button once; the result is set before on_click runs.
  EXPECT_EQ(run_modal(f.get(), [&] { QTest::keyClick(f.get(), Qt::Key_Return); }), mrOk);
  EXPECT_EQ(clicked_with, mrOk);
  EXPECT_EQ(run_modal(f.get(), [&] { QTest::keyClick(f.get(), Qt::Key_Escape); }), mrCancel);
  // The close button and a close by the window manager cancel.
  EXPECT_EQ(run_modal(f.get(), [&] { QTest::mouseClick(f->close_btn(), Qt::LeftButton); }), mrCancel);
  EXPECT_EQ(run_modal(f.get(), [&] { f->close(); }), mrCancel);
  EXPECT_EQ(run_modal(f.get(), [&] { QTest::mouseClick(f->ok, Qt::LeftButton); }), mrOk);
}

TEST_F(BaseForm, DialogKeysNeedNoModifierAndClickOncePerPress) {
  std::unique_ptr<HookForm> f(TznBaseForm::create<HookForm>());
  f->do_ppi_changed();
  f->ok->set_modal_result(mrNone);
  f->cancel->set_modal_result(mrNone);
  int oks = 0, cancels = 0;
  f->ok->on_click = [&] { ++oks; };
  f->cancel->on_click = [&] { ++cancels; };
  f->show();
  QApplication::processEvents();
  QTest::keyClick(f.get(), Qt::Key_Escape, Qt::ShiftModifier);
  QTest::keyClick(f.get(), Qt::Key_Return, Qt::ControlModifier);
  QTest::keyClick(f.get(), Qt::Key_Escape, Qt::AltModifier);
  EXPECT_EQ(oks + cancels, 0);
  EXPECT_TRUE(f->isVisible());
  // Enter on the focused non-default button clicks the default one, once.
  f->cancel->setFocus();
  QTest::keyClick(f->cancel, Qt::Key_Return);
  EXPECT_EQ(oks, 1);
  EXPECT_EQ(cancels, 0);
  // Enter on the focused default button: one click, not a second from its own key handling.
  f->ok->setFocus();
  QTest::keyClick(f->ok, Qt::Key_Return);
  EXPECT_EQ(oks, 2);
  // An auto-repeated key clicks nothing more.
  QTest::sendKeyEvent(QTest::Press, f.get(), Qt::Key_Escape, QString(), Qt::NoModifier);
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(f.get(), &repeat);
  EXPECT_EQ(cancels, 1);
  // A hidden or disabled default button is no dialog key target.
  f->ok->setEnabled(false);
  QTest::keyClick(f.get(), Qt::Key_Return);
  EXPECT_EQ(oks, 2);
}

}  // namespace

namespace {

// A dialog is centred on the main window, and kept inside the work area of that window's
// monitor when it is larger than the room around the window; one larger than the work area
// keeps its caption band and left edge on screen.
TEST_F(BaseForm, DialogsStayInsideTheWorkAreaOfTheMainWindowsMonitor) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect work = screen->availableGeometry();
  ASSERT_GE(work.width(), 400);
  QWidget main_window;
  main_window.setGeometry(work.left() + 20, work.top() + 10, 300, 200);
  main_window.show();
  TznBaseForm::set_main_form(&main_window);
  HookForm* f = TznBaseForm::create<HookForm>();
  struct Case {
    QSize size;
    QPoint expected;
  } cases[] = {
      // Small: centred on the main window.
      {QSize(100, 80), main_window.frameGeometry().center() - QPoint(49, 39)},
      // Wider and taller than the room left of and above the window: pushed inside.
      {QSize(work.width() - 40, work.height() - 40), work.topLeft()},
      // Larger than the work area: the top left corner stays on screen.
      {QSize(work.width() + 300, work.height() + 200), work.topLeft()},
  };
  for (const Case& c : cases) {
    f->resize(c.size);
    f->center_on_main_form();
    EXPECT_EQ(f->pos(), c.expected) << c.size.width() << "x" << c.size.height();
    if (c.size.width() <= work.width()) EXPECT_TRUE(work.contains(f->geometry())) << c.size.width();
  }
  // Near the right edge the dialog comes back left.
  main_window.move(work.right() - 320, work.bottom() - 220);
  f->resize(400, 300);
  f->center_on_main_form();
  EXPECT_TRUE(work.contains(f->geometry()));
  delete f;
  TznBaseForm::set_main_form(nullptr);
}

TEST(BaseFormModeless, ShownOnTopWithoutTakingTheActivation) {
  std::unique_ptr<HookForm> f(TznBaseForm::create<HookForm>());
  f->do_ppi_changed();
  f->show_modeless(true, false);
  EXPECT_TRUE(f->isVisible());
  EXPECT_FALSE(f->isModal());
  EXPECT_TRUE(f->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(f->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(f->testAttribute(Qt::WA_ShowWithoutActivating));
  // A button's modal result does not close a modeless window; its close button does.
  QTest::mouseClick(f->ok, Qt::LeftButton);
  EXPECT_TRUE(f->isVisible());
  EXPECT_EQ(f->modal_result(), mrOk);
  QTest::mouseClick(f->close_btn(), Qt::LeftButton);
  EXPECT_FALSE(f->isVisible());
}

}  // namespace
