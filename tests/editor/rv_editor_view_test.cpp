// The sheet editor's style set, caret rule, scrolling margins and what it paints in the light
// and the dark theme.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <cmath>

#include "editor_fixture.h"
#include "foundation/options.h"
#include "foundation/theme.h"
#include "platform/ppi.h"

using namespace edtest;

namespace {

bool inside_prefix(const TznRVEditor& e) {
  const plat::TznRVSelection s = e.doc().selection();
  const int style = e.get_item_style(s.end_item);
  const bool prefix = (style >= TS_HEADING1_FLAG && style <= TS_HEADING6_FLAG) || style == TS_ULIST_FLAG ||
                      style == TS_QUOTE_FLAG || style == TS_CODEBLOCK_FLAG || style == TS_COMMENTBLOCK_FLAG;
  return prefix && s.end_offs <= e.get_item_text_w(s.end_item).size();
}

bool near(const QColor& a, const QColor& b, int tolerance = 8) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

int count_color(const QImage& img, const QRect& r, const QColor& c, int tolerance = 8) {
  int n = 0;
  for (int y = std::max(0, r.top()); y <= std::min(img.height() - 1, r.bottom()); ++y)
    for (int x = std::max(0, r.left()); x <= std::min(img.width() - 1, r.right()); ++x)
      n += near(img.pixelColor(x, y), c, tolerance) ? 1 : 0;
  return n;
}

}  // namespace

TEST(RVEditorStyles, StyleSetFollowsPreferencesAndPalette) {
  option()->set_font_size(16);
  option()->set_font_size_heading1(24);
  option()->set_line_height(160);
  TestEditor e;
  const auto& rvs = e.rvs();
  ASSERT_EQ(int(rvs.text_styles.size()), TS_LAST + 1);
  ASSERT_EQ(int(rvs.para_styles.size()), PS_LAST + 1);
  EXPECT_EQ(rvs.text_styles[TS_NORMAL].size, 16);
  EXPECT_EQ(rvs.text_styles[TS_HEADING1].size, 24);
  EXPECT_TRUE(rvs.text_styles[TS_HEADING1].bold);
  EXPECT_EQ(rvs.text_styles[TS_HEADING1].color, colors()->editor_headings());
  EXPECT_FALSE(rvs.text_styles[TS_HEADING1_FLAG].color.isValid());  // never drawn
  EXPECT_EQ(rvs.text_styles[TS_HEADING1_FLAG].size, 24);
  EXPECT_EQ(rvs.text_styles[TS_CODE].font_name, option()->fixed_width_font_name());
  EXPECT_EQ(rvs.text_styles[TS_CODE].back_color, colors()->editor_code_background());
  EXPECT_TRUE(rvs.text_styles[TS_DELETE].strike_out);
  EXPECT_TRUE(rvs.text_styles[TS_HIDDEN].hidden);
  EXPECT_EQ(rvs.text_styles[TS_MARKED_FLAG].back_color, colors()->editor_marked_bakcground());
  for (const auto& ps : rvs.para_styles) EXPECT_EQ(ps.line_spacing, 160);
  // Block backgrounds reach over half of the extra spacing: d = Trunc(0.3 x line height).
  const int d = int(std::trunc(0.3 * e.standard_line_height()));
  EXPECT_GT(d, 0);
  EXPECT_EQ(rvs.para_styles[PS_QUOTE].border_top_offset, d);
  EXPECT_EQ(rvs.para_styles[PS_QUOTE].border_bottom_offset, -d);
  EXPECT_EQ(rvs.para_styles[PS_NORMAL].border_top_offset, 0);
  EXPECT_EQ(e.block_offs(), d);
  EXPECT_EQ(rvs.para_styles[PS_QUOTE].background, colors()->editor_quotes_background());
  const QFont h1 = plat::TznRVStyle::make_font(rvs.text_styles[TS_HEADING1], 96);
  EXPECT_EQ(rvs.para_styles[PS_HEADING1].first_indent, -QFontMetrics(h1).horizontalAdvance(QStringLiteral("# ")));
  for (int k = 0; k < 20; ++k) EXPECT_EQ(rvs.para_styles[size_t(PS_ULIST0 + k)].left_indent, 25 + 40 * k);
  EXPECT_GT(e.heading_line_height(1), e.standard_line_height());
  EXPECT_GT(e.heading_flag_width(1), 0);
  EXPECT_GT(e.heading_flag_height(), 0);
  EXPECT_GT(e.code_flag_width(), e.quote_flag_width() / 4);
}

