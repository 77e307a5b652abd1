// The sheet editor's outline: the records of bullets, mind-map buttons and line numbers in
// view, the painting over the control's drawing (bullet pictures, indent guides, heading and
// block badges, block backgrounds, dividers, line numbers), the disabled state, the pointer
// over bullets and buttons, and folding.
//
// Lengths are written for 96 PPI and scaled by the control's PPI (the form's); pictures are
// 17 pixels, their "_2x" forms 34 from 144 PPI on.
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <tuple>

#include "editor/rv_editor.h"
#include "foundation/images.h"
#include "foundation/langres.h"
#include "foundation/options.h"
#include "foundation/theme.h"
#include "foundation/utils.h"

namespace {

// Folding is stored in the document, as this hint on a paragraph's first item, and not in the
// bullet records. So a fold outlives the records, which are rebuilt on each refresh.
const QString kFoldMark = QStringLiteral("folded");

// Relies on the six heading styles being consecutive numbers; the badge and the heading line
// height get their level as style - PS_HEADING1 + 1.
bool is_heading_para(int para_style) { return para_style >= PS_HEADING1 && para_style <= PS_HEADING6; }

bool is_block_para(int para_style) {
  return para_style == PS_QUOTE || para_style == PS_CODEBLOCK || para_style == PS_COMMENTBLOCK;
}

// A rectangle with the chosen corners rounded (quarter arcs in squares of `d`).
QPainterPath rounded(const QRectF& r, qreal d, bool top, bool bottom) {
  // The outline runs clockwise from the left end of the top edge. Each arc starts where the line
  // before it ended: Qt counts angles counter-clockwise from three o'clock, so the corners start
  // at 90, 0, 270 and 180 degrees and sweep -90. `d` is a diameter, so the lines stop half of it
  // before a corner.
  QPainterPath path;
  const qreal rad = d / 2;
  path.moveTo(r.left() + (top ? rad : 0), r.top());
  path.lineTo(r.right() - (top ? rad : 0), r.top());
  if (top) path.arcTo(QRectF(r.right() - d, r.top(), d, d), 90, -90);
  path.lineTo(r.right(), r.bottom() - (bottom ? rad : 0));
  if (bottom) path.arcTo(QRectF(r.right() - d, r.bottom() - d, d, d), 0, -90);
  path.lineTo(r.left() + (bottom ? rad : 0), r.bottom());
  if (bottom) path.arcTo(QRectF(r.left(), r.bottom() - d, d, d), 270, -90);
  path.lineTo(r.left(), r.top() + (top ? rad : 0));
  if (top) path.arcTo(QRectF(r.left(), r.top(), d, d), 180, -90);
  path.closeSubpath();
  return path;
}

}  // namespace

// The painting code tests the same 144 PPI threshold to choose between the normal and "_2x"
// pictures. Both tests have to change together, or pictures would be stretched into rectangles of
// the other size.
int TznRVEditor::picture_size() const { return ppi() >= 144 ? 34 : 17; }

bool TznRVEditor::is_folded_para(int para) const {
  return doc().get_item_hint(doc().para_first_item(para)) == kFoldMark;
}

// One item in another style is enough to make the paragraph count as shown.
bool TznRVEditor::para_all_hidden(int para) const {
  for (int i = doc().para_first_item(para), last = doc().para_last_item(para); i <= last; ++i)
    if (get_item_style(i) != TS_HIDDEN) return false;
  return true;
}

// ---------------------------------------------------------------- records

bool TznRVEditor::is_blank_plain_para(int para) const {
  // An empty paragraph whose single item is hidden or has a style other than TS_NORMAL does not
  // pass, so it still takes a line number.
  const int f = doc().para_first_item(para);
  return f == doc().para_last_item(para) && doc().get_item_text(f).isEmpty() && get_item_style(f) == TS_NORMAL;
}

// Keeps running totals: entry p holds how many numbered paragraphs come before paragraph p, and
// entries up to m_counted_valid are current. For text, blank, text the entries are 0, 1, 1, 2, so
// the third paragraph gets number 1 + 1 = 2. Only the missing entries are computed, and a call at
// or below the valid limit is a plain lookup.
int TznRVEditor::counted_paras_before(int para) const {
  // The vector only grows here. Old values beyond m_counted_valid may remain in it, but the loop
  // overwrites them before they are read.
  if (int(m_counted_before.size()) < para + 1) m_counted_before.resize(size_t(para) + 1);
  m_counted_before[0] = 0;
  for (int p = m_counted_valid; p < para; ++p)
    m_counted_before[size_t(p) + 1] = m_counted_before[size_t(p)] + (is_blank_plain_para(p) ? 0 : 1);
  m_counted_valid = std::max(m_counted_valid, para);
  return m_counted_before[size_t(para)];
}

// Entry `first` counts only paragraphs before `first`, so it survives the change and later entries
// do not. The limit is lowered before the base class runs, so that a count asked for during that
// call would not use outdated entries.
void TznRVEditor::doc_paras_replaced(int first, int old_count, int new_count) {
  m_counted_valid = std::min(m_counted_valid, first);
  TznRVEdit::doc_paras_replaced(first, old_count, new_count);
}

