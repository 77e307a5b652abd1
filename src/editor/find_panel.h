// The find and replace bar over the top of the editor view, as the view sees it: the delegate
// that the view implements and the bar's operations that the view calls. The bar decides when
// a search starts, continues or is reset; the view carries the requests to the sheet editor.
#pragma once

#include <QString>
#include <QWidget>

class TznRVSingleLineEditor;

class IznFindReplacePanelDelegate {
 public:
  virtual ~IznFindReplacePanelDelegate() = default;
  // A search with a text different from the last one: from the start of the sheet.
  virtual void find_panel_find_start(const QString& text) = 0;
  // The same text again: the next match.
  virtual void find_panel_find_next(const QString& text) = 0;
  virtual void find_panel_find_prior(const QString& text) = 0;
  // The search text was emptied or cleared: drop the match.
  virtual void find_panel_find_reset() = 0;
  virtual void find_panel_replace(const QString& text, const QString& replace_text) = 0;
  virtual void find_panel_replace_all(const QString& text, const QString& replace_text) = 0;
  virtual void find_panel_closed() = 0;
  // A box got or lost the focus.
  virtual void find_panel_focus_changed() = 0;
  // The pointer is in the bar's top-right corner (over the window's caption buttons).
  virtual void find_panel_mouse_in_corner() = 0;
};

class TznFindPanelBase : public QWidget {
 public:
  IznFindReplacePanelDelegate* delegate() const { return m_delegate; }
  void set_delegate(IznFindReplacePanelDelegate* d) { m_delegate = d; }

  // Opens without or with the replace row; the search box gets the focus.
  virtual void open_find() = 0;
  virtual void open_replace() = 0;
  virtual void close() = 0;
  // Hidden at once, top = minus the height; find_panel_closed.
  virtual void close_immediatelly() = 0;
  // Empties both boxes, then closes.
  virtual void clear_and_close() = 0;
  virtual void focus_search() = 0;
  // The editor's text column in the bar's coordinates; the boxes line up with it.
  virtual void set_margin(int margin_left, int content_width) = 0;
  virtual void place_controls() = 0;
  virtual void theme_changed() = 0;
  virtual void lang_changed() = 0;
  // The main window is active: the focused box's frame takes the accent colour only then.
  virtual void form_activate(bool activate) = 0;
  // Visible, and one of its boxes has the focus.
  virtual bool focused_editor() const = 0;
  // The search box's current text.
  virtual QString last_find_text() const = 0;
  // The box that has the focus (the search box first), none when neither has it.
  virtual TznRVSingleLineEditor* focused_box() const = 0;

  // ---- edit routing, on the focused box; nothing when neither box has the focus
  bool can_undo() const;
  bool can_redo() const;
  bool can_cut() const;
  bool can_paste() const;
  void undo();
  void redo();
  void cut();
  void copy();
  void paste();
  void delete_selection();
  void select_all();

 protected:
  using QWidget::QWidget;

 private:
  IznFindReplacePanelDelegate* m_delegate = nullptr;
};

// Makes the editor view's bar, hidden, with its owner as parent.
TznFindPanelBase* create_find_panel(QWidget* owner, QWidget* form);
