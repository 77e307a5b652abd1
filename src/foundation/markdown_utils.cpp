#include "foundation/markdown_utils.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace {

constexpr char16_t kTab = u'\t';
constexpr char16_t kBlank = u' ';
constexpr char16_t kBullet = u'\u2022';

bool is_word_char(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool is_link_terminator(char16_t c) {
  switch (c) {
    case u' ': case u'(': case u')': case u'<': case u'>': case u'{': case u'}':
    case u'\uFF08': case u'\uFF09':  // full-width parentheses
      return true;
    default:
      return false;
  }
}

bool is_address_extra(char16_t c) {
  switch (c) {
    case u'!': case u'#': case u'$': case u'%': case u'&': case u'+': case u'-': case u'.':
    case u'/': case u'=': case u'?': case u'^': case u'_': case u'`': case u'{': case u'|':
    case u'}': case u'~':
      return true;
    default:
      return false;
  }
}

bool is_host_trailer(char16_t c) { return c == u'-' || c == u'.'; }

// Blanks and control characters, as trimmed from block prefixes and dividers.
bool is_trim_char(char16_t c) { return c <= 0x20; }

bool is_run_char(char16_t c) { return c == kTab || c == kBlank; }

int leading_run_length(const QString& text) {
  int n = 0;
  while (n < text.size() && is_run_char(text[n].unicode())) ++n;
  return n;
}

QString trim_left(const QString& text) {
  int i = 0;
  while (i < text.size() && is_trim_char(text[i].unicode())) ++i;
  return text.mid(i);
}

QString trim_both(const QString& text) {
  int b = 0, e = int(text.size());
  while (b < e && is_trim_char(text[b].unicode())) ++b;
  while (e > b && is_trim_char(text[e - 1].unicode())) --e;
  return text.mid(b, e - b);
}

// Removes up to `max` leading copies of `c`, then the leading blanks and control characters.
QString strip_prefix_char(const QString& text, QChar c, int max) {
  int i = 0;
  while (i < max && i < text.size() && text[i] == c) ++i;
  return trim_left(text.mid(i));
}

// A whole number of decimal digits (leading zeros allowed) that fits an int, else -1.
int parse_number(QStringView digits) {
  if (digits.isEmpty()) return -1;
  qint64 v = 0;
  for (QChar ch : digits) {
    const char16_t c = ch.unicode();
    if (c < u'0' || c > u'9') return -1;
    v = v * 10 + (c - u'0');
    if (v > std::numeric_limits<int>::max()) return -1;
  }
  return int(v);
}

// Ordered item: the run of TABs and blanks, then a number up to the first ". " of the line.
struct OrderedItem {
  int level = 0;
  int number = -1;
  int dot = -1;  // 0-based index of the first ". "
};

OrderedItem parse_ordered(const QString& text) {
  OrderedItem item;
  item.level = leading_run_length(text);
  item.dot = int(text.indexOf(QLatin1String(". ")));
  if (item.dot >= item.level) item.number = parse_number(QStringView(text).mid(item.level, item.dot - item.level));
  return item;
}

// An inline mark is identified by its character and its length (1 or 2).
struct Mark {
  char16_t ch = 0;
  int len = 0;
};

int span_style(Mark m) {
  switch (m.ch) {
    case u'*': case u'_': return m.len == 2 ? TS_BOLD : TS_ITALIC;
    case u'`': return TS_CODE;
    case u'+': return TS_COMMENT;
    case u'~': return TS_DELETE;
    default: return TS_MARKED;
  }
}

// Every mark style is its span style + 1.
int mark_style(Mark m) { return span_style(m) + 1; }

bool is_pair_char(char16_t c) { return c == u'*' || c == u'_' || c == u'+' || c == u'~' || c == u':'; }

// The mark starting at a position, from the character there and the next one.
Mark mark_at(char16_t c, char16_t n) {
  if (c == n && is_pair_char(c)) return {c, 2};
  if (c == u'*' || c == u'_' || c == u'`') return {c, 1};
  return {};
}

struct OpenMark {
  Mark mark;
  int content_start;
};

// One scan of a line. Positions are 1-based; the character at 0 or past the end reads as 0,
// which belongs to no class and matches no mark.
class InlineScanner {
 public:
  InlineScanner(const QString& text, int from, TznMarkdownUtils::ScanMode mode)
      : m_text(text), m_len(int(text.size())), m_from(std::max(1, from)), m_mode(mode) {}

  TznMarkdownRanges run() {
    int p = m_from;
    while (p <= m_len) {
      const char16_t c = at(p);
      const bool was_link = m_link, was_email = m_email;
      const int k = step(p);
      if (m_link != was_link) {
        if (m_link) {
          int s = p;
          while (s - 1 >= m_from && is_word_char(at(s - 1))) --s;
          m_link_start = s;
        } else {
          if (m_link_start >= 1) m_ranges.append({m_link_start, p - m_link_start, TS_URL});
          m_link_start = -1;
        }
      } else if (m_email != was_email) {
        if (m_email) {
          start_email(p);
        } else if (m_email_start >= 1) {
          end_email(p, c);
        }
      }
      p += k;
    }
    finish();
    return std::move(m_ranges);
  }

 private:
  char16_t at(int pos) const { return pos >= 1 && pos <= m_len ? m_text[pos - 1].unicode() : char16_t(0); }

  bool in_code() const { return !m_stack.empty() && m_stack.back().mark.ch == u'`'; }

  // One step at p; returns the number of characters consumed (0 re-reads the character).
  int step(int p) {
    const char16_t c = at(p), n = at(p + 1);
    if (!(m_mode == TznMarkdownUtils::ScanMode::CodeHidesLinks && in_code())) {
      if (!m_link && c == u':' && n == u'/' && at(p + 2) == u'/') {
        m_link = true;
        return 3;
      }
      if (m_link) {
        if (is_link_terminator(c)) {
          m_link = false;
          return 1;
        }
        if (c == u'*' || (c == n && (c == u'_' || c == u'+' || c == u'~' || c == u':'))) {
          m_link = false;
          return mark_rules(p, c, n);
        }
        return 1;
      }
      if (!m_email && c == u'@') {
        m_email = true;
        return 1;
      }
      if (m_email) {
        if (c == u'*' || (c == n && (c == u'+' || c == u'~' || c == u':'))) {
          m_email = false;
          return 0;
        }
        if (is_word_char(c) || c == u'-' || c == u'.') return 1;
        m_email = false;
        // The address ends before this character: it is settled before the mark rules record
        // anything here, so that a mark right after the address (a closing backtick, say)
        // stays.
        if (m_email_start >= 1) end_email(p, c);
      }
    }
    return mark_rules(p, c, n);
  }

  int mark_rules(int p, char16_t c, char16_t n) {
    const bool code = in_code();
    if (c == u'\\' && !code) {
      m_ranges.append({p, 1, TS_ESCAPE_FLAG});
      return 2;
    }
    if (!m_stack.empty()) {
      const OpenMark top = m_stack.back();
      if (c == top.mark.ch && (top.mark.len == 1 || n == top.mark.ch)) {
        m_stack.pop_back();
        if (p > top.content_start) m_ranges.append({top.content_start, p - top.content_start, span_style(top.mark)});
        m_ranges.append({p, top.mark.len, mark_style(top.mark)});
        return top.mark.len;
      }
    }
    if (code) return 1;
    const Mark m = mark_at(c, n);
    if (m.len == 0) return 1;
    m_stack.push_back({m, p + m.len});
    m_ranges.append({p, m.len, mark_style(m)});
    return m.len;
  }

  // The "@" at p turned the e-mail flag on: find where the address begins. An address never
  // begins with an extra, so the start is the leftmost word character of the run passed.
  void start_email(int p) {
    int start = -1;
    for (int q = p - 1; q >= m_from; --q) {
      const char16_t c = at(q);
      if (is_word_char(c)) {
        start = q;
      } else if (!is_address_extra(c)) {
        break;
      }
    }
    if (start < 1) {
      m_email = false;
      m_email_start = m_at_pos = -1;
      return;
    }
    m_email_start = start;
    m_at_pos = p;
  }

  // The host of the current address: the text after the "@" before `end` (exclusive), with
  // trailing "-" and "." removed.
  int host_length(int end) const {
    int e = end;
    while (e - 1 > m_at_pos && is_host_trailer(at(e - 1))) --e;
    return e - 1 - m_at_pos;
  }

  bool host_has_dot(int host_len) const {
    for (int q = m_at_pos + 1; q <= m_at_pos + host_len; ++q)
      if (at(q) == u'.') return true;
    return false;
  }

  void end_email(int p, char16_t c) {
    const int host_len = host_length(p);
    if (host_has_dot(host_len)) {
      accept_email(host_len);
    } else if (c == u'@') {
      m_email = true;
      m_email_start = m_at_pos = -1;
      start_email(p);
    } else {
      m_email_start = m_at_pos = -1;
    }
  }

  // An accepted address replaces whatever was recorded inside it. Marks that can occur inside
  // an address ("_", "__", "++", "~~", "::") and were opened in it are dropped unclosed.
  void accept_email(int host_len) {
    while (!m_stack.empty() && m_stack.back().content_start > m_email_start) {
      const char16_t ch = m_stack.back().mark.ch;
      if (ch == u'*' || ch == u'`') break;
      m_stack.pop_back();
    }
    while (!m_ranges.empty() && m_ranges.back().start > m_email_start) m_ranges.removeLast();
    m_ranges.append({m_email_start, m_at_pos + host_len - m_email_start + 1, TS_URL});
    m_email_start = m_at_pos = -1;
  }

  void finish() {
    if (m_link && m_link_start >= 1) {
      m_ranges.append({m_link_start, m_len - m_link_start + 1, TS_URL});
    } else if (m_email && m_email_start >= 1) {
      const int host_len = host_length(m_len + 1);
      if (host_has_dot(host_len)) accept_email(host_len);
    }
    while (!m_stack.empty()) {
      const OpenMark top = m_stack.back();
      m_stack.pop_back();
      if (top.content_start <= m_len)
        m_ranges.append({top.content_start, m_len - top.content_start + 1, span_style(top.mark)});
    }
  }

  const QString& m_text;
  const int m_len;
  const int m_from;
  const TznMarkdownUtils::ScanMode m_mode;
  bool m_link = false;
  bool m_email = false;
  int m_link_start = -1;
  int m_email_start = -1;
  int m_at_pos = -1;
  std::vector<OpenMark> m_stack;
  TznMarkdownRanges m_ranges;
};

// The start positions of a list of ranges in a segment tree (maximum and minimum per node), so
// that the quicksort's scans can jump to the next range starting at or after a value (or the
// previous one starting at or before it) instead of stepping. A pivot that cuts off only a few
// ranges at a time (deeply nested marks left open at the end of a line record long runs of
// descending starts) would otherwise make the sort quadratic.
class StartIndex {
 public:
  explicit StartIndex(const TznMarkdownRanges& a) {
    while (m_leaves < a.size()) m_leaves *= 2;
    m_max.assign(size_t(2 * m_leaves), std::numeric_limits<int>::min());
    m_min.assign(size_t(2 * m_leaves), std::numeric_limits<int>::max());
    for (int i = 0; i < a.size(); ++i) m_max[size_t(m_leaves + i)] = m_min[size_t(m_leaves + i)] = a[i].start;
    for (int k = m_leaves - 1; k >= 1; --k) pull(k);
  }

  void set(int i, int start) {
    int k = m_leaves + i;
    m_max[size_t(k)] = m_min[size_t(k)] = start;
    for (k /= 2; k >= 1; k /= 2) pull(k);
  }

  // The first index at or after `from` whose start is at least `v`, -1 when none.
  int first_at_least(int from, int v) const { return first(1, 0, m_leaves - 1, from, v); }
  // The last index at or before `to` whose start is at most `v`, -1 when none.
  int last_at_most(int to, int v) const { return last(1, 0, m_leaves - 1, to, v); }

 private:
  void pull(int k) {
    m_max[size_t(k)] = std::max(m_max[size_t(2 * k)], m_max[size_t(2 * k + 1)]);
    m_min[size_t(k)] = std::min(m_min[size_t(2 * k)], m_min[size_t(2 * k + 1)]);
  }

  int first(int k, int lo, int hi, int from, int v) const {
    if (hi < from || m_max[size_t(k)] < v) return -1;
    if (lo == hi) return lo;
    const int mid = (lo + hi) / 2;
    const int found = first(2 * k, lo, mid, from, v);
    return found >= 0 ? found : first(2 * k + 1, mid + 1, hi, from, v);
  }

  int last(int k, int lo, int hi, int to, int v) const {
    if (lo > to || m_min[size_t(k)] > v) return -1;
    if (lo == hi) return lo;
    const int mid = (lo + hi) / 2;
    const int found = last(2 * k + 1, mid + 1, hi, to, v);
    return found >= 0 ? found : last(2 * k, lo, mid, to, v);
  }

  int m_leaves = 1;
  std::vector<int> m_max, m_min;
};

// Quicksort by start position. Ranges with equal starts end in the order this exact procedure
// leaves them, which decides the runs; do not replace it by a library sort. With `index` the
// scans jump where they would step; the swaps, and so the result, are the same.
void quick_sort(TznMarkdownRanges& a, int l, int r, StartIndex* index) {
  auto swap_at = [&](int x, int y) {
    std::swap(a[x], a[y]);
    if (index) {
      index->set(x, a[x].start);
      index->set(y, a[y].start);
    }
  };
  while (l < r) {
    if (r - l == 1) {
      if (a[l].start > a[r].start) swap_at(l, r);
      return;
    }
    const int pivot = a[(l + r) / 2].start;
    int i = l, j = r;
    do {
      // Both scans stop inside l..r: at the pivot on the first pass, later at the ranges just
      // swapped.
      if (index) {
        i = index->first_at_least(i, pivot);
        j = index->last_at_most(j, pivot);
      } else {
        while (a[i].start < pivot) ++i;
        while (a[j].start > pivot) --j;
      }
      if (i <= j) {
        if (i != j) swap_at(i, j);
        ++i;
        --j;
      }
    } while (i <= j);
    // The two parts are disjoint, so the order they are sorted in does not matter: recurse
    // into the smaller one and loop on the larger, which keeps the depth logarithmic.
    if (j - l < r - i) {
      quick_sort(a, l, j, index);
      l = i;
    } else {
      quick_sort(a, i, r, index);
      r = j;
    }
  }
}

struct FormatName {
  int style;
  const char* name;
};

constexpr FormatName kFormatNames[] = {
    {TS_NORMAL, "normal"},          {TS_BOLD, "bold"},         {TS_BOLD_FLAG, "boldflag"},
    {TS_ITALIC, "italic"},          {TS_ITALIC_FLAG, "italicflag"}, {TS_URL, "url"},
    {TS_ESCAPE_FLAG, "escapeflag"}, {TS_CODE, "code"},         {TS_CODE_FLAG, "codeflag"},
    {TS_COMMENT, "comment"},        {TS_COMMENT_FLAG, "commentflag"}, {TS_DELETE, "delete"},
    {TS_DELETE_FLAG, "deleteflag"}, {TS_MARKED, "marked"},     {TS_MARKED_FLAG, "markedflag"},
};

}  // namespace

