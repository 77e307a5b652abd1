// TMindmapSelectStyleForm: the single style picker of the mind-map windows, a column of five
// picture buttons (logic chart, balance chart, timeline, tree chart, org chart) that drops
// below a window's style button. Choosing a style other than the current one tells the
// delegate; any choice, a lost activation, the close of the window it was opened for and the
// end of the program close it. Made on first use, it lives until the program ends. Main thread
// only.
#pragma once

#include <QPointer>
#include <QRect>

#include "foundation/ui/base_form.h"

class TznButton;

class IznMindmapSelectStyleFormDelegate {
 public:
  virtual ~IznMindmapSelectStyleFormDelegate() = default;
  // A style other than the current one was chosen (0 to 4).
  virtual void style_selected(int style) = 0;
};

class TMindmapSelectStyleForm : public TznBaseForm {
 public:
  static constexpr int style_count = 5;

  IznMindmapSelectStyleFormDelegate* delegate() const { return m_delegate; }
  void set_delegate(IznMindmapSelectStyleFormDelegate* d) { m_delegate = d; }
  int cur_style() const { return m_cur_style; }
  void set_cur_style(int style);
  // The window whose close cancels the picker (the one it was opened for); null for none.
  QWidget* owner_window() const { return m_owner_window; }
  void set_owner_window(QWidget* window);

  // A button was chosen: the delegate hears of a new style, then the picker closes.
  void done(int style);
  // Hides the picker and forgets its delegate and owner window.
  void cancel();
  // Sizes the picker and gives the buttons their places, colours and pictures.
  void update_buttons();

  TznButton* button(int style) const { return style >= 0 && style < style_count ? m_style_buttons[style] : nullptr; }
  // The picture name of a button: "mindmap_style" + (style + 1), "n" for a style that is not
  // the current one, "_w" in the dark theme.
  static QString image_name(int style, bool current, bool dark);

  void do_ppi_changed() override { update_buttons(); }

 protected:
  TMindmapSelectStyleForm();
  void do_init() override;
  void do_theme_changed() override { update_buttons(); }
  void do_message(int msg, qintptr wparam, qintptr lparam) override;
  bool event(QEvent* e) override;
  bool eventFilter(QObject* obj, QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  IznMindmapSelectStyleFormDelegate* m_delegate = nullptr;
  TznButton* m_style_buttons[style_count] = {};
  int m_cur_style = 0;
  QPointer<QWidget> m_owner_window;
};

// The single picker, made on first use.
TMindmapSelectStyleForm* select_style_form();
// The picker when it was made, else null (nothing is made).
TMindmapSelectStyleForm* select_style_form_if_made();
// Places the picker 2 pixels below the anchor (screen coordinates), centred on it, with the
// current style and the delegate, and shows it. The picker closes when owner_window closes.
void show_select_style_form(int cur_style, const QRect& anchor, IznMindmapSelectStyleFormDelegate* delegate,
                            QWidget* owner_window = nullptr);
// Closes the picker when it is open for this delegate (its window goes away).
void cancel_select_style_form_of(IznMindmapSelectStyleFormDelegate* delegate);
// Frees the picker at the end of the program.
void free_select_style_form();