// Rebuilds the records from the document and the scroll position, in client coordinates, then
// compares them with the previous set to find the rows to repaint. The hover and press flags of
// the old records are not carried over. Needed after whatever moves, restyles or resizes what is
// in view.
void TznRVEditor::refresh_editor() {
  // Inside an update the old records stay in place, since the layout may be half changed.
  if (m_updating > 0) return;
  // The records as painted, to repaint only the rows whose marks changed.
  const std::vector<TznBulletRec> old_bullets = std::move(m_bullets);
  const std::vector<TznMindmapBtnRec> old_buttons = std::move(m_mindmapbtns);
  const QHash<int, TznLineNumberRec> old_numbers = std::move(m_linenumbers_dict);
  // The old records are in client coordinates of this scroll position; without it they could not
  // be compared with the new ones after a scroll.
  const int old_scroll = m_records_scroll;
  // The dictionaries hold indexes into the lists, so lists and dictionaries have to be emptied and
  // refilled together.
  m_bullets.clear();
  m_bullets_dict.clear();
  m_mindmapbtns.clear();
  m_mindmapbtns_dict.clear();
  m_linenumbers_dict.clear();
  if (m_delegate && get_line_count() > 0) {
    const int s = picture_size();
    const int left = scaled(kMarginLeft), width = viewport()->width();
    const int scroll = v_scroll_pos(), view_h = viewport()->height();
    const int paras = doc().para_count();
    const int last_visible = doc().para_of_item(last_visible_item());
    // One paragraph past the last visible one is included, so that the record of the last visible
    // bullet learns whether a deeper bullet follows and where its own rectangle ends.
    const int walk_to = std::min(paras - 1, last_visible + 1);
    const bool buttons = option()->show_mindmapbtn();
    // The walk starts two shown paragraphs above the view: the heading memory below depends on
    // no paragraph before those two, and the line numbers above them come from a count kept
    // between changes. So the work does not grow with the text above the view.
    int walk_from = std::min(doc().para_of_item(first_visible_item()), walk_to);
    // Hidden paragraphs are stepped over without being counted. With paragraph 10 first in view, 9
    // and 8 hidden and 7 and 6 shown, the walk starts at 6. Two are enough because a button looks
    // back at most over one empty paragraph to a heading.
    for (int shown = 0; walk_from > 0 && shown < 2;)
      if (!para_all_hidden(--walk_from)) ++shown;
    int n = 1 + counted_paras_before(walk_from);
    // Indexes and not pointers, because push_back may move the records. -1 means that no run of
    // bullets is open.
    int cur_bullet = -1, cur_button = -1;  // indexes into the record lists
    // The heading directly before (item, top), and the one before a single empty paragraph.
    int heading = -1, heading_top = 0, heading_before_empty = -1, heading_before_empty_top = 0;
    bool after_empty = false;
    auto end_runs = [&] { cur_bullet = cur_button = -1; };
    for (int p = walk_from; p <= walk_to; ++p) {
      const int f = doc().para_first_item(p);
      const int style = doc().para_style(p);
      const int t = para_top(p) - scroll;
      const bool hidden = para_all_hidden(p);
      const bool empty_plain = is_blank_plain_para(p);
      const bool bullet = !hidden && get_item_style(f) == TS_ULIST_FLAG;
      // For the last paragraph this asks for the top of the paragraph after the end, so para_top
      // has to accept para_count().
      const int ph = para_top(p + 1) - para_top(p);  // no layout work above the view
      // The first test takes paragraphs that reach below the top edge: t = -30 with height 40 is
      // in view, t = -40 is not. The second adds those without height at or below the edge.
      // Nothing is tested against the bottom edge here; the end of the loop takes care of that.
      const bool in_view = t + ph > 0 || t >= 0;
      // The heading memory, also kept while counting above the view.
      if (is_heading_para(style) && !hidden) {
        heading = f;
        heading_top = t;
        heading_before_empty = -1;
        after_empty = false;
      } else if (empty_plain) {
        // A heading stays reachable across a single empty paragraph. Heading, empty, bullet puts
        // the button on the heading; with a second empty paragraph after_empty is already set, the
        // memory is cleared and the bullet becomes its own root.
        heading_before_empty = after_empty ? -1 : heading;
        heading_before_empty_top = heading_top;
        heading = -1;
        after_empty = true;
      } else if (!hidden && !bullet) {
        // Other shown text cuts the link between a heading and the bullets after it. Hidden
        // paragraphs reach none of these branches unless they are blank, and leave the memory as
        // it was.
        heading = heading_before_empty = -1;
        after_empty = false;
      }
      if (in_view) {
        // Each paragraph in view first closes the records before it, just above its own top, even
        // when it then ends the run. The button's rectangle is moved down by every further
        // paragraph, so it spans the whole run.
        if (cur_bullet >= 0) m_bullets[size_t(cur_bullet)].para_rect.setBottom(t - m_block_offs - 1);
        if (cur_button >= 0) m_mindmapbtns[size_t(cur_button)].para_rect.setBottom(t - m_block_offs - 1);
        if (is_heading_para(style) && !hidden) {
          end_runs();
        } else if (bullet) {
          TznBulletRec b;
          b.item_no = f;
          // Whether this is a bullet was decided by the item style, the level comes from the
          // paragraph style; the clamp keeps the level usable if the two disagree.
          b.level = std::max(0, ulist_level_of_para_style(style));
          b.folded = is_folded_para(p);
          // The children of a folded bullet are hidden and get no record, so the comparison with
          // the next bullet cannot find them. The mark itself has to make it foldable, or a click
          // could not open it again.
          b.foldable = b.folded;
          // Each level moves the picture 40 units to the right, so at 96 PPI level 2 is 80 pixels
          // from the left margin. Vertically it is centred in a standard line, not in the whole
          // paragraph, which keeps it beside the first line of wrapped text.
          const int x = left + scaled(40) * b.level, y = t + (m_standard_line_height - s) / 2;
          b.rect = QRect(x, y, s, s);
          b.para_rect = QRect(QPoint(x, t), QPoint(width - 1, t + ph - 1));
          // cur_bullet is still the previous bullet here. In a run of levels 0, 1, 1, 0 only the
          // first becomes foldable, because only it is followed directly by a deeper one.
          if (cur_bullet >= 0 && m_bullets[size_t(cur_bullet)].level < b.level) m_bullets[size_t(cur_bullet)].foldable = true;
          // No bullet of this run is recorded yet, so a run gets a single button.
          if (buttons && cur_bullet < 0) {
            TznMindmapBtnRec m;
            int root = f, root_top = t;
            if (heading >= 0) {
              root = heading;
              root_top = heading_top;
            } else if (after_empty && heading_before_empty >= 0) {
              root = heading_before_empty;
              root_top = heading_before_empty_top;
            }
            // The record is filed under its root's first item, because the painting looks buttons
            // up by the first item of the paragraph being drawn. With a heading as root, the
            // button therefore appears in the heading's row.
            m.item_no = root;
            const int bx = width - scaled(kMarginRight) + scaled(10);
            m.rect = QRect(bx, root_top + (m_standard_line_height - s) / 2, s, s);
            // Starts at the root, so the hover background takes in the heading as well as the
            // bullets below it.
            m.para_rect = QRect(QPoint(left, root_top), QPoint(width - 1, t + ph - 1));
            m_mindmapbtns.push_back(m);
            cur_button = int(m_mindmapbtns.size()) - 1;
            m_mindmapbtns_dict.insert(root, cur_button);
          }
          m_bullets.push_back(b);
          cur_bullet = int(m_bullets.size()) - 1;
          m_bullets_dict.insert(f, cur_bullet);
          // The run has used the heading; a later run must not attach its button to the same one.
          heading = heading_before_empty = -1;
          after_empty = false;
        } else if (!hidden) {
          // Shown text that is not a bullet ends the run. Hidden paragraphs do not, so the bullets
          // on both sides of a folded part belong to one run.
          end_runs();
        }
      } else if (bullet) {
        // A bullet above the view starts no record, but a run that reaches into the view keeps
        // its button where it began: records only start in view.
        heading = heading_before_empty = -1;
        after_empty = false;
      }
      // Line numbers count every paragraph but the empty plain ones, hidden ones included.
      if (empty_plain) continue;
      // Hidden paragraphs use up a number without showing it. If bullet 4 hides three children,
      // the next paragraph in view is numbered 8, and folding does not renumber the text below.
      if (in_view && !hidden) m_linenumbers_dict.insert(f, TznLineNumberRec{n, t});
      ++n;
      if (t > view_h) break;
    }
    // Records still open at the end have no following paragraph to close them, so they are closed
    // at the bottom of the walk's last paragraph.
    const int bottom = item_bottom(doc().para_last_item(walk_to)) - scroll + 1 + m_block_offs;
    if (cur_bullet >= 0) m_bullets[size_t(cur_bullet)].para_rect.setBottom(bottom - 1);
    if (cur_button >= 0) m_mindmapbtns[size_t(cur_button)].para_rect.setBottom(bottom - 1);
  }
  // Stored together with the records; the next refresh reads it as old_scroll.
  m_records_scroll = v_scroll_pos();
  if (m_updating == 0) update_moved_records(old_bullets, old_buttons, old_numbers, old_scroll);
}