// ---- line classes

int TznMarkdownUtils::is_heading(const QString& text) {
  int level = 0;
  is_heading(text, level);
  return level;
}

bool TznMarkdownUtils::is_heading(const QString& text, int& level) {
  // Only the prefix of exactly the leading run of "#" can match.
  int n = 0;
  while (n < 7 && n < text.size() && text[n] == u'#') ++n;
  level = n >= 1 && n <= 6 && n < text.size() && text[n] == kBlank ? n : 0;
  return level > 0;
}

int TznMarkdownUtils::is_list(const QString& text) {
  int level = -1;
  is_list(text, level);
  return level;
}

bool TznMarkdownUtils::is_list(const QString& text, int& level) {
  const int n = leading_run_length(text);
  level = -1;
  if (n + 1 >= text.size() || text[n + 1] != kBlank) return false;
  const char16_t b = text[n].unicode();
  if (b != u'-' && b != u'+' && b != u'*' && b != kBullet) return false;
  level = n;
  return true;
}

int TznMarkdownUtils::is_ordered_list(const QString& text) { return parse_ordered(text).number; }

bool TznMarkdownUtils::is_ordered_list(const QString& text, int& level, int& number) {
  const OrderedItem item = parse_ordered(text);
  level = item.level;
  number = item.number;
  return number >= 0;
}

