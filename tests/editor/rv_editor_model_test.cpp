// The sheet editor's document model: styling on load, content round trips, positions, the
// incremental re-styling of touched paragraphs and the paragraph ids.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSet>
#include <random>

#include "editor_fixture.h"

using namespace edtest;

namespace {

const QRegularExpression kGuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));

struct LineCase {
  const char* line;
  Runs runs;
  int para_style;  // -1: a derived list style
  const char* id_suffix;  // nullptr: no id
};

}  // namespace

TEST(RVEditorModel, LoadStylesEveryKindOfLine) {
  const std::vector<LineCase> cases = {
      {"# Title", {{"# ", TS_HEADING1_FLAG}, {"Title", TS_HEADING1}}, PS_HEADING1, "_heading"},
      {"### Deep **b**",
       {{"### ", TS_HEADING3_FLAG}, {"Deep ", TS_HEADING3}, {"**", TS_BOLD_FLAG}, {"b", TS_BOLD}, {"**", TS_BOLD_FLAG}},
       PS_HEADING3, "_heading"},
      {"###### six", {{"###### ", TS_HEADING6_FLAG}, {"six", TS_HEADING6}}, PS_HEADING6, "_heading"},
      {"#Tag", {{"#Tag", TS_NORMAL}}, PS_NORMAL, nullptr},
      {"- item", {{"- ", TS_ULIST_FLAG}, {"item", TS_NORMAL}}, PS_ULIST0, "_0_unorderlist"},
      {"\t- one", {{"\t- ", TS_ULIST_FLAG}, {"one", TS_NORMAL}}, PS_ULIST1, "_1_unorderlist"},
      {"\t\t* two", {{"\t\t* ", TS_ULIST_FLAG}, {"two", TS_NORMAL}}, PS_ULIST2, "_2_unorderlist"},
      {"  + blanks", {{"  + ", TS_ULIST_FLAG}, {"blanks", TS_NORMAL}}, -1, "_2_unorderlist"},
      {"1. one", {{"1. ", TS_OLIST_NUMBER}, {"one", TS_NORMAL}}, PS_OLIST, "_1_orderedlist"},
      {"12. twelve", {{"12. ", TS_OLIST_NUMBER}, {"twelve", TS_NORMAL}}, PS_OLIST_WIDE, "_12_orderedlist"},
      {"\t3. x", {{"\t", TS_HIDDEN}, {"3. ", TS_OLIST_NUMBER}, {"x", TS_NORMAL}}, PS_OLIST, "_3_orderedlist"},
      {"> quote *i*",
       {{"> ", TS_QUOTE_FLAG}, {"quote ", TS_QUOTE}, {"*", TS_ITALIC_FLAG}, {"i", TS_ITALIC}, {"*", TS_ITALIC_FLAG}},
       PS_QUOTE, nullptr},
      {"`` code **x**", {{"`` ", TS_CODEBLOCK_FLAG}, {"code **x**", TS_CODEBLOCK}}, PS_CODEBLOCK, nullptr},
      {"%% note", {{"%% ", TS_COMMENTBLOCK_FLAG}, {"note", TS_COMMENTBLOCK}}, PS_COMMENTBLOCK, nullptr},
      {"---", {{"---", TS_SEPARATOR}}, PS_SEPARATOR, nullptr},
      {"a ~~d~~ ++c++ ::m:: \\*",
       {{"a ", TS_NORMAL}, {"~~", TS_DELETE_FLAG}, {"d", TS_DELETE}, {"~~", TS_DELETE_FLAG}, {" ", TS_NORMAL},
        {"++", TS_COMMENT_FLAG}, {"c", TS_COMMENT}, {"++", TS_COMMENT_FLAG}, {" ", TS_NORMAL}, {"::", TS_MARKED_FLAG},
        {"m", TS_MARKED}, {"::", TS_MARKED_FLAG}, {" ", TS_NORMAL}, {"\\", TS_ESCAPE_FLAG}, {"*", TS_NORMAL}},
       PS_NORMAL, nullptr},
      // Inside inline code a scheme and "://" start no link.
      {"`http://x.y` after",
       {{"`", TS_CODE_FLAG}, {"http://x.y", TS_CODE}, {"`", TS_CODE_FLAG}, {" after", TS_NORMAL}}, PS_NORMAL, nullptr},
      {"", {{"", TS_NORMAL}}, PS_NORMAL, nullptr},
  };
  TestEditor e;
  QStringList lines;
  for (const LineCase& c : cases) lines << QString::fromUtf8(c.line);
  load(e, lines.join(QLatin1Char('\n')));
  ASSERT_EQ(e.doc().para_count(), int(cases.size()));
  for (int p = 0; p < int(cases.size()); ++p) {
    const LineCase& c = cases[size_t(p)];
    SCOPED_TRACE(c.line);
    Runs expected;
    for (const auto& [text, style] : c.runs) expected.emplace_back(text, style);
    EXPECT_EQ(para_runs(e, p), expected);
    const int ps = e.doc().para_style(p);
    if (c.para_style >= 0) {
      EXPECT_EQ(ps, c.para_style);
    } else {
      EXPECT_GT(ps, PS_LAST);
      EXPECT_EQ(e.ulist_level_of_para_style(ps), 2);
    }
    const QString tag = para_tag(e, p);
    if (!c.id_suffix) {
      EXPECT_TRUE(tag.isEmpty()) << tag.toStdString();
      continue;
    }
    EXPECT_TRUE(tag.endsWith(QLatin1String(c.id_suffix))) << tag.toStdString();
    EXPECT_TRUE(kGuid.match(tag.left(36)).hasMatch()) << tag.toStdString();
    const int first = e.doc().para_first_item(p);
    const QString suffix = QString::fromLatin1(c.id_suffix);
    if (suffix.endsWith(QLatin1String("_unorderlist")))
      EXPECT_EQ(e.ulist_level(first), suffix.section(QLatin1Char('_'), 1, 1).toInt());
    else
      EXPECT_EQ(e.ulist_level(first), -1);
    if (suffix.endsWith(QLatin1String("_orderedlist")))
      EXPECT_EQ(e.olist_number(first), suffix.section(QLatin1Char('_'), 1, 1).toInt());
    else
      EXPECT_EQ(e.olist_number(first), -1);
  }
  // Every heading and list paragraph has an id of its own.
  QSet<QString> guids;
  int with_id = 0;
  for (int p = 0; p < e.doc().para_count(); ++p)
    if (!para_tag(e, p).isEmpty()) {
      ++with_id;
      guids.insert(para_tag(e, p).left(36));
    }
  EXPECT_EQ(guids.size(), with_id);
}

