#include "editor/rv_editor.h"

#include <QKeyEvent>
#include <algorithm>
#include <utility>

#include "foundation/text_utils.h"
#include "foundation/utils.h"

using plat::TznRVEdit;
using plat::TznRVSelection;

namespace {

const QString kFolded = QStringLiteral("folded");
const QString kHeadingSuffix = QStringLiteral("_heading");
const QString kUListSuffix = QStringLiteral("_unorderlist");
const QString kOListSuffix = QStringLiteral("_orderedlist");
constexpr int kGuidLength = 36;

int count_blanks(const QString& text, int n) {
  int blanks = 0;
  for (int i = 0; i < n && i < text.size(); ++i) blanks += text.at(i) == QLatin1Char(' ') ? 1 : 0;
  return blanks;
}

}  // namespace

TznRVEditor::TznRVEditor(QWidget* parent, QWidget* form) : TznRVEdit(parent), m_form(form ? form : parent) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  set_caret_color(QColor(0xC6, 0x8E, 0x2A));
  set_restyles_typing(true);  // do_change re-styles the typed paragraph
  connect(this, &TznRVEdit::selection_changed, this, [this] {
    if (m_delegate) m_delegate->editor_do_selection_changed();
  });
  connect(this, &TznRVEdit::caret_moved, this, &TznRVEditor::on_caret_moved);
  connect(this, &TznRVEdit::v_scrolled, this, [this] {
    if (m_updating > 0) return;
    refresh_editor();
    if (m_delegate && get_line_count() > 0) m_delegate->editor_should_save_pos(caret_pos(), v_scroll_pos());
  });
  set_break_mark(8, QColor(0xA6, 0xCA, 0xF0));
  viewport()->setMouseTracking(true);  // bullets and buttons follow the pointer
  connect(this, &TznRVEdit::entered, this, [this] {
    if (m_delegate && m_silent_focus == 0) m_delegate->editor_do_focus_changed(true);
  });
  connect(this, &TznRVEdit::exited, this, [this] {
    if (m_delegate && m_silent_focus == 0) m_delegate->editor_do_focus_changed(false);
  });
}

TznRVEditor::~TznRVEditor() = default;

int TznRVEditor::form_ppi() const { return ppi_of_form(m_form); }

// ---------------------------------------------------------------- content

void TznRVEditor::load_content(const QString& content) {
  if (content.isEmpty()) {
    format();
    return;
  }
  // The control does no layout work until the end, whether or not the caller bracketed.
  TznRVEdit::begin_update();
  // A final LF gives the empty last paragraph; a CR stays in its line.
  const QStringList lines = content.split(QLatin1Char('\n'));
  // A line makes one item, or a few with a prefix or marks: the item array grows once or twice
  // instead of moving every item at each doubling.
  reserve_items(get_line_count() + 2 * int(lines.size()), get_line_count() + int(lines.size()));
  for (const QString& line : lines) add_line(line);
  TznRVEdit::end_update();
  format();
}

QString TznRVEditor::get_content() const { return doc().get_text(); }

void TznRVEditor::clear_all() {
  clear();  // document, selection and both undo lists
  m_folded_ulist = 0;
  m_inserting_nd.clear();
  m_nd_pos = -1;
  m_nd_len = 0;
  m_last_pos = -1;
  m_last_scan_pos = -1;
  m_cover_rect = QRect();
  m_ulist_paras.clear();
  m_ulist_paras_level.clear();
  m_newly_created_para_for_mindmap = -1;
  m_newly_edited_para_for_mindmap = -1;
}

int TznRVEditor::get_last_pos() const { return doc().text_length() + 1; }

// ---------------------------------------------------------------- positions

void TznRVEditor::pos_to_item(int pos, int& item, int& offs) const { doc().index_to_item(pos - 1, item, offs); }

int TznRVEditor::item_to_pos(int item, int offs) const { return doc().item_to_index(item, offs) + 1; }