// Every mark is compared in document coordinates (a scroll moves none of them): a mark that
// appeared, went or changed gets its row repainted, with the rest of what changed.
void TznRVEditor::update_moved_records(const std::vector<TznBulletRec>& old_bullets,
                                       const std::vector<TznMindmapBtnRec>& old_buttons,
                                       const QHash<int, TznLineNumberRec>& old_numbers, int old_scroll) {
  const int scroll = v_scroll_pos();
  // The height of a repainted band has to hold the tallest mark a row may carry, so the largest of
  // the line heights and the picture is taken, with the block offset added on both sides.
  const int row = std::max({m_standard_line_height, heading_line_height(1), picture_size()}) + 2 * m_block_offs;
  std::vector<std::pair<int, int>> rows;  // client tops and bottoms
  auto band = [&](int client_top) { rows.emplace_back(client_top - m_block_offs, client_top + row); };
  using BulletKey = std::tuple<int, int, int, bool, bool, bool>;
  // Item numbers are left out of the key on purpose of comparison: text typed elsewhere may
  // renumber items without moving a mark, and such a mark needs no repaint. A mark at client top
  // 50 under scroll 100 and at 30 under scroll 120 gives 150 both times and counts as unchanged.
  auto bullet_keys = [](const std::vector<TznBulletRec>& v, int at) {
    std::vector<BulletKey> k;
    for (const TznBulletRec& b : v) k.emplace_back(b.para_rect.top() + at, b.rect.x(), b.level, b.folded, b.foldable, b.mousein);
    std::sort(k.begin(), k.end());
    return k;
  };
  using ButtonKey = std::tuple<int, int, bool>;
  auto button_keys = [](const std::vector<TznMindmapBtnRec>& v, int at) {
    std::vector<ButtonKey> k;
    for (const TznMindmapBtnRec& m : v) k.emplace_back(m.rect.top() + at, m.rect.x(), m.mousein);
    std::sort(k.begin(), k.end());
    return k;
  };
  using NumberKey = std::pair<int, int>;
  auto number_keys = [](const QHash<int, TznLineNumberRec>& h, int at) {
    std::vector<NumberKey> k;
    for (const TznLineNumberRec& r : h) k.emplace_back(r.y + at, r.number);
    // Sorting is required by the set difference below, and a QHash has no fixed order of its own.
    std::sort(k.begin(), k.end());
    return k;
  };
  // The marks in one list and not in the other: their document tops.
  auto differ = [&](const auto& a, const auto& b) {
    std::vector<std::decay_t<decltype(a.front())>> d;
    std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(d));
    for (const auto& k : d) band(std::get<0>(k) - scroll);
  };
  differ(bullet_keys(old_bullets, old_scroll), bullet_keys(m_bullets, scroll));
  differ(button_keys(old_buttons, old_scroll), button_keys(m_mindmapbtns, scroll));
  differ(number_keys(old_numbers, old_scroll), number_keys(m_linenumbers_dict, scroll));
  for (const auto& [top, bottom] : rows) update_rows(top, bottom);
  update_changed();
}

