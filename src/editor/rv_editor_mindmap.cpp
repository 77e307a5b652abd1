// The editor's side of the mind maps: which paragraphs form a block (a heading with the bullet
// list under it, or a bullet list alone), the records a map is built from, keeping the open maps
// in step with the text, and the edits a map sends back.
//
// A map names a paragraph by its item number and its paragraph id; the number only finds it
// fast, the id proves the map is up to date. Every edit that changes text is one named undo
// group, ends with one report and leaves the ids of the paragraphs it did not create, and every
// fold mark outside the edited block, as they were: an open map is known by the id of its
// leading paragraph, and a changed id would close it.
#include <algorithm>

#include "editor/rv_editor.h"
#include "foundation/text_utils.h"

namespace {

const QString kHeadingSuffix = QStringLiteral("_heading");
const QString kUListSuffix = QStringLiteral("_unorderlist");
const QString kSubstituteRootId = QStringLiteral("DEFTITLE_unorderlist");
const QString kFoldMark = QStringLiteral("folded");
constexpr int kGuidLength = 36;

}  // namespace

// ---------------------------------------------------------------- paragraphs

int TznRVEditor::para_ulist_level(int para) const {
  if (para < 0 || para >= doc().para_count()) return -1;
  return ulist_level(doc().para_first_item(para));
}

bool TznRVEditor::is_empty_plain_para(int para) const {
  return para >= 0 && para < doc().para_count() && doc().para_length(para) == 0;
}

// The paragraphs deeper than the bullet item `para` (level -1: a heading's block, every
// following bullet item and one empty paragraph directly after the heading); the index of the
// first paragraph that does not belong.
int TznRVEditor::block_end_para(int para, int level) const {
  const int count = doc().para_count();
  int q = para + 1;
  if (level < 0) {
    if (is_empty_plain_para(q) && para_ulist_level(q + 1) >= 0) ++q;
    while (q < count && para_ulist_level(q) >= 0) ++q;
  } else {
    while (q < count && para_ulist_level(q) > level) ++q;
  }
  return q;
}

// The root paragraph of the block the paragraph belongs to, -1 when it belongs to none.
int TznRVEditor::mindmap_root_para(int para) const {
  const int count = doc().para_count();
  auto bullet = [this, count](int p) { return p >= 0 && p < count && para_kind(p) == ParaKind::Bullet; };
  auto heading = [this, count](int p) { return p >= 0 && p < count && para_kind(p) == ParaKind::Heading; };
  if (bullet(para)) {
    int q = para;
    while (bullet(q - 1)) --q;
    if (heading(q - 1)) return q - 1;
    if (is_empty_plain_para(q - 1) && heading(q - 2)) return q - 2;
    return q;
  }
  if (heading(para)) return bullet(para + 1) || (is_empty_plain_para(para + 1) && bullet(para + 2)) ? para : -1;
  if (is_empty_plain_para(para) && heading(para - 1) && bullet(para + 1)) return para - 1;
  return -1;
}

std::unique_ptr<TznMindmapParaList> TznRVEditor::collect_mindmap_paras(int item) {
  int next = 0;
  return collect_mindmap_paras(item, next);
}

std::unique_ptr<TznMindmapParaList> TznRVEditor::collect_mindmap_paras(int item, int& next_item) {
  auto list = collect_block(item, next_item);
  m_newly_created_para_for_mindmap = m_newly_edited_para_for_mindmap = -1;
  return list;
}

// The walk itself; the marks stay, so that one sync marks the new paragraph in whichever open
// map holds it (a move may carry it into the next section's map).
std::unique_ptr<TznMindmapParaList> TznRVEditor::collect_block(int item, int& next_item) const {
  auto list = std::make_unique<TznMindmapParaList>();
  next_item = get_line_count();
  if (item < 0 || item >= get_line_count()) return list;
  const int count = doc().para_count();
  bool after_heading = false;
  int p = doc().para_of_item(item);
  for (const int root = p; p < count; ++p) {
    const int f = doc().para_first_item(p);
    const QString tag = get_item_tag(f);
    if (p > root && get_item_style(f) == TS_HIDDEN) continue;  // a child of a folded item
    TznMindmapParaRec r;
    r.para_id = tag;
    r.text = doc().para_text(p);
    r.item_no = f;
    if (p == root && tag.endsWith(kHeadingSuffix)) {
      r.is_heading = true;
      r.level = -1;
      r.is_newly_edited = f == m_newly_edited_para_for_mindmap;
      list->append(r);
      after_heading = true;
      continue;
    }
    if (tag.endsWith(kUListSuffix)) {
      r.level = ulist_level_of_tag(tag);
      r.is_folded = doc().get_item_hint(f) == kFoldMark;
      r.is_newly_created = f == m_newly_created_para_for_mindmap;
      r.is_newly_edited = f == m_newly_edited_para_for_mindmap;
      list->append(r);
      after_heading = false;
      continue;
    }
    if (after_heading && doc().para_length(p) == 0) {
      after_heading = false;
      continue;
    }
    break;
  }
  if (p < count) next_item = doc().para_first_item(p);
  return list;
}

