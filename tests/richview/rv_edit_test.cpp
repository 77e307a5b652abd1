// The rich-text view on the offscreen platform: caret hook, navigation, selection, IME,
// clipboard, hidden items, painting and lazy layout.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QInputMethodEvent>
#include <QSignalSpy>
#include <QTest>

#include "platform/richview/rv_edit.h"

using namespace plat;

namespace {

enum { NORMAL = 0, HEADING = 1, HIDDEN = 2, FLAG = 3 };

// A control with the hook the sheet editor uses: a user placement never leaves the caret
// inside a flag item.
class FlagEdit : public TznRVEdit {
 public:
  FlagEdit() {
    TznRVTextStyle normal;
    normal.font_name = QStringLiteral("DejaVu Sans");
    normal.size = 12;
    rvs().add_text_style(normal);
    TznRVTextStyle heading = normal;
    heading.size = 24;
    heading.bold = true;
    heading.color = QColor(0x20, 0x20, 0xA0);
    rvs().add_text_style(heading);
    TznRVTextStyle hidden = normal;
    hidden.hidden = true;
    rvs().add_text_style(hidden);
    TznRVTextStyle flag = normal;
    flag.color = QColor();  // "none": keeps its space, draws nothing
    rvs().add_text_style(flag);
    rvs().add_para_style();
    TznRVParaStyle block;
    block.background = QColor(0xF0, 0xE0, 0x40);
    rvs().add_para_style(block);
    resize(400, 300);
  }
  int hook_calls = 0;

 protected:
  void change_caret(TznRVCaretPlacement& pl) override {
    ++hook_calls;
    if (pl.check_pos && get_item_style(pl.item) == FLAG && pl.offs <= get_item_text_w(pl.item).size()) {
      pl.offs = int(get_item_text_w(pl.item).size()) + 1;
    }
  }
  bool is_flag_item(int item) const override { return get_item_style(item) == FLAG; }
};

int caret_index(const TznRVEdit& e) {
  const TznRVSelection s = e.doc().selection();
  return e.doc().item_to_index(s.end_item, s.end_offs);
}

void set_caret(TznRVEdit& e, int index) {
  int item, offs;
  e.doc().index_to_item(index, item, offs);
  e.set_selection_bounds(item, offs, item, offs);
}

}  // namespace

TEST(RVEdit, CaretHookMovesUserPlacementsOutOfFlagItems) {
  FlagEdit e;
  e.add_nl(QStringLiteral("# "), FLAG, 0);
  e.add_nl(QStringLiteral("Title"), HEADING);
  e.add_nl(QStringLiteral("body"), NORMAL, 0);
  e.show();
  e.setFocus();
  e.set_selection_bounds(0, 1, 0, 1);
  EXPECT_EQ(caret_index(e), 2);  // after "# "
  // A click at the very left of the heading lands after the prefix too.
  QTest::mouseClick(e.viewport(), Qt::LeftButton, {}, QPoint(1, 5));
  EXPECT_EQ(caret_index(e), 2);
  // The no-scrolling setter leaves the caret where it is told.
  e.set_selection_bounds_no_scrolling(0, 1, 0, 1);
  EXPECT_EQ(caret_index(e), 0);
  // Home goes to the start of the text, after the flag item.
  set_caret(e, 5);
  QTest::keyClick(&e, Qt::Key_Home);
  EXPECT_EQ(caret_index(e), 2);
  EXPECT_GT(e.hook_calls, 0);
}

