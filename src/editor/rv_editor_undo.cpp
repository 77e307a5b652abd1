// Undo and Redo of the sheet editor in the user's steps: a command with the bookkeeping that
// followed it (re-styling, list check, closing marks), a run of typing steps of one kind each
// within 2.5 seconds of the previous, or everything one Redo restored.
#include <cstdlib>

#include "editor/rv_editor.h"
#include "foundation/text_utils.h"

using plat::TznRVUndoKind;
using plat::TznRVUndoStep;

namespace {

constexpr qint64 kTypingRunMs = 2500;

bool is_automatic(const TznRVUndoStep& s) {
  if (s.kind == TznRVUndoKind::Para || s.kind == TznRVUndoKind::Tag || s.kind == TznRVUndoKind::StyleNo) return true;
  if (s.kind != TznRVUndoKind::Custom) return false;
  static const QStringList names = {QStringLiteral("check"), QStringLiteral("scan"), QStringLiteral("determin"),
                                    QStringLiteral("remove"), QStringLiteral("autoinsert")};
  return names.contains(s.caption);
}

// Re-styling, list checks and closing marks record steps of these kinds; only re-styling ones
// widen the range re-styled after an undo or redo.
bool widens_range(const TznRVUndoStep& s) {
  return s.kind == TznRVUndoKind::Para || s.kind == TznRVUndoKind::Tag || s.kind == TznRVUndoKind::StyleNo ||
         (s.kind == TznRVUndoKind::Custom && s.caption == QStringLiteral("scan"));
}

// The positions of the paragraphs an undone or redone step touched, widened over several
// steps; -1 while none.
struct TouchedRange {
  int from = -1, to = -1;
  void add(const TznRVEditor& e, int first_item, int last_item) {
    if (first_item < 0 || e.get_line_count() == 0) return;
    const int a = e.item_to_pos(e.para_first_item(first_item), 1);
    const int last = e.para_last_item(std::min(last_item, e.get_line_count() - 1));
    const int z = e.item_to_pos(last, e.doc().get_offs_after_item(last));
    from = from < 0 ? a : std::min(from, a);
    to = std::max(to, z);
  }
};

// Undoes (or redoes) the newest step of the list and widens the range when the step asks for
// it.
bool take_step(TznRVEditor& e, bool undo, TouchedRange& range, bool widen) {
  int first = -1, last = -1;
  if (!(undo ? e.undo_step(&first, &last) : e.redo_step(&first, &last))) return false;
  if (widen) range.add(e, first, last);
  return true;
}

// Re-styles what the steps touched, unrecorded, and puts the caret back with the caret rule.
void restyle_after(TznRVEditor& e, const TouchedRange& range, int& scan_start) {
  if (range.from < 0 || e.get_line_count() == 0) return;
  const int last = e.get_last_pos();
  const int from = std::clamp(range.from, 1, last), to = std::clamp(range.to, from, last);
  scan_start = from;
  e.begin_ignore_undo();
  e.show_restored_paras(from, to);
  e.rescan_range(from, to);
  e.end_ignore_undo();
  e.update_selection();
}

// Every fold was opened before the steps ran, and what the re-styled range holds is shown;
// but the automatic steps that widen nothing may still bring back, as they were recorded, a
// fold mark, hidden children or a closing mark styled as pending while no mark is pending
// ("remove" taken back, say). Those paragraphs are shown and re-styled too, so that nothing
// stays hidden under no fold and no pending styling is left without its mark. The walk over
// the items is all this costs where there are none.
void tidy_restored(TznRVEditor& e) {
  e.resync_nd();
  const auto& d = e.doc();
  e.begin_ignore_undo();
  for (int p = 0; p < d.para_count(); ++p) {
    const int f = d.para_first_item(p), l = d.para_last_item(p);
    bool stale = d.get_item_hint(f) == QStringLiteral("folded"), all_hidden = true;
    for (int i = f; i <= l; ++i) {
      const int style = e.get_item_style(i);
      all_hidden = all_hidden && style == TS_HIDDEN;
      stale = stale || (style == TS_PENDING_FLAG && e.item_to_pos(i, 1) != e.nd_pos());
    }
    if (!stale && !all_hidden) continue;
    const int at = e.item_to_pos(f, 1);
    e.show_restored_paras(at, at);
    e.rescan_para(d.para_first_item(p));
  }
  e.end_ignore_undo();
}

}  // namespace

TznRVUndoKind TznRVEditor::undo_group(int& touched_from, int& touched_to, qint64& add_time, QString& group_id) {
  TouchedRange range{touched_from, touched_to};
  TznRVUndoKind kind = TznRVUndoKind::None;
  auto& list = doc().undo_list();
  while (const TznRVUndoStep* s = list.newest()) {
    if (!is_automatic(*s)) break;
    take_step(*this, true, range, widens_range(*s));
  }
  if (const TznRVUndoStep* s = list.newest()) {
    kind = s->kind;
    add_time = s->add_time;
    group_id = s->group_id;
    take_step(*this, true, range, true);
  }
  touched_from = range.from;
  touched_to = range.to;
  return kind;
}

