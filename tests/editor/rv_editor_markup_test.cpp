// The sheet editor's markup commands, the popup's cells, the link at the caret, dates and
// search and replace, each checked on the stored text, the selection and the undo list.
#include <gtest/gtest.h>

#include <QMenu>
#include <functional>

#include "editor_fixture.h"
#include "platform/clock.h"

using namespace edtest;

namespace {

using Command = std::function<void(TznRVEditor&)>;

struct Case {
  const char* start;
  Command command;
  const char* result;
  int sel_a = 0, sel_z = 0;  // the selection after the command, when not 0
  int fold_para = -1;
};

std::pair<int, int> sel(const TznRVEditor& e) {
  int a, z;
  bool inverted;
  e.get_sel_bounds(a, z, inverted);
  return {a, z};
}

// A popup of the 4 x 5 grid: the arrows move the highlight, Enter applies it to the editor.
struct Popup : IznInsightPopup {
  TznRVEditor* editor = nullptr;
  int row = -1, column = -1;
  bool visible = false;
  QPoint at;
  bool insight_visible() const override { return visible; }
  QSize insight_size() const override { return {200, 120}; }
  void insight_show_at(const QPoint& p) override {
    visible = true;
    at = p;
  }
  void insight_hide() override {
    visible = false;
    row = column = -1;
  }
  void insight_move(int key) override {
    if (row < 0) {
      row = column = 0;
    } else if (key == Qt::Key_Down) {
      row = std::min(3, row + 1);
    } else if (key == Qt::Key_Right) {
      column = std::min(4, column + 1);
    }
  }
  bool insight_has_highlight() const override { return row >= 0; }
  bool insight_row_highlighted() const override { return row >= 0; }
  void insight_apply() override {
    if (editor) editor->insight_form_chosen(row, column);
  }
  void insight_digit(int digit) override {
    column = digit - 1;
    insight_apply();
  }
};

}  // namespace