TEST(RVEditorStyles, FirstLineIndentAndLineNumberFont) {
  option()->set_font_size(22);
  option()->set_firstline_indent(3);
  option()->set_font_name(QStringLiteral("DejaVu Sans"));
  TestEditor e;
  const QFont body = plat::TznRVStyle::make_font(e.rvs().text_styles[TS_NORMAL], 96);
  EXPECT_EQ(e.rvs().para_styles[PS_NORMAL].first_indent, QFontMetrics(body).horizontalAdvance(QStringLiteral("000")));
  EXPECT_EQ(e.linenumber_font().pixelSize(), std::lround(11 * 96 / 72.0));  // half the body size
  option()->set_font_name(QStringLiteral("Microsoft Yahei"));
  e.reset_rvs();
  const QFont cjk = plat::TznRVStyle::make_font(e.rvs().text_styles[TS_NORMAL], 96);
  EXPECT_EQ(e.rvs().para_styles[PS_NORMAL].first_indent,
            QFontMetrics(cjk).horizontalAdvance(QStringLiteral("我")) + QFontMetrics(cjk).horizontalAdvance(QStringLiteral("0")))
      << "one 我 and one 0";
  option()->set_font_name(QStringLiteral("方正静蕾简体"));
  e.reset_rvs();
  EXPECT_EQ(e.linenumber_font().pixelSize(), std::lround(18 * 96 / 72.0));
  option()->set_font_size(16);
  option()->set_font_name(QStringLiteral("DejaVu Sans"));
  e.reset_rvs();
  EXPECT_EQ(e.linenumber_font().pixelSize(), std::lround(9 * 96 / 72.0));
}

TEST(RVEditorStyles, DerivedListStylesAreMadeOnceAndSurviveRebuilds) {
  TestEditor e;
  load(e, QStringLiteral("  - two\n   - three\n  - two again\n\t\t- tabs"));
  const int two = e.doc().para_style(0), three = e.doc().para_style(1);
  EXPECT_GT(two, PS_LAST);
  EXPECT_GT(three, PS_LAST);
  EXPECT_NE(two, three);
  EXPECT_EQ(e.doc().para_style(2), two);
  EXPECT_EQ(e.doc().para_style(3), PS_ULIST2);
  EXPECT_EQ(int(e.rvs().para_styles.size()), PS_LAST + 3);
  EXPECT_EQ(e.ulist_level_of_para_style(two), 2);
  EXPECT_EQ(e.ulist_level_of_para_style(three), 3);
  // Blanks do not push the text right: less first-line indent than the level's own style.
  const auto& base = e.rvs().para_styles[PS_ULIST2];
  EXPECT_LT(e.rvs().para_styles[size_t(two)].first_indent, base.first_indent);
  EXPECT_EQ(e.rvs().para_styles[size_t(two)].left_indent, base.left_indent);
  const auto before = e.rvs().para_styles[size_t(three)];
  e.reset_rvs();
  EXPECT_EQ(e.rvs().para_styles[size_t(three)], before);
  // A new sheet empties the dictionaries but not the style set; a rebuild keeps every number
  // that paragraphs use valid.
  load(e, QStringLiteral("     - five"));
  const int five = e.doc().para_style(0);
  EXPECT_EQ(five, PS_LAST + 3);
  e.reset_rvs();
  EXPECT_EQ(e.ulist_level_of_para_style(five), 5);
  EXPECT_EQ(e.rvs().para_styles[size_t(five)].left_indent, 25 + 40 * 5);
}

// Levels beyond 19 with as many blanks share one style; the styles after it are still rebuilt.
TEST(RVEditorStyles, DerivedStylesSharingANumberDoNotStopTheRebuild) {
  TestEditor e;
  const QString l19 = QString(14, QLatin1Char('\t')) + QStringLiteral("     - a");
  const QString l20 = QString(15, QLatin1Char('\t')) + QStringLiteral("     - b");
  load(e, QStringList({l19, l20, QStringLiteral("  - c")}).join(QLatin1Char('\n')));
  const int deep = e.doc().para_style(0), two = e.doc().para_style(2);
  EXPECT_EQ(e.doc().para_style(1), deep);
  EXPECT_GT(two, deep);
  option()->set_font_size(option()->font_size() + 8);  // wider blanks and bullets
  e.reset_rvs();
  const QFont mono = plat::TznRVStyle::make_font(e.rvs().text_styles[TS_ULIST_FLAG], 96);
  const int blank = QFontMetrics(mono).horizontalAdvance(QLatin1Char(' '));
  const auto& ps = e.rvs().para_styles;
  EXPECT_EQ(ps[size_t(deep)].first_indent, ps[PS_ULIST19].first_indent - 5 * blank);
  EXPECT_EQ(ps[size_t(two)].first_indent, ps[PS_ULIST2].first_indent - 2 * blank);
}

