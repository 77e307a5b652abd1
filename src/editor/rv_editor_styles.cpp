// The sheet editor's style set, measures and badge fonts, the caret rule and the scrolling
// margins.
//
// The control scales its content by the window's PPI itself (points for text, 96-PPI pixels for
// paragraph lengths), so the style set holds 96-PPI values: widths are measured at 96 PPI; the
// line heights, badge and line-number measures are device pixels at the form's PPI, as the
// painting uses them.
#include <QFontMetrics>
#include <QPalette>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "editor/rv_editor.h"
#include "foundation/options.h"
#include "foundation/theme.h"
#include "foundation/utils.h"

using plat::TznRVParaStyle;
using plat::TznRVStyle;
using plat::TznRVTextStyle;

namespace {

// Turns the font, size, spacing and colour options into the tables of text and paragraph styles
// that the sheet editor lays out and paints with, and keeps the caret and the scroll position in
// line with them. reset_rvs rebuilds everything in a fixed order: text styles, measured line
// height, paragraph styles, derived list styles, badge fonts and last the margins. theme_changed
// runs it again because colours are copied into the styles. Between resets, ulist_para_style adds
// derived list styles and records them in two dictionaries, from which the next reset restores
// them at the same numbers. The caret rule works on the same style numbers, moving the caret out
// of block prefixes.
const QString kMeasureText = QStringLiteral("gH我😋");

// Goes through the control's own make_font, so a measured font is built the same way as one made
// from a text style. Pass 96 for widths that go into paragraph styles and the form's PPI for
// device-pixel measures.
QFont font_at(const QString& name, double size_pt, int ppi, bool bold = false) {
  TznRVTextStyle s;
  s.font_name = name;
  s.size = size_pt;
  s.bold = bold;
  return TznRVStyle::make_font(s, ppi);
}

int width_of(const QString& text, const QFont& font) { return QFontMetrics(font).horizontalAdvance(text); }

// The height of one laid-out line of the text, fallback fonts included, as the control lays
// out a paragraph.
int height_of(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  // The huge width keeps the text on one line; a wrapped sample would give the height of its first
  // part only.
  if (line.isValid()) line.setLineWidth(1e6);
  layout.endLayout();
  // Rounds up so that a fractional height is not cut off: 18.2 becomes 19. The plain font metrics
  // serve only when the layout yields no line.
  return line.isValid() ? int(std::ceil(line.height())) : QFontMetrics(font).height();
}

// Decides by family name alone, case-sensitively: a full match, then a known ending, then a known
// beginning. The answer only selects how the first-line indent is measured in reset_rvs.
bool is_cjk_font(const QString& name) {
  static const QStringList exact = {QStringLiteral("Microsoft Yahei UI"), QStringLiteral("Microsoft Yahei"),
                                    QStringLiteral("微软雅黑"), QStringLiteral("霞鹜文楷")};
  if (exact.contains(name)) return true;
  for (const QString& end : {QStringLiteral("宋体"), QStringLiteral("楷体"), QStringLiteral("黑体")})
    if (name.endsWith(end)) return true;
  for (const QString& begin : {QStringLiteral("思源黑体"), QStringLiteral("华文"), QStringLiteral("方正")})
    if (name.startsWith(begin)) return true;
  return false;
}

}  // namespace

// Levels 4 to 6 are set in the body size by reset_rvs, so they share the standard height, as does
// any other value. The heights are current only after reset_rvs has run.
int TznRVEditor::heading_line_height(int level) const {
  switch (level) {
    case 1: return m_heading1_line_height;
    case 2: return m_heading2_line_height;
    case 3: return m_heading3_line_height;
    default: return m_standard_line_height;
  }
}

// The style number indexes the table directly, so reset_rvs must have sized the table first.
// Fields not listed here keep the defaults given by that assignment.
void TznRVEditor::set_text_style(int style, const QColor& color, const QString& font_name, double size, bool hidden,
                                 bool strike_out, bool underline, bool italic, bool bold, const QColor& background) {
  TznRVTextStyle& s = rvs().text_styles[size_t(style)];
  s.font_name = font_name;
  s.size = size;
  s.color = color;
  s.back_color = background;
  s.hidden = hidden;
  s.strike_out = strike_out;
  s.underline = underline;
  s.italic = italic;
  s.bold = bold;
}

