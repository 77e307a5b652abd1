// The sheet editor's keyboard rules: Enter continues lists, quotes and blocks; Backspace and
// Delete next to a block prefix remove the prefix; list levels; the list check after every
// edit; pending closing marks; auto-pairing; the markup popup's keys; and the clipboard.
//
// A Qt key event is key-down and character at once: the rules run before the control sees
// the key, the control inserts the character, and the follow-up runs after it.
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <algorithm>
#include <cmath>

#include "editor/rv_editor.h"
#include "foundation/options.h"
#include "foundation/text_utils.h"

namespace {

// A negative count gives an empty string, so callers can pass a computed level without checking it
// first.
QString tabs(int n) { return QString(std::max(0, n), QLatin1Char('\t')); }

// The styles a span's content can have, not its marks. auto_insert_closing_flag() uses this to
// tell whether a pending mark still has content in front of it.
bool is_span_style(int s) {
  return s == TS_BOLD || s == TS_ITALIC || s == TS_CODE || s == TS_COMMENT || s == TS_DELETE || s == TS_MARKED;
}

// The leading run of TABs and blanks of a line.
int run_length(const QString& line) {
  int n = 0;
  while (n < line.size() && (line.at(n) == QLatin1Char('\t') || line.at(n) == QLatin1Char(' '))) ++n;
  return n;
}

bool is_bullet_line(const QString& line) { return TznMarkdownUtils::is_list(line) >= 0; }

}  // namespace

// ---------------------------------------------------------------- helpers

TznRVEditor::ParaKind TznRVEditor::para_kind(int para) const {
  // The kind is read from the paragraph's first item: an ordered item indented by TABs or
  // blanks begins with its hidden indentation and counts as plain text here.
  const int style = get_item_style(doc().para_first_item(para));
  if (style == TS_ULIST_FLAG) return ParaKind::Bullet;
  if (style == TS_OLIST_NUMBER) return ParaKind::Ordered;
  if (style >= TS_HEADING1_FLAG && style <= TS_HEADING6_FLAG) return ParaKind::Heading;
  if (style == TS_QUOTE_FLAG) return ParaKind::Quote;
  if (style == TS_CODEBLOCK_FLAG) return ParaKind::Code;
  if (style == TS_COMMENTBLOCK_FLAG) return ParaKind::Comment;
  return ParaKind::Other;
}

// Positions count from 1 and a line break takes one position. For "ab" followed by "cd" the first
// paragraph runs from 1 to 3 and the second starts at 4.
int TznRVEditor::para_start_pos(int para) const { return doc().para_start_index(para) + 1; }

// The position behind the last character and before the line break. In an empty paragraph it
// equals para_start_pos().
int TznRVEditor::para_end_pos(int para) const { return para_start_pos(para) + doc().para_length(para); }

int TznRVEditor::caret_para() const { return doc().para_of_item(cur_item()); }

// Both ends count as inside: a mark of length 2 at position 5 covers the caret positions 5, 6 and
// 7. With no pending mark m_nd_pos is -1 and the answer is false.
bool TznRVEditor::pending_contains(int pos) const { return m_nd_pos >= 0 && pos >= m_nd_pos && pos <= m_nd_pos + m_nd_len; }

// Unfolds every folded paragraph between two positions.
// Unfolding changes no text: the selection is put back where it was.
void TznRVEditor::unfold_touched(int from_pos, int to_pos) {
  if (get_line_count() == 0) return;
  int a, z, offs;
  pos_to_item(from_pos, a, offs);
  pos_to_item(to_pos, z, offs);
  int s0, s1;
  bool inverted;
  get_sel_bounds(s0, s1, inverted);
  bool any = false;
  for (int p = doc().para_of_item(a), last = doc().para_of_item(z); p <= last && p < doc().para_count(); ++p)
    if (is_folded(doc().para_first_item(p))) {
      unfold_list_item(doc().para_first_item(p), -1, true);
      any = true;
    }
  // The bounds come back from get_sel_bounds() in ascending order with a separate direction flag,
  // so they are swapped again here to keep the selection running the way the user made it.
  if (any) set_sel_bounds_no_scroll(inverted ? s1 : s0, inverted ? s0 : s1, inverted);
}

// Walks up from a hidden child to the first paragraph that is not one, and opens that paragraph if
// it is folded. An index out of range is ignored, so the key code can pass the caret's paragraph
// plus or minus one at either end of the sheet.
void TznRVEditor::unfold_owner_of_hidden(int para) {
  if (para < 0 || para >= doc().para_count()) return;
  int q = para;
  while (q > 0 && is_folded_child(q)) --q;
  const int owner = doc().para_first_item(q);
  if (!is_folded(owner)) return;
  int s0, s1;
  bool inverted;
  get_sel_bounds(s0, s1, inverted);
  unfold_list_item(owner, -1, true);
  set_sel_bounds_no_scroll(inverted ? s1 : s0, inverted ? s0 : s1, inverted);
}

// Inserts text at the selection and re-styles it as one undo step. A check_pos of 0 skips the list
// check. A caret_pos_after of -1 means the end of the sheet, 0 leaves the caret where the
// insertion put it, and a positive value is the position itself.
void TznRVEditor::insert_markup(const QString& text, const QString& group, int check_pos, int caret_pos_after) {
  begin_update();
  begin_undo_group(group);
  int a, z;
  bool inverted;
  // Read before the insertion, which replaces the selection and moves the caret; the rescan needs
  // the position where the new text began.
  get_sel_bounds(a, z, inverted);
  if (get_line_count() == 0) a = 1;
  insert_text_w(text);
  // The paragraph the insertion started in through the one it ended in.
  rescan_range(a, a + int(text.size()));
  if (caret_pos_after == -1) caret_pos_after = get_last_pos();
  if (caret_pos_after > 0) set_sel_bounds(caret_pos_after, caret_pos_after, false, true);
  if (check_pos > 0) update_and_check(check_pos);
  end_undo_group();
  end_update(false);
  refresh_editor();
}

// Like insert_markup(), but the styling can start before the insertion point and the lists are
// checked twice.
void TznRVEditor::insert_and_scan(const QString& text, int scan_start, int check_pos, int caret_pos_after) {
  begin_update();
  begin_undo_group(QStringLiteral("insertm"));
  int a, z;
  bool inverted;
  get_sel_bounds(a, z, inverted);
  if (get_line_count() == 0) a = 1;
  insert_text_w(text);
  const int end = a + int(text.size());
  rescan_range(std::max(1, scan_start), end);
  m_last_scan_pos = std::max(1, scan_start);
  if (caret_pos_after > 0) set_sel_bounds(caret_pos_after, caret_pos_after, false, true);
  if (check_pos > 0) update_and_check(check_pos);
  // check_lists() stops at the first plain paragraph after a list, so the pass from check_pos may
  // not reach a list that follows the inserted text. This second pass starts where the text ends.
  update_and_check(end);
  end_undo_group();
  end_update(false);
  refresh_editor();
}

