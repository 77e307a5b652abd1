// The rich-text document model, its undo list and search, without a window.
#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QStringList>

#include "platform/clock.h"
#include "platform/richview/rv_document.h"

using namespace plat;

namespace {

// Loads lines as paragraphs; each line is cut into items of the given styles at the given
// places, e.g. {"ab|cd"} gives two items "ab" and "cd" with styles 0 and 1.
void load(TznRVDocument& d, const QStringList& lines, int para_no = 0) {
  for (const QString& line : lines) {
    const QStringList parts = line.split(QLatin1Char('|'));
    for (int i = 0; i < parts.size(); ++i) d.add_nl(parts[i], i, i == 0 ? para_no : -1);
  }
}

QStringList items_of(const TznRVDocument& d) {
  QStringList r;
  for (int i = 0; i < d.item_count(); ++i)
    r << (d.is_para_start(i) ? QStringLiteral("/") : QString()) + d.get_item_text(i) + QLatin1Char(':') +
             QString::number(d.get_item_style(i));
  return r;
}

// The text joined afresh from the items (get_text keeps its copy in step with the edits).
QString joined_items(const TznRVDocument& d) {
  QString s;
  for (int i = 0; i < d.item_count(); ++i) s += (d.is_para_start(i) && i > 0 ? QStringLiteral("\n") : QString()) + d.get_item_text(i);
  return s;
}

void select(TznRVDocument& d, int from, int to) {
  int si, so, ei, eo;
  d.index_to_item(from, si, so);
  d.index_to_item(to, ei, eo);
  d.set_selection_bounds(si, so, ei, eo);
}

QString random_text(QRandomGenerator& rng, int len) {
  static const char16_t pool[] = {u'a', u'b', u'Z', u' ', u'\t', u'\r', u'\n', u'\n', 0x2028, 0x00A0, 0x6211, u'*', u'#'};
  QString s;
  while (s.size() < len) {
    if (rng.bounded(10) == 0) {
      s += QString::fromUcs4(U"\U0001F60B");  // a surrogate pair
    } else {
      s += QChar(pool[rng.bounded(int(std::size(pool)))]);
    }
  }
  return s;
}

}  // namespace

TEST(RVDocument, PositionsAndOffsetsCountAsTheEditorDoes) {
  TznRVDocument d;
  load(d, {"ab|cd", "", "xyz"});
  EXPECT_EQ(d.get_text(), QStringLiteral("abcd\n\nxyz"));
  EXPECT_EQ(d.para_count(), 3);
  EXPECT_EQ(d.item_count(), 4);
  EXPECT_EQ(d.get_offs_before_item(1), 1);
  EXPECT_EQ(d.get_offs_after_item(1), 3);
  int item, offs;
  d.index_to_item(2, item, offs);  // the boundary of "ab" and "cd": the end of "ab"
  EXPECT_EQ(item, 0);
  EXPECT_EQ(offs, 3);
  d.index_to_item(5, item, offs);  // the empty paragraph
  EXPECT_EQ(item, 2);
  EXPECT_EQ(offs, 1);
  d.index_to_item(1000, item, offs);  // beyond the end: the end of the last item
  EXPECT_EQ(item, 3);
  EXPECT_EQ(offs, 4);
  EXPECT_EQ(d.item_to_index(3, 2), 7);
  EXPECT_EQ(d.item_to_index(1, 1), 2);
  EXPECT_EQ(d.para_of_item(3), 2);
  EXPECT_EQ(d.para_last_item(0), 1);
  EXPECT_EQ(d.get_text_range(1, 7), QStringLiteral("bcd\n\nx"));
}

