#include "platform/richview/rv_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace plat {

// The layout of one paragraph. Its items are found through the document's paragraph index, never
// remembered here: an edit above shifts every item number below it. Offsets: "full" counts every character of the paragraph,
// "lay" only those of visible (not hidden) items, which are all the layout holds.
struct TznRVEdit::Box {
  std::unique_ptr<QTextLayout> layout;
  std::vector<int> full_start;  // per item of the paragraph
  std::vector<int> lay_start;
  std::vector<int> len;
  std::vector<bool> hidden;
  int height = -1;  // exact while laid out
  int est = -1;     // estimate (or the last exact height) otherwise
};

namespace {

// Control characters have no glyphs of their own: they are shown as their pictures, one for
// one, so that the layout offsets stay those of the text.
QString display_text(const QString& s) {
  QString r = s;
  for (QChar& c : r) {
    const char16_t u = c.unicode();
    if (u < 0x20 && u != u'\t') c = QChar(char16_t(0x2400 + u));
    else if (u == 0x2028 || u == 0x2029) c = QChar(char16_t(0x21B5));
  }
  return r;
}

// QTextLine::cursorToX never returns less than 0, but a hanging first line (a negative
// first-line indent) starts left of 0: measure such a line as if it started at 0.
qreal cursor_x(QTextLine line, int pos) {
  const QPointF at = line.position();
  if (at.x() >= 0) return line.cursorToX(pos);
  line.setPosition(QPointF(0, at.y()));
  const qreal x = line.cursorToX(pos) + at.x();
  line.setPosition(at);
  return x;
}

}  // namespace

TznRVEdit::TznRVEdit(QWidget* parent) : QAbstractScrollArea(parent) {
  m_doc.set_observer(this);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  viewport()->setCursor(Qt::IBeamCursor);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  viewport()->setAutoFillBackground(false);
  // Every paint fills what it paints: the view can be scrolled by copying what stays visible.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  m_blink.setInterval(QApplication::cursorFlashTime() > 0 ? QApplication::cursorFlashTime() / 2 : 500);
  connect(&m_blink, &QTimer::timeout, this, [this] {
    m_caret_on = !m_caret_on;
    viewport()->update(caret_rect().adjusted(-2, -2, 2, 2));
  });
}

TznRVEdit::~TznRVEdit() { m_doc.set_observer(nullptr); }

void TznRVEdit::clear() {
  m_dirty_all = true;
  m_doc.clear();
  m_goal_x = -1;
  refresh();
}

// ---------------------------------------------------------------- layout

int TznRVEdit::scaled(int len96) const { return int(std::lround(len96 * double(m_ppi) / 96.0)); }

void TznRVEdit::set_ppi(int ppi) {
  m_ppi = ppi > 0 ? ppi : 96;
  format();
}

void TznRVEdit::set_margins(int left, int top, int right, int bottom) {
  m_margin_left = left;
  m_margin_top = top;
  m_margin_right = right;
  m_margin_bottom = bottom;
  format();
}

int TznRVEdit::text_width() const {
  return std::max(1, viewport()->width() - scaled(m_margin_left) - scaled(m_margin_right));
}

void TznRVEdit::format() {
  for (auto& b : m_boxes) {
    b->layout.reset();
    b->height = -1;
    b->est = -1;
  }
  mark_tops_dirty(0);
  m_dirty_all = true;
  refresh();
}

void TznRVEdit::begin_update() { ++m_update_depth; }

void TznRVEdit::end_update() {
  if (m_update_depth > 0 && --m_update_depth == 0) refresh();
}

int TznRVEdit::laid_out_count() const {
  return int(std::count_if(m_boxes.begin(), m_boxes.end(), [](const auto& b) { return b->layout != nullptr; }));
}