// Replaces the text between two positions in one named group, re-styles the paragraph, puts
// the caret and checks the lists.
void TznRVEditor::replace_in_group(const QString& group, int from, int to, const QString& text, int caret, int check_pos) {
  begin_update();
  begin_undo_group(group);
  set_sel_bounds_no_scroll(from, to, false);
  // The qualified call goes straight to the base control and passes by this class's own handling.
  // An empty text therefore means a plain deletion of from..to.
  if (text.isEmpty()) TznRVEdit::delete_selection();
  else insert_text_w(text);
  rescan_range(from, from + int(text.size()));
  set_sel_bounds(caret, caret, false, true);
  update_and_check(check_pos > 0 ? check_pos : caret);
  end_undo_group();
  end_update(false);
  refresh_editor();
}

// ---------------------------------------------------------------- reporting

void TznRVEditor::update_and_check(int cur_pos) {
  // Undo and redo restore text that was already corrected. Checking it then would make new edits
  // in the middle of the replay.
  if (!m_undoing && !m_redoing && get_line_count() > 0) {
    check_lists(cur_pos, true);
    auto_insert_closing_flag();
  }
  update_without_check();
}

// ---------------------------------------------------------------- list check

void TznRVEditor::check_lists(int pos, bool no_repaint) {
  if (get_line_count() == 0 || pos >= get_last_pos()) return;
  int sel_a, sel_z;
  bool inverted;
  get_sel_bounds(sel_a, sel_z, inverted);
  begin_update();
  begin_undo_group(QStringLiteral("check"));
  // prev_level is the level of the bullet just above, or -2 when there is none, which forces the
  // next bullet to level 0. -1 means the walk began in mid-sheet with the paragraph above unread,
  // so the first bullet's level is accepted as it is.
  int prev_level = pos <= 1 ? -2 : -1, prev_number = -1, k = 0;
  bool met_list = false;
  int item, offs;
  pos_to_item(pos, item, offs);
  for (int p = doc().para_of_item(item); p < doc().para_count(); ++p, ++k) {
    const int f = doc().para_first_item(p);
    const QString text = doc().para_text(p);
    const int start = para_start_pos(p);
    int removed = 0;  // characters removed from the paragraph's start (negative: added)
    QString replacement;
    const int level = ulist_level(f), number = olist_number(f);
    if (level >= 0) {
      met_list = true;
      // A bullet may be at most one level deeper than the one above. With 1 above and 4 here, 4 -
      // 1 - 1 = 2 TABs go and the item lands on level 2, which the next paragraph is then measured
      // against.
      if (prev_level >= 0 && level - prev_level >= 2) {
        removed = level - prev_level - 1;
        prev_level = prev_level + 1;
      } else if (prev_level == -2 && level > 0) {
        removed = level;
        prev_level = 0;
      } else if (k > 4) {
        break;
      } else {
        prev_level = level;
      }
      prev_number = -1;
    } else if (number >= 0) {
      met_list = true;
      const int dot = int(text.indexOf(QLatin1String(". ")));
      // An ordered item with nothing after its number is passed over and does not advance the
      // count. After "1. a", a bare "2. " and "2. b", the last keeps its 2; once the middle one
      // has text, a check from there turns the last into 3.
      if (dot >= 0 && dot + 2 < text.size()) {
        if (prev_number < 0 || number == prev_number + 1) {
          if (k > 4) break;
          prev_number = number;
        } else {
          replacement = QString::number(prev_number + 1);
          // dot is the length of what stands before ". ", so the difference is how far the text
          // moves left. "12. x" after item 3 becomes "4. x" with removed = 2 - 1 = 1; an item
          // renumbered from 9 to 10 gives 1 - 2 = -1 and moves right.
          removed = dot - int(replacement.size());
          ++prev_number;
        }
      }
      // An ordered item ends the bullet nesting, so a bullet directly below it has to start at
      // level 0 again.
      prev_level = -2;
    } else {
      prev_level = -2;
      prev_number = -1;
      // Plain paragraphs before the first list are skipped, so a check that starts in plain text
      // still reaches the list below it. The first plain paragraph after a list ends the walk.
      if (met_list) break;
    }
    if (removed == 0 && replacement.isEmpty()) continue;
    // For a renumbering only the part before ". " is replaced; for a level change only the surplus
    // TABs are selected and deleted.
    const int cut = replacement.isEmpty() ? removed : int(text.indexOf(QLatin1String(". ")));
    set_sel_bounds_no_scroll(start, start + cut, false);
    if (replacement.isEmpty()) TznRVEdit::delete_selection();
    else TznRVEdit::insert_text_w(replacement);
    rescan_para(doc().para_first_item(p));
    // A bound in or below the changed paragraph shifts with the text, but not to before the
    // paragraph's start, which is where a caret inside the removed TABs ends up.
    if (sel_a >= start) sel_a = std::max(start, sel_a - removed);
    if (sel_z >= start) sel_z = std::max(start, sel_z - removed);
  }
  set_sel_bounds(inverted ? sel_z : sel_a, inverted ? sel_a : sel_z, inverted, true);
  end_undo_group();
  end_update(!no_repaint);
}

// ---------------------------------------------------------------- pending closing mark

void TznRVEditor::resync_nd() {
  if (m_nd_pos < 0) return;
  const int n = get_line_count();
  if (n == 0) {
    m_nd_pos = -1;
    m_nd_len = 0;
    m_inserting_nd.clear();
    return;
  }
  const bool text_here = get_text_range(m_nd_pos, m_nd_pos + m_nd_len) == m_inserting_nd;
  if (text_here && m_nd_len > 0) {
    int item, offs;
    pos_to_item(m_nd_pos + 1, item, offs);  // the item holding the mark's first character
    if (get_item_style(item) == TS_PENDING_FLAG) return;
  }
  // The record no longer fits, so the first item styled as pending is taken as the mark and
  // position, text and length are read from it.
  for (int i = 0; i < n; ++i)
    if (get_item_style(i) == TS_PENDING_FLAG) {
      m_nd_pos = item_to_pos(i, 1);
      m_inserting_nd = get_item_text_w(i);
      m_nd_len = int(m_inserting_nd.size());
      return;
    }
  // This keeps the record alive between the insertion of a mark and its styling; dropping it here
  // would turn the mark into ordinary text.
  if (text_here) return;  // inserted and not yet styled
  m_nd_pos = -1;
  m_nd_len = 0;
  m_inserting_nd.clear();
}

