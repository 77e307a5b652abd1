// The sheet editor through edits: where the caret goes after an edit above it, what re-styling
// costs and records, lines that must stay visible, undo and redo of styling, and a randomized
// comparison of edited documents with a fresh load of the same text.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <random>

#include "editor_fixture.h"
#include "foundation/options.h"

using namespace edtest;

namespace {

const QRegularExpression kGuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));

// Bytes held by the steps of the undo list: item texts and tags, and the items themselves.
qint64 undo_bytes(const TznRVEditor& e) {
  qint64 bytes = 0;
  const auto& list = e.doc().undo_list();
  for (int i = 0; i < list.count(); ++i)
    for (const auto& a : list.step(i).actions)
      for (const auto* items : {&a.before, &a.after})
        for (const auto& it : *items) bytes += qint64(sizeof(it)) + 2 * (it.text.size() + it.tag.size());
  return bytes;
}

void click_at_para_start(TestEditor& e, int para) {
  const QPoint at(e.scaled(TznRVEditor::kMarginLeft) + 1, e.para_top(para) - e.v_scroll_pos() + 3);
  QTest::mouseClick(e.viewport(), Qt::LeftButton, {}, at);
}

// The text style of every character of a paragraph.
std::vector<int> char_styles(const TznRVEditor& e, int para) {
  std::vector<int> styles;
  for (const auto& [text, style] : para_runs(e, para)) styles.insert(styles.end(), size_t(text.size()), style);
  return styles;
}

// Compares an edited editor with a fresh load of its text: the same paragraphs, runs (hidden
// ones included) and paragraph styles, and a valid id of the right kind on every heading and
// list paragraph, no two alike.
void expect_same_as_fresh_load(const TznRVEditor& e, TestEditor& fresh, const std::string& where) {
  SCOPED_TRACE(where);
  const QString text = e.get_content();
  load(fresh, text);
  if (text.isEmpty()) {  // a load of nothing makes no paragraph; an edit may leave one empty line
    ASSERT_LE(e.doc().para_count(), 1);
    if (e.doc().para_count() == 1) EXPECT_EQ(merged_runs(e, 0), Runs({{QString(), TS_NORMAL}}));
    return;
  }
  ASSERT_EQ(e.doc().para_count(), fresh.doc().para_count()) << text.toStdString();
  QSet<QString> guids;
  // A closing mark still pending is styled as such; a load knows no pending marks.
  const int nd_from = e.nd_pos() - 1, nd_to = e.nd_pos() < 0 ? -1 : nd_from + int(e.pending_mark().size());
  for (int p = 0; p < e.doc().para_count(); ++p) {
    SCOPED_TRACE(e.doc().para_text(p).toStdString());
    if (nd_from >= 0 && nd_from >= e.doc().para_start_index(p) &&
        nd_from <= e.doc().para_start_index(p) + e.doc().para_length(p)) {
      const std::vector<int> got = char_styles(e, p), want = char_styles(fresh, p);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) {
        const int at = e.doc().para_start_index(p) + int(i);
        if (at >= nd_from && at < nd_to) EXPECT_EQ(got[i], TS_PENDING_FLAG);
        else EXPECT_EQ(got[i], want[i]) << i;
      }
    } else {
      ASSERT_EQ(merged_runs(e, p), merged_runs(fresh, p));
    }
    const auto& d = e.doc();
    EXPECT_EQ(e.rvs().para_style(d.para_style(p)), fresh.rvs().para_style(fresh.doc().para_style(p)));
    EXPECT_EQ(e.ulist_level_of_para_style(d.para_style(p)), fresh.ulist_level_of_para_style(fresh.doc().para_style(p)));
    const QString tag = para_tag(e, p), want = para_tag(fresh, p);
    if (want.isEmpty()) {
      EXPECT_TRUE(tag.isEmpty()) << tag.toStdString();
    } else {
      EXPECT_EQ(tag.mid(36), want.mid(36));
      EXPECT_TRUE(kGuid.match(tag.left(36)).hasMatch()) << tag.toStdString();
      EXPECT_FALSE(guids.contains(tag.left(36))) << "two paragraphs share an id";
      guids.insert(tag.left(36));
    }
    for (int i = d.para_first_item(p) + 1; i <= d.para_last_item(p); ++i) EXPECT_TRUE(d.get_item_tag(i).isEmpty());
  }
}

}  // namespace