void TznRVEdit::doc_paras_replaced(int first, int old_count, int new_count) {
  // The paragraphs to repaint, in the numbering after this replacement.
  if (m_dirty_to > first + old_count) m_dirty_to += new_count - old_count;
  else m_dirty_to = std::max(m_dirty_to, first + new_count);
  if (m_dirty_from != kTopsClean && m_dirty_from > first + old_count) m_dirty_from += new_count - old_count;
  m_dirty_from = std::min(m_dirty_from, first);
  if (old_count != new_count) note_moved_from(first);
  else if (m_moved_from > first && m_moved_from < first + old_count) note_moved_from(first);
  if (old_count == new_count && first + old_count <= int(m_boxes.size())) {
    // The same paragraphs with new contents (a typed key, a re-styling): each keeps its last
    // height as its estimate until it is laid out again, so the tops below stay valid and a
    // key typed mid-sheet does not shift every paragraph under it twice.
    for (int i = first; i < first + new_count; ++i) {
      const int height = m_boxes[size_t(i)]->est;
      m_boxes[size_t(i)] = std::make_unique<Box>();
      m_boxes[size_t(i)]->est = height;
      if (height < 0) mark_tops_dirty(i);
    }
  } else {
    m_boxes.erase(m_boxes.begin() + first, m_boxes.begin() + std::min<int>(first + old_count, int(m_boxes.size())));
    std::vector<std::unique_ptr<Box>> fresh(size_t(std::max(0, new_count)));
    for (auto& f : fresh) f = std::make_unique<Box>();
    m_boxes.insert(m_boxes.begin() + first, std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    mark_tops_dirty(first);
  }
  if (m_update_depth > 0 || m_repaint_posted) return;
  // The edit goes on (the selection is set after the paragraphs): what changed is repainted
  // once it is done, by the edit's own update_changed or else from the event loop.
  m_repaint_posted = true;
  QMetaObject::invokeMethod(this, [this] { if (m_repaint_posted) refresh(); }, Qt::QueuedConnection);
}

TznRVEdit::Box& TznRVEdit::box(int para) const { return *m_boxes[size_t(para)]; }

void TznRVEdit::check_width() const {
  const int width = text_width();
  if (width == m_layout_width) return;
  // A new width: lay out again on demand; until then every height is estimated anew, since
  // neither an old exact height nor an old estimate holds at another width.
  for (auto& b : m_boxes) {
    b->est = -1;
    b->layout.reset();
  }
  m_layout_width = width;
  mark_tops_dirty(0);
  m_dirty_all = true;
}

void TznRVEdit::ensure_layout(int para) const {
  check_width();
  const int width = m_layout_width;
  Box& b = box(para);
  if (b.layout) return;
  ++m_layouts_made;
  const int first = m_doc.para_first_item(para), last = m_doc.para_last_item(para);
  b.full_start.clear();
  b.lay_start.clear();
  b.len.clear();
  b.hidden.clear();
  QString text;
  QList<QTextLayout::FormatRange> formats;
  int full = 0;
  int font_style = -1;
  for (int i = first; i <= last; ++i) {
    const TznRVItem& it = m_doc.item(i);
    const TznRVTextStyle& ts = m_rvs.text_style(it.style_no);
    const int n = int(it.text.size());
    b.full_start.push_back(full);
    b.lay_start.push_back(int(text.size()));
    b.len.push_back(n);
    b.hidden.push_back(ts.hidden);
    full += n;
    if (ts.hidden) continue;
    if (font_style < 0) font_style = it.style_no;
    if (n > 0) {
      QTextLayout::FormatRange fr;
      fr.start = int(text.size());
      fr.length = n;
      fr.format = char_format(it.style_no);
      formats.append(fr);
    }
    QString shown = display_text(it.text);
    // An item drawn in no colour is markup kept in the text (a bullet with its indentation):
    // its TABs take no width, so that the paragraph's indents alone place the text.
    if (!ts.color.isValid()) shown.replace(QLatin1Char('\t'), QChar(0x200B));
    text += shown;
  }
  const TznRVParaStyle& ps = m_rvs.para_style(m_doc.para_style(para));
  b.layout = std::make_unique<QTextLayout>(text, m_rvs.font_of(font_style < 0 ? m_doc.get_item_style(first) : font_style, m_ppi));
  QTextOption opt;
  opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // Lines run left to right whatever they hold. Left to guess, Qt would look for the first
  // strong character on every position query, scanning a whole line that has no letters.
  opt.setTextDirection(Qt::LeftToRight);
  b.layout->setTextOption(opt);
  b.layout->setFormats(formats);
  b.layout->setCacheEnabled(true);
  int y = 0;
  b.layout->beginLayout();
  if (font_style >= 0) {  // a paragraph of hidden items only takes no space
    const int left = scaled(ps.left_indent), right = scaled(ps.right_indent), first_indent = scaled(ps.first_indent);
    bool first_line = true;
    for (;;) {
      QTextLine line = b.layout->createLine();
      if (!line.isValid()) break;
      const int indent = left + (first_line ? first_indent : 0);
      line.setLineWidth(std::max(1, width - indent - right));
      line.setPosition(QPointF(indent, y));
      y += int(std::ceil(line.height() * std::max(10, ps.line_spacing) / 100.0));
      first_line = false;
    }
  }
  b.layout->endLayout();
  // The tops were summed with the estimate (the last height): only a change moves those below.
  if (b.est != y) {
    mark_tops_dirty(para + 1);
    note_moved_from(para + 1);
  }
  b.height = y;
  b.est = y;
}

int TznRVEdit::estimate(int para) const {
  Box& b = box(para);
  if (b.est >= 0) return b.est;
  int chars = 0, style = -1;
  for (int i = m_doc.para_first_item(para), last = m_doc.para_last_item(para); i <= last; ++i) {
    const TznRVItem& it = m_doc.item(i);
    if (m_rvs.text_style(it.style_no).hidden) continue;
    if (style < 0) style = it.style_no;
    chars += int(it.text.size());
  }
  if (style < 0) return b.est = 0;
  const FontMeasure& fm = font_measure(style);
  const int lines = std::max(1, int(std::ceil(double(chars) * fm.average_width / std::max(1, text_width()))));
  const int spacing = std::max(10, m_rvs.para_style(m_doc.para_style(para)).line_spacing);
  return b.est = lines * int(std::ceil(fm.height * spacing / 100.0));
}

const QTextCharFormat& TznRVEdit::char_format(int text_style_no) const {
  // A paragraph of many marks has thousands of items in a few styles: each style's format (its
  // font made once) is shared by them, for as long as the style and PPI are the same.
  if (text_style_no >= int(m_char_formats.size())) m_char_formats.resize(size_t(text_style_no) + 1);
  CharFormat& f = m_char_formats[size_t(text_style_no)];
  const TznRVTextStyle& ts = m_rvs.text_style(text_style_no);
  if (f.ppi != m_ppi || !(f.style == ts)) {
    f.format = QTextCharFormat();
    f.format.setFont(TznRVStyle::make_font(ts, m_ppi));
    f.format.setForeground(ts.color.isValid() ? QBrush(ts.color) : QBrush(Qt::transparent));
    f.style = ts;
    f.ppi = m_ppi;
  }
  return f.format;
}

const TznRVEdit::FontMeasure& TznRVEdit::font_measure(int text_style_no) const {
  // Estimating every paragraph of a long text would otherwise make a font and its metrics for
  // each one; the measures are kept per text style for as long as the style and PPI are the same.
  if (text_style_no >= int(m_font_measures.size())) m_font_measures.resize(size_t(text_style_no) + 1);
  FontMeasure& m = m_font_measures[size_t(text_style_no)];
  const TznRVTextStyle& ts = m_rvs.text_style(text_style_no);
  if (m.ppi != m_ppi || !(m.style == ts)) {
    const QFontMetrics fm(TznRVStyle::make_font(ts, m_ppi));
    m.style = ts;
    m.ppi = m_ppi;
    m.average_width = fm.averageCharWidth();
    m.height = fm.height();
  }
  return m;
}

void TznRVEdit::mark_tops_dirty(int from_para) const { m_tops_dirty_from = std::min(m_tops_dirty_from, std::max(0, from_para)); }

void TznRVEdit::ensure_tops() const {
  check_width();
  if (m_tops_dirty_from == kTopsClean && m_tops.size() == m_boxes.size() + 1) return;
  // The tops above the first paragraph that changed (in height or in number) still hold: an
  // edit near the end of a long text recomputes only what follows it.
  // A top depends on the heights above it only: the walk starts at the last paragraph whose top
  // still holds.
  size_t from = std::min<size_t>(size_t(m_tops_dirty_from), m_tops.empty() ? 0 : m_tops.size() - 1);
  from = std::min(from, m_boxes.size());
  if (from > 0) --from;
  m_tops.resize(m_boxes.size() + 1);
  int y = from == 0 ? 0 : m_tops[from];
  for (size_t p = from; p < m_boxes.size(); ++p) {
    m_tops[p] = y;
    const Box& b = *m_boxes[p];
    y += b.layout ? b.height : estimate(int(p));
  }
  m_tops.back() = y;
  m_tops_dirty_from = kTopsClean;
}

int TznRVEdit::para_at_y(int doc_y) const {
  ensure_tops();
  if (m_boxes.empty()) return -1;
  const int y = doc_y - scaled(m_margin_top);
  auto it = std::upper_bound(m_tops.begin(), m_tops.end() - 1, y);
  int p = std::max(0, int(it - m_tops.begin()) - 1);
  // A paragraph of no height covers nothing: take the nearest one above that has height.
  while (p > 0 && m_tops[size_t(p) + 1] == m_tops[size_t(p)]) --p;
  return p;
}

void TznRVEdit::layout_visible() const {
  if (m_boxes.empty()) return;
  // Laying out changes heights, which moves the paragraphs below: repeat until stable.
  for (int round = 0; round < 4; ++round) {
    ensure_tops();
    const int top = v_scroll_pos(), bottom = top + viewport()->height();
    const int a = para_at_y(top), z = para_at_y(bottom);
    bool changed = false;
    for (int p = a; p <= z; ++p)
      if (!box(p).layout) {
        ensure_layout(p);
        changed = true;
      }
    if (!changed || m_tops_dirty_from == kTopsClean) break;
  }
  ensure_tops();
}

void TznRVEdit::refresh() {
  if (m_update_depth > 0) return;
  update_scrollbars();
  update_changed();
}

void TznRVEdit::forget_changes() {
  m_dirty_from = kTopsClean;
  m_dirty_to = -1;
  m_moved_from = kTopsClean;
  m_dirty_all = false;
}

void TznRVEdit::update_rows(int client_top, int client_bottom) {
  QWidget* vp = viewport();
  const QRect r = QRect(0, client_top, vp->width(), client_bottom - client_top) & vp->rect();
  if (!r.isEmpty()) vp->update(r);
}

void TznRVEdit::update_changed() {
  if (m_update_depth > 0) return;
  m_repaint_posted = false;
  QWidget* vp = viewport();
  const int paras = int(m_boxes.size());
  const bool have_items = m_doc.item_count() > 0;
  const int sel_a = have_items ? m_doc.sel_start_index() : 0, sel_b = have_items ? m_doc.sel_end_index() : 0;
  // A replaced text under a selection shown before: the old selection's indexes no longer
  // name its place.
  const bool sel_torn = m_shown_sel_a != m_shown_sel_b && m_dirty_from < m_dirty_to;
  if (m_dirty_all || paras == 0 || !vp->isVisible() || sel_torn) {
    // Nothing is laid out here: styles may still change before the paint.
    vp->update();
    forget_changes();
    m_shown_sel_a = sel_a;
    m_shown_sel_b = sel_b;
    return;
  }
  const int scroll = v_scroll_pos(), h = vp->height(), w = vp->width();
  // Painting reaches a little past a paragraph's rows (block borders, the caret's extra
  // height, badges): rows are widened by a margin.
  const int margin = scaled(16) + m_caret_extra_height;
  QRegion region;
  auto rows = [&](int doc_top, int doc_bottom) {
    const QRect r = QRect(0, doc_top - scroll - margin, w, doc_bottom - doc_top + 2 * margin) & vp->rect();
    if (!r.isEmpty()) region += r;
  };
  const int from = std::max(0, m_dirty_from), to = std::min(m_dirty_to, paras);
  // The replaced paragraphs in view are laid out now, as the paint would: a height that
  // changed moves what is below.
  for (int p = from; p < to && para_top(p) - scroll <= h; ++p)
    if (para_top(p + 1) - scroll >= 0) ensure_layout(p);
  // And so are the paragraphs the edit brought into view, whose heights were estimates.
  layout_visible();
  if (from < to) rows(para_top(std::max(0, from - 1)), para_top(std::min(paras, to + 1)));
  if (m_moved_from < kTopsClean) {
    const int p = std::clamp(m_moved_from - 1, 0, paras);
    rows(para_top(p), scroll + h + margin);
  }
  // The caret where it was last painted and where it is now.
  const QRect caret = have_items ? caret_doc_rect() : QRect();
  for (const QRect& c : {m_shown_caret, caret})
    if (!c.isNull()) region += c.translated(0, -scroll).adjusted(-2, -2, 2, 2) & vp->rect();
  if (sel_a != m_shown_sel_a || sel_b != m_shown_sel_b) {
    // The rows where the selection changed: between the old and the new anchor-side end and
    // between the old and the new caret-side end, or the whole of the one that is not empty.
    auto index_rows = [&](int a, int b) {
      int ia, oa, ib, ob;
      m_doc.index_to_item(std::min(a, b), ia, oa);
      m_doc.index_to_item(std::max(a, b), ib, ob);
      rows(para_top(m_doc.para_of_item(ia)), para_top(m_doc.para_of_item(ib) + 1));
    };
    if (m_shown_sel_a == m_shown_sel_b) {
      if (sel_a != sel_b) index_rows(sel_a, sel_b);
    } else if (sel_a == sel_b) {
      index_rows(m_shown_sel_a, m_shown_sel_b);
    } else {
      index_rows(m_shown_sel_a, sel_a);
      index_rows(m_shown_sel_b, sel_b);
    }
  }
  forget_changes();
  m_shown_sel_a = sel_a;
  m_shown_sel_b = sel_b;
  if (!region.isEmpty()) vp->update(region);
}

void TznRVEdit::update_scrollbars() {
  QScrollBar* bar = verticalScrollBar();
  const int max = std::max(0, doc_height() - viewport()->height());
  bar->setRange(0, max);
  bar->setPageStep(viewport()->height());
  bar->setSingleStep(10);
}

// ---------------------------------------------------------------- geometry

int TznRVEdit::doc_height() const {
  ensure_tops();
  return scaled(m_margin_top) + (m_tops.empty() ? 0 : m_tops.back()) + scaled(m_margin_bottom);
}

int TznRVEdit::v_scroll_pos() const { return verticalScrollBar()->value(); }

int TznRVEdit::v_scroll_max() const { return std::max(0, doc_height() - viewport()->height()); }

void TznRVEdit::set_v_scroll_pos(int y) {
  update_scrollbars();
  verticalScrollBar()->setValue(std::clamp(y, 0, v_scroll_max()));
}

int TznRVEdit::para_top(int para) const {
  ensure_tops();
  return scaled(m_margin_top) + m_tops[size_t(std::clamp(para, 0, int(m_boxes.size())))];
}

int TznRVEdit::para_height(int para) const {
  if (para < 0 || para >= int(m_boxes.size())) return 0;
  ensure_layout(para);
  return box(para).height;
}

bool TznRVEdit::para_visible(int para) const { return para_height(para) > 0; }

int TznRVEdit::full_to_lay(const Box& b, int full) const {
  int k = 0;
  while (k + 1 < int(b.full_start.size()) && b.full_start[size_t(k) + 1] <= full) ++k;
  if (b.full_start.empty()) return 0;
  return b.lay_start[size_t(k)] + (b.hidden[size_t(k)] ? 0 : std::min(full - b.full_start[size_t(k)], b.len[size_t(k)]));
}

int TznRVEdit::lay_to_full(const Box& b, int lay, bool last) const {
  int best = -1;
  for (size_t k = 0; k < b.full_start.size(); ++k) {
    int f = -1;
    if (!b.hidden[k] && lay >= b.lay_start[k] && lay <= b.lay_start[k] + b.len[k])
      f = b.full_start[k] + (lay - b.lay_start[k]);
    else if (b.hidden[k] && lay == b.lay_start[k])
      f = b.full_start[k] + (last ? b.len[k] : 0);
    if (f < 0) continue;
    if (!last) return f;
    best = f;
  }
  return std::max(0, best);
}

// The item place for a paragraph offset; hidden items are avoided where a visible item ends
// or starts there, so that typed text never takes a hidden style.
void TznRVEdit::caret_at(int para, int full, int& item, int& offs) const {
  const Box& b = box(para);
  for (int pass = 0; pass < 2; ++pass)
    for (size_t k = 0; k < b.full_start.size(); ++k) {
      const int s = b.full_start[k], e = s + b.len[k];
      if (b.hidden[k]) continue;
      if ((pass == 0 && s < full && full <= e) || (pass == 1 && s <= full && full <= e)) {
        item = m_doc.para_first_item(para) + int(k);
        offs = full - s + 1;
        return;
      }
    }
  m_doc.index_to_item(m_doc.para_start_index(para) + full, item, offs);
}

void TznRVEdit::caret_para_full(int& para, int& full) const {
  const TznRVSelection s = m_doc.selection();
  para = m_doc.para_of_item(s.end_item);
  full = m_doc.item_to_index(s.end_item, s.end_offs) - m_doc.para_start_index(para);
}

QRect TznRVEdit::caret_doc_rect() const {
  if (m_doc.item_count() == 0) {
    const QFontMetrics fm(m_rvs.font_of(0, m_ppi));
    return QRect(scaled(m_margin_left), scaled(m_margin_top), m_caret_width, fm.height());
  }
  int p, f;
  caret_para_full(p, f);
  ensure_layout(p);
  const Box& b = box(p);
  const int top = para_top(p);
  const int lay = full_to_lay(b, f);
  if (b.layout->lineCount() == 0) return QRect(scaled(m_margin_left), top, m_caret_width, 0);
  QTextLine line = b.layout->lineForTextPosition(lay);
  if (!line.isValid()) line = b.layout->lineAt(b.layout->lineCount() - 1);
  const int x = int(std::lround(cursor_x(line, lay)));
  return QRect(scaled(m_margin_left) + x, top + int(line.y()) - m_caret_extra_height / 2, m_caret_width,
               int(std::ceil(line.height())) + m_caret_extra_height);
}

QRect TznRVEdit::caret_rect() const { return caret_doc_rect().translated(0, -v_scroll_pos()); }

bool TznRVEdit::get_item_coords(int item, QRect& r) const {
  if (item < 0 || item >= m_doc.item_count()) return false;
  const int p = m_doc.para_of_item(item);
  ensure_layout(p);
  const Box& b = box(p);
  const int k = item - m_doc.para_first_item(p);
  const int top = para_top(p);
  if (b.layout->lineCount() == 0) {
    r = QRect(scaled(m_margin_left), top, 0, 0);
    return true;
  }
  const int lay = b.lay_start[size_t(k)];
  QTextLine line = b.layout->lineForTextPosition(lay);
  if (!line.isValid()) line = b.layout->lineAt(b.layout->lineCount() - 1);
  const int x1 = int(cursor_x(line, lay));
  const int x2 = int(cursor_x(line, std::min(lay + (b.hidden[size_t(k)] ? 0 : b.len[size_t(k)]), line.textStart() + line.textLength())));
  r = QRect(scaled(m_margin_left) + std::min(x1, x2), top + int(line.y()), std::abs(x2 - x1), int(std::ceil(line.height())));
  return true;
}

int TznRVEdit::item_bottom(int item) const {
  if (item < 0 || item >= m_doc.item_count()) return 0;
  const int p = m_doc.para_of_item(item);
  ensure_layout(p);
  const Box& b = box(p);
  const int top = para_top(p);
  if (b.layout->lineCount() == 0) return top;
  const int k = item - m_doc.para_first_item(p);
  const int end = b.lay_start[size_t(k)] + (b.hidden[size_t(k)] ? 0 : b.len[size_t(k)]);
  QTextLine line = b.layout->lineForTextPosition(std::max(b.lay_start[size_t(k)], end - 1));
  if (!line.isValid()) line = b.layout->lineAt(b.layout->lineCount() - 1);
  return top + int(std::ceil(line.y() + line.height()));
}

int TznRVEdit::first_visible_item() const {
  if (m_boxes.empty()) return -1;
  layout_visible();  // exact heights, not estimates, decide what is visible
  return m_doc.para_first_item(para_at_y(v_scroll_pos()));
}

int TznRVEdit::last_visible_item() const {
  if (m_boxes.empty()) return -1;
  layout_visible();
  return m_doc.para_last_item(para_at_y(v_scroll_pos() + std::max(1, viewport()->height()) - 1));
}

bool TznRVEdit::hit_test(const QPoint& client, int& item, int& offs) const {
  if (m_boxes.empty()) return false;
  const int y = client.y() + v_scroll_pos();
  layout_visible();
  int p = para_at_y(y);
  ensure_layout(p);
  while (p + 1 < int(m_boxes.size()) && box(p).height == 0) ensure_layout(++p);  // skip hidden paragraphs
  while (p > 0 && box(p).height == 0) ensure_layout(--p);  // hidden ones at the end: the last shown
  const Box& b = box(p);
  int full = 0;
  if (b.layout->lineCount() > 0) {
    const double ly = y - para_top(p);
    int li = 0;
    while (li + 1 < b.layout->lineCount() && b.layout->lineAt(li + 1).y() <= ly) ++li;
    const QTextLine line = b.layout->lineAt(li);
    const int lay = line.xToCursor(client.x() - scaled(m_margin_left));
    full = lay_to_full(b, lay, true);
  }
  caret_at(p, full, item, offs);
  return true;
}

void TznRVEdit::scroll_rect_into_view(const QRect& r, int margin_top, int margin_bottom) {
  update_scrollbars();
  const int h = viewport()->height();
  int pos = v_scroll_pos();
  if (r.top() - margin_top < pos) pos = r.top() - margin_top;
  else if (r.bottom() + 1 + margin_bottom > pos + h) pos = std::min(r.top() - margin_top, r.bottom() + 1 + margin_bottom - h);
  set_v_scroll_pos(pos);
}

void TznRVEdit::scroll_to_caret() {
  if (m_update_depth > 0) return;
  show_rectangle(caret_doc_rect());
}

// ---------------------------------------------------------------- selection and caret

void TznRVEdit::apply_selection(const TznRVSelection& s, bool scroll, bool edited) {
  const TznRVSelection old = m_doc.selection();
  m_doc.set_selection(s);
  const TznRVSelection now = m_doc.selection();
  restart_blink();
  if (scroll) scroll_to_caret();
  update_changed();
  if (m_sel_lock > 0) return;
  if (!(now == old)) Q_EMIT selection_changed();
  if (now.end_item != old.end_item || now.end_offs != old.end_offs || edited) {
    m_editing = edited;
    Q_EMIT caret_moved();
    m_editing = false;
  }
}

void TznRVEdit::set_selection_bounds(int si, int so, int ei, int eo) {
  if (m_doc.item_count() == 0) return;
  TznRVCaretPlacement pl{ei, eo, true, false, false};
  change_caret(pl);
  const bool collapsed = si == ei && so == eo;
  apply_selection(TznRVSelection{collapsed ? pl.item : si, collapsed ? pl.offs : so, pl.item, pl.offs}, true, false);
  m_goal_x = -1;
}

void TznRVEdit::set_selection_bounds_no_scrolling(int si, int so, int ei, int eo) {
  if (m_doc.item_count() == 0) return;
  apply_selection(TznRVSelection{si, so, ei, eo}, false, false);
}

void TznRVEdit::select_all() {
  if (m_doc.item_count() == 0) return;
  const int last = m_doc.item_count() - 1;
  apply_selection(TznRVSelection{0, 1, last, m_doc.get_offs_after_item(last)}, true, false);
}

void TznRVEdit::deselect() {
  const TznRVSelection s = m_doc.selection();
  apply_selection(TznRVSelection{s.end_item, s.end_offs, s.end_item, s.end_offs}, false, false);
}

void TznRVEdit::place_caret(int para, int full, bool extend, bool moving_left, bool edited, bool check) {
  TznRVCaretPlacement pl;
  caret_at(para, full, pl.item, pl.offs);
  pl.check_pos = check;
  pl.moving_left = moving_left;
  pl.edited = edited;
  change_caret(pl);
  TznRVSelection s = m_doc.selection();
  if (!extend || s.start_item < 0) {
    s.start_item = pl.item;
    s.start_offs = pl.offs;
  }
  s.end_item = pl.item;
  s.end_offs = pl.offs;
  apply_selection(s, true, edited);
}

bool TznRVEdit::caret_step(int& item, int& offs, bool right) const {
  if (m_doc.item_count() == 0) return false;
  int p = m_doc.para_of_item(item);
  int full = m_doc.item_to_index(item, offs) - m_doc.para_start_index(p);
  ensure_layout(p);
  const Box* b = &box(p);
  const int lay = full_to_lay(*b, full);
  const int lay_len = int(b->layout->text().size());
  if (right && lay < lay_len) {
    full = lay_to_full(*b, b->layout->nextCursorPosition(lay), true);
  } else if (!right && lay > 0) {
    full = lay_to_full(*b, b->layout->previousCursorPosition(lay), true);
  } else {
    int q = p;
    do q += right ? 1 : -1;
    while (q >= 0 && q < m_doc.para_count() && !para_visible(q));
    if (q < 0 || q >= m_doc.para_count()) return false;
    p = q;
    b = &box(p);
    full = right ? lay_to_full(*b, 0, true) : lay_to_full(*b, int(b->layout->text().size()), true);
  }
  caret_at(p, full, item, offs);
  return true;
}

bool TznRVEdit::item_starts_line(int item) const {
  if (m_doc.is_para_start(item)) return true;
  for (int i = item - 1; i >= 0 && !m_doc.is_para_start(i + 1); --i)
    if (!m_rvs.text_style(m_doc.get_item_style(i)).hidden) return false;
  return true;
}

void TznRVEdit::move_caret(Move m, bool extend) {
  if (m_doc.item_count() == 0) return;
  int p, f;
  caret_para_full(p, f);
  ensure_layout(p);
  const Box& b = box(p);
  const int lay = full_to_lay(b, f);
  const int lay_len = int(b.layout->text().size());
  const bool vertical = m == Move::Up || m == Move::Down || m == Move::PageUp || m == Move::PageDown;
  if (!vertical) m_goal_x = -1;
  if (!extend && m_doc.selection_exists() && (m == Move::Left || m == Move::Right)) {
    // Left and Right collapse a selection to its start or end.
    const int idx = m == Move::Left ? m_doc.sel_start_index() : m_doc.sel_end_index();
    int item, offs;
    m_doc.index_to_item(idx, item, offs);
    const int q = m_doc.para_of_item(item);
    place_caret(q, idx - m_doc.para_start_index(q), false, m == Move::Left);
    return;
  }
  switch (m) {
    case Move::Left:
    case Move::Right: {
      int item = m_doc.selection().end_item, offs = m_doc.selection().end_offs;
      if (!caret_step(item, offs, m == Move::Right)) return;
      const int q = m_doc.para_of_item(item);
      place_caret(q, m_doc.item_to_index(item, offs) - m_doc.para_start_index(q), extend, m == Move::Left);
      return;
    }
    case Move::WordLeft:
    case Move::WordRight: {
      const bool right = m == Move::WordRight;
      if ((right && lay >= lay_len) || (!right && lay <= 0)) {
        move_caret(right ? Move::Right : Move::Left, extend);
        return;
      }
      const int to = right ? b.layout->nextCursorPosition(lay, QTextLayout::SkipWords)
                           : b.layout->previousCursorPosition(lay, QTextLayout::SkipWords);
      place_caret(p, lay_to_full(b, to, true), extend, !right);
      return;
    }
    case Move::Home:
    case Move::End: {
      if (b.layout->lineCount() == 0) return;
      QTextLine line = b.layout->lineForTextPosition(lay);
      if (!line.isValid()) line = b.layout->lineAt(b.layout->lineCount() - 1);
      int to = line.textStart();
      if (m == Move::End) {
        to = line.textStart() + line.textLength();
        if (line.lineNumber() + 1 < b.layout->lineCount() && to > line.textStart() && b.layout->text().at(to - 1).isSpace()) --to;
      }
      int full = lay_to_full(b, to, true);
      if (m == Move::Home) {
        // Home stands after flag items (markup the owner keeps the caret out of).
        int item, offs;
        caret_at(p, full, item, offs);
        while (item <= m_doc.para_last_item(p) && is_flag_item(item) && offs == 1 && item < m_doc.para_last_item(p)) ++item;
        if (item > 0 && is_flag_item(item - 1) && item_starts_line(item - 1))
          full = m_doc.item_to_index(item, 1) - m_doc.para_start_index(p);
      }
      place_caret(p, full, extend, m == Move::Home);
      return;
    }
    case Move::DocStart:
      place_caret(0, 0, extend, true);
      return;
    case Move::DocEnd: {
      // The end of the last paragraph shown: the caret never goes into hidden text, where
      // typing would be invisible.
      int last = m_doc.para_count() - 1;
      while (last > 0 && !para_visible(last)) --last;
      place_caret(last, m_doc.para_length(last), extend, false);
      return;
    }
    case Move::Up:
    case Move::Down:
    case Move::PageUp:
    case Move::PageDown: {
      const QRect cr = caret_doc_rect();
      if (m_goal_x < 0) m_goal_x = cr.left() - scaled(m_margin_left);
      const bool down = m == Move::Down || m == Move::PageDown;
      const bool page = m == Move::PageUp || m == Move::PageDown;
      int y;
      int q = p, li = b.layout->lineCount() > 0 ? b.layout->lineForTextPosition(lay).lineNumber() : 0;
      if (page) {
        const int step = std::max(1, viewport()->height() - cr.height());
        y = down ? cr.center().y() + step : cr.center().y() - step;
        const int scroll_to = v_scroll_pos() + (down ? step : -step);
        const int goal = m_goal_x;
        int item, offs;
        hit_test(QPoint(m_goal_x + scaled(m_margin_left), y - v_scroll_pos()), item, offs);
        set_v_scroll_pos(scroll_to);
        const int qq = m_doc.para_of_item(item);
        place_caret(qq, m_doc.item_to_index(item, offs) - m_doc.para_start_index(qq), extend, !down);
        m_goal_x = goal;
        return;
      }
      // The neighbouring line: in this paragraph or the next visible one.
      if (down) {
        if (li + 1 < b.layout->lineCount()) ++li;
        else {
          do ++q;
          while (q < m_doc.para_count() && !para_visible(q));
          if (q >= m_doc.para_count()) { move_caret(Move::DocEnd, extend); return; }
          li = 0;
        }
      } else {
        if (li > 0) --li;
        else {
          do --q;
          while (q >= 0 && !para_visible(q));
          if (q < 0) { move_caret(Move::DocStart, extend); return; }
          li = box(q).layout->lineCount() - 1;
        }
      }
      const Box& t = box(q);
      const int to = t.layout->lineAt(li).xToCursor(m_goal_x);
      const int goal = m_goal_x;
      place_caret(q, lay_to_full(t, to, true), extend, !down);
      m_goal_x = goal;
      return;
    }
  }
}

void TznRVEdit::select_word_at(int para, int full) {
  ensure_layout(para);
  const Box& b = box(para);
  const QString text = b.layout->text();
  const int lay = full_to_lay(b, full);
  if (text.isEmpty()) return;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
  finder.setPosition(lay);
  int start = lay, end = lay;
  if (!(finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem) || lay == int(text.size())) {
    finder.setPosition(lay);
    start = std::max<int>(0, int(finder.toPreviousBoundary()));
  }
  finder.setPosition(start);
  end = int(finder.toNextBoundary());
  if (end < 0) end = int(text.size());
  int si, so, ei, eo;
  caret_at(para, lay_to_full(b, start, false), si, so);
  caret_at(para, lay_to_full(b, end, false), ei, eo);
  TznRVCaretPlacement pl{ei, eo, true, false, false};
  change_caret(pl);
  apply_selection(TznRVSelection{si, so, pl.item, pl.offs}, true, false);
}

void TznRVEdit::restart_blink() {
  m_caret_on = true;
  if (hasFocus()) m_blink.start();
}

// ---------------------------------------------------------------- editing

void TznRVEdit::after_edit(bool edited, bool scroll) {
  m_goal_x = -1;
  const bool restyle_first = m_restyles_typing && edited && scroll && m_update_depth == 0;
  if (m_update_depth == 0 && !restyle_first) update_scrollbars();
  const TznRVSelection s = m_doc.selection();
  if (s.start_item >= 0) {
    TznRVCaretPlacement pl{s.end_item, s.end_offs, false, false, edited};
    change_caret(pl);
    const bool collapsed = s.start_item == s.end_item && s.start_offs == s.end_offs;
    TznRVSelection n{collapsed ? pl.item : s.start_item, collapsed ? pl.offs : s.start_offs, pl.item, pl.offs};
    m_doc.set_selection(n);
  }
  restart_blink();
  // While the subclass re-styles, the scroll and the repaint wait (they would lay out the
  // paragraph in its styles of before).
  if (restyle_first) ++m_update_depth;
  if (scroll) scroll_to_caret();
  update_changed();
  if (m_sel_lock == 0) {
    Q_EMIT selection_changed();
    m_editing = edited;
    Q_EMIT caret_moved();
    m_editing = false;
  }
  do_change();
  if (!restyle_first) return;
  --m_update_depth;
  update_scrollbars();
  scroll_to_caret();
  update_changed();
}

void TznRVEdit::insert_text_w(const QString& text, bool caret_before) {
  m_doc.insert_text(text, caret_before);
  after_edit(false);
}

void TznRVEdit::insert_text_typing(const QString& text) {
  m_doc.insert_text(text);
  after_edit(true);
}

bool TznRVEdit::delete_selection() {
  if (!m_doc.delete_selection()) return false;
  after_edit(false);
  return true;
}

void TznRVEdit::apply_text_style(int style_no) {
  m_doc.apply_text_style(style_no);
  after_edit(false);
}

void TznRVEdit::apply_text_style_no_scrolling(int style_no) {
  m_doc.apply_text_style(style_no);
  after_edit(false, false);
}

void TznRVEdit::apply_para_style(int para_no) {
  m_doc.apply_para_style(para_no);
  after_edit(false);
}

void TznRVEdit::apply_para_style_no_scrolling(int para_no) {
  m_doc.apply_para_style(para_no);
  after_edit(false, false);
}

bool TznRVEdit::restyle_paras(int first_para, std::vector<TznRVItem> items) {
  if (!m_doc.restyle_paras(first_para, std::move(items))) return false;
  after_edit(false, false);
  return true;
}

void TznRVEdit::set_item_tag_ed(int item, const QString& tag) {
  m_doc.set_item_tag_ed(item, tag);
  do_change();
}

void TznRVEdit::delete_char(bool forward) {
  if (m_doc.delete_selection()) {
    after_edit(true);
    return;
  }
  if (m_doc.item_count() == 0) return;
  int p, f;
  caret_para_full(p, f);
  ensure_layout(p);
  const Box& b = box(p);
  const int lay = full_to_lay(b, f);
  const int start = m_doc.para_start_index(p);
  const int lay_len = int(b.layout->text().size());
  int from, to;
  if (!forward) {
    if (lay == 0) {
      if (p == 0) return;
      from = start - 1;  // the paragraph break before
      to = start;
    } else {
      int prev = lay - 1;
      const QString t = b.layout->text();
      if (prev > 0 && t.at(prev).isLowSurrogate() && t.at(prev - 1).isHighSurrogate()) --prev;
      from = start + lay_to_full(b, prev, true);
      to = start + lay_to_full(b, lay, false);
    }
  } else {
    if (lay >= lay_len) {
      if (p + 1 >= m_doc.para_count()) return;
      from = start + m_doc.para_length(p);
      to = from + 1;
    } else {
      from = start + lay_to_full(b, lay, true);
      to = start + lay_to_full(b, b.layout->nextCursorPosition(lay), false);
    }
  }
  m_doc.delete_range(from, to);
  after_edit(true);
}

// ---------------------------------------------------------------- undo, clipboard, search

bool TznRVEdit::undo_step(int* first_item, int* last_item) { return m_doc.undo_step(first_item, last_item); }

bool TznRVEdit::redo_step(int* first_item, int* last_item) { return m_doc.redo_step(first_item, last_item); }

void TznRVEdit::undo() {
  if (m_doc.undo_step()) after_edit(false);
}

void TznRVEdit::redo() {
  if (m_doc.redo_step()) after_edit(false);
}

void TznRVEdit::copy() {
  if (m_doc.selection_exists()) QGuiApplication::clipboard()->setText(m_doc.get_sel_text());
}

void TznRVEdit::cut() {
  if (m_read_only || !m_doc.selection_exists()) return;
  copy();
  delete_selection();
}

bool TznRVEdit::can_paste() const { return !m_read_only && !QGuiApplication::clipboard()->text().isEmpty(); }

void TznRVEdit::paste() {
  if (!can_paste()) return;
  insert_text_w(QGuiApplication::clipboard()->text());
}

bool TznRVEdit::search_text(const QString& text, bool forward, bool ignore_case) {
  const TznRVSelection old = m_doc.selection();
  if (!m_doc.search_text(text, forward, ignore_case)) return false;
  const TznRVSelection found = m_doc.selection();
  m_doc.set_selection(old);
  apply_selection(found, true, false);
  return true;
}

// ---------------------------------------------------------------- Qt events

bool TznRVEdit::event(QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {  // tabs are text, not focus moves
      keyPressEvent(k);
      return true;
    }
  }
  return QAbstractScrollArea::event(e);
}