// Adds the closing mark behind the caret while a span is being typed at the end of a paragraph,
// and takes back an earlier one that has lost its content. The mark stays pending until
// determine_nd() accepts it or remove_nd() deletes it.
void TznRVEditor::auto_insert_closing_flag() {
  if (get_line_count() == 0) return;
  resync_nd();
  if (m_nd_pos > 1 && m_nd_len > 0) {
    int item, offs;
    pos_to_item(m_nd_pos, item, offs);  // the item that ends where the mark starts
    // When the content before the mark is deleted, the item in front is no longer span content and
    // the mark goes with it.
    if (!is_span_style(get_item_style(item))) remove_nd();
  }
  // There is at most one pending mark at a time, and none is added while text is selected.
  if (selection_exists() || m_nd_pos >= 0) return;
  const int c = caret_pos();
  const int p = caret_para();
  // The second test also keeps the index below valid: the character before the caret exists only
  // when the caret is past the paragraph's start.
  if (c != para_end_pos(p) || c == para_start_pos(p)) return;
  int item, offs;
  pos_to_item(c, item, offs);
  const int style = get_item_style(item);
  const QString text = doc().para_text(p);
  const QChar before = text.at(c - para_start_pos(p) - 1);
  // For the styles listed with a character, that character just before the caret may be the first
  // half of a closing mark typed by hand. Adding a mark after "~~word~" would get in the way of
  // the second "~".
  const bool wanted = style == TS_BOLD || style == TS_ITALIC || style == TS_CODE ||
                      (style == TS_COMMENT && before != QLatin1Char('+')) ||
                      (style == TS_DELETE && before != QLatin1Char('~')) || (style == TS_MARKED && before != QLatin1Char(':'));
  if (!wanted) return;
  QString mark;
  // Relies on each opening mark's style number being its content's number plus one. The nearest
  // such item to the left supplies the characters, so the closing mark matches the one typed.
  for (int i = item - 1; i >= doc().para_first_item(p); --i)
    if (get_item_style(i) == style + 1) {
      const QString t = get_item_text_w(i);
      // Italic and code close with one character, the others with two. An opening item of "***"
      // therefore gives "*" for italic and "**" for bold.
      const int n = (style == TS_ITALIC || style == TS_CODE) ? 1 : 2;
      mark = t.size() <= n ? t : t.right(n);
      break;
    }
  if (mark.isEmpty()) return;
  // The record is set before the insertion so that resync_nd() recognises the text even before it
  // is styled. A check position of 0 keeps insert_markup() from calling update_and_check(), which
  // leads back here, and the caret stays in front of the mark.
  m_inserting_nd = mark;
  m_nd_pos = c;
  m_nd_len = int(mark.size());
  insert_markup(mark, QStringLiteral("autoinsert"), 0, c);
}

// Accepts the pending mark as real text and puts the caret behind it. Returns that position, or -1
// when pos does not touch the mark.
int TznRVEditor::determine_nd(int pos) {
  resync_nd();
  if (!pending_contains(pos)) return -1;
  const int end = m_nd_pos + m_nd_len;
  begin_update();
  begin_undo_group(QStringLiteral("determin"));
  // The record is cleared before the rescan, so the paragraph is styled with the mark as ordinary
  // markup and not as pending.
  m_nd_pos = -1;
  m_nd_len = 0;
  m_inserting_nd.clear();
  int item, offs;
  pos_to_item(end, item, offs);
  rescan_para(item);
  set_sel_bounds(end, end, false, true);
  end_undo_group();
  end_update(true);
  // Recording the new position here keeps on_caret_moved() from treating this jump as a move by
  // the user.
  m_last_pos = caret_pos();
  update_without_check();
  return end;
}

// Deletes the pending mark and keeps the selection. Returns true when a mark was on record, which
// Delete takes as the key being used up.
bool TznRVEditor::remove_nd() {
  resync_nd();
  if (m_nd_pos < 0 || get_line_count() == 0) return false;
  int a, z;
  bool inverted;
  get_sel_bounds(a, z, inverted);
  const int from = m_nd_pos, len = m_nd_len;
  // Bounds behind the mark move left by its length, and bounds inside it fall back to its start.
  // With a mark of length 2 at 10, a bound at 11 becomes max(10, 9) = 10.
  if (a > from) a = std::max(from, a - len);
  if (z > from) z = std::max(from, z - len);
  begin_update();
  begin_undo_group(QStringLiteral("remove"));
  // Compared before the record is cleared, since m_inserting_nd is emptied just below. Only text
  // that still matches is deleted.
  const bool there = get_text_range(from, from + len) == m_inserting_nd;
  m_nd_pos = -1;
  m_nd_len = 0;
  m_inserting_nd.clear();
  if (there) {
    set_sel_bounds_no_scroll(from, from + len, false);
    TznRVEdit::delete_selection();
    rescan_range(from, from);
  }
  set_sel_bounds_no_scroll(inverted ? z : a, inverted ? a : z, inverted);
  end_undo_group();
  end_update(true);
  update_without_check();
  return true;
}

// ---------------------------------------------------------------- selection before deleting

void TznRVEditor::adjust_selection_to_flags(bool extend_to_previous) {
  if (!selection_exists()) return;
  int a, z;
  bool inverted;
  get_sel_bounds(a, z, inverted);
  unfold_touched(a, z);
  get_sel_bounds(a, z, inverted);
  int item, offs;
  pos_to_item(a, item, offs);
  const int p = doc().para_of_item(item);
  const ParaKind kind = para_kind(p);
  if (kind == ParaKind::Other || kind == ParaKind::Ordered) return;
  const int f = doc().para_first_item(p);
  const int prefix_end = para_start_pos(p) + int(get_item_text_w(f).size());
  if (a != prefix_end || z < para_end_pos(p)) return;
  int from = para_start_pos(p);
  if (extend_to_previous && p > 0 && para_kind(p - 1) == ParaKind::Bullet) from = para_end_pos(p - 1);
  set_sel_bounds_no_scroll(inverted ? z : from, inverted ? from : z, inverted);
}

// ---------------------------------------------------------------- Enter, Backspace, Delete

