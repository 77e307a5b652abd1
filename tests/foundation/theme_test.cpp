/*
 * Checks the current theme, the palette that follows it and the option that stores the user's
 * choice. The accessors reach shared state: set_cur_theme() decides which colours colors() gives
 * and posts MSG_THEME_CHANGED, while set_theme_mode() both saves the mode and applies the theme. A
 * BusRecorder counts the messages, and the tests call settle() before they read a count.
 */
#include <gtest/gtest.h>

#include "bus_recorder.h"
#include "foundation/options.h"
#include "foundation/theme.h"
#include "platform/settings.h"
#include "store/db.h"

namespace {

TEST(Theme, CurThemePostsOnlyWhenTheTextChanges) {
  BusRecorder bus;
  theme_mgr()->set_cur_theme(QStringLiteral("dark"));
  theme_mgr()->set_cur_theme(QStringLiteral("dark"));
  bus.settle();
  // Two calls give one message because the second brings the same text. This also needs a starting
  // theme other than "dark".
  EXPECT_EQ(bus.count(MSG_THEME_CHANGED), 1);
  EXPECT_TRUE(theme_mgr()->is_dark());

  // The comparison is exact: "Dark" is another text, and it means the light palette.
  theme_mgr()->set_cur_theme(QStringLiteral("Dark"));
  bus.settle();
  // The recorder's count keeps running, so this is the earlier message plus one.
  EXPECT_EQ(bus.count(MSG_THEME_CHANGED), 2);
  EXPECT_FALSE(theme_mgr()->is_dark());
  EXPECT_EQ(colors()->window_background(), QColor(0xF4, 0xF4, 0xF4));
}

TEST(Theme, PaletteGivesEachRoleItsColourAndAlphaPerTheme) {
  using R = TznColors::Role;
  // Colours are written without alpha as 0xRRGGBB; the alpha has its own column because it can
  // differ between the themes.
  struct Case {
    R role;
    QRgb light;
    int light_alpha;
    QRgb dark;
    int dark_alpha;
  };
  const Case cases[] = {
      {R::window_background, 0xF4F4F4, 255, 0x303030, 255},
      {R::button_mousedown_background, 0x2367EB, 255, 0x4185FF, 255},
      {R::sheet_card_text, 0x000000, 153, 0xFFFFFF, 128},
      {R::sheet_card_selected_background, 0x000000, 41, 0x444444, 255},
      {R::sheet_card_placeholder, 0xFFFFFF, 38, 0xFFFFFF, 8},
      {R::sheet_card_selected_focus_background, 0x377BFF, 255, 0x377BFF, 255},
      {R::editor_marked_bakcground, 0xFFFADC, 255, 0x3F3D2E, 255},
      {R::mindmap_hover_fold_button_background, 0xEBEDF0, 255, 0x1D0505, 255},
      {R::statistics_ontop_background, 0x000000, 26, 0x7F7F7F, 127},
      {R::insight_selected_col_number, 0xFFFFFF, 255, 0xFFFFFF, 255},
      // Asked with an alpha, the folder-tree highlights are translucent overlays.
      {R::group_button_highlight_background, 0x000000, 26, 0xFFFFFF, 26},
      {R::group_button_mousedown_background, 0x000000, 51, 0xFFFFFF, 51},
  };
  for (const char* theme : {"light", "dark"}) {
    theme_mgr()->set_cur_theme(QString::fromLatin1(theme));
    const bool dark = theme_mgr()->is_dark();
    for (const Case& c : cases) {
      // -1 is no valid alpha, so a call that fails to write the value is noticed.
      int alpha = -1;
      const QColor col = colors()->color(c.role, &alpha);
      // QColor::rgb() sets the top byte to 0xFF; the mask removes it so that the six-digit table
      // values compare equal.
      EXPECT_EQ(col.rgb() & 0xFFFFFF, dark ? c.dark : c.light) << theme << " role " << int(c.role);
      EXPECT_EQ(alpha, dark ? c.dark_alpha : c.light_alpha) << theme << " role " << int(c.role);
    }
  }
  // Without an alpha the same two roles are opaque colours of their own.
  theme_mgr()->set_cur_theme(QStringLiteral("light"));
  // In the table this role is black at alpha 26 for the light theme; asked without an alpha it is
  // a solid grey.
  EXPECT_EQ(colors()->group_button_highlight_background(), QColor(0xCD, 0xCD, 0xCD));
  EXPECT_EQ(colors()->button_background(), colors()->group_button_highlight_background());
  theme_mgr()->set_cur_theme(QStringLiteral("dark"));
  EXPECT_EQ(colors()->group_button_mousedown_background(), QColor(0x5C, 0x5C, 0x5C));
}

TEST(Theme, MindMapRolesOnAWhitePage) {
  for (const char* theme : {"light", "dark"}) {
    theme_mgr()->set_cur_theme(QString::fromLatin1(theme));
    EXPECT_EQ(colors()->mindmap_level2node_background(false), colors()->editor_background()) << theme;
    // With true the colours are fixed for a white page and must be the same in both themes, which
    // is why they are checked inside the loop.
    EXPECT_EQ(colors()->mindmap_level2node_background(true), QColor(Qt::white)) << theme;
    EXPECT_EQ(colors()->mindmap_line(true), QColor(0x88, 0x94, 0xA6)) << theme;
    EXPECT_EQ(colors()->mindmap_rootnote_background(true), QColor(0x0D, 0x7A, 0xFD)) << theme;
    EXPECT_EQ(colors()->mindmap_level2node_text(true), QColor(0x3F, 0x47, 0x4F)) << theme;
  }
  // The loop ends on "dark", so these two are the dark theme's values.
  EXPECT_EQ(colors()->mindmap_line(false), QColor(0x3F, 0x47, 0x4F));
  EXPECT_EQ(colors()->mindmap_rootnote_background(false), QColor(0x0E, 0x83, 0xFD));
}

TEST(Theme, WindowBorderKeepsTheStoredPair) {
  int alpha = -1;
  EXPECT_EQ(colors()->window_border(alpha), QColor(0, 0, 0));
  EXPECT_EQ(alpha, 0);
  // This overload stores the pair, while the one taking only an alpha variable reads it back.
  // Switching the theme afterwards must not replace it.
  colors()->window_border(90, QColor(0x12, 0x34, 0x56));
  theme_mgr()->set_cur_theme(QStringLiteral("dark"));
  EXPECT_EQ(colors()->window_border(alpha), QColor(0x12, 0x34, 0x56));
  EXPECT_EQ(alpha, 90);
}

// An unchosen theme follows the system at each load; registry.ini can force the answer.
TEST(Theme, UnchosenThemeFollowsTheSystem) {
  // The value is written before option() is first used here, because the system's answer is taken
  // when the options load.
  plat::reg_write(QStringLiteral("dark_mode"), QStringLiteral("1"));
  EXPECT_EQ(option()->theme_mode(), 2);
  EXPECT_EQ(theme_mgr()->cur_theme(), QStringLiteral("dark"));
  plat::reg_write(QStringLiteral("dark_mode"), QStringLiteral("0"));
  option()->reset();
  // An unchosen theme reports 2 when the system is dark but 0 when it is light; 1 is the mode for
  // light set explicitly, as the next test does.
  EXPECT_EQ(option()->theme_mode(), 0);
  EXPECT_EQ(theme_mgr()->cur_theme(), QStringLiteral("light"));
}

TEST(Theme, ThemeModeSetterAppliesTheTheme) {
  plat::reg_write(QStringLiteral("dark_mode"), QStringLiteral("0"));
  // Called only to load the options before the recorder exists, so a theme applied during loading
  // is not counted.
  option();
  BusRecorder bus;
  option()->set_theme_mode(1);  // light while light shows: stored, nothing announced
  bus.settle();
  EXPECT_EQ(bus.count(MSG_THEME_CHANGED), 0);
  EXPECT_EQ(db()->load_info(QStringLiteral("theme_mode")), QStringLiteral("1"));
  option()->set_theme_mode(2);
  bus.settle();
  EXPECT_EQ(bus.count(MSG_THEME_CHANGED), 1);
  EXPECT_EQ(theme_mgr()->cur_theme(), QStringLiteral("dark"));
  EXPECT_EQ(db()->load_info(QStringLiteral("theme_mode")), QStringLiteral("2"));
}

}  // namespace