TEST(RVEditorStyles, OrderedNumbersLineUpAndPrefixesHang) {
  TestEditor e;
  load(e, QStringLiteral("5. five\n10. ten\n# Heading\nplain"));
  QRect five, ten, head_text, plain;
  ASSERT_TRUE(e.get_item_coords(0, five));
  ASSERT_TRUE(e.get_item_coords(e.doc().para_first_item(1), ten));
  ASSERT_TRUE(e.get_item_coords(e.doc().para_first_item(2) + 1, head_text));
  ASSERT_TRUE(e.get_item_coords(e.doc().para_first_item(3), plain));
  const QFont mono = e.rvs().font_of(TS_OLIST_NUMBER, e.ppi());
  EXPECT_NEAR(five.left() - ten.left(), QFontMetrics(mono).horizontalAdvance(QLatin1Char('9')), 1);
  EXPECT_EQ(five.right() / 2, ten.right() / 2);  // the texts start together
  EXPECT_EQ(head_text.left(), plain.left());  // the invisible "# " hangs in the margin
}

TEST(RVEditorCaret, NeverRestsInsideABlockPrefix) {
  TestEditor e;
  load(e, QStringLiteral("# Heading\n- bullet\n\t\t- deep\n> quote\n`` code\n%% note\n## Two\nplain"));
  e.show();
  e.setFocus();
  for (int pos = 1; pos <= e.get_last_pos(); ++pos) {
    e.set_sel_bounds(pos, pos, false);
    ASSERT_FALSE(inside_prefix(e)) << pos;
    int a, z;
    bool inverted;
    e.get_sel_bounds(a, z, inverted);
    ASSERT_GE(a, pos) << "the caret moves right, out of the prefix";
  }
  // Keys: walking the whole document left and right never stops inside a prefix.
  e.set_sel_bounds(1, 1, false);
  for (int i = 0; i < 80; ++i) {
    QTest::keyClick(&e, Qt::Key_Right);
    ASSERT_FALSE(inside_prefix(e)) << i;
  }
  for (int i = 0; i < 80; ++i) {
    QTest::keyClick(&e, Qt::Key_Left);
    ASSERT_FALSE(inside_prefix(e)) << i;
    QTest::keyClick(&e, i % 2 ? Qt::Key_Up : Qt::Key_Home);
    ASSERT_FALSE(inside_prefix(e)) << i;
  }
  // Left at the start of a heading's text goes to the end of the previous line; at the very
  // first line it stays after the prefix.
  const int two = e.doc().para_start_index(6) + 1;
  e.set_sel_bounds(two + 3, two + 3, false);
  QTest::keyClick(&e, Qt::Key_Left);
  int a, z;
  bool inverted;
  e.get_sel_bounds(a, z, inverted);
  EXPECT_EQ(a, two - 1);
  e.set_sel_bounds(3, 3, false);
  QTest::keyClick(&e, Qt::Key_Left);
  e.get_sel_bounds(a, z, inverted);
  EXPECT_EQ(a, 3);
  // A click just left of a bullet lands after it.
  QRect bullet_text;
  ASSERT_TRUE(e.get_item_coords(e.doc().para_first_item(1) + 1, bullet_text));
  const QPoint left_of_bullet(bullet_text.left() - 30, bullet_text.center().y() - e.v_scroll_pos());
  QTest::mouseClick(e.viewport(), Qt::LeftButton, {}, left_of_bullet);
  e.get_sel_bounds(a, z, inverted);
  EXPECT_EQ(a, e.doc().para_start_index(1) + 3);
  // Inside an update bracket a placement is left as it is, unless the check is forced.
  e.begin_update();
  e.set_sel_bounds(1, 1, false);
  e.get_sel_bounds(a, z, inverted);
  EXPECT_EQ(a, 1);
  e.set_sel_bounds(1, 1, false, true);
  e.get_sel_bounds(a, z, inverted);
  EXPECT_EQ(a, 3);
  e.set_sel_bounds_no_scroll(2, 2, false);
  e.update_selection();
  e.get_sel_bounds(a, z, inverted);
  EXPECT_EQ(a, 3);
  e.end_update(false);
}