// Enter at the end of a folded bullet item: a new sibling after the hidden children.
void TznRVEditor::enter_after_folded(int para) {
  const int level = ulist_level(doc().para_first_item(para));
  // The hidden children are the run of deeper bullets that follows. The first paragraph not deeper
  // than this item ends it, so the new sibling goes in front of that one.
  int q = para + 1;
  while (q < doc().para_count() && ulist_level(doc().para_first_item(q)) > level) ++q;
  const QString item = tabs(level) + QStringLiteral("- ");
  if (q >= doc().para_count()) {
    // The new line is split off the last hidden child and would keep its hidden style.
    const int from = get_last_pos();
    set_sel_bounds_no_scroll(from, from, false);
    begin_update();
    begin_undo_group(QStringLiteral("enter"));
    insert_text_w(QStringLiteral("\n") + item);
    const int np = doc().para_count() - 1;
    for (int i = doc().para_first_item(np), l = doc().para_last_item(np); i <= l; ++i)
      if (get_item_style(i) == TS_HIDDEN) set_item_style_no(i, TS_NORMAL);
    rescan_range(from, get_last_pos());
    set_sel_bounds(get_last_pos(), get_last_pos(), false, true);
    end_undo_group();
    end_update(false);
    refresh_editor();
    // The check starts at the new paragraph itself; its level was copied from the folded item and
    // needs no comparison with the hidden children above it.
    update_and_check(para_start_pos(np));
    return;
  }
  const int at = para_start_pos(q);
  set_sel_bounds_no_scroll(at, at, false);
  // Here the line break comes after the new item, so the paragraph at q moves down whole and the
  // hidden children above are not touched.
  insert_markup(item + QStringLiteral("\n"), QStringLiteral("enter"), at, at);
}

// Enter inside a folded bullet item: the text after the caret becomes a new item that takes
// the hidden children along (the fold mark moves to it).
void TznRVEditor::enter_inside_folded(int para, int pos) {
  const int f = doc().para_first_item(para);
  const int level = ulist_level(f);
  const int start = para_start_pos(para);
  begin_update();
  begin_undo_group(QStringLiteral("enter"));
  // The fold mark is only a hint on the item, and its change is kept out of the undo record. It is
  // cleared before the split so that the upper half does not still claim to be folded.
  begin_ignore_undo();
  doc().set_item_hint(f, QString());
  end_ignore_undo();
  set_sel_bounds_no_scroll(pos, pos, false);
  insert_text_w(QStringLiteral("\n") + tabs(level) + QStringLiteral("- "));
  // The line break takes one position, so the new paragraph starts directly after it.
  const int second = pos + 1;
  rescan_range(start, second);
  int item, offs;
  pos_to_item(second, item, offs);
  begin_ignore_undo();
  doc().set_item_hint(para_first_item(item), QStringLiteral("folded"));
  end_ignore_undo();
  set_sel_bounds(second, second, false, true);
  update_and_check(start);
  end_undo_group();
  end_update(true);
}

// Returns true when Enter has been dealt with, even if nothing was changed; false lets the control
// insert a plain line break. Each continuation passes the paragraph's start as the check position,
// so lists are repaired from the current item down.
bool TznRVEditor::enter_rules() {
  if (get_line_count() == 0) return false;
  const int cp = caret_para();
  if (doc().para_text(cp).isEmpty()) return false;
  const bool sel = selection_exists();
  // With the caret at a pending mark, Enter only accepts the mark and steps behind it. A second
  // Enter is needed for a new line.
  if (!sel && pending_contains(caret_pos())) {
    determine_nd(caret_pos());
    return true;
  }
  int a, z;
  bool inverted;
  get_sel_bounds(a, z, inverted);
  int item, offs;
  pos_to_item(a, item, offs);
  const int p = doc().para_of_item(item);
  const int f = doc().para_first_item(p);
  const QString text = doc().para_text(p);
  const bool at_end = !sel && a == para_end_pos(p);
  const bool single = single_para_selected();
  const int start = para_start_pos(p);
  const QString markup = QStringLiteral("markup");
  switch (para_kind(p)) {
    case ParaKind::Bullet: {
      const int level = ulist_level(f);
      if (is_folded(f)) {
        if (at_end) enter_after_folded(p);
        else if (!sel) enter_inside_folded(p, a);
        return true;
      }
      if (at_end) {
        // Enter on an empty bullet leaves the list step by step: it loses one level each time, and
        // at level 0 the bullet itself is removed.
        if (text.size() == run_length(text) + 2) {  // only the bullet
          dec_list_level(true, true);
          return true;
        }
        // If the next item is deeper, the new one joins it as the first child. With this item on
        // level 0 and the next on 1, max(0, 1) puts the new one on level 1.
        int l2 = level;
        if (p + 1 < doc().para_count()) l2 = std::max(l2, ulist_level(doc().para_first_item(p + 1)));
        insert_markup(QStringLiteral("\n") + tabs(l2) + QStringLiteral("- "), markup, start, 0);
        return true;
      }
      // A selection within one paragraph is replaced by the break and a new bullet. One that spans
      // several paragraphs is left alone, but the key is still consumed.
      if (single) insert_markup(QStringLiteral("\n") + tabs(level) + QStringLiteral("- "), markup, start, 0);
      return true;
    }
    case ParaKind::Ordered: {
      const int number = olist_number(f);
      if (at_end) {
        // A single item means there is no text after the number: the number is deleted and the
        // line stays as an empty plain one, which ends the list.
        if (doc().para_first_item(p) == doc().para_last_item(p)) {  // the number alone
          replace_in_group(QStringLiteral("enter"), start, para_end_pos(p), QString(), start, start);
          return true;
        }
        insert_markup(QStringLiteral("\n%1. ").arg(number + 1), markup, start, 0);
        return true;
      }
      // In front of the number, or with several paragraphs selected, a plain line break is wanted
      // and no new number.
      if (a == start || !single) return false;
      insert_markup(QStringLiteral("\n%1. ").arg(number + 1), markup, start, 0);
      return true;
    }
    case ParaKind::Heading: {
      // Only the caret right behind the heading's prefix is special: the break goes in front of
      // the whole heading, which moves down intact, and the caret moves by one to stay with it.
      // Anywhere else in the heading a plain break follows.
      if (sel || a != start + int(get_item_text_w(f).size())) return false;
      begin_update();
      begin_undo_group(QStringLiteral("enter"));
      set_sel_bounds_no_scroll(start, start, false);
      insert_text_w(QStringLiteral("\n"));
      rescan_range(start, start + 1);
      set_sel_bounds(a + 1, a + 1, false, true);
      update_and_check(a);
      end_undo_group();
      end_update(true);
      return true;
    }
    case ParaKind::Quote:
    case ParaKind::Code:
    case ParaKind::Comment: {
      const ParaKind kind = para_kind(p);
      const QString prefix = kind == ParaKind::Quote ? QStringLiteral("\n> ")
                             : kind == ParaKind::Code ? QStringLiteral("\n`` ")
                                                      : QStringLiteral("\n%% ");
      // Unlike lists, these blocks continue even from a line that holds only the prefix. A
      // selection across paragraphs consumes the key without an edit.
      if (at_end || single) insert_markup(prefix, markup, start, 0);
      return true;
    }
    case ParaKind::Other: return false;
  }
  return false;
}

