// The document of the rich-text control: an ordered list of items, each belonging to one
// paragraph; the first item of a paragraph is its paragraph start. Every item has a text (any
// characters but LF), a text style number, a tag and a hint; every paragraph has one
// paragraph style number (kept in each of its items). The document also holds the selection
// and the undo and redo lists. It needs no widget: the view (TznRVEdit) observes it.
//
// Counting: items are numbered from 0; an offset inside an item is 1 before its first
// character and length + 1 after its last (offs_before_item / offs_after_item). An index is a
// 0-based place in get_text(), the items' texts with one LF between paragraphs; an index on the
// boundary of two items of one paragraph names the end of the earlier one.
#pragma once

#include <QString>
#include <algorithm>
#include <vector>

#include "platform/richview/rv_item.h"
#include "platform/richview/rv_undo.h"

namespace plat {

class IznRVDocumentObserver {
 public:
  virtual ~IznRVDocumentObserver() = default;
  // Paragraphs [first, first + old_count) were replaced by new_count paragraphs (content,
  // styles, tags or hints may have changed in them).
  virtual void doc_paras_replaced(int first, int old_count, int new_count) = 0;
};

class TznRVDocument {
 public:
  TznRVDocument();
  void set_observer(IznRVDocumentObserver* o) { m_observer = o; }

  // ---- items and paragraphs
  int item_count() const { return int(m_items.size()); }
  const TznRVItem& item(int i) const { return m_items[size_t(i)]; }
  int get_item_style(int i) const { return m_items[size_t(i)].style_no; }
  const QString& get_item_text(int i) const { return m_items[size_t(i)].text; }
  const QString& get_item_tag(int i) const { return m_items[size_t(i)].tag; }
  const QString& get_item_hint(int i) const { return m_items[size_t(i)].hint; }
  bool is_para_start(int i) const { return m_items[size_t(i)].para_start; }
  bool is_from_new_line(int i) const { return is_para_start(i); }
  int get_offs_before_item(int) const { return 1; }
  int get_offs_after_item(int i) const { return int(m_items[size_t(i)].text.size()) + 1; }
  int get_item_para(int i) const { return m_items[size_t(i)].para_no; }

  int para_count() const;
  int para_of_item(int item) const;
  int para_first_item(int para) const;
  int para_last_item(int para) const;
  int para_style(int para) const { return get_item_para(para_first_item(para)); }
  QString para_text(int para) const;
  int para_length(int para) const;

  // ---- text and counting
  QString get_text() const;
  int text_length() const;
  QString get_text_range(int from_index, int to_index) const;
  int para_start_index(int para) const;
  int item_to_index(int item, int offs) const;
  // Both -1/0 in an empty document; indexes are clamped to the text.
  void index_to_item(int index, int& item, int& offs) const;

  // ---- building and direct writes (never recorded for undo)
  // Appends an item: it starts a new paragraph of style para_no when para_no >= 0 (or when the
  // document is empty), else it continues the last paragraph.
  void add_nl(const QString& text, int style_no, int para_no = -1, const QString& tag = {});
  // Room for a load of that many items and paragraphs, so that the arrays grow once.
  void reserve(int items, int paras) {
    m_items.reserve(size_t(std::max(0, items)));
    m_para_first.reserve(size_t(std::max(0, paras)));
  }
  void clear();  // content, selection and both undo lists
  void set_item_style_no(int item, int style_no);
  void set_item_tag(int item, const QString& tag);
  void set_item_hint(int item, const QString& hint);
  // Joins adjacent items of one style (and equal tag and hint) and drops empty items that are
  // not alone in their paragraph, in paragraphs first..last (all by default). Not recorded.
  void join_items(int first_para = 0, int last_para = -1);

  // ---- selection (start = anchor, end = caret)
  TznRVSelection selection() const { return m_sel; }
  void get_selection_bounds(int& start_item, int& start_offs, int& end_item, int& end_offs, bool normalize) const;
  // Clamped to the document; nothing happens in an empty document.
  void set_selection_bounds(int start_item, int start_offs, int end_item, int end_offs);
  void set_selection(const TznRVSelection& s) { set_selection_bounds(s.start_item, s.start_offs, s.end_item, s.end_offs); }
  bool selection_exists() const;
  int sel_start_index() const;  // normalised
  int sel_end_index() const;
  QString get_sel_text() const;  // paragraphs joined by LF

