// The sheet editor's markup commands: inline marks toggled around the selection, block prefixes
// on the selected paragraphs, dividers, escapes, removing markup, dates, the "/" popup's cells,
// the link at the caret, and search and replace. Every command writes Markdown characters into
// the text and is one named undo group.
#include <QDateTime>
#include <QGuiApplication>
#include <QLocale>
#include <QMenu>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "editor/rv_editor.h"
#include "foundation/text_utils.h"
#include "foundation/utils.h"

namespace {

// The heading test is a range check, so it relies on the six heading flags having consecutive
// values, as does heading(), which adds the level to the first of them. A divider does not count
// as a prefix here; the callers test for it separately.
bool is_prefix_style(int s) {
  return (s >= TS_HEADING1_FLAG && s <= TS_HEADING6_FLAG) || s == TS_QUOTE_FLAG || s == TS_CODEBLOCK_FLAG ||
         s == TS_COMMENTBLOCK_FLAG || s == TS_OLIST_NUMBER || s == TS_ULIST_FLAG;
}

// These styles belong to the mark characters themselves, such as the ** around a word. The text
// between them has a style of its own, such as TS_BOLD, so clear_markup() can delete the marks and
// keep the words.
bool is_inline_mark_style(int s) {
  return s == TS_BOLD_FLAG || s == TS_ITALIC_FLAG || s == TS_CODE_FLAG || s == TS_COMMENT_FLAG || s == TS_DELETE_FLAG ||
         s == TS_MARKED_FLAG;
}

}  // namespace

// The markup commands ask this before they touch the text: with no lines there is no item or
// paragraph for them to index.
bool TznRVEditor::can_command() const { return isEnabled() && get_line_count() > 0; }

// ---------------------------------------------------------------- inline marks

void TznRVEditor::toggle_inline(const QString& mark, int span_style, int mark_style, const QString& empty_pair,
                                int empty_style) {
  // There are four outcomes. A selection that is exactly one marked span loses its marks, and
  // another selection gains them. Without a selection, an empty pair at the caret is removed, or
  // else a new one is inserted with the caret in its middle.
  if (!can_command()) return;
  const int mlen = int(mark.size());
  if (selection_exists()) {
    int a, z;
    bool inverted;
    get_sel_bounds(a, z, inverted);
    int item = -1;
    // The marks are removed when the selection is one whole item of the span's style with a mark
    // item directly on each side. The is_para_start() tests keep both neighbours in the same
    // paragraph, so a mark that ends or opens an adjacent paragraph is not taken for a partner.
    const bool marked_item = selected_inline_item(item) && get_item_style(item) == span_style && item > 0 &&
                             !doc().is_para_start(item) && get_item_style(item - 1) == mark_style &&
                             item + 1 < get_line_count() && !doc().is_para_start(item + 1) &&
                             get_item_style(item + 1) == mark_style;
    begin_update();
    begin_undo_group(QStringLiteral("markup"));
    if (marked_item) {
      // The closing mark goes first, because deleting the opening one would shift z. With **bold**
      // at position 1, a is 3 and z is 7: positions 7 to 9 are deleted, then 1 to 3, and the word
      // stays selected at 1 to 5.
      set_sel_bounds_no_scroll(z, z + mlen, false);
      TznRVEdit::delete_selection();
      set_sel_bounds_no_scroll(a - mlen, a, false);
      TznRVEdit::delete_selection();
      rescan_range(a - mlen, a - mlen);
      set_sel_bounds(a - mlen, z - mlen, false, false);
    } else {
      int ia, offs;
      pos_to_item(a, ia, offs);
      const int p = doc().para_of_item(ia);
      z = std::min(z, para_end_pos(p));  // only the part in the first paragraph
      // The closing mark is inserted first so that a still points at the right place for the
      // opening one. Just the opening mark lies before the text, so both bounds then move by one
      // mark length: a word at 1 to 5 ends up selected at 3 to 7.
      set_sel_bounds_no_scroll(z, z, false);
      TznRVEdit::insert_text_w(mark);
      set_sel_bounds_no_scroll(a, a, false);
      TznRVEdit::insert_text_w(mark);
      rescan_range(a, a);
      set_sel_bounds(a + mlen, z + mlen, false, false);
    }
    end_undo_group();
    end_update(true);
    update_without_check();
    return;
  }
  const int c = caret_pos();
  int item, offs;
  pos_to_item(c, item, offs);
  // A caret at the end of an item also touches the item after it, so that one is examined for the
  // empty pair. At the end of the last item there is nothing to examine, and -1 leads to inserting
  // a pair.
  if (offs == doc().get_offs_after_item(item)) item = item + 1 < get_line_count() ? item + 1 : -1;
  if (item >= 0 && get_item_text_w(item) == empty_pair && get_item_style(item) == empty_style) {
    const int from = item_to_pos(item, 1);
    begin_update();
    begin_undo_group(QStringLiteral("markup"));
    set_sel_bounds_no_scroll(from, from + int(empty_pair.size()), false);
    TznRVEdit::delete_selection();
    rescan_range(from, from);
    set_sel_bounds(from, from, false, false);
    end_undo_group();
    end_update(true);
  } else {
    remove_nd();
    // The position is read after remove_nd() instead of reusing c, so it is right wherever that
    // call leaves the caret. Half the pair's length gives the middle: for **** inserted at 10 the
    // caret position passed on is 12.
    const int at = caret_pos();
    insert_markup(empty_pair, QStringLiteral("markup"), 0, at + int(empty_pair.size()) / 2);
  }
  update_without_check();
}

