// The owner-drawn controls every window is built from: the panel base with its hooks, a
// translucent panel, the push button and its glyph variants, the check box, the page tab, the
// gradient panel, the round picture, the avatar view and the splitter.
//
// Each control paints into an off-screen image of its size and copies it in one step. Lengths
// are written for 96 PPI and scaled for the form the control was given; colours are set by the
// owner (from the palette) and re-set by it when the theme changes.
#pragma once

#include <QCheckBox>
#include <QColor>
#include <QImage>
#include <QWidget>
#include <functional>

class QLabel;
class QGraphicsOpacityEffect;

// Base of the big panels: the owner calls init(form) once the panel exists and uninit() before
// freeing it; hooks do the work. Resizes lay out only once inited.
class TznPanel : public QWidget {
  Q_OBJECT
 public:
  explicit TznPanel(QWidget* parent = nullptr);

  void init(QWidget* form);
  void uninit();
  void place_controls() { do_place_controls(); }
  void theme_changed() { do_theme_changed(); }
  void ppi_changed() { do_ppi_changed(); }

  bool inited() const { return m_inited; }
  QWidget* form() const { return m_form; }
  int scale(double n) const;

  QColor color() const { return m_color; }
  void set_color(const QColor& c);

 protected:
  virtual void do_init() {}
  virtual void do_uninit() {}
  virtual void do_place_controls() {}
  virtual void do_theme_changed() {}
  virtual void do_ppi_changed() {}

  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

  QWidget* m_form = nullptr;
  bool m_inited = false;
  QColor m_color{Qt::white};
};

// A child panel drawn over its siblings at alpha / 255, its children included.
class TznAlphaPanel : public QWidget {
  Q_OBJECT
 public:
  explicit TznAlphaPanel(QWidget* parent = nullptr);
  int alpha() const { return m_alpha; }
  void set_alpha(int alpha);
  QColor color() const { return m_color; }
  void set_color(const QColor& c);

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  int m_alpha = 255;
  QColor m_color{Qt::white};
  QGraphicsOpacityEffect* m_effect = nullptr;
};

// The push button. Colours left "none" fall back to color() (faces) and font_color() (texts).
class TznButton : public QWidget {
  Q_OBJECT
 public:
  TznButton(QWidget* parent, QWidget* form);

  QString caption() const { return m_caption; }
  void set_caption(const QString& caption);
  QColor color() const { return m_color; }
  void set_color(const QColor& c);
  QColor font_color() const { return m_font_color; }
  void set_font_color(const QColor& c);

  int round_corner() const { return m_round_corner; }
  void set_round_corner(int r);
  QColor parent_color() const { return m_parent_color; }
  void set_parent_color(const QColor& c);
  QColor mouseover_color() const { return m_mouseover_color; }
  void set_mouseover_color(const QColor& c);
  QColor mousedown_color() const { return m_mousedown_color; }
  void set_mousedown_color(const QColor& c);
  QColor mouseover_text_color() const { return m_mouseover_text_color; }
  void set_mouseover_text_color(const QColor& c);
  QColor mousedown_text_color() const { return m_mousedown_text_color; }
  void set_mousedown_text_color(const QColor& c);
  QColor disabled_color() const { return m_disabled_color; }
  void set_disabled_color(const QColor& c);
  QColor disabled_text_color() const { return m_disabled_text_color; }
  void set_disabled_text_color(const QColor& c);
  const QImage& image() const { return m_image; }
  void set_image(const QImage& image);
  bool is_cancel() const { return m_Cancel; }
  void set_cancel(bool v);
  bool is_default() const { return m_Default; }
  void set_default(bool v);
  int modal_result() const { return m_modal_result; }
  void set_modal_result(int r) { m_modal_result = r; }
  bool draw_border() const { return m_draw_border; }
  void set_draw_border(bool v);
  QColor border_color() const { return m_border_color; }
  void set_border_color(const QColor& c);
  int border_width() const { return m_border_width; }
  void set_border_width(int w);
  bool draw_focus() const { return m_draw_focus; }
  void set_draw_focus(bool v);