bool TznRVEditor::can_mindmap() const {
  if (!isEnabled() || !hasFocus() || get_line_count() == 0 || cur_item() < 0 || !single_para_selected()) return false;
  return mindmap_root_para(caret_para()) >= 0;
}

void TznRVEditor::open_mindmap() {
  if (!can_mindmap() || !m_delegate) return;
  const int root = mindmap_root_para(caret_para());
  m_delegate->editor_open_mindmap(collect_mindmap_paras(doc().para_first_item(root)));
}

// A list without heading has no root paragraph of its own: its map is known by its first item.
// When another item comes first (a move above it, the first item moved away or deleted, the
// undo of one), the map goes over to the new first item: the refresh then leads with that id.
QString TznRVEditor::carried_map_tag(const QString& tag, const TznStringArray& ids) const {
  int p = -1;
  if (tag == m_carried_map_from) {
    const int f = m_carried_map_to;
    if (f >= 0 && f < get_line_count()) p = doc().para_of_item(f);
  } else {
    for (int q = 0; q < doc().para_count(); ++q)
      if (get_item_tag(doc().para_first_item(q)) == tag) {
        p = q;
        break;
      }
  }
  if (p < 0 || para_kind(p) != ParaKind::Bullet) return {};
  const int root = mindmap_root_para(p);
  if (root < 0 || para_kind(root) != ParaKind::Bullet) return {};
  const QString to = get_item_tag(doc().para_first_item(root));
  if (to == tag || to.isEmpty() || ids.contains(to)) return {};
  return to;
}

void TznRVEditor::sync_mindmaps(const TznStringArray& ids) {
  TznStringArray left = ids;
  if (m_delegate && get_line_count() > 0) {
    TznStringArray taken;
    for (const QString& id : ids) {
      const QString to = carried_map_tag(id, left + taken);
      if (to.isEmpty()) continue;
      taken.append(to);
      int p = 0;
      while (p < doc().para_count() && get_item_tag(doc().para_first_item(p)) != to) ++p;
      int next = 0;
      left.removeAll(id);
      m_delegate->editor_refresh_mindmap(id, collect_block(doc().para_first_item(p), next));
    }
    for (int p = 0; p < doc().para_count() && !left.isEmpty();) {
      const ParaKind kind = para_kind(p);
      const int f = doc().para_first_item(p);
      const QString tag = get_item_tag(f);
      if ((kind != ParaKind::Heading && kind != ParaKind::Bullet) || tag.isEmpty() || !left.contains(tag)) {
        ++p;
        continue;
      }
      int next = 0;
      auto list = collect_block(f, next);
      left.removeAll(tag);
      if (kind == ParaKind::Heading && list->size() <= 1) m_delegate->editor_need_close_mindmap(tag);
      else m_delegate->editor_refresh_mindmap(tag, std::move(list));
      if (next >= get_line_count()) break;
      p = std::max(p + 1, doc().para_of_item(next));
    }
  }
  if (m_delegate)
    for (const QString& id : left) m_delegate->editor_need_close_mindmap(id);
  m_newly_created_para_for_mindmap = m_newly_edited_para_for_mindmap = -1;
  m_carried_map_from.clear();
  m_carried_map_to = -1;
}

// ---------------------------------------------------------------- edits from a map

bool TznRVEditor::check_map_para(int item_no, const QString& para_id, int& para) const {
  if (para_id.isEmpty() || item_no < 0 || item_no >= get_line_count() || get_item_tag(item_no) != para_id) return false;
  para = doc().para_of_item(item_no);
  return doc().para_first_item(para) == item_no;
}

// Tags and fold marks of every paragraph, to put back after an edit that moves paragraph
// breaks: the control's split and join rules would hand an id, or a mark, to a neighbour.
TznRVEditor::ParaMarks TznRVEditor::para_marks() const {
  ParaMarks marks;
  marks.reserve(size_t(doc().para_count()));
  for (int p = 0; p < doc().para_count(); ++p) {
    const int f = doc().para_first_item(p);
    marks.push_back({get_item_tag(f), doc().get_item_hint(f)});
  }
  return marks;
}