bool TznRVEdit::key_down(QKeyEvent* e) {
  const bool shift = e->modifiers() & Qt::ShiftModifier;
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  switch (e->key()) {
    case Qt::Key_Left: move_caret(ctrl ? Move::WordLeft : Move::Left, shift); return true;
    case Qt::Key_Right: move_caret(ctrl ? Move::WordRight : Move::Right, shift); return true;
    case Qt::Key_Up: move_caret(Move::Up, shift); return true;
    case Qt::Key_Down: move_caret(Move::Down, shift); return true;
    case Qt::Key_PageUp: move_caret(Move::PageUp, shift); return true;
    case Qt::Key_PageDown: move_caret(Move::PageDown, shift); return true;
    case Qt::Key_Home: move_caret(ctrl ? Move::DocStart : Move::Home, shift); return true;
    case Qt::Key_End: move_caret(ctrl ? Move::DocEnd : Move::End, shift); return true;
    default: break;
  }
  if (ctrl) {
    switch (e->key()) {
      case Qt::Key_A: select_all(); return true;
      case Qt::Key_C: case Qt::Key_Insert: copy(); return true;
      case Qt::Key_X: cut(); return true;
      case Qt::Key_V: paste(); return true;
      case Qt::Key_Z: if (!m_read_only) { shift ? redo() : undo(); } return true;
      case Qt::Key_Y: if (!m_read_only) redo(); return true;
      default: break;
    }
  }
  if (m_read_only) return false;
  switch (e->key()) {
    case Qt::Key_Backspace: delete_char(false); return true;
    case Qt::Key_Delete: delete_char(true); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: key_press(QStringLiteral("\n")); return true;
    default: return false;
  }
}

