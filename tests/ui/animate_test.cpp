#include <gtest/gtest.h>

#include <QObject>
#include <QWidget>
#include <memory>
#include <vector>

#include "foundation/delay.h"
#include "foundation/ui/animate.h"
#include "foundation/utils.h"

namespace {

class Animate : public ::testing::Test {
 protected:
  void SetUp() override {
    parent.resize(800, 600);
    child = new QWidget(&parent);
    child->setGeometry(0, 0, 100, 100);
  }
  void TearDown() override { delay().cancel(); }
  TznVirtualTime vt{1'000'000};
  QWidget parent;
  QWidget* child = nullptr;
  qint64 elapsed() const { return tick_count_ms() - 1'000'000; }
};

TEST_F(Animate, ATweenFrameByFrameRoundsHalvesToEvenAndEndsOnTheExactTarget) {
  TznAnimate a(child);
  std::vector<int> done;
  a.set_on_animate_complete([&](TznAnimate*, int tag) { done.push_back(tag); });
  a.change_to(10, 2, 200, 110, 20, 7);
  EXPECT_FALSE(a.running());  // change_to does not start
  a.start();
  struct Frame { int x, y, w, h; };
  // progress .25, .5, .75: x 2.5 -> 2 and 7.5 -> 8 (halves to even), y .5 -> 0, 1, 1.5 -> 2
  const Frame frames[] = {{2, 0, 125, 102}, {5, 1, 150, 105}, {8, 2, 175, 108}, {10, 2, 200, 110}};
  for (const Frame& f : frames) {
    vt.advance(5);
    EXPECT_EQ(child->geometry(), QRect(f.x, f.y, f.w, f.h)) << elapsed();
  }
  EXPECT_EQ(done, std::vector<int>{7});
  EXPECT_FALSE(a.running());
  vt.advance(50);
  EXPECT_EQ(done.size(), 1u);
}

TEST_F(Animate, KeepCenterExpandToLeftAndAZeroDuration) {
  child->setGeometry(100, 40, 101, 21);
  TznAnimate a(child);
  a.size_to(50, 10, true, 0, 0);  // left - (50 - 101) div 2 = left + 25; top + 5
  a.start();
  vt.advance(5);  // duration 0 completes on the first tick
  EXPECT_EQ(child->geometry(), QRect(125, 45, 50, 10));
  EXPECT_FALSE(a.running());

  a.expand_to_left(80, 10, 1);  // the right edge (175) stays
  a.start();
  vt.advance(10);
  EXPECT_EQ(child->geometry(), QRect(95, 45, 80, 10));

  a.size_to(60, 30, false, 0, 2);
  a.start();
  vt.advance(5);
  EXPECT_EQ(child->geometry(), QRect(95, 45, 60, 30));
}

TEST_F(Animate, AlphaTruncatesAndWorksOnlyOnATopLevelWindow) {
  QWidget form;
  set_form_alpha(&form, 255);
  TznAnimate fade(&form);
  fade.alpha_to(0, 20, 3);
  fade.start();
  vt.advance(5);
  EXPECT_EQ(form_alpha(&form), 192);  // 255 + trunc(.25 * -255)
  vt.advance(5);
  EXPECT_EQ(form_alpha(&form), 128);  // 255 + trunc(-127.5)
  vt.advance(10);
  EXPECT_EQ(form_alpha(&form), 0);

  // On a child control alpha_to leaves the tween as it was: here the earlier move.
  TznAnimate a(child);
  a.move_to(40, 0, 10, 1);
  a.alpha_to(10, 10, 2);
  EXPECT_FALSE(a.is_alpha());
  EXPECT_EQ(a.tag(), 1);
  a.start();
  vt.advance(10);
  EXPECT_EQ(child->pos(), QPoint(40, 0));
}

TEST_F(Animate, AGroupRunsItsStepsOneAfterAnotherEachFromTheStateItFinds) {
  TznAnimateGroup g(child);
  g.add_move_animate(100, 0, 10);
  g.add_move_animate(100, 50, 20);
  g.add_size_animate(50, 50, true, 30);
  std::vector<std::pair<int, qint64>> seen;  // (tag, ms) of every frame
  const bool ok = g.run([&](TznAnimate*, int tag, double& progress) {
    seen.emplace_back(tag, elapsed());
    EXPECT_GE(progress, 0.0);
  });
  EXPECT_TRUE(ok);
  EXPECT_FALSE(g.running());
  // Each step takes its own duration after the previous one completed: 10, then 20, then 30.
  EXPECT_EQ(elapsed(), 60);
  EXPECT_EQ(child->geometry(), QRect(125, 75, 50, 50));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), std::make_pair(0, qint64{5}));
  for (auto [tag, ms] : seen) {
    if (tag == 1) EXPECT_GT(ms, 10);
    if (tag == 2) EXPECT_GT(ms, 30);
  }
  TznAnimateGroup empty(child);
  EXPECT_TRUE(empty.run());
  EXPECT_EQ(elapsed(), 60);
}

