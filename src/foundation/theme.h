// The current theme, the interface palette by role, and nothing that draws.
#pragma once

#include <QColor>
#include <QString>

// The name of the current theme: "dark" selects the dark palette, anything else (the empty
// initial value included) the light one. Main thread.
class TznThemeMgr {
 public:
  const QString& cur_theme() const { return m_cur_theme; }
  // Stores a different text (exact comparison) and posts MSG_THEME_CHANGED; the same text
  // again does nothing.
  void set_cur_theme(const QString& theme);
  bool is_dark() const;

 private:
  QString m_cur_theme;
};

TznThemeMgr* theme_mgr();
void init_theme_mgr();
void free_theme_mgr();

// Every interface colour by role for the current theme, computed on each call. Roles with an
// alpha report it through `alpha`; the mind-map roles with `white` give the colours of a
// white page (the mind-map image export).
class TznColors {
 public:
  enum class Role : int {
#define VELLO_COLOR_ROLE(name) name,
#include "foundation/color_roles.inc"
#undef VELLO_COLOR_ROLE
    role_count
  };

  // The colour of a role; `alpha` (may be null) receives its alpha, 255 for opaque roles.
  QColor color(Role role, int* alpha = nullptr, bool white = false) const;

#define VELLO_COLOR_ROLE(name) \
  QColor name() const { return color(Role::name); } \
  QColor name(int& alpha) const { return color(Role::name, &alpha); }
#include "foundation/color_roles.inc"
#undef VELLO_COLOR_ROLE

  QColor mindmap_line(bool white) const { return color(Role::mindmap_line, nullptr, white); }
  QColor mindmap_rootnote_background(bool white) const { return color(Role::mindmap_rootnote_background, nullptr, white); }
  QColor mindmap_level1node_background(bool white) const { return color(Role::mindmap_level1node_background, nullptr, white); }
  QColor mindmap_level2node_text(bool white) const { return color(Role::mindmap_level2node_text, nullptr, white); }
  QColor mindmap_level2node_background(bool white) const {
    return color(Role::mindmap_level2node_background, nullptr, white);
  }

  // The border pair of the main window: stored by the window, answered as stored.
  void window_border(int alpha, const QColor& color);
  QColor window_border(int& alpha) const;

 private:
  QColor m_window_border_color{0, 0, 0};
  int m_window_border_alpha = 0;
};

TznColors* colors();
void free_colors();