int TznRVEditor::cur_item() const {
  if (get_line_count() == 0) return -1;
  return std::clamp(doc().selection().end_item, 0, get_line_count() - 1);
}

int TznRVEditor::caret_pos() const {
  if (get_line_count() == 0) return 0;
  const TznRVSelection s = doc().selection();
  if (s.end_item < 0) return 1;
  return item_to_pos(s.end_item, s.end_offs);
}

void TznRVEditor::get_sel_bounds(int& start_pos, int& end_pos, bool& inverted) const {
  inverted = false;
  if (get_line_count() == 0) {
    start_pos = end_pos = 0;
    return;
  }
  const TznRVSelection s = doc().selection();
  if (s.start_item < 0) {
    start_pos = end_pos = 1;
    return;
  }
  const int anchor = item_to_pos(s.start_item, s.start_offs), caret = item_to_pos(s.end_item, s.end_offs);
  start_pos = std::min(anchor, caret);
  end_pos = std::max(anchor, caret);
  inverted = caret < anchor;
}

void TznRVEditor::set_sel_bounds(int start_pos, int end_pos, bool inverted, bool force_check_pos) {
  if (get_line_count() == 0) return;
  int si, so, ei, eo;
  pos_to_item(inverted ? end_pos : start_pos, si, so);
  pos_to_item(inverted ? start_pos : end_pos, ei, eo);
  const bool was = m_force_check_caret_pos;
  if (force_check_pos) m_force_check_caret_pos = true;
  set_selection_bounds(si, so, ei, eo);
  m_force_check_caret_pos = was;
}

void TznRVEditor::set_sel_bounds_no_scroll(int start_pos, int end_pos, bool inverted) {
  if (get_line_count() == 0) return;
  int si, so, ei, eo;
  pos_to_item(inverted ? end_pos : start_pos, si, so);
  pos_to_item(inverted ? start_pos : end_pos, ei, eo);
  set_selection_bounds_no_scrolling(si, so, ei, eo);
}

void TznRVEditor::update_selection() {
  if (get_line_count() == 0) return;
  const TznRVSelection s = doc().selection();
  if (s.start_item < 0) return;
  // The caret check runs even inside an update bracket.
  const bool was = m_force_check_caret_pos;
  m_force_check_caret_pos = true;
  set_selection_bounds(s.start_item, s.start_offs, s.end_item, s.end_offs);
  m_force_check_caret_pos = was;
}

int TznRVEditor::para_first_item(int item) const {
  if (get_line_count() == 0) return -1;
  return doc().para_first_item(doc().para_of_item(std::clamp(item, 0, get_line_count() - 1)));
}

int TznRVEditor::para_last_item(int item) const {
  if (get_line_count() == 0) return -1;
  return doc().para_last_item(doc().para_of_item(std::clamp(item, 0, get_line_count() - 1)));
}

int TznRVEditor::cur_para_first_item() const { return para_first_item(cur_item()); }

QString TznRVEditor::para_text(int item) const {
  if (get_line_count() == 0) return {};
  return doc().para_text(doc().para_of_item(std::clamp(item, 0, get_line_count() - 1)));
}

QString TznRVEditor::cur_para_text() const { return para_text(cur_item()); }

QString TznRVEditor::get_text_range(int start_pos, int end_pos) const {
  return doc().get_text_range(start_pos - 1, end_pos - 1);
}

int TznRVEditor::next_para_pos(int pos) const {
  if (get_line_count() == 0) return -1;
  int item, offs;
  pos_to_item(pos, item, offs);
  const int p = doc().para_of_item(item);
  if (p + 1 >= doc().para_count()) return -1;
  return doc().para_start_index(p + 1) + 1;
}

int TznRVEditor::prior_para_pos(int pos) const {
  if (get_line_count() == 0) return 0;
  int item, offs;
  pos_to_item(pos, item, offs);
  const int p = doc().para_of_item(item);
  if (p == 0) return 0;
  return item_to_pos(doc().para_last_item(p - 1), 1);
}