TEST_F(Animate, AnAsyncGroupTakesItsStartValuesWhenATweenIsAdded) {
  auto* other = new QWidget(&parent);
  other->setGeometry(0, 200, 40, 40);
  QWidget form;
  set_form_alpha(&form, 0);
  TznAnimateAsyncGroup g;
  g.add_move_animate(child, 100, 0, 20);
  g.add_expand_to_left_animate(other, 80, 40);
  g.add_alpha_animate(&form, 200, 10);
  child->move(50, 50);  // ignored: the tween started from (0, 0)
  vt.advance(10);       // the start time was taken when the tweens were added
  EXPECT_TRUE(g.run());
  EXPECT_EQ(g.running(), 0);
  EXPECT_EQ(elapsed(), 40);
  EXPECT_EQ(child->pos(), QPoint(100, 0));
  EXPECT_EQ(other->geometry(), QRect(-40, 200, 80, 40));
  EXPECT_EQ(form_alpha(&form), 200);
}

// A sign-out or close handled in the group's pump destroys the control: the tween ends without
// touching it and run() says so.
TEST_F(Animate, AControlDestroyedDuringARunEndsItsTween) {
  QObject ctx;
  delay().run(&ctx, [this] { delete child; child = nullptr; }, 50);
  TznAnimateGroup g(child);
  g.add_move_animate(300, 0, 500);
  g.add_move_animate(0, 0, 500);
  EXPECT_FALSE(g.run());
  EXPECT_EQ(child, nullptr);
  EXPECT_LT(elapsed(), 200);  // the deferred-call pass ran inside the pump, at 100 ms
  EXPECT_TRUE(g.animate().control_lost());

  auto* a = new QWidget(&parent);
  auto* b = new QWidget(&parent);
  TznAnimateAsyncGroup ag;
  ag.add_move_animate(a, 10, 10, 300);
  ag.add_move_animate(b, 10, 10, 300);
  delay().run(&ctx, [a] { delete a; }, 0);
  EXPECT_FALSE(ag.run());
  EXPECT_EQ(b->pos(), QPoint(10, 10));  // the other tween ran to its end
}

TEST_F(Animate, TwentyNinePicturesOverTwoPointNineSeconds) {
  TznImageArray pictures;
  for (int i = 0; i < 29; ++i) {
    QImage img(10 + i, 8, QImage::Format_ARGB32);
    img.fill(qRgb(i, 0, 0));
    pictures.append(img);
  }
  TznAnimateImagesView view(&parent);
  TznAnimateImages anim(&view, &pictures, 2900);
  EXPECT_EQ(anim.interval(), 50);
  EXPECT_EQ(anim.cur_idx(), -1);
  anim.start_animate();
  std::vector<std::pair<qint64, int>> changes;  // (ms, picture) at every change of index
  int last = anim.cur_idx();
  int width_at_2950 = 0;
  for (int tick = 0; tick < 62; ++tick) {  // a cycle and a tenth
    vt.advance(50);
    if (anim.cur_idx() != last) {
      last = anim.cur_idx();
      changes.emplace_back(elapsed(), last);
      if (elapsed() == 2950) width_at_2950 = view.image().width();
    }
  }
  // Index -1 first (the view keeps its picture), then one picture every 100 ms; the last one
  // stays through the first 100 ms of the next cycle.
  ASSERT_GE(changes.size(), 30u);
  EXPECT_EQ(changes[0], std::make_pair(qint64{100}, 0));
  EXPECT_EQ(changes[27], std::make_pair(qint64{2800}, 27));
  EXPECT_EQ(changes[28], std::make_pair(qint64{2900}, 28));
  EXPECT_EQ(changes[29], std::make_pair(qint64{2950}, -1));
  EXPECT_EQ(width_at_2950, 10 + 28);  // -1 kept the last picture
  EXPECT_EQ(changes[30], std::make_pair(qint64{3000}, 0));
  anim.stop_animate();
  EXPECT_FALSE(anim.animating());
}

}  // namespace
