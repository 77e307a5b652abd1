// TznRVEditor: the sheet editor. One line of the sheet is one paragraph of the rich-text control;
// block prefixes, inline marks and escapes stay in the text as items of their own text style, so
// that the joined texts of the items are the sheet's Markdown, byte for byte.
//
// Positions: every command, check and report speaks in positions, 1-based indexes into the
// Markdown as get_content returns it (position 1 is the start of the document, the place before
// the first character). Item numbers are used only for the moment of one operation.
//
// Paragraph ids live in the tag of a paragraph's first item:
//   heading             GUID + "_heading"
//   bullet of level L   GUID + "_" + L + "_unorderlist"
//   ordered item N      GUID + "_" + N + "_orderedlist"
//   anything else       empty
// Re-styling keeps the GUID; loading gives every heading and list paragraph a new one.
//
// Every text-changing operation runs inside the update bracket (begin_update / end_update),
// re-styles only the paragraphs it touched and ends with one report of the change to the
// delegate (update_and_check or update_without_check), which reads the text when it needs it.
//
// The sources: rv_editor.cpp (document model, styling, change flow, helpers),
// rv_editor_styles.cpp (style set, measures, caret rule, scrolling margins).
#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "editor/editor_delegate.h"
#include "editor/insight_popup.h"
#include "foundation/markdown_utils.h"
#include "platform/richview/rv_edit.h"

#include <QMenu>

// One bullet in view (outline painting): its item, fold state, level, the paragraph's band and
// the picture's rectangle (client coordinates), and the pointer's state over the picture.
struct TznBulletRec {
  int item_no = -1;
  bool folded = false;
  bool foldable = false;
  int level = 0;
  QRect para_rect;
  QRect rect;
  bool mousein = false;
  bool mousedown = false;
};

// One mind-map button in view: the block's root item, the block's band and the picture.
struct TznMindmapBtnRec {
  int item_no = -1;
  QRect para_rect;
  QRect rect;
  bool mousein = false;
  bool mousedown = false;
};

struct TznLineNumberRec {
  int number = 0;
  int y = 0;  // the paragraph's client top
};

// One derived list paragraph style while the style set is rebuilt.
struct TznCustomParaInfo {
  int para_no = 0;
  int level = 0;
  QString key;
};

class TznRVEditor : public plat::TznRVEdit {
  Q_OBJECT

 public:
  // `form` is the window whose PPI scales every length.
  explicit TznRVEditor(QWidget* parent = nullptr, QWidget* form = nullptr);
  ~TznRVEditor() override;

  IznEditorDelegate* delegate() const { return m_delegate; }
  void set_delegate(IznEditorDelegate* d) { m_delegate = d; }
  bool no_show_scrollbar() const { return m_no_show_scrollbar; }
  void set_no_show_scrollbar(bool v) { m_no_show_scrollbar = v; }
  bool need_adjust_visible_rect_up() const { return m_need_adjust_visible_rect_up; }
  bool need_adjust_visible_rect_down() const { return m_need_adjust_visible_rect_down; }
  bool force_check_caret_pos() const { return m_force_check_caret_pos; }
  void set_force_check_caret_pos(bool v) { m_force_check_caret_pos = v; }

  // ---- content and selection
  // Appends the content's lines as styled paragraphs and formats once. The caller clears the
  // editor first and brackets the load with begin_update / end_update. The event loop is not
  // run during a load, so nothing queued can start a second load in the middle of this one.
  void load_content(const QString& content);
  QString get_content() const;
  // Undo lists, document, records, pending mark, remembered positions and derived-style
  // dictionaries; the style set stays.
  void clear_all();
  int get_last_pos() const;  // the position after the last character
  void get_sel_bounds(int& start_pos, int& end_pos, bool& inverted) const;
  void set_sel_bounds(int start_pos, int end_pos, bool inverted, bool force_check_pos = false);
  void set_sel_bounds_no_scroll(int start_pos, int end_pos, bool inverted);
  void update_selection();
  void begin_update();
  void end_update(bool refresh);
  bool is_updating() const { return m_updating > 0; }
  void update_and_check(int cur_pos);
  void update_without_check();
  // Rebuilds the outline records of the paragraphs in view and repaints, once no update bracket
  // is open.
  void refresh_editor();
  // Brings the open mind maps whose leading paragraph ids are given up to date.
  void sync_mindmaps(const TznStringArray& ids);
  QString carried_map_tag(const QString& tag, const TznStringArray& ids) const;