void TznRVEditor::strong() {
  toggle_inline(QStringLiteral("**"), TS_BOLD, TS_BOLD_FLAG, QStringLiteral("****"), TS_BOLD_FLAG);
}
// The empty pair for italics is two asterisks, the same characters as one bold mark, so it is
// recognised by the bold flag and not by the italic one.
void TznRVEditor::emphasis() {
  toggle_inline(QStringLiteral("*"), TS_ITALIC, TS_ITALIC_FLAG, QStringLiteral("**"), TS_BOLD_FLAG);
}
void TznRVEditor::code() { toggle_inline(QStringLiteral("`"), TS_CODE, TS_CODE_FLAG, QStringLiteral("``"), TS_CODE_FLAG); }
void TznRVEditor::comment() {
  toggle_inline(QStringLiteral("++"), TS_COMMENT, TS_COMMENT_FLAG, QStringLiteral("++++"), TS_COMMENT_FLAG);
}
void TznRVEditor::marked() {
  toggle_inline(QStringLiteral("::"), TS_MARKED, TS_MARKED_FLAG, QStringLiteral("::::"), TS_MARKED_FLAG);
}
void TznRVEditor::markup_delete() {
  toggle_inline(QStringLiteral("~~"), TS_DELETE, TS_DELETE_FLAG, QStringLiteral("~~~~"), TS_DELETE_FLAG);
}

// ---------------------------------------------------------------- block prefixes