  bool mouseover() const { return m_mouseover; }
  bool mousedown() const { return m_mousedown; }
  // The hover and pressed look (the mouse and keys set it; pictures of each state too).
  void set_state(bool over, bool down);
  QWidget* scale_form() const { return m_form; }

  // A click: releases the pressed look, takes the focus when it can, sets the modal result of
  // the window (a TznBaseForm) and runs on_click, then emits clicked().
  void click();
  std::function<void()> on_click;

  // The face and caption colours of the current state.
  QColor face_color() const;
  QColor text_color() const;

 Q_SIGNALS:
  void clicked();

 protected:
  virtual void draw_glyph(QPainter& p) {}
  void render(QImage& image);

  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void changeEvent(QEvent* e) override;

  int scale(double v) const;
  double scale_f(double v) const;

  QString m_caption;
  QColor m_color{0xF0, 0xF0, 0xF0};
  QColor m_font_color{Qt::black};
  int m_round_corner = 0;
  QColor m_parent_color, m_mouseover_color, m_mousedown_color;
  QColor m_mouseover_text_color, m_mousedown_text_color;
  QColor m_disabled_color, m_disabled_text_color;
  QImage m_image;
  bool m_Cancel = false, m_Default = false;
  int m_modal_result = 0;
  bool m_draw_border = false;
  QColor m_border_color{Qt::black};
  int m_border_width = 1;
  QWidget* m_form = nullptr;
  bool m_draw_focus = true;
  bool m_mouseover = false, m_mousedown = false;
};

// A flat button with a line glyph: the close cross in a square of core_size.
class TznCloseButton : public TznButton {
  Q_OBJECT
 public:
  TznCloseButton(QWidget* parent, QWidget* form);
  QColor line_color() const { return m_line_color; }
  void set_line_color(const QColor& c);
  int core_size() const { return m_core_size; }
  void set_core_size(int s);

 protected:
  void draw_glyph(QPainter& p) override;
  QColor m_line_color;
  int m_core_size = 10;
};

class TznClearButton : public TznCloseButton {
 public:
  using TznCloseButton::TznCloseButton;
 protected:
  void draw_glyph(QPainter& p) override;
};
class TznLeftArrowButton : public TznCloseButton {
 public:
  using TznCloseButton::TznCloseButton;
 protected:
  void draw_glyph(QPainter& p) override;
};
class TznRightArrowButton : public TznCloseButton {
 public:
  using TznCloseButton::TznCloseButton;
 protected:
  void draw_glyph(QPainter& p) override;
};
class TznUpArrowButton : public TznCloseButton {
 public:
  using TznCloseButton::TznCloseButton;
 protected:
  void draw_glyph(QPainter& p) override;
};
class TznDownArrowButton : public TznCloseButton {
 public:
  using TznCloseButton::TznCloseButton;
 protected:
  void draw_glyph(QPainter& p) override;
};

// A check box painted by us: a rounded 15 px box at the left, the caption from 18 px. The
// caption is plain text: "&" is shown as written and makes no shortcut.
class TznCheckBox : public QCheckBox {
  Q_OBJECT
 public:
  TznCheckBox(QWidget* parent, QWidget* form);
  int should_width() const { return m_should_width; }
  QColor color() const { return m_color; }
  void set_color(const QColor& c);
  QColor font_color() const { return m_font_color; }
  void set_font_color(const QColor& c);
  void render(QImage& image);

 protected:
  void paintEvent(QPaintEvent* e) override;
  bool hitButton(const QPoint& pos) const override;
  bool event(QEvent* e) override;
  int scale(double v) const;

  int m_should_width = 0;
  QWidget* m_form = nullptr;
  QColor m_color{Qt::white};
  QColor m_font_color{Qt::black};
};