TEST(RVEdit, NavigationByCharacterWordAndLine) {
  FlagEdit e;
  e.add_nl(QStringLiteral("ab") + QString::fromUcs4(U"\U0001F60B") + QStringLiteral("cd ef"), NORMAL, 0);
  e.add_nl(QStringLiteral("HIDDEN"), HIDDEN, 0);  // a paragraph of hidden text only
  e.add_nl(QStringLiteral("x"), NORMAL, 0);
  e.add_nl(QStringLiteral("XX"), HIDDEN);
  e.add_nl(QStringLiteral("yz"), NORMAL);
  e.show();
  e.setFocus();
  QSignalSpy moves(&e, &TznRVEdit::caret_moved);
  set_caret(e, 2);
  QTest::keyClick(&e, Qt::Key_Right);  // over the surrogate pair in one step
  EXPECT_EQ(caret_index(e), 4);
  QTest::keyClick(&e, Qt::Key_Left);
  EXPECT_EQ(caret_index(e), 2);
  QTest::keyClick(&e, Qt::Key_End);
  EXPECT_EQ(caret_index(e), 9);
  QTest::keyClick(&e, Qt::Key_Right);  // skips the hidden paragraph
  EXPECT_EQ(caret_index(e), 17);
  QTest::keyClick(&e, Qt::Key_Right);  // from before "x" past the hidden "XX"
  EXPECT_EQ(caret_index(e), 20);
  QTest::keyClick(&e, Qt::Key_Left);  // back over the hidden item to after "x"? the place of x|
  EXPECT_EQ(caret_index(e), 17);
  QTest::keyClick(&e, Qt::Key_Up);  // the line above, skipping the hidden paragraph
  EXPECT_EQ(e.doc().para_of_item(e.doc().selection().end_item), 0);
  QTest::keyClick(&e, Qt::Key_Down);
  EXPECT_EQ(caret_index(e), 17);
  QTest::keyClick(&e, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(caret_index(e), 0);
  QTest::keyClick(&e, Qt::Key_Right, Qt::ControlModifier);
  const int word_end = caret_index(e);
  EXPECT_GT(word_end, 0);
  EXPECT_LE(word_end, 7);
  QTest::keyClick(&e, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(caret_index(e), e.doc().text_length());
  EXPECT_GE(moves.count(), 10);
  // Locked events are not reported.
  moves.clear();
  e.lock_selection_events();
  QTest::keyClick(&e, Qt::Key_Left);
  e.unlock_selection_events();
  EXPECT_EQ(moves.count(), 0);
}

TEST(RVEdit, UpAndDownKeepTheGoalColumn) {
  FlagEdit e;
  e.add_nl(QStringLiteral("abcdefghij"), NORMAL, 0);
  e.add_nl(QStringLiteral("ab"), NORMAL, 0);
  e.add_nl(QStringLiteral("abcdefghij"), NORMAL, 0);
  e.show();
  set_caret(e, 8);
  QTest::keyClick(&e, Qt::Key_Down);
  EXPECT_EQ(caret_index(e), 13);  // the end of the short line
  QTest::keyClick(&e, Qt::Key_Down);
  EXPECT_EQ(caret_index(e), 22);  // back at column 8
}

TEST(RVEdit, MouseSelectionDoubleClickAndTyping) {
  FlagEdit e;
  e.add_nl(QStringLiteral("hello world"), NORMAL, 0);
  e.add_nl(QStringLiteral("second"), NORMAL, 0);
  e.show();
  e.setFocus();
  QSignalSpy sel(&e, &TznRVEdit::selection_changed);
  QRect second;
  ASSERT_TRUE(e.get_item_coords(1, second));
  QTest::mousePress(e.viewport(), Qt::LeftButton, {}, QPoint(1, 5));
  QTest::mouseMove(e.viewport(), QPoint(second.right() + 20, second.center().y() - e.v_scroll_pos()));
  QMouseEvent move(QEvent::MouseMove, QPointF(second.right() + 20, second.center().y() - e.v_scroll_pos()),
                   QPointF(), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(e.viewport(), &move);
  QTest::mouseRelease(e.viewport(), Qt::LeftButton, {}, QPoint(second.right() + 20, second.center().y()));
  EXPECT_EQ(e.get_sel_text(), QStringLiteral("hello world\nsecond"));
  EXPECT_GT(sel.count(), 0);
  // Double click on "world".
  QRect first;
  e.get_item_coords(0, first);
  QTest::mouseDClick(e.viewport(), Qt::LeftButton, {}, QPoint(first.right() - 5, first.center().y()));
  EXPECT_EQ(e.get_sel_text(), QStringLiteral("world"));
  // Typing replaces the selection; every typed character is one undo step.
  QSignalSpy changes(&e, &TznRVEdit::changed);
  QTest::keyClicks(&e, QStringLiteral("all"));
  EXPECT_EQ(e.doc().get_text(), QStringLiteral("hello all\nsecond"));
  EXPECT_EQ(changes.count(), 3);
  EXPECT_EQ(e.doc().undo_list().count(), 3);
  QTest::keyClick(&e, Qt::Key_Return);
  QTest::keyClick(&e, Qt::Key_Tab);
  EXPECT_EQ(e.doc().get_text(), QStringLiteral("hello all\n\t\nsecond"));
  QTest::keyClick(&e, Qt::Key_Backspace);
  QTest::keyClick(&e, Qt::Key_Backspace);  // joins the paragraphs again
  EXPECT_EQ(e.doc().get_text(), QStringLiteral("hello all\nsecond"));
  QTest::keyClick(&e, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(e.doc().get_text(), QStringLiteral("hello all\n\nsecond"));
}

TEST(RVEdit, InputMethodCommitsTextAndShowsPreeditOnly) {
  FlagEdit e;
  e.add_nl(QStringLiteral("ab"), NORMAL, 0);
  e.show();
  e.setFocus();
  set_caret(e, 1);
  QInputMethodEvent pre(QStringLiteral("ni"), {});
  QApplication::sendEvent(&e, &pre);
  EXPECT_EQ(e.doc().get_text(), QStringLiteral("ab"));
  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("你好"));
  QApplication::sendEvent(&e, &commit);
  EXPECT_EQ(e.doc().get_text(), QStringLiteral("a你好b"));
  EXPECT_EQ(caret_index(e), 3);
  EXPECT_EQ(e.inputMethodQuery(Qt::ImCursorPosition).toInt(), 3);
}

TEST(RVEdit, ClipboardCarriesPlainTextJoinedByLf) {
  FlagEdit e;
  e.add_nl(QStringLiteral("one\r"), NORMAL, 0);
  e.add_nl(QStringLiteral("t\twoo"), HEADING, 1);
  e.show();
  e.set_selection_bounds(0, 2, 1, 3);
  e.copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ne\r\nt\t"));
  e.cut();
  EXPECT_EQ(e.doc().get_text(), QStringLiteral("owoo"));
  QGuiApplication::clipboard()->setText(QStringLiteral("X\u2028\u00A0Y\nZ"));
  e.paste();
  EXPECT_EQ(e.doc().get_text(), QStringLiteral("oX\u2028\u00A0Y\nZwoo"));
  set_caret(e, 0);
  EXPECT_TRUE(e.search_text(QStringLiteral("zW"), true));
  EXPECT_EQ(e.get_sel_text(), QStringLiteral("Zw"));
}

TEST(RVEdit, HiddenItemsTakeNoSpaceAndTheStyledDocumentPaints) {
  FlagEdit e;
  e.resize(300, 200);
  e.add_nl(QStringLiteral("Head"), HEADING, 0);
  e.add_nl(QStringLiteral("ab"), NORMAL, 1);
  e.add_nl(QStringLiteral("WWWWWWWW"), HIDDEN);
  e.add_nl(QStringLiteral("cd"), NORMAL);
  e.add_nl(QStringLiteral("folded child"), HIDDEN, 0);
  e.add_nl(QStringLiteral("body"), NORMAL, 0);
  e.show();
  QRect ab, cd, head;
  ASSERT_TRUE(e.get_item_coords(0, head));
  ASSERT_TRUE(e.get_item_coords(1, ab));
  ASSERT_TRUE(e.get_item_coords(3, cd));
  EXPECT_EQ(cd.left(), ab.right() + 1);  // "cd" follows "ab" directly
  EXPECT_GT(e.para_height(0), e.para_height(1) * 3 / 2);  // the heading is taller
  EXPECT_EQ(e.para_height(2), 0);                        // a paragraph of hidden text
  EXPECT_EQ(e.para_top(3), e.para_top(2));
  EXPECT_EQ(e.doc_height(), e.para_top(3) + e.para_height(3));

  const QImage img = e.viewport()->grab().toImage();
  auto dark_in = [&](const QRect& r) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        if (qGray(img.pixel(x, y)) < 128) ++n;
    return n;
  };
  const QColor block(0xF0, 0xE0, 0x40);
  EXPECT_GT(dark_in(head), 20);  // heading glyphs are drawn
  EXPECT_EQ(QColor(img.pixel(250, ab.center().y())), block);  // paragraph background
  EXPECT_GT(dark_in(ab.united(cd)), 5);
  // Nothing is drawn after "cd" where the hidden text would have been.
  EXPECT_EQ(dark_in(QRect(cd.right() + 2, cd.top(), 80, cd.height())), 0);
  const int body_top = e.para_top(3) - e.v_scroll_pos();
  EXPECT_GT(dark_in(QRect(0, body_top, 60, e.para_height(3))), 5);
  // A selected paragraph break shows as a mark after the line.
  e.set_selection_bounds_no_scrolling(0, 1, 1, 1);
  const QImage sel = e.viewport()->grab().toImage();
  EXPECT_NE(sel.pixel(head.right() + 3, head.center().y()), img.pixel(head.right() + 3, head.center().y()));
}

TEST(RVEdit, LongDocumentsAreLaidOutLazily) {
  FlagEdit e;
  for (int i = 0; i < 20000; ++i) e.add_nl(QStringLiteral("line %1 of a long sheet").arg(i), NORMAL, 0);
  e.show();
  e.viewport()->grab();
  EXPECT_LT(e.laid_out_count(), 100);
  EXPECT_GT(e.doc_height(), 20000 * 10);
  e.set_v_scroll_pos(e.v_scroll_max() / 2);
  e.viewport()->grab();
  EXPECT_LT(e.laid_out_count(), 200);
  const int first = e.first_visible_item();
  EXPECT_GT(first, 5000);
  EXPECT_LT(first, 15000);
  QTest::keyClick(&e, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(e.v_scroll_pos(), e.v_scroll_max());
  EXPECT_EQ(e.last_visible_item(), e.get_line_count() - 1);
  EXPECT_LT(e.laid_out_count(), 300);
}

TEST(RVEdit, ItemCoordsOfAHangingPrefix) {
  FlagEdit e;
  e.set_margins(40, 0, 0, 0);
  struct Case {
    int left_indent, first_indent;
  } cases[] = {{0, -20}, {30, -20}, {10, -25}};
  for (const Case& c : cases) {
    TznRVParaStyle ps;
    ps.left_indent = c.left_indent;
    ps.first_indent = c.first_indent;
    e.add_nl(QStringLiteral("# "), FLAG, e.rvs().add_para_style(ps));
    e.add_nl(QStringLiteral("Title"), NORMAL);
  }
  e.show();
  for (int k = 0; k < int(std::size(cases)); ++k) {
    QRect prefix, title;
    ASSERT_TRUE(e.get_item_coords(2 * k, prefix));
    ASSERT_TRUE(e.get_item_coords(2 * k + 1, title));
    const int start = 40 + cases[k].left_indent + cases[k].first_indent;
    EXPECT_NEAR(prefix.left(), start, 1) << k;
    EXPECT_GT(prefix.width(), 5) << k;
    EXPECT_NEAR(title.left(), prefix.left() + prefix.width(), 1) << k;
  }
  // The caret inside the prefix stands left of the text too.
  e.set_selection_bounds_no_scrolling(0, 1, 0, 1);
  QRect prefix;
  e.get_item_coords(0, prefix);
  EXPECT_NEAR(e.caret_rect().left(), prefix.left(), 1);
}

TEST(RVEdit, VisibleItemsAndHeightsFollowScrollingAndWidth) {
  FlagEdit e;
  for (int i = 0; i < 400; ++i)
    e.add_nl(QStringLiteral("paragraph %1 with words enough to wrap when the view is narrow").arg(i), NORMAL, 0);
  e.show();
  e.viewport()->grab();
  // A paragraph starting right at the bottom edge is not visible yet.
  const int h = e.viewport()->height();
  e.set_v_scroll_pos(e.para_top(50) - h);
  e.viewport()->grab();  // lays out the visible paragraphs, which may move paragraph 50
  e.set_v_scroll_pos(e.para_top(50) - h);
  EXPECT_EQ(e.last_visible_item(), 49);
  const int first = e.doc().para_of_item(e.first_visible_item());
  EXPECT_LE(e.para_top(first), e.v_scroll_pos());
  EXPECT_GT(e.para_top(first + 1), e.v_scroll_pos());
  // A narrower view makes every paragraph taller, laid out yet or not.
  const int wide = e.doc_height();
  e.resize(120, 300);
  EXPECT_GT(e.doc_height(), wide * 3 / 2);
}