TEST(RVEditorModel, LinksAreStyledOutsideCode) {
  TestEditor e;
  load(e, QStringLiteral("see https://example.com/a and me@example.com"));
  QStringList urls;
  for (const auto& [text, style] : para_runs(e, 0))
    if (style == TS_URL) urls << text;
  EXPECT_EQ(urls, QStringList({QStringLiteral("https://example.com/a"), QStringLiteral("me@example.com")}));
}

TEST(RVEditorModel, IdsAreReadBackFromTags) {
  const QString g = QStringLiteral("0123456789abcdef0123456789abcdef0123");
  EXPECT_EQ(TznRVEditor::ulist_level_of_tag(g + QStringLiteral("_7_unorderlist")), 7);
  EXPECT_EQ(TznRVEditor::ulist_level_of_tag(g + QStringLiteral("_42_unorderlist")), 42);
  EXPECT_EQ(TznRVEditor::ulist_level_of_tag(QStringLiteral("x_1_unorderlist")), -1);
  EXPECT_EQ(TznRVEditor::ulist_level_of_tag(g + QStringLiteral("_heading")), -1);
  EXPECT_EQ(TznRVEditor::olist_number_of_tag(g + QStringLiteral("_123_orderedlist")), 123);
  EXPECT_EQ(TznRVEditor::olist_number_of_tag(g + QStringLiteral("_ab_orderedlist")), -1);
  EXPECT_EQ(TznRVEditor::olist_number_of_tag(g + QStringLiteral("_5_unorderlist")), -1);
}