int TznRVEditor::selected_paras(QList<int>& first_items) const {
  first_items.clear();
  if (get_line_count() == 0) return 0;
  int si, so, ei, eo;
  get_selection_bounds(si, so, ei, eo, true);
  if (si < 0) si = ei = cur_item();
  for (int p = doc().para_of_item(si), last = doc().para_of_item(ei); p <= last; ++p)
    first_items.append(doc().para_first_item(p));
  return int(first_items.size());
}

bool TznRVEditor::single_para_selected() const {
  if (!selection_exists()) return true;
  int si, so, ei, eo;
  get_selection_bounds(si, so, ei, eo, true);
  return doc().para_of_item(si) == doc().para_of_item(ei);
}

bool TznRVEditor::selection_all_ulist() const {
  if (!selection_exists()) return true;
  QList<int> firsts;
  selected_paras(firsts);
  return std::all_of(firsts.begin(), firsts.end(), [this](int i) { return ulist_level(i) >= 0; });
}

void TznRVEditor::select_para_items(int item) {
  if (get_line_count() == 0) return;
  const int first = para_first_item(item), last = para_last_item(item);
  if (m_updating > 0 || m_scanning > 0)
    set_selection_bounds_no_scrolling(first, 1, last, doc().get_offs_after_item(last));
  else
    set_selection_bounds(first, 1, last, doc().get_offs_after_item(last));
}

bool TznRVEditor::selected_inline_item(int& item) const {
  item = -1;
  if (!selection_exists()) return false;
  int si, so, ei, eo;
  get_selection_bounds(si, so, ei, eo, true);
  const auto& d = doc();
  if (si == ei && so == d.get_offs_before_item(si) && eo == d.get_offs_after_item(ei)) {
    item = si;
    return true;
  }
  if (ei == si + 1 && !d.is_para_start(ei) && so == d.get_offs_after_item(si) && eo == d.get_offs_after_item(ei)) {
    item = ei;
    return true;
  }
  return false;
}

bool TznRVEditor::is_folded(int item) const {
  if (get_line_count() == 0) return false;
  return doc().get_item_hint(para_first_item(item)) == kFolded;
}

int TznRVEditor::ulist_level_of_tag(const QString& tag) {
  if (!tag.endsWith(kUListSuffix) || tag.size() < 40) return -1;
  // Characters 38 and 39 (1-based) hold one or two digits.
  if (tag.at(38).isDigit() && tag.at(37).isDigit()) return tag.mid(37, 2).toInt();
  return tag.at(37).isDigit() ? tag.at(37).digitValue() : -1;
}

int TznRVEditor::olist_number_of_tag(const QString& tag) {
  if (!tag.endsWith(kOListSuffix) || tag.size() < 42) return -1;
  bool ok = false;
  const int n = tag.mid(37, tag.size() - 37 - kOListSuffix.size()).toInt(&ok);
  return ok && n >= 0 ? n : -1;
}

int TznRVEditor::ulist_level(int item) const {
  if (item < 0 || item >= get_line_count()) return -1;
  return ulist_level_of_tag(get_item_tag(item));
}

int TznRVEditor::olist_number(int item) const {
  if (item < 0 || item >= get_line_count()) return -1;
  return olist_number_of_tag(get_item_tag(item));
}

// ---------------------------------------------------------------- styling