TEST(RVEditorMarkup, CommandsWriteMarkdown) {
  const auto twice = [](void (TznRVEditor::*cmd)()) {
    return [cmd](TznRVEditor& e) {
      (e.*cmd)();
      (e.*cmd)();
    };
  };
  const Case cases[] = {
      {"[word]", [](TznRVEditor& e) { e.strong(); }, "**word**", 3, 7},
      {"[word]", twice(&TznRVEditor::strong), "word", 1, 5},
      {"ab|", [](TznRVEditor& e) { e.strong(); }, "ab****", 5, 5},
      {"ab|", twice(&TznRVEditor::strong), "ab", 3, 3},
      {"ab|", [](TznRVEditor& e) { e.emphasis(); }, "ab**", 4, 4},
      {"ab|", twice(&TznRVEditor::code), "ab", 3, 3},
      {"a[bc\nde]f", [](TznRVEditor& e) { e.strong(); }, "a**bc**\ndef"},
      {"x [y] z", [](TznRVEditor& e) { e.markup_delete(); }, "x ~~y~~ z", 5, 6},
      {"\t\t\t- i|", [](TznRVEditor& e) { e.heading(2); }, "## i"},
      {"- a|", [](TznRVEditor& e) { e.ulist(); }, "- a"},
      {"---|", [](TznRVEditor& e) { e.heading(1); }, "# "},
      {"x|", [](TznRVEditor& e) { e.heading(7); }, "x"},
      {"[a\nb\nc]", [](TznRVEditor& e) { e.olist(); }, "1. a\n2. b\n3. c"},
      {"[a\n> b]", [](TznRVEditor& e) { e.commentblock(); }, "%% a\n%% b"},
      {"ab|c", [](TznRVEditor& e) { e.divider(); }, "abc\n---", 3, 3},
      {"a|b", [](TznRVEditor& e) { e.escape(); }, "a\\b", 3, 3},
      {"[**a** and `b`]", [](TznRVEditor& e) { e.clear_markup(); }, "a and b"},
      {"---|", [](TznRVEditor& e) { e.clear_markup(); }, ""},
      {"## x|", [](TznRVEditor& e) { e.clear_markup(); }, "x", 2, 2},
      {"- **a**|", [](TznRVEditor& e) { e.clear_para_markup(); }, "a"},
      {"abc/|", [](TznRVEditor& e) { e.insight_form_chosen(0, 0); }, "# abc"},
      {"abc/|", [](TznRVEditor& e) { e.insight_form_chosen(1, 1); }, "1. abc"},
      {"abc/|", [](TznRVEditor& e) { e.insight_form_chosen(2, 0); }, "abc\n---"},
      {"abc/|", [](TznRVEditor& e) { e.insight_form_chosen(1, 2); }, "abc****"},
      {"abc|", [](TznRVEditor& e) { e.insight_form_chosen(0, 0); }, "abc", 3, 4},
      {"- a\n\t- b", [](TznRVEditor& e) { ASSERT_TRUE(e.find_start(QStringLiteral("b"))); e.clear_markup(); }, "- a\nb", 0,
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    TestEditor e;
    e.show();
    e.setFocus();
    start(e, QString::fromUtf8(c.start), c.fold_para);
    c.command(e);
    EXPECT_EQ(e.get_content(), QString::fromUtf8(c.result));
    if (c.sel_a > 0) {
      EXPECT_EQ(sel(e), std::make_pair(c.sel_a, c.sel_z));
    }
    for (int p = 0; p < e.doc().para_count(); ++p) EXPECT_FALSE(e.is_folded(e.doc().para_first_item(p)));
    // Every command is one step of Undo, and Redo gives it back.
    if (e.get_content() != parse(QString::fromUtf8(c.start)).text) {
      e.undo();
      EXPECT_EQ(e.get_content(), parse(QString::fromUtf8(c.start)).text);
      e.redo();
      EXPECT_EQ(e.get_content(), QString::fromUtf8(c.result));
    }
  }
}

TEST(RVEditorMarkup, ReplaceAllIsUndoneAtOnceAndSearchShowsFoldedMatches) {
  qint64 now = 5000000;
  plat::set_tick_source([&now] { return now; });
  TestEditor e;
  e.show();
  start(e, QStringLiteral("a b a b a b a b a"));
  EXPECT_FALSE(e.replace_all(QStringLiteral("A"), QStringLiteral("c")));
  EXPECT_EQ(e.get_content(), QStringLiteral("c b c b c b c b c"));
  EXPECT_EQ(e.doc().undo_list().count(), 5);
  now += 100;
  QTest::keyClick(&e, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(e.get_content(), QStringLiteral("a b a b a b a b a"));
  // Replace one at a time, then nothing more to find.
  EXPECT_TRUE(e.replace(QStringLiteral("b a"), QStringLiteral("B")));
  EXPECT_EQ(e.get_content(), QStringLiteral("a B b a b a b a"));
  EXPECT_FALSE(e.find_start(QStringLiteral("zzz")));
  EXPECT_FALSE(e.selection_exists());
  EXPECT_TRUE(e.find_next(QStringLiteral("A")));
  EXPECT_TRUE(e.find_prior(QStringLiteral("A")));
  // A fold stays out of the way of a plain edit after it, and Undo opens it.
  TestEditor f;
  f.show();
  f.setFocus();
  start(f, QStringLiteral("- a\n\t- b\n- c|"), 0);
  QTest::keyClicks(&f, QStringLiteral("x"));
  EXPECT_EQ(f.get_content(), QStringLiteral("- a\n\t- b\n- cx"));
  now += 5000;
  QTest::keyClick(&f, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(f.get_content(), QStringLiteral("- a\n\t- b\n- c"));
  EXPECT_FALSE(f.is_folded(0));
  EXPECT_NE(f.get_item_style(f.doc().para_first_item(1)), TS_HIDDEN);
  plat::set_tick_source(nullptr);
}

TEST(RVEditorMarkup, LinkPopupAndDates) {
  TestEditor e;
  e.show();
  start(e, QStringLiteral("see http://a.b/c and me@x.org|"));
  EXPECT_EQ(e.cur_link(true), QStringLiteral("mailto:me@x.org"));
  EXPECT_EQ(e.get_sel_text(), QStringLiteral("me@x.org"));
  e.set_sel_bounds(8, 8, false);
  EXPECT_EQ(e.cur_link(false), QStringLiteral("http://a.b/c"));
  e.set_sel_bounds(2, 2, false);
  EXPECT_EQ(e.cur_link(false), QString());
  // "/" opens the popup below the caret; moving on hides it.
  Popup popup;
  e.set_insight_popup(&popup);
  e.setFocus();
  e.set_sel_bounds(e.get_last_pos(), e.get_last_pos(), false);
  QTest::keyClicks(&e, QStringLiteral("/"));
  EXPECT_TRUE(popup.visible);
  const QRect caret = e.caret_rect();
  EXPECT_GE(popup.at.y(), e.viewport()->mapToGlobal(caret.topLeft()).y() - 120);
  QTest::keyClick(&e, Qt::Key_Space);  // nothing highlighted: the popup goes and the blank is typed
  EXPECT_FALSE(popup.visible);
  EXPECT_TRUE(e.get_content().endsWith(QLatin1String("/ ")));
  // The date menu lists four captions of the current time and inserts the one chosen.
  e.insert_date();
  ASSERT_NE(e.date_menu(), nullptr);
  const QStringList captions = e.date_captions();
  ASSERT_EQ(captions.size(), 4);
  EXPECT_TRUE(captions[2].startsWith(captions[1]));
  e.date_menu()->actions()[1]->setText(captions[1]);
  e.date_menu()->hide();
  e.date_menu()->actions()[1]->trigger();
  EXPECT_TRUE(e.get_content().endsWith(captions[1]));
}

// "/" opens the popup; Down highlights its first cell and Enter applies it: the "/" goes and
// the line becomes a heading. Digits pick a cell in the highlighted row.
TEST(RVEditorMarkup, PopupCellsApplyAtTheSlash) {
  for (const char* keys : {"abc/{Down}{Enter}", "abc/{Down}2"}) {
    SCOPED_TRACE(keys);
    TestEditor e;
    Popup popup;
    popup.editor = &e;
    e.set_insight_popup(&popup);
    e.show();
    e.setFocus();
    press(e, QString::fromUtf8(keys));
    EXPECT_EQ(e.get_content(), QString::fromUtf8(keys).endsWith(QLatin1Char('2')) ? QStringLiteral("## abc")
                                                                                 : QStringLiteral("# abc"));
    press(e, QStringLiteral("{Undo}"));
    EXPECT_EQ(e.get_content(), QStringLiteral("abc/"));
  }
}

// A replacement inside a fold, then Undo: the text comes back and nothing stays hidden.
TEST(RVEditorMarkup, UndoOfAReplacementInsideAFoldLeavesNothingHidden) {
  TestEditor e;
  e.show();
  e.setFocus();
  start(e, QStringLiteral("- a\n\t- b x\n\t\t- x\n- c|"), 0);
  e.replace_all(QStringLiteral("x"), QStringLiteral("yy"));
  ASSERT_EQ(e.get_content(), QStringLiteral("- a\n\t- b yy\n\t\t- yy\n- c"));
  QTest::keyClick(&e, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(e.get_content(), QStringLiteral("- a\n\t- b x\n\t\t- x\n- c"));
  for (int i = 0; i < e.get_line_count(); ++i) EXPECT_NE(e.get_item_style(i), TS_HIDDEN) << i;
  for (int p = 0; p < e.doc().para_count(); ++p) EXPECT_FALSE(e.is_folded(e.doc().para_first_item(p)));
}