// Acts only when the caret stands right behind the prefix, which is the paragraph's first item.
// Returns false for plain text and other caret positions, where the control deletes one character
// as usual.
bool TznRVEditor::backspace_rule() {
  if (get_line_count() == 0 || selection_exists()) return false;
  const int p = caret_para();
  if (doc().para_text(p).isEmpty()) return false;
  const int f = doc().para_first_item(p);
  const int start = para_start_pos(p);
  const int prefix_end = start + int(get_item_text_w(f).size());
  if (caret_pos() != prefix_end) return false;
  switch (para_kind(p)) {
    case ParaKind::Bullet: {
      if (is_folded(f)) unfold_list_item(f, -1, true);
      const int level = ulist_level(doc().para_first_item(p));
      // A top-level bullet, or one in the first paragraph, loses its prefix and stays as a line. A
      // deeper one also loses the break before it and joins the line above: with "\t- x" starting
      // at 10, positions 9..13 go and the caret lands on 9.
      if (level == 0 || p == 0) replace_in_group(QStringLiteral("backspace"), start, prefix_end, QString(), start, start);
      else replace_in_group(QStringLiteral("backspace"), start - 1, prefix_end, QString(), start - 1, start - 1);
      return true;
    }
    case ParaKind::Ordered:
    case ParaKind::Heading:
    case ParaKind::Quote:
    case ParaKind::Code:
    case ParaKind::Comment:
      replace_in_group(QStringLiteral("backspace"), start, prefix_end, QString(), start, start);
      return true;
    case ParaKind::Other: return false;
  }
  return false;
}

// Joins the next paragraph to this one without leaving its prefix in the middle of the line. It
// needs the caret at the paragraph's end and a paragraph below.
bool TznRVEditor::delete_rule() {
  if (get_line_count() == 0 || selection_exists()) return false;
  const int p = caret_para();
  if (doc().para_text(p).isEmpty() || p + 1 >= doc().para_count()) return false;
  const int c = caret_pos();
  if (c != para_end_pos(p)) return false;
  const ParaKind here = para_kind(p), next = para_kind(p + 1);
  const bool bullets = here == ParaKind::Bullet && next == ParaKind::Bullet;
  // The two kinds need not match: a heading can be joined to a quote, for example. A bullet next
  // to a non-bullet is left to the control.
  const bool prefixed = here != ParaKind::Other && here != ParaKind::Bullet && next != ParaKind::Other && next != ParaKind::Bullet;
  if (!bullets && !prefixed) return false;
  if (is_folded(doc().para_first_item(p))) unfold_list_item(doc().para_first_item(p), -1, true);
  if (is_folded(doc().para_first_item(p + 1))) unfold_list_item(doc().para_first_item(p + 1), -1, true);
  // Read after both unfoldings, so that the prefix is measured on the items as they then stand.
  const int next_prefix_end = para_start_pos(p + 1) + int(get_item_text_w(doc().para_first_item(p + 1)).size());
  replace_in_group(QStringLiteral("delete"), c, next_prefix_end, QString(), c, c);
  return true;
}

// ---------------------------------------------------------------- list levels

bool TznRVEditor::can_inc_list_level() const {
  if (!isEnabled() || get_line_count() == 0) return false;
  QList<int> firsts;
  selected_paras(firsts);
  for (const int f : firsts)
    if (ulist_level(f) < 0) return false;
  const int p = doc().para_of_item(firsts.first());
  if (p == 0) return false;
  const int prev = ulist_level(doc().para_first_item(p - 1));
  return prev >= 0 && prev >= ulist_level(firsts.first());
}

bool TznRVEditor::can_dec_list_level() const {
  if (!isEnabled() || get_line_count() == 0) return false;
  QList<int> firsts;
  selected_paras(firsts);
  for (const int f : firsts)
    if (ulist_level(f) < 0) return false;
  // Only the first selected item has to be above level 0; dec_list_level() skips others that are
  // already there.
  return ulist_level(firsts.first()) > 0;
}

void TznRVEditor::inc_list_level() {
  if (get_line_count() == 0) return;
  int a, z;
  bool inverted;
  get_sel_bounds(a, z, inverted);
  QList<int> firsts;
  selected_paras(firsts);
  // Paragraph numbers are kept instead of item numbers, because re-styling can renumber the items
  // while adding a TAB leaves the paragraphs as they are.
  QList<int> paras;
  for (const int f : firsts) paras.append(doc().para_of_item(f));
  begin_update();
  begin_undo_group(QStringLiteral("inclist"));
  int added = 0;
  for (const int p : paras) {
    const int f = doc().para_first_item(p);
    const int level = ulist_level(f);
    if (doc().para_text(p).isEmpty() || level < 0) continue;
    // Read afresh on each round, so an item is compared with the one above after that was raised.
    // Three items on level 0 with the last two selected become 0, 1, 1. The first item that would
    // go too deep ends the loop.
    const int prev = p > 0 ? ulist_level(doc().para_first_item(p - 1)) : -1;
    if (prev < level) break;
    if (is_folded(f)) unfold_list_item(f, -1, true);
    const int start = para_start_pos(p);
    set_sel_bounds_no_scroll(start, start, false);
    TznRVEdit::insert_text_w(QStringLiteral("\t"));
    rescan_para(doc().para_first_item(p));
    ++added;
  }
  if (added > 0) {
    // The start of the selection moves by one TAB and the end by one for each item raised: three
    // items give +1 and +3.
    a += 1;
    z += added;
  }
  set_sel_bounds(inverted ? z : a, inverted ? a : z, inverted, true);
  update_and_check(std::max(1, a - 1));
  end_undo_group();
  end_update(true);
}