void TznRVEdit::key_press(const QString& text) {
  if (!m_read_only) insert_text_typing(text);
}

void TznRVEdit::keyPressEvent(QKeyEvent* e) {
  if (key_down(e)) return;
  const QString text = e->text();
  const bool command = e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (!text.isEmpty() && !command && (text.at(0).unicode() >= 0x20 || text == QLatin1String("\t")) &&
      text.at(0).unicode() != 0x7F) {
    key_press(text);
    return;
  }
  e->ignore();
}

void TznRVEdit::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  int item, offs;
  if (!hit_test(e->position().toPoint(), item, offs)) return;
  m_mouse_selecting = true;
  m_goal_x = -1;
  const int p = m_doc.para_of_item(item);
  place_caret(p, m_doc.item_to_index(item, offs) - m_doc.para_start_index(p), e->modifiers() & Qt::ShiftModifier, false);
}

void TznRVEdit::mouseMoveEvent(QMouseEvent* e) {
  if (!m_mouse_selecting || !(e->buttons() & Qt::LeftButton)) return;
  int item, offs;
  if (!hit_test(e->position().toPoint(), item, offs)) return;
  const int p = m_doc.para_of_item(item);
  place_caret(p, m_doc.item_to_index(item, offs) - m_doc.para_start_index(p), true, false);
}