  // ---- positions and paragraphs
  void pos_to_item(int pos, int& item, int& offs) const;  // item -1 in an empty document
  int item_to_pos(int item, int offs) const;
  int cur_item() const;  // the caret's item, -1 without items
  int caret_pos() const;
  int para_first_item(int item) const;
  int para_last_item(int item) const;
  int cur_para_first_item() const;
  QString para_text(int item) const;
  QString cur_para_text() const;
  QString get_text_range(int start_pos, int end_pos) const;
  int next_para_pos(int pos) const;   // -1 when none
  int prior_para_pos(int pos) const;  // 0 when none
  int selected_paras(QList<int>& first_items) const;
  bool single_para_selected() const;
  bool selection_all_ulist() const;
  void select_para_items(int item);
  bool selected_inline_item(int& item) const;
  bool is_folded(int item) const;
  int ulist_level(int item) const;    // -1 unless a bullet item's id
  int olist_number(int item) const;   // -1 unless an ordered item's id
  static int ulist_level_of_tag(const QString& tag);
  static int olist_number_of_tag(const QString& tag);

  // ---- styling
  void add_line(const QString& line);
  void rescan_para(int item);
  void rescan_cur_para();
  void rescan_prior_para();
  void rescan_range(int start_pos, int end_pos);
  void scan_cur_para();
  void scan_prior_para();
  void apply_style_to_range(int start_pos, int end_pos, int style);
  int last_scan_pos() const { return m_last_scan_pos; }

  // ---- named undo groups (a group opened inside another one belongs to the outer one)
  void begin_undo_group(const QString& name);
  void end_undo_group();

  // ---- style set
  void reset_rvs();
  void theme_changed();
  int ulist_para_style(int level, int blanks);
  int ulist_level_of_para_style(int style) const;
  void set_text_style(int style, const QColor& color, const QString& font_name, double size, bool hidden,
                      bool strike_out, bool underline, bool italic, bool bold, const QColor& background);
  void set_para_style(int style, int left_indent, const QColor& background, int first_indent, int right_indent);

  // Measures (device pixels) and fonts for the outline painting.
  int standard_line_height() const { return m_standard_line_height; }
  int heading_line_height(int level) const;  // levels 1 to 3, else the standard height
  int block_offs() const { return m_block_offs; }
  const QFont& heading_flag_font() const { return m_heading_flag_font; }
  int heading_flag_height() const { return m_heading_flag_height; }
  int heading_flag_width(int level) const { return level >= 1 && level <= 6 ? m_heading_flag_width[level - 1] : 0; }
  const QFont& quote_flag_font() const { return m_quote_flag_font; }
  int quote_flag_height() const { return m_quote_flag_height; }
  int quote_flag_width() const { return m_quote_flag_width; }
  const QFont& code_flag_font() const { return m_code_flag_font; }
  int code_flag_height() const { return m_code_flag_height; }
  int code_flag_width() const { return m_code_flag_width; }
  int comment_flag_index() const { return m_comment_flag_index; }
  const QFont& linenumber_font() const { return m_linenumber_font; }
  int linenumber_height() const { return m_linenumber_height; }
  QColor flag_color() const { return m_flag_color; }
  // Margins of the text column in 96-PPI pixels (painting scales them).
  static constexpr int kMarginTop = 110, kMarginRight = 110, kMarginLeft = 40, kMarginBottom = 2 * kMarginTop;