TznRVUndoKind TznRVEditor::redo_group(int& touched_from, int& touched_to, QString& group_id) {
  TouchedRange range{touched_from, touched_to};
  TznRVUndoKind kind = TznRVUndoKind::None;
  auto& list = doc().redo_list();
  if (const TznRVUndoStep* s = list.newest()) {
    kind = s->kind;
    group_id = s->group_id;
    take_step(*this, false, range, true);
  }
  while (const TznRVUndoStep* s = list.newest()) {
    if (!is_automatic(*s)) break;
    take_step(*this, false, range, widens_range(*s));
  }
  touched_from = range.from;
  touched_to = range.to;
  return kind;
}

TznRVUndoKind TznRVEditor::current_undo_info(qint64& add_time, QString& group_id) const {
  const auto& list = doc().undo_list();
  int i = list.count() - 1;
  if (i < 0) return TznRVUndoKind::None;
  while (i > 0 && is_automatic(list.step(i))) --i;  // the oldest step is never skipped
  add_time = list.step(i).add_time;
  group_id = list.step(i).group_id;
  return list.step(i).kind;
}

TznRVUndoKind TznRVEditor::current_redo_info(QString& group_id) const {
  group_id = doc().redo_list().current_group_id();
  return doc().redo_list().current_kind();
}

void TznRVEditor::undo() {
  if (!doc().can_undo()) return;
  // A pending closing mark stops being pending, but is not deleted as a step of its own: such
  // a step would sit on top of the list, be taken back first, and come back at the end of the
  // Redo, dropping the mark again. The mark goes with the step that inserted it when that is
  // undone; otherwise it stays as ordinary markup, as it stood in the text at that point.
  m_nd_pos = -1;
  m_nd_len = 0;
  m_inserting_nd.clear();
  m_undoing = true;
  doc().set_undo_redo_running(true);
  begin_update();
  unfold_all();
  doc().redo_list().set_undoing_group_id(new_guid_string());
  // Re-styling waits until every group is undone: the older steps restore items as they were
  // recorded, which a re-styling in between would have merged or split.
  int scan_start = -1;
  TouchedRange range;
  qint64 t = 0;
  QString g;
  TznRVUndoKind k = undo_group(range.from, range.to, t, g);
  for (;;) {
    if (!doc().can_undo()) break;
    qint64 t2 = 0;
    QString g2;
    const TznRVUndoKind k2 = current_undo_info(t2, g2);
    const bool same_group = !g.isEmpty() && g2 == g;
    // Only typing runs merge by time: a cut, a paste or a markup command (a named group) is a
    // step of its own however soon it follows the previous one.
    const bool typing_run = k != TznRVUndoKind::Custom && g.isEmpty() && g2.isEmpty() && std::llabs(t2 - t) <= kTypingRunMs;
    if (k2 != k || !(same_group || typing_run)) break;
    k = undo_group(range.from, range.to, t, g);
  }
  restyle_after(*this, range, scan_start);
  tidy_restored(*this);
  doc().redo_list().set_undoing_group_id(QString());
  end_update(true);
  doc().set_undo_redo_running(false);
  m_undoing = false;
  if (scan_start > 0) m_last_scan_pos = scan_start;
  after_undo_redo();
}

void TznRVEditor::redo() {
  if (!doc().can_redo()) return;
  m_redoing = true;
  doc().set_undo_redo_running(true);
  begin_update();
  unfold_all();
  doc().undo_list().set_undoing_group_id(new_guid_string());
  int scan_start = -1;
  TouchedRange range;
  QString g;
  const TznRVUndoKind k = redo_group(range.from, range.to, g);
  while (k != TznRVUndoKind::None && !g.isEmpty() && doc().can_redo() && doc().redo_list().current_group_id() == g)
    redo_group(range.from, range.to, g);
  restyle_after(*this, range, scan_start);
  tidy_restored(*this);
  doc().undo_list().set_undoing_group_id(QString());
  end_update(true);
  doc().set_undo_redo_running(false);
  m_redoing = false;
  if (scan_start > 0) m_last_scan_pos = scan_start;
  after_undo_redo();
}

void TznRVEditor::after_undo_redo() {
  scroll_to_caret();
  viewport()->update();
  Q_EMIT selection_changed();
  Q_EMIT caret_moved();
  update_without_check();
  refresh_editor();
}

// Folds are opened before every Undo and Redo, but a step may bring back a fold mark or hidden
// children as they were recorded: they are shown again, so that nothing stays hidden under no
// fold.
void TznRVEditor::show_restored_paras(int from_pos, int to_pos) {
  int a, z, offs;
  pos_to_item(from_pos, a, offs);
  pos_to_item(to_pos, z, offs);
  for (int p = doc().para_of_item(a), last = doc().para_of_item(z); p <= last && p < doc().para_count(); ++p) {
    const int f = doc().para_first_item(p);
    if (doc().get_item_hint(f) == QStringLiteral("folded")) doc().set_item_hint(f, QString());
    for (int i = f, l = doc().para_last_item(p); i <= l; ++i)
      if (get_item_style(i) == TS_HIDDEN) set_item_style_no(i, TS_NORMAL);
  }
}