// Reads line_spacing from the style already in the table instead of setting it, and uses
// m_standard_line_height for blocks with a background. Both must therefore be in place before the
// first call.
void TznRVEditor::set_para_style(int style, int left_indent, const QColor& background, int first_indent,
                                 int right_indent) {
  TznRVParaStyle& s = rvs().para_styles[size_t(style)];
  s.left_indent = left_indent;
  s.first_indent = first_indent;
  s.right_indent = right_indent;
  s.background = background;
  s.border_top_offset = s.border_bottom_offset = 0;
  // A block background also covers half of the extra line spacing above and below its text.
  if (background.isValid() && s.line_spacing >= 101) {
    // The height is in device pixels but the style wants 96-PPI values, hence the division, held
    // at 1 or more. With spacing 150, a height of 40 and scale(1) giving 2: 50 / 200 × 40 = 10,
    // and 10 / 2 = 5, so the offsets are 5 and -5.
    const int d = int(std::trunc((s.line_spacing - 100) / 200.0 * m_standard_line_height)) / std::max(1, scale(1, m_form));
    s.border_top_offset = d;
    s.border_bottom_offset = -d;
    m_block_offs = scale(d, m_form);
  }
}

void TznRVEditor::reset_rvs() {
  const TznOption* o = option();
  const TznColors* c = colors();
  const QString body = o->font_name(), fixed = o->fixed_width_font_name();
  const int size = o->font_size();
  const int heading_size[3] = {o->font_size_heading1(), o->font_size_heading2(), o->font_size_heading3()};
  const int line_spacing = o->line_height();
  const int ppi = form_ppi();
  set_ppi(ppi);
  set_caret_width(scale(2, m_form));
  set_caret_extra_height(scale(2, m_form));

  // set_para_style writes this only for a block background with spacing above 100, so without the
  // reset a value from a wider spacing would linger.
  m_block_offs = 0;
  plat::TznRVStyle& set = rvs();
  set.text_styles.assign(TS_LAST + 1, TznRVTextStyle{});

  // The derived list styles, by number, to be rebuilt at the same numbers.
  QList<TznCustomParaInfo> customs;
  // Turns the dictionary round, from key to number into number, level and key, since the rebuild
  // below goes by number.
  for (auto it = m_ulist_paras.cbegin(); it != m_ulist_paras.cend(); ++it)
    customs.append({it.value(), m_ulist_paras_level.value(it.value()), it.key()});
  // The rebuild walks the numbers upwards with a single index into this list, and takes the last
  // entry as the highest number.
  std::sort(customs.begin(), customs.end(), [](const auto& a, const auto& b) { return a.para_no < b.para_no; });
  // A copy, taken before the assign below discards the derived styles; numbers without a
  // dictionary entry are refilled from it.
  const std::vector<TznRVParaStyle> old_paras = set.para_styles;
  TznRVParaStyle base;
  base.line_spacing = line_spacing;
  // Each fixed style starts with the user's line spacing, which set_para_style relies on.
  set.para_styles.assign(PS_LAST + 1, base);

  const QColor none;
  const QColor headings = c->editor_headings(), flag = c->editor_flag(), code = c->editor_code_text();
  set_text_style(TS_NORMAL, c->editor_text(), body, size, false, false, false, false, false, none);
  // The heading, heading flag and paragraph constants must each be six consecutive numbers. Levels
  // 1 to 3 have their own sizes, the others use the body size.
  for (int k = 0; k < 6; ++k) {
    const double hs = k < 3 ? heading_size[k] : size;
    set_text_style(TS_HEADING1 + k, headings, body, hs, false, false, false, false, true, none);
    set_text_style(TS_HEADING1_FLAG + k, none, body, hs, false, false, false, false, false, none);
  }
  set_text_style(TS_BOLD, c->editor_bold_text(), body, size, false, false, false, false, true, none);
  set_text_style(TS_BOLD_FLAG, c->editor_bold_flag(), body, size, false, false, false, false, false, none);
  set_text_style(TS_ITALIC, c->editor_italic_text(), body, size, false, false, false, true, false, none);
  set_text_style(TS_ITALIC_FLAG, c->editor_italic_flag(), body, size, false, false, false, false, false, none);
  set_text_style(TS_SEPARATOR, flag, body, size, false, false, false, false, false, none);
  set_text_style(TS_URL, headings, body, size, false, false, false, false, false, none);
  set_text_style(TS_PENDING_FLAG, flag, body, size, false, false, false, false, false, none);
  set_text_style(TS_ESCAPE_FLAG, flag, body, size, false, false, false, false, false, none);
  set_text_style(TS_QUOTE, headings, body, size, false, false, false, false, false, none);
  // Block flags use the fixed font even where the block's text uses the body font, because the
  // hanging indents below are measured in that font and size. Changing one without the other would
  // move the text off its indent.
  set_text_style(TS_QUOTE_FLAG, none, fixed, size, false, false, false, false, false, none);
  set_text_style(TS_CODEBLOCK, code, fixed, size, false, false, false, false, false, none);
  set_text_style(TS_CODEBLOCK_FLAG, none, fixed, size, false, false, false, false, false, none);
  set_text_style(TS_CODE, code, fixed, size, false, false, false, false, false, c->editor_code_background());
  set_text_style(TS_CODE_FLAG, code, fixed, size, false, false, false, false, false, c->editor_code_background());
  set_text_style(TS_COMMENTBLOCK, c->editor_commentblock_text(), body, size, false, false, false, false, false, none);
  set_text_style(TS_COMMENTBLOCK_FLAG, none, fixed, size, false, false, false, false, false, none);
  set_text_style(TS_COMMENT, c->editor_comment_text(), body, size, false, false, false, false, false, none);
  set_text_style(TS_COMMENT_FLAG, c->editor_comment_flag(), body, size, false, false, false, false, false, none);
  set_text_style(TS_DELETE, c->editor_delete_text(), body, size, false, true, false, false, false, none);
  set_text_style(TS_DELETE_FLAG, c->editor_delete_flag(), body, size, false, false, false, false, false, none);
  set_text_style(TS_MARKED, c->editor_marked_text(), body, size, false, false, false, false, false,
                 c->editor_marked_bakcground());
  set_text_style(TS_MARKED_FLAG, c->editor_marked_flag(), body, size, false, false, false, false, false,
                 c->editor_marked_bakcground());
  set_text_style(TS_OLIST_NUMBER, headings, fixed, size, false, false, false, false, false, none);
  set_text_style(TS_ULIST_FLAG, none, fixed, size, false, false, false, false, false, none);
  set_text_style(TS_HIDDEN, none, body, size, true, false, false, false, false, none);

  // Must come before the paragraph styles, whose block offsets are computed from it. The sample
  // mixes a descender, a Chinese character and an emoji, so the height allows for fallback fonts.
  m_standard_line_height = height_of(kMeasureText, font_at(body, size, ppi));

  // Plain paragraphs: the first-line indent preference counts characters.
  int indent = 0;
  // In a CJK font a full-width character counts as two: a preference of 5 gives the width of two 我
  // and one 0. In other fonts it gives five zeros.
  if (const int chars = o->firstline_indent(); chars >= 1) {
    const QFont f = font_at(body, size, 96);
    indent = is_cjk_font(body) ? width_of(QString(chars / 2, QChar(0x6211)), f) + width_of(QString(chars % 2, u'0'), f)
                               : width_of(QString(chars, u'0'), f);
  }
  set_para_style(PS_NORMAL, 0, none, indent, 0);
  set_para_style(PS_SEPARATOR, 0, none, 0, 0);

  // Every block prefix hangs left of the text: the prefix fills the first-line indent.
  int* heading_heights[3] = {&m_heading1_line_height, &m_heading2_line_height, &m_heading3_line_height};
  for (int k = 0; k < 6; ++k) {
    const double hs = k < 3 ? heading_size[k] : size;
    if (k < 3) *heading_heights[k] = height_of(kMeasureText, font_at(body, hs, ppi));
    const QString prefix = QString(k + 1, QLatin1Char('#')) + QLatin1Char(' ');
    // Measured in the regular weight, as the heading flag style is not bold although the heading
    // text is. Level 3 hangs by the width of "### ".
    set_para_style(PS_HEADING1 + k, 0, none, -width_of(prefix, font_at(body, hs, 96)), 0);
  }
  const QFont mono = font_at(fixed, size, 96);
  set_para_style(PS_QUOTE, 0, c->editor_quotes_background(), -width_of(QStringLiteral("> "), mono), 0);
  set_para_style(PS_CODEBLOCK, 0, c->editor_code_background(), -width_of(QStringLiteral("`` "), mono), 0);
  set_para_style(PS_COMMENTBLOCK, 0, c->editor_commentblock_background(), -width_of(QStringLiteral("%% "), mono), 0);
  // Numbers up to 9 are pushed right by one digit to line up with two-digit numbers.
  const int number_width = width_of(QStringLiteral("99. "), mono);
  // With 8-pixel characters, "99. " is 32 wide and the first indent is 8 - 32 = -24: "9. " starts
  // at 8 and ends at 32. The wide style starts at 0, so "10. " ends at 32 as well.
  set_para_style(PS_OLIST, number_width, none, width_of(QStringLiteral("9"), mono) - number_width, 0);
  set_para_style(PS_OLIST_WIDE, number_width, none, -number_width, 0);
  const int bullet_width = width_of(QStringLiteral("- "), mono);
  // Twenty levels, 40 apart: level 0 has its text at 25, level 2 at 105, with the bullet hanging
  // to the left of it.
  for (int k = 0; k <= 19; ++k) set_para_style(PS_ULIST0 + k, 25 + 40 * k, none, -bullet_width, 0);

  // Derived list styles keep their numbers. A number that no dictionary names any more (the
  // dictionaries are emptied with the document, the styles are not) keeps its old style, so
  // that every number in use stays valid.
  const int blank_width = width_of(QStringLiteral(" "), mono);
  int next = 0;
  const int top = customs.isEmpty() ? PS_LAST : customs.back().para_no;
  for (int no = PS_LAST + 1; no <= top; ++no) {
    TznRVParaStyle s;
    if (next < customs.size() && customs[next].para_no == no) {
      const TznCustomParaInfo& info = customs[next];
      // Starts from the list style rebuilt just above, so new fonts and spacing reach the derived
      // styles too. Levels beyond 19 use the deepest one.
      s = set.para_styles[size_t(PS_ULIST0 + std::min(info.level, 19))];
      // The second part of the key is the number of blanks: "2_3" is level 2 with three blanks,
      // which widens the hanging indent by three blank widths.
      s.first_indent -= info.key.section(QLatin1Char('_'), 1, 1).toInt() * blank_width;
      // Keys of equal styles (levels beyond 19 with as many blanks) share one number.
      while (next < customs.size() && customs[next].para_no == no) ++next;
    } else {
      s = size_t(no) < old_paras.size() ? old_paras[size_t(no)] : base;
    }
    // Exactly one style is added for each number, in rising order, so that each lands at its own
    // number; skipping one would shift all later ones.
    set.add_para_style(s);
  }

  // Badges and line numbers.
  m_heading_flag_font = font_at(QString(), 8, ppi, true);
  // Has to precede the measuring, as it may change the font whose height and widths are stored
  // next.
  set_ui_font(m_heading_flag_font);
  m_heading_flag_height = height_of(QStringLiteral("H"), m_heading_flag_font);
  for (int k = 0; k < 6; ++k) m_heading_flag_width[k] = width_of(QStringLiteral("H%1").arg(k + 1), m_heading_flag_font);
  m_quote_flag_font = font_at(fixed, 16, ppi, true);
  m_quote_flag_height = height_of(QStringLiteral("\u201C"), m_quote_flag_font);
  m_quote_flag_width = width_of(QStringLiteral("\u201C"), m_quote_flag_font);
  m_code_flag_font = font_at(fixed, 9, ppi, true);
  m_code_flag_height = height_of(QStringLiteral("</>"), m_code_flag_font);
  m_code_flag_width = width_of(QStringLiteral("</>"), m_code_flag_font);
  // Usually half the body size but at least 9: 12 gives 9 and 24 gives 12. One particular font
  // keeps the full body size, up to 18.
  const int number_size = body == QStringLiteral("方正静蕾简体") ? std::min(size, 18) : std::max(9, size / 2);
  m_linenumber_font = font_at(body, number_size, ppi);
  m_linenumber_height = height_of(QStringLiteral("9"), m_linenumber_font);

  // Stays last, because the layout it triggers needs the finished style tables.
  set_margins(kMarginLeft, kMarginTop, kMarginRight, kMarginBottom);  // also lays out again
}