bool TznMarkdownUtils::is_quotes(const QString& text) { return text.startsWith(QLatin1String("> ")); }

bool TznMarkdownUtils::is_codeblock(const QString& text) { return text.startsWith(QLatin1String("`` ")); }

bool TznMarkdownUtils::is_commentblock(const QString& text) { return text.startsWith(QLatin1String("%% ")); }

bool TznMarkdownUtils::is_separator(const QString& text) {
  if (text.size() < 2) return false;
  for (const char* lead : {"---", "***", "___"}) {
    if (text.startsWith(QLatin1String(lead))) {
      QString rest = text;
      rest.remove(QLatin1Char(lead[0]));
      return trim_both(rest).isEmpty();
    }
  }
  return false;
}

// ---- the editor's styling of a line

TznMarkdownLineStyle TznMarkdownUtils::style_line(const QString& line) {
  TznMarkdownLineStyle s;
  const int len = int(line.size());
  if (len == 0) return s;
  if (is_separator(line)) {
    s.para_style = PS_SEPARATOR;
    s.default_style = TS_SEPARATOR;
    s.ranges.append({1, len, TS_SEPARATOR});
    s.runs = s.ranges;
    return s;
  }
  // A heading, quote or block line: its prefix, then its text in the default style.
  int scan_from = 1;
  auto block = [&](int prefix_len, int flag_style, int para_style, int default_style, bool scan) {
    s.ranges.append({1, prefix_len, flag_style});
    s.para_style = para_style;
    s.default_style = default_style;
    s.text_start = prefix_len + 1;
    scan_from = scan ? prefix_len + 1 : 0;
  };
  int level = 0, number = -1;
  if (is_heading(line, level)) {
    block(level + 1, TS_HEADING1_FLAG + level - 1, PS_HEADING1 + level - 1, TS_HEADING1 + level - 1, true);
    s.level = level;
  } else if (line.startsWith(u'#')) {
    // "#" without a heading prefix: plain text.
  } else if (is_quotes(line)) {
    block(2, TS_QUOTE_FLAG, PS_QUOTE, TS_QUOTE, true);
  } else if (is_commentblock(line)) {
    block(3, TS_COMMENTBLOCK_FLAG, PS_COMMENTBLOCK, TS_COMMENTBLOCK, true);
  } else if (is_codeblock(line)) {
    block(3, TS_CODEBLOCK_FLAG, PS_CODEBLOCK, TS_CODEBLOCK, false);  // the rest is one run
  } else if (is_list(line, level)) {
    s.ranges.append({1, level + 2, TS_ULIST_FLAG});
    s.para_style = PS_ULIST0 + std::min(level, PS_ULIST19 - PS_ULIST0);
    s.level = level;
    s.text_start = scan_from = level + 3;
  } else if (is_ordered_list(line, level, number)) {
    const int digits = int(line.indexOf(QLatin1String(". "), level)) - level;
    s.ranges.append({level + 1, digits + 2, TS_OLIST_NUMBER});
    if (level > 0) s.ranges.append({1, level, TS_HIDDEN});
    s.para_style = number > 9 ? PS_OLIST_WIDE : PS_OLIST;
    s.level = level;
    s.number = number;
    s.text_start = scan_from = level + digits + 3;
  }
  if (scan_from > 0 && scan_from <= len) s.ranges += scan_inline(line, scan_from, ScanMode::CodeHidesLinks);
  s.runs = ranges_to_runs(s.ranges, len, s.default_style);
  return s;
}