// The background of a hovered subtree is filled while its first row is painted. A repaint
// beginning at 200 inside a cover of 100 to 300 would lose that fill, so the start is moved up to
// 100 less the block offset. A cover that ends above client_top changes nothing.
int TznRVEditor::paint_from_y(int client_top) const {
  // A hovered bullet paints its subtree's background from its own row down.
  if (!m_cover_rect.isEmpty() && m_cover_rect.bottom() >= client_top) return std::min(client_top, m_cover_rect.top() - m_block_offs);
  return client_top;
}

// ---------------------------------------------------------------- painting

void TznRVEditor::on_draw_para_back(QPainter& p, int first_item, int para_no, const QRect& rect, bool& do_default) {
  // `para_no` is the paragraph's style number, not its index; the index is looked up where
  // neighbours matter. Branches that draw a replacement clear do_default, while a heading only
  // gets additions. Buttons, hover and numbers come from the records, so these have to match the
  // document at the time of painting.
  const TznColors* c = colors();
  const bool dark = theme_mgr()->is_dark();
  const int s = picture_size();
  const bool big = ppi() >= 144;
  const int left = scaled(kMarginLeft), width = viewport()->width(), right = scaled(kMarginRight);
  const int t = rect.top();
  const int level_of_heading = is_heading_para(para_no) ? para_no - PS_HEADING1 + 1 : 0;
  // Headings 1 to 3 have a line height of their own; headings 4 to 6 are centred in the standard
  // line like other text.
  const int h = level_of_heading >= 1 && level_of_heading <= 3 ? heading_line_height(level_of_heading) : m_standard_line_height;
  // Font, pen, brush and render hints change below and must not carry over into the text drawn
  // with the same painter.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // Mind-map button.
  if ((option()->show_mindmapbtn() && is_heading_para(para_no)) || para_no == PS_ULIST0) {
    if (const auto it = m_mindmapbtns_dict.constFind(first_item); it != m_mindmapbtns_dict.cend()) {
      const TznMindmapBtnRec& m = m_mindmapbtns[size_t(it.value())];
      // Filled before the picture so that it lies beneath it, and with the height of the cover, so
      // it reaches over the rows that follow.
      if (m.mousein && !m_cover_rect.isEmpty())
        p.fillRect(QRect(QPoint(left - scaled(30), t - m_block_offs),
                         QPoint(width - right + scaled(20) + s, t - m_block_offs + m_cover_rect.height() - 1)),
                   c->editor_list_hover_background());
      const TznImageArray& pics = big ? images()->mindmapbtn_2x() : images()->mindmapbtn();
      // Picture order: plain, hovered, then the same two for the dark theme, so hovered in dark is
      // 3. A set with fewer pictures draws nothing.
      const int idx = (m.mousein ? 1 : 0) + (dark ? 2 : 0);
      if (idx < pics.size())
        p.drawImage(QRect(width - right + scaled(10), t + (m_standard_line_height - s) / 2, s, s), pics[idx]);
    }
  }
  if (is_heading_para(para_no)) {
    // The badge "H1" ... "H6" left of the text column.
    const int lvl = para_no - PS_HEADING1 + 1;
    p.setFont(m_heading_flag_font);
    p.setPen(m_flag_color);
    const QFontMetrics fm(m_heading_flag_font);
    // The badge's own width is subtracted, so badges of different widths all end 8 units left of
    // the text. drawText takes a baseline at a point, hence the ascent added to the top.
    const int x = left - heading_flag_width(lvl) - scaled(8), y = t + (h - m_heading_flag_height) / 2;
    p.drawText(QPoint(x, y + fm.ascent()), QStringLiteral("H%1").arg(lvl));
  } else if (para_no == PS_SEPARATOR) {
    // A divider inside the selection is left to the default drawing, so that it shows as selected.
    // The selection is half open: from 10 to 20, a divider at 10 is selected and one at 20 is not.
    // Equal bounds are only a caret.
    int a, z;
    bool inverted;
    get_sel_bounds(a, z, inverted);
    const int start = item_to_pos(first_item, 1);
    const bool selected = a != z && start >= a && start < z;
    if (!selected) {
      do_default = false;
      const int y = t + m_standard_line_height / 2;
      // Without antialiasing the line stays one sharp pixel high.
      p.setRenderHint(QPainter::Antialiasing, false);
      p.fillRect(QRect(left, y, width - right - left, 1), c->editor_separator());
    }
  } else if (ulist_level_of_para_style(para_no) >= 0) {
    do_default = false;
    const int k = ulist_level_of_para_style(para_no);
    const int x = left + scaled(40) * k, y = t + (m_standard_line_height - s) / 2;
    // A list paragraph without a record is still drawn, as a plain bullet without hover.
    const TznBulletRec* rec = nullptr;
    if (const auto it = m_bullets_dict.constFind(first_item); it != m_bullets_dict.cend()) rec = &m_bullets[size_t(it.value())];
    const bool hover = rec && rec->mousein;
    if (hover && !m_cover_rect.isEmpty())
      p.fillRect(QRect(QPoint(x - scaled(20), t - m_block_offs),
                       QPoint(width - right + scaled(5), t - m_block_offs + m_cover_rect.height() - 1)),
                 c->editor_list_hover_background());
    // Order within a theme: 0 plain, 1 hovered, 2 folded, 3 folded and hovered, 4 open with
    // children and hovered. The dark set follows five later, so folded and hovered in dark is 8.
    // An open bullet with children looks like a plain one until the pointer is on it.
    int idx = 0;
    if (rec && rec->folded) idx = hover ? 3 : 2;
    else if (rec && rec->foldable && hover) idx = 4;
    else if (hover) idx = 1;
    if (dark) idx += 5;
    const TznImageArray& pics = big ? images()->bullets_2x() : images()->bullets();
    if (idx < pics.size()) p.drawImage(QRect(x, y, s, s), pics[idx]);
    p.setRenderHint(QPainter::Antialiasing, false);
    const int line_w = ppi() < 168 ? 1 : scaled(1);
    // One guide for each level above this bullet: at 96 PPI a bullet of level 2 has guides 8 and
    // 48 pixels right of the margin, and level 0 has none.
    for (int j = 0; j < k; ++j)
      p.fillRect(QRect(left + scaled(8) + scaled(40) * j, t - m_block_offs, line_w, rect.height()), c->editor_line());
  } else if (is_block_para(para_no)) {
    do_default = false;
    const QColor back = para_no == PS_QUOTE      ? c->editor_quotes_background()
                        : para_no == PS_CODEBLOCK ? c->editor_code_background()
                                                  : c->editor_commentblock_background();
    const int para = doc().para_of_item(first_item);
    // Each paragraph paints its own part of the block, and neighbours of the same style make the
    // parts look like one. Of three quotes in a row the first rounds its top corners, the middle
    // none and the last its bottom corners.
    const bool prev_same = para > 0 && doc().para_style(para - 1) == para_no;
    const bool next_same = para + 1 < doc().para_count() && doc().para_style(para + 1) == para_no;
    // Continued parts start a little higher and overlap the one above, so no seam shows between
    // them.
    const int top = prev_same ? t - scaled(2) : t;
    const QRectF r(rect.left() + 0.5, top + 0.5, rect.width() - scaled(2), rect.bottom() + 1 - top);
    p.setPen(Qt::NoPen);
    p.setBrush(back);
    p.drawPath(rounded(r, scaled(10), !prev_same, !next_same));
  }
  // Line number right of the text column.
  if (const auto it = m_linenumbers_dict.constFind(first_item); it != m_linenumbers_dict.cend()) {
    p.setFont(m_linenumber_font);
    p.setPen(m_flag_color);
    const QFontMetrics fm(m_linenumber_font);
    const int y = t + (h - m_linenumber_height) / 2 + (is_block_para(para_no) ? m_block_offs : 0);
    p.drawText(QPoint(width - right + scaled(50), y + fm.ascent()), QString::number(it.value().number));
  }
  p.restore();
}