// One styling for every line, used by loading and by re-styling alike, so that a line looks the
// same however it came to be. The line routines' styling underneath is the one the exporters
// write. A pending closing mark (1-based start in the line, length; none when nd_len is 0)
// takes its characters' style over everything else.
TznRVEditor::StyledLine TznRVEditor::style_line(const QString& line, int nd_from, int nd_len) {
  StyledLine out;
  if (line.isEmpty()) {
    out.runs.append({QString(), TS_NORMAL});
    return out;
  }
  const TznMarkdownLineStyle f = TznMarkdownUtils::style_line(line);
  out.para_style = f.para_style;
  if (f.is_heading()) {
    out.id_suffix = kHeadingSuffix;
  } else if (f.is_list()) {
    out.para_style = ulist_para_style(f.level, count_blanks(line, f.level));
    out.id_suffix = QStringLiteral("_%1").arg(f.level) + kUListSuffix;
  } else if (f.is_ordered_list()) {
    out.id_suffix = QStringLiteral("_%1").arg(f.number) + kOListSuffix;
  }
  const TznMarkdownRanges& runs = f.runs;
  // Empty runs make no items, and neighbours of one style make one, as the control keeps them.
  auto append = [&out, &line](int start, int length, int style) {
    if (length <= 0) return;
    const QString text = line.mid(start - 1, length);
    if (!out.runs.isEmpty() && out.runs.back().second == style)
      out.runs.back().first += text;
    else
      out.runs.append({text, style});
  };
  const int nd_end = nd_from + nd_len;
  if (nd_len <= 0 || nd_from < 1 || nd_end - 1 > line.size()) {
    for (const TznMarkdownRange& r : runs) append(r.start, r.length, r.style);
    return out;
  }
  for (const TznMarkdownRange& r : runs) {
    append(r.start, std::min(r.end(), nd_from) - r.start, r.style);
    if (r.start <= nd_from && nd_from < r.end()) append(nd_from, nd_len, TS_PENDING_FLAG);
    const int after = std::max(r.start, nd_end);
    append(after, r.end() - after, r.style);
  }
  return out;
}

void TznRVEditor::add_line(const QString& line) {
  const StyledLine sl = style_line(line, 0, 0);
  const QString tag = sl.id_suffix.isEmpty() ? QString() : new_guid_string() + sl.id_suffix;
  for (int i = 0; i < sl.runs.size(); ++i)
    add_nl(sl.runs[i].first, sl.runs[i].second, i == 0 ? sl.para_style : -1, i == 0 ? tag : QString());
}

// The children of a folded item: paragraphs hidden whole below a visible paragraph that carries
// the fold mark (with nested folds, hidden paragraphs lie in between). Anything else hidden, an
// ordered item's indentation split off by Enter say, is ordinary text and gets styled.
bool TznRVEditor::is_folded_child(int para) const {
  auto all_hidden = [this](int p) {
    for (int i = doc().para_first_item(p), last = doc().para_last_item(p); i <= last; ++i)
      if (get_item_style(i) != TS_HIDDEN) return false;
    return true;
  };
  if (!all_hidden(para)) return false;
  int q = para - 1;
  while (q >= 0 && all_hidden(q)) --q;
  return q >= 0 && doc().get_item_hint(doc().para_first_item(q)) == kFolded;
}

void TznRVEditor::rescan_para(int item) {
  if (get_line_count() == 0) return;
  const int p = doc().para_of_item(std::clamp(item, 0, get_line_count() - 1));
  restyle_para_range(p, p);
}

