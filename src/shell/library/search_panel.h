// The rounded search field on the folder tree's "search" row: a one-line editor with a
// magnifier drawn beside it and a clear button. Typing searches one second after the last
// change, Enter at once; Escape cancels the search and keeps the text. Everything is drawn and
// placed shifted by offset_y, so a row scrolled partly under the tree's fixed header shows the
// field cut at the header line.
#pragma once

#include "foundation/ui/base_view.h"

class TznRVSingleLineEditor;
class TznClearButton;
class QKeyEvent;

class IznSearchPanelDelegate {
 public:
  virtual ~IznSearchPanelDelegate() = default;
  virtual void search_panel_search(const QString& keyword) = 0;
  virtual void search_panel_cleared() = 0;
  virtual void search_panel_cancelled() = 0;
  virtual void search_panel_focus_changed() = 0;
};

class TznSearchPanel : public TznBaseView {
 public:
  IznSearchPanelDelegate* delegate() const { return m_delegate; }
  void set_delegate(IznSearchPanelDelegate* d) { m_delegate = d; }
  int offset_y() const { return m_offset_y; }
  void set_offset_y(int v);
  int should_height() const { return m_should_height; }
  void set_should_height(int v);

  void lang_changed();
  void clear();
  // Empties the field without reporting it or taking the focus (the box is being hidden).
  void reset();
  void focus_search();
  bool focused_search() const;
  void enable(bool enabled);
  bool can_undo() const;
  bool can_redo() const;
  bool can_copy() const;
  bool can_paste() const;
  void undo();
  void redo();
  void cut();
  void copy();
  void delete_();
  void paste();
  void sel_all();

  QString text() const;
  TznRVSingleLineEditor* editor() const { return m_search_edit; }
  TznClearButton* clear_button() const { return m_btn_clear; }

  // Runs the search for the field's text now (the delayed search's target).
  void search_now();

 protected:
  TznSearchPanel(QWidget* owner, QWidget* form);

  void create_controls(QWidget* form) override;
  void free_controls() override;
  int draw_content() override;
  void arrange_controls() override;
  void apply_theme() override;

 private:
  void text_changed();
  bool key_down(QKeyEvent* e);
  void edit_focus_changed();
  QImage icon() const;

  TznRVSingleLineEditor* m_search_edit = nullptr;
  TznClearButton* m_btn_clear = nullptr;
  bool m_form_activate = true;
  IznSearchPanelDelegate* m_delegate = nullptr;
  int m_offset_y = 0;
  int m_should_height = 0;
  QObject* m_search_context = nullptr;  // the delayed search's context
};