// Moves the selected bullets out by one level. allow_level0 lets an item already at level 0 lose
// its bullet and become plain text; otherwise it is skipped.
void TznRVEditor::dec_list_level(bool allow_level0, bool keep_direct_children) {
  if (get_line_count() == 0) return;
  int a, z;
  bool inverted;
  get_sel_bounds(a, z, inverted);
  QList<int> firsts;
  selected_paras(firsts);
  QList<int> paras;
  for (const int f : firsts) paras.append(doc().para_of_item(f));
  begin_update();
  begin_undo_group(QStringLiteral("declist"));
  int removed_total = 0, removed_first = 0;
  // Runs from bottom to top so that a selected child moves only once. With a parent on 1 and its
  // child on 2, the child goes to 1 first; when the parent goes to 0, the subtree loop meets level
  // 1 and stops. From the top, the child would be moved with the parent and then again by itself.
  for (int i = int(paras.size()) - 1; i >= 0; --i) {
    const int p = paras[i];
    const int f = doc().para_first_item(p);
    const int level = ulist_level(f);
    if (level < 0) break;
    if (level == 0 && !allow_level0) continue;
    if (is_folded(f)) unfold_list_item(f, -1, true);
    const int start = para_start_pos(p);
    // At level 0 the bullet and its blank are cut, otherwise one TAB.
    const int cut = level == 0 ? 2 : 1;
    set_sel_bounds_no_scroll(start, start + cut, false);
    TznRVEdit::delete_selection();
    rescan_para(doc().para_first_item(p));
    removed_total += cut;
    if (i == 0) removed_first = cut;
    // The subtree moves out with the item (with keep_direct_children its direct children stay).
    const int deeper = keep_direct_children ? level + 1 : level;
    for (int q = p + 1; q < doc().para_count(); ++q) {
      const int lq = ulist_level(doc().para_first_item(q));
      // Items that get past this test are on level 1 or deeper, so the single character deleted
      // below is one of their TABs.
      if (lq <= deeper) break;
      const int qs = para_start_pos(q);
      set_sel_bounds_no_scroll(qs, qs + 1, false);
      TznRVEdit::delete_selection();
      rescan_para(doc().para_first_item(q));
    }
  }
  // The start shifts only by the first item's cut and stops at the paragraph's start. The end
  // shifts by the cuts of all selected items; those made in subtrees are not counted in
  // removed_total.
  a = std::max(para_start_pos(paras.first()), a - removed_first);
  z = std::max(a, z - removed_total);
  set_sel_bounds(inverted ? z : a, inverted ? a : z, inverted, true);
  update_and_check(a);
  end_undo_group();
  end_update(true);
}

bool TznRVEditor::pre_process_for_tab() {
  resync_nd();
  // Tab at a pending mark only accepts it; the item is not indented by the same key press.
  if (!selection_exists() && pending_contains(caret_pos())) {
    determine_nd(caret_pos());
    return true;
  }
  if (selection_all_ulist() && get_line_count() > 0 && ulist_level(cur_para_first_item()) >= 0) inc_list_level();
  return true;
}

bool TznRVEditor::pre_process_for_backtab() {
  // The arguments keep level 0 bullets as bullets and let an item's whole subtree move out with
  // it.
  if (get_line_count() > 0 && selection_all_ulist() && ulist_level(cur_para_first_item()) >= 0) dec_list_level(false, false);
  return true;
}

// ---------------------------------------------------------------- clipboard

void TznRVEditor::copy_sel() {
  // This changes the visible selection too: it grows to include the prefix, but not the line break
  // before it.
  adjust_selection_to_flags(false);
  if (!selection_exists()) return;
  int a, z;
  bool inverted;
  get_sel_bounds(a, z, inverted);
  QGuiApplication::clipboard()->setText(get_text_range(a, z));
}

void TznRVEditor::cut_sel() {
  if (read_only() || !selection_exists()) return;
  copy_sel();
  int a, z;
  bool inverted;
  // copy_sel() may have widened the selection, so the bounds are read after it. What is cut is
  // then exactly what was copied.
  get_sel_bounds(a, z, inverted);
  replace_in_group(QStringLiteral("cut"), a, z, QString(), a, a);
}

// Fits clipboard text to the paragraph at the caret: prefixes are added inside blocks, and bullets
// are moved to TAB levels that suit the target. The result is inserted in one undo group.
void TznRVEditor::paste_and_scan() {
  if (read_only()) return;
  QString clip = QGuiApplication::clipboard()->text();
  if (clip.isEmpty()) return;
  clip = clean_pasted_text(clip);
  const bool ends_with_lf = clip.endsWith(QLatin1Char('\n'));
  // Only one final line break is taken off. It is replayed as an Enter key at the end, so the new
  // line gets the same continuation as a typed one.
  if (ends_with_lf) clip.chop(1);
  QStringList lines = clip.split(QLatin1Char('\n'));
  // A new sheet has no paragraph: the paste goes into an empty plain one.
  const ParaKind mode = get_line_count() == 0 ? ParaKind::Other : para_kind(caret_para());
  const int target = get_line_count() == 0 ? -1 : ulist_level(cur_para_first_item());
  if (mode == ParaKind::Quote || mode == ParaKind::Code || mode == ParaKind::Comment) {
    const QString prefix = mode == ParaKind::Quote ? QStringLiteral("> ")
                           : mode == ParaKind::Code ? QStringLiteral("`` ")
                                                    : QStringLiteral("%% ");
    for (int i = 0; i < lines.size(); ++i) {
      // The first line joins a paragraph that already has the prefix, so its own is dropped. The
      // later lines become paragraphs of their own and need one, unless they bring it along.
      if (i == 0 && lines[i].startsWith(prefix)) lines[i].remove(0, int(prefix.size()));
      else if (i > 0 && !lines[i].startsWith(prefix)) lines[i].prepend(prefix);
    }
  } else {
    // m is the previous bullet's indentation in characters, v the level given to it, and unit the
    // width of one step, taken from the first increase. Widths 0, 4, 8, 0 give levels 0, 1, 2 and
    // then 2 - round(8 / 4) = 0. A plain line resets m and v but keeps unit.
    int m = -1, v = -1, unit = 0;
    bool first_bullet_placed = false;
    for (int i = 0; i < lines.size(); ++i) {
      const QString line = lines[i];
      if (!is_bullet_line(line)) {
        m = v = -1;
        continue;
      }
      const int n = run_length(line);
      int level;
      if (v < 0) level = 0;
      else if (n > m) {
        level = v + 1;
        if (unit == 0) unit = n - m;
      } else if (n < m) {
        // Before any step width is known a decrease counts as one level. Later it counts as at
        // least one, even when the difference is less than half a step.
        level = unit == 0 ? v - 1 : v - std::max(1, int(std::lround(double(m - n) / unit)));
      } else {
        level = v;
      }
      level = std::max(0, level);
      lines[i] = tabs(level) + line.mid(n);
      m = n;
      v = level;
      if (i == 0 && !first_bullet_placed && mode == ParaKind::Bullet && target >= 0) {
        // The first line is merged into the target item, so the lines after it are placed relative
        // to that item's level. With a target on level 2, widths 0, 0, 4 put the second line on 2
        // and the third on 3.
        v = target;
        first_bullet_placed = true;
      }
    }
  }
  // The target item already has a bullet, so the first line gives up its own: the TABs plus two
  // characters. When the selection spans several paragraphs the line keeps it.
  if (mode == ParaKind::Bullet && single_para_selected() && !lines.isEmpty() && is_bullet_line(lines[0]))
    lines[0] = lines[0].mid(run_length(lines[0]) + 2);
  const QString text = lines.join(QLatin1Char('\n'));
  // Several lines pasted into a folded item would land between it and its hidden children, so it
  // is opened first.
  if (get_line_count() > 0 && lines.size() > 1 && is_folded(cur_para_first_item())) unfold_list_item(cur_para_first_item(), -1, true);
  int a = 1, z = 1;
  bool inverted = false;
  if (get_line_count() > 0) get_sel_bounds(a, z, inverted);
  // Pasting over a selection deletes it: folds it touches open first, as for typing.
  if (a != z) {
    unfold_touched(a, z);
    get_sel_bounds(a, z, inverted);
  }
  int item, offs;
  int scan_start = a;
  if (get_line_count() > 0) {
    pos_to_item(a, item, offs);
    // Styling starts at the paragraph's beginning, not at the caret, because the pasted text can
    // change how the whole first line reads.
    scan_start = para_start_pos(doc().para_of_item(item));
  }
  // The Enter that continues the last pasted line belongs to the paste: one Undo takes both.
  begin_undo_group(QStringLiteral("insertm"));
  insert_and_scan(text, scan_start, a, a + int(text.size()));
  if (ends_with_lf) {
    // Sent through keyPressEvent() so that enter_rules() applies: a paste that ends in a bullet
    // line leaves a fresh bullet below it.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    keyPressEvent(&enter);
  }
  end_undo_group();
}