TEST(RVEditorModel, ContentComesBackExactly) {
  TestEditor e;
  struct Case {
    QString text;
    int paras;
  };
  const std::vector<Case> fixed = {{QString(), 0},
                                   {QStringLiteral("a\n"), 2},
                                   {QStringLiteral("\n"), 2},
                                   {QStringLiteral("a\r\nb\r"), 2},
                                   {QStringLiteral("# x\n\n- y\n"), 4}};
  for (const Case& c : fixed) {
    load(e, c.text);
    EXPECT_EQ(e.doc().para_count(), c.paras) << c.text.toStdString();
    EXPECT_EQ(e.get_content(), c.text);
  }
  // Random sheets built from every kind of prefix, mark, escape, CR, TAB and surrogate pair.
  const QStringList pieces = {
      QStringLiteral("# "), QStringLiteral("## "), QStringLiteral("> "), QStringLiteral("`` "), QStringLiteral("%% "),
      QStringLiteral("- "), QStringLiteral("\t"), QStringLiteral("  "), QStringLiteral("1. "), QStringLiteral("12. "),
      QStringLiteral("**"), QStringLiteral("*"), QStringLiteral("_"), QStringLiteral("__"), QStringLiteral("`"),
      QStringLiteral("++"), QStringLiteral("~~"), QStringLiteral("::"), QStringLiteral("\\"), QStringLiteral("---"),
      QStringLiteral("http://a.b/c"), QStringLiteral("x@y.z"), QStringLiteral("\r"), QStringLiteral("word"),
      QStringLiteral(" "), QStringLiteral("我"), QStringLiteral("😋"), QStringLiteral("#"), QStringLiteral("• "),
      QStringLiteral("\n"), QStringLiteral("\n\n")};
  std::mt19937 rng(20240611);
  for (int round = 0; round < 200; ++round) {
    QString text;
    const int n = int(rng() % 40);
    for (int i = 0; i < n; ++i) text += pieces[int(rng() % pieces.size())];
    load(e, text);
    ASSERT_EQ(e.get_content(), text) << round;
    // Every item holds one line's part: no LF inside an item.
    for (int i = 0; i < e.get_line_count(); ++i) ASSERT_FALSE(e.get_item_text_w(i).contains(QLatin1Char('\n')));
  }
}

TEST(RVEditorModel, PositionsMapToItemsAndBack) {
  TestEditor e;
  load(e, QStringLiteral("# Ab\n- cd"));
  int item, offs;
  e.pos_to_item(3, item, offs);  // between "# " and "Ab": the end of the first item
  EXPECT_EQ(item, 0);
  EXPECT_EQ(offs, 3);
  e.pos_to_item(1, item, offs);
  EXPECT_EQ(item, 0);
  EXPECT_EQ(offs, 1);
  e.pos_to_item(6, item, offs);  // the start of the second paragraph
  EXPECT_EQ(item, 2);
  EXPECT_EQ(offs, 1);
  e.pos_to_item(100, item, offs);  // beyond the end: the end of the last item
  EXPECT_EQ(item, 3);
  EXPECT_EQ(offs, 3);
  EXPECT_EQ(e.item_to_pos(3, 3), e.get_last_pos());
  EXPECT_EQ(e.get_last_pos(), 10);
  EXPECT_EQ(e.get_text_range(3, 8), QStringLiteral("Ab\n- "));
  EXPECT_EQ(e.next_para_pos(2), 6);
  EXPECT_EQ(e.next_para_pos(7), -1);
  EXPECT_EQ(e.prior_para_pos(7), 3);  // the start of the previous paragraph's last item
  EXPECT_EQ(e.prior_para_pos(2), 0);

  e.set_sel_bounds_no_scroll(3, 8, true);
  int a, z;
  bool inverted;
  e.get_sel_bounds(a, z, inverted);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(z, 8);
  EXPECT_TRUE(inverted);
  QList<int> firsts;
  EXPECT_EQ(e.selected_paras(firsts), 2);
  EXPECT_EQ(firsts, QList<int>({0, 2}));
  EXPECT_FALSE(e.single_para_selected());
  EXPECT_FALSE(e.selection_all_ulist());

  e.set_sel_bounds_no_scroll(3, 5, false);  // exactly the item "Ab"
  EXPECT_TRUE(e.selected_inline_item(item));
  EXPECT_EQ(item, 1);
  e.set_sel_bounds_no_scroll(8, 10, false);  // from the end of "- " to the end of "cd"
  EXPECT_TRUE(e.selected_inline_item(item));
  EXPECT_EQ(item, 3);
  EXPECT_TRUE(e.selection_all_ulist());

  TestEditor empty;
  empty.get_sel_bounds(a, z, inverted);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(z, 0);
  empty.set_sel_bounds(1, 1, false);  // nothing to select, nothing happens
  EXPECT_EQ(empty.get_content(), QString());
}