void TznRVEditor::apply_para_flag(const QString& prefix, int prefix_style) {
  // Gives each selected paragraph the prefix, replacing a different prefix or a whole divider.
  // Paragraphs that already have this style are left as they are, so repeating the command changes
  // nothing in them.
  if (!can_command()) return;
  int a, z;
  bool inverted;
  get_sel_bounds(a, z, inverted);
  unfold_touched(a, z);
  // The bounds are read again because unfolding may have changed them.
  get_sel_bounds(a, z, inverted);
  QList<int> firsts;
  selected_paras(firsts);
  QList<int> paras;
  // Paragraph numbers are kept instead of item indexes, since inserting and deleting prefixes can
  // change the items. The loop looks up the first item afresh for each paragraph.
  for (const int f : firsts) paras.append(doc().para_of_item(f));
  const bool single = paras.size() == 1;
  begin_update();
  begin_undo_group(QStringLiteral("markup"));
  const int first_start = para_start_pos(paras.first());
  // Going from the last paragraph to the first keeps the start positions of the paragraphs still
  // to be handled unchanged by the edits already made.
  for (int i = int(paras.size()) - 1; i >= 0; --i) {
    const int p = paras[i];
    const int f = doc().para_first_item(p);
    const int style = get_item_style(f);
    const int start = para_start_pos(p);
    if (style == prefix_style) continue;  // not a toggle
    int cut = 0;
    const bool divider = doc().para_style(p) == PS_SEPARATOR;
    // cut is the length of old text to overwrite: the whole paragraph for a divider, the old
    // prefix if there is one, and 0 for plain text, where the new prefix is simply inserted.
    if (divider) cut = doc().para_length(p);
    else if (is_prefix_style(style)) cut = int(get_item_text_w(f).size());
    set_sel_bounds_no_scroll(start, start + cut, false);
    TznRVEdit::insert_text_w(prefix);
    // A place at the paragraph's start or inside the replaced prefix stays in this paragraph.
    const int delta = int(prefix.size()) - cut;
    // Replacing "- " by "### " gives a delta of 2, so a bound at start + 5 moves to start + 7. The
    // other way round delta is -2, and a bound at start + 1 would land before the paragraph, so it
    // is held at start.
    if (z > start) z = std::max(start, z + delta);
    if (divider) a = start + int(prefix.size());
    else if (a > start) a = std::max(start, a + delta);
  }
  // Prefixes hold no line break: the selected paragraphs are still the same paragraphs.
  rescan_range(first_start, para_start_pos(paras.last()));
  // One paragraph keeps its selection and its direction; after a change to several, the selection
  // collapses to a caret at the first bound.
  if (single) set_sel_bounds(inverted ? z : a, inverted ? a : z, inverted, true);
  else set_sel_bounds(a, a, false, true);
  m_last_scan_pos = first_start;
  const int before = prior_para_pos(first_start);
  // The check starts one paragraph earlier when there is one. It runs before the undo group is
  // closed, so edits it makes belong to the same undo step as the prefixes.
  update_and_check(before > 0 ? before : first_start);
  end_undo_group();
  end_update(true);
}

// Level 2 gives the prefix "## " and the style TS_HEADING1_FLAG + 1. Levels outside 1 to 6 are
// ignored, so callers may pass a computed level unchecked.
void TznRVEditor::heading(int level) {
  if (level < 1 || level > 6) return;
  apply_para_flag(QString(level, QLatin1Char('#')) + QLatin1Char(' '), TS_HEADING1_FLAG + level - 1);
}
void TznRVEditor::ulist() { apply_para_flag(QStringLiteral("- "), TS_ULIST_FLAG); }
void TznRVEditor::olist() { apply_para_flag(QStringLiteral("1. "), TS_OLIST_NUMBER); }
void TznRVEditor::quoteblock() { apply_para_flag(QStringLiteral("> "), TS_QUOTE_FLAG); }
void TznRVEditor::codeblock() { apply_para_flag(QStringLiteral("`` "), TS_CODEBLOCK_FLAG); }
void TznRVEditor::commentblock() { apply_para_flag(QStringLiteral("%% "), TS_COMMENTBLOCK_FLAG); }

// ---------------------------------------------------------------- divider, escape

void TznRVEditor::divider() {
  if (!can_command()) return;
  // The divider is added after the caret's paragraph, wherever in it the caret stands, so the
  // paragraph is not split. The insertion is at or after c, which therefore remains valid for
  // putting the caret back.
  const int c = caret_pos();
  const int end = para_end_pos(caret_para());
  begin_update();
  begin_undo_group(QStringLiteral("markup"));
  set_sel_bounds_no_scroll(end, end, false);
  insert_text_w(QStringLiteral("\n---"));
  // The range reaches across the inserted line break, so both the old paragraph and the new
  // divider are scanned.
  rescan_range(end, end + 1);
  set_sel_bounds(c, c, false, true);
  end_undo_group();
  end_update(true);
  update_without_check();
}

void TznRVEditor::escape() {
  if (!can_command()) return;
  begin_update();
  begin_undo_group(QStringLiteral("markup"));
  int a, z;
  bool inverted;
  // The lower bound is kept from before the insertion, so the caret can be set right after the
  // backslash whichever way the selection ran.
  get_sel_bounds(a, z, inverted);
  insert_text_w(QStringLiteral("\\"));
  rescan_range(a, a);
  set_sel_bounds(a + 1, a + 1, false, true);
  end_undo_group();
  end_update(true);
  update_without_check();
}

// ---------------------------------------------------------------- removing markup