void TznRVEditor::theme_changed() {
  const TznColors* c = colors();
  QPalette pal = palette();
  pal.setColor(QPalette::Base, isEnabled() ? c->editor_background() : c->editor_disabled_background());
  setPalette(pal);
  reset_rvs();
  m_flag_color = c->editor_flag();
  m_comment_flag_index = theme_mgr()->is_dark() ? 1 : 0;
  viewport()->update();
}

// Returns the fixed style of the level when there are no extra blanks, otherwise a derived style,
// created on first use and then found by its key. The key holds the level as passed, not the
// clamped one, and reset_rvs parses it, so its format must stay the same in both places.
int TznRVEditor::ulist_para_style(int level, int blanks) {
  const int base = PS_ULIST0 + std::clamp(level, 0, 19);
  if (blanks <= 0) return base;
  const QString key = QStringLiteral("%1_%2").arg(level).arg(blanks);
  if (const auto it = m_ulist_paras.constFind(key); it != m_ulist_paras.cend()) return it.value();
  // The blanks belong to the invisible bullet item: they must not push the text right.
  const int blank_width = width_of(QStringLiteral(" "), font_at(option()->fixed_width_font_name(), option()->font_size(), 96));
  TznRVParaStyle s = rvs().para_style(base);
  // With 8-pixel blanks, three blanks turn a first indent of -16 into -40; the text's left indent
  // does not change.
  s.first_indent -= blanks * blank_width;
  const int no = rvs().find_or_add_para_style(s);
  // Both dictionaries are filled together: reset_rvs and ulist_level_of_para_style look up the
  // level by the style number.
  m_ulist_paras.insert(key, no);
  m_ulist_paras_level.insert(no, level);
  return no;
}

