// The "/" markup popup: twenty markup commands in a grid of four rows and five columns, each
// cell with a sample of its mark and its name. It never takes the focus: the sheet editor shows
// it at the caret and forwards its keys; a chosen cell goes to the delegate.
#pragma once

#include "editor/insight_popup.h"
#include "foundation/ui/base_form.h"

class TznRVEditor;

class IznInsightFormDelegate {
 public:
  virtual ~IznInsightFormDelegate() = default;
  virtual void insight_form_chosen(int row, int col) = 0;
};

class TInsightForm : public TznBaseForm, public IznInsightPopup {
  Q_OBJECT
 public:
  static constexpr int row_count = 4;
  static constexpr int col_count = 5;

  int cur_row() const { return m_cur_row; }
  int cur_col() const { return m_cur_col; }
  IznInsightFormDelegate* delegate() const { return m_delegate; }
  void set_delegate(IznInsightFormDelegate* d) { m_delegate = d; }

  // Clears the highlight and shows the window without activating it.
  void show_noactive();
  void key_up();
  void key_down();
  void key_left();
  void key_right();
  // 1 to 5: that column of the highlighted row is chosen (the row may still be -1) and the
  // popup hides; other numbers do nothing.
  void key_number(int number);

  // The cell under a point of the client area, clamped to the grid.
  QPoint cell_at(const QPoint& pos) const;
  // The client rectangle of a cell.
  QRect cell_rect(int row, int col) const;

  // ---- IznInsightPopup
  bool insight_visible() const override { return isVisible(); }
  QSize insight_size() const override { return size(); }
  void insight_show_at(const QPoint& top_left) override;
  void insight_hide() override { hide(); }
  void insight_move(int key) override;
  bool insight_has_highlight() const override { return m_cur_row >= 0; }
  bool insight_row_highlighted() const override { return m_cur_row >= 0; }
  void insight_apply() override;
  void insight_digit(int digit) override { key_number(digit); }

  void do_ppi_changed() override { calc_size(); }

 protected:
  explicit TInsightForm(QWidget* owner = nullptr);
  template <class T>
  friend class TznFormImpl;

  void do_init() override;
  void do_place_controls() override { calc_size(); }
  void do_language_changed() override { calc_size(); }

  void paintEvent(QPaintEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void calc_size();
  void choose(int row, int col);
  int grid_top() const;
  void draw_cell(QPainter& p, int row, int col);

  int m_cur_row = -1;
  int m_cur_col = 0;
  IznInsightFormDelegate* m_delegate = nullptr;
};

// The popup of a sheet editor: made with the editor's window as owner, installed in the editor
// and sending its choices to it. The popup lives as long as the editor.
TInsightForm* create_insight_form(TznRVEditor* editor);