void TznRVEditor::clear_markup() {
  // With a selection, this removes prefixes, dividers, hidden items and inline marks. Without one,
  // it removes just the divider or prefix of the caret's paragraph and leaves inline marks alone.
  if (!can_command()) return;
  if (selection_exists()) {
    int a, z;
    bool inverted;
    get_sel_bounds(a, z, inverted);
    unfold_touched(a, z);
    get_sel_bounds(a, z, inverted);
    int si, so, ei, eo;
    get_selection_bounds(si, so, ei, eo, true);
    // Scanning starts at the paragraph's first item, so a prefix goes even if the selection begins
    // further along the line. Inline marks before the first selected item stay, which is what the
    // i >= si test is for.
    const int first = para_first_item(si);
    // The items to delete as position ranges, last first.
    QList<QPair<int, int>> cuts;
    for (int i = ei; i >= first; --i) {
      const int s = get_item_style(i);
      if (is_prefix_style(s) || s == TS_SEPARATOR || s == TS_HIDDEN || (i >= si && is_inline_mark_style(s))) {
        const int from = item_to_pos(i, 1);
        cuts.append({from, from + int(get_item_text_w(i).size())});
      }
    }
    begin_update();
    begin_undo_group(QStringLiteral("clearmarkup"));
    // Nothing before this position is deleted, so it stays valid through all the cuts.
    const int scan_from = item_to_pos(first, 1);
    for (const auto& [from, to] : cuts) {
      if (to <= from) continue;
      set_sel_bounds_no_scroll(from, to, false);
      TznRVEdit::delete_selection();
      const int len = to - from;
      // A bound at or after the cut moves back by its length, and one inside it falls to its
      // start. For a cut from 3 to 5, a bound at 9 becomes 7 and one at 4 becomes 3.
      if (a >= to) a -= len;
      else if (a > from) a = from;
      if (z >= to) z -= len;
      else if (z > from) z = from;
    }
    rescan_range(scan_from, std::max(scan_from, z));
    set_sel_bounds(inverted ? z : a, inverted ? a : z, inverted, true);
    update_and_check(a);
    end_undo_group();
    end_update(true);
    return;
  }
  const int p = caret_para();
  const int f = doc().para_first_item(p);
  const int style = get_item_style(f);
  const int start = para_start_pos(p);
  if (doc().para_style(p) == PS_SEPARATOR) {
    // The divider's text is replaced by an empty string and the paragraph itself remains, with the
    // caret at its start.
    replace_in_group(QStringLiteral("clearmarkup"), start, para_end_pos(p), QString(), start, 0);
    return;
  }
  if (!is_prefix_style(style)) return;
  // A folded list item is opened while it still has its list prefix. The first item is then looked
  // up again for the length, in case unfolding changed the items.
  if (style == TS_ULIST_FLAG && is_folded(f)) unfold_list_item(f, -1, true);
  const int len = int(get_item_text_w(doc().para_first_item(p)).size());
  // The caret moves back with the text but not past the paragraph's start. With start 10 and a
  // prefix of 2, a caret at 15 goes to 13, and one at 11 goes to 10, not 9.
  const int c = std::max(start, caret_pos() - len);
  begin_update();
  begin_undo_group(QStringLiteral("clearmarkup"));
  set_sel_bounds_no_scroll(start, start + len, false);
  TznRVEdit::delete_selection();
  rescan_range(start, start);
  set_sel_bounds(c, c, false, true);
  if (style == TS_OLIST_NUMBER || style == TS_ULIST_FLAG) update_and_check(c);
  else update_without_check();
  end_undo_group();
  end_update(true);
}

void TznRVEditor::clear_para_markup() {
  if (!can_command()) return;
  begin_update();
  // Selecting the paragraph's items sends clear_markup() down its selection path, so inline marks
  // are removed along with the prefix. The selection is collapsed to its end afterwards.
  select_para_items(cur_item());
  clear_markup();
  int a, z;
  bool inverted;
  get_sel_bounds(a, z, inverted);
  set_sel_bounds(z, z, false, true);
  end_update(true);
}

// ---------------------------------------------------------------- link, date