TEST(RVDocument, SelectionBoundsNeverSplitASurrogatePair) {
  const QString smile = QString::fromUcs4(U"\U0001F60B");
  TznRVDocument d;
  d.add_nl(QStringLiteral("a") + smile + QStringLiteral("b"), 0, 0);
  d.add_nl(smile, 1, 0);
  struct Case {
    int item, offs, want_offs;
  } cases[] = {
      {0, 2, 2},  // before the pair
      {0, 3, 2},  // between its halves: back to the character's start
      {0, 4, 4},  // after the pair
      {1, 2, 1},  // the only character of an item
      {1, 3, 3},  // the end of the last item
  };
  for (const Case& c : cases) {
    d.set_selection_bounds(c.item, c.offs, c.item, c.offs);
    int si, so, ei, eo;
    d.get_selection_bounds(si, so, ei, eo, false);
    EXPECT_EQ(so, c.want_offs) << c.item << "/" << c.offs;
    EXPECT_EQ(eo, c.want_offs) << c.item << "/" << c.offs;
  }
  // Typing at a place asked for between the halves keeps the character whole.
  d.set_selection_bounds(0, 3, 0, 3);
  d.insert_text(QStringLiteral("x"));
  EXPECT_EQ(d.para_text(0), QStringLiteral("ax") + smile + QStringLiteral("b"));
}

TEST(RVDocument, InsertAndDeleteAcrossParagraphs) {
  TznRVDocument d;
  load(d, {"abc", "def|gh", "ijk"}, 3);
  d.add_nl(QStringLiteral("tail"), 0, 5);
  select(d, 1, 12);  // from after "a" to after "ij"
  ASSERT_TRUE(d.delete_selection());
  EXPECT_EQ(d.get_text(), QStringLiteral("ak\ntail"));
  EXPECT_EQ(d.para_count(), 2);
  EXPECT_EQ(d.para_style(0), 3);  // the joined paragraph keeps the first one's style
  EXPECT_EQ(d.para_style(1), 5);
  EXPECT_EQ(d.sel_start_index(), 1);
  EXPECT_FALSE(d.selection_exists());

  d.insert_text(QStringLiteral("1\n2\n3"));
  EXPECT_EQ(d.get_text(), QStringLiteral("a1\n2\n3k\ntail"));
  EXPECT_EQ(d.para_count(), 4);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(d.para_style(p), 3);
  EXPECT_EQ(d.sel_start_index(), 6);  // after the inserted text

  d.insert_text(QStringLiteral("<>"), true);  // caret stays before the text
  EXPECT_EQ(d.get_text(), QStringLiteral("a1\n2\n3<>k\ntail"));
  EXPECT_EQ(d.sel_start_index(), 6);

  d.delete_range(6, 8);
  d.delete_range(1, 5);
  EXPECT_EQ(d.get_text(), QStringLiteral("a3k\ntail"));
  // Inserting into an empty document creates its paragraphs.
  TznRVDocument e;
  e.insert_text(QStringLiteral("x\n\ny"));
  EXPECT_EQ(e.para_count(), 3);
  EXPECT_EQ(e.get_text(), QStringLiteral("x\n\ny"));
}

TEST(RVDocument, AdjacentItemsOfOneStyleAreJoined) {
  TznRVDocument d;
  load(d, {"aa|bb|cc"});  // styles 0, 1, 2
  select(d, 1, 5);
  d.apply_text_style(7);
  EXPECT_EQ(items_of(d), (QStringList{"/a:0", "abbc:7", "c:2"}));
  EXPECT_EQ(d.sel_start_index(), 1);
  EXPECT_EQ(d.sel_end_index(), 5);
  select(d, 0, 6);
  d.apply_text_style(0);
  EXPECT_EQ(items_of(d), (QStringList{"/aabbcc:0"}));
  // Typed text joins the item at the caret; text deleted to nothing leaves one empty item.
  select(d, 6, 6);
  d.insert_text(QStringLiteral("!"));
  EXPECT_EQ(items_of(d), (QStringList{"/aabbcc!:0"}));
  select(d, 0, 7);
  d.delete_selection();
  EXPECT_EQ(items_of(d), (QStringList{"/:0"}));
  // Items with different tags stay apart.
  TznRVDocument t;
  t.add_nl(QStringLiteral("- "), 1, 0, QStringLiteral("id"));
  t.add_nl(QStringLiteral("x"), 0);
  select(t, 0, 3);
  t.apply_text_style(0);
  EXPECT_EQ(t.item_count(), 2);
  EXPECT_EQ(t.get_item_tag(0), QStringLiteral("id"));
}