// After paragraphs [from, from + added) replaced `removed` paragraphs at `from`: every other
// paragraph gets back its tag's GUID and its fold mark; the new ones get the GUIDs given (moved
// paragraphs keep theirs), else fresh ones, and no fold mark.
void TznRVEditor::restore_para_marks(const ParaMarks& before, int from, int removed, int added,
                                     const QStringList& new_guids) {
  auto set_tag = [this](int f, const QString& guid) {
    const QString tag = get_item_tag(f);
    if (tag.size() < kGuidLength) return;
    const QString want = guid + tag.mid(kGuidLength);
    if (want != tag) set_item_tag_ed(f, want);
  };
  QList<QPair<int, QString>> hints;
  for (int p = 0; p < doc().para_count(); ++p) {
    const int f = doc().para_first_item(p);
    if (p >= from && p < from + added) {
      const int k = p - from;
      set_tag(f, k < new_guids.size() && !new_guids[k].isEmpty() ? new_guids[k] : new_guid_string());
      hints.append({f, QString()});
      continue;
    }
    const int old = p < from ? p : p - added + removed;
    if (old < 0 || old >= int(before.size())) continue;
    if (before[size_t(old)].tag.size() >= kGuidLength) set_tag(f, before[size_t(old)].tag.left(kGuidLength));
    hints.append({f, before[size_t(old)].hint});
  }
  begin_ignore_undo();
  for (const auto& [f, hint] : hints)
    if (doc().get_item_hint(f) != hint) doc().set_item_hint(f, hint);
  end_ignore_undo();
}

// Inserts whole lines at a paragraph's start (or, at `pos` == the last position, after an LF at
// the end) and re-styles them, keeping every other paragraph's id and fold mark. Answers the
// index of the first inserted paragraph.
int TznRVEditor::insert_map_lines(int pos, QString lines, const QStringList& guids) {
  const ParaMarks before = para_marks();
  const bool at_end = pos >= get_last_pos();
  if (lines.endsWith(QLatin1Char('\n'))) lines.chop(1);
  const int added = int(lines.count(QLatin1Char('\n'))) + 1;
  const QString text = at_end ? QStringLiteral("\n") + lines : lines + QStringLiteral("\n");
  int item, offs;
  pos_to_item(std::min(pos, get_last_pos()), item, offs);
  const int first = at_end ? doc().para_count() : doc().para_of_item(item);
  set_sel_bounds_no_scroll(pos, pos, false);
  TznRVEdit::insert_text_w(text);
  // The new lines never take the hidden style of a folded neighbour.
  begin_ignore_undo();
  for (int p = first; p < first + added && p < doc().para_count(); ++p)
    for (int i = doc().para_first_item(p), last = doc().para_last_item(p); i <= last; ++i)
      if (get_item_style(i) == TS_HIDDEN) set_item_style_no(i, TS_NORMAL);
  end_ignore_undo();
  restyle_para_range(std::max(0, first - (at_end ? 1 : 0)), first + added);
  restore_para_marks(before, first, 0, added, guids);
  return first;
}

// Deletes paragraphs [first, end): from the first one's start to the next one's, or, at the end
// of the document, from the LF before it, so that no empty line is left behind. Answers the
// position where the text was.
int TznRVEditor::delete_map_paras(int first, int end) {
  const ParaMarks before = para_marks();
  const int count = doc().para_count();
  int from = para_start_pos(first);
  const int to = end < count ? para_start_pos(end) : get_last_pos();
  if (end >= count && first > 0) from -= 1;
  set_sel_bounds_no_scroll(from, to, false);
  TznRVEdit::delete_selection();
  const int pos = std::min(from, get_last_pos());
  if (get_line_count() > 0) {
    int item, offs;
    pos_to_item(pos, item, offs);
    const int p = doc().para_of_item(item);
    restyle_para_range(p, p);
    restore_para_marks(before, first, end - first, 0, {});
  }
  return pos;
}

// The paragraph of the map's list for an edit that names a heading: its first bullet item.
int TznRVEditor::map_list_para(int para, const QString& para_id) const {
  if (!para_id.endsWith(QLatin1String("heading"))) return para;
  int q = para + 1;
  while (q < doc().para_count() - 1 && !get_item_tag(doc().para_first_item(q)).endsWith(QLatin1String("unorderlist"))) ++q;
  return q < doc().para_count() ? q : -1;
}

void TznRVEditor::finish_map_edit(int para, int check_pos) {
  if (para >= 0 && para < doc().para_count()) {
    const int f = doc().para_first_item(para);
    select_para_items(f);
  }
  update_and_check(check_pos);
}