void TznRVEdit::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) m_mouse_selecting = false;
}

void TznRVEdit::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  int item, offs;
  if (!hit_test(e->position().toPoint(), item, offs)) return;
  const int p = m_doc.para_of_item(item);
  select_word_at(p, m_doc.item_to_index(item, offs) - m_doc.para_start_index(p));
}

void TznRVEdit::wheelEvent(QWheelEvent* e) {
  // Touchpads send steps smaller than a notch: they add up until one is complete.
  m_wheel_accum += e->angleDelta().y();
  const int notches = m_wheel_accum / 120;
  m_wheel_accum -= notches * 120;
  e->accept();
  if (notches == 0) return;
  set_v_scroll_pos(v_scroll_pos() - notches * m_wheel_step * verticalScrollBar()->singleStep());
}

void TznRVEdit::focusInEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusInEvent(e);
  restart_blink();
  viewport()->update();
  Q_EMIT entered();
}

void TznRVEdit::focusOutEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusOutEvent(e);
  m_blink.stop();
  m_caret_on = false;
  viewport()->update();
  Q_EMIT exited();
}

void TznRVEdit::inputMethodEvent(QInputMethodEvent* e) {
  if (!m_read_only && !e->commitString().isEmpty()) insert_text_w(e->commitString());
  m_preedit = e->preeditString();
  viewport()->update();
  e->accept();
}