// Item numbers below an edit shift; the caret still goes where the user moves or clicks.
TEST(RVEditorEdits, TheCaretGoesWhereTheUserMovesAfterAnEditAbove) {
  {
    TestEditor e;
    load(e, QStringLiteral("x\nhello world"));
    e.show();
    e.setFocus();
    e.viewport()->grab();  // both lines laid out
    e.set_sel_bounds(2, 2, false);
    QTest::keyClicks(&e, QStringLiteral("*"));
    QTest::keyClick(&e, Qt::Key_Down);
    QTest::keyClicks(&e, QStringLiteral("Z"));
    const QStringList lines = e.get_content().split(QLatin1Char('\n'));
    EXPECT_EQ(lines[0], QStringLiteral("x*"));
    EXPECT_TRUE(lines[1].contains(QLatin1Char('Z'))) << lines[1].toStdString();
    e.viewport()->grab();
  }
  {
    TestEditor e;
    load(e, QStringLiteral("*a*\nbb **c** dd"));
    e.show();
    e.setFocus();
    e.viewport()->grab();
    e.set_sel_bounds(2, 2, false);
    QTest::keyClick(&e, Qt::Key_Backspace);
    ASSERT_EQ(e.get_content(), QStringLiteral("a*\nbb **c** dd"));
    click_at_para_start(e, 1);
    QTest::keyClicks(&e, QStringLiteral("Z"));
    EXPECT_EQ(e.get_content(), QStringLiteral("a*\nZbb **c** dd"));
    e.viewport()->grab();
  }
}

// A keystroke in a long marked paragraph records what it changed, not the paragraph; a
// re-styling is one replacement.
TEST(RVEditorEdits, RestylingALongParagraphRecordsOnlyTheChange) {
  QString paragraph;
  for (int i = 0; paragraph.size() < 4000; ++i) paragraph += QStringLiteral("Words of prose and **bold%1** ones. ").arg(i);
  TestEditor e;
  load(e, paragraph);
  const int middle = int(paragraph.size()) / 2;
  e.set_sel_bounds(middle, middle, false);
  const qint64 before = undo_bytes(e);
  for (int k = 0; k < 10; ++k) e.insert_text_typing(QStringLiteral("x"));
  EXPECT_LT((undo_bytes(e) - before) / 10, 2048) << "bytes per key";
  // A mark typed: the text step and one re-styling step of one replacement.
  const int steps = e.doc().undo_list().count();
  e.insert_text_typing(QStringLiteral("*"));
  ASSERT_EQ(e.doc().undo_list().count(), steps + 2);
  const auto& scan = e.doc().undo_list().step(steps + 1);
  EXPECT_EQ(scan.caption, QStringLiteral("scan"));
  EXPECT_EQ(scan.actions.size(), 1u);
  EXPECT_LT(undo_bytes(e) - before, 200 * 1024) << "the re-styling keeps what it changed, not every step";
  TestEditor fresh;
  expect_same_as_fresh_load(e, fresh, "after typing");
}

// A paste of many lines keeps the paragraph index in place instead of rebuilding it for every
// paragraph styled.
TEST(RVEditorEdits, PastingManyLinesStylesThemInOnePass) {
  const QStringList kinds = {QStringLiteral("# H %1"), QStringLiteral("- item **%1**"), QStringLiteral("\t- deeper"),
                             QStringLiteral("%1. ordered"), QStringLiteral("plain `%1`"), QString()};
  QStringList lines;
  for (int i = 0; i < 3000; ++i) lines << kinds[i % kinds.size()].arg(i);
  TestEditor e;
  load(e, QStringLiteral("start\nend"));
  e.set_sel_bounds(6, 6, false);
  const int rebuilds = e.doc().index_rebuilds();
  e.insert_text_w(QStringLiteral("\n") + lines.join(QLatin1Char('\n')));
  EXPECT_LE(e.doc().index_rebuilds() - rebuilds, 2);
  EXPECT_EQ(e.doc().para_count(), 3002);
  TestEditor fresh;
  expect_same_as_fresh_load(e, fresh, "after the paste");
}

// Lines run left to right whatever they hold: a right-to-left word neither moves a bullet's
// text to the right edge nor flips the line.
TEST(RVEditorPaint, ALineRunsLeftToRightWhateverItHolds) {
  TestEditor e;
  load(e, QStringLiteral("- \u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD\n\u05D0 abc"));
  e.show();
  QRect bullet, text;
  ASSERT_TRUE(e.get_item_coords(0, bullet));
  ASSERT_TRUE(e.get_item_coords(1, text));
  EXPECT_LT(bullet.left(), text.left());
  const int start = e.doc().para_start_index(1) + 1;
  e.set_sel_bounds(start, start, false);
  const int x_start = e.caret_rect().left();
  e.set_sel_bounds(e.get_last_pos(), e.get_last_pos(), false);
  EXPECT_LT(x_start, e.caret_rect().left());
}