// ---------------------------------------------------------------- keys

QString TznRVEditor::closing_of(const QString& text, bool from_ime) {
  // These pairs apply to keys and to the input method; those in the second table are tried only
  // for the input method. The whole text has to match, so an insertion of several characters gets
  // no closing mark.
  static const QHash<QString, QString> keys = {{QStringLiteral("("), QStringLiteral(")")},
                                               {QStringLiteral("{"), QStringLiteral("}")},
                                               {QStringLiteral("["), QStringLiteral("]")},
                                               {QStringLiteral("\""), QStringLiteral("\"")},
                                               {QStringLiteral("'"), QStringLiteral("'")},
                                               {QStringLiteral("<"), QStringLiteral(">")}};
  static const QHash<QString, QString> ime = {
      {QStringLiteral("\uFF08"), QStringLiteral("\uFF09")}, {QStringLiteral("\u3010"), QStringLiteral("\u3011")},
      {QStringLiteral("\u300C"), QStringLiteral("\u300D")}, {QStringLiteral("\u300E"), QStringLiteral("\u300F")},
      {QStringLiteral("\u2018"), QStringLiteral("\u2019")}, {QStringLiteral("\u201C"), QStringLiteral("\u201D")},
      {QStringLiteral("\u300A"), QStringLiteral("\u300B")}};
  if (const auto it = keys.constFind(text); it != keys.cend()) return it.value();
  if (from_ime)
    if (const auto it = ime.constFind(text); it != ime.cend()) return it.value();
  return {};
}

void TznRVEditor::insert_text_w(const QString& text, bool caret_before) {
  m_need_adjust_visible_rect_down = true;
  if (text.contains(QLatin1Char('\n'))) note_split_insertion(text);
  // Text from the input method does not pass the code in keyPressEvent() that handles "/" and
  // closing marks, so both are arranged here.
  if (m_in_ime && text == QLatin1String("/") && option()->show_insight()) m_need_show_insight = true;
  if (m_in_ime && option()->complete_quotes()) m_last_enter_spec_key = closing_of(text, true);
  // Inside an update bracket whoever opened it does the styling and checking, and text without a
  // line break needs no rescan here.
  if (m_updating > 0 || !text.contains(QLatin1Char('\n'))) {
    TznRVEdit::insert_text_w(text, caret_before);
    return;
  }
  // Lines inserted outside any bracket (the input method's, say) are re-styled from the
  // paragraph they started in before the caret move is handled: accepting a pending mark the
  // caret left behind ends an update bracket, which would forget where the insertion began
  // and leave that paragraph with the styles it had.
  begin_update();
  TznRVEdit::insert_text_w(text, caret_before);
  if (!m_undoing && !m_redoing) scan_changed_paras();
  end_update(false);
  // Has to wait for end_update(), because on_caret_moved() returns at once while an update is
  // open.
  on_caret_moved();
  update_and_check(caret_pos());
  refresh_editor();
}

void TznRVEditor::inputMethodEvent(QInputMethodEvent* e) {
  // Set only while the base class handles the event, so that insert_text_w() can tell this text
  // from typed keys.
  m_in_ime = true;
  TznRVEdit::inputMethodEvent(e);
  m_in_ime = false;
}

void TznRVEditor::key_press(const QString& text) {
  if (text == QLatin1String("\t")) return;  // typing never inserts a TAB
  // Swallows a single character and resets itself, so the next one is typed normally.
  if (m_ignore_keypress) {
    m_ignore_keypress = false;
    return;
  }
  TznRVEdit::key_press(text);
}