// The counterpart of the divider branch in on_draw_para_back: the text of a divider is drawn only
// while selected, the line only while not. Both need the same selection test, or a divider would
// show twice or not at all.
void TznRVEditor::on_draw_style_text(QPainter&, int item, int style_no, bool& do_default) {
  if (is_caret_flag_style(style_no)) {
    do_default = false;  // prefixes keep their space and are painted over
  } else if (style_no == TS_SEPARATOR) {
    int a, z;
    bool inverted;
    get_sel_bounds(a, z, inverted);
    const int start = item_to_pos(item, 1);
    do_default = a != z && start >= a && start < z;
  }
}

// Suppresses the backgrounds of block text, whose fill comes from on_draw_para_back. For the flag
// items it also paints the block's sign left of the text column: a picture for comments, a
// character sign for quotes and code.
void TznRVEditor::on_draw_text_back(QPainter& p, int item, int style_no, const QRect& piece, bool& do_default) {
  if (style_no == TS_CODEBLOCK || style_no == TS_COMMENTBLOCK) {
    do_default = false;
    return;
  }
  if (style_no != TS_QUOTE_FLAG && style_no != TS_CODEBLOCK_FLAG && style_no != TS_COMMENTBLOCK_FLAG) return;
  do_default = false;
  const int para = doc().para_of_item(item);
  const int para_no = doc().para_style(para);
  if (para > 0 && doc().para_style(para - 1) == para_no) return;  // not the block's first line
  const int left = scaled(kMarginLeft);
  // The sign is placed from the paragraph's top and the margin, because it lies outside the piece
  // of text being drawn.
  const int t = para_top(para) - v_scroll_pos();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (style_no == TS_COMMENTBLOCK_FLAG) {
    const TznImageArray& pics = ppi() >= 144 ? images()->comments_2x() : images()->comments();
    if (m_comment_flag_index < pics.size()) {
      const QImage& img = pics[m_comment_flag_index];
      p.drawImage(QPoint(left - img.width() - scaled(8), t + (m_standard_line_height - img.height()) / 2), img);
    }
  } else {
    const bool quote = style_no == TS_QUOTE_FLAG;
    const QFont& font = quote ? m_quote_flag_font : m_code_flag_font;
    const int w = quote ? m_quote_flag_width : m_code_flag_width, h = quote ? m_quote_flag_height : m_code_flag_height;
    p.setFont(font);
    p.setPen(m_flag_color);
    p.drawText(QRect(left - w - scaled(8), t + (m_standard_line_height - h) / 2, w, h), Qt::AlignLeft | Qt::AlignTop,
               quote ? QStringLiteral("\u201C") : QStringLiteral("</>"));
  }
  Q_UNUSED(piece);
  p.restore();
}