TEST(RVDocument, TagsAndHintsAreCarriedOnSplitAndMerge) {
  TznRVDocument d;
  d.add_nl(QStringLiteral("- abcd"), 0, 2, QStringLiteral("guid_0_unorderlist"));
  d.set_item_hint(0, QStringLiteral("folded"));
  d.add_nl(QStringLiteral("next"), 0, 0);
  select(d, 4, 4);
  d.insert_text(QStringLiteral("\n"));  // splits the paragraph inside its tagged item
  ASSERT_EQ(d.para_count(), 3);
  EXPECT_EQ(d.get_item_tag(d.para_first_item(1)), QStringLiteral("guid_0_unorderlist"));
  EXPECT_EQ(d.get_item_hint(d.para_first_item(1)), QStringLiteral("folded"));
  EXPECT_EQ(d.para_style(1), 2);
  // Applying a style splits the item; both halves keep tag and hint.
  select(d, 0, 2);
  d.apply_text_style(5);
  EXPECT_EQ(d.get_item_tag(1), QStringLiteral("guid_0_unorderlist"));
  EXPECT_EQ(d.get_item_hint(0), QStringLiteral("folded"));
  // Deleting a whole first item hands its tag to the item that now starts the paragraph.
  d.set_selection_bounds(0, 1, 0, 3);
  d.delete_selection();
  EXPECT_EQ(d.para_text(0), QStringLiteral("ab"));
  EXPECT_EQ(d.get_item_tag(0), QStringLiteral("guid_0_unorderlist"));
  // Merging: the second paragraph's items join the first and keep their tag.
  d.set_item_tag(d.para_first_item(2), QStringLiteral("other"));
  select(d, 5, 6);  // the LF between "cd" and "next"
  d.delete_selection();
  ASSERT_EQ(d.para_count(), 2);
  EXPECT_EQ(d.para_text(1), QStringLiteral("cdnext"));
  const int last = d.para_last_item(1);
  EXPECT_EQ(d.get_item_tag(last), QStringLiteral("other"));
  EXPECT_FALSE(d.is_para_start(last));
}

TEST(RVDocument, EveryCharacterButLfRoundTripsThroughLoadEditsAndUndo) {
  QRandomGenerator rng(20240917);
  for (int round = 0; round < 60; ++round) {
    const QString text = random_text(rng, 1 + int(rng.bounded(80)));
    // Loading line by line, cut into random items.
    TznRVDocument d;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
      int at = 0;
      bool first = true;
      do {
        int n = int(rng.bounded(line.size() - at + 1));
        if (n > 0 && at + n < line.size() && line[at + n].isLowSurrogate()) ++n;
        d.add_nl(line.mid(at, n), int(rng.bounded(3)), first ? 0 : -1);
        first = false;
        at += n;
      } while (at < line.size());
    }
    ASSERT_EQ(d.get_text(), text);
    // Random edits checked against a plain string; then undo all and redo all.
    QString model = text;
    for (int k = 0; k < 12; ++k) {
      // Places between the halves of a surrogate pair snap to the character's start.
      auto place = [&] {
        int i = int(rng.bounded(model.size() + 1));
        if (i > 0 && i < model.size() && model[i].isLowSurrogate() && model[i - 1].isHighSurrogate()) --i;
        return i;
      };
      const int a = place(), b = place();
      select(d, std::min(a, b), std::max(a, b));
      if (rng.bounded(2)) {
        const QString ins = random_text(rng, 1 + int(rng.bounded(6)));
        d.insert_text(ins);
        model.replace(std::min(a, b), std::abs(a - b), ins);
      } else if (a != b) {
        d.delete_selection();
        model.remove(std::min(a, b), std::abs(a - b));
      } else {
        d.apply_text_style(int(rng.bounded(4)));
      }
      ASSERT_EQ(d.get_text(), model);
      ASSERT_EQ(joined_items(d), model);
    }
    while (d.undo_step()) {
      ASSERT_EQ(d.get_text(), joined_items(d));
    }
    ASSERT_EQ(d.get_text(), text);
    while (d.redo_step()) {
      ASSERT_EQ(d.get_text(), joined_items(d));
    }
    ASSERT_EQ(d.get_text(), model);
    d.clear();
    ASSERT_EQ(d.get_text(), QString());
  }
}

