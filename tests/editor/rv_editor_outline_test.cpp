// The sheet editor's outline: folding and unfolding list items, the records of bullets,
// mind-map buttons and line numbers, the pointer over bullets, and what is painted.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTest>

#include "editor_fixture.h"
#include "foundation/options.h"
#include "foundation/theme.h"
#include "platform/ppi.h"

using namespace edtest;

namespace {

struct QuietDelegate : IznEditorDelegate {
  int mouse_moves = 0;
  void editor_do_mouse_move(int, int) override { ++mouse_moves; }
  void editor_do_changed(int) override {}
  void editor_should_save_pos(int, int) override {}
  void editor_do_selection_changed() override {}
  void editor_do_focus_changed(bool) override {}
  void editor_open_mindmap(std::unique_ptr<TznMindmapParaList>) override {}
  void editor_get_mindmap_para_ids(TznStringArray&) override { ++id_requests; }
  void editor_refresh_mindmap(const QString&, std::unique_ptr<TznMindmapParaList>) override {}
  void editor_need_close_mindmap(const QString&) override {}
  int id_requests = 0;
};

bool hidden(const TznRVEditor& e, int para) {
  for (int i = e.doc().para_first_item(para); i <= e.doc().para_last_item(para); ++i)
    if (e.get_item_style(i) != TS_HIDDEN) return false;
  return true;
}

// Which paragraphs are hidden, as a string of 'h' and '.'.
std::string shown(const TznRVEditor& e) {
  std::string s;
  for (int p = 0; p < e.doc().para_count(); ++p) s += hidden(e, p) ? 'h' : '.';
  return s;
}

const TznBulletRec* bullet_of(const TznRVEditor& e, int para) {
  for (const TznBulletRec& b : e.bullets())
    if (b.item_no == e.doc().para_first_item(para)) return &b;
  return nullptr;
}

int count_near(const QImage& img, const QRect& r, const QColor& c, int tolerance = 10) {
  int n = 0;
  for (int y = std::max(0, r.top()); y <= std::min(img.height() - 1, r.bottom()); ++y)
    for (int x = std::max(0, r.left()); x <= std::min(img.width() - 1, r.right()); ++x) {
      const QColor p = img.pixelColor(x, y);
      n += std::abs(p.red() - c.red()) <= tolerance && std::abs(p.green() - c.green()) <= tolerance &&
                   std::abs(p.blue() - c.blue()) <= tolerance
               ? 1
               : 0;
    }
  return n;
}

void save_screen(const QImage& img, const QString& name) {
  QDir().mkpath(QStringLiteral(VELLO_BINARY_DIR "/screens"));
  img.save(QStringLiteral(VELLO_BINARY_DIR "/screens/") + name + QStringLiteral(".png"));
}

}  // namespace