// Draws only on a disabled control that has a text: the message in the middle and, if asked for,
// the button beneath it.
void TznRVEditor::paint_after(QPainter& p) {
  if (isEnabled() || m_disabled_text.isEmpty()) return;
  const TznColors* c = colors();
  QFont font;
  set_ui_font(font);
  // Turns points into pixels at the control's PPI: 12 points are 16 pixels at 96 PPI and 24 at
  // 144. The lower limit of 1 is there because Qt rejects a pixel size of zero.
  font.setPixelSize(std::max(1, int(std::lround(12.0 * ppi() / 72))));
  const QFontMetrics fm(font);
  const QRect area = viewport()->rect();
  const int text_h = fm.height();
  const int text_top = (area.height() - text_h) / 2;
  p.save();
  p.setFont(font);
  p.setPen(c->gray_text());
  p.drawText(QRect(0, text_top, area.width(), text_h), Qt::AlignCenter, m_disabled_text);
  if (m_newsheet_show) {
    QFont bf;
    set_ui_font(bf);
    bf.setPixelSize(std::max(1, int(std::lround(11.0 * ppi() / 72))));
    const QFontMetrics bfm(bf);
    const QString caption = lang_res()->get(QStringLiteral("new_sheet"));
    const int bw = bfm.horizontalAdvance(caption) + scaled(20), bh = bfm.height() + scaled(10);
    // The button's rectangle is worked out while painting, since it depends on the caption's
    // language, the font and the view size. It holds the position last painted, and the caption
    // gets 10 units of room at each side and 5 above and below.
    m_newsheet_rect = QRect((area.width() - bw) / 2, text_top + text_h + scaled(10), bw, bh);
    QColor fill, pen_color;
    bool outline = false;
    // Pressed wins over hovered when both flags are set; only the resting state has an outline.
    if (m_newsheet_down) {
      pen_color = c->text();
      fill = c->group_button_mousedown_background();
    } else if (m_newsheet_in) {
      pen_color = c->gray_text();
      fill = c->group_button_highlight_background();
    } else {
      pen_color = c->gray_text();
      fill = c->editor_disabled_background();
      outline = true;
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(fill);
    p.setPen(outline ? QPen(c->group_button_highlight_background(), 1) : QPen(Qt::NoPen));
    // The half-pixel inset puts the one-pixel outline on pixel centres, so it stays sharp and
    // inside the rectangle.
    p.drawPath(rounded(QRectF(m_newsheet_rect).adjusted(0.5, 0.5, -0.5, -0.5), scaled(10), true, true));
    p.setFont(bf);
    p.setPen(pen_color);
    p.drawText(m_newsheet_rect, Qt::AlignCenter | Qt::TextSingleLine, caption);
  }
  p.restore();
}

void TznRVEditor::set_disabled_text(const QString& text) {
  m_disabled_text = text;
  // An enabled control does not show the text, so it is only kept; changeEvent repaints when the
  // control is disabled later.
  if (!isEnabled()) viewport()->update();
}

void TznRVEditor::set_newsheet_in(bool v) {
  m_newsheet_in = v;
  viewport()->update();
}

void TznRVEditor::set_newsheet_down(bool v) {
  m_newsheet_down = v;
  viewport()->update();
}

void TznRVEditor::set_newsheet_show(bool v) {
  m_newsheet_show = v;
  viewport()->update();
}

// The base class goes first so that the records are built from the layout for the new size. Their
// right edges and the button column depend on the view's width.
void TznRVEditor::resizeEvent(QResizeEvent* e) {
  TznRVEdit::resizeEvent(e);
  refresh_editor();
}

void TznRVEditor::changeEvent(QEvent* e) {
  TznRVEdit::changeEvent(e);
  // setPalette sends another change event of its own. The test for EnabledChange keeps that one
  // from coming back into this branch.
  if (e->type() == QEvent::EnabledChange) {
    QPalette pal = palette();
    pal.setColor(QPalette::Base, isEnabled() ? colors()->editor_background() : colors()->editor_disabled_background());
    setPalette(pal);
    viewport()->update();
  }
}

// ---------------------------------------------------------------- pointer

void TznRVEditor::update_hover(const QPoint& at) {
  // Sets the hover flag of every record, works out the area to highlight and repaints only if one
  // of them differs from before. Moves across plain text therefore cost no repaint.
  bool changed = false, any = false;
  int hovered_bullet = -1, hovered_button = -1;
  for (size_t i = 0; i < m_bullets.size(); ++i) {
    const bool in = m_bullets[i].rect.contains(at);
    changed |= in != m_bullets[i].mousein;
    m_bullets[i].mousein = in;
    if (in) hovered_bullet = int(i);
  }
  for (size_t i = 0; i < m_mindmapbtns.size(); ++i) {
    const bool in = m_mindmapbtns[i].rect.contains(at);
    changed |= in != m_mindmapbtns[i].mousein;
    m_mindmapbtns[i].mousein = in;
    if (in) hovered_button = int(i);
  }
  any = hovered_bullet >= 0 || hovered_button >= 0;
  QRect cover;
  if (hovered_bullet >= 0) {
    // The item with its visible subtree: the following deeper bullets.
    cover = m_bullets[size_t(hovered_bullet)].para_rect;
    // The records are in document order, so the subtree ends at the first bullet that is not
    // deeper. With levels 0, 1, 2, 1, 0 and the pointer on the second, the cover takes in the
    // second and third.
    for (size_t j = size_t(hovered_bullet) + 1; j < m_bullets.size(); ++j) {
      if (m_bullets[j].level <= m_bullets[size_t(hovered_bullet)].level) break;
      cover = cover.united(m_bullets[j].para_rect);
    }
  } else if (hovered_button >= 0) {
    cover = m_mindmapbtns[size_t(hovered_button)].para_rect;
  }
  // Compared apart from the flags, because a refresh may change a subtree's extent while the
  // pointer stays on the same bullet.
  if (cover != m_cover_rect) {
    m_cover_rect = cover;
    changed = true;
  }
  viewport()->setCursor(any ? Qt::ArrowCursor : Qt::IBeamCursor);
  if (changed) viewport()->update();
  if (!any && m_delegate) {
    // Not reported right below the top edge next to a record there (the pointer is on its way).
    bool near_top_record = false;
    // Only records whose bottom lies within 25 units of the top edge count, and the pointer has to
    // be within 25 units sideways of a bullet's centre or 50 of a button's.
    if (at.y() <= scaled(25)) {
      for (const TznBulletRec& b : m_bullets)
        near_top_record |= b.rect.bottom() >= 0 && b.rect.bottom() <= scaled(25) && std::abs(b.rect.center().x() - at.x()) <= scaled(25);
      for (const TznMindmapBtnRec& m : m_mindmapbtns)
        near_top_record |= m.rect.bottom() >= 0 && m.rect.bottom() <= scaled(25) && std::abs(m.rect.center().x() - at.x()) <= scaled(50);
    }
    if (!near_top_record) {
      const QPoint g = viewport()->mapToGlobal(at);
      m_delegate->editor_do_mouse_move(g.x(), g.y());
    }
  }
}

void TznRVEditor::mousePressEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  // The bands along the top and bottom edges belong to the window underneath.
  if (at.y() < scaled(4) || at.y() >= viewport()->height() - scaled(4)) {
    // Ignoring the event lets Qt pass it to the parent widget. At 96 PPI and a height of 400 this
    // concerns rows 0 to 3 and 396 to 399.
    e->ignore();
    return;
  }
  if (e->button() == Qt::RightButton || e->button() == Qt::MiddleButton) {
    // Set for the middle button too, despite the name; contextMenuEvent reads it, and the release
    // clears it.
    m_right_mouse_down = true;
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  bool hit = false;
  // The loops do not stop at the first hit: every flag is assigned, which also clears those left
  // from an earlier press.
  for (TznBulletRec& b : m_bullets) hit |= (b.mousedown = b.rect.contains(at));
  for (TznMindmapBtnRec& m : m_mindmapbtns) hit |= (m.mousedown = m.rect.contains(at));
  // A press on a mark or with Ctrl held does not reach the base class, so it is not treated as a
  // press in the text.
  if (hit || (e->modifiers() & Qt::ControlModifier)) return;
  TznRVEdit::mousePressEvent(e);
}

void TznRVEditor::mouseMoveEvent(QMouseEvent* e) {
  if (!(e->modifiers() & Qt::ControlModifier)) TznRVEdit::mouseMoveEvent(e);
  // Hover is updated with Ctrl held as well, and after the base class, so it uses the records as
  // they are once that call is done.
  update_hover(e->position().toPoint());
}

// A click counts only if press and release fall on the same record. Returns true if the release
// was used up, so that the caller keeps it from the base class.
bool TznRVEditor::record_handles_release(const QPoint& at) {
  for (const TznBulletRec& b : m_bullets) {
    if (!b.mousedown || !b.rect.contains(at) || !(b.foldable || b.folded)) continue;
    // Copied out first: folding rebuilds m_bullets, after which `b` no longer refers to a valid
    // record. For the same reason the loop is left right after the call.
    const int item = b.item_no;
    if (b.folded) unfold_list_item(item, -1, false);
    else fold_list_item(item, -1);
    return true;
  }
  for (const TznMindmapBtnRec& m : m_mindmapbtns) {
    if (!m.mousedown || !m.rect.contains(at)) continue;
    if (m_delegate)
      if (auto paras = collect_mindmap_paras(m.item_no)) m_delegate->editor_open_mindmap(std::move(paras));
    // The release is used up even if there is no delegate or nothing was collected.
    return true;
  }
  return false;
}

void TznRVEditor::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton || e->button() == Qt::MiddleButton) {
    m_right_mouse_down = false;
    return;
  }
  bool handled = false;
  // Has to come before the press flags are cleared, since it reads them. The loops after it run
  // over the lists as they are then, which folding may have rebuilt.
  if (e->button() == Qt::LeftButton) handled = record_handles_release(e->position().toPoint());
  for (TznBulletRec& b : m_bullets) b.mousedown = false;
  for (TznMindmapBtnRec& m : m_mindmapbtns) m.mousedown = false;
  if (handled || (e->modifiers() & Qt::ControlModifier)) return;
  TznRVEdit::mouseReleaseEvent(e);
}