QVariant TznRVEdit::inputMethodQuery(Qt::InputMethodQuery q) const {
  switch (q) {
    case Qt::ImEnabled: return !m_read_only;
    case Qt::ImCursorRectangle: return caret_rect().translated(viewport()->pos());
    case Qt::ImFont: return m_rvs.font_of(0, m_ppi);
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition: {
      if (m_doc.item_count() == 0) return 0;
      int p, f;
      caret_para_full(p, f);
      return f;
    }
    case Qt::ImSurroundingText: {
      if (m_doc.item_count() == 0) return QString();
      int p, f;
      caret_para_full(p, f);
      return m_doc.para_text(p);
    }
    case Qt::ImCurrentSelection: return m_doc.get_sel_text();
    default: return QAbstractScrollArea::inputMethodQuery(q);
  }
}

void TznRVEdit::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  mark_tops_dirty(0);
  m_dirty_all = true;
  refresh();
}

void TznRVEdit::scrollContentsBy(int, int dy) {
  QWidget* vp = viewport();
  if (m_update_depth > 0 || m_boxes.empty() || dy == 0 || std::abs(dy) >= vp->height()) {
    m_dirty_all = true;
    vp->update();
  } else {
    // What stays in view is copied; only the strip scrolled in is painted. Paragraphs laid out
    // for the first time may differ from their estimates and move those below: then all of it.
    const int moved = m_moved_from;
    layout_visible();
    if (m_moved_from < moved) {
      m_moved_from = moved;
      vp->update();
    } else {
      vp->scroll(0, dy);
    }
  }
  Q_EMIT v_scrolled();
}

