// TznRVEdit: our rich-text editing control. The sheet editor, the one-line editor and the
// mind-map topic editor derive from it and override its hooks. Operations by group:
//
//   Document   doc(): items, paragraphs, tags, hints, add_nl, clear, indexes (rv_document.h);
//              get_line_count, get_item_style/text/tag, is_para_start, get_item_para, ...
//   Styles     rvs(): text and paragraph styles, derived styles (rv_style.h); format(),
//              format_tail() after changing them; set_ppi (points and 96-PPI lengths)
//   Editing    insert_text_w (virtual), insert_text_typing (virtual), delete_selection,
//              apply_text_style / apply_para_style (+ _no_scrolling), set_item_tag_ed;
//              every change ends in do_change() (virtual; emits changed())
//   Selection  get_selection_bounds (raw or normalised), set_selection_bounds (caret hook and
//              scrolling), set_selection_bounds_no_scrolling, selection_exists, get_sel_text,
//              select_all; events selection_changed / caret_moved (lock_selection_events)
//   Caret      change_caret (virtual hook: may move the caret), is_flag_item and
//              item_starts_line (virtual item tests), editing() while a typed move is reported,
//              caret_step, caret colour, width and extra height
//   Keys/mouse key_down (virtual, Qt key event; true = handled), key_press (virtual, typed
//              text), the Qt mouse handlers (overridable), IME through inputMethodEvent
//   Scrolling  v_scroll_pos, v_scroll_max, set_v_scroll_pos, doc_height, show_rectangle
//              (virtual), scroll_rect_into_view (margins), v_scrolled, wheel step, margins
//   Geometry   para_top, item_bottom, get_item_coords, first/last_visible_item, caret_rect
//   Painting   on_draw_para_back, on_draw_style_text, on_draw_text_back (each may suppress the
//              default), paint_after; selected paragraph breaks get a mark
//   Undo       undo / redo (virtual, one step each), undo_step / redo_step with the touched
//              items, begin/end_ignore_undo, begin_undo_custom_group + set_undo_group_mode,
//              the lists themselves through doc()
//   Clipboard  copy, cut, paste (virtual): plain text, paragraphs joined by LF
//   Search     search_text (forward or backward, ignoring case)
//   Update     begin_update / end_update: no painting or scroll-range work until the end
//
// Lengths are device pixels. Paragraphs are laid out lazily with one QTextLayout each; the
// heights of paragraphs not yet laid out are estimated.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QTextCharFormat>
#include <QTimer>
#include <limits>
#include <memory>
#include <vector>

#include "platform/richview/rv_document.h"
#include "platform/richview/rv_style.h"

class QTextLayout;

namespace plat {

// What caused a caret placement; the caret hook may change item and offs.
struct TznRVCaretPlacement {
  int item = -1;
  int offs = 0;
  bool check_pos = false;    // a user placement (key, mouse, set_selection_bounds)
  bool moving_left = false;  // caused by moving left
  bool edited = false;       // caused by typing
};

class TznRVEdit : public QAbstractScrollArea, protected IznRVDocumentObserver {
  Q_OBJECT

 public:
  explicit TznRVEdit(QWidget* parent = nullptr);
  ~TznRVEdit() override;

  TznRVDocument& doc() { return m_doc; }
  const TznRVDocument& doc() const { return m_doc; }
  TznRVStyle& rvs() { return m_rvs; }
  const TznRVStyle& rvs() const { return m_rvs; }

  // ---- document shortcuts named as the editors use them
  int get_line_count() const { return m_doc.item_count(); }
  int get_item_style(int i) const { return m_doc.get_item_style(i); }
  QString get_item_text_w(int i) const { return m_doc.get_item_text(i); }
  QString get_item_tag(int i) const { return m_doc.get_item_tag(i); }
  bool is_para_start(int i) const { return m_doc.is_para_start(i); }
  int get_item_para(int i) const { return m_doc.get_item_para(i); }
  void add_nl(const QString& text, int style_no, int para_no = -1, const QString& tag = {}) {
    m_doc.add_nl(text, style_no, para_no, tag);
  }
  void reserve_items(int items, int paras) { m_doc.reserve(items, paras); }
  void clear();  // document, selection, undo lists

  // ---- layout
  void format();       // styles or content changed wholesale: lay out again (lazily)
  void format_tail() { format(); }
  void set_ppi(int ppi);
  int ppi() const { return m_ppi; }
  void set_margins(int left, int top, int right, int bottom);  // 96-PPI pixels
  int scaled(int len96) const;
  int text_width() const;
  void begin_update();
  void end_update();
  bool updating() const { return m_update_depth > 0; }
  int laid_out_count() const;  // paragraphs with a layout (for tests and benchmarks)
  qint64 layouts_made() const { return m_layouts_made; }  // paragraph layouts made so far (the same)

