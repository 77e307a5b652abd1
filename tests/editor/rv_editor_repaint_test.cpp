// What a key repaints: only the rows that changed, and the view on screen (the window's
// backing store, kept from paint to paint) always matches a full paint of the same state.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <random>

#include "editor_fixture.h"

using namespace edtest;

namespace {

// Adds up the rows the viewport's paint events cover.
struct PaintCounter : QObject {
  QRegion painted;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(e)->region();
    return false;
  }
  int rows() const {
    int n = 0;
    for (const QRect& r : painted) n += r.height();
    return n;
  }
};

struct ShownEditor {
  TestEditor e;
  SilentDelegate d;
  PaintCounter counter;
  explicit ShownEditor(const QString& text) {
    e.set_delegate(&d);
    e.resize(700, 900);
    load(e, text);
    e.show();
    e.activateWindow();
    e.setFocus();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&e));
    settle();
    e.viewport()->installEventFilter(&counter);
  }
  ~ShownEditor() { e.set_delegate(nullptr); }
  void settle() {
    QApplication::processEvents();
    QApplication::processEvents();
  }
  // What the window shows of the viewport and what a full paint of it gives now.
  QImage on_screen() const {
    const QPoint at = e.viewport()->mapTo(e.window(), QPoint(0, 0));
    return e.screen()->grabWindow(e.window()->winId(), at.x(), at.y(), e.viewport()->width(), e.viewport()->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  }
  QImage full_paint() const { return e.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // Both pictures with the caret's place blacked out: the caret blinks on its own timer, so where
  // it stands now is left out of the comparison (a caret left behind elsewhere is not).
  QRect screen_and_full_paint(QImage& screen, QImage& full) const {
    screen = on_screen();
    full = full_paint();
    const QRect caret = e.caret_rect().adjusted(-3, -3, 3, 3);
    for (QImage* img : {&screen, &full}) {
      QPainter p(img);
      p.fillRect(caret, Qt::black);
    }
    return caret;
  }
};

QString repaint_sheet(int lines) {
  QStringList l;
  for (int i = 0; i < lines; ++i) {
    switch (i % 9) {
      case 0: l << QStringLiteral("# Heading %1").arg(i); break;
      case 1: l << QStringLiteral("- item **%1** of a list").arg(i); break;
      case 2: l << QStringLiteral("\t- child %1").arg(i); break;
      case 3: l << QString(); break;
      case 4: l << QStringLiteral("> a quote %1").arg(i); break;
      case 5: l << QStringLiteral("> more of it"); break;
      case 6: l << QStringLiteral("1. first %1").arg(i); break;
      case 7: l << QStringLiteral("plain text with *emphasis* and a few more words to wrap %1").arg(i); break;
      default: l << QString(); break;
    }
  }
  return l.join(QLatin1Char('\n'));
}

}  // namespace

// A letter typed in a paragraph in the middle of the view repaints that paragraph and the caret
// only; Enter moves what is below and repaints from there down, not what is above.
TEST(RVEditorRepaint, AKeyRepaintsTheRowsThatChanged) {
  ShownEditor s(repaint_sheet(300));
  const int view_h = s.e.viewport()->height();
  // A plain paragraph in the middle of the view.
  int para = s.e.doc().para_of_item(s.e.last_visible_item()) / 3;
  while (para % 9 != 7) ++para;
  const int pos = s.e.doc().para_start_index(para) + s.e.doc().para_length(para) + 1;
  s.e.set_sel_bounds(pos, pos, false);
  s.settle();
  s.counter.painted = QRegion();
  QTest::keyClick(&s.e, 'x');
  s.settle();
  EXPECT_GT(s.counter.rows(), 0);
  EXPECT_LT(s.counter.rows(), view_h / 3);
  const int top = s.e.para_top(para) - s.e.v_scroll_pos();
  s.counter.painted = QRegion();
  QTest::keyClick(&s.e, Qt::Key_Return);
  s.settle();
  EXPECT_LT(s.counter.rows(), view_h);
  EXPECT_GE(s.counter.painted.boundingRect().top(), top - 80);  // the line before with the margins
}

// A key whose paragraph the re-styling changes (the closing mark of an emphasis, a bullet's
// prefix) lays that paragraph out once, in its new styles; the caret is still scrolled into
// view, its margin kept, and the screen is that of a full paint.
TEST(RVEditorRepaint, ATypedKeyLaysItsParagraphOutOnce) {
  ShownEditor s(repaint_sheet(300) + QStringLiteral("\nplain *word"));
  const int end = s.e.get_last_pos();
  s.e.set_sel_bounds(end, end, false);  // far below the view: the key scrolls to it
  s.settle();
  for (const char* key : {"*", " ", "x"}) {
    const qint64 before = s.e.layouts_made();
    QTest::keyClicks(&s.e, QString::fromLatin1(key));
    EXPECT_EQ(s.e.layouts_made() - before, 1) << key;
  }
  EXPECT_EQ(s.e.get_content().section(QLatin1Char('\n'), -1), QStringLiteral("plain *word* x"));
  const QRect caret = s.e.caret_rect();
  EXPECT_GE(caret.top(), 0);
  EXPECT_LE(caret.bottom(), s.e.viewport()->height() - s.e.scaled(TznRVEditor::kMarginBottom) + 1);
  s.settle();
  EXPECT_EQ(s.on_screen(), s.full_paint());
}

