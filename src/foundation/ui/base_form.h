// The themed dialog base: a frameless window with a 1-pixel border line, its own caption and
// close button, a row of owner-drawn bottom buttons and membership of the message bus, so that
// it follows theme and language changes. Subclasses build themselves in hooks that the base
// calls in a fixed order.
//
// Dialogs are made with TznBaseForm::create<T>(args...): the subclass is constructed first and
// the base's construction steps (do_init, bus registration, theme, layout) run after it, so the
// hooks reach the subclass; freeing runs do_uninit before the subclass is torn down.
#pragma once

#include <QDialog>
#include <QImage>
#include <QList>
#include <QPointer>
#include <utility>

class QLabel;
class TznButton;
class TznCloseButton;
class TznGradientPanel;
class TznPageButton;

// Modal results.
enum TznModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
  mrClose = 8,
  mrAll = 12,
  mrNoToAll = 13,
  mrYesToAll = 14,
};

template <class T>
class TznFormImpl;

class TznBaseForm : public QDialog {
  Q_OBJECT
 public:
  template <class T, class... A>
  static T* create(A&&... args);

  ~TznBaseForm() override;

  // Bottom buttons: parent colour, corner radius 3, the UI font at 10 pt, the standard size.
  TznButton* add_button(const QString& caption, bool is_default, bool is_cancel);
  QSize button_size() const;
  const QList<TznButton*>& buttons() const { return m_buttons; }

  int scale(double value) const;
  int scale_font_size(double size) const;

  void place_controls();
  void theme_changed();
  // A change of the window's PPI: theme, layout and do_ppi_changed, with updates held back.
  void ppi_changed();

  bool show_close() const { return m_show_close; }
  void set_show_close(bool show);

  QString caption() const { return windowTitle(); }
  void set_caption(const QString& caption) { setWindowTitle(caption); }

  int modal_result() const { return m_modal_result; }
  // Stores the result; a result other than mrNone ends a modal run (not a modeless window).
  void set_modal_result(int result);
  // Shows the window modally, centred on the main window; returns the modal result.
  int show_modal();
  // Shows the window without a modal loop; optionally on top of others and without taking
  // the activation.
  void show_modeless(bool on_top = false, bool activate = true);
  bool in_modal() const { return m_in_modal; }

  int top_offs() const { return m_top_offs; }
  int top_border() const { return m_top_border; }
  int real_top() const { return m_real_top; }
  // The first row of the client area for aligned children: below the border band and line.
  int client_top() const;
  bool inited() const { return m_inited; }
  bool active() const { return m_active; }
  QColor color() const { return m_color; }
  QColor border_color() const { return m_border_color; }
  QColor inactive_border_color() const { return m_inactive_border_color; }
  QLabel* cap_label() const { return m_cap_label; }
  TznCloseButton* close_btn() const { return m_close_btn; }

  // The client size (the window has no frame of its own).
  void set_client_size(int w, int h);

  // The main window, on which dialogs centre; set by the main window.
  static void set_main_form(QWidget* form);
  static QWidget* main_form();
  void center_on_main_form();
  // Where a window of rectangle r goes to lie inside the work area (its top-left first).
  static QPoint keep_inside(const QRect& r, const QRect& work);

  // The hooks, public so that owners and tests can re-run a layout.
  virtual void do_ppi_changed() {}

 protected:
  explicit TznBaseForm(QWidget* owner = nullptr);

  virtual void do_init() {}
  virtual void do_uninit() {}
  virtual void do_theme_changed() {}
  virtual void do_place_controls() {}
  virtual void do_language_changed() {}
  // Other messages of the bus and plain messages posted to the window.
  virtual void do_message(int msg, qintptr wparam, qintptr lparam) {}

  bool event(QEvent* e) override;
  bool eventFilter(QObject* obj, QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void reject() override;

  void close_clicked();
  // The theme's colours on a paged dialog's left panel: its gradient, its page buttons (the
  // selected one marked by a bar of bar_color) and the labels and check boxes of every page.
  void theme_paged_panel(TznGradientPanel* panel, const QList<TznPageButton*>& buttons,
                         const QList<QWidget*>& pages, const QColor& bar_color);
  // The mark of a drop-down field: the second folder-flag picture for the theme and the PPI.
  QImage dropdown_mark() const;

  QColor m_border_color;
  QColor m_inactive_border_color;
  int m_top_offs = 0;
  TznCloseButton* m_close_btn = nullptr;
  bool m_show_close = true;
  QLabel* m_cap_label = nullptr;
  QList<TznButton*> m_buttons;
  int m_top_border = 0;
  bool m_active = false;
  bool m_inited = false;
  int m_real_top = 0;
  QColor m_color;
  int m_modal_result = mrNone;
  bool m_in_modal = false;
  int m_last_ppi = 0;

 private:
  template <class T>
  friend class TznFormImpl;
  void init_form();    // the steps after the subclass's constructor
  void uninit_form();  // the steps before the subclass's destructor
  bool m_uninited = false;
};

// The most derived class of every dialog: runs the base's construction steps once the whole
// object exists and its freeing steps before any part of it is torn down.
template <class T>
class TznFormImpl final : public T {
 public:
  template <class... A>
  explicit TznFormImpl(A&&... args) : T(std::forward<A>(args)...) {
    this->init_form();
  }
  ~TznFormImpl() override { this->uninit_form(); }
};

template <class T, class... A>
T* TznBaseForm::create(A&&... args) {
  return new TznFormImpl<T>(std::forward<A>(args)...);
}