TEST(RVEditorScroll, TypingAtTheBottomKeepsTheBottomMarginFree) {
  TestEditor e;
  QStringList lines;
  for (int i = 0; i < 60; ++i) lines << QStringLiteral("line %1").arg(i);
  load(e, lines.join(QLatin1Char('\n')));
  e.show();
  e.setFocus();
  // The caret on the last line the view shows whole.
  int last_visible = 0;
  for (int p = 0; p < e.doc().para_count(); ++p)
    if (e.para_top(p) + e.para_height(p) <= e.v_scroll_pos() + e.viewport()->height()) last_visible = p;
  const int pos = e.doc().para_start_index(last_visible) + 1 + 4;
  e.set_sel_bounds_no_scroll(pos, pos, false);
  QTest::keyClicks(&e, QStringLiteral("x"));
  EXPECT_EQ(e.get_content().count(QLatin1Char('x')), 1);
  const QRect caret = e.caret_rect();
  EXPECT_LE(caret.bottom() + 1 + e.scaled(TznRVEditor::kMarginBottom), e.viewport()->height());
  EXPECT_GT(e.v_scroll_pos(), 0);
  // Moving up past the top of the view keeps the top margin above the caret.
  int first_full = e.doc().para_count() - 1;
  for (int p = e.doc().para_count() - 1; p >= 0; --p)
    if (e.para_top(p) >= e.v_scroll_pos()) first_full = p;
  const int up_from = e.doc().para_start_index(first_full) + 1 + 2;
  e.set_sel_bounds_no_scroll(up_from, up_from, false);
  QTest::keyClick(&e, Qt::Key_Up);
  EXPECT_GE(e.caret_rect().top(), e.scaled(TznRVEditor::kMarginTop));
  EXPECT_LT(e.caret_rect().top(), e.scaled(TznRVEditor::kMarginTop) + e.standard_line_height());
}

TEST(RVEditorPaint, LightAndDarkSheetsShowThePaletteAndTheCaret) {
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    theme_mgr()->set_cur_theme(QString::fromLatin1(theme));
    TestEditor e;
    load(e, QStringLiteral("# Heading\n> quoted words\nplain **bold** text"));
    e.show();
    e.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&e));
    e.setFocus();
    ASSERT_TRUE(e.hasFocus());
    e.set_sel_bounds(10, 10, false);  // the end of the heading
    const QImage img = e.viewport()->grab().toImage();
    const TznColors* c = colors();
    EXPECT_EQ(QColor(img.pixel(3, 3)), c->editor_background());
    if (QString::fromLatin1(theme) == QLatin1String("dark")) {
      EXPECT_EQ(c->editor_background(), QColor(0x24, 0x24, 0x24));
    } else {
      EXPECT_EQ(c->editor_background(), QColor(0xFC, 0xFC, 0xFC));
    }
    // The caret: #C68E2A, 2 pixels wide, a little taller than the line.
    const QRect caret = e.caret_rect();
    EXPECT_EQ(caret.width(), 2);
    const QColor caret_color(0xC6, 0x8E, 0x2A);
    const int mid = caret.center().y();
    EXPECT_EQ(QColor(img.pixel(caret.left(), mid)), caret_color);
    EXPECT_EQ(QColor(img.pixel(caret.left() + 1, mid)), caret_color);
    EXPECT_NE(QColor(img.pixel(caret.left() + 2, mid)), caret_color);
    EXPECT_EQ(count_color(img, caret.adjusted(-3, -3, 3, 3), caret_color, 0), caret.width() * caret.height());
    EXPECT_GT(caret.height(), e.heading_line_height(1) / 2);
    // Heading text in its colour; its "# " is not drawn at all.
    QRect prefix, heading, quote, bold;
    ASSERT_TRUE(e.get_item_coords(1, heading));
    ASSERT_TRUE(e.get_item_coords(e.doc().para_first_item(2) + 2, bold));
    ASSERT_TRUE(e.get_item_coords(e.doc().para_first_item(1) + 1, quote));
    const int scroll = e.v_scroll_pos();
    heading.translate(0, -scroll);
    bold.translate(0, -scroll);
    quote.translate(0, -scroll);
    // The prefix hangs in the first-line indent, left of the text.
    const int hang = e.scaled(-e.rvs().para_styles[PS_HEADING1].first_indent);
    ASSERT_GT(hang, 0);
    prefix = QRect(heading.left() - hang, heading.top(), hang, heading.height());
    EXPECT_EQ(count_color(img, prefix, c->editor_headings(), 40), 0);  // the "H1" badge may stand there
    EXPECT_GT(count_color(img, heading, c->editor_headings(), 40), 10);
    EXPECT_GT(count_color(img, bold, c->editor_bold_text(), 40), 5);
    // The quote's block background runs past its text.
    EXPECT_EQ(QColor(img.pixel(quote.right() + 40, quote.center().y())), c->editor_quotes_background());
    EXPECT_GT(count_color(img, quote, c->editor_headings(), 40), 5);
  }
}