TEST(RVEditorModel, AnEditRestylesOnlyItsParagraphAndKeepsIds) {
  TestEditor e;
  load(e, QStringLiteral("# Head\n- a\n- b\nplain"));
  const QString head = para_tag(e, 0), a = para_tag(e, 1), b = para_tag(e, 2);
  // A sentinel: a style that styling would never give, set without recording.
  e.doc().set_item_style_no(e.doc().para_first_item(3), TS_MARKED);
  e.setFocus();
  e.set_sel_bounds(11, 11, false);  // the end of "- a"
  for (const QChar ch : QStringLiteral(" **x")) e.insert_text_typing(QString(ch));
  // The open mark got its closing mark, pending.
  EXPECT_EQ(e.get_content(), QStringLiteral("# Head\n- a **x**\n- b\nplain"));
  EXPECT_EQ(merged_runs(e, 1), Runs({{"- ", TS_ULIST_FLAG}, {"a ", TS_NORMAL}, {"**", TS_BOLD_FLAG}, {"x", TS_BOLD},
                                     {"**", TS_PENDING_FLAG}}));
  EXPECT_EQ(para_tag(e, 0), head);
  EXPECT_EQ(para_tag(e, 1), a);
  EXPECT_EQ(para_tag(e, 2), b);
  EXPECT_EQ(e.get_item_style(e.doc().para_first_item(3)), TS_MARKED);  // untouched
  EXPECT_EQ(e.last_scan_pos(), 8);

  // A bullet that becomes an ordered item keeps its GUID with the new suffix.
  e.set_sel_bounds(8, 10, false);
  e.insert_text_w(QStringLiteral("3. "));
  EXPECT_EQ(para_tag(e, 1), a.left(36) + QStringLiteral("_3_orderedlist"));
  EXPECT_EQ(e.doc().para_style(1), PS_OLIST);
  // A list item whose whole text becomes a divider loses its id.
  const int b_start = e.doc().para_start_index(2) + 1;
  e.set_sel_bounds(b_start, e.next_para_pos(b_start) - 1, false);
  e.insert_text_w(QStringLiteral("---"));
  EXPECT_EQ(para_runs(e, 2), Runs({{"---", TS_SEPARATOR}}));
  EXPECT_EQ(e.doc().para_style(2), PS_SEPARATOR);
  EXPECT_TRUE(para_tag(e, 2).isEmpty());
  EXPECT_EQ(e.get_content(), QStringLiteral("# Head\n3. a **x**\n---\nplain"));
}

TEST(RVEditorModel, AnInsertionWithLineBreaksGivesNewIdsOnlyToCreatedParagraphs) {
  for (const bool bracketed : {false, true}) {
    SCOPED_TRACE(bracketed);
    TestEditor e;
    load(e, QStringLiteral("# H\n- a\n- z"));
    const QString a = para_tag(e, 1), z = para_tag(e, 2), h = para_tag(e, 0);
    e.set_sel_bounds(8, 8, false);  // the end of "- a"
    if (bracketed) {
      e.begin_update();
      e.insert_text_w(QStringLiteral("1\n- b\n\t- c"));
      EXPECT_TRUE(e.force_new_ids());
      e.rescan_range(5, e.caret_pos());
      e.end_update(true);
      EXPECT_FALSE(e.force_new_ids());
    } else {
      e.insert_text_w(QStringLiteral("1\n- b\n\t- c"));
    }
    ASSERT_EQ(e.get_content(), QStringLiteral("# H\n- a1\n- b\n\t- c\n- z"));
    EXPECT_EQ(para_tag(e, 0), h);
    EXPECT_EQ(para_tag(e, 1), a);  // the item the insertion started in
    EXPECT_EQ(para_tag(e, 4), z);
    const QString b = para_tag(e, 2), c = para_tag(e, 3);
    EXPECT_TRUE(b.endsWith(QLatin1String("_0_unorderlist")));
    EXPECT_TRUE(c.endsWith(QLatin1String("_1_unorderlist")));
    EXPECT_NE(b.left(36), a.left(36));
    EXPECT_NE(c.left(36), a.left(36));
    EXPECT_NE(b.left(36), c.left(36));
    EXPECT_EQ(merged_runs(e, 3), Runs({{"\t- ", TS_ULIST_FLAG}, {"c", TS_NORMAL}}));
  }
}

// With the caret left before the inserted block, every paragraph of the block is still styled.
TEST(RVEditorModel, AnInsertionLeavingTheCaretBeforeItStylesEveryCreatedParagraph) {
  TestEditor e;
  load(e, QStringLiteral("- a"));
  const QString a = para_tag(e, 0);
  e.set_sel_bounds(e.get_last_pos(), e.get_last_pos(), false);
  e.insert_text_w(QStringLiteral("\n- c\n**d**"), true);
  ASSERT_EQ(e.get_content(), QStringLiteral("- a\n- c\n**d**"));
  EXPECT_EQ(e.caret_pos(), 4);
  EXPECT_EQ(para_tag(e, 0), a);
  EXPECT_EQ(merged_runs(e, 1), Runs({{"- ", TS_ULIST_FLAG}, {"c", TS_NORMAL}}));
  EXPECT_TRUE(para_tag(e, 1).endsWith(QLatin1String("_0_unorderlist")));
  EXPECT_NE(para_tag(e, 1).left(36), a.left(36));
  EXPECT_EQ(e.doc().para_style(2), PS_NORMAL);
  EXPECT_TRUE(para_tag(e, 2).isEmpty());
  EXPECT_EQ(merged_runs(e, 2), Runs({{"**", TS_BOLD_FLAG}, {"d", TS_BOLD}, {"**", TS_BOLD_FLAG}}));
}

