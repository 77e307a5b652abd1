/*
 * Holds styled text as one flat list of items, in which an item with para_start opens a paragraph,
 * and changes it by whole paragraphs. An edit usually builds the new items of the touched
 * paragraphs and hands them to replace_paras, which records the undo action and calls splice;
 * splice updates items, joined text and paragraph index together and then tells the observer. The
 * selection is kept as item and offset pairs, which go stale when items are cut or joined, so
 * edits carry it across as character indexes. Undo and redo are one routine that moves steps
 * between two lists.
 */
#include "platform/richview/rv_document.h"

#include <QStringList>
#include <algorithm>

namespace plat {

namespace {

// The paragraph style is not compared: normalize asks this only of items in one paragraph, after
// giving them the same para_no.
bool same_run(const TznRVItem& a, const TznRVItem& b) {
  return a.style_no == b.style_no && a.tag == b.tag && a.hint == b.hint;
}

int count_paras(const std::vector<TznRVItem>& items) {
  return int(std::count_if(items.begin(), items.end(), [](const TznRVItem& i) { return i.para_start; }));
}

// An item's length as the undo steps measure it: its text plus one for a paragraph start.
int marked_length(const TznRVItem& it) { return int(it.text.size()) + (it.para_start ? 1 : 0); }

int marked_length(std::vector<TznRVItem>::const_iterator a, std::vector<TznRVItem>::const_iterator z) {
  int n = 0;
  for (; a != z; ++a) n += marked_length(*a);
  return n;
}

// The items of `now` (whole paragraphs) with their first `head` and last `tail` characters
// (paragraph starts counting one) replaced by `middle`. Items are cut where the counts fall
// inside them, so that a run re-styled into other items since the change was recorded is
// kept to the character.
std::vector<TznRVItem> put_middle(const std::vector<TznRVItem>& now, int head, int tail,
                                  const std::vector<TznRVItem>& middle) {
  std::vector<TznRVItem> out;
  size_t h = 0;
  int left = head;
  for (; h < now.size() && left > 0; ++h) {
    const TznRVItem& it = now[h];
    const int len = marked_length(it);
    if (len <= left) {
      out.push_back(it);
      left -= len;
      continue;
    }
    TznRVItem part = it;
    // The paragraph start uses up one of the characters left. With 3 left and a paragraph-opening
    // "hello" (length 6), the cut keeps left(2), "he".
    part.text = it.text.left(left - (it.para_start ? 1 : 0));
    out.push_back(std::move(part));
    break;  // the rest of this item goes
  }
  // After a cut, h still names the cut item, so the tail loop may take the end of that same item.
  // After whole items only, h names the first item not yet taken, and the tail cannot overlap the
  // head.
  const size_t head_end = h;
  std::vector<TznRVItem> back;
  left = tail;
  for (size_t k = now.size(); k > head_end && left > 0; --k) {
    const TznRVItem& it = now[k - 1];
    const int len = marked_length(it);
    if (len <= left) {
      back.push_back(it);
      left -= len;
      continue;
    }
    TznRVItem part = it;
    part.text = it.text.right(std::min(left, int(it.text.size())));
    // An item cut here loses its front, and the paragraph start is the first thing in front. With
    // 3 left and a paragraph-opening "abc" (length 4), all the text stays but the start goes.
    part.para_start = false;
    back.push_back(std::move(part));
    break;
  }
  out.insert(out.end(), middle.begin(), middle.end());
  // The tail was gathered from the end backwards, hence the reverse iterators.
  out.insert(out.end(), back.rbegin(), back.rend());
  return out;
}

}  // namespace

TznRVDocument::TznRVDocument() = default;

// ---------------------------------------------------------------- index

void TznRVDocument::ensure_index() const {
  if (!m_index_dirty) return;
  ++m_index_rebuilds;
  m_para_first.clear();
  for (size_t i = 0; i < m_items.size(); ++i)
    if (m_items[i].para_start) m_para_first.push_back(int(i));
  m_index_dirty = false;
  // Positions are stored per entry of m_para_first, so a rebuilt index makes them stale as well.
  m_pos_dirty = true;
}

void TznRVDocument::ensure_positions() const {
  ensure_index();
  if (!m_pos_dirty) return;
  // A position is the paragraph's first index in the joined text, with one LF between paragraphs.
  // The paragraphs "ab", "" and "c" start at 0, 3 and 4.
  m_para_pos.resize(m_para_first.size());
  int pos = 0;
  for (size_t p = 0; p < m_para_first.size(); ++p) {
    m_para_pos[p] = pos;
    pos += para_length(int(p)) + 1;
  }
  m_pos_dirty = false;
}

int TznRVDocument::para_count() const {
  ensure_index();
  return int(m_para_first.size());
}

int TznRVDocument::para_of_item(int item) const {
  ensure_index();
  // Finds the first paragraph that begins after the item and steps back one. With first items 0, 3
  // and 5, item 4 belongs to paragraph 1. An item of -1 gives paragraph 0 through the max.
  auto it = std::upper_bound(m_para_first.begin(), m_para_first.end(), item);
  return std::max(0, int(it - m_para_first.begin()) - 1);
}

// The paragraph number is not checked here, so callers must pass one below para_count(); the same
// holds for para_last_item and what is built on the two.
int TznRVDocument::para_first_item(int para) const {
  ensure_index();
  return m_para_first[size_t(para)];
}

int TznRVDocument::para_last_item(int para) const {
  ensure_index();
  return para + 1 < int(m_para_first.size()) ? m_para_first[size_t(para) + 1] - 1 : item_count() - 1;
}

QString TznRVDocument::para_text(int para) const {
  QString s;
  for (int i = para_first_item(para), last = para_last_item(para); i <= last; ++i) s += m_items[size_t(i)].text;
  return s;
}

int TznRVDocument::para_length(int para) const {
  int n = 0;
  for (int i = para_first_item(para), last = para_last_item(para); i <= last; ++i) n += int(m_items[size_t(i)].text.size());
  return n;
}

QString TznRVDocument::get_text() const {
  // The joined text is kept between calls: add_nl drops it, while splice patches it in place
  // through splice_text.
  if (m_text_valid) return m_text;
  QString s;
  s.reserve(text_length());
  for (const TznRVItem& it : m_items) {
    // The LF separates paragraphs, so the very first item adds none although it opens one.
    if (it.para_start && &it != &m_items.front()) s += QLatin1Char('\n');
    s += it.text;
  }
  m_text = s;
  m_text_valid = true;
  return s;
}

// Adds the last paragraph's length to its start, so no text is joined and get_text can use it to
// reserve. Once there are items, one of them must open a paragraph, or there is no last position
// to read.
int TznRVDocument::text_length() const {
  if (m_items.empty()) return 0;
  ensure_positions();
  const int last = int(m_para_pos.size()) - 1;
  return m_para_pos[size_t(last)] + para_length(last);
}

QString TznRVDocument::get_text_range(int from_index, int to_index) const {
  return get_text().mid(from_index, std::max(0, to_index - from_index));
}

int TznRVDocument::para_start_index(int para) const {
  ensure_positions();
  return m_para_pos[size_t(para)];
}

// Offsets count from 1: offset 1 is before the first character and size + 1 after the last. In a
// paragraph that starts at 10 with items "ab" and "cde", offset 2 in the second item is index 10 +
// 2 + 1 = 13. Items and offsets out of range are clamped.
int TznRVDocument::item_to_index(int item, int offs) const {
  if (m_items.empty()) return 0;
  item = std::clamp(item, 0, item_count() - 1);
  const int p = para_of_item(item);
  int idx = para_start_index(p);
  for (int j = para_first_item(p); j < item; ++j) idx += int(m_items[size_t(j)].text.size());
  return idx + std::clamp(offs - 1, 0, int(m_items[size_t(item)].text.size()));
}

void TznRVDocument::index_to_item(int index, int& item, int& offs) const {
  if (m_items.empty()) {
    item = -1;
    offs = 0;
    return;
  }
  ensure_positions();
  index = std::clamp(index, 0, text_length());
  // Paragraph starts strictly rise, because even an empty paragraph is followed by an LF. An index
  // on the LF itself belongs to the paragraph before it, as its end.
  auto it = std::upper_bound(m_para_pos.begin(), m_para_pos.end(), index);
  const int p = int(it - m_para_pos.begin()) - 1;
  int local = index - m_para_pos[size_t(p)];
  const int last = para_last_item(p);
  for (int j = para_first_item(p); j <= last; ++j) {
    const int len = int(m_items[size_t(j)].text.size());
    // An index on the border of two items goes to the end of the earlier one: with "ab" and "cd",
    // index 2 gives offset 3 in "ab". So a trip through item_to_index and back may name another
    // item for the same place.
    if (local <= len || j == last) {
      item = j;
      offs = std::min(local, len) + 1;
      return;
    }
    local -= len;
  }
}

// ---------------------------------------------------------------- building

void TznRVDocument::notify(int first, int old_count, int new_count) {
  if (m_observer) m_observer->doc_paras_replaced(first, old_count, new_count);
}

// Appends one item without an undo step. A para_no of 0 or more opens a paragraph; a negative one
// continues the last paragraph and takes its style, except in an empty document, where the item
// opens a paragraph of style 0.
void TznRVDocument::add_nl(const QString& text, int style_no, int para_no, const QString& tag) {
  TznRVItem it;
  it.text = text;
  // Paragraph breaks exist only as para_start, so an LF may not stay inside an item's text.
  it.text.remove(QLatin1Char('\n'));
  it.style_no = style_no;
  it.tag = tag;
  const bool new_para = para_no >= 0 || m_items.empty();
  it.para_start = new_para;
  it.para_no = new_para ? std::max(0, para_no) : m_items.back().para_no;
  // Counting also brings the index up to date, so the new first item can simply be appended to it
  // below.
  const int paras_before = para_count();
  m_items.push_back(std::move(it));
  m_text_valid = false;  // a load adds item after item: the text is joined once when asked for
  if (new_para) {
    if (!m_index_dirty) m_para_first.push_back(item_count() - 1);
    m_pos_dirty = true;
    notify(paras_before, 0, 1);
  } else {
    m_pos_dirty = true;
    // A continued paragraph is reported as the last one being replaced by itself.
    notify(paras_before - 1, 1, 1);
  }
}

void TznRVDocument::clear() {
  const int old = para_count();
  m_items.clear();
  m_text.clear();
  m_text_valid = true;
  m_para_first.clear();
  m_para_pos.clear();
  // Empty lists are the right index for an empty document, so nothing needs a rebuild.
  m_index_dirty = false;
  m_pos_dirty = true;
  m_sel = {};
  clear_undo();
  // If a group is still open, its next change has to push a new step, as the old one went with the
  // undo list.
  m_group_step_pushed = false;
  if (old) notify(0, old, 0);
}

// Changes the item directly: no undo step, and no joining with neighbours that now match. The text
// stays as it was, so the cached text and positions remain valid.
void TznRVDocument::set_item_style_no(int item, int style_no) {
  if (item < 0 || item >= item_count()) return;
  m_items[size_t(item)].style_no = style_no;
  const int p = para_of_item(item);
  notify(p, 1, 1);
}

// Sets the tag without an undo step or a word to the observer; set_item_tag_ed is the way that
// does both.
void TznRVDocument::set_item_tag(int item, const QString& tag) {
  if (item >= 0 && item < item_count()) m_items[size_t(item)].tag = tag;
}

void TznRVDocument::set_item_hint(int item, const QString& hint) {
  if (item >= 0 && item < item_count()) m_items[size_t(item)].hint = hint;
}

// Normalises a run of whole paragraphs: drops empty items that are not alone in their
// paragraph (a dropped paragraph start hands its tag and hint to the next item when that has
// none), joins adjacent items of one run and gives every paragraph one paragraph style.
// Returns the number of paragraphs.
int TznRVDocument::normalize(std::vector<TznRVItem>& items) {
  std::vector<TznRVItem> out;
  out.reserve(items.size());
  size_t i = 0;
  int paras = 0;
  while (i < items.size()) {
    size_t j = i + 1;
    while (j < items.size() && !items[j].para_start) ++j;
    // The first item decides the paragraph style, even if it is empty and dropped below.
    const int para_no = items[i].para_no;
    const size_t first_out = out.size();
    bool any_text = false;
    for (size_t k = i; k < j; ++k) any_text |= !items[k].text.isEmpty();
    QString carry_tag, carry_hint;
    for (size_t k = i; k < j; ++k) {
      TznRVItem& it = items[k];
      // If the paragraph has text, its empty items go. If it has none, just its first item stays,
      // so that an empty paragraph still has an item to carry its style and its start.
      if (any_text ? it.text.isEmpty() : k != i) {
        if (k == i) {
          carry_tag = it.tag;
          carry_hint = it.hint;
        }
        continue;
      }
      if (out.size() == first_out) {
        // The handed-over tag counts in the comparison below. Given an empty item tagged T, then
        // "ab" and "cd" without tags, "ab" takes T and so is no longer joined with "cd".
        if (it.tag.isEmpty()) it.tag = carry_tag;
        if (it.hint.isEmpty()) it.hint = carry_hint;
      }
      it.para_no = para_no;
      // The start is set anew, because the item that had it may have been dropped.
      it.para_start = out.size() == first_out;
      if (out.size() > first_out && same_run(out.back(), it))
        out.back().text += it.text;
      else
        out.push_back(std::move(it));
    }
    ++paras;
    i = j;
  }
  items = std::move(out);
  return paras;
}

// A last_para that is negative or too large means the last paragraph. The change is not recorded;
// undo steps count kept text in characters rather than items, so joining items does not upset
// them.
void TznRVDocument::join_items(int first_para, int last_para) {
  if (m_items.empty()) return;
  if (last_para < 0 || last_para >= para_count()) last_para = para_count() - 1;
  if (first_para > last_para) return;
  const int a = std::max(0, first_para);
  // Joining changes item numbers but no text, so the selection is carried over the splice as
  // character indexes.
  const int sel_a = item_to_index(m_sel.start_item, m_sel.start_offs), sel_c = item_to_index(m_sel.end_item, m_sel.end_offs);
  std::vector<TznRVItem> items = copy_paras(a, last_para - a + 1);
  const int n = normalize(items);
  splice(a, last_para - a + 1, std::move(items), n);
  if (m_sel.start_item >= 0) m_sel = selection_at(sel_a, sel_c);
}

// ---------------------------------------------------------------- selection

void TznRVDocument::get_selection_bounds(int& si, int& so, int& ei, int& eo, bool normalize_bounds) const {
  si = m_sel.start_item;
  so = m_sel.start_offs;
  ei = m_sel.end_item;
  eo = m_sel.end_offs;
  // The start is the anchor and the end is the caret, so a selection made backwards has its end
  // first. Callers that need text order ask for the swap.
  if (normalize_bounds && (ei < si || (ei == si && eo < so))) {
    std::swap(si, ei);
    std::swap(so, eo);
  }
}

void TznRVDocument::set_selection_bounds(int si, int so, int ei, int eo) {
  if (m_items.empty()) return;
  auto fix = [this](int& item, int& offs) {
    item = std::clamp(item, 0, item_count() - 1);
    offs = std::clamp(offs, 1, get_offs_after_item(item));
    // Never between the halves of a surrogate pair: typing there would split the character.
    const QString& t = m_items[size_t(item)].text;
    if (offs > 1 && offs <= int(t.size()) && t.at(offs - 1).isLowSurrogate() && t.at(offs - 2).isHighSurrogate()) --offs;
  };
  // Both ends are fixed on their own and not sorted, so a backward selection stays backward.
  fix(si, so);
  fix(ei, eo);
  m_sel = {si, so, ei, eo};
}

bool TznRVDocument::selection_exists() const {
  // Indexes are compared, not items: offset 3 in "ab" and offset 1 in the "cd" after it are one
  // place, index 2, and select nothing.
  return m_sel.start_item >= 0 && sel_start_index() != sel_end_index();
}

int TznRVDocument::sel_start_index() const {
  if (m_sel.start_item < 0) return 0;
  return std::min(item_to_index(m_sel.start_item, m_sel.start_offs), item_to_index(m_sel.end_item, m_sel.end_offs));
}

int TznRVDocument::sel_end_index() const {
  if (m_sel.start_item < 0) return 0;
  return std::max(item_to_index(m_sel.start_item, m_sel.start_offs), item_to_index(m_sel.end_item, m_sel.end_offs));
}

QString TznRVDocument::get_sel_text() const { return get_text_range(sel_start_index(), sel_end_index()); }

// The anchor becomes the start and the caret the end, in whichever order they lie. In an empty
// document both items come out as -1.
TznRVSelection TznRVDocument::selection_at(int anchor_index, int caret_index) const {
  TznRVSelection s;
  index_to_item(anchor_index, s.start_item, s.start_offs);
  index_to_item(caret_index, s.end_item, s.end_offs);
  return s;
}

TznRVSelection TznRVDocument::collapsed_at(int index) const { return selection_at(index, index); }

// ---------------------------------------------------------------- editing

std::vector<TznRVItem> TznRVDocument::copy_paras(int first, int count) const {
  // Returns before first is looked up, since with nothing to copy it may be one past the last
  // paragraph.
  if (count <= 0) return {};
  const int a = para_first_item(first), b = para_last_item(first + count - 1);
  return std::vector<TznRVItem>(m_items.begin() + a, m_items.begin() + b + 1);
}

// Replaces whole paragraphs and keeps the paragraph index and the paragraph positions up to
// date in place: a re-styled or edited paragraph never costs a rebuild over the whole document.
void TznRVDocument::splice(int first_para, int old_count, std::vector<TznRVItem> items, int new_count) {
  // Counting brings the index up to date while the items are still the old ones; the lookups below
  // depend on that.
  const int paras = para_count();
  // A first_para equal to the paragraph count means appending at the end.
  const int a = first_para < paras ? para_first_item(first_para) : item_count();
  const int b = old_count > 0 ? para_last_item(first_para + old_count - 1) + 1 : a;
  const bool pos_ok = !m_pos_dirty && int(m_para_pos.size()) == paras;
  // The old positions are read before anything moves: where the new paragraphs will start, and
  // where the first paragraph after the replaced ones started, or -1 if there is none.
  int start_pos = 0, old_next_pos = -1;
  if (pos_ok) {
    if (first_para < paras) start_pos = m_para_pos[size_t(first_para)];
    else if (paras > 0) start_pos = m_para_pos[size_t(paras) - 1] + para_length(paras - 1) + 1;
    if (first_para + old_count < paras) old_next_pos = m_para_pos[size_t(first_para + old_count)];
  }
  // Has to come before the items move, because it finds the part to replace by the old paragraph
  // starts.
  if (m_text_valid) splice_text(first_para, old_count, items, new_count);
  // The items: the overlapping part is assigned, the rest erased or inserted.
  const int old_n = b - a, new_n = int(items.size()), common = std::min(old_n, new_n);
  // Items in the overlap are overwritten in place, so a change that keeps the item count shifts
  // nothing behind it.
  std::move(items.begin(), items.begin() + common, m_items.begin() + a);
  if (old_n > common) m_items.erase(m_items.begin() + a + common, m_items.begin() + b);
  else if (new_n > common)
    m_items.insert(m_items.begin() + a + common, std::make_move_iterator(items.begin() + common),
                   std::make_move_iterator(items.end()));
  // The index: the new paragraphs' first items and lengths, then everything after shifts.
  std::vector<int> firsts, starts;
  int pos = start_pos;
  for (int i = a; i < a + new_n; ++i) {
    if (m_items[size_t(i)].para_start) {
      if (!firsts.empty()) ++pos;  // the LF before this paragraph
      firsts.push_back(i);
      starts.push_back(pos);
    }
    pos += int(m_items[size_t(i)].text.size());
  }
  // The index can be patched only if the items are whole paragraphs in the number announced.
  // Otherwise it is marked stale and rebuilt at the next use.
  const bool well_formed = int(firsts.size()) == new_count && (new_n == 0 || m_items[size_t(a)].para_start);
  if (m_index_dirty || !well_formed) {
    m_index_dirty = true;
    m_pos_dirty = true;
  } else {
    const int item_delta = new_n - old_n;
    m_para_first.erase(m_para_first.begin() + first_para, m_para_first.begin() + first_para + old_count);
    m_para_first.insert(m_para_first.begin() + first_para, firsts.begin(), firsts.end());
    // Paragraphs behind the change keep their items, whose numbers move by as many as were added
    // or removed.
    for (size_t k = size_t(first_para) + firsts.size(); k < m_para_first.size(); ++k) m_para_first[k] += item_delta;
    if (pos_ok) {
      m_para_pos.erase(m_para_pos.begin() + first_para, m_para_pos.begin() + first_para + old_count);
      m_para_pos.insert(m_para_pos.begin() + first_para, starts.begin(), starts.end());
      if (old_next_pos >= 0) {
        // Here pos is the end of the new text, so the next paragraph starts one LF later; if
        // nothing was put in, it starts where the removed ones did. Replacing "ab" at 0 by "abcd"
        // before a paragraph at 3 gives 4 + 1 - 3 = 2, and that paragraph moves to 5.
        const int pos_delta = (new_count > 0 ? pos + 1 : start_pos) - old_next_pos;
        for (size_t k = size_t(first_para) + starts.size(); k < m_para_pos.size(); ++k) m_para_pos[k] += pos_delta;
      }
    } else {
      // Needed even if they were stale before: splice_text may have computed positions for the old
      // items since pos_ok was taken.
      m_pos_dirty = true;
    }
  }
  // The observer is called with items and index in place, but before the caller has set the new
  // selection, which may still name old items.
  notify(first_para, old_count, new_count);
}

// Keeps the joined text in step with a splice (called before the items change): the edited
// paragraphs' part of the text is replaced, so that a change report after every key does not
// join the whole document again.
void TznRVDocument::splice_text(int first_para, int old_count, const std::vector<TznRVItem>& items, int new_count) {
  int starts = 0;
  for (const TznRVItem& it : items) starts += it.para_start ? 1 : 0;
  if (starts != new_count || (!items.empty() && !items.front().para_start)) {
    m_text_valid = false;  // not whole paragraphs: joined again when asked for
    return;
  }
  QString joined;
  for (const TznRVItem& it : items) {
    if (it.para_start && &it != &items.front()) joined += QLatin1Char('\n');
    joined += it.text;
  }
  const int paras = para_count();
  const int length = text_length();
  const int end = first_para + old_count;  // the first paragraph after the replaced ones
  if (old_count > 0 && new_count > 0) {
    const int s = para_start_index(first_para);
    // Stops before the LF that leads to the next paragraph. In "ab\ncd\nef", replacing paragraph 1
    // covers 3 to 6 - 1 = 5, just "cd".
    const int e = end < paras ? para_start_index(end) - 1 : length;
    m_text.replace(s, e - s, joined);
  } else if (new_count > 0) {
    // New paragraphs bring one LF of their own: behind them when put before another paragraph, in
    // front when appended, and none in an empty document.
    if (first_para < paras) m_text.insert(para_start_index(first_para), joined + QLatin1Char('\n'));
    else if (paras > 0) m_text += QLatin1Char('\n') + joined;
    else m_text = joined;
  } else if (old_count > 0) {
    // Removed paragraphs take one LF along: the one behind them, or, at the end of the document,
    // the one in front. Removing "cd" from "ab\ncd" cuts at 3 - 1 = 2 and leaves "ab".
    if (end < paras) {
      const int s = para_start_index(first_para);
      m_text.remove(s, para_start_index(end) - s);
    } else if (first_para > 0) {
      const int s = para_start_index(first_para) - 1;
      m_text.truncate(s);
    } else {
      m_text.clear();
    }
  }
}

TznRVSelIndex TznRVDocument::sel_index() const {
  if (m_items.empty() || m_sel.start_item < 0) return {};
  return {item_to_index(m_sel.start_item, m_sel.start_offs), item_to_index(m_sel.end_item, m_sel.end_offs)};
}

void TznRVDocument::note_sel_after() {
  // replace_paras records its step before the caller knows the final selection; callers set that
  // and then call this to correct the step. The tests match those in record, so that an older step
  // is not altered when nothing was recorded.
  if (!m_applying && !m_undo.ignoring() && m_undo.newest()) m_undo.newest()->sel_after = sel_index();
}

void TznRVDocument::record(TznRVUndoKind kind, TznRVUndoAction action, const TznRVSelection& before,
                           const TznRVSelIndex& before_index) {
  if (m_applying || m_undo.ignoring()) return;
  const TznRVSelIndex after = sel_index();
  // Undone steps hold paragraph numbers and character counts that fit only the text they were
  // undone from, so a new change discards them.
  if (!m_undo_redo_running) m_redo.clear();
  if (m_group_open) {
    // The group's step is pushed with its first change, so a group without changes leaves no step.
    // Later changes add their actions to it: the selection before stays that of the first change,
    // the one after follows the latest.
    if (!m_group_step_pushed || m_undo.empty()) {
      TznRVUndoStep s;
      s.kind = TznRVUndoKind::Custom;
      s.caption = m_group_name;
      s.caret_item = before.end_item;
      s.caret_offs = before.end_offs;
      s.sel_before = before_index;
      m_undo.push(std::move(s));
      m_group_step_pushed = true;
    }
    TznRVUndoStep* s = m_undo.newest();
    s->actions.push_back(std::move(action));
    s->sel_after = after;
    return;
  }
  TznRVUndoStep s;
  s.kind = kind;
  s.caret_item = before.end_item;
  s.caret_offs = before.end_offs;
  s.sel_before = before_index;
  s.sel_after = after;
  s.actions.push_back(std::move(action));
  m_undo.push(std::move(s));
}

void TznRVDocument::set_undo_group_mode(bool on) {
  m_group_open = on;
  // Each call, also one that turns the mode on again, makes the next grouped change start a step
  // of its own.
  m_group_step_pushed = false;
}

void TznRVDocument::replace_paras(int first_para, int old_count, std::vector<TznRVItem> items, TznRVUndoKind kind,
                                  const TznRVSelection& sel_after_hint) {
  TznRVUndoAction action;
  action.first_para = first_para;
  action.before_paras = old_count;
  // Copied before splice, which overwrites or erases these items.
  action.before = copy_paras(first_para, old_count);
  action.after_paras = count_paras(items);
  const bool recording = !m_applying && !m_undo.ignoring();
  if (recording) {
    action.after = items;
    trim(action);
  }
  const TznRVSelection before = m_sel;
  // The indexes must be worked out now: after the splice, m_sel would be measured against the new
  // items.
  const TznRVSelIndex before_index = recording ? sel_index() : TznRVSelIndex{};
  splice(first_para, old_count, std::move(items), action.after_paras);
  // Callers that cut or join items pass the old selection here and set the right one afterwards.
  m_sel = sel_after_hint;
  if (recording) record(kind, std::move(action), before, before_index);
}

// Leaves out of an action the items that its paragraphs had before and after alike.
void TznRVDocument::trim(TznRVUndoAction& a) {
  const size_t nb = a.before.size(), na = a.after.size();
  size_t head = 0;
  while (head < nb && head < na && a.before[head] == a.after[head]) ++head;
  // The tail may not reach into the head, so no item is counted twice. With items a, b before and
  // a, b, b after, head is 2 and tail 0, which leaves one b in the after list.
  size_t tail = 0;
  while (tail < nb - head && tail < na - head && a.before[nb - 1 - tail] == a.after[na - 1 - tail]) ++tail;
  // The kept items are copied before the erasing, because their lengths are needed below.
  const std::vector<TznRVItem> kept_head(a.before.begin(), a.before.begin() + std::ptrdiff_t(head));
  const std::vector<TznRVItem> kept_tail(a.before.end() - std::ptrdiff_t(tail), a.before.end());
  a.before.erase(a.before.end() - std::ptrdiff_t(tail), a.before.end());
  a.before.erase(a.before.begin(), a.before.begin() + std::ptrdiff_t(head));
  a.after.erase(a.after.end() - std::ptrdiff_t(tail), a.after.end());
  a.after.erase(a.after.begin(), a.after.begin() + std::ptrdiff_t(head));
  // Both lists had these items alike; what is left is counted in characters.
  a.head = marked_length(kept_head.begin(), kept_head.end());
  a.tail = marked_length(kept_tail.begin(), kept_tail.end());
}

// Puts new items in place of as many paragraphs as they form, as one undo step. The text is
// expected to stay the same, since the selection is carried over by index; this is not checked.
// Returns false, with nothing recorded, if the paragraphs do not exist or nothing differs.
bool TznRVDocument::restyle_paras(int first_para, std::vector<TznRVItem> items) {
  const int n = normalize(items);
  if (n == 0 || first_para < 0 || first_para + n > para_count()) return false;
  const int a = para_first_item(first_para), b = para_last_item(first_para + n - 1) + 1;
  // Compared after normalize, so the same runs merely cut into more items do not count as a
  // change.
  if (int(items.size()) == b - a && std::equal(items.begin(), items.end(), m_items.begin() + a)) return false;
  const bool has_sel = m_sel.start_item >= 0;
  const int anchor = has_sel ? item_to_index(m_sel.start_item, m_sel.start_offs) : 0;
  const int caret = has_sel ? item_to_index(m_sel.end_item, m_sel.end_offs) : 0;
  replace_paras(first_para, n, std::move(items), TznRVUndoKind::StyleNo, m_sel);
  m_sel = has_sel ? selection_at(anchor, caret) : TznRVSelection{};
  note_sel_after();
  return true;
}

// Replaces the text between two places, the first of which must not lie behind the second. In an
// empty document the places are ignored. Otherwise the touched paragraphs are rebuilt from what
// precedes the range, the new lines, and what follows it. Replacing offsets 2 to 4 of "hello" by
// "X\nY" gives head "h" and tail "lo", hence the paragraphs "hX" and "Ylo".
void TznRVDocument::replace_range(int si, int so, int ei, int eo, const QString& text, bool caret_before,
                                  TznRVUndoKind kind) {
  const QStringList lines = text.split(QLatin1Char('\n'));
  if (m_items.empty()) {
    if (text.isEmpty()) return;
    std::vector<TznRVItem> items;
    for (const QString& line : lines) items.push_back(TznRVItem{line, 0, 0, true, {}, {}});
    const int idx = caret_before ? 0 : int(text.size());
    TznRVUndoAction action;
    action.after_paras = int(items.size());
    action.after = items;
    splice(0, 0, std::move(items), action.after_paras);
    // Set before record, which takes the selection after the change from m_sel.
    m_sel = collapsed_at(idx);
    record(kind, std::move(action), TznRVSelection{}, TznRVSelIndex{});
    return;
  }
  // Taken from the old items; text before this index does not change, so the new caret can be
  // counted from it.
  const int from = item_to_index(si, so);
  const int p0 = para_of_item(si), p1 = para_of_item(ei);
  std::vector<TznRVItem> out;
  for (int j = para_first_item(p0); j < si; ++j) out.push_back(m_items[size_t(j)]);
  TznRVItem head = m_items[size_t(si)];
  head.text = head.text.left(so - 1);
  // New text copies the first touched item, and so gets its style, tag and hint.
  TznRVItem chunk = m_items[size_t(si)];
  chunk.para_start = false;
  out.push_back(std::move(head));
  for (int k = 0; k < lines.size(); ++k) {
    chunk.text = lines[k];
    // Each line but the first follows an LF and so opens a paragraph; the first continues the
    // head.
    chunk.para_start = k > 0;
    out.push_back(chunk);
  }
  TznRVItem tail = m_items[size_t(ei)];
  tail.text = tail.text.mid(eo - 1);
  // The rest of the last item never opens a paragraph, even if that item did. This is what joins
  // two paragraphs when the break between them is deleted.
  tail.para_start = false;
  out.push_back(std::move(tail));
  for (int j = ei + 1, last = para_last_item(p1); j <= last; ++j) out.push_back(m_items[size_t(j)]);
  const int para_no = m_items[size_t(para_first_item(p0))].para_no;
  // All resulting paragraphs take the paragraph style of the first one touched.
  for (TznRVItem& it : out) it.para_no = para_no;
  // Head, chunks and tail may be empty or of one run; this drops or joins them.
  normalize(out);
  const int caret = from + (caret_before ? 0 : int(text.size()));
  // The selection after the change is only known once the items are in place.
  replace_paras(p0, p1 - p0 + 1, std::move(out), kind, m_sel);
  m_sel = collapsed_at(caret);
  note_sel_after();
}

void TznRVDocument::insert_text(const QString& text, bool caret_before, TznRVUndoKind kind) {
  int si, so, ei, eo;
  get_selection_bounds(si, so, ei, eo, true);
  if (m_items.empty()) {
    replace_range(-1, 0, -1, 0, text, caret_before, kind);
    return;
  }
  // Without a selection the text goes to the end of the document.
  if (si < 0) {
    index_to_item(text_length(), si, so);
    ei = si;
    eo = so;
  }
  replace_range(si, so, ei, eo, text, caret_before, kind);
}

bool TznRVDocument::delete_selection() {
  if (!selection_exists()) return false;
  delete_range(sel_start_index(), sel_end_index());
  return true;
}

// Works on joined-text indexes, where an LF counts as one character, so a range over it joins
// paragraphs. Indexes beyond the text are clamped by index_to_item.
void TznRVDocument::delete_range(int from_index, int to_index) {
  if (m_items.empty() || from_index >= to_index) return;
  int si, so, ei, eo;
  index_to_item(from_index, si, so);
  index_to_item(to_index, ei, eo);
  replace_range(si, so, ei, eo, QString(), true, TznRVUndoKind::Delete);
}

void TznRVDocument::apply_text_style(int style_no) {
  if (!selection_exists()) return;
  const int from = sel_start_index(), to = sel_end_index();
  // Kept in their own order, apart from the sorted from and to, so that the selection keeps its
  // direction after the items are cut.
  const int anchor = item_to_index(m_sel.start_item, m_sel.start_offs), caret = item_to_index(m_sel.end_item, m_sel.end_offs);
  int si, so, ei, eo;
  get_selection_bounds(si, so, ei, eo, true);
  const int p0 = para_of_item(si), p1 = para_of_item(ei);
  std::vector<TznRVItem> out;
  int idx = para_start_index(p0);
  for (int j = para_first_item(p0), last = para_last_item(p1); j <= last; ++j) {
    const TznRVItem& it = m_items[size_t(j)];
    if (it.para_start && j != para_first_item(p0)) ++idx;  // the LF
    const int len = int(it.text.size());
    // The part of this item inside the selection, in its own characters. For "hello" at index 10
    // and a selection from 12 to 14, a is 2 and b is 4, giving "he", "ll" and "o".
    const int a = std::clamp(from - idx, 0, len), b = std::clamp(to - idx, 0, len);
    // Items outside the selection pass unchanged, and so does an empty item, whose a and b are
    // both 0: an empty paragraph keeps its text style.
    if (a >= b) {
      out.push_back(it);
    } else {
      TznRVItem left = it, mid = it, right = it;
      left.text = it.text.left(a);
      mid.text = it.text.mid(a, b - a);
      mid.style_no = style_no;
      // If there is a left piece, that one keeps the paragraph start.
      mid.para_start = it.para_start && a == 0;
      right.text = it.text.mid(b);
      right.para_start = false;
      if (a > 0) out.push_back(std::move(left));
      out.push_back(std::move(mid));
      if (b < len) out.push_back(std::move(right));
    }
    idx += len;
  }
  normalize(out);
  replace_paras(p0, p1 - p0 + 1, std::move(out), TznRVUndoKind::StyleNo, m_sel);
  m_sel = selection_at(anchor, caret);
  note_sel_after();
}

void TznRVDocument::apply_para_style(int para_no) {
  // A caret without selected text is enough: its paragraph is then the one changed.
  if (m_items.empty() || m_sel.start_item < 0) return;
  int si, so, ei, eo;
  get_selection_bounds(si, so, ei, eo, true);
  const int p0 = para_of_item(si), p1 = para_of_item(ei);
  std::vector<TznRVItem> out = copy_paras(p0, p1 - p0 + 1);
  bool changed = false;
  for (TznRVItem& it : out) {
    changed |= it.para_no != para_no;
    it.para_no = para_no;
  }
  // Only para_no differs, so item numbers and offsets still hold and the selection can stay as it
  // is.
  if (changed) replace_paras(p0, p1 - p0 + 1, std::move(out), TznRVUndoKind::Para, m_sel);
}

void TznRVDocument::set_item_tag_ed(int item, const QString& tag) {
  if (item < 0 || item >= item_count() || m_items[size_t(item)].tag == tag) return;
  const int p = para_of_item(item);
  std::vector<TznRVItem> out = copy_paras(p, 1);
  // The copy starts at the paragraph's first item, so the item number is made relative to it.
  out[size_t(item - para_first_item(p))].tag = tag;
  replace_paras(p, 1, std::move(out), TznRVUndoKind::Tag, m_sel);
}

// ---------------------------------------------------------------- undo and redo

bool TznRVDocument::apply_step(TznRVUndoList& from, TznRVUndoList& to, int* first_item, int* last_item) {
  if (from.empty()) return false;
  TznRVUndoStep step = from.pop();
  m_applying = true;
  // The touched paragraphs as a half-open range, kept in step with every replacement.
  int lo = -1, hi = -1;
  // Actions are taken back last first, because the paragraph numbers of each one assume that those
  // before it have been carried out.
  for (auto it = step.actions.rbegin(); it != step.actions.rend(); ++it) {
    const int p = it->first_para, removed = it->after_paras, added = it->before_paras;
    // The paragraphs hold the action's after-state: keep their unchanged first and last
    // characters, in whatever items they are now.
    std::vector<TznRVItem> items =
        it->head > 0 || it->tail > 0 ? put_middle(copy_paras(p, removed), it->head, it->tail, it->before) : it->before;
    if (items.empty() != (added == 0)) items = it->before;  // a text that no longer fits: never leave a torn run
    // Rejoins runs that put_middle cut at the edges of the kept text.
    normalize(items);
    splice(p, removed, std::move(items), added);
    const int delta = added - removed;
    if (lo < 0) {
      lo = p;
      hi = p + added;
    } else {
      // Bounds behind the replaced paragraphs shift with them, then the range grows to take those
      // in. With a range of 5 to 6 and one paragraph at 1 becoming two, it shifts to 6 to 7 and
      // ends as 1 to 7.
      if (lo > p + removed) lo += delta;
      if (hi > p + removed) hi += delta;
      else hi = std::max(hi, p + added);
      lo = std::min(lo, p);
      hi = std::max(hi, p + added);
    }
  }
  m_applying = false;
  int first = -1, last = -1;
  const int paras = para_count();
  if (lo >= 0 && paras > 0) {
    lo = std::clamp(lo, 0, paras - 1);
    // A step that only removed paragraphs leaves an empty range; it is widened to one paragraph,
    // so that there are items to report.
    hi = std::clamp(hi, lo + 1, paras);
    first = para_first_item(lo);
    last = para_last_item(hi - 1);
  }
  from.set_touched(first, last);
  if (first_item) *first_item = first;
  if (last_item) *last_item = last;
  if (m_items.empty() || step.sel_before.anchor < 0) {
    m_sel = {};
  } else {
    const int n = text_length();
    // The stored indexes are clamped, in case the text is now shorter than they assume.
    m_sel = selection_at(std::clamp(step.sel_before.anchor, 0, n), std::clamp(step.sel_before.caret, 0, n));
  }

  // The opposite step swaps the two selections and each action's before and after. Head and tail
  // stay, since they count text that both states share. The actions go in reversed, because the
  // step will again be run from its back.
  TznRVUndoStep reverse;
  reverse.kind = step.kind;
  reverse.caption = step.caption;
  reverse.sel_before = step.sel_after;
  reverse.sel_after = step.sel_before;
  index_to_item(std::max(0, step.sel_after.caret), reverse.caret_item, reverse.caret_offs);
  for (auto it = step.actions.rbegin(); it != step.actions.rend(); ++it) {
    TznRVUndoAction a;
    a.first_para = it->first_para;
    a.before_paras = it->after_paras;
    a.after_paras = it->before_paras;
    a.head = it->head;
    a.tail = it->tail;
    // Moving the items out is possible only now that the loop above has finished with them.
    a.before = std::move(it->after);
    a.after = std::move(it->before);
    reverse.actions.push_back(std::move(a));
  }
  // Pushed directly and not through record, which would clear the redo list.
  if (!to.ignoring()) to.push(std::move(reverse));
  return true;
}

bool TznRVDocument::undo_step(int* first_item, int* last_item) { return apply_step(m_undo, m_redo, first_item, last_item); }

bool TznRVDocument::redo_step(int* first_item, int* last_item) { return apply_step(m_redo, m_undo, first_item, last_item); }

// ---------------------------------------------------------------- search

bool TznRVDocument::search_text(const QString& text, bool forward, bool ignore_case) {
  if (text.isEmpty() || m_items.empty()) return false;
  // Searching the joined text lets a match span items of different styles, and paragraphs too if
  // the text sought contains an LF.
  const QString all = get_text();
  const Qt::CaseSensitivity cs = ignore_case ? Qt::CaseInsensitive : Qt::CaseSensitive;
  int found;
  if (forward) {
    // Starts at the end of the selection, so repeating the search goes on to the next match. It
    // does not wrap around.
    found = int(all.indexOf(text, sel_end_index(), cs));
  } else {
    const int from = sel_start_index() - int(text.size());
    // A match has to end at or before the selection's start, so it may begin at most its own
    // length earlier. A negative from is caught here because lastIndexOf would count it from the
    // end of the text.
    found = from < 0 ? -1 : int(all.lastIndexOf(text, from, cs));
  }
  if (found < 0) return false;
  m_sel = selection_at(found, found + int(text.size()));
  return true;
}

}  // namespace plat