TEST(RVUndo, StepsRecordKindCaptionCaretTimeAndGroupId) {
  qint64 now = 1000;
  set_tick_source([&] { return now; });
  TznRVDocument d;
  load(d, {"hello", "world"});
  d.clear_undo();
  select(d, 5, 5);
  d.insert_text(QStringLiteral("!"));
  EXPECT_EQ(d.undo_list().current_kind(), TznRVUndoKind::Insert);
  EXPECT_EQ(d.undo_list().current_add_time(), 1000);
  EXPECT_EQ(d.undo_list().newest()->caret_item, 0);
  EXPECT_EQ(d.undo_list().newest()->caret_offs, 6);
  now = 1200;
  d.undo_list().set_undoing_group_id(QStringLiteral("g1"));
  select(d, 0, 2);
  d.delete_selection();
  EXPECT_EQ(d.undo_list().current_kind(), TznRVUndoKind::Delete);
  EXPECT_EQ(d.undo_list().current_add_time(), 1200);
  EXPECT_EQ(d.undo_list().current_group_id(), QStringLiteral("g1"));
  d.undo_list().set_undoing_group_id({});
  d.apply_para_style(4);
  EXPECT_EQ(d.undo_list().current_kind(), TznRVUndoKind::Para);
  d.set_item_tag_ed(0, QStringLiteral("t"));
  EXPECT_EQ(d.undo_list().current_kind(), TznRVUndoKind::Tag);
  select(d, 0, 1);
  d.apply_text_style(2);
  EXPECT_EQ(d.undo_list().current_kind(), TznRVUndoKind::StyleNo);
  // A named group gathers several changes into one step.
  d.begin_undo_custom_group(QStringLiteral("markup"));
  d.set_undo_group_mode(true);
  select(d, 0, 0);
  d.insert_text(QStringLiteral("# "));
  d.set_item_tag_ed(0, QStringLiteral("x_heading"));
  d.apply_para_style(2);
  d.set_undo_group_mode(false);
  EXPECT_EQ(d.undo_list().count(), 6);
  EXPECT_EQ(d.undo_list().current_kind(), TznRVUndoKind::Custom);
  EXPECT_EQ(d.undo_list().current_caption(), QStringLiteral("markup"));
  EXPECT_TRUE(d.undo_step());
  EXPECT_EQ(d.get_text(), QStringLiteral("llo!\nworld"));
  EXPECT_EQ(d.get_item_tag(0), QStringLiteral("t"));
  EXPECT_EQ(d.para_style(0), 4);
  // The reversed step on the redo list keeps kind and caption and gets the redo list's id.
  EXPECT_EQ(d.redo_list().current_caption(), QStringLiteral("markup"));
  // The ignore bracket records nothing and leaves the redo list alone.
  d.begin_ignore_undo();
  d.apply_para_style(1);
  d.end_ignore_undo();
  EXPECT_EQ(d.undo_list().count(), 5);
  EXPECT_TRUE(d.can_redo());
  set_tick_source({});
}

TEST(RVUndo, RedoIsClearedByANewChangeOnlyWhenNoUndoRuns) {
  TznRVDocument d;
  load(d, {"abc"});
  select(d, 3, 3);
  d.insert_text(QStringLiteral("d"));
  d.insert_text(QStringLiteral("e"));
  ASSERT_TRUE(d.undo_step());
  ASSERT_TRUE(d.can_redo());
  // A change made while the owner's undo runs keeps the redo list.
  d.set_undo_redo_running(true);
  d.apply_para_style(1);
  d.set_undo_redo_running(false);
  EXPECT_TRUE(d.can_redo());
  ASSERT_TRUE(d.redo_step());
  EXPECT_EQ(d.get_text(), QStringLiteral("abcde"));
  ASSERT_TRUE(d.undo_step());
  d.insert_text(QStringLiteral("x"));
  EXPECT_FALSE(d.can_redo());
  EXPECT_FALSE(d.redo_step());
  d.clear_undo();
  EXPECT_FALSE(d.can_undo());
  EXPECT_FALSE(d.undo_step());
}