// After every kind of edit and move, the pixels on screen are those of a full paint: nothing
// stale is left where a part was not repainted (line numbers that moved, a quote block's
// rounded ends, a bullet that became foldable, the old caret, an old selection).
TEST(RVEditorRepaint, TheScreenMatchesAFullPaintAfterEveryStep) {
  ShownEditor s(repaint_sheet(120));
  auto at_end_of = [&s](int para) {
    const int pos = s.e.doc().para_start_index(para) + s.e.doc().para_length(para) + 1;
    s.e.set_sel_bounds(pos, pos, false);
  };
  int folded = -1;
  struct Step {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Step> steps = {
      {"type in plain text", [&] { at_end_of(7); QTest::keyClicks(&s.e, QStringLiteral("abc")); }},
      {"type into an empty line (numbers below move)", [&] { at_end_of(3); QTest::keyClick(&s.e, 'z'); }},
      {"empty it again", [&] { QTest::keyClick(&s.e, Qt::Key_Backspace); }},
      {"Enter in a list", [&] { at_end_of(1); QTest::keyClick(&s.e, Qt::Key_Return); QTest::keyClick(&s.e, 'n'); }},
      {"Tab makes the item a child", [&] { QTest::keyClick(&s.e, Qt::Key_Tab); }},
      {"Backspace joins two lines", [&] {
         s.e.set_sel_bounds(s.e.doc().para_start_index(8) + 1, s.e.doc().para_start_index(8) + 1, false);
         QTest::keyClick(&s.e, Qt::Key_Backspace);
       }},
      {"a quote line becomes plain", [&] {
         s.e.set_sel_bounds(s.e.doc().para_start_index(5) + 3, s.e.doc().para_start_index(5) + 3, false);
         QTest::keyClick(&s.e, Qt::Key_Home);
         QTest::keyClick(&s.e, Qt::Key_Backspace);
       }},
      {"select with Shift+Down", [&] {
         at_end_of(2);
         QTest::keyClick(&s.e, Qt::Key_Down, Qt::ShiftModifier);
         QTest::keyClick(&s.e, Qt::Key_Down, Qt::ShiftModifier);
       }},
      {"shrink the selection", [&] { QTest::keyClick(&s.e, Qt::Key_Up, Qt::ShiftModifier); }},
      {"type over it", [&] { QTest::keyClick(&s.e, 'q'); }},
      {"scroll down a little", [&] { s.e.set_v_scroll_pos(s.e.v_scroll_pos() + 37); }},
      {"type after the scroll", [&] { QTest::keyClick(&s.e, 'w'); }},
      {"scroll up", [&] { s.e.set_v_scroll_pos(s.e.v_scroll_pos() - 20); }},
      {"undo", [&] { QTest::keyClick(&s.e, Qt::Key_Z, Qt::ControlModifier); }},
      {"caret down", [&] { QTest::keyClick(&s.e, Qt::Key_Down); }},
      {"fold a list item", [&] {
         for (int p = 0; p + 1 < s.e.doc().para_count(); ++p)
           if (s.e.ulist_level(s.e.doc().para_first_item(p)) == 0 && s.e.ulist_level(s.e.doc().para_first_item(p + 1)) == 1) {
             folded = s.e.doc().para_first_item(p);
             break;
           }
         ASSERT_GE(folded, 0);
         s.e.fold_list_item(folded);
         EXPECT_EQ(s.e.folded_count(), 1);
       }},
      {"unfold it", [&] { s.e.unfold_list_item(folded); }},
      {"a page down", [&] { QTest::keyClick(&s.e, Qt::Key_PageDown); }},
      {"Enter at the end of the sheet", [&] {
         QTest::keyClick(&s.e, Qt::Key_End, Qt::ControlModifier);
         QTest::keyClick(&s.e, Qt::Key_Return);
         QTest::keyClicks(&s.e, QStringLiteral("> q"));
       }},
  };
  for (const Step& step : steps) {
    step.run();
    s.settle();
    QImage screen, full;
    s.screen_and_full_paint(screen, full);
    ASSERT_EQ(screen.size(), full.size());
    EXPECT_TRUE(screen == full) << step.name;
  }
}

// A seeded random run of keys over a sheet of headings, lists, quotes, Chinese and wrapped
// lines: after each step the screen is that of a full paint.
TEST(RVEditorRepaint, ARandomRunOfKeysLeavesTheScreenOfAFullPaint) {
  QString text = repaint_sheet(60);
  text += QStringLiteral("\n中文的段落，用来测试换行和输入法的宽字符，中文的段落，用来测试换行和输入法的宽字符，再来一些字。\n- 列表 **粗体** 项目\n\t- 子项目");
  ShownEditor s(text);
  std::mt19937 rng(qEnvironmentVariableIsSet("VELLO_REPAINT_SEED") ? qEnvironmentVariableIntValue("VELLO_REPAINT_SEED") : 49);
  const QStringList pieces = {QStringLiteral("a"),  QStringLiteral("中"), QStringLiteral("*"), QStringLiteral("# "),
                              QStringLiteral("- "), QStringLiteral("> "), QStringLiteral("`"), QStringLiteral("1. "),
                              QStringLiteral("文字"), QStringLiteral(" ")};
  const int keys[] = {Qt::Key_Return, Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Tab, Qt::Key_Up,
                      Qt::Key_Down,   Qt::Key_Home,      Qt::Key_End,    Qt::Key_PageDown, Qt::Key_PageUp};
  for (int step = 0; step < 150; ++step) {
    QString what;
    const int kind = int(rng() % 10);
    if (kind < 2) {
      const int pos = 1 + int(rng() % uint(s.e.get_last_pos()));
      s.e.set_sel_bounds(pos, pos, false);
      what = QStringLiteral("caret to %1").arg(pos);
    } else if (kind < 6) {
      const QString p = pieces.at(int(rng() % uint(pieces.size())));
      type_text(&s.e, p);
      what = QStringLiteral("type '%1'").arg(p);
    } else if (kind < 9) {
      const int k = keys[rng() % std::size(keys)];
      QTest::keyClick(&s.e, Qt::Key(k), (k == Qt::Key_Tab && rng() % 2) ? Qt::ShiftModifier : Qt::NoModifier);
      what = QStringLiteral("key %1").arg(k, 0, 16);
    } else if (rng() % 3 == 0) {
      int folded = -1;
      for (int p = int(rng() % uint(s.e.doc().para_count())); p + 1 < s.e.doc().para_count(); ++p)
        if (s.e.ulist_level(s.e.doc().para_first_item(p)) == 0 && s.e.ulist_level(s.e.doc().para_first_item(p + 1)) == 1) {
          folded = s.e.doc().para_first_item(p);
          break;
        }
      if (folded >= 0) {
        if (rng() % 2) s.e.fold_list_item(folded); else s.e.unfold_list_item(folded);
      }
      what = QStringLiteral("fold toggle %1").arg(folded);
    } else {
      const int d = int(rng() % 200) - 100;
      s.e.set_v_scroll_pos(std::max(0, s.e.v_scroll_pos() + d));
      what = QStringLiteral("scroll %1").arg(d);
    }
    s.settle();
    QImage screen, full;
    const QRect caret = s.screen_and_full_paint(screen, full);
    ASSERT_EQ(screen.size(), full.size());
    QRect diff;
    for (int y = 0; y < screen.height(); ++y)
      for (int x = 0; x < screen.width(); ++x)
        if (screen.pixel(x, y) != full.pixel(x, y)) diff |= QRect(x, y, 1, 1);
    if (screen != full) {
      what += QStringLiteral(" differs in %1,%2 %3x%4; caret %5,%6").arg(diff.x()).arg(diff.y()).arg(diff.width()).arg(diff.height()).arg(caret.x()).arg(caret.y());
    }
    ASSERT_TRUE(screen == full) << step << ": " << what.toStdString();
  }
}

// A Delete that joins a line to a list's child, a scroll and a caret move down: the child just
// under the view's bottom edge paints the top of its guide line into the view, and the rows
// scrolled in show it as a full paint does.
TEST(RVEditorRepaint, TheGuideLineOfAListIsRepaintedAfterADeleteAndAScroll) {
  ShownEditor s(repaint_sheet(60) +
                QStringLiteral("\n中文的段落，用来测试换行和输入法的宽字符，中文的段落，用来测试换行和输入法的宽字符，再来一些字。\n- 列表 **粗体** 项目\n\t- 子项目"));
  const std::vector<std::function<void()>> steps = {
      [&] { s.e.set_sel_bounds(827, 827, false); },
      [&] { s.e.set_sel_bounds(270, 270, false); },
      [&] { s.e.set_v_scroll_pos(s.e.v_scroll_pos() + 19); },
      [&] { QTest::keyClick(&s.e, Qt::Key_Delete); },
      [&] { s.e.set_sel_bounds(520, 520, false); },
      [&] { QTest::keyClick(&s.e, Qt::Key_Down); },
  };
  for (const auto& step : steps) {
    step();
    s.settle();
    (void)s.on_screen();
  }
  QImage screen, full;
  s.screen_and_full_paint(screen, full);
  EXPECT_TRUE(screen == full);
}