// Folding changes styles only: the text and the undo list stay; unfolding styles the children
// as a load does; a nested fold survives its parent's unfold unless nested folds are cleared.
TEST(RVEditorFolding, FoldAndUnfoldChangeOnlyWhatIsShown) {
  const QString text = QStringLiteral("- a\n\t- b **x**\n\t\t- c\n\t1. no bullet\n- d");
  TestEditor e, fresh;
  QuietDelegate d;
  e.set_delegate(&d);
  load(e, text);
  load(fresh, text);
  e.set_sel_bounds(4, 4, false);
  e.insert_text_typing(QStringLiteral("!"));  // one step on the undo list
  e.set_sel_bounds(4, 5, false);
  e.delete_selection();
  ASSERT_EQ(e.get_content(), text);
  const int steps = e.doc().undo_list().count();
  bool folded = false;
  e.set_sel_bounds(3, 3, false);
  ASSERT_TRUE(e.can_fold_list(folded));
  EXPECT_FALSE(folded);
  e.fold_list_item(0);
  EXPECT_EQ(shown(e), ".hh..");  // a bullet-less line ends the children
  EXPECT_TRUE(e.is_folded(0));
  EXPECT_EQ(e.folded_count(), 1);
  EXPECT_EQ(e.para_height(1), 0);
  EXPECT_EQ(e.get_content(), text);
  EXPECT_EQ(e.doc().undo_list().count(), steps);
  EXPECT_GT(d.id_requests, 0);
  ASSERT_TRUE(e.can_fold_list(folded));
  EXPECT_TRUE(folded);
  e.unfold_list_item(0);
  EXPECT_EQ(shown(e), ".....");
  EXPECT_FALSE(e.is_folded(0));
  EXPECT_EQ(e.folded_count(), 0);
  for (int p = 0; p < e.doc().para_count(); ++p) EXPECT_EQ(merged_runs(e, p), merged_runs(fresh, p)) << p;
  EXPECT_EQ(e.doc().undo_list().count(), steps);
  EXPECT_FALSE(e.doc().can_redo());

  // Nested: b folded, then a; unfolding a shows b and keeps c under b's fold.
  e.fold_list_item(e.doc().para_first_item(1));
  EXPECT_EQ(shown(e), "..h..");
  e.fold_list_item(0);
  EXPECT_EQ(shown(e), ".hh..");
  e.unfold_list_item(0);
  EXPECT_EQ(shown(e), "..h..");
  EXPECT_TRUE(e.is_folded(e.doc().para_first_item(1)));
  // Re-styling leaves a folded item's children hidden, and the mark on the item.
  e.set_sel_bounds(e.doc().para_start_index(1) + 5, e.doc().para_start_index(1) + 5, false);
  e.insert_text_typing(QStringLiteral("y"));
  EXPECT_EQ(shown(e), "..h..");
  EXPECT_TRUE(e.is_folded(e.doc().para_first_item(1)));
  e.fold_list_item(0);
  e.unfold_all();
  EXPECT_EQ(shown(e), ".....");
  EXPECT_EQ(e.folded_count(), 0);
  for (int p = 0; p < e.doc().para_count(); ++p) EXPECT_FALSE(e.is_folded(e.doc().para_first_item(p)));
}

// A mark that hides nothing (its children were deleted) neither hangs nor stays.
TEST(RVEditorFolding, AMarkWithoutChildrenIsDropped) {
  TestEditor e;
  load(e, QStringLiteral("- a\n- b\n\t- c"));
  e.doc().set_item_hint(0, QStringLiteral("folded"));
  e.fold_list_item(e.doc().para_first_item(1));
  e.unfold_all();
  EXPECT_FALSE(e.is_folded(0));
  EXPECT_FALSE(e.is_folded(e.doc().para_first_item(1)));
  EXPECT_EQ(shown(e), "...");
  e.doc().set_item_hint(0, QStringLiteral("folded"));
  e.unfold_list_item(0);
  EXPECT_FALSE(e.is_folded(0));
}