// Fixed styles give their level by position, derived ones through the dictionary; -1 means not a
// bullet list style.
int TznRVEditor::ulist_level_of_para_style(int style) const {
  if (style >= PS_ULIST0 && style <= PS_ULIST19) return style - PS_ULIST0;
  return m_ulist_paras_level.value(style, -1);
}

// ---------------------------------------------------------------- caret and scrolling

bool TznRVEditor::is_caret_flag_style(int style) {
  // Covers block prefixes only. Inline flags such as those of bold or code are left out, so the
  // caret may stand within them. The heading range relies on consecutive constants.
  return (style >= TS_HEADING1_FLAG && style <= TS_HEADING6_FLAG) || style == TS_QUOTE_FLAG ||
         style == TS_CODEBLOCK_FLAG || style == TS_COMMENTBLOCK_FLAG || style == TS_ULIST_FLAG;
}

// Wider than the caret rule, as it also counts hidden items; an item number out of range gives
// false.
bool TznRVEditor::is_flag_item(int item) const {
  if (item < 0 || item >= get_line_count()) return false;
  const int style = get_item_style(item);
  return is_caret_flag_style(style) || style == TS_HIDDEN;
}

// Walks back to the paragraph start and gives up at the first item with ordinary content. Text
// behind a prefix and a hidden item still starts the line; text behind a bold word does not. Item
// 0 does.
bool TznRVEditor::item_starts_line(int item) const {
  if (item < 0 || item >= get_line_count()) return false;
  for (int i = item - 1; i >= 0; --i) {
    if (is_para_start(i + 1)) return true;
    if (!is_flag_item(i)) return false;  // hidden items are flag items too
  }
  return true;
}

