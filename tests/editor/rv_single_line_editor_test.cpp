// The one-line editor: no line break by any path, live inline styling, Undo and Redo that take
// the re-styling along with the edit, paste as one line, the hint and the style set.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QTest>
#include <utility>
#include <vector>

#include "foundation/markdown_utils.h"
#include "foundation/options.h"
#include "foundation/theme.h"
#include "foundation/ui/rv_single_line_editor.h"
#include "foundation/utils.h"

namespace {

using Runs = std::vector<std::pair<QString, int>>;

// Joins neighbouring items of equal style, because the way text was entered may split it
// differently: "a" and "b" as two normal items compare equal to one item "ab". The tests can then
// compare text and styling without depending on item borders.
Runs runs(const TznRVSingleLineEditor& e) {
  Runs r;
  for (int i = 0; i < e.get_line_count(); ++i) {
    if (!r.empty() && r.back().second == e.get_item_style(i))
      r.back().first += e.get_item_text_w(i);
    else
      r.emplace_back(e.get_item_text_w(i), e.get_item_style(i));
  }
  return r;
}

// Fixture with a focused one-line editor whose style set is built at size 12 before it is shown.
// form is declared before box, so it is destroyed after the editor that was given pointers to it.
class SingleLine : public ::testing::Test {
 protected:
  void SetUp() override {
    box.resize(300, 30);
    box.reset_rvs(12);
    box.show();
    box.setFocus();
    QApplication::processEvents();
  }
  // Sends one key press and release per character to the viewport, so that text passes through the
  // key handling and is re-styled after each key, unlike a direct insert.
  void type(const QString& text) { QTest::keyClicks(box.viewport(), text); }
  QWidget form;
  TznRVSingleLineEditor box{&form, &form};
};

TEST_F(SingleLine, LoadTakesTheFirstLineStyled) {
  box.load_content(QStringLiteral("a **b** c\nsecond"));
  EXPECT_EQ(box.get_content(), QStringLiteral("a **b** c"));
  EXPECT_EQ(runs(box), (Runs{{"a ", TS_NORMAL}, {"**", TS_BOLD_FLAG}, {"b", TS_BOLD}, {"**", TS_BOLD_FLAG}, {" c", TS_NORMAL}}));
  // Caret positions count from 1, so the nine characters of "a **b** c" end at position 10.
  EXPECT_EQ(box.get_last_pos(), 10);
  box.clear_all();
  // Loading nothing leaves no items at all, rather than one empty item.
  box.load_content({});
  EXPECT_EQ(box.get_line_count(), 0);
  EXPECT_EQ(box.get_content(), QString());
}

TEST_F(SingleLine, TypedMarksStyleLiveAndOneUndoTakesTheLastKeyWithItsStyling) {
  type(QStringLiteral("**x**"));
  EXPECT_EQ(box.get_content(), QStringLiteral("**x**"));
  EXPECT_EQ(runs(box), (Runs{{"**", TS_BOLD_FLAG}, {"x", TS_BOLD}, {"**", TS_BOLD_FLAG}}));
  // The expected state after one Undo comes from a fresh editor given "**x*" in a single insert.
  // Undo must therefore restore the styling that this text has by itself, not just remove the last
  // character.
  const Runs before_last = [] {
    TznRVSingleLineEditor probe;
    probe.reset_rvs(12);
    probe.insert_text_typing(QStringLiteral("**x*"));
    return runs(probe);
  }();
  QTest::keyClick(box.viewport(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(box.get_content(), QStringLiteral("**x*"));
  EXPECT_EQ(runs(box), before_last);
  // Redo brings the key back with its styling; the redo list survived the re-styling.
  QTest::keyClick(box.viewport(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(box.get_content(), QStringLiteral("**x**"));
  EXPECT_EQ(runs(box), (Runs{{"**", TS_BOLD_FLAG}, {"x", TS_BOLD}, {"**", TS_BOLD_FLAG}}));
  EXPECT_FALSE(box.can_redo());
  // Undo everything; further undos and redos past the ends change nothing.
  for (int i = 0; i < 10; ++i) box.undo();
  // Ten calls are more than the five typed keys can need, so the last ones meet an empty undo
  // list.
  EXPECT_EQ(box.get_content(), QString());
  EXPECT_FALSE(box.can_undo());
  for (int i = 0; i < 10; ++i) box.redo();
  EXPECT_EQ(box.get_content(), QStringLiteral("**x**"));
}

TEST_F(SingleLine, NoLineBreakEntersByAnyPath) {
  type(QStringLiteral("ab"));
  QTest::keyClick(box.viewport(), Qt::Key_Return);
  QTest::keyClick(box.viewport(), Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClick(box.viewport(), Qt::Key_Enter);
  // A break typed alone is dropped, whereas a break inside inserted text becomes a blank: "c\nd"
  // turns into "c d" and the result is "abc d".
  box.insert_text_typing(QStringLiteral("\n"));
  box.insert_text_w(QStringLiteral("c\nd"));
  EXPECT_EQ(box.get_content(), QStringLiteral("abc d"));
  // Counts paragraphs in the document itself, since the text alone might hide a second one.
  EXPECT_EQ(box.doc().para_count(), 1);
}

TEST_F(SingleLine, PasteJoinsLinesKeepsTabsAndDropsControlCharacters) {
  // An empty box still takes a paste.
  QGuiApplication::clipboard()->setText(QStringLiteral("one\r\ntwo\x01\tx\nth") + QChar(0x7F) + QChar(0x85) +
                                        QChar(0x9F) + QStringLiteral("ree"));
  // CRLF gives one blank, not two; U+0001 goes while the tab after it stays; the LF gives a blank;
  // and U+007F, U+0085 and U+009F vanish, which joins "th" and "ree".
  QTest::keyClick(box.viewport(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(box.get_content(), QStringLiteral("one two\tx three"));
  QGuiApplication::clipboard()->setText(QStringLiteral("**b**"));
  box.paste();
  EXPECT_EQ(runs(box).back(), (std::pair<QString, int>{"**", TS_BOLD_FLAG}));
  // One Undo takes the whole paste with its styling.
  box.undo();
  EXPECT_EQ(box.get_content(), QStringLiteral("one two\tx three"));
  // The clipboard still holds "**b**", so a paste that got through would change the text.
  box.set_read_only(true);
  box.paste();
  EXPECT_EQ(box.get_content(), QStringLiteral("one two\tx three"));
}

TEST_F(SingleLine, OverlappingRangesShowTheOneRecordedFirst) {
  // Whatever the scanner records, a re-styled line and the same line typed agree, and the
  // joined items are the text.
  for (const QString& text : {QStringLiteral("**a *b* c**"), QStringLiteral("`a **b**`"), QStringLiteral("~~x ::y:: z~~ http://q.org")}) {
    box.clear_all();
    box.insert_text_w(text);
    EXPECT_EQ(box.get_content(), text);
    const TznMarkdownRanges ranges = TznMarkdownUtils::scan_inline(text);
    std::vector<int> want(size_t(text.size()), TS_NORMAL);
    // Ranges are laid down from last to first, so where two overlap the one recorded first
    // overwrites the other. Starts count from 1 and end() is exclusive: start 3 with end() 5 fills
    // indexes 2 and 3.
    for (auto it = ranges.crbegin(); it != ranges.crend(); ++it)
      for (int k = it->start - 1; k < it->end() - 1; ++k) want[size_t(k)] = it->style;
    // Spreads the items into one style per character, so the comparison does not depend on where
    // items are split.
    std::vector<int> got;
    for (int i = 0; i < box.get_line_count(); ++i)
      for (int k = 0; k < box.get_item_text_w(i).size(); ++k) got.push_back(box.get_item_style(i));
    EXPECT_EQ(got, want) << text.toStdString();
  }
}

TEST_F(SingleLine, SelectionBoundsAreCaretPositions) {
  box.load_content(QStringLiteral("hello world"));
  // The bounds are caret places between characters: 3 is before the third letter and 6 after the
  // fifth, which selects "llo". The inverted flag travels separately, so the smaller bound still
  // comes first.
  box.set_sel_bounds(3, 6, true);
  int s = 0, e = 0;
  bool inv = false;
  box.get_sel_bounds(s, e, inv);
  EXPECT_EQ(std::tuple(s, e, inv), std::tuple(3, 6, true));
  EXPECT_EQ(box.get_sel_text(), QStringLiteral("llo"));
  // A right click drops the selection.
  QTest::mouseClick(box.viewport(), Qt::RightButton, {}, QPoint(5, 10));
  EXPECT_FALSE(box.selection_exists());
  // A double click selects a word; Ctrl+Right moves by words.
  QTest::mouseDClick(box.viewport(), Qt::LeftButton, {}, QPoint(3, 15));
  EXPECT_EQ(box.get_sel_text(), QStringLiteral("hello"));
  box.set_sel_bounds(1, 1, false);
  // Shift is held so that the distance moved can be read from the selection; the check accepts a
  // blank after the word as well.
  QTest::keyClick(box.viewport(), Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(box.get_sel_text().startsWith(QStringLiteral("hello")));
}

TEST_F(SingleLine, OwnersSeeKeysFirstAndOneChangePerEdit) {
  int changes = 0;
  QObject::connect(&box, &plat::TznRVEdit::changed, [&] { ++changes; });
  std::vector<int> keys;
  // Returning true for Return keeps that key from the editor; the other keys return false and go
  // on to be typed.
  box.set_on_key_down([&](QKeyEvent* e) {
    keys.push_back(e->key());
    return e->key() == Qt::Key_Return;
  });
  type(QStringLiteral("**a"));
  // Three keys give three signals, so the re-styling that follows each key does not announce a
  // change of its own.
  EXPECT_EQ(changes, 3);
  QTest::keyClick(box.viewport(), Qt::Key_Return);
  EXPECT_EQ(keys.back(), int(Qt::Key_Return));
  EXPECT_EQ(changes, 3);
  box.undo();
  EXPECT_EQ(changes, 4);
}

TEST_F(SingleLine, HintOnlyWhileEmpty) {
  QPalette pal = box.palette();
  pal.setColor(QPalette::Base, Qt::white);
  box.setPalette(pal);
  box.set_text_hint(QStringLiteral("Search HHHH"));
  box.set_text_hint_color(QColor(255, 0, 0));
  // Counts clearly red pixels, the hint's colour. Red in the two leftmost columns returns −1,
  // which fails both the "more than 20" and the "equals 0" checks.
  auto red_pixels = [&] {
    const QImage img = box.grab().toImage();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        n += c.red() > 200 && c.green() < 80 && c.blue() < 80 ? 1 : 0;
        if (x < 2 && c.red() > 200 && c.green() < 80) return -1;  // never left of x = 2
      }
    return n;
  };
  EXPECT_GT(red_pixels(), 20);
  type(QStringLiteral("a"));
  EXPECT_EQ(red_pixels(), 0);
  // Undo empties the box again, and the hint must return without being set anew.
  box.undo();
  EXPECT_GT(red_pixels(), 20);
}

TEST_F(SingleLine, StylesFollowTheFontChoice) {
  // The options are shared with other tests, so the font name is kept here and put back at the
  // end.
  const QString old_font = option()->font_name();
  option()->set_font_name(QStringLiteral("Noto Serif"));
  box.set_use_system_font(false);
  box.reset_rvs(14);
  // Stops the test on a wrong size, because the lines below look styles up by number.
  ASSERT_EQ(box.rvs().text_styles.size(), size_t(TS_LAST + 1));
  EXPECT_EQ(box.rvs().text_style(TS_NORMAL).font_name, QStringLiteral("Noto Serif"));
  EXPECT_EQ(box.rvs().text_style(TS_BOLD).size, 14);
  EXPECT_TRUE(box.rvs().text_style(TS_BOLD).bold);
  EXPECT_TRUE(box.rvs().text_style(TS_DELETE).strike_out);
  EXPECT_TRUE(box.rvs().text_style(TS_HIDDEN).hidden);
  EXPECT_FALSE(box.rvs().text_style(TS_HEADING1_FLAG).color.isValid());
  EXPECT_EQ(box.rvs().text_style(TS_CODE).back_color, colors()->editor_code_background());
  // The option still names "Noto Serif", so finding the UI font below shows that the preference is
  // passed over. The code, block mark, bullet and list number styles keep the fixed-width font in
  // this mode too.
  box.set_use_system_font(true);
  box.reset_rvs(14);
  const QString fixed = option()->fixed_width_font_name();
  for (int no = 0; no <= TS_LAST; ++no) {
    const bool is_fixed = no == TS_QUOTE_FLAG || no == TS_CODEBLOCK_FLAG || no == TS_COMMENTBLOCK_FLAG ||
                          no == TS_ULIST_FLAG || no == TS_CODEBLOCK || no == TS_CODE || no == TS_CODE_FLAG ||
                          no == TS_OLIST_NUMBER;
    EXPECT_EQ(box.rvs().text_style(no).font_name, is_fixed ? fixed : get_ui_font_name()) << no;
  }
  EXPECT_EQ(fixed, QStringLiteral("Source Code Pro"));
  ASSERT_EQ(box.rvs().para_styles.size(), size_t(1));
  EXPECT_EQ(box.rvs().para_style(0).line_spacing, 100);
  option()->set_font_name(old_font);
}

}  // namespace