void TznRVEditor::focus_silently() {
  ++m_silent_focus;
  setFocus(Qt::OtherFocusReason);
  --m_silent_focus;
}

void TznRVEditor::select_para(int item_no, const QString& para_id) {
  int p;
  if (!check_map_para(item_no, para_id, p)) return;
  select_para_items(item_no);
  focus_silently();
}

void TznRVEditor::switch_fold_para(int item_no, const QString& para_id) {
  int p;
  if (!check_map_para(item_no, para_id, p)) return;
  if (is_folded_para(p)) {
    m_newly_edited_para_for_mindmap = item_no;
    unfold_list_item(item_no, -1, false);
  } else {
    const int level = para_ulist_level(p);
    if (level < 0 || para_ulist_level(p + 1) <= level) return;
    m_newly_edited_para_for_mindmap = item_no;
    fold_list_item(item_no, level);
  }
  update_selection();
  focus_silently();
}

void TznRVEditor::update_para(int item_no, const QString& para_id, const QString& text) {
  int p;
  if (!check_map_para(item_no, para_id, p)) return;
  // One topic is one line.
  QString line = text;
  line.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  const QString hint = doc().get_item_hint(item_no);
  const int start = para_start_pos(p);
  begin_update();
  begin_undo_group(QStringLiteral("update_para"));
  set_sel_bounds_no_scroll(start, para_end_pos(p), false);
  if (line.isEmpty()) TznRVEdit::delete_selection();
  else TznRVEdit::insert_text_w(line);
  restyle_para_range(p, p);
  const int f = doc().para_first_item(p);
  const QString tag = get_item_tag(f);
  if (tag.size() >= kGuidLength && tag != para_id) set_item_tag_ed(f, para_id.left(kGuidLength) + tag.mid(kGuidLength));
  begin_ignore_undo();
  doc().set_item_hint(f, hint);
  end_ignore_undo();
  m_newly_edited_para_for_mindmap = f;
  finish_map_edit(p, start);
  end_undo_group();
  end_update(false);
  refresh_editor();
}

void TznRVEditor::insert_map_topic(int item_no, const QString& para_id, const QString& text, bool at_last, bool sub) {
  int p;
  if (!check_map_para(item_no, para_id, p)) return;
  p = map_list_para(p, para_id);
  const int level = para_ulist_level(p);
  if (p < 0 || level < 0) return;
  if (sub) unfold_if_folded(doc().para_first_item(p), level);
  const int count = doc().para_count();
  int q = p + 1;
  if (sub || !at_last) {
    while (q < count && para_ulist_level(q) > level) ++q;
  } else {
    while (q < count && para_ulist_level(q) >= level) ++q;
  }
  QString line = text;
  line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  line = QString(sub ? level + 1 : level, QLatin1Char('\t')) + QStringLiteral("- ") + line;
  const int pos = q < count ? para_start_pos(q) : get_last_pos();
  begin_update();
  begin_undo_group(QStringLiteral("insert_topic"));
  const int np = insert_map_lines(pos, line, {});
  m_newly_created_para_for_mindmap = doc().para_first_item(np);
  finish_map_edit(np, para_start_pos(np));
  end_undo_group();
  end_update(false);
  refresh_editor();
}

void TznRVEditor::insert_topic(int item_no, const QString& para_id, const QString& text, bool at_last) {
  insert_map_topic(item_no, para_id, text, at_last, false);
}

void TznRVEditor::insert_subtopic(int item_no, const QString& para_id, const QString& text) {
  insert_map_topic(item_no, para_id, text, false, true);
}

void TznRVEditor::delete_para(int item_no, const QString& para_id) {
  int p;
  if (!check_map_para(item_no, para_id, p)) return;
  int level = -1;
  if (!para_id.endsWith(kHeadingSuffix)) {
    level = para_ulist_level(p);
    if (level < 0) return;
    unfold_if_folded(item_no, level);
  }
  const int end = block_end_para(p, level);
  // The first item of a list without heading leaves its map to the item that comes first now.
  const bool list_root = level >= 0 && para_kind(p) == ParaKind::Bullet && mindmap_root_para(p) == p &&
                         para_ulist_level(end) >= 0;
  begin_update();
  begin_undo_group(QStringLiteral("delete_para"));
  const int pos = delete_map_paras(p, end);
  if (list_root && p < doc().para_count()) {
    m_carried_map_from = para_id;
    m_carried_map_to = doc().para_first_item(p);
  }
  if (get_line_count() > 0) set_sel_bounds_no_scroll(pos, pos, false);
  update_and_check(pos);
  m_carried_map_from.clear();  // the report above used it, or no map was open
  m_carried_map_to = -1;
  end_undo_group();
  end_update(false);
  refresh_editor();
}