  // ---- outline: folding, records, disabled state
  // Hides the children of a bullet item (the following deeper bullet items); level < 0 means
  // the item's own level. Never recorded for undo.
  void fold_list_item(int item, int level = -1);
  // Shows them again; without clear_nested a folded child keeps its own fold.
  void unfold_list_item(int item, int level = -1, bool clear_nested = false);
  void unfold_if_folded(int item, int level = -1);
  void unfold_all();
  bool can_fold_list(bool& folded) const;
  void switch_fold_list();
  int folded_count() const { return m_folded_ulist; }
  const std::vector<TznBulletRec>& bullets() const { return m_bullets; }
  const std::vector<TznMindmapBtnRec>& mindmap_buttons() const { return m_mindmapbtns; }
  const QHash<int, TznLineNumberRec>& line_numbers() const { return m_linenumbers_dict; }
  QRect cover_rect() const { return m_cover_rect; }
  QString disabled_text() const { return m_disabled_text; }
  void set_disabled_text(const QString& text);
  QRect newsheet_rect() const { return m_newsheet_rect; }
  bool newsheet_in() const { return m_newsheet_in; }
  void set_newsheet_in(bool v);
  bool newsheet_down() const { return m_newsheet_down; }
  void set_newsheet_down(bool v);
  bool newsheet_show() const { return m_newsheet_show; }
  void set_newsheet_show(bool v);
  // The menu a keyboard request for the context menu pops up at the caret (not owned).
  void set_popup_menu(QMenu* menu);
  // ---- mind maps (rv_editor_mindmap.cpp)
  // The records of the block whose root is `item`: the heading's, then the visible bullet
  // items'; next_item is the first item after the block. Consumes the two "newly" marks.
  std::unique_ptr<TznMindmapParaList> collect_mindmap_paras(int item);
  std::unique_ptr<TznMindmapParaList> collect_mindmap_paras(int item, int& next_item);
  // The caret's paragraph belongs to a heading-and-list or list block.
  bool can_mindmap() const;
  void open_mindmap();
  // The edits a map sends: each names its paragraph by item number and id, and does nothing
  // when the id at that number differs (the map was out of date).
  void select_para(int item_no, const QString& para_id);
  void switch_fold_para(int item_no, const QString& para_id);
  void update_para(int item_no, const QString& para_id, const QString& text);
  void insert_topic(int item_no, const QString& para_id, const QString& text, bool at_last);
  void insert_subtopic(int item_no, const QString& para_id, const QString& text);
  void delete_para(int item_no, const QString& para_id);
  void move_para_above(int item_no, const QString& para_id, int above_item_no, const QString& above_para_id,
                       int leading_item_no, const QString& leading_para_id);
  void move_para_below(int item_no, const QString& para_id, int below_item_no, const QString& below_para_id,
                       int leading_item_no, const QString& leading_para_id);
  void move_para_parent(int item_no, const QString& para_id, int parent_item_no, const QString& parent_para_id,
                        int leading_item_no, const QString& leading_para_id);

  // ---- keyboard rules, lists, pending closing marks, clipboard (rv_editor_keys.cpp)
  // Inside an update bracket and the named undo group: inserts text at the selection,
  // re-styles what it touched, puts the caret at caret_pos (-1: the end of the document; 0 or
  // less: where the insertion left it) and, when check_pos > 0, checks the lists from there.
  void insert_markup(const QString& text, const QString& group, int check_pos, int caret_pos);
  // The same in the group "insertm", re-styling from scan_start through the inserted text.
  void insert_and_scan(const QString& text, int scan_start, int check_pos, int caret_pos);
  // Keeps bullet levels and ordered numbers consistent from the paragraph at pos on.
  void check_lists(int pos, bool no_repaint);
  void auto_insert_closing_flag();
  int determine_nd(int pos);  // the position after the accepted mark, or -1
  bool remove_nd();
  // Finds the pending closing mark again by its style when edits elsewhere (a list check, a
  // line typed above it) moved it; a mark that lost its style is no longer pending.
  void resync_nd();
  void adjust_selection_to_flags(bool extend_to_previous);
  bool can_inc_list_level() const;
  bool can_dec_list_level() const;
  void inc_list_level();
  void dec_list_level(bool allow_level0, bool keep_direct_children);
  bool pre_process_for_tab();
  bool pre_process_for_backtab();
  void copy_sel();
  void cut_sel();
  void paste_and_scan();
  int nd_pos() const { return m_nd_pos; }
  QString pending_mark() const { return m_nd_pos >= 0 ? m_inserting_nd : QString(); }
  // The markup popup (not owned); none: "/" opens nothing.
  void set_insight_popup(IznInsightPopup* popup) { m_insight = popup; }