QString TznRVEditor::cur_link(bool auto_select) {
  // Returns the link's text, or an empty string if the selection spans several paragraphs or its
  // two ends do not resolve to the same link item.
  if (get_line_count() == 0 || !single_para_selected()) return {};
  int si, so, ei, eo;
  get_selection_bounds(si, so, ei, eo, true);
  // A place on the boundary of two items belongs to both: prefer the link.
  auto link_item = [this](int item, int offs) {
    if (get_item_style(item) == TS_URL) return item;
    // At the end of an item, the next one counts if it is a link in the same paragraph. A link
    // opening the following paragraph does not touch the caret.
    if (offs == doc().get_offs_after_item(item) && item + 1 < get_line_count() && !doc().is_para_start(item + 1) &&
        get_item_style(item + 1) == TS_URL)
      return item + 1;
    return -1;
  };
  const int a = link_item(si, so), z = selection_exists() ? link_item(ei, eo) : a;
  if (a < 0 || a != z) return {};
  const QString text = get_item_text_w(a);
  if (auto_select) {
    const int from = item_to_pos(a, 1);
    set_sel_bounds(from, from + int(text.size()), false);
  }
  // Text with an @ and no scheme separator is treated as a mail address and gets the mailto:
  // scheme; a web address that merely contains an @ is returned unchanged.
  if (!text.contains(QLatin1String("://")) && text.contains(QLatin1Char('@'))) return QStringLiteral("mailto:") + text;
  return text;
}

// The order is long date, short date, short date with time, then time. insert_date() matches these
// to its four menu actions by index, so the two must change together. The clock is read once, so
// the captions agree with each other.
QStringList TznRVEditor::date_captions() const {
  const QLocale locale = QLocale::system();
  const QDateTime now = QDateTime::currentDateTime();
  return {locale.toString(now.date(), QLocale::LongFormat), locale.toString(now.date(), QLocale::ShortFormat),
          locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') + locale.toString(now.time(), QLocale::ShortFormat),
          locale.toString(now.time(), QLocale::ShortFormat)};
}

void TznRVEditor::insert_date() {
  if (!can_command()) return;
  // The menu is built on first use, owned by the editor and reused. Its actions start without
  // text, since aboutToShow fills in the current date and time at every opening.
  if (!m_date_menu) {
    m_date_menu = new QMenu(this);
    for (int i = 0; i < 4; ++i) {
      QAction* action = m_date_menu->addAction(QString());
      connect(action, &QAction::triggered, this, [this, action] {
        // The text inserted is the caption as it was shown, not a time computed anew at the click.
        const QString text = action->text();
        begin_update();
        begin_undo_group(QStringLiteral("markup"));
        int a, z;
        bool inverted;
        get_sel_bounds(a, z, inverted);
        insert_text_w(text);
        rescan_range(a, a);
        set_sel_bounds(a + int(text.size()), a + int(text.size()), false, true);
        end_undo_group();
        end_update(true);
        update_without_check();
      });
    }
    connect(m_date_menu, &QMenu::aboutToShow, this, [this] {
      const QStringList captions = date_captions();
      const QList<QAction*> actions = m_date_menu->actions();
      for (int i = 0; i < actions.size() && i < captions.size(); ++i) actions[i]->setText(captions[i]);
    });
  }
  const QRect r = caret_rect();
  const QPoint at = viewport()->mapToGlobal(QPoint(r.left(), r.top() + int(std::lround(1.5 * m_standard_line_height))));
  m_date_menu->popup(at);
}

// ---------------------------------------------------------------- the "/" popup

void TznRVEditor::show_insight() {
  if (!m_insight) return;
  const QRect r = caret_rect();
  const QPoint caret = viewport()->mapToGlobal(r.topLeft());
  const QSize size = m_insight->insight_size();
  // This huge rectangle stands in when no screen is found, so the fitting below leaves the popup
  // beneath the caret.
  QRect work(0, 0, 1 << 20, 1 << 20);
  if (const QScreen* screen = QGuiApplication::screenAt(mapToGlobal(rect().center())); screen) work = screen->availableGeometry();
  else if (const QScreen* primary = QGuiApplication::primaryScreen()) work = primary->availableGeometry();
  int top = caret.y() + int(std::lround(1.5 * m_standard_line_height));
  // QRect::bottom() is one less than the true edge, hence the + 1. With the edge at 1080, a caret
  // at 1000 and a line height of 20, top is 1030; a popup 200 high would not fit, so it goes above
  // the caret at 800.
  if (top + size.height() > work.bottom() + 1) top = caret.y() - size.height();
  top = std::max(0, top);
  int left = caret.x() - scaled(10);
  if (left + size.width() > work.right() + 1) left = work.right() + 1 - size.width();
  m_insight->insight_show_at(QPoint(left, top));
}