// Steps before the control sees the key; true when the key was consumed. `bracket` tells
// whether an update bracket was opened for the control's own handling.
bool TznRVEditor::key_before_control(QKeyEvent* e, bool& bracket) {
  const int key = e->key();
  const bool shift = e->modifiers() & Qt::ShiftModifier;
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
  resync_nd();
  // While the popup is open it gets the key first. Arrows move in it, Enter and Space apply a
  // highlighted entry, and 1 to 5 work only with a highlighted row. Any other key closes it and
  // goes on to the rules below.
  if (m_insight && m_insight->insight_visible()) {
    if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right) {
      m_insight->insight_move(key);
      return true;
    }
    if ((enter || key == Qt::Key_Space) && m_insight->insight_has_highlight()) {
      m_insight->insight_apply();
      m_insight->insight_hide();
      return true;
    }
    if (key >= Qt::Key_1 && key <= Qt::Key_5 && m_insight->insight_row_highlighted()) {
      m_insight->insight_digit(key - Qt::Key_0);
      return true;
    }
    m_insight->insight_hide();  // and the key acts as usual
  }
  // The rules below edit text, so they are skipped in a read-only sheet; Ctrl combinations go to
  // the control unchanged.
  if (read_only() || ctrl) return false;
  if (enter) {
    m_need_adjust_visible_rect_down = true;
    if (enter_rules()) {
      update_selection();
      return true;
    }
    // The paths that open a bracket also return false, because keyPressEvent() closes it only
    // after the control has handled the key.
    begin_update();
    bracket = true;
    return false;
  }
  if (key == Qt::Key_Backspace) {
    if (backspace_rule()) return true;
    begin_update();
    bracket = true;
    adjust_selection_to_flags(true);
    // Backspace at a paragraph's start joins it to the one above. If that one is a hidden child,
    // its owner is opened first so that the join happens in view.
    if (!selection_exists() && get_line_count() > 0 && caret_pos() == para_start_pos(caret_para()))
      unfold_owner_of_hidden(caret_para() - 1);
    return false;
  }
  if (key == Qt::Key_Delete) {
    // Delete removes a pending mark wherever the caret is, and does nothing else on that key
    // press.
    if (!selection_exists() && m_nd_pos >= 0) {
      remove_nd();
      return true;
    }
    if (delete_rule()) return true;
    begin_update();
    bracket = true;
    adjust_selection_to_flags(true);
    // The same care for the paragraph below, which Delete at the paragraph's end would pull up.
    if (!selection_exists() && get_line_count() > 0 && caret_pos() == para_end_pos(caret_para()))
      unfold_owner_of_hidden(caret_para() + 1);
    return false;
  }
  if (key == Qt::Key_Right && !shift && !selection_exists() && pending_contains(caret_pos())) {
    determine_nd(caret_pos());
    return true;
  }
  if (key == Qt::Key_Tab) {
    if (!selection_exists() && pending_contains(caret_pos())) determine_nd(caret_pos());
    return true;  // indenting is the view's command
  }
  if (key == Qt::Key_Backtab) return true;
  // Typing over a selection deletes it: folded items in it are unfolded first, so that no
  // hidden children go with it unseen.
  if (!e->text().isEmpty() && e->text().at(0).isPrint() && selection_exists()) {
    int a, z;
    bool inverted;
    get_sel_bounds(a, z, inverted);
    unfold_touched(a, z);
  }
  return false;
}

void TznRVEditor::keyPressEvent(QKeyEvent* e) {
  bool bracket = false;
  if (key_before_control(e, bracket)) return;
  const QString typed = e->text();
  // Cleared before and after the control's handling, so that a closing mark left from one key
  // cannot be added to a later insertion.
  m_last_enter_spec_key.clear();
  const bool command = e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (!command && option()->complete_quotes() && !read_only()) m_last_enter_spec_key = closing_of(typed, false);
  TznRVEdit::keyPressEvent(e);
  m_last_enter_spec_key.clear();
  if (!command && typed == QLatin1String("/") && option()->show_insight()) {
    m_need_show_insight = true;
    // The flag is consumed in on_caret_moved(), so it is called once more now that the flag is
    // set, to open the popup for this "/".
    on_caret_moved();
  }
  if (bracket) {
    // The order matters: changed paragraphs are re-styled first, because the list check and the
    // closing mark read the item styles. Only then is the bracket closed and the view refreshed.
    if (!m_undoing && !m_redoing) scan_changed_paras();
    update_and_check(caret_pos());
    end_update(false);
    refresh_editor();
  }
}

void TznRVEditor::focusOutEvent(QFocusEvent* e) {
  TznRVEdit::focusOutEvent(e);
  if (m_insight) m_insight->insight_hide();
}

// Follows each caret move outside an update: it accepts a pending mark the caret has left behind,
// shows or hides the popup and reports the position. During an update it does nothing, so
// m_last_pos keeps its old value until the bracket is closed.
void TznRVEditor::on_caret_moved() {
  if (get_line_count() == 0 || m_updating > 0) return;
  int a = caret_pos();
  resync_nd();
  if ((m_last_pos < 0 || m_last_pos != a) && !editing() && m_nd_pos >= 0) {
    int item, offs;
    // The old position can be -1 or lie beyond the end after a deletion, so it is limited to the
    // sheet before it is looked up.
    pos_to_item(std::clamp(m_last_pos, 1, get_last_pos()), item, offs);
    const bool left_para = m_last_pos < 0 || doc().para_of_item(item) != caret_para();
    // Leaving the paragraph or passing the start of the mark accepts it. Moving left within the
    // same paragraph keeps it pending.
    if (left_para || m_nd_pos < a) {
      int s0, s1;
      bool inverted;
      get_sel_bounds(s0, s1, inverted);
      if (determine_nd(m_nd_pos) >= 0) {  // accepting moves the caret: put the selection back
        set_sel_bounds(s0, s1, inverted);
        a = caret_pos();
      }
    }
  }
  m_last_pos = a;
  update_changed();
  // The popup opens only for the move right after a "/"; any other move closes it. The request is
  // cleared below even when the popup was not shown.
  if (m_need_show_insight && !m_adjusted_visible_rect) show_insight();
  else hide_insight();
  m_need_show_insight = false;
  if (m_delegate) {
    m_delegate->editor_should_save_pos(m_last_pos, v_scroll_pos());
    m_delegate->editor_do_selection_changed();
  }
}

// Notes in which direction the view may have to follow the caret before the control moves it. Home
// and End count only with Ctrl, since without it they stay within the line.
bool TznRVEditor::key_down(QKeyEvent* e) {
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  switch (e->key()) {
    case Qt::Key_Up:
    case Qt::Key_PageUp: m_need_adjust_visible_rect_up = true; break;
    case Qt::Key_Home: if (ctrl) m_need_adjust_visible_rect_up = true; break;
    case Qt::Key_Down:
    case Qt::Key_PageDown:
    case Qt::Key_Return:
    case Qt::Key_Enter: m_need_adjust_visible_rect_down = true; break;
    case Qt::Key_End: if (ctrl) m_need_adjust_visible_rect_down = true; break;
    default: break;
  }
  return TznRVEdit::key_down(e);
}