// Enter before the number of an indented ordered item leaves its indentation as a plain,
// visible line; the item keeps its id, and text typed on that line is shown.
TEST(RVEditorEdits, EnterBeforeAnIndentedNumberLeavesAVisiblePlainLine) {
  TestEditor e;
  load(e, QStringLiteral("x\n\t1. one"));
  const QString id = para_tag(e, 1);
  e.show();
  e.setFocus();
  QTest::keyClick(&e, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClick(&e, Qt::Key_Home);
  QTest::keyClick(&e, Qt::Key_Return);
  ASSERT_EQ(e.get_content(), QStringLiteral("x\n\t\n1. one"));
  EXPECT_EQ(merged_runs(e, 1), Runs({{"\t", TS_NORMAL}}));
  EXPECT_EQ(e.doc().para_style(1), PS_NORMAL);
  EXPECT_TRUE(para_tag(e, 1).isEmpty());
  EXPECT_GT(e.para_height(1), 0);
  EXPECT_EQ(para_tag(e, 2), id.left(36) + QStringLiteral("_1_orderedlist"));
  TestEditor fresh;
  expect_same_as_fresh_load(e, fresh, "after Enter");
  QTest::keyClick(&e, Qt::Key_Up);
  EXPECT_EQ(e.doc().para_of_item(e.cur_item()), 1);
  QTest::keyClick(&e, Qt::Key_End);
  e.insert_text_w(QStringLiteral("abc"));
  EXPECT_EQ(e.doc().para_text(1), QStringLiteral("\tabc"));
  EXPECT_EQ(merged_runs(e, 1), Runs({{"\tabc", TS_NORMAL}}));
  expect_same_as_fresh_load(e, fresh, "after the paste");
}

// A line looks the same whether it was loaded or typed: marks around escapes, the
// pending span after an inner range.
TEST(RVEditorEdits, TypedLinesAreStyledAsLoadedOnes) {
  const QStringList lines = {QStringLiteral("**2 \\* 3 \\* 4**"), QStringLiteral("*a \\_ b \\_ c*"),
                             QStringLiteral("::x `y` z `w` v::"), QStringLiteral("# **a \\* b \\* c** d"),
                             QStringLiteral("~~a ++b++ c ++d++ e~~ f")};
  for (const QString& line : lines) {
    SCOPED_TRACE(line.toStdString());
    TestEditor loaded, typed;
    load(loaded, line);
    load(typed, line.left(line.size() - 1));
    typed.set_sel_bounds(typed.get_last_pos(), typed.get_last_pos(), false);
    typed.insert_text_typing(line.right(1));
    ASSERT_EQ(typed.get_content(), line);
    EXPECT_EQ(merged_runs(typed, 0), merged_runs(loaded, 0));
  }
  TestEditor e;
  load(e, QStringLiteral("**2 \\* 3 \\* 4**"));
  EXPECT_EQ(merged_runs(e, 0), Runs({{"**", TS_BOLD_FLAG}, {"2 ", TS_BOLD}, {"\\", TS_ESCAPE_FLAG}, {"* 3 ", TS_BOLD},
                                     {"\\", TS_ESCAPE_FLAG}, {"* 4", TS_BOLD}, {"**", TS_BOLD_FLAG}}));
}

// Redo gives exactly what the edit gave: the empty line that Enter split off a heading is
// plain after undo and redo too.
TEST(RVEditorEdits, RedoOfEnterOnAHeadingGivesAPlainLine) {
  option()->set_font_size_heading1(36);
  TestEditor e;
  load(e, QStringLiteral("# Head"));
  e.show();
  e.setFocus();
  e.set_sel_bounds(7, 7, false);
  QTest::keyClick(&e, Qt::Key_Return);
  ASSERT_EQ(e.get_content(), QStringLiteral("# Head\n"));
  const int plain_height = e.para_height(1);
  while (e.doc().can_undo()) e.undo();
  ASSERT_EQ(e.get_content(), QStringLiteral("# Head"));
  while (e.doc().can_redo()) e.redo();
  ASSERT_EQ(e.get_content(), QStringLiteral("# Head\n"));
  EXPECT_EQ(para_runs(e, 1), Runs({{"", TS_NORMAL}}));
  EXPECT_EQ(e.doc().para_style(1), PS_NORMAL);
  EXPECT_EQ(e.para_height(1), plain_height);
  EXPECT_LT(e.para_height(1), e.para_height(0));
}

// Random edits (typing, Enter, also inside marked text, deletions, insertions and pastes of
// several lines), undo and redo, each state compared with a fresh load of the same text.
TEST(RVEditorEdits, RandomEditsUndoAndRedoMatchAFreshLoad) {
  const QStringList pieces = {
      QStringLiteral("# "), QStringLiteral("## "), QStringLiteral("> "), QStringLiteral("`` "), QStringLiteral("%% "),
      QStringLiteral("- "), QStringLiteral("\t"), QStringLiteral("  "), QStringLiteral("1. "), QStringLiteral("12. "),
      QStringLiteral("**"), QStringLiteral("*"), QStringLiteral("_"), QStringLiteral("__"), QStringLiteral("`"),
      QStringLiteral("++"), QStringLiteral("~~"), QStringLiteral("::"), QStringLiteral("\\"), QStringLiteral("---"),
      QStringLiteral("http://a.b/c"), QStringLiteral("x@y.z"), QStringLiteral("word"), QStringLiteral(" "),
      QStringLiteral("我"), QStringLiteral("• "), QStringLiteral("a"), QStringLiteral("2")};
  std::mt19937 rng(38);
  auto pick = [&](int n) { return int(rng() % unsigned(std::max(1, n))); };
  auto random_text = [&](int n) {
    QString t;
    for (int i = 0; i < n; ++i) t += pieces[pick(int(pieces.size()))];
    return t;
  };
  TestEditor e, fresh;
  e.show();
  e.setFocus();
  for (int round = 0; round < 12; ++round) {
    QStringList lines;
    for (int i = 0, n = 1 + pick(6); i < n; ++i) lines << random_text(pick(5));
    load(e, lines.join(QLatin1Char('\n')));
    for (int op = 0; op < 30; ++op) {
      const std::string where = "round " + std::to_string(round) + " op " + std::to_string(op);
      const int last = e.get_last_pos();
      const int a = 1 + pick(last), z = std::min(last, a + pick(6));
      switch (pick(10)) {
        case 8: {  // a paste of several lines, sometimes ending with a line break
          QStringList clip;
          for (int i = 0, n = 2 + pick(3); i < n; ++i) clip << random_text(pick(4));
          QGuiApplication::clipboard()->setText(clip.join(QLatin1Char('\n')) + (pick(2) ? QStringLiteral("\n") : QString()));
          e.set_sel_bounds(a, pick(3) ? a : z, false);
          QTest::keyClick(&e, Qt::Key_V, Qt::ControlModifier);
          break;
        }
        case 9: {  // Enter inside marked text: right after the first character of a span
          int at = a;
          for (int i = 0; i < e.get_line_count(); ++i) {
            const int st = e.get_item_style(i);
            if ((st == TS_BOLD || st == TS_ITALIC || st == TS_CODE || st == TS_DELETE || st == TS_MARKED ||
                 st == TS_COMMENT) && e.get_item_text_w(i).size() > 1 && pick(2)) {
              at = e.item_to_pos(i, 2);
              break;
            }
          }
          e.set_sel_bounds(at, at, false);
          QTest::keyClick(&e, Qt::Key_Return);
          break;
        }
        case 0:
        case 1:
          e.set_sel_bounds(a, a, false);
          for (const QChar ch : random_text(1 + pick(2))) e.insert_text_typing(QString(ch));
          break;
        case 2:
          e.set_sel_bounds(a, a, false);
          QTest::keyClick(&e, Qt::Key_Return);
          break;
        case 3:
          e.set_sel_bounds(a, a, false);
          QTest::keyClick(&e, pick(2) ? Qt::Key_Backspace : Qt::Key_Delete);
          break;
        case 4:
          e.set_sel_bounds(a, z, false);
          QTest::keyClick(&e, Qt::Key_Delete);
          break;
        case 5: {
          // One draw after the other (a sum's operands come in the compiler's order): the line
          // after the break is drawn first.
          const QString after = random_text(1 + pick(3));
          const QString before = random_text(pick(3));
          e.set_sel_bounds(a, z, false);
          e.insert_text_w(before + QStringLiteral("\n") + after);
          break;
        }
        case 6:  // undo a few user steps, each with its re-styling
          for (int n = 1 + pick(4); n > 0 && e.doc().can_undo(); --n) {
            do e.undo();
            while (e.doc().can_undo() && e.doc().redo_list().current_caption() == QStringLiteral("scan"));
            expect_same_as_fresh_load(e, fresh, where + " undo");
          }
          break;
        default:
          for (int n = 1 + pick(4); n > 0 && e.doc().can_redo(); --n) {
            do e.redo();
            while (e.doc().can_redo() && e.doc().redo_list().current_caption() == QStringLiteral("scan"));
            expect_same_as_fresh_load(e, fresh, where + " redo");
          }
          break;
      }
      expect_same_as_fresh_load(e, fresh, where);
      e.viewport()->grab();  // every cached layout must still fit the document
      if (HasFatalFailure()) return;
    }
  }
}
