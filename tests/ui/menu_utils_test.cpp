/*
 * Exercises the popup menu helpers: callbacks on closing, row sizes, shortcut texts and painted
 * colours. The callback tests follow one sequence: register_menu_callback names the receiver and
 * function, popup_menu announces the menu, and the next QMenu::popup turns the announcement into
 * an opened pair that hiding ends. The theme and the ppi override outlive a single test, so the
 * fixture puts both back afterwards.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTest>
#include <memory>

#include "foundation/theme.h"
#include "foundation/ui/menu_utils.h"
#include "platform/ppi.h"

namespace {

// The form is the parent of the menus, so Qt deletes those still alive together with the fixture.
class Menus : public ::testing::Test {
 protected:
  void SetUp() override {
    form.resize(400, 300);
    form.show();
    menu = new QMenu(&form);
    menu->addAction(QStringLiteral("&Open"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    menu->addSeparator();
    menu->addAction(QStringLiteral("Zoom in"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Plus));
    menu_utils()->init_menu(menu);
  }
  void TearDown() override {
    plat::set_ppi_override(96);
    theme_mgr()->set_cur_theme(QString());
  }
  // popup() returns at once, so the wait is what lets a test rely on the menu being on screen. A
  // failed ASSERT leaves only this helper; the calling test goes on.
  void open(QMenu* m) {
    m->popup(form.mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m));
  }
  QWidget form;
  QMenu* menu = nullptr;
  int closed = 0;
};

TEST_F(Menus, AnAnnouncedMenuClosedWithEscCallsBackOnce) {
  menu_utils()->register_menu_callback(menu, &form, [this] { ++closed; });
  menu_utils()->popup_menu(menu);
  open(menu);
  EXPECT_TRUE(menu_utils()->is_menu_opened(menu));
  EXPECT_EQ(menu_utils()->opened_menu_count(), 1);
  QTest::keyClick(menu, Qt::Key_Escape);
  EXPECT_FALSE(menu->isVisible());
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(menu_utils()->opened_menu_count(), 0);
  // Shown again unannounced: no pair, no callback.
  open(menu);
  EXPECT_FALSE(menu_utils()->is_menu_opened(menu));
  menu->hide();
  EXPECT_EQ(closed, 1);
}

TEST_F(Menus, OnlyTheLastAnnouncementPairsAndASubMenuPairsNothing) {
  auto* other = new QMenu(&form);
  other->addAction(QStringLiteral("x"));
  QMenu* sub = menu->addMenu(QStringLiteral("More"));
  sub->addAction(QStringLiteral("y"));
  menu_utils()->init_menu(menu);
  int other_closed = 0, sub_closed = 0;
  menu_utils()->register_menu_callback(menu, &form, [this] { ++closed; });
  menu_utils()->register_menu_callback(other, &form, [&] { ++other_closed; });
  menu_utils()->register_menu_callback(sub, &form, [&] { ++sub_closed; });
  menu_utils()->popup_menu(other);
  menu_utils()->popup_menu(menu);
  open(other);  // announced earlier, but replaced
  EXPECT_FALSE(menu_utils()->is_menu_opened(other));
  other->hide();
  open(menu);
  EXPECT_TRUE(menu_utils()->is_menu_opened(menu));
  // The sub-menu opens while its parent's pair is live. It has a callback but was not announced,
  // so neither its opening nor its hiding may call anything.
  sub->popup(menu->mapToGlobal(QPoint(50, 0)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sub));
  EXPECT_FALSE(menu_utils()->is_menu_opened(sub));
  sub->hide();
  menu->hide();
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(other_closed, 0);
  EXPECT_EQ(sub_closed, 0);
}

TEST_F(Menus, ACallbackDiesWithItsReceiverOrMenu) {
  auto receiver = std::make_unique<QObject>();
  menu_utils()->register_menu_callback(menu, receiver.get(), [this] { ++closed; });
  menu_utils()->popup_menu(menu);
  open(menu);
  receiver.reset();  // a sign-out freed the view while its menu was open
  // The lambda captures the fixture, not the receiver, so it could still run; closed staying 0
  // shows that the receiver's lifetime decides.
  QTest::keyClick(menu, Qt::Key_Escape);
  EXPECT_EQ(closed, 0);
  EXPECT_FALSE(menu_utils()->has_callback(menu));

  auto* doomed = new QMenu(&form);
  menu_utils()->register_menu_callback(doomed, &form, [this] { ++closed; });
  menu_utils()->popup_menu(doomed);
  EXPECT_TRUE(menu_utils()->has_callback(doomed));
  // This menu dies announced but not shown. The announcement must go with it, or announced_menu
  // would return a dangling pointer. From here on doomed is only a lookup key.
  delete doomed;
  EXPECT_FALSE(menu_utils()->has_callback(doomed));
  EXPECT_EQ(menu_utils()->announced_menu(), nullptr);
}

TEST_F(Menus, ItemSizesAndTheTagMinimumWidth) {
  for (const int ppi : {96, 192}) {
    // Set before the menu is built, so its rows are measured at this ppi: 200 x 25 with a 10 px
    // separator at 96, 400 x 50 with 20 px at 192.
    plat::set_ppi_override(ppi);
    auto* m = new QMenu(&form);
    m->addAction(QStringLiteral("A"));
    m->addSeparator();
    m->addAction(QStringLiteral("B"));
    set_menu_tag(m, 1);
    menu_utils()->init_menu(m);
    const QList<QAction*> acts = m->actions();
    EXPECT_EQ(m->actionGeometry(acts[0]).size(), QSize(200 * ppi / 96, 25 * ppi / 96)) << ppi;
    EXPECT_EQ(m->actionGeometry(acts[1]).height(), 10 * ppi / 96) << ppi;
    EXPECT_EQ(m->sizeHint().width(), 200 * ppi / 96) << ppi;
    // Tag 1 gave the 200 px minimum; with tag 0 a one-letter item is measured by its content and
    // comes out narrower.
    set_menu_tag(m, 0);
    EXPECT_LT(TznMenuUtils::measure_item(m, QStringLiteral("A"), false).width(), 200 * ppi / 96);
  }
}

TEST_F(Menus, ShortcutTexts) {
  struct Case { QKeySequence key; const char* text; };
  const Case cases[] = {{QKeySequence(Qt::CTRL | Qt::Key_Plus), "Ctrl++"},
                        {QKeySequence(Qt::CTRL | Qt::Key_Minus), "Ctrl+-"},
                        {QKeySequence(Qt::CTRL | Qt::Key_Slash), "Ctrl+/"},
                        {QKeySequence(Qt::CTRL | Qt::Key_QuoteLeft), "Ctrl+`"},
                        {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Comma), "Ctrl+Alt+,"},
                        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N), "Ctrl+Shift+N"},
                        {QKeySequence(), ""}};
  for (const Case& c : cases) EXPECT_EQ(shortcut_text(c.key), QString::fromLatin1(c.text));
}

// Rows of 25 px: "Open" (0), separator (25..35), "Zoom in" (35), then the rows added below.
TEST_F(Menus, PaintedRowsInBothThemes) {
  // The doubled ampersand is Qt's escape for a literal one. The three added rows start at 60, 85
  // and 110.
  QAction* disabled = menu->addAction(QStringLiteral("Save && close"));
  disabled->setEnabled(false);
  QAction* checked = menu->addAction(QStringLiteral("Wrap"));
  checked->setCheckable(true);
  checked->setChecked(true);
  QMenu* sub = menu->addMenu(QStringLiteral("Window"));
  sub->addAction(QStringLiteral("x"));
  menu_utils()->init_menu(menu);
  for (const char* theme : {"", "dark"}) {
    theme_mgr()->set_cur_theme(QString::fromLatin1(theme));
    menu_utils()->theme_changed();
    open(menu);
    // The active row is painted highlighted, hence the selected colours expected for it below.
    menu->setActiveAction(menu->actions().at(0));
    QApplication::processEvents();
    const QImage img = menu->grab().toImage();
    TznColors* c = colors();
    const QRect open_r = menu->actionGeometry(menu->actions().at(0));
    const QRect sep_r = menu->actionGeometry(menu->actions().at(1));
    const QRect dis_r = menu->actionGeometry(disabled);
    const QRect chk_r = menu->actionGeometry(checked);
    const QRect sub_r = menu->actionGeometry(sub->menuAction());
    EXPECT_EQ(QColor(img.pixel(2, open_r.top() + 2)), c->sheet_card_selected_focus_background()) << theme;
    EXPECT_EQ(QColor(img.pixel(2, dis_r.top() + 2)), c->window_background()) << theme;
    // The separator row is 10 px high, so top + 5 is its middle. The line covers x = 25 but not x
    // = 10.
    EXPECT_EQ(QColor(img.pixel(25, sep_r.top() + 5)), c->editor_flag()) << theme;
    EXPECT_EQ(QColor(img.pixel(10, sep_r.top() + 5)), c->window_background()) << theme;
    // Text colours: the darkest (light theme) or brightest (dark) pixel of each caption.
    auto ink = [&](const QRect& r, int from_x, int to_x) {
      // The start pixel stands for the background, so from_x must lie clear of any glyph.
      // Antialiased edges are blends, so the pixel whose grey differs most is taken as the text
      // colour. If nothing differs, the background itself comes back.
      QColor best = QColor(img.pixel(from_x, r.center().y()));
      const int bg = qGray(best.rgb());
      for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = from_x; x < to_x; ++x) {
          const QColor px(img.pixel(x, y));
          if (std::abs(qGray(px.rgb()) - bg) > std::abs(qGray(best.rgb()) - bg)) best = px;
        }
      return best;
    };
    EXPECT_EQ(ink(open_r, 32, 60), c->sheet_card_selected_focus_text()) << theme;
    EXPECT_EQ(ink(dis_r, 32, 80), c->gray_text()) << theme;
    EXPECT_EQ(ink(chk_r, 32, 60), c->text()) << theme;
    // The shortcut ends 15 px before the right edge; the check mark sits in the first 30 px.
    EXPECT_NE(ink(open_r, open_r.right() - 30, open_r.right() - 15), c->sheet_card_selected_focus_background());
    // A blank strip returns its own start pixel. With right() at 199, the shortcut is sought in x
    // 169 to 183 and this strip covers 185 to 198.
    EXPECT_EQ(ink(open_r, open_r.right() - 14, open_r.right()), c->sheet_card_selected_focus_background());
    EXPECT_NE(ink(chk_r, 5, 25), c->window_background()) << theme;
    // The sub-menu arrow near the right edge: white in the dark theme, the text colour in light.
    const QColor arrow = ink(sub_r, sub_r.right() - 14, sub_r.right());
    if (theme[0])
      EXPECT_GT(qGray(arrow.rgb()), 200);
    else
      EXPECT_NE(arrow, c->window_background());
    menu->hide();
  }
}

}  // namespace