namespace {

struct RecordingDelegate : IznEditorDelegate {
  const TznRVEditor* editor = nullptr;  // the text of a change is read from it, as a host does
  QStringList changes;
  QList<int> scan_positions, saved_carets;
  int selections = 0;
  QList<bool> focus;
  void editor_do_mouse_move(int, int) override {}
  void editor_do_changed(int edited_pos) override {
    changes << editor->get_content();
    scan_positions << edited_pos;
  }
  void editor_should_save_pos(int caret_pos, int) override { saved_carets << caret_pos; }
  void editor_do_selection_changed() override { ++selections; }
  void editor_do_focus_changed(bool focused) override { focus << focused; }
  void editor_open_mindmap(std::unique_ptr<TznMindmapParaList>) override {}
  void editor_get_mindmap_para_ids(TznStringArray&) override { ++id_requests; }
  int id_requests = 0;
  void editor_refresh_mindmap(const QString&, std::unique_ptr<TznMindmapParaList>) override {}
  void editor_need_close_mindmap(const QString&) override {}
};

}  // namespace

TEST(RVEditorChanges, EveryEditIsReportedOnceWithTheWholeText) {
  TestEditor e;
  RecordingDelegate d;
  d.editor = &e;
  e.set_delegate(&d);
  load(e, QStringLiteral("# A\nb"));
  EXPECT_TRUE(d.changes.isEmpty());  // a load inside the bracket reports nothing by itself
  e.show();
  e.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&e));
  e.setFocus();
  EXPECT_EQ(d.focus, QList<bool>({true}));
  e.set_sel_bounds(6, 6, false);
  EXPECT_EQ(d.saved_carets.back(), 6);
  QTest::keyClicks(&e, QStringLiteral("cd"));
  EXPECT_EQ(d.changes, QStringList({QStringLiteral("# A\nbc"), QStringLiteral("# A\nbcd")}));
  EXPECT_EQ(d.scan_positions, QList<int>({5, 5}));
  EXPECT_EQ(d.id_requests, 2);  // the open mind maps are asked for after every change
  EXPECT_EQ(d.saved_carets.back(), 8);
  EXPECT_GT(d.selections, 0);
  // Inside a bracket the operation reports by itself, once.
  e.begin_update();
  e.insert_text_w(QStringLiteral("e"));
  e.rescan_cur_para();
  e.end_update(true);
  EXPECT_EQ(d.changes.size(), 2);
  e.update_and_check(e.caret_pos());
  EXPECT_EQ(d.changes.back(), QStringLiteral("# A\nbcde"));
  // Undo takes back the run of typing and reports; redo is not lost to re-styling.
  e.undo();
  EXPECT_EQ(e.get_content(), QStringLiteral("# A\nb"));
  EXPECT_EQ(e.doc().undo_list().count(), 0);
  EXPECT_TRUE(e.doc().can_redo());
  EXPECT_EQ(d.changes.size(), 4);
}

TEST(RVEditorStyles, LengthsFollowTheFormPpi) {
  plat::set_ppi_override(192);
  option()->set_font_size(16);
  TestEditor e;
  EXPECT_EQ(e.ppi(), 192);
  load(e, QStringLiteral("x"));
  EXPECT_EQ(e.caret_rect().width(), 4);
  EXPECT_EQ(e.linenumber_font().pixelSize(), std::lround(9 * 192 / 72.0));
  // The style set keeps 96-PPI lengths; the control scales them.
  EXPECT_EQ(e.rvs().para_styles[PS_ULIST1].left_indent, 65);
  QRect r;
  ASSERT_TRUE(e.get_item_coords(0, r));
  EXPECT_EQ(r.left(), 2 * TznRVEditor::kMarginLeft);
  EXPECT_EQ(e.para_top(0), 2 * TznRVEditor::kMarginTop);
  plat::set_ppi_override(96);
}