void TznRVEditor::hide_insight() {
  if (m_insight && m_insight->insight_visible()) m_insight->insight_hide();
}

void TznRVEditor::moving() {
  // The popup was placed in screen coordinates and does not follow the editor, so it is hidden
  // here.
  if (m_insight) m_insight->insight_hide();
  viewport()->update();
}

void TznRVEditor::run_cell(int row, int column) {
  static void (TznRVEditor::*const cells[4][5])() = {
      {nullptr, nullptr, nullptr, nullptr, nullptr},
      {&TznRVEditor::ulist, &TznRVEditor::olist, &TznRVEditor::strong, &TznRVEditor::emphasis, nullptr},
      {&TznRVEditor::divider, &TznRVEditor::marked, &TznRVEditor::markup_delete, &TznRVEditor::comment, &TznRVEditor::quoteblock},
      {&TznRVEditor::commentblock, &TznRVEditor::code, &TznRVEditor::codeblock, &TznRVEditor::escape,
       &TznRVEditor::clear_para_markup}};
  // Row 0 holds headings 1 to 5 and the last cell of row 1 holds heading 6, which is why those
  // table entries are null. The other cells index the table directly, and cells outside it do
  // nothing.
  if (row == 0) heading(column + 1);
  else if (row == 1 && column == 4) heading(6);
  else if (row >= 1 && row < 4 && column >= 0 && column < 5 && cells[row][column]) (this->*cells[row][column])();
}

void TznRVEditor::insight_form_chosen(int row, int column) {
  if (selection_exists() || row < 0 || column < 0 || row > 3 || column > 4 || !can_command()) return;
  const int c = caret_pos();
  // Positions start at 1, so a caret there has no character before it to be the slash.
  if (c <= 1) return;
  begin_update();
  set_sel_bounds_no_scroll(c - 1, c, false);
  if (get_text_range(c - 1, c) == QLatin1String("/")) {
    // This outer group encloses the one the chosen command opens, joining the removal of the slash
    // to the command's own edit.
    begin_undo_group(QStringLiteral("insight"));
    TznRVEdit::delete_selection();
    rescan_range(c - 1, c - 1);
    // The caret must be set before the command runs, because commands take their place from the
    // current selection.
    set_sel_bounds_no_scroll(c - 1, c - 1, false);
    run_cell(row, column);
    end_undo_group();
  }
  end_update(true);
}

// ---------------------------------------------------------------- search

// A match inside a fold is shown before it is left selected.
void TznRVEditor::unfold_around_selection() {
  int a, z;
  bool inverted;
  get_sel_bounds(a, z, inverted);
  int item, offs;
  pos_to_item(a, item, offs);
  // From a wholly hidden paragraph the walk goes up to the nearest one that is not, and that one
  // is unfolded if it is folded. The bounds read before are set again afterwards, keeping the
  // match selected in its direction.
  int p = doc().para_of_item(item);
  if (!para_all_hidden(p)) return;
  while (p > 0 && para_all_hidden(p)) --p;
  if (is_folded(doc().para_first_item(p))) unfold_list_item(doc().para_first_item(p), -1, true);
  set_sel_bounds_no_scroll(inverted ? z : a, inverted ? a : z, inverted);
}

bool TznRVEditor::search(const QString& text, bool forward) {
  m_need_adjust_visible_rect_up = m_need_adjust_visible_rect_down = true;
  const bool was = m_force_check_caret_pos;
  // The flag is forced just for the search and then put back to its earlier value, so a caller
  // that had set it keeps its setting.
  m_force_check_caret_pos = true;
  const bool found = search_text(text, forward, true);
  m_force_check_caret_pos = was;
  if (found) unfold_around_selection();
  return found;
}