  // ---- markup commands, dates, popup and search (rv_editor_markup.cpp); each does nothing
  // unless the editor is enabled and has a current item.
  void strong();
  void emphasis();
  void code();
  void comment();
  void marked();
  void markup_delete();
  void heading(int level);
  void ulist();
  void olist();
  void quoteblock();
  void codeblock();
  void commentblock();
  void divider();
  void escape();
  void clear_markup();
  void clear_para_markup();
  // The link or address the selection lies in ("mailto:" added to an address); only the text:
  // the host decides what it opens.
  QString cur_link(bool auto_select);
  void insert_date();
  QMenu* date_menu() const { return m_date_menu; }
  QStringList date_captions() const;  // the four captions for the current time
  void show_insight();
  void hide_insight();
  void moving();
  void insight_form_chosen(int row, int column);
  bool find_start(const QString& text);
  bool find_next(const QString& text);
  bool find_prior(const QString& text);
  bool replace(const QString& text, const QString& replace_text);
  bool replace_all(const QString& text, const QString& replace_text);

  // ---- undo grouping (rv_editor_undo.cpp)
  // Each widens the range of positions its steps touched (-1 while none) for one re-styling
  // after the whole Undo or Redo.
  plat::TznRVUndoKind undo_group(int& touched_from, int& touched_to, qint64& add_time, QString& group_id);
  plat::TznRVUndoKind redo_group(int& touched_from, int& touched_to, QString& group_id);
  plat::TznRVUndoKind current_undo_info(qint64& add_time, QString& group_id) const;
  plat::TznRVUndoKind current_redo_info(QString& group_id) const;
  void show_restored_paras(int from_pos, int to_pos);
  qint64 current_undo_add_time() const { return doc().undo_list().current_add_time(); }
  QString current_undo_group_id() const { return doc().undo_list().current_group_id(); }
  QString current_redo_group_id() const { return doc().redo_list().current_group_id(); }

  // ---- the editor's overrides of the control's commands
  void insert_text_w(const QString& text, bool caret_before = false) override;
  void insert_text_typing(const QString& text) override;
  void undo() override;
  void redo() override;
  void copy() override { copy_sel(); }
  void cut() override { cut_sel(); }
  void paste() override { paste_and_scan(); }

 protected:
  void doc_paras_replaced(int first, int old_count, int new_count) override;