// An empty line is plain text, whatever line it was split off or emptied from.
TEST(RVEditorModel, EmptyLinesLeftByEditsArePlain) {
  TestEditor e;
  load(e, QStringLiteral("# Head\n- b"));
  e.set_sel_bounds(7, 7, false);  // the end of the heading
  e.insert_text_typing(QStringLiteral("\n"));
  ASSERT_EQ(e.get_content(), QStringLiteral("# Head\n\n- b"));
  e.set_sel_bounds(9, 12, false);  // the whole bullet line
  e.delete_selection();
  ASSERT_EQ(e.get_content(), QStringLiteral("# Head\n\n"));
  for (const int p : {1, 2}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(para_runs(e, p), Runs({{"", TS_NORMAL}}));
    EXPECT_EQ(e.doc().para_style(p), PS_NORMAL);
    EXPECT_TRUE(para_tag(e, p).isEmpty());
  }
}

TEST(RVEditorModel, RestylingKeepsFoldsHiddenChildrenAndPendingMarks) {
  TestEditor e;
  load(e, QStringLiteral("- parent\n\t- child\n\t2. indented **b**\nx **y**"));
  // A fold as the outline painting makes it: the mark on the item, the children hidden.
  e.doc().set_item_hint(0, QStringLiteral("folded"));
  const int child = e.doc().para_first_item(1);
  for (int i = child; i <= e.doc().para_last_item(1); ++i) e.doc().set_item_style_no(i, TS_HIDDEN);
  e.begin_update();
  e.rescan_para(0);
  e.rescan_para(child);
  e.end_update(false);
  EXPECT_TRUE(e.is_folded(0));
  EXPECT_EQ(merged_runs(e, 1), Runs({{"\t- child", TS_HIDDEN}}));
  // An indented ordered item begins with its hidden indentation and is re-styled all the same.
  const int ordered = e.doc().para_first_item(2);
  e.doc().set_item_style_no(e.doc().para_last_item(2), TS_NORMAL);
  e.begin_update();
  e.rescan_para(ordered);
  e.end_update(false);
  EXPECT_EQ(merged_runs(e, 2), Runs({{"\t", TS_HIDDEN}, {"2. ", TS_OLIST_NUMBER}, {"indented ", TS_NORMAL},
                                     {"**", TS_BOLD_FLAG}, {"b", TS_BOLD}, {"**", TS_BOLD_FLAG}}));
  // A pending closing mark keeps its own style over the mark rules.
  const int start = e.doc().para_start_index(3) + 1;
  e.set_pending_mark(QStringLiteral("**"), start + 5);
  e.begin_update();
  e.rescan_para(e.doc().para_first_item(3));
  e.end_update(false);
  EXPECT_EQ(merged_runs(e, 3), Runs({{"x ", TS_NORMAL}, {"**", TS_BOLD_FLAG}, {"y", TS_BOLD}, {"**", TS_PENDING_FLAG}}));
  EXPECT_EQ(e.nd_pos(), start + 5);
  // A paragraph that becomes a divider drops the pending mark that stood in it.
  e.set_pending_mark(QStringLiteral("--"), start + 1);
  e.set_sel_bounds(start, start + 7, false);
  e.insert_text_w(QStringLiteral("---"));
  EXPECT_EQ(e.nd_pos(), -1);
  EXPECT_EQ(merged_runs(e, 3), Runs({{"---", TS_SEPARATOR}}));
}

// Loading runs no event loop: work queued before a load runs only after it.
TEST(RVEditorModel, LoadingDoesNotRunQueuedWork) {
  TestEditor e;
  QString seen = QStringLiteral("unset");
  QMetaObject::invokeMethod(&e, [&] { seen = e.get_content(); }, Qt::QueuedConnection);
  QStringList lines;
  for (int i = 0; i < 500; ++i) lines << QStringLiteral("- line %1").arg(i);
  load(e, lines.join(QLatin1Char('\n')));
  EXPECT_EQ(seen, QStringLiteral("unset"));
  QCoreApplication::processEvents();
  EXPECT_EQ(seen, lines.join(QLatin1Char('\n')));
}