// One tab of a vertical page list (the preferences' left panel).
class TznPageButton : public QWidget {
  Q_OBJECT
 public:
  TznPageButton(const QString& caption, QWidget* form, QWidget* parent = nullptr);
  QString caption() const { return m_caption; }
  void set_caption(const QString& c);
  const QImage& image() const { return m_image; }
  void set_image(const QImage& image);
  QColor sel_color() const { return m_sel_color; }
  void set_sel_color(const QColor& c);
  QColor bar_color() const { return m_bar_color; }
  void set_bar_color(const QColor& c);
  bool selected() const { return m_seleted; }
  void set_selected(bool v);
  QColor color() const { return m_color; }
  void set_color(const QColor& c);
  QColor font_color() const { return m_font_color; }
  void set_font_color(const QColor& c);
  // The x at which the caption starts.
  int caption_left() const;

  std::function<void()> on_click;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  int scale(double v) const;

  QString m_caption;
  QImage m_image;
  QColor m_sel_color{Qt::lightGray}, m_bar_color{Qt::blue};
  bool m_seleted = false;
  QWidget* m_form = nullptr;
  QColor m_color{Qt::white}, m_font_color{Qt::black};
  bool m_pressed = false;
};

// A vertical gradient from from_color (top) to to_color (bottom); its top strip drags the
// window.
class TznGradientPanel : public QWidget {
  Q_OBJECT
 public:
  TznGradientPanel(QWidget* parent, QWidget* form);
  QColor from_color() const { return m_from_color; }
  void set_from_color(const QColor& c);
  QColor to_color() const { return m_to_color; }
  void set_to_color(const QColor& c);
  // The cached 1-pixel-wide gradient (empty before the first paint).
  const QImage& cache() const { return m_cache; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void build_cache();

  QColor m_from_color{Qt::white}, m_to_color{Qt::black};
  QImage m_cache;
  QWidget* m_form = nullptr;
};

// A picture drawn in the ellipse of the control, scaled to its size.
class TznRoundedImage : public QWidget {
  Q_OBJECT
 public:
  explicit TznRoundedImage(QWidget* parent = nullptr);
  virtual void set_image(const QImage& picture);
  QColor color() const { return m_color; }
  void set_color(const QColor& c);

 protected:
  void paintEvent(QPaintEvent* e) override;
  QImage m_image;  // the picture shown, 32-bit
  QColor m_color{Qt::white};
};

// The account picture: darkened at its bottom third with an "Edit" label while hovered; a
// click raises on_edit.
class TznAvatarView : public TznRoundedImage {
  Q_OBJECT
 public:
  TznAvatarView(QWidget* parent, QWidget* form);
  void set_image(const QImage& picture) override;
  QColor text_color() const;
  void set_text_color(const QColor& c);
  const QImage& normal_image() const { return m_normal_image; }
  const QImage& mouseon_image() const { return m_mouseon_image; }
  QLabel* edit_label() const { return m_lbl_edit; }

  std::function<void()> on_edit;

  // The hover copy of a picture: rows from (H div 3) x 2 to H - 1 darkened from 0.75 to 0.25.
  static QImage darken_bottom(const QImage& picture);

 protected:
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void place_label();

  QImage m_normal_image, m_mouseon_image;
  QLabel* m_lbl_edit = nullptr;
  QWidget* m_form = nullptr;
};

// A vertical splitter bar that resizes the control on its left by dragging; its colour is
// painted solid (also over a blurred backdrop).
class TznSplitter : public QWidget {
  Q_OBJECT
 public:
  explicit TznSplitter(QWidget* parent = nullptr);
  void set_blurred(bool flag);
  bool blurred() const { return m_blurred; }
  QColor color() const { return m_color; }
  void set_color(const QColor& c);
  // The control whose width the drag changes, and the smallest width of it and of the space
  // right of the splitter.
  void set_control(QWidget* control) { m_control = control; }
  int min_size() const { return m_min_size; }
  void set_min_size(int v) { m_min_size = v; }
  // Runs after every width change of the control.
  std::function<void()> on_moved;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

  bool m_blurred = false;
  QColor m_color{Qt::white};
  QWidget* m_control = nullptr;
  int m_min_size = 30;
  bool m_dragging = false;
  int m_drag_start_x = 0, m_start_width = 0;
};