void TznRVEditor::mouseDoubleClickEvent(QMouseEvent* e) {
  // Qt sends the second press of a double click as this event, so no press flag is set for it and
  // the release that follows finds nothing to do. A double click on a bullet thus folds or unfolds
  // once.
  const QPoint at = e->position().toPoint();
  for (const TznBulletRec& b : m_bullets)
    if (b.rect.contains(at)) return;
  for (const TznMindmapBtnRec& m : m_mindmapbtns)
    if (m.rect.contains(at)) return;
  TznRVEdit::mouseDoubleClickEvent(e);
}

void TznRVEditor::leaveEvent(QEvent* e) {
  TznRVEdit::leaveEvent(e);
  // No more moves arrive once the pointer is outside, so the highlight would otherwise stay.
  m_cover_rect = QRect();
  for (TznBulletRec& b : m_bullets) b.mousein = false;
  for (TznMindmapBtnRec& m : m_mindmapbtns) m.mousein = false;
  viewport()->update();
}

void TznRVEditor::contextMenuEvent(QContextMenuEvent* e) {
  // A request from the keyboard pops the menu at the caret; one that follows a press is the
  // host's.
  if (e->reason() != QContextMenuEvent::Keyboard || m_right_mouse_down || !m_popup_menu) {
    e->ignore();
    return;
  }
  // popup() returns at once and does not wait for a choice, unlike exec().
  m_popup_menu->popup(viewport()->mapToGlobal(caret_rect().bottomLeft()));
}

// ---------------------------------------------------------------- folding

void TznRVEditor::refresh_mindmaps() {
  // Called after folding and unfolding: the delegate names the paragraph ids it has mind maps for,
  // and only if there are some are these brought up to date.
  if (!m_delegate) return;
  TznStringArray ids;
  m_delegate->editor_get_mindmap_para_ids(ids);
  if (!ids.isEmpty()) sync_mindmaps(ids);
}

// Hides the deeper bullets that directly follow and marks the item. A negative level stands for
// the item's own, and an item out of range is clamped. Without children nothing is marked, but the
// mind maps are still refreshed.
void TznRVEditor::fold_list_item(int item, int level) {
  if (get_line_count() == 0) return;
  const int p = doc().para_of_item(std::clamp(item, 0, get_line_count() - 1));
  const int f = doc().para_first_item(p);
  if (level < 0) level = ulist_level(f);
  // With levels 0, 1, 2, 1, 0 folding the first stops at the fifth and hides three. Paragraphs
  // that are not bullets have a negative level and end the children too. Marks on nested folds
  // stay, so they can be kept on unfolding.
  int end = p + 1;  // the children: following bullet items deeper than the level
  while (end < doc().para_count() && ulist_level(doc().para_first_item(end)) > level) ++end;
  if (end > p + 1) {
    // Holds back refresh_editor until the whole fold is done. The style changes are kept out of
    // undo, because folding is a matter of view and not of text.
    begin_update();
    begin_ignore_undo();
    doc().set_item_hint(f, kFoldMark);
    for (int q = p + 1; q < end; ++q)
      for (int i = doc().para_first_item(q), last = doc().para_last_item(q); i <= last; ++i)
        if (get_item_style(i) != TS_HIDDEN) set_item_style_no(i, TS_HIDDEN);
    format();
    // The caret may have been in a child that is now hidden; it goes to the folded paragraph, one
    // position after its start.
    const int start = doc().para_start_index(p) + 1;
    set_sel_bounds(start, start, false, true);
    end_ignore_undo();
    end_update(true);
    ++m_folded_ulist;
    Q_EMIT selection_changed();
  }
  refresh_mindmaps();
}