// ---------------------------------------------------------------- painting

void TznRVEdit::paintEvent(QPaintEvent* e) {
  QPainter painter(viewport());
  const QRect area = e->rect() & viewport()->rect();
  painter.fillRect(area, palette().color(QPalette::Base));
  if (m_boxes.empty()) {
    paint_after(painter);
    return;
  }
  const int moved = m_moved_from;
  layout_visible();
  if (m_moved_from < moved) {
    // Layouts made now moved paragraphs in view: what is below them and outside this paint
    // would not match the rest.
    const int y = para_top(std::max(0, m_moved_from - 1)) - v_scroll_pos();
    if (!(area.top() <= std::max(0, y) && area.bottom() + 1 >= viewport()->height())) update_rows(y, viewport()->height());
    m_moved_from = moved;
  }
  const int scroll = v_scroll_pos();
  const int left = scaled(m_margin_left);
  // Only the paragraphs that reach into the area to paint (their painting reaches a little past
  // their rows). Below the view that includes the first paragraph under its bottom edge: what
  // it paints above its top (a list's guide lines) shows in the view's last rows. Above the view
  // nothing is laid out here: a new height there would move all that is in view.
  const int margin = scaled(16) + m_caret_extra_height;
  const int clip_top = std::max(0, std::min(area.top(), paint_from_y(area.top())) - margin);
  const int clip_bottom = area.bottom() + 1 + margin;
  const int first = para_at_y(scroll + clip_top), last = para_at_y(scroll + clip_bottom);
  const int sel_a = m_doc.sel_start_index(), sel_b = m_doc.sel_end_index();
  const bool has_sel = sel_a != sel_b;
  for (int p = first; p <= last; ++p) {
    ensure_layout(p);
    const Box& b = box(p);
    if (b.height == 0) continue;
    const int top = para_top(p) - scroll;
    const int para_no = m_doc.para_style(p);
    const TznRVParaStyle& ps = m_rvs.para_style(para_no);
    const QRect prect(left + scaled(ps.left_indent), top, text_width() - scaled(ps.left_indent) - scaled(ps.right_indent), b.height);
    const int first_item = m_doc.para_first_item(p);
    bool dd = true;
    on_draw_para_back(painter, first_item, para_no, prect, dd);
    if (dd && ps.background.isValid())
      painter.fillRect(prect.adjusted(0, -scaled(ps.border_top_offset), 0, scaled(ps.border_bottom_offset)), ps.background);
    QTextLayout& lay = *b.layout;
    // Only the lines in view are measured: a long paragraph has many more.
    int line_a = 0, line_z = lay.lineCount();
    while (line_a < line_z && top + lay.lineAt(line_a).y() + lay.lineAt(line_a).height() < clip_top) ++line_a;
    while (line_z > line_a && top + lay.lineAt(line_z - 1).y() > clip_bottom) --line_z;
    // Text backgrounds, one call per drawn piece (an item's part on one line), each piece's
    // ends measured once.
    for (int li = line_a; li < line_z; ++li) {
      const QTextLine line = lay.lineAt(li);
      const int ls = line.textStart(), le = ls + line.textLength();
      int last_pos = -1;
      qreal last_x = 0;
      auto x_at = [&](int pos) {
        if (pos != last_pos) {
          last_x = cursor_x(line, pos);
          last_pos = pos;
        }
        return int(last_x);
      };
      // The first item that reaches into this line.
      size_t k = size_t(std::upper_bound(b.lay_start.begin(), b.lay_start.end(), ls) - b.lay_start.begin());
      if (k > 0) --k;
      while (k > 0 && b.lay_start[k - 1] + (b.hidden[k - 1] ? 0 : b.len[k - 1]) > ls) --k;
      for (; k < b.full_start.size() && b.lay_start[k] < le; ++k) {
        if (b.hidden[k] || b.len[k] == 0) continue;
        const int a = std::max(b.lay_start[k], ls), z = std::min(b.lay_start[k] + b.len[k], le);
        if (a >= z) continue;
        const int item = first_item + int(k);
        const int style_no = m_doc.get_item_style(item);
        const int x1 = x_at(a), x2 = x_at(z);
        const QRect piece(left + std::min(x1, x2), top + int(line.y()), std::abs(x2 - x1), int(std::ceil(line.height())));
        bool bd = true;
        on_draw_text_back(painter, item, style_no, piece, bd);
        const TznRVTextStyle& ts = m_rvs.text_style(style_no);
        if (bd && ts.back_color.isValid()) painter.fillRect(piece, ts.back_color);
      }
    }
    QList<QTextLayout::FormatRange> overrides;
    for (size_t k = 0; k < b.full_start.size(); ++k) {
      if (b.hidden[k] || b.len[k] == 0) continue;
      const int item = first_item + int(k);
      bool td = true;
      on_draw_style_text(painter, item, m_doc.get_item_style(item), td);
      if (!td) {
        QTextLayout::FormatRange fr;
        fr.start = b.lay_start[k];
        fr.length = b.len[k];
        fr.format.setForeground(Qt::transparent);
        overrides.append(fr);
      }
    }
    // The selection, and a mark after the line when the paragraph break is selected.
    if (has_sel) {
      const int pstart = m_doc.para_start_index(p), plen = m_doc.para_length(p);
      const int a = std::clamp(sel_a - pstart, 0, plen), z = std::clamp(sel_b - pstart, 0, plen);
      const int la = full_to_lay(b, a), lz = full_to_lay(b, z);
      for (int li = line_a; li < line_z; ++li) {
        const QTextLine line = lay.lineAt(li);
        const int s = std::max(la, line.textStart()), e = std::min(lz, line.textStart() + line.textLength());
        if (s >= e) continue;
        const int x1 = int(cursor_x(line, s)), x2 = int(cursor_x(line, e));
        painter.fillRect(QRect(left + std::min(x1, x2), top + int(line.y()), std::abs(x2 - x1), int(std::ceil(line.height()))), m_sel_color);
      }
      const bool break_selected = p + 1 < m_doc.para_count() && sel_a <= pstart + plen && sel_b > pstart + plen;
      if (break_selected && lay.lineCount() > 0) {
        const QTextLine line = lay.lineAt(lay.lineCount() - 1);
        const int x = int(cursor_x(line, line.textStart() + line.textLength()));
        painter.fillRect(QRect(left + x, top + int(line.y()), scaled(m_break_mark_width), int(std::ceil(line.height()))),
                         m_break_mark_color);
      }
    }
    lay.draw(&painter, QPointF(left, top), overrides, QRectF(0, clip_top, viewport()->width(), clip_bottom - clip_top));
  }
  // The caret, and the input method's text being composed at it.
  if (hasFocus() && !m_read_only && isEnabled()) {
    const QRect cr = caret_rect();
    // The caret on screen: where it was drawn now, or else where it was before.
    if (area.intersects(cr)) m_shown_caret = cr.translated(0, scroll);
    if (!m_preedit.isEmpty()) {
      QFont f = m_rvs.font_of(0, m_ppi);
      f.setUnderline(true);
      painter.setFont(f);
      painter.setPen(m_rvs.text_style(0).color.isValid() ? m_rvs.text_style(0).color : QColor(Qt::black));
      const QFontMetrics fm(f);
      painter.fillRect(QRect(cr.left(), cr.top(), fm.horizontalAdvance(m_preedit), cr.height()), palette().color(QPalette::Base));
      painter.drawText(QPoint(cr.left(), cr.top() + fm.ascent()), m_preedit);
    } else if (m_caret_on) {
      painter.fillRect(cr, m_caret_color);
    }
  }
  paint_after(painter);
}

}  // namespace plat