  // The caret rule: a user placement never leaves the caret before or inside a block prefix.
  void change_caret(plat::TznRVCaretPlacement& placement) override;
  bool is_flag_item(int item) const override;
  bool item_starts_line(int item) const override;
  // Keeps the margins free around the caret when a scroll was requested.
  void show_rectangle(const QRect& doc_rect) override;
  bool key_down(QKeyEvent* e) override;
  void key_press(const QString& text) override;
  void keyPressEvent(QKeyEvent* e) override;
  void inputMethodEvent(QInputMethodEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void do_change() override;
  // Outline painting over the control's drawing.
  void on_draw_para_back(QPainter& p, int first_item, int para_no, const QRect& rect, bool& do_default) override;
  void on_draw_style_text(QPainter& p, int item, int style_no, bool& do_default) override;
  void on_draw_text_back(QPainter& p, int item, int style_no, const QRect& piece, bool& do_default) override;
  void paint_after(QPainter& p) override;
  int paint_from_y(int client_top) const override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void changeEvent(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

  // Block prefixes the caret stays out of (heading marks, quote, code- and comment-block
  // prefixes, bullets).
  static bool is_caret_flag_style(int style);
  // Inserts the closing character remembered by auto-pairing at the caret, the caret staying
  // before it.
  void insert_closing_char();

  int m_updating = 0;
  int m_standard_line_height = 0;
  int m_heading1_line_height = 0, m_heading2_line_height = 0, m_heading3_line_height = 0;
  bool m_undoing = false, m_redoing = false;
  int m_in_group_undo = 0;
  bool m_no_show_scrollbar = false;
  bool m_need_adjust_visible_rect_up = false, m_need_adjust_visible_rect_down = false;
  bool m_adjusted_visible_rect = false;
  bool m_force_check_caret_pos = false;
  QString m_last_enter_spec_key;
  int m_block_offs = 0;
  QRect m_cover_rect;
  QHash<QString, int> m_ulist_paras;     // "level_blanks" -> derived paragraph style
  QHash<int, int> m_ulist_paras_level;   // derived paragraph style -> list level
  int m_folded_ulist = 0;
  // The pending closing mark: its text, position and length; no mark is position -1.
  QString m_inserting_nd;
  int m_nd_pos = -1, m_nd_len = 0;
  int m_last_pos = -1;
  int m_last_scan_pos = -1;
  int m_newly_created_para_for_mindmap = -1, m_newly_edited_para_for_mindmap = -1;
  // The map of a deleted first item of a list and the item that leads the list now.
  QString m_carried_map_from;
  int m_carried_map_to = -1;
  // Set by an insertion that contains an LF until the next end_update: the list paragraphs the
  // insertion created get new ids. The paragraph it started in (at m_split_origin_pos) keeps
  // its own; m_split_end_pos is the position after the inserted text.
  bool m_force_to_generate_new_para_id = false;
  int m_split_origin_pos = -1, m_split_end_pos = -1;
  QString m_split_spare_guid;  // the origin's GUID when the origin no longer takes an id
  QFont m_heading_flag_font;
  int m_heading_flag_height = 0;
  int m_heading_flag_width[6] = {};
  QFont m_quote_flag_font;
  int m_quote_flag_height = 0, m_quote_flag_width = 0;
  QFont m_code_flag_font;
  int m_code_flag_height = 0, m_code_flag_width = 0;
  int m_comment_flag_index = 0;
  QFont m_linenumber_font;
  int m_linenumber_height = 0;
  QColor m_flag_color;
  IznEditorDelegate* m_delegate = nullptr;
  QPointer<QWidget> m_form;
  // Outline records, rebuilt by refresh_editor; the dictionaries map item numbers to indexes.
  std::vector<TznBulletRec> m_bullets;
  QHash<int, int> m_bullets_dict;
  std::vector<TznMindmapBtnRec> m_mindmapbtns;
  QHash<int, int> m_mindmapbtns_dict;
  QHash<int, TznLineNumberRec> m_linenumbers_dict;
  int m_records_scroll = 0;  // the scroll position the records were made at
  bool m_right_mouse_down = false;
  QString m_disabled_text;
  QRect m_newsheet_rect;
  bool m_newsheet_in = false, m_newsheet_down = false, m_newsheet_show = false;
  QPointer<QMenu> m_popup_menu;

 private:
  // An empty paragraph of plain text (one item): line numbers skip it.
  bool is_blank_plain_para(int para) const;
  // The paragraphs before `para` that line numbers count; kept between changes.
  int counted_paras_before(int para) const;
  mutable std::vector<int> m_counted_before;  // [p]: counted paragraphs before p
  mutable int m_counted_valid = 0;            // entries 0..m_counted_valid hold

  // The styling of one line: paragraph style, id suffix (empty: no id) and runs (text, text
  // style; one empty run for an empty line).
  struct StyledLine {
    int para_style = PS_NORMAL;
    QString id_suffix;
    QList<QPair<QString, int>> runs;
  };
  StyledLine style_line(const QString& line, int nd_from, int nd_len);
  bool is_folded_child(int para) const;
  void restyle_para_range(int first_para, int last_para);
  QString para_id_for(const QString& suffix, const QString& old_tag, int start);
  void note_split_insertion(const QString& text);
  void scan_changed_paras();
  void on_caret_moved();
  int form_ppi() const;

  int m_scanning = 0;  // re-styling runs: its own style changes are no edits
  bool m_ignore_keypress = false;
  bool m_in_ime = false;
  bool m_need_show_insight = false;
  IznInsightPopup* m_insight = nullptr;
  QMenu* m_date_menu = nullptr;  // owned through the parent
  // Markup helpers (rv_editor_markup.cpp).
  bool can_command() const;
  void toggle_inline(const QString& mark, int span_style, int mark_style, const QString& empty_pair, int empty_style);
  void apply_para_flag(const QString& prefix, int prefix_style);
  bool search(const QString& text, bool forward);
  bool find_from_selection(const QString& text, bool forward);
  void unfold_around_selection();
  void run_cell(int row, int column);
  // Keyboard helpers (rv_editor_keys.cpp).
  enum class ParaKind { Other, Bullet, Ordered, Heading, Quote, Code, Comment };
  ParaKind para_kind(int para) const;
  int para_start_pos(int para) const;
  int para_end_pos(int para) const;
  int caret_para() const;
  bool pending_contains(int pos) const;
  bool key_before_control(QKeyEvent* e, bool& bracket);
  bool enter_rules();
  bool backspace_rule();
  bool delete_rule();
  void replace_in_group(const QString& group, int from, int to, const QString& text, int caret, int check_pos);
  void enter_after_folded(int para);
  void enter_inside_folded(int para, int pos);
  void unfold_touched(int from_pos, int to_pos);
  // Opens the fold that hides `para` (or that `para` carries), keeping the selection: a
  // deletion across a paragraph break must not join visible text to hidden text, nor take a
  // folded item away from its children.
  void unfold_owner_of_hidden(int para);
  static QString closing_of(const QString& text, bool from_ime);
  void after_undo_redo();
  // Outline helpers (rv_editor_outline.cpp).
  int picture_size() const;
  bool is_folded_para(int para) const;
  bool para_all_hidden(int para) const;
  bool record_handles_release(const QPoint& at);
  void update_hover(const QPoint& at);
  void refresh_mindmaps();
  void update_moved_records(const std::vector<TznBulletRec>& old_bullets, const std::vector<TznMindmapBtnRec>& old_buttons,
                            const QHash<int, TznLineNumberRec>& old_numbers, int old_scroll);
  void restore_paras(const QList<int>& paras);
  // Mind-map helpers (rv_editor_mindmap.cpp).
  struct ParaMark {
    QString tag, hint;
  };
  using ParaMarks = std::vector<ParaMark>;
  enum class MoveKind { Above, Below, Parent };
  int para_ulist_level(int para) const;
  bool is_empty_plain_para(int para) const;
  int block_end_para(int para, int level) const;
  int mindmap_root_para(int para) const;
  std::unique_ptr<TznMindmapParaList> collect_block(int item, int& next_item) const;
  bool check_map_para(int item_no, const QString& para_id, int& para) const;
  ParaMarks para_marks() const;
  void restore_para_marks(const ParaMarks& before, int from, int removed, int added, const QStringList& new_guids);
  int insert_map_lines(int pos, QString lines, const QStringList& guids);
  int delete_map_paras(int first, int end);
  int map_list_para(int para, const QString& para_id) const;
  void finish_map_edit(int para, int check_pos);
  void focus_silently();
  void insert_map_topic(int item_no, const QString& para_id, const QString& text, bool at_last, bool sub);
  void move_para(int item_no, const QString& para_id, const QString& target_id, int leading_item_no,
                 const QString& leading_para_id, MoveKind kind);
  int m_silent_focus = 0;
};