bool TznRVEditor::find_start(const QString& text) {
  if (get_line_count() == 0 || text.isEmpty()) return false;
  begin_update();
  int a, z;
  bool inverted;
  get_sel_bounds(a, z, inverted);
  // The search begins at the top of the text whatever the selection. If nothing is found, the
  // caret returns to the end of the old selection.
  set_sel_bounds_no_scroll(1, 1, false);
  const bool found = search(text, true);
  if (!found) {
    set_sel_bounds_no_scroll(a, z, inverted);
    set_sel_bounds_no_scroll(z, z, false);  // and no selection left
  }
  end_update(true);
  if (found) scroll_to_caret();
  return found;
}

bool TznRVEditor::find_next(const QString& text) { return find_from_selection(text, true); }

bool TznRVEditor::find_prior(const QString& text) { return find_from_selection(text, false); }

bool TznRVEditor::find_from_selection(const QString& text, bool forward) {
  if (get_line_count() == 0 || text.isEmpty()) return false;
  begin_update();
  const bool found = search(text, forward);
  end_update(true);
  if (found) scroll_to_caret();
  return found;
}

bool TznRVEditor::replace(const QString& text, const QString& replace_text) {
  if (get_line_count() == 0 || text.isEmpty()) return false;
  // A selection that already equals the text, ignoring case, is replaced where it is. Otherwise
  // the first match from the top is selected and replaced in this same call; if there is none,
  // nothing is changed.
  if (get_sel_text().compare(text, Qt::CaseInsensitive) != 0) find_start(text);
  if (get_sel_text().compare(text, Qt::CaseInsensitive) != 0) return false;
  int a, z;
  bool inverted;
  get_sel_bounds(a, z, inverted);
  begin_update();
  begin_undo_group(QStringLiteral("replace"));
  insert_text_w(replace_text);
  rescan_range(a, a + int(replace_text.size()));
  end_undo_group();
  end_update(true);
  update_without_check();
  // The next search starts behind the inserted text, so replacing "a" by "aa" does not match its
  // own result. True reports the replacement made, even when no further match follows.
  const int after = a + int(replace_text.size());
  set_sel_bounds_no_scroll(after, after, false);
  if (!find_next(text)) set_sel_bounds(after, after, false);
  return true;
}

bool TznRVEditor::replace_all(const QString& text, const QString& replace_text) {
  if (get_line_count() == 0 || text.isEmpty()) return false;
  begin_update();
  int a, z;
  bool inverted;
  get_sel_bounds(a, z, inverted);
  set_sel_bounds_no_scroll(1, 1, false);
  int smallest = -1;
  // Each replacement is a group of its own; one id shared by all of them makes one Undo take
  // them all back, however long the replacing took.
  const bool own_id = doc().undo_list().undoing_group_id().isEmpty();
  if (own_id) doc().undo_list().set_undoing_group_id(new_guid_string());
  // The search runs over hidden text too: replacements inside folds are made where they are.
  while (search_text(text, true, true)) {
    int s, e;
    bool inv;
    get_sel_bounds(s, e, inv);
    begin_undo_group(QStringLiteral("replace"));
    insert_text_w(replace_text);
    rescan_range(s, s + int(replace_text.size()));
    end_undo_group();
    int item, offs;
    pos_to_item(s, item, offs);
    const int start = para_start_pos(doc().para_of_item(item));
    // Keeps the start of the earliest changed paragraph. It stays -1 if nothing was replaced, and
    // m_last_scan_pos is then left alone.
    smallest = smallest < 0 ? start : std::min(smallest, start);
    const int after = s + int(replace_text.size());
    // Moving past the inserted text keeps it from being matched again; otherwise replacing "a" by
    // "aa" would never end.
    set_sel_bounds_no_scroll(after, after, false);
  }
  if (own_id) doc().undo_list().set_undoing_group_id(QString());
  if (smallest > 0) m_last_scan_pos = smallest;
  update_without_check();
  // Shorter replacements can leave the old position beyond the end: if a was 100 and the text now
  // ends at 80, the caret goes to 80.
  const int back = std::min(a, get_last_pos());
  set_sel_bounds_no_scroll(back, back, false);
  end_update(true);
  return false;
}