  // ---- scrolling and geometry (document coordinates include the top margin)
  int doc_height() const;
  int v_scroll_pos() const;
  int v_scroll_max() const;
  void set_v_scroll_pos(int y);
  void set_wheel_step(int step) { m_wheel_step = step; }
  int para_top(int para) const;
  int para_height(int para) const;
  int item_bottom(int item) const;
  bool get_item_coords(int item, QRect& doc_rect) const;  // the item's first piece
  int first_visible_item() const;
  int last_visible_item() const;
  QRect caret_rect() const;  // client coordinates
  // Scrolls so that the rectangle (document coordinates) is visible, keeping margin_top above
  // and margin_bottom below it where the document allows.
  void scroll_rect_into_view(const QRect& doc_rect, int margin_top = 0, int margin_bottom = 0);
  // The client position of a document place (item, offs) and the place under a client point.
  bool hit_test(const QPoint& client, int& item, int& offs) const;

  // ---- selection and caret
  void get_selection_bounds(int& si, int& so, int& ei, int& eo, bool normalize) const {
    m_doc.get_selection_bounds(si, so, ei, eo, normalize);
  }
  void set_selection_bounds(int si, int so, int ei, int eo);
  void set_selection_bounds_no_scrolling(int si, int so, int ei, int eo);
  bool selection_exists() const { return m_doc.selection_exists(); }
  QString get_sel_text() const { return m_doc.get_sel_text(); }
  void select_all();
  void deselect();
  void lock_selection_events() { ++m_sel_lock; }
  void unlock_selection_events() { if (m_sel_lock > 0) --m_sel_lock; }
  bool editing() const { return m_editing; }
  // Moves (item, offs) one character right or left, to the next or previous visible
  // paragraph at an end; false when there is none.
  bool caret_step(int& item, int& offs, bool right) const;
  void set_caret_color(const QColor& c) { m_caret_color = c; }
  void set_caret_width(int w) { m_caret_width = w; }
  void set_caret_extra_height(int h) { m_caret_extra_height = h; }
  void set_selection_color(const QColor& c) { m_sel_color = c; }
  // The mark after a line whose paragraph break is selected (width in 96-PPI pixels).
  void set_break_mark(int width, const QColor& c) {
    m_break_mark_width = width;
    m_break_mark_color = c;
  }
  void set_read_only(bool ro) { m_read_only = ro; }
  bool read_only() const { return m_read_only; }
  void scroll_to_caret();
  // Schedules the repaint of what changed since the last call: the replaced paragraphs (and
  // their neighbours, whose block painting follows theirs), everything below them when they
  // moved it, the old and new caret and the rows where the selection changed. Outside an update
  // bracket; end_update calls it. A full repaint is viewport()->update().
  void update_changed();
  // Schedules the repaint of the rows between two client ys (full view width).
  void update_rows(int client_top, int client_bottom);

  // ---- editing
  virtual void insert_text_w(const QString& text, bool caret_before = false);
  virtual void insert_text_typing(const QString& text);
  bool delete_selection();
  void apply_text_style(int style_no);
  void apply_text_style_no_scrolling(int style_no);
  void apply_para_style(int para_no);
  void apply_para_style_no_scrolling(int para_no);
  void set_item_tag_ed(int item, const QString& tag);
  // Re-styling without scrolling: see TznRVDocument::restyle_paras. False when nothing changed.
  bool restyle_paras(int first_para, std::vector<TznRVItem> items);
  void set_item_style_no(int item, int style_no) { m_doc.set_item_style_no(item, style_no); }

  // ---- undo
  virtual void undo();
  virtual void redo();
  bool undo_step(int* first_item = nullptr, int* last_item = nullptr);
  bool redo_step(int* first_item = nullptr, int* last_item = nullptr);
  void begin_ignore_undo() { m_doc.begin_ignore_undo(); }
  void end_ignore_undo() { m_doc.end_ignore_undo(); }
  void begin_undo_custom_group(const QString& name) { m_doc.begin_undo_custom_group(name); }
  void set_undo_group_mode(bool on) { m_doc.set_undo_group_mode(on); }
  void clear_undo() { m_doc.clear_undo(); }

  // ---- clipboard and search
  virtual void copy();
  virtual void cut();
  virtual void paste();
  bool can_paste() const;
  bool search_text(const QString& text, bool forward, bool ignore_case = true);

  QVariant inputMethodQuery(Qt::InputMethodQuery q) const override;

 Q_SIGNALS:
  void selection_changed();
  void caret_moved();
  void v_scrolled();
  void changed();
  void entered();
  void exited();