void TznRVEditor::move_para(int item_no, const QString& para_id, const QString& target_id, int leading_item_no,
                            const QString& leading_para_id, MoveKind kind) {
  int p, lead;
  if (!check_map_para(item_no, para_id, p) || !check_map_para(leading_item_no, leading_para_id, lead)) return;
  const int moved_level = para_ulist_level(p);
  if (moved_level < 0 || lead > p) return;
  const bool substitute = kind == MoveKind::Parent && target_id == kSubstituteRootId;
  const QString want = substitute ? leading_para_id : target_id;
  // The target is looked up before anything is taken out: a map that is out of date cannot
  // make the block vanish.
  auto find_target = [this, &want](int from) {
    for (int q = from; q < doc().para_count(); ++q)
      if (get_item_tag(doc().para_first_item(q)) == want) return q;
    return -1;
  };
  const int end = block_end_para(p, moved_level);
  const int target = find_target(lead);
  if (target < 0 || (target >= p && target < end)) return;
  const int target_level = para_ulist_level(target);
  const bool target_is_root = substitute || target_level < 0;
  if (kind != MoveKind::Parent && target_level < 0) return;
  if (kind == MoveKind::Parent && target_level < 0 && !substitute && para_kind(target) != ParaKind::Heading) return;

  // Folds inside the moved block go; a parent shows its children.
  for (int q = p; q < end; ++q)
    if (is_folded_para(q)) {
      unfold_list_item(doc().para_first_item(p), moved_level, true);
      break;
    }
  if (kind == MoveKind::Parent && !target_is_root) unfold_if_folded(doc().para_first_item(target), target_level);

  QStringList guids;
  for (int q = p; q < end; ++q) guids.append(get_item_tag(doc().para_first_item(q)).left(kGuidLength));
  QString moved = get_text_range(para_start_pos(p), end < doc().para_count() ? para_start_pos(end) : get_last_pos());
  moved.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  if (moved.endsWith(QLatin1Char('\n'))) moved.chop(1);

  begin_update();
  begin_undo_group(QStringLiteral("move_para"));
  delete_map_paras(p, end);
  const int t = find_target(lead);
  int pos;
  int level;
  if (kind == MoveKind::Above) {
    pos = para_start_pos(t);
    level = target_level;
  } else {
    const int block_end = kind == MoveKind::Below ? block_end_para(t, target_level)
                                                  : block_end_para(t, target_is_root ? -1 : target_level);
    pos = block_end < doc().para_count() ? para_start_pos(block_end) : get_last_pos();
    level = kind == MoveKind::Below ? target_level : (target_is_root ? 0 : target_level + 1);
  }
  // The block's indentation follows its new level; each line of it is at least as deep as its
  // first.
  QStringList lines = moved.split(QLatin1Char('\n'));
  for (QString& line : lines) {
    if (level > moved_level) line.prepend(QString(level - moved_level, QLatin1Char('\t')));
    else if (level < moved_level) line.remove(0, moved_level - level);
  }
  const int np = insert_map_lines(pos, lines.join(QLatin1Char('\n')), guids);
  m_newly_edited_para_for_mindmap = doc().para_first_item(np);
  finish_map_edit(np, para_start_pos(np));
  end_undo_group();
  end_update(false);
  refresh_editor();
}

void TznRVEditor::move_para_above(int item_no, const QString& para_id, int above_item_no, const QString& above_para_id,
                                  int leading_item_no, const QString& leading_para_id) {
  Q_UNUSED(above_item_no);  // the target is found by id: the move shifts the numbers
  move_para(item_no, para_id, above_para_id, leading_item_no, leading_para_id, MoveKind::Above);
}

void TznRVEditor::move_para_below(int item_no, const QString& para_id, int below_item_no, const QString& below_para_id,
                                  int leading_item_no, const QString& leading_para_id) {
  Q_UNUSED(below_item_no);
  move_para(item_no, para_id, below_para_id, leading_item_no, leading_para_id, MoveKind::Below);
}

void TznRVEditor::move_para_parent(int item_no, const QString& para_id, int parent_item_no,
                                   const QString& parent_para_id, int leading_item_no, const QString& leading_para_id) {
  Q_UNUSED(parent_item_no);
  move_para(item_no, para_id, parent_para_id, leading_item_no, leading_para_id, MoveKind::Parent);
}