// Re-styles paragraphs first..last: every paragraph's items are made anew from its text, as
// loading makes them, and all of them replace the old ones in one step of the undo list.
void TznRVEditor::restyle_para_range(int first, int last) {
  if (get_line_count() == 0) return;
  last = std::min(last, doc().para_count() - 1);
  if (first < 0 || first > last) return;
  resync_nd();
  std::vector<plat::TznRVItem> out;
  for (int p = first; p <= last; ++p) {
    const int a = doc().para_first_item(p), z = doc().para_last_item(p);
    // A folded child stays hidden, but its paragraph style and id follow its text like any
    // other's: the list check reads its level from them.
    const bool hidden = is_folded_child(p);
    if (m_nd_pos >= 0 && !hidden) {
      for (int i = a; i <= z; ++i)
        if (get_item_style(i) == TS_PENDING_FLAG) {
          m_nd_pos = item_to_pos(i, 1);
          m_nd_len = int(get_item_text_w(i).size());
          break;
        }
    }
    const int start = doc().para_start_index(p) + 1;
    const QString text = doc().para_text(p);
    const bool nd_here = !hidden && m_nd_pos >= start && m_nd_len > 0 && m_nd_pos - start + m_nd_len <= text.size() &&
                         text.mid(m_nd_pos - start, m_nd_len) == m_inserting_nd;
    const bool divider = TznMarkdownUtils::is_separator(text);
    if (divider && nd_here) {  // a divider holds no pending mark
      m_nd_pos = -1;
      m_nd_len = 0;
      m_inserting_nd.clear();
    }
    const StyledLine sl = style_line(text, nd_here && !divider ? m_nd_pos - start + 1 : 0, nd_here ? m_nd_len : 0);
    const QString tag = text.isEmpty() ? QString() : para_id_for(sl.id_suffix, get_item_tag(a), start);
    for (int i = 0; i < sl.runs.size(); ++i) {
      plat::TznRVItem it;
      it.text = sl.runs[i].first;
      it.style_no = hidden ? TS_HIDDEN : sl.runs[i].second;
      it.para_no = sl.para_style;
      it.para_start = i == 0;
      if (i == 0) {
        it.tag = tag;
        it.hint = doc().get_item_hint(a);  // the fold mark stays on the paragraph
      }
      out.push_back(std::move(it));
    }
    if (!hidden) m_last_scan_pos = start;
  }
  ++m_scanning;
  restyle_paras(first, std::move(out));
  --m_scanning;
}

QString TznRVEditor::para_id_for(const QString& suffix, const QString& old_tag, int start) {
  const bool has_id = old_tag.size() >= kGuidLength;
  // After an insertion with LF, the paragraphs it created carry a copy of the id of the one it
  // started in; they get ids of their own, that one keeps its id. When that one no longer takes
  // an id (Enter left only an ordered item's indentation there, say), the first created
  // paragraph that takes one carries it on.
  if (m_force_to_generate_new_para_id) {
    if (start == m_split_origin_pos) {
      if (suffix.isEmpty() && has_id) m_split_spare_guid = old_tag.left(kGuidLength);
    } else if (!suffix.isEmpty()) {
      if (!m_split_spare_guid.isEmpty()) return std::exchange(m_split_spare_guid, QString()) + suffix;
      return new_guid_string() + suffix;
    }
  }
  if (suffix.isEmpty()) return {};
  if (!has_id) return new_guid_string() + suffix;
  return old_tag.left(kGuidLength) + suffix;
}

void TznRVEditor::rescan_cur_para() { rescan_para(cur_item()); }

void TznRVEditor::rescan_prior_para() {
  if (get_line_count() == 0) return;
  const int p = doc().para_of_item(cur_item());
  if (p > 0) rescan_para(doc().para_first_item(p - 1));
}

void TznRVEditor::rescan_range(int start_pos, int end_pos) {
  if (get_line_count() == 0) return;
  int item, offs;
  pos_to_item(start_pos, item, offs);
  const int first = doc().para_of_item(item);
  // Through the last paragraph that starts at or before end_pos.
  int lo = first, hi = doc().para_count() - 1;
  while (lo < hi) {
    const int mid = (lo + hi + 1) / 2;
    if (doc().para_start_index(mid) + 1 <= end_pos) lo = mid;
    else hi = mid - 1;
  }
  restyle_para_range(first, lo);
}

namespace {

// Runs `scan` inside an update bracket and the undo group "scan", keeping the selection.
template <typename F>
void scan_keeping_selection(TznRVEditor& e, F scan) {
  int a, z;
  bool inverted;
  e.get_sel_bounds(a, z, inverted);
  e.begin_update();
  e.begin_undo_group(QStringLiteral("scan"));
  scan();
  e.set_sel_bounds_no_scroll(a, z, inverted);
  e.end_undo_group();
  e.end_update(false);
}

}  // namespace

void TznRVEditor::scan_cur_para() {
  scan_keeping_selection(*this, [this] { rescan_cur_para(); });
}

void TznRVEditor::scan_prior_para() {
  scan_keeping_selection(*this, [this] { rescan_prior_para(); });
}

