#include "foundation/theme.h"

#include "foundation/messages.h"

// ---------------------------------------------------------------- theme manager

namespace {
TznThemeMgr* g_theme_mgr = nullptr;
TznColors* g_colors = nullptr;
}  // namespace

void TznThemeMgr::set_cur_theme(const QString& theme) {
  if (theme == m_cur_theme) return;
  m_cur_theme = theme;
  message_bus().post_message(MSG_THEME_CHANGED);
}

bool TznThemeMgr::is_dark() const { return m_cur_theme == QLatin1String("dark"); }

TznThemeMgr* theme_mgr() {
  if (!g_theme_mgr) g_theme_mgr = new TznThemeMgr();
  return g_theme_mgr;
}
void init_theme_mgr() {}
void free_theme_mgr() {
  delete g_theme_mgr;
  g_theme_mgr = nullptr;
}

// ---------------------------------------------------------------- palette

namespace {

constexpr int kNoWhite = -1;

// One role: its light and dark colour with their alphas (255 for opaque roles) and, for the
// mind-map roles that have one, the colour on a white page.
struct Row {
  QRgb light;
  int light_alpha;
  QRgb dark;
  int dark_alpha;
  qint64 white = kNoWhite;
};

constexpr int O = 255;  // opaque

// In the order of color_roles.inc. Roles that the palette defines as another role repeat
// that role's values (button_background is the opaque folder highlight, button_hover_* the
// accent and its text, mindmap_level2node_background the editor background).
const Row kRows[int(TznColors::Role::role_count)] = {
    {0xF4F4F4, O, 0x303030, O},    // window_background
    {0xCCCCCC, O, 0x484848, O},    // library_background
    {0xE1E1E1, O, 0x3C3C3C, O},    // menu_highlight_background
    {0xC8C8C8, O, 0x4E5054, O},    // menu_mousedown_background
    {0x000000, O, 0xFFFFFF, O},    // text
    {0x787878, O, 0x969696, O},    // gray_text
    {0xCDCDCD, O, 0x484848, O},    // button_background
    {0x377BFF, O, 0x377BFF, O},    // button_hover_background
    {0x2367EB, O, 0x4185FF, O},    // button_mousedown_background
    {0x000000, O, 0xFFFFFF, O},    // button_text
    {0xFFFFFF, O, 0xFFFFFF, O},    // button_hover_text
    {0xFFFFFF, O, 0xFFFFFF, O},    // button_mousedown_text
    {0x505050, O, 0xDCDCDC, O},    // button_line
    {0xCDCDCD, O, 0x484848, O},    // group_button_highlight_background (opaque form)
    {0xB6B6B6, O, 0x5C5C5C, O},    // group_button_mousedown_background (opaque form)
    {0x000000, O, 0xFFFFFF, O},    // group_button_text
    {0xFFFFFF, O, 0x484848, O},    // sheet_card_background
    {0x000000, 153, 0xFFFFFF, 128},  // sheet_card_text
    {0xF4F4F4, O, 0x5D5D5D, O},    // sheet_card_focused_background
    {0x000000, 204, 0xFFFFFF, 204},  // sheet_card_focused_text
    {0xF4F4F4, O, 0x5D5D5D, O},    // sheet_card_hover_background
    {0x000000, 204, 0xFFFFFF, 242},  // sheet_card_hover_text
    {0x377BFF, O, 0x377BFF, O},    // sheet_card_selected_focus_background (the accent)
    {0xFFFFFF, O, 0xFFFFFF, O},    // sheet_card_selected_focus_text
    {0x000000, 41, 0x444444, 255},   // sheet_card_selected_background
    {0x000000, 204, 0xFFFFFF, 255},  // sheet_card_selected_text
    {0x000000, 56, 0x6D6D6D, 255},   // sheet_card_selected_hover_background
    {0x6D6D71, O, 0xAFADA7, O},    // sheet_card_empty_sheet_text
    {0xFFFFFF, 38, 0xFFFFFF, 8},     // sheet_card_placeholder
    {0x000000, 38, 0xFFFFFF, 38},    // sheet_card_plus
    {0x000000, 76, 0xFFFFFF, 76},    // sheet_card_plus_hover
    {0x000000, 128, 0xFFFFFF, 128},  // sheet_card_plus_mousedown
    {0xFCFCFC, O, 0x242424, O},    // editor_background
    {0xE8E8E8, O, 0x101010, O},    // editor_disabled_background
    {0x303030, O, 0xAFADA7, O},    // editor_text
    {0xC6C9CE, O, 0x787878, O},    // editor_flag
    {0x008EC6, O, 0x008EC6, O},    // editor_headings
    {0xBD387D, O, 0xBD387D, O},    // editor_bold_text
    {0xE5B7D1, O, 0x874268, O},    // editor_bold_flag
    {0xDC9C0A, O, 0xC78F0E, O},    // editor_italic_text
    {0xFBC342, O, 0x947225, O},    // editor_italic_flag
    {0xEBEBEB, O, 0x505050, O},    // editor_line
    {0xF4F4F4, O, 0x303030, O},    // editor_list_hover_background
    {0xCCCCCC, O, 0xAFADA7, O},    // editor_separator
    {0xDFF0F9, O, 0x333739, O},    // editor_quotes_background
    {0x118C7C, O, 0x118C7C, O},    // editor_code_text
    {0xE1F2EC, O, 0x293532, O},    // editor_code_background
    {0xA1966E, O, 0x747160, O},    // editor_commentblock_text
    {0xF7F4E1, O, 0x2E2D29, O},    // editor_commentblock_background
    {0xBC8A8A, O, 0x916B6B, O},    // editor_comment_text
    {0xBC8A8A, O, 0x916B6B, O},    // editor_comment_flag
    {0xC4C2C2, O, 0x4D4C4C, O},    // editor_delete_text
    {0xC4C2C2, O, 0x4D4C4C, O},    // editor_delete_flag
    {0x1B1B1B, O, 0xA09B7A, O},    // editor_marked_text
    {0xCCC494, O, 0x696655, O},    // editor_marked_flag
    {0xFFFADC, O, 0x3F3D2E, O},    // editor_marked_bakcground
    {0x8894A6, O, 0x3F474F, O, 0x8894A6},  // mindmap_line
    {0xFFFFFF, O, 0xFFFFFF, O},    // mindmap_rootnode_text
    {0x0D7AFD, O, 0x0E83FD, O, 0x0D7AFD},  // mindmap_rootnote_background
    {0xFFFFFF, O, 0xFFFFFF, O},    // mindmap_level1node_text
    {0x8894A6, O, 0x3F474F, O, 0x8894A6},  // mindmap_level1node_background
    {0x3F474F, O, 0xFFFFFF, O, 0x3F474F},  // mindmap_level2node_text
    {0xFCFCFC, O, 0x242424, O, 0xFFFFFF},  // mindmap_level2node_background (= editor_background)
    {0xEBEDF0, O, 0x1D0505, O},    // mindmap_hover_fold_button_background
    {0x95E1FC, O, 0x104A5E, O},    // mindmap_selected_frame
    {0xD1D1D1, O, 0xD1D1D1, O},    // mindmap_menu_border
    {0xFFFFFF, O, 0xFFFFFF, O},    // mindmap_menu_background
    {0xE8E8E8, O, 0x191919, O},    // mindmap_style_button_hover
    {0xD7D7D7, O, 0x0F0F0F, O},    // mindmap_style_button_click
    {0xE8E8E8, O, 0x191919, O},    // mindmap_zoom_button_hover
    {0xD7D7D7, O, 0x0F0F0F, O},    // mindmap_zoom_button_click
    {0xF6F6F6, O, 0x303030, O},    // statistics_background
    {0x474747, O, 0xE2E2E2, O},    // statistics_number
    {0x838383, O, 0x96948F, O},    // statistics_text
    {0xE7E7E7, O, 0x4A4A4A, O},    // statistics_line
    {0x000000, 26, 0x7F7F7F, 127},   // statistics_ontop_background
    {0xEDEDED, O, 0x424242, O},    // insight_selected_row_background
    {0xFFFFFF, O, 0xFFFFFF, O},    // insight_selected_col_number
};

// The two folder-tree roles that also exist as translucent overlays (asked with an alpha).
struct Overlay {
  TznColors::Role role;
  Row row;
};
const Overlay kOverlays[] = {
    {TznColors::Role::group_button_highlight_background, {0x000000, 26, 0xFFFFFF, 26}},
    {TznColors::Role::group_button_mousedown_background, {0x000000, 51, 0xFFFFFF, 51}},
};

}  // namespace

QColor TznColors::color(Role role, int* alpha, bool white) const {
  if (int(role) < 0 || role >= Role::role_count) return {};
  const Row* row = &kRows[int(role)];
  if (alpha) {
    for (const Overlay& o : kOverlays)
      if (o.role == role) row = &o.row;
  }
  const bool dark = theme_mgr()->is_dark();
  QRgb rgb = dark ? row->dark : row->light;
  int a = dark ? row->dark_alpha : row->light_alpha;
  if (white && row->white != kNoWhite) {
    rgb = QRgb(row->white);
    a = 255;
  }
  QColor c(rgb);
  if (alpha)
    *alpha = a;
  else
    c.setAlpha(a);  // callers that take no alpha get it in the colour itself
  return c;
}

void TznColors::window_border(int alpha, const QColor& color) {
  m_window_border_alpha = alpha;
  m_window_border_color = color;
}

QColor TznColors::window_border(int& alpha) const {
  alpha = m_window_border_alpha;
  return m_window_border_color;
}

TznColors* colors() {
  if (!g_colors) g_colors = new TznColors();
  return g_colors;
}
void free_colors() {
  delete g_colors;
  g_colors = nullptr;
}