// Brings hidden paragraphs back: plain first, then styled from their text, unrecorded.
void TznRVEditor::restore_paras(const QList<int>& paras) {
  for (const int q : paras)
    for (int i = doc().para_first_item(q), last = doc().para_last_item(q); i <= last; ++i)
      if (get_item_style(i) == TS_HIDDEN) set_item_style_no(i, TS_NORMAL);
  for (const int q : paras) restyle_para_range(q, q);
}

// Shows the deeper bullets again. With clear_nested the folds inside are opened and their marks
// removed; without it they come back folded. Take an item of level 0 with a folded child A of
// level 1, its child of level 2 and then B of level 1: without clear_nested A and B return and the
// level 2 bullet stays hidden; with it all three return.
void TznRVEditor::unfold_list_item(int item, int level, bool clear_nested) {
  if (get_line_count() == 0) return;
  const int p = doc().para_of_item(std::clamp(item, 0, get_line_count() - 1));
  const int f = doc().para_first_item(p);
  if (level < 0) level = ulist_level(f);
  begin_update();
  begin_ignore_undo();
  QList<int> restored;
  int nested_level = -1;  // inside the subtree of a nested fold kept: its level
  for (int q = p + 1; q < doc().para_count(); ++q) {
    const int fq = doc().para_first_item(q);
    const int lq = ulist_level(fq);
    if (lq < 0 || lq <= level) break;
    // A shown bullet outside a nested fold means that the hidden part is over; what follows was
    // not hidden by this fold. With clear_nested the walk goes on, as more folds may lie further
    // down.
    if (!clear_nested && !para_all_hidden(q) && nested_level < 0) break;
    if (nested_level >= 0) {
      // Levels are compared with the nested fold's own, so the first bullet as shallow as that
      // fold ends its subtree and is restored.
      if (lq > nested_level) continue;  // stays hidden under its own fold
      nested_level = -1;
    }
    restored.append(q);
    if (is_folded_para(q)) {
      if (clear_nested) {
        doc().set_item_hint(fq, QString());
        // The lower limit keeps the count from going negative if it and the marks disagree.
        m_folded_ulist = std::max(0, m_folded_ulist - 1);
      } else {
        nested_level = lq;
      }
    }
  }
  // The mark goes in any case: a mark that hides nothing would only stand in the way.
  if (is_folded_para(p)) {
    doc().set_item_hint(f, QString());
    m_folded_ulist = std::max(0, m_folded_ulist - 1);
  }
  if (!restored.isEmpty()) {
    format();
    restore_paras(restored);
  }
  end_ignore_undo();
  end_update(true);
  const int start = doc().para_start_index(p) + 1;
  set_sel_bounds(start, start, false, true);
  Q_EMIT selection_changed();
  refresh_mindmaps();
}

// Opens the nested folds as well, so nothing below the item stays hidden in them.
void TznRVEditor::unfold_if_folded(int item, int level) {
  if (get_line_count() > 0 && is_folded(item)) unfold_list_item(item, level, true);
}

void TznRVEditor::unfold_all() {
  if (get_line_count() == 0) return;
  // Every mark is visited once, in document order; an inner one may already be gone.
  QList<int> marked;
  // Collected before unfolding, which removes marks on the way. The stored paragraph numbers stay
  // usable because unfolding changes styles and hints, not the number of paragraphs.
  for (int p = 0; p < doc().para_count(); ++p)
    if (is_folded_para(p)) marked.append(p);
  for (const int p : marked) {
    if (!is_folded_para(p)) continue;
    if (ulist_level(doc().para_first_item(p)) >= 0) {
      unfold_list_item(doc().para_first_item(p), -1, true);
    } else {
      // A mark on a paragraph that is not a bullet has no level to unfold by, so only the mark is
      // removed, again outside undo.
      begin_ignore_undo();
      doc().set_item_hint(doc().para_first_item(p), QString());
      end_ignore_undo();
    }
  }
  // Marks removed from other paragraphs did not lower the count, so it is set outright.
  m_folded_ulist = 0;
}

// Reads the document and not the records, so it also works for a paragraph out of view. The mark
// is checked first and is enough by itself; otherwise the next paragraph has to be a deeper
// bullet.
bool TznRVEditor::can_fold_list(bool& folded) const {
  folded = false;
  if (!isEnabled() || get_line_count() == 0 || !single_para_selected()) return false;
  const int p = doc().para_of_item(cur_item());
  if (is_folded_para(p)) {
    folded = true;
    return true;
  }
  const int level = ulist_level(doc().para_first_item(p));
  return level >= 0 && p + 1 < doc().para_count() && ulist_level(doc().para_first_item(p + 1)) > level;
}

void TznRVEditor::switch_fold_list() {
  bool folded = false;
  if (!can_fold_list(folded)) return;
  const int f = cur_para_first_item();
  // Nested folds are kept, so folding and unfolding an item brings back the same picture.
  if (folded) unfold_list_item(f, -1, false);
  else fold_list_item(f, -1);
}

// With a null menu, contextMenuEvent leaves keyboard requests to the parent.
void TznRVEditor::set_popup_menu(QMenu* menu) { m_popup_menu = menu; }
