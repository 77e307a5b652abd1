// The find and replace bar that slides down over the top of the editor view: the search box
// and, with the replace row, the replace box with Replace and All. It decides when a search
// starts, continues or is reset (typing searches after a second's pause, Enter at once) and
// tells its delegate; the editor view carries the requests to the sheet editor.
#pragma once

#include <QRectF>

#include "editor/find_panel.h"

class TznButton;
class TznClearButton;
class TznLeftArrowButton;
class TznRightArrowButton;
class TznUpArrowButton;
class TznDownArrowButton;

class TznFindReplacePanel : public TznFindPanelBase {
 public:
  TznFindReplacePanel(QWidget* owner, QWidget* form);
  ~TznFindReplacePanel() override;

  void open_find() override;
  void open_replace() override;
  void close() override;
  void close_immediatelly() override;
  void clear_and_close() override;
  void focus_search() override;
  void set_margin(int margin_left, int content_width) override;
  void place_controls() override;
  void theme_changed() override;
  void lang_changed() override;
  void form_activate(bool activate) override;
  bool focused_editor() const override;
  QString last_find_text() const override;
  TznRVSingleLineEditor* focused_box() const override;

  // One search now: the next match of the remembered text, else from the start.
  void search();
  bool show_replace() const { return m_show_replace; }
  bool search_pending() const { return m_search_waiting; }

  TznRVSingleLineEditor* search_edit() const { return m_search_edit; }
  TznRVSingleLineEditor* replace_edit() const { return m_replace_edit; }
  TznClearButton* btn_clear() const { return m_btn_clear; }
  TznLeftArrowButton* btn_prior() const { return m_btn_prior; }
  TznRightArrowButton* btn_next() const { return m_btn_next; }
  TznUpArrowButton* btn_close() const { return m_btn_close; }
  TznDownArrowButton* btn_more() const { return m_btn_more; }
  TznButton* btn_replace() const { return m_btn_replace; }
  TznButton* btn_all() const { return m_btn_all; }
  QRectF search_text_rect() const { return m_search_text_rect; }
  QRectF replace_text_rect() const { return m_replace_text_rect; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

 private:
  void open(bool replace);
  void delayed_search();
  void cancel_search();
  void search_changed();
  bool edit_key_down(QKeyEvent* e);
  void edit_focus_changed();
  void prior_click();
  void replace_click();
  void all_click();
  void clear_click();
  void more_click();
  int px(double v) const;

  int m_margin_left = 0;
  int m_content_width = 0;
  QRectF m_search_text_rect;
  QRectF m_replace_text_rect;
  TznRVSingleLineEditor* m_search_edit = nullptr;
  TznRVSingleLineEditor* m_replace_edit = nullptr;
  TznClearButton* m_btn_clear = nullptr;
  TznLeftArrowButton* m_btn_prior = nullptr;
  TznRightArrowButton* m_btn_next = nullptr;
  TznUpArrowButton* m_btn_close = nullptr;
  TznDownArrowButton* m_btn_more = nullptr;
  TznButton* m_btn_replace = nullptr;
  TznButton* m_btn_all = nullptr;
  bool m_form_activate = true;
  QString m_last_find_text;
  bool m_show_replace = false;
  bool m_search_waiting = false;
  QWidget* m_form = nullptr;
};