  // ---- editing at the selection (recorded for undo)
  // Replaces the selection by text (LF starts paragraphs, which take the paragraph style of
  // the one the selection starts in); the inserted text takes the style, tag and hint of the
  // item at the selection start. The caret goes after the text (before it with caret_before).
  void insert_text(const QString& text, bool caret_before = false, TznRVUndoKind kind = TznRVUndoKind::Insert);
  bool delete_selection();
  // Deletes between two indexes (kind Delete); the caret goes to the start.
  void delete_range(int from_index, int to_index);
  void apply_text_style(int style_no);  // to the selected characters
  void apply_para_style(int para_no);   // to every paragraph the selection touches
  void set_item_tag_ed(int item, const QString& tag);
  // Re-styling: the paragraphs from first_para on get the given items (whole paragraphs with
  // the same text, in any styles, tags and hints) in one replacement, recorded as one
  // StyleNo change; the selection keeps its place in the text. Nothing happens, and false is
  // returned, when the items are those the paragraphs already have or do not fit them.
  bool restyle_paras(int first_para, std::vector<TznRVItem> items);

  // ---- undo
  TznRVUndoList& undo_list() { return m_undo; }
  TznRVUndoList& redo_list() { return m_redo; }
  const TznRVUndoList& undo_list() const { return m_undo; }
  const TznRVUndoList& redo_list() const { return m_redo; }
  void begin_ignore_undo() { m_undo.begin_ignore(); m_redo.begin_ignore(); }
  void end_ignore_undo() { m_undo.end_ignore(); m_redo.end_ignore(); }
  // A named group: begin_undo_custom_group (name), then set_undo_group_mode (true); every
  // change until set_undo_group_mode (false) becomes one Custom step with that caption.
  void begin_undo_custom_group(const QString& name) { m_group_name = name; }
  void set_undo_group_mode(bool on);
  bool undo_group_mode() const { return m_group_open; }
  // Undoes (redoes) the newest step: its reverse goes onto the other list. The first and last
  // item it touched are stored on the list it came from and returned. False on an empty list.
  bool undo_step(int* first_item = nullptr, int* last_item = nullptr);
  bool redo_step(int* first_item = nullptr, int* last_item = nullptr);
  bool can_undo() const { return !m_undo.empty(); }
  bool can_redo() const { return !m_redo.empty(); }
  void clear_undo() { m_undo.clear(); m_redo.clear(); }
  // While set (the owner's undo or redo runs), a recorded change keeps the redo list.
  void set_undo_redo_running(bool on) { m_undo_redo_running = on; }

  // ---- search: from the end of the selection forward, or from its start backward; a match
  // becomes the selection.
  bool search_text(const QString& text, bool forward, bool ignore_case = true);

  // How often the paragraph index was rebuilt from scratch (for tests and benchmarks: an edit
  // keeps it up to date in place).
  int index_rebuilds() const { return m_index_rebuilds; }

 private:
  void ensure_index() const;
  void ensure_positions() const;
  std::vector<TznRVItem> copy_paras(int first, int count) const;
  void splice(int first_para, int old_count, std::vector<TznRVItem> items, int new_count);
  void splice_text(int first_para, int old_count, const std::vector<TznRVItem>& items, int new_count);
  void replace_paras(int first_para, int old_count, std::vector<TznRVItem> items, TznRVUndoKind kind,
                     const TznRVSelection& sel_after);
  void record(TznRVUndoKind kind, TznRVUndoAction action, const TznRVSelection& before, const TznRVSelIndex& before_index);
  // The selection as it stands becomes the newest step's selection after the change (when
  // recording).
  void note_sel_after();
  TznRVSelIndex sel_index() const;
  bool apply_step(TznRVUndoList& from, TznRVUndoList& to, int* first_item, int* last_item);
  void replace_range(int from_item, int from_offs, int to_item, int to_offs, const QString& text, bool caret_before,
                     TznRVUndoKind kind);
  TznRVSelection collapsed_at(int index) const;
  TznRVSelection selection_at(int anchor_index, int caret_index) const;
  static int normalize(std::vector<TznRVItem>& items);
  static void trim(TznRVUndoAction& action);
  void notify(int first, int old_count, int new_count);

  std::vector<TznRVItem> m_items;
  mutable std::vector<int> m_para_first;  // first item of every paragraph
  mutable std::vector<int> m_para_pos;    // start index of every paragraph in get_text()
  mutable bool m_index_dirty = false;
  mutable bool m_pos_dirty = true;
  mutable int m_index_rebuilds = 0;
  // get_text() as last joined (valid while m_text_valid), kept in step by every splice.
  mutable QString m_text;
  mutable bool m_text_valid = true;
  TznRVSelection m_sel;
  TznRVUndoList m_undo, m_redo;
  QString m_group_name;
  bool m_group_open = false;
  bool m_group_step_pushed = false;
  bool m_applying = false;
  bool m_undo_redo_running = false;
  IznRVDocumentObserver* m_observer = nullptr;
};

}  // namespace plat