void TznRVEditor::change_caret(plat::TznRVCaretPlacement& pl) {
  // Acts when a check is asked for and no update is running; the force flag overrides both
  // conditions.
  if (!((pl.check_pos && m_updating == 0) || m_force_check_caret_pos)) return;
  if (pl.item < 0 || pl.item >= get_line_count()) return;
  auto inside = [this](int item, int offs) {
    // The offset just behind the flag is outside: for a two-character prefix, 2 is still inside
    // and 3 is not.
    return is_caret_flag_style(get_item_style(item)) && offs <= get_item_text_w(item).size();
  };
  bool right = !pl.moving_left;
  // Each step moves at least one character; a document holds fewer than this many.
  for (int guard = 0; inside(pl.item, pl.offs) && guard < 1 << 20; ++guard) {
    int item = pl.item, offs = pl.offs;
    // Works on copies, so a failed step leaves the placement as it was.
    if (caret_step(item, offs, right)) {
      pl.item = item;
      pl.offs = offs;
    } else if (!right) {
      right = true;  // moving left at the very first line: turn back
    } else {
      break;  // moving right with no next line: stay
    }
  }
}

void TznRVEditor::show_rectangle(const QRect& doc_rect) {
  QRect r = doc_rect;
  // Taken before any shift, so both tests below judge the original place of the rectangle.
  const int client_top = r.top() - v_scroll_pos();
  const int top_margin = scaled(kMarginTop), bottom_margin = scaled(kMarginBottom);
  // Both requests are one-shot and cleared even when no shift is needed. With a margin of 20, a
  // rectangle 15 below the top edge is moved up by 20, so the scrolling leaves space above it.
  if (m_need_adjust_visible_rect_up) {
    m_need_adjust_visible_rect_up = false;
    m_adjusted_visible_rect = true;
    if (client_top <= top_margin) r.translate(0, -top_margin);
  }
  if (m_need_adjust_visible_rect_down) {
    m_need_adjust_visible_rect_down = false;
    m_adjusted_visible_rect = true;
    if (client_top >= viewport()->height() - bottom_margin) r.translate(0, bottom_margin);
  }
  scroll_rect_into_view(r);
  // The mark is set only while the scrolling call above runs.
  m_adjusted_visible_rect = false;
}
