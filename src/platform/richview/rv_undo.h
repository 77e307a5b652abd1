// The undo and redo lists of the rich-text control. A step records the paragraphs it replaced
// (their items before and after), so undoing restores the text, styles, tags and hints
// exactly. The lists are plain data; TznRVDocument records and applies the steps.
#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

#include "platform/richview/rv_item.h"

namespace plat {

// Kinds of steps. Custom is a named group of changes; the three change kinds (Para, Tag,
// StyleNo) are what re-styling records.
enum class TznRVUndoKind { None, Insert, Delete, Para, Tag, StyleNo, Custom };

// One replacement of whole paragraphs: `after_paras` paragraphs starting at `first_para`
// hold `after`; before the change `before_paras` paragraphs there held `before`. Only what
// changed is kept: the first items and the last items of those paragraphs were the same
// before and after and are left out of both lists, so that a change in a long paragraph costs
// memory in proportion to the items it touched. `head` and `tail` measure what was left out
// in characters, every paragraph start counting as one, not in items: re-styling that is not
// recorded (after an undo, folding) splits and joins items but never changes the text, so a
// step taken back later still finds its place.
struct TznRVUndoAction {
  int first_para = 0;
  int before_paras = 0;
  int after_paras = 0;
  int head = 0;
  int tail = 0;
  std::vector<TznRVItem> before;
  std::vector<TznRVItem> after;
};

// A selection as (item, offset) pairs; the second pair is the caret.
struct TznRVSelection {
  int start_item = -1, start_offs = 0, end_item = -1, end_offs = 0;
  bool operator==(const TznRVSelection&) const = default;
};

// A selection as character indices into the document's text, which unrecorded re-styling
// leaves valid; -1 for none.
struct TznRVSelIndex {
  int anchor = -1, caret = -1;
  bool operator==(const TznRVSelIndex&) const = default;
};

struct TznRVUndoStep {
  TznRVUndoKind kind = TznRVUndoKind::None;
  QString caption;     // the group's name for Custom steps
  int caret_item = -1;  // the caret before the change
  int caret_offs = 0;
  qint64 add_time = 0;  // tick_count_ms() when the step went onto its list
  QString group_id;     // the list's undoing group id at that moment
  TznRVSelIndex sel_before, sel_after;
  std::vector<TznRVUndoAction> actions;
};

class TznRVUndoList {
 public:
  int count() const { return int(m_steps.size()); }
  bool empty() const { return m_steps.empty(); }
  const TznRVUndoStep& step(int i) const { return m_steps[size_t(i)]; }
  // The newest step, nullptr when the list is empty.
  const TznRVUndoStep* newest() const { return m_steps.empty() ? nullptr : &m_steps.back(); }
  TznRVUndoStep* newest() { return m_steps.empty() ? nullptr : &m_steps.back(); }

  // Properties of the newest step (None, 0 and empty texts on an empty list).
  TznRVUndoKind current_kind() const;
  qint64 current_add_time() const;
  QString current_caption() const;
  QString current_group_id() const;

  // Adds a step as the newest, stamping its add time and this list's undoing group id.
  void push(TznRVUndoStep step);
  TznRVUndoStep pop();
  void clear() { m_steps.clear(); }

  // Copied into every step pushed while it is set.
  const QString& undoing_group_id() const { return m_undoing_group_id; }
  void set_undoing_group_id(const QString& id) { m_undoing_group_id = id; }

  // While ignoring, the document records nothing on this list (nesting counts).
  void begin_ignore() { ++m_ignore; }
  void end_ignore() { if (m_ignore > 0) --m_ignore; }
  bool ignoring() const { return m_ignore > 0; }

  // The first and last item touched by the last undo or redo of a step taken from this list
  // (-1 when nothing was).
  int touched_first() const { return m_touched_first; }
  int touched_last() const { return m_touched_last; }
  void set_touched(int first, int last) { m_touched_first = first; m_touched_last = last; }

 private:
  std::vector<TznRVUndoStep> m_steps;
  QString m_undoing_group_id;
  int m_ignore = 0;
  int m_touched_first = -1, m_touched_last = -1;
};

}  // namespace plat