// ---- scanner and runs

TznMarkdownRanges TznMarkdownUtils::scan_inline(const QString& text, int from, ScanMode mode) {
  return InlineScanner(text, from, mode).run();
}

void TznMarkdownUtils::sort_ranges(TznMarkdownRanges& ranges) {
  // Ordinary lines record a handful of ranges; only long ones are worth the index.
  constexpr int kIndexFrom = 64;
  if (ranges.size() < kIndexFrom) {
    quick_sort(ranges, 0, int(ranges.size()) - 1, nullptr);
    return;
  }
  StartIndex index(ranges);
  quick_sort(ranges, 0, int(ranges.size()) - 1, &index);
}

// Where a range starts inside the one before it, the earlier range's run stops there and its
// style waits in `pending`, with the end of its range, for the text after the inner range. A
// pending style fills the gaps up to the end of its own range and no further: the text of a
// bold span holding two escapes ("**2 \\* 3 \\* 4**") stays bold after the second escape, and
// text past the span's end is never bold. Ties at one start position give an empty run to
// whichever range the sort put first.
//
// Every run begins where the text already emitted ends (`covered`): a pair of adjacent equal
// ranges merged into one run may be followed by a range that starts inside the second of them
// (for "_*" at the end of a line), and emitting it from its own start would repeat characters.
// For every other arrangement this changes nothing.
TznMarkdownRanges TznMarkdownUtils::ranges_to_runs(TznMarkdownRanges ranges, int line_length, int default_style) {
  sort_ranges(ranges);
  TznMarkdownRanges runs;
  int covered = 1;
  auto put = [&](int start, int end, int style) {
    const int s = std::max(start, covered);
    const int e = std::max(s, end);
    runs.append({s, e - s, style});
    covered = e;
  };
  struct Pending {
    int style;
    int end;  // first position after its range
  };
  std::vector<Pending> pending;  // ranges cut short by a range starting inside them, innermost last
  // The gap [start, end) takes the innermost pending style whose range still covers it, and the
  // default style where none does.
  auto fill_gap = [&](int start, int end) {
    int a = std::max(start, covered);
    while (a < end) {
      while (!pending.empty() && pending.back().end <= a) pending.pop_back();
      if (pending.empty()) {
        put(a, end, default_style);
        return;
      }
      const int e = std::min(end, pending.back().end);
      put(a, e, pending.back().style);
      a = e;
    }
  };
  std::vector<bool> merged(size_t(ranges.size()), false);
  int from = 1;
  for (int i = 0; i < ranges.size(); ++i) {
    const TznMarkdownRange& r = ranges[i];
    if (merged[size_t(i)]) {
      from = r.end();
      continue;
    }
    if (std::max(from, covered) < r.start) fill_gap(from, r.start);
    const TznMarkdownRange* next = i + 1 < ranges.size() ? &ranges[i + 1] : nullptr;
    if (next && next->start == r.end() && next->style == r.style) {
      put(r.start, next->end(), r.style);
      merged[size_t(i + 1)] = true;
    } else if (next && next->start < r.end()) {
      put(r.start, next->start, r.style);
      pending.push_back({r.style, r.end()});
    } else {
      put(r.start, r.end(), r.style);
    }
    from = r.end();
  }
  if (std::max(from, covered) <= line_length) fill_gap(from, line_length + 1);
  return runs;
}