TEST(RVUndo, UndoAndRedoReportTheItemsTheyTouchedAndRestoreSelection) {
  TznRVDocument d;
  load(d, {"zero", "one|1", "two", "three"});
  d.clear_undo();
  select(d, 7, 12);  // "e1\ntw"
  d.delete_selection();
  EXPECT_EQ(d.get_text(), QStringLiteral("zero\nono\nthree"));
  int first = -2, last = -2;
  ASSERT_TRUE(d.undo_step(&first, &last));
  EXPECT_EQ(d.get_text(), QStringLiteral("zero\none1\ntwo\nthree"));
  EXPECT_EQ(first, 1);  // "one"
  EXPECT_EQ(last, 3);   // "two"
  EXPECT_EQ(d.undo_list().touched_first(), 1);
  EXPECT_EQ(d.sel_start_index(), 7);
  EXPECT_EQ(d.sel_end_index(), 12);
  ASSERT_TRUE(d.redo_step(&first, &last));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(d.redo_list().touched_last(), 1);
  EXPECT_EQ(d.sel_start_index(), 7);
  EXPECT_FALSE(d.selection_exists());
  // Hidden styles and hints survive undo exactly: direct writes are not recorded.
  d.set_item_hint(0, QStringLiteral("folded"));
  d.set_item_style_no(0, 9);
  EXPECT_EQ(d.undo_list().count(), 1);
}

// Re-styling that is not recorded (after an undo, folding) cuts the text into other items;
// the steps still take back and bring back exactly their own characters, and the selection.
TEST(RVUndo, StepsSurviveUnrecordedRestylingOfTheirParagraphs) {
  TznRVDocument d;
  load(d, {"ab|cd|ef", "gh"});
  d.clear_undo();
  select(d, 4, 4);
  d.insert_text(QStringLiteral("X"));
  ASSERT_EQ(d.get_text(), QStringLiteral("abcdXef\ngh"));
  auto restyle = [&](const std::vector<std::pair<QString, int>>& runs) {
    std::vector<TznRVItem> items;
    for (const auto& [text, style] : runs) items.push_back(TznRVItem{text, style, 0, items.empty(), {}, {}});
    d.begin_ignore_undo();
    d.restyle_paras(0, items);
    d.end_ignore_undo();
  };
  restyle({{QStringLiteral("a"), 0}, {QStringLiteral("bcdXe"), 1}, {QStringLiteral("f"), 2}});
  ASSERT_TRUE(d.undo_step());
  EXPECT_EQ(d.get_text(), QStringLiteral("abcdef\ngh"));
  EXPECT_EQ(d.sel_start_index(), 4);
  restyle({{QStringLiteral("abcdef"), 3}});
  ASSERT_TRUE(d.redo_step());
  EXPECT_EQ(d.get_text(), QStringLiteral("abcdXef\ngh"));
  EXPECT_EQ(d.sel_end_index(), 5);
  restyle({{QStringLiteral("abcdXe"), 4}, {QStringLiteral("f"), 5}});
  ASSERT_TRUE(d.undo_step());
  EXPECT_EQ(d.get_text(), QStringLiteral("abcdef\ngh"));
}

TEST(RVSearch, FindsForwardAndBackwardIgnoringCase) {
  TznRVDocument d;
  load(d, {"Alpha beta|ALPHA", "x alpHa"});
  select(d, 0, 0);
  ASSERT_TRUE(d.search_text(QStringLiteral("alpha"), true));
  EXPECT_EQ(d.sel_start_index(), 0);
  ASSERT_TRUE(d.search_text(QStringLiteral("alpha"), true));
  EXPECT_EQ(d.sel_start_index(), 10);
  EXPECT_EQ(d.get_sel_text(), QStringLiteral("ALPHA"));
  ASSERT_TRUE(d.search_text(QStringLiteral("alpha"), true));
  EXPECT_EQ(d.sel_start_index(), 18);
  EXPECT_FALSE(d.search_text(QStringLiteral("alpha"), true));
  EXPECT_EQ(d.sel_start_index(), 18);  // a failed search leaves the selection
  ASSERT_TRUE(d.search_text(QStringLiteral("ALPHA"), false));
  EXPECT_EQ(d.sel_start_index(), 10);
  ASSERT_TRUE(d.search_text(QStringLiteral("A BETA"), false));
  EXPECT_EQ(d.sel_start_index(), 4);
  select(d, 0, 0);
  ASSERT_TRUE(d.search_text(QStringLiteral("betaal"), true));  // across items
  EXPECT_EQ(d.sel_start_index(), 6);
  EXPECT_FALSE(d.search_text(QStringLiteral("alpha"), true, false));
  EXPECT_FALSE(d.search_text(QStringLiteral("missing"), true));
}