 protected:
  // ---- hooks
  virtual void change_caret(TznRVCaretPlacement& placement) {}
  virtual bool is_flag_item(int item) const { return false; }
  virtual bool item_starts_line(int item) const;
  virtual void show_rectangle(const QRect& doc_rect) { scroll_rect_into_view(doc_rect); }
  virtual bool key_down(QKeyEvent* e);
  virtual void key_press(const QString& text);
  virtual void do_change() { Q_EMIT changed(); }
  // Set by a subclass whose do_change re-styles the paragraph a key was typed in: the caret is
  // then scrolled to and the change repainted after do_change, so that the paragraph is laid
  // out once, in its final styles, rather than once before and once after the re-styling.
  void set_restyles_typing(bool v) { m_restyles_typing = v; }
  // Painting hooks; clear do_default to suppress the control's own drawing. Rectangles are
  // client coordinates; the paragraph rectangle spans the text column without the border
  // offsets.
  virtual void on_draw_para_back(QPainter& p, int first_item, int para_no, const QRect& rect, bool& do_default) {}
  virtual void on_draw_style_text(QPainter& p, int item, int style_no, bool& do_default) {}
  virtual void on_draw_text_back(QPainter& p, int item, int style_no, const QRect& piece, bool& do_default) {}
  virtual void paint_after(QPainter& p) {}
  // The top (client y) from which paragraphs are painted for a repaint that starts at
  // client_top: the owner may paint across several paragraphs from an earlier one.
  virtual int paint_from_y(int client_top) const { return client_top; }

  // ---- Qt
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void inputMethodEvent(QInputMethodEvent* e) override;

  void doc_paras_replaced(int first, int old_count, int new_count) override;

 private:
  struct Box;
  enum class Move { Left, Right, WordLeft, WordRight, Up, Down, PageUp, PageDown, Home, End, DocStart, DocEnd };

  Box& box(int para) const;
  void check_width() const;
  void ensure_layout(int para) const;
  int estimate(int para) const;
  // A text style's measures for the height estimates.
  struct FontMeasure {
    TznRVTextStyle style;
    int ppi = -1;
    int average_width = 0;
    int height = 0;
  };
  const FontMeasure& font_measure(int text_style_no) const;
  struct CharFormat {
    TznRVTextStyle style;
    int ppi = -1;
    QTextCharFormat format;
  };
  const QTextCharFormat& char_format(int text_style_no) const;
  mutable std::vector<CharFormat> m_char_formats;  // by text style number
  void ensure_tops() const;
  void mark_tops_dirty(int from_para) const;
  int para_at_y(int doc_y) const;  // the paragraph that covers a document y
  void layout_visible() const;
  int full_to_lay(const Box& b, int full) const;
  int lay_to_full(const Box& b, int lay, bool last) const;
  void caret_at(int para, int full, int& item, int& offs) const;
  void caret_para_full(int& para, int& full) const;
  bool para_visible(int para) const;
  void place_caret(int para, int full, bool extend, bool moving_left, bool edited = false, bool check = true);
  void apply_selection(const TznRVSelection& s, bool scroll, bool edited);
  void after_edit(bool edited, bool scroll = true);
  void move_caret(Move m, bool extend);
  void delete_char(bool forward);
  QRect caret_doc_rect() const;
  void select_word_at(int para, int full);
  void refresh();
  void update_scrollbars();
  void restart_blink();
  void note_moved_from(int para) const { m_moved_from = std::min(m_moved_from, std::max(0, para)); }
  void forget_changes();

  TznRVDocument m_doc;
  TznRVStyle m_rvs;
  mutable std::vector<std::unique_ptr<Box>> m_boxes;
  mutable std::vector<FontMeasure> m_font_measures;  // by text style number
  mutable std::vector<int> m_tops;  // para tops without the top margin; size = paras + 1
  // The first paragraph whose top may be out of date (kTopsClean: none).
  static constexpr int kTopsClean = std::numeric_limits<int>::max();
  mutable int m_tops_dirty_from = 0;
  mutable int m_layout_width = -1;
  mutable qint64 m_layouts_made = 0;
  int m_ppi = 96;
  int m_margin_left = 0, m_margin_top = 0, m_margin_right = 0, m_margin_bottom = 0;
  int m_update_depth = 0;
  bool m_restyles_typing = false;
  int m_sel_lock = 0;
  int m_wheel_step = 3;
  int m_wheel_accum = 0;  // wheel units not yet a whole notch
  bool m_editing = false;
  bool m_read_only = false;
  bool m_mouse_selecting = false;
  int m_goal_x = -1;
  QColor m_caret_color = QColor(0xC6, 0x8E, 0x2A);
  QColor m_sel_color = QColor(0xAD, 0xD6, 0xFF);
  int m_caret_width = 2;
  int m_caret_extra_height = 0;
  bool m_caret_on = true;
  QTimer m_blink;
  QString m_preedit;
  // What changed since update_changed last scheduled a repaint: the replaced paragraphs
  // [m_dirty_from, m_dirty_to), the first paragraph whose top moved (kTopsClean: none) and
  // whether only a full repaint will do; the caret and selection as last scheduled.
  int m_dirty_from = kTopsClean, m_dirty_to = -1;
  mutable int m_moved_from = kTopsClean;
  mutable bool m_dirty_all = true;
  bool m_repaint_posted = false;  // a refresh is queued for changes made outside a bracket
  QRect m_shown_caret;  // document coordinates
  int m_shown_sel_a = 0, m_shown_sel_b = 0;
  int m_break_mark_width = 6;
  QColor m_break_mark_color = QColor(0xAD, 0xD6, 0xFF);
};

}  // namespace plat