int TznMarkdownUtils::process_line_text(const QString& text, TznMarkdownTextItems& list) {
  const TznMarkdownRanges runs = ranges_to_runs(scan_inline(text), int(text.size()), TS_NORMAL);
  for (const TznMarkdownRange& run : runs) {
    TznMarkdownTextItem item;
    item.format = format_name(run.style);
    item.delete_ = run.style == TS_DELETE;
    item.comment = run.style == TS_COMMENT;
    item.text = text.mid(run.start - 1, run.length);
    list.append(std::move(item));
  }
  return int(list.size());
}

TznMarkdownTextItems TznMarkdownUtils::process_line_text(const QString& text) {
  TznMarkdownTextItems list;
  process_line_text(text, list);
  return list;
}

// ---- plain text

QString TznMarkdownUtils::text_without_para_markup(const QString& text, QString& para_flag) {
  if (is_separator(text)) {
    para_flag = QStringLiteral("---");
    return QString();
  }
  if (const int level = is_heading(text); level > 0) {
    para_flag = QString(level, u'#') + QLatin1Char(' ');
    return strip_prefix_char(text, u'#', 6);
  }
  if (is_quotes(text)) {
    para_flag = QStringLiteral("> ");
    return strip_prefix_char(text, u'>', 1);
  }
  if (is_codeblock(text)) {
    para_flag = QStringLiteral("`` ");
    return strip_prefix_char(text, u'`', 2);
  }
  if (is_commentblock(text)) {
    para_flag = QStringLiteral("%% ");
    return strip_prefix_char(text, u'%', 2);
  }
  if (const int level = is_list(text); level >= 0) {
    para_flag = QString(level, kTab) + QLatin1String("- ");
    return text.mid(level + 2);
  }
  if (const OrderedItem item = parse_ordered(text); item.number >= 0) {
    para_flag = QString(item.level, kTab) + text.mid(item.level, item.dot - item.level) +
                QLatin1String(". ");
    return text.mid(item.dot + 2);
  }
  para_flag.clear();
  return text;
}

QString TznMarkdownUtils::text_without_markup(const QString& text, bool including_comment_text) {
  // Dividers and ordered items keep their text; every other block prefix goes. The line
  // classes exclude each other, so the prefix split is the one of text_without_para_markup.
  QString flag;
  const QString body = is_separator(text) || is_ordered_list(text) >= 0 ? text : text_without_para_markup(text, flag);
  QString result;
  for (const TznMarkdownTextItem& item : process_line_text(body)) {
    if (item.format.endsWith(QLatin1String("flag"))) continue;
    if (item.comment && !including_comment_text) continue;
    result += item.text;
  }
  return result;
}

// ---- style names

QString TznMarkdownUtils::format_name(int text_style) {
  for (const FormatName& f : kFormatNames)
    if (f.style == text_style) return QString::fromLatin1(f.name);
  return QString();
}

int TznMarkdownUtils::style_of_format(const QString& format) {
  for (const FormatName& f : kFormatNames)
    if (format == QLatin1String(f.name)) return f.style;
  return -1;
}