// A click on a bullet that has children folds it, a second click unfolds it; the press never
// reaches the text, and hovering covers the item with its visible subtree.
TEST(RVEditorFolding, ClickingABulletFoldsAndUnfolds) {
  TestEditor e;
  QuietDelegate d;
  e.set_delegate(&d);
  load(e, QStringLiteral("- a\n\t- b\n- c"));
  e.show();
  e.set_sel_bounds(e.get_last_pos(), e.get_last_pos(), false);
  e.refresh_editor();
  const TznBulletRec* a = bullet_of(e, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->foldable);
  EXPECT_FALSE(bullet_of(e, 2)->foldable);
  const QPoint at = a->rect.center();
  QTest::mouseMove(e.viewport(), at);
  EXPECT_TRUE(bullet_of(e, 0)->mousein);
  EXPECT_EQ(e.cover_rect().top(), bullet_of(e, 0)->para_rect.top());
  EXPECT_EQ(e.cover_rect().bottom(), bullet_of(e, 1)->para_rect.bottom());
  EXPECT_EQ(e.viewport()->cursor().shape(), Qt::ArrowCursor);
  QTest::mouseClick(e.viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(shown(e), ".h.");
  EXPECT_TRUE(bullet_of(e, 0)->folded);
  EXPECT_EQ(bullet_of(e, 1), nullptr);
  QTest::mouseClick(e.viewport(), Qt::LeftButton, {}, bullet_of(e, 0)->rect.center());
  EXPECT_EQ(shown(e), "...");
  EXPECT_EQ(e.get_content(), QStringLiteral("- a\n\t- b\n- c"));
  // Ctrl+click in the text moves nothing.
  const int caret = e.caret_pos();
  QTest::mouseClick(e.viewport(), Qt::LeftButton, Qt::ControlModifier,
                    QPoint(e.scaled(TznRVEditor::kMarginLeft) + 60, bullet_of(e, 0)->rect.center().y()));
  EXPECT_EQ(e.caret_pos(), caret);
  QTest::mouseMove(e.viewport(), QPoint(e.viewport()->width() / 2, e.viewport()->height() - 40));
  EXPECT_TRUE(e.cover_rect().isEmpty());
  EXPECT_EQ(e.viewport()->cursor().shape(), Qt::IBeamCursor);
  EXPECT_GT(d.mouse_moves, 0);
}

// Line numbers count every paragraph but empty ones, hidden ones too; a mind-map button
// stands at the heading of a heading-and-list block, through one empty line but not two.
TEST(RVEditorOutline, LineNumbersAndMindmapButtons) {
  TestEditor e;
  QuietDelegate d;
  e.set_delegate(&d);
  load(e, QStringLiteral("# H\n\n- a\n\t- b\n- c\n\n\n- d\ntext"));
  e.show();
  e.fold_list_item(e.doc().para_first_item(2));
  e.refresh_editor();
  auto number_of = [&e](int para) {
    const auto it = e.line_numbers().constFind(e.doc().para_first_item(para));
    return it == e.line_numbers().cend() ? 0 : it.value().number;
  };
  EXPECT_EQ(number_of(0), 1);
  EXPECT_EQ(number_of(1), 0);
  EXPECT_EQ(number_of(2), 2);
  EXPECT_EQ(number_of(3), 0);  // hidden, yet counted
  EXPECT_EQ(number_of(4), 4);
  EXPECT_EQ(number_of(7), 5);
  EXPECT_EQ(number_of(8), 6);
  ASSERT_EQ(e.mindmap_buttons().size(), 2u);
  EXPECT_EQ(e.mindmap_buttons()[0].item_no, 0);
  EXPECT_EQ(e.mindmap_buttons()[1].item_no, e.doc().para_first_item(7));
  const int W = e.viewport()->width();
  EXPECT_EQ(e.mindmap_buttons()[0].rect.left(), W - 100);
  EXPECT_EQ(bullet_of(e, 2)->rect.left(), 40);
  EXPECT_TRUE(bullet_of(e, 2)->folded);
  // Without a delegate nothing is collected.
  e.set_delegate(nullptr);
  e.refresh_editor();
  EXPECT_TRUE(e.bullets().empty());
  EXPECT_TRUE(e.line_numbers().isEmpty());
}

// Scrolled far into a long sheet, the records of the view are those a walk from the top gives:
// line numbers count every earlier paragraph but the empty ones (also after an edit above the
// view), and a list whose heading and empty line lie just above the view keeps its button at
// the heading.
TEST(RVEditorOutline, RecordsFarDownMatchTheWholeSheet) {
  TestEditor e;
  QuietDelegate d;
  e.set_delegate(&d);
  QStringList lines;
  for (int i = 0; i < 400; ++i) lines << (i % 3 == 2 ? QString() : QStringLiteral("line %1").arg(i));
  const int heading = int(lines.size());
  lines << QStringLiteral("# Block") << QString();
  for (int i = 0; i < 60; ++i) lines << QStringLiteral("- item %1").arg(i);
  load(e, lines.join(QLatin1Char('\n')));
  e.show();
  auto number_of = [&e](int para) {
    const auto it = e.line_numbers().constFind(e.doc().para_first_item(para));
    return it == e.line_numbers().cend() ? 0 : it.value().number;
  };
  auto expected_number = [&e](int para) {
    int n = 0;
    for (int p = 0; p <= para; ++p) n += e.doc().para_length(p) > 0 ? 1 : 0;
    return n;
  };
  // The first list item at the top of the view: the heading and the empty line are above it.
  e.set_v_scroll_pos(e.para_top(heading + 2) - e.para_top(0) + 110);
  e.refresh_editor();
  ASSERT_GT(e.v_scroll_pos(), 0);
  ASSERT_FALSE(e.mindmap_buttons().empty());
  EXPECT_EQ(e.mindmap_buttons()[0].item_no, e.doc().para_first_item(heading));
  EXPECT_LT(e.mindmap_buttons()[0].rect.top(), 0);
  for (int p = heading + 2; p < heading + 12; ++p) EXPECT_EQ(number_of(p), expected_number(p)) << p;
  // Two lines typed at the start of the sheet, one of them empty: the numbers below move by one.
  e.set_sel_bounds(1, 1, false);
  e.insert_text_w(QStringLiteral("new\n\n"));
  e.set_v_scroll_pos(e.para_top(heading + 4) - e.para_top(0) + 110);
  e.refresh_editor();
  for (int p = heading + 4; p < heading + 14; ++p) EXPECT_EQ(number_of(p), expected_number(p)) << p;
}

// What is painted at 96 and 192 PPI, light and dark: indent guides, a divider line, the line
// numbers' column, a selected divider's marks and the disabled editor's new-sheet button.
TEST(RVEditorOutline, PaintsTheOutline) {
  for (const int ppi : {96, 192})
    for (const char* theme : {"light", "dark"}) {
      SCOPED_TRACE(std::to_string(ppi) + theme);
      plat::set_ppi_override(ppi);
      theme_mgr()->set_cur_theme(QString::fromLatin1(theme));
      TestEditor e;
      QuietDelegate d;
      e.set_delegate(&d);
      e.resize(700 * ppi / 96, 520 * ppi / 96);
      e.theme_changed();
      load(e, QStringLiteral("# Heading\n- a\n\t- b\n---\n> quote\n> two\n`` code\n%% note\nplain"));
      e.show();
      e.refresh_editor();
      const TznColors* c = colors();
      const auto k = [ppi](int n) { return n * ppi / 96; };
      QImage img = e.viewport()->grab().toImage();
      save_screen(img, QStringLiteral("editor_outline_%1_%2").arg(ppi).arg(QString::fromLatin1(theme)));
      // The guide of level 0 beside "b", at x = 48.
      const int tb = e.para_top(2) - e.v_scroll_pos();
      EXPECT_GT(count_near(img, QRect(k(48), tb + 2, 1, k(10)), c->editor_line(), 4), k(6));
      // The divider: a line at its top + line height / 2, its "---" not drawn.
      const int td = e.para_top(3) - e.v_scroll_pos();
      const int y = td + e.standard_line_height() / 2;
      EXPECT_GT(count_near(img, QRect(k(60), y, k(300), 1), c->editor_separator(), 4), k(250));
      // The bullet picture of "a" at x = 40.
      const TznBulletRec* a = bullet_of(e, 1);
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->rect.left(), k(40));
      EXPECT_EQ(a->rect.width(), ppi >= 144 ? 34 : 17);
      EXPECT_LT(count_near(img, a->rect, c->editor_background(), 4), a->rect.width() * a->rect.height());
      // A line number right of the column.
      const int W = e.viewport()->width();
      EXPECT_LT(count_near(img, QRect(W - k(60), e.para_top(0) - e.v_scroll_pos(), k(30), e.heading_line_height(1)),
                           c->editor_background(), 4),
                k(30) * e.heading_line_height(1));
      // Selected, the divider shows its characters and the break mark.
      e.set_sel_bounds(e.doc().para_start_index(2) + 1, e.doc().para_start_index(4) + 1, false);
      img = e.viewport()->grab().toImage();
      EXPECT_EQ(count_near(img, QRect(k(60), y, k(300), 1), c->editor_separator(), 4) > k(250), false);
      EXPECT_GT(count_near(img, QRect(0, td, W, e.standard_line_height()), QColor(0xA6, 0xCA, 0xF0), 6), k(8));
      // Disabled with no sheet: the text and the new-sheet button, centred.
      e.set_disabled_text(QStringLiteral("No sheet"));
      e.set_newsheet_show(true);
      e.setEnabled(false);
      for (int look = 0; look < 3; ++look) {
        e.set_newsheet_in(look == 1);
        e.set_newsheet_down(look == 2);
        img = e.viewport()->grab().toImage();
        const QRect r = e.newsheet_rect();
        EXPECT_NEAR(r.center().x(), W / 2, 2);
        const QColor fill = look == 2   ? c->group_button_mousedown_background()
                            : look == 1 ? c->group_button_highlight_background()
                                        : c->editor_disabled_background();
        EXPECT_GT(count_near(img, r.adjusted(k(3), k(3), -k(3), -k(3)), fill, 6), 10);
        if (ppi == 96) save_screen(img, QStringLiteral("editor_disabled_%1_%2").arg(look).arg(QString::fromLatin1(theme)));
      }
    }
}