void TznRVEditor::apply_style_to_range(int start_pos, int end_pos, int style) {
  if (style < 0 || get_line_count() == 0) return;
  int si, so, ei, eo;
  pos_to_item(start_pos, si, so);
  pos_to_item(end_pos, ei, eo);
  set_selection_bounds_no_scrolling(si, so, ei, eo);
  apply_text_style_no_scrolling(style);
}

// ---------------------------------------------------------------- change flow

void TznRVEditor::begin_update() {
  if (++m_updating == 1) {
    TznRVEdit::begin_update();
    lock_selection_events();
  }
}

void TznRVEditor::end_update(bool refresh) {
  m_force_to_generate_new_para_id = false;
  m_split_origin_pos = m_split_end_pos = -1;
  m_split_spare_guid.clear();
  if (m_updating <= 0) return;
  if (--m_updating == 0) {
    unlock_selection_events();
    TznRVEdit::end_update();
    if (refresh) refresh_editor();
  }
}


void TznRVEditor::update_without_check() {
  if (!m_delegate) return;
  m_delegate->editor_do_changed(m_last_scan_pos);
  // An edit moves the caret inside the update, which reports no move: the sheet keeps where it
  // ended for its next visit (after a line break or a paste, typing there went before them).
  if (get_line_count() > 0) m_delegate->editor_should_save_pos(caret_pos(), v_scroll_pos());
  TznStringArray ids;
  m_delegate->editor_get_mindmap_para_ids(ids);
  if (!ids.isEmpty()) sync_mindmaps(ids);
  m_newly_created_para_for_mindmap = m_newly_edited_para_for_mindmap = -1;
}

void TznRVEditor::begin_undo_group(const QString& name) {
  if (m_undoing || m_redoing) return;
  if (++m_in_group_undo == 1) {
    begin_undo_custom_group(name);
    set_undo_group_mode(true);
  }
}

void TznRVEditor::end_undo_group() {
  if (m_undoing || m_redoing || m_in_group_undo <= 0) return;
  if (--m_in_group_undo == 0) set_undo_group_mode(false);
}

void TznRVEditor::note_split_insertion(const QString& text) {
  int a, z;
  bool inverted;
  get_sel_bounds(a, z, inverted);
  int item, offs;
  pos_to_item(a, item, offs);
  m_force_to_generate_new_para_id = true;
  m_split_origin_pos = get_line_count() == 0 ? 1 : item_to_pos(para_first_item(item), 1);
  // The text replaces the selection: it ends there, wherever the caret is put.
  m_split_end_pos = std::max(a, 1) + int(text.size());
}


void TznRVEditor::insert_text_typing(const QString& text) {
  m_need_adjust_visible_rect_down = true;
  if (text.contains(QLatin1Char('\n'))) note_split_insertion(text);
  TznRVEdit::insert_text_typing(text);
}

void TznRVEditor::insert_closing_char() {
  const QString closing = m_last_enter_spec_key;
  m_last_enter_spec_key.clear();
  begin_update();
  TznRVEdit::insert_text_w(closing, true);
  end_update(false);
}

// The re-styling after an edit made outside any update bracket: the caret's paragraph, or
// every paragraph from the one an insertion with LF started in to the end of the insertion.
void TznRVEditor::scan_changed_paras() {
  if (m_force_to_generate_new_para_id && m_split_origin_pos > 0) {
    const int from = m_split_origin_pos, to = std::max(m_split_end_pos, caret_pos());
    scan_keeping_selection(*this, [this, from, to] { rescan_range(from, to); });
  } else {
    scan_cur_para();
  }
}

void TznRVEditor::do_change() {
  if (!m_last_enter_spec_key.isEmpty()) insert_closing_char();
  TznRVEdit::do_change();
  if (m_updating > 0 || m_scanning > 0) return;
  if (!m_undoing && !m_redoing) scan_changed_paras();
  update_and_check(caret_pos());
  refresh_editor();
}

