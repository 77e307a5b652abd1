// The frameless windows' menu bar: a flat bar of drop-down buttons, one per pop-up menu, that
// also draws the window's caption buttons (close, maximise or restore, minimise, and a hide
// button), drags the window by its empty area, and slides away when the pointer leaves it.
//
// Auto-hiding runs on the timer driver: every 500 ms (and whenever a drop-down menu closes) the
// pointer is checked against the hot area (the bar extended 2 px upwards); outside it, with no
// drag and no open drop-down, hide_me is scheduled 1000 ms later with the deferred calls, and
// slides the bar up in 150 ms. Entering the bar cancels it. Main thread only.
#pragma once

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "foundation/ui/timer_driver.h"

class QMenu;
class TznMenuBar;

// A drop-down button of the bar.
class TznToolButton : public QWidget {
 public:
  TznToolButton(TznMenuBar* bar, QMenu* menu, const QString& caption);

  QMenu* drop_down_menu() const { return m_menu.data(); }
  const QString& caption() const { return m_caption; }
  bool hot() const { return m_hot; }
  bool pressed() const { return m_pressed; }
  void click_me() {}  // a drop-down button has no click of its own

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  friend class TznMenuBar;
  TznMenuBar* m_bar;
  QPointer<QMenu> m_menu;
  QString m_caption;
  bool m_hot = false;
  bool m_pressed = false;
};

class TznMenuBar : public QWidget {
 public:
  // The bar is a child of parent; form is the window whose caption buttons it draws.
  TznMenuBar(QObject* owner, QWidget* form, QWidget* parent);
  ~TznMenuBar() override;

  // One drop-down button per menu, in order, with the matching caption.
  void set_menus(const QList<QMenu*>& menus, const QStringList& captions);
  // Takes a menu off its button (the owner frees or replaces it).
  void drop_menu(QMenu* menu);
  const QList<TznToolButton*>& buttons() const { return m_buttons; }

  bool show_minimize_button() const { return m_show_minimize_button; }
  void set_show_minimize_button(bool v);
  bool show_hide_button() const { return m_show_hide_button; }
  void set_show_hide_button(bool v);
  bool hide_button_right() const { return m_hide_button_right; }
  void set_hide_button_right(bool v);
  void set_on_hidebtn_click(std::function<void()> handler) { m_on_hidebtn_click = std::move(handler); }

  void show_me();
  void show_me_immediatelly();
  // Opens the first button's menu as a press on the button would (Alt alone).
  void dropdown_first();
  void hide_me();
  void hide_me_force();
  void check_mouse_pos();
  // The closed callback of the drop-down menus.
  void menu_closed();

  // ---- state, for the owner and tests
  int indent() const;
  bool hiding() const { return m_hiding; }
  bool ignore_mouseout() const { return m_ignore_mouseout; }
  bool dropdown_open() const;
  QRect close_rect() const { return m_close_rect; }
  QRect max_rect() const { return m_max_rect; }
  QRect min_rect() const { return m_min_rect; }
  QRect hidebtn_rect() const { return m_hidebtn_rect; }
  const TznUiTimer& timer() const { return m_timer; }
  // The bar's rectangle extended 2 px upwards, in global coordinates.
  QRect hot_area() const;

  // Paints a drop-down button (the buttons call it).
  void draw_button(QPainter& p, TznToolButton* button);

  static constexpr int check_interval_ms = 500;
  static constexpr int hide_delay_ms = 1000;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  friend class TznToolButton;
  void draw_bar(QPainter& p);
  void update_rects();
  void layout_buttons();
  void dropdown_popup(QMenu* menu);
  void button_hot(TznToolButton* button);
  void clear_buttons();
  bool in_full_screen() const;
  bool window_zoomed() const;  // maximised or full screen
  bool cursor_in_hot_area() const;
  // Slides to top y in ms; false when the bar was freed meanwhile (touch nothing then).
  bool slide_to(int y, unsigned ms);
  void post_to_form(std::function<void(QWidget*)> action);

  QWidget* m_form;
  bool m_ignore_mouseout = false;
  bool m_hiding = false;
  QRect m_close_rect;
  bool m_in_close = false, m_down_close = false;
  QRect m_max_rect;
  bool m_in_max = false, m_down_max = false;
  QRect m_min_rect;
  bool m_in_min = false, m_down_min = false;
  QRect m_hidebtn_rect;
  bool m_in_hidebtn = false, m_down_hidebtn = false;
  bool m_show_minimize_button = true;
  bool m_show_hide_button = false;
  bool m_hide_button_right = false;
  std::function<void()> m_on_hidebtn_click;
  TznUiTimer m_timer;
  bool m_destroying = false;
  QList<TznToolButton*> m_buttons;
  QList<QMetaObject::Connection> m_menu_connections;
};
