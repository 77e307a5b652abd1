// The mind-map panel with real Qt events, injected text sizes (a title "WxH" measures W by H)
// and virtual time, at 96 PPI. The sample map in the logic chart, in panel coordinates (margin
// 100, no scrolling in an 800 x 600 panel):
//   root "h"  (100, 180) 220 x 60          centre (210, 210)
//   "a"       (385, 145) 110 x 50          fold circle at (515, 170), children a1 and a2
//   "a1"      (535, 115)  60 x 40          "a2" (535, 185) 60 x 40
//   "b"       (385, 255) 110 x 50, folded  fold circle at (515, 280)
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <memory>

#include "foundation/theme.h"
#include "foundation/ui/cursor.h"
#include "foundation/ui/scroll_bar.h"
#include "foundation/ui/timer_driver.h"
#include "foundation/ui/ui_common.h"
#include "mindmap/mindmap_fixture.h"
#include "mindmap/mindmap_panel.h"
#include "platform/ppi.h"

namespace {

using mindmap_fixture::fake_measure;
using mindmap_fixture::Para;

std::unique_ptr<TznMindmapParaList> make_list(std::initializer_list<Para> paras) {
  return std::make_unique<TznMindmapParaList>(mindmap_fixture::para_list(paras));
}

std::unique_ptr<TznMindmapParaList> sample_list(bool created_b = false) {
  return make_list({{"h", "100x20", -1},
                    {"a", "50x20", 0},
                    {"a1", "40x20", 1},
                    {"a2", "40x20", 1},
                    {"b", "50x20", 0, true, created_b}});
}

// Records every call; with reload set it answers each call by loading the map again at once,
// as the editor does, which frees every topic the panel held.
class Recorder : public IznMindmapPanelDelegate {
 public:
  TznMindmapPanel* panel = nullptr;
  bool reload = false;
  QStringList calls;

  void note(const QString& call) {
    calls << call;
    if (reload && panel) panel->set_mindmap(sample_list(), false);
  }
  void mindmap_panel_fit_window(int w, int h) override { calls << QStringLiteral("fit %1 %2").arg(w).arg(h); }
  void mindmap_panel_select_para(const QString& id, int item) override {
    note(QStringLiteral("select %1 %2").arg(id).arg(item));
  }
  void mindmap_panel_switch_fold_para(const QString& id, int item) override {
    note(QStringLiteral("fold %1 %2").arg(id).arg(item));
  }
  void mindmap_panel_update_para(const QString& id, int item, const QString& text) override {
    note(QStringLiteral("update %1 %2 %3").arg(id).arg(item).arg(text));
  }
  void mindmap_panel_insert_topic(const QString& id, int item, const QString& text, bool heading) override {
    note(QStringLiteral("insert %1 %2 %3 %4").arg(id).arg(item).arg(text).arg(heading));
  }
  void mindmap_panel_insert_subtopic(const QString& id, int item, const QString& text) override {
    note(QStringLiteral("subtopic %1 %2 %3").arg(id).arg(item).arg(text));
  }
  void mindmap_panel_selection_changed() override { calls << QStringLiteral("changed"); }
  void mindmap_panel_delete_para(const QString& id, int item) override {
    note(QStringLiteral("delete %1 %2").arg(id).arg(item));
  }
  void mindmap_panel_move_para_parent(const QString& id, int item, const QString& t, int ti, const QString& l,
                                      int li) override {
    note(QStringLiteral("parent %1 %2 %3 %4 %5 %6").arg(id).arg(item).arg(t).arg(ti).arg(l).arg(li));
  }
  void mindmap_panel_move_para_above(const QString& id, int item, const QString& t, int ti, const QString& l,
                                     int li) override {
    note(QStringLiteral("above %1 %2 %3 %4 %5 %6").arg(id).arg(item).arg(t).arg(ti).arg(l).arg(li));
  }
  void mindmap_panel_move_para_below(const QString& id, int item, const QString& t, int ti, const QString& l,
                                     int li) override {
    note(QStringLiteral("below %1 %2 %3 %4 %5 %6").arg(id).arg(item).arg(t).arg(ti).arg(l).arg(li));
  }
  void mindmap_panel_save_image() override { note(QStringLiteral("save")); }
  void mindmap_panel_show_style_picker() override { note(QStringLiteral("styles")); }

  QStringList moves() const { return calls.filter(QRegularExpression(QStringLiteral("^(parent|above|below|fold) "))); }
};

// A stand-in for the topic editor window.
class FakeEditor : public IznEditMindmapNodeForm {
 public:
  QStringList shown;
  IznEditMindmapNodeFormDelegate* delegate = nullptr;
  void show_for_node(const TznMindmapNodeRec& node, const QRect& rect, int font_size,
                     IznEditMindmapNodeFormDelegate* d, bool select_all) override {
    shown << QStringLiteral("%1 %2x%3 %4 %5").arg(node.para_id).arg(rect.width()).arg(rect.height()).arg(font_size).arg(select_all);
    delegate = d;
  }
  void cancel_editing() override {
    if (!delegate) return;
    IznEditMindmapNodeFormDelegate* d = delegate;
    delegate = nullptr;
    d->edit_node_cancelled();
  }
  IznEditMindmapNodeFormDelegate* editing_delegate() const override { return delegate; }
};

class MindmapPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_monitor_work_area_override(QRect(0, 0, 1920, 1080));
    set_ui_cursor_source([this] { return host.mapToGlobal(cursor); });
    set_edit_mindmap_node_form(&editor);
    theme_mgr()->set_cur_theme(QStringLiteral("light"));
    host.resize(800, 600);
    panel = new TznMindmapPanel(&host, &host);
    panel->setGeometry(0, 0, 800, 600);
    panel->mindmap()->set_measure(fake_measure);
    rec.panel = panel;
    panel->set_delegate(&rec);
    host.show();
    panel->set_mindmap(sample_list(), true);
    rec.calls.clear();
  }
  void TearDown() override {
    set_edit_mindmap_node_form(nullptr);
    set_ui_cursor_source({});
    set_monitor_work_area_override(QRect());
    theme_mgr()->set_cur_theme(QStringLiteral("light"));
  }

  PTznMindmapNodeRec node(const char* id) const {
    for (PTznMindmapNodeRec n : panel->mindmap()->all_nodes())
      if (n->para_id == QLatin1String(id)) return n;
    return nullptr;
  }
  QRgb pixel(int x, int y) { return panel->grab().toImage().pixel(x, y) & 0xFFFFFF; }
  void move(QPoint to, Qt::MouseButtons buttons = Qt::LeftButton) {
    cursor = to;
    QMouseEvent e(QEvent::MouseMove, QPointF(to), QPointF(panel->mapToGlobal(to)), Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(panel, &e);
  }
  void wheel(int delta, Qt::KeyboardModifiers mods, QPoint at = {400, 300}, bool horizontal = false) {
    const QPoint angle = horizontal ? QPoint(delta, 0) : QPoint(0, delta);
    QWheelEvent e(QPointF(at), QPointF(panel->mapToGlobal(at)), QPoint(), angle, Qt::NoButton, mods,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(panel, &e);
  }
  // Press, move past both thresholds along the way, release.
  void drag(QPoint from, QPoint to) {
    QTest::mousePress(panel, Qt::LeftButton, Qt::NoModifier, from);
    move(from + QPoint(12, 0));
    move(to);
    QTest::mouseRelease(panel, Qt::LeftButton, Qt::NoModifier, to);
  }

  TznVirtualTime vt;
  QPoint cursor{-1000, -1000};
  FakeEditor editor;
  Recorder rec;
  QWidget host;
  TznMindmapPanel* panel = nullptr;
};

TEST_F(MindmapPanelTest, PaintsTopicsConnectorsAndButtonsAtTheirPlaces) {
  for (const bool dark : {false, true}) {
    theme_mgr()->set_cur_theme(dark ? QStringLiteral("dark") : QStringLiteral("light"));
    panel->theme_changed();
    const QRgb bg = colors()->editor_background().rgb() & 0xFFFFFF;
    const QRgb line = colors()->mindmap_line().rgb() & 0xFFFFFF;
    EXPECT_EQ(pixel(120, 195), colors()->mindmap_rootnote_background().rgb() & 0xFFFFFF) << dark;  // root fill
    EXPECT_EQ(pixel(535, 135), line) << dark;  // a1's outline, left edge
    EXPECT_EQ(pixel(545, 120), bg) << dark;    // inside a1 (filled like the page)
    EXPECT_EQ(pixel(20, 20), bg) << dark;
    // b is folded: its circle shows a plus, joined to b by a short line.
    EXPECT_EQ(pixel(515, 276), line) << dark;
    EXPECT_EQ(pixel(511, 276), colors()->window_background().rgb() & 0xFFFFFF) << dark;
    EXPECT_EQ(pixel(503, 280), line) << dark;
    // a has children and is not framed: no circle, the connector runs through its place.
    EXPECT_EQ(pixel(511, 166), bg) << dark;
  }
}

TEST_F(MindmapPanelTest, ClickSelectsHoverShowsTheMinusCircle) {
  const QRgb frame = colors()->mindmap_selected_frame().rgb() & 0xFFFFFF;
  const QRgb circle = colors()->window_background().rgb() & 0xFFFFFF;
  EXPECT_NE(pixel(380, 170), frame);
  // Hovering a, which has children, frames it and shows its minus circle.
  move(QPoint(440, 170), Qt::NoButton);
  EXPECT_EQ(panel->mouseover_node(), node("a"));
  EXPECT_EQ(pixel(380, 170), frame);
  EXPECT_EQ(pixel(511, 166), circle);
  move(QPoint(700, 500), Qt::NoButton);
  EXPECT_EQ(panel->mouseover_node(), nullptr);
  EXPECT_NE(pixel(511, 166), circle);
  QTest::mouseClick(panel, Qt::LeftButton, Qt::NoModifier, QPoint(440, 170));
  EXPECT_EQ(panel->selected_node(), node("a"));
  EXPECT_EQ(rec.calls, QStringList({"changed", "select a 1"}));
  EXPECT_EQ(pixel(380, 170), frame);  // the frame 4 pixels outside a's left edge
  EXPECT_EQ(pixel(511, 166), colors()->window_background().rgb() & 0xFFFFFF);  // its minus circle
  EXPECT_EQ(pixel(515, 170), colors()->mindmap_line().rgb() & 0xFFFFFF);

  // Hovering a2 (no children) frames it without a circle; leaving clears the hover.
  move(QPoint(565, 205), Qt::NoButton);
  EXPECT_EQ(panel->mouseover_node(), node("a2"));
  EXPECT_EQ(pixel(530, 205), frame);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(panel, &leave);
  EXPECT_EQ(panel->mouseover_node(), nullptr);

  // A click on empty space clears the selection; a click on a fold circle folds, selecting nothing.
  QTest::mouseClick(panel, Qt::LeftButton, Qt::NoModifier, QPoint(700, 500));
  EXPECT_EQ(panel->selected_node(), nullptr);
  rec.calls.clear();
  QTest::mouseClick(panel, Qt::LeftButton, Qt::NoModifier, QPoint(515, 280));
  EXPECT_EQ(rec.calls, QStringList({"fold b 4"}));
  EXPECT_EQ(panel->selected_node(), nullptr);
}

TEST_F(MindmapPanelTest, HitTests) {
  struct Case {
    QPointF map;
    const char* node;  // null: nothing
    bool on_fold;
  } cases[] = {
      {{110, 110}, "h", false},  {{0, 80}, "h", false},     // the root, edges included
      {{340, 70}, "a", false},   {{415, 70}, "a", true},    // a's box and its fold circle
      {{423, 78}, "a", true},    {{424, 70}, nullptr, false},
      {{415, 180}, "b", true},   {{600, 300}, nullptr, false},
  };
  for (const Case& c : cases) {
    const TznMindmapPanel::NodeHit hit = panel->node_at(c.map.x(), c.map.y());
    EXPECT_EQ(hit.node, c.node ? node(c.node) : nullptr) << c.map.x() << "," << c.map.y();
    EXPECT_EQ(hit.on_fold, c.on_fold) << c.map.x() << "," << c.map.y();
  }
  struct Drop {
    QPointF map;
    const char* node;
    int band;
  } drops[] = {
      {{460, 30}, "a1", 0},  {{460, 6}, "a1", 1},   {{460, 14.9}, "a1", 1}, {{460, 62}, "a1", -1},
      {{460, 80}, "a2", 1},  {{100, 75}, nullptr, 0}, {{100, 145}, nullptr, 0},  // no bands around the root
      {{460, 4}, nullptr, 0},
  };
  for (const Drop& d : drops) {
    int band = 99;
    EXPECT_EQ(panel->drop_target_at(d.map.x(), d.map.y(), band), d.node ? node(d.node) : nullptr) << d.map.y();
    if (d.node) {
      EXPECT_EQ(band, d.band) << d.map.y();
    }
  }
  EXPECT_EQ(panel->to_map(QPointF(210, 210)), QPointF(110, 110));
}

TEST_F(MindmapPanelTest, DragShowsTheDropLineAndDropsCallTheDelegate) {
  // Dragging b over the band above a1: b follows the pointer, a1 gets the line above its top.
  QTest::mousePress(panel, Qt::LeftButton, Qt::NoModifier, QPoint(387, 280));
  move(QPoint(400, 280));
  EXPECT_EQ(panel->dragging_node(), node("b"));
  EXPECT_FALSE(panel->drag_active());  // waits for the system's drag distance
  move(QPoint(565, 110));
  EXPECT_TRUE(panel->drag_active());
  EXPECT_EQ(panel->dragging_over_node(), node("a1"));
  EXPECT_EQ(panel->dragging_over_type(), 1);
  EXPECT_EQ(pixel(540, 110), colors()->sheet_card_selected_focus_background().rgb() & 0xFFFFFF);
  EXPECT_FALSE(panel->drawing_nodes().contains(nullptr));
  QTest::mouseRelease(panel, Qt::LeftButton, Qt::NoModifier, QPoint(565, 110));
  EXPECT_EQ(rec.moves(), QStringList({"above b 4 a1 2 h 0"}));
  EXPECT_EQ(panel->dragging_node(), nullptr);
  EXPECT_EQ(panel->selected_node(), nullptr);  // the release that ends a drag is no click

  struct Case {
    QPoint from, to;
    const char* call;  // null: nothing happens
  } cases[] = {
      {{565, 135}, {440, 170}, nullptr},                // a1 into its own parent
      {{565, 135}, {210, 175}, nullptr},                // above the root
      {{565, 135}, {210, 245}, nullptr},                // below the root
      {{565, 135}, {700, 500}, nullptr},                // empty space
      {{565, 135}, {440, 280}, "parent a1 2 b 4 h 0"},  // into another topic
      {{565, 135}, {440, 300}, "parent a1 2 b 4 h 0"},
      {{440, 280}, {565, 230}, "below b 4 a2 3 h 0"},
  };
  for (const Case& c : cases) {
    rec.calls.clear();
    drag(c.from, c.to);
    EXPECT_EQ(rec.moves(), c.call ? QStringList({QString::fromLatin1(c.call)}) : QStringList()) << c.to.x() << "," << c.to.y();
  }

  // Escape ends a drag without a drop.
  rec.calls.clear();
  QTest::mousePress(panel, Qt::LeftButton, Qt::NoModifier, QPoint(565, 135));
  move(QPoint(580, 135));
  move(QPoint(440, 280));
  QTest::keyClick(panel, Qt::Key_Escape);
  EXPECT_EQ(panel->dragging_node(), nullptr);
  QTest::mouseRelease(panel, Qt::LeftButton, Qt::NoModifier, QPoint(440, 280));
  EXPECT_TRUE(rec.moves().isEmpty());
}

TEST_F(MindmapPanelTest, DraggingNearAnEdgeScrollsEvery100Ms) {
  panel->setGeometry(0, 0, 300, 200);  // content 735 x 420: up to 435 x 220 of scrolling
  QTest::mousePress(panel, Qt::LeftButton, Qt::NoModifier, QPoint(150, 185));  // the root
  move(QPoint(165, 185));
  move(QPoint(150, 190));  // within 20 pixels of the bottom edge
  ASSERT_TRUE(panel->drag_active());
  EXPECT_TRUE(panel->dragging_scroll_timer().is_active());
  vt.advance(100);
  EXPECT_EQ(panel->scroll_offset_top(), 30);
  EXPECT_TRUE(panel->vscrollbar()->isVisible());
  vt.advance(1000);
  EXPECT_EQ(panel->scroll_offset_top(), 220);  // clamped, and then the timer stops
  EXPECT_FALSE(panel->dragging_scroll_timer().is_active());
  move(QPoint(150, 100));
  EXPECT_FALSE(panel->dragging_scroll_timer().is_active());
  QTest::mouseRelease(panel, Qt::LeftButton, Qt::NoModifier, QPoint(150, 100));
  EXPECT_EQ(panel->dragging_node(), nullptr);
}

TEST_F(MindmapPanelTest, OneFingerPansTwoFingersZoom) {
  panel->setGeometry(0, 0, 300, 200);
  panel->set_scroll_offsets(100, 100);
  // Qt leaves the simulated device to its caller.
  const std::unique_ptr<QPointingDevice> owned_touch(QTest::createTouchDevice());
  QPointingDevice* touch = owned_touch.get();
  QTest::touchEvent(panel, touch).press(0, QPoint(100, 100));
  QTest::touchEvent(panel, touch).move(0, QPoint(80, 90));
  EXPECT_EQ(panel->scroll_offset_left(), 120);
  EXPECT_EQ(panel->scroll_offset_top(), 110);
  QTest::touchEvent(panel, touch).release(0, QPoint(80, 90));
  EXPECT_EQ(panel->scroll_offset_left(), 120);

  QTest::touchEvent(panel, touch).press(0, QPoint(100, 100)).press(1, QPoint(150, 100));
  QTest::touchEvent(panel, touch).move(0, QPoint(100, 100)).move(1, QPoint(155, 100));  // grew by 5: nothing
  EXPECT_DOUBLE_EQ(panel->scale(), 1.0);
  QTest::touchEvent(panel, touch).move(0, QPoint(100, 100)).move(1, QPoint(160, 100));
  EXPECT_DOUBLE_EQ(panel->scale(), 1.015);
  QTest::touchEvent(panel, touch).move(0, QPoint(100, 100)).move(1, QPoint(150, 100));
  EXPECT_DOUBLE_EQ(panel->scale(), 1.0);
  QTest::touchEvent(panel, touch).release(0, QPoint(100, 100)).release(1, QPoint(150, 100));
}

TEST_F(MindmapPanelTest, PressOnAFoldCircleOrEmptySpacePans) {
  panel->setGeometry(0, 0, 300, 200);
  panel->set_scroll_offsets(300, 0);
  ASSERT_EQ(panel->scroll_offset_left(), 300);
  // The circle of a now lies at (515 - 300, 170).
  QTest::mousePress(panel, Qt::LeftButton, Qt::NoModifier, QPoint(215, 170));
  move(QPoint(220, 170));  // under the threshold: nothing yet
  EXPECT_EQ(panel->scroll_offset_left(), 300);
  move(QPoint(235, 170));
  EXPECT_TRUE(panel->panning());
  EXPECT_EQ(panel->scroll_offset_left(), 280);
  QTest::mouseRelease(panel, Qt::LeftButton, Qt::NoModifier, QPoint(235, 170));
  EXPECT_TRUE(rec.moves().isEmpty());  // no fold
  EXPECT_EQ(panel->selected_node(), nullptr);
  EXPECT_EQ(panel->dragging_node(), nullptr);
}

TEST_F(MindmapPanelTest, ZoomSteps) {
  struct Case {
    double from;
    bool in;
    double to;
  } cases[] = {{4, true, 4},        {0.25, false, 0.25}, {0.25, true, 0.5}, {4, false, 3},   {0.49, true, 0.5},
               {0.5, true, 0.75},   {1, true, 1.25},     {2.5, true, 3},    {3, true, 4},    {3.5, false, 3},
               {3, false, 2},       {1.25, false, 1},    {0.75, false, 0.5}, {0.5, false, 0.25}};
  for (const Case& c : cases) {
    panel->set_scale(c.from);
    c.in ? panel->zoom_in() : panel->zoom_out();
    EXPECT_DOUBLE_EQ(panel->scale(), c.to) << c.from << (c.in ? " in" : " out");
  }
  panel->set_scale(0.27);
  wheel(-120, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(panel->scale(), 0.25);
  wheel(-120, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(panel->scale(), 0.25);
  wheel(60, Qt::ControlModifier);  // half a notch: nothing yet
  EXPECT_DOUBLE_EQ(panel->scale(), 0.25);
  wheel(60, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(panel->scale(), 0.3);
}

TEST_F(MindmapPanelTest, ZoomLabelHidesAfterTwoSeconds) {
  panel->set_scale(1);
  vt.finish();
  panel->zoom_in();
  EXPECT_TRUE(panel->zoom_label()->isVisible());
  EXPECT_EQ(panel->zoom_label()->text(), "125%");
  vt.advance(1900);
  EXPECT_TRUE(panel->zoom_label()->isVisible());
  vt.advance(300);
  EXPECT_FALSE(panel->zoom_label()->isVisible());
}

TEST_F(MindmapPanelTest, WheelScrolls) {
  // Narrow content: Shift+wheel keeps the offset at 0.
  wheel(-120, Qt::ShiftModifier);
  EXPECT_EQ(panel->scroll_offset_left(), 0);
  panel->setGeometry(0, 0, 300, 200);
  wheel(-120, Qt::ShiftModifier, {500, 100});  // outside the panel: not handled
  EXPECT_EQ(panel->scroll_offset_left(), 0);
  wheel(-120, Qt::ShiftModifier, {100, 100});
  EXPECT_EQ(panel->scroll_offset_left(), 30);
  wheel(-120, Qt::NoModifier, {100, 100});
  EXPECT_EQ(panel->scroll_offset_top(), 30);
  wheel(240, Qt::NoModifier, {100, 100});
  EXPECT_EQ(panel->scroll_offset_top(), 0);
  // A horizontal wheel moves by its raw delta; tilting right (negative in Qt) scrolls right.
  wheel(-50, Qt::NoModifier, {100, 100}, true);
  EXPECT_EQ(panel->scroll_offset_left(), 80);
  EXPECT_TRUE(panel->hscrollbar()->isVisible());
}

TEST_F(MindmapPanelTest, ThePointerOnABarsStripShowsThatBar) {
  panel->setGeometry(0, 0, 300, 200);
  vt.finish();
  ASSERT_FALSE(panel->vscrollbar()->isVisible());
  move(QPoint(296, 100), Qt::NoButton);
  EXPECT_FALSE(panel->vscrollbar()->isVisible());
  vt.advance(200);
  EXPECT_TRUE(panel->vscrollbar()->isVisible());
  EXPECT_FALSE(panel->hscrollbar()->isVisible());
  vt.finish();
  move(QPoint(150, 196), Qt::NoButton);
  cursor = QPoint(150, 100);  // gone by the time the call runs: nothing shows
  vt.advance(200);
  EXPECT_FALSE(panel->hscrollbar()->isVisible());
}

TEST_F(MindmapPanelTest, ButtonsFollowTheSizeAndRunTheirActions) {
  panel->setGeometry(0, 0, 600, 400);
  EXPECT_EQ(panel->style_rect(), QRectF(542, 29, 29, 29));
  EXPECT_EQ(panel->save_rect(), QRectF(503, 29, 29, 29));
  EXPECT_EQ(panel->zoomout_rect(), QRectF(542, 342, 29, 29));
  EXPECT_EQ(panel->zoomin_rect(), QRectF(542, 303, 29, 29));
  for (const bool dark : {false, true}) {
    theme_mgr()->set_cur_theme(dark ? QStringLiteral("dark") : QStringLiteral("light"));
    panel->theme_changed();
    const QRgb bg = colors()->editor_background().rgb() & 0xFFFFFF;
    EXPECT_EQ(pixel(545, 35), bg);
    // A pressed button is filled with the pressed colour at alpha 204.
    QTest::mousePress(panel, Qt::LeftButton, Qt::NoModifier, QPoint(545, 35));
    const QColor pressed = QColor::fromRgb(pixel(545, 35));
    const QColor hover = colors()->mindmap_style_button_hover();
    EXPECT_NEAR(pressed.red(), (hover.red() * 204 + QColor::fromRgb(bg).red() * 51) / 255, 2) << dark;
    QTest::mouseRelease(panel, Qt::LeftButton, Qt::NoModifier, QPoint(545, 35));
  }
  EXPECT_EQ(rec.calls, QStringList({"styles", "styles"}));
  rec.calls.clear();
  QTest::mouseClick(panel, Qt::LeftButton, Qt::NoModifier, QPoint(510, 40));
  QTest::mouseClick(panel, Qt::LeftButton, Qt::NoModifier, QPoint(550, 310));
  EXPECT_EQ(rec.calls, QStringList({"save"}));
  EXPECT_DOUBLE_EQ(panel->scale(), 1.25);
  // A press released off the button does nothing.
  QTest::mousePress(panel, Qt::LeftButton, Qt::NoModifier, QPoint(550, 350));
  QTest::mouseRelease(panel, Qt::LeftButton, Qt::NoModifier, QPoint(300, 300));
  EXPECT_DOUBLE_EQ(panel->scale(), 1.25);
  EXPECT_EQ(panel->selected_node(), nullptr);

  // At 192 PPI the buttons, the margins and the map's distances double (the injected text
  // sizes do not follow the PPI).
  const double width_96 = panel->mindmap()->root_node()->rect.width();
  plat::set_ppi_override(192);
  panel->ppi_changed();
  EXPECT_EQ(panel->style_rect(), QRectF(484, 58, 58, 58));
  EXPECT_EQ(panel->margin(), 200);
  EXPECT_DOUBLE_EQ(panel->mindmap()->root_node()->rect.width(), width_96 + 2 * 60 * 1.25);
  plat::set_ppi_override(96);
}

TEST_F(MindmapPanelTest, RefreshSelectsTheNewTopicOrNothing) {
  QTest::mouseClick(panel, Qt::LeftButton, Qt::NoModifier, QPoint(440, 170));
  ASSERT_EQ(panel->selected_node(), node("a"));
  panel->set_mindmap(sample_list(), false);
  EXPECT_EQ(panel->selected_node(), nullptr);
  EXPECT_TRUE(editor.shown.isEmpty());

  // A newly created topic is selected and opens the topic editor with its text selected.
  panel->set_mindmap(sample_list(true), false);
  EXPECT_EQ(panel->selected_node(), node("b"));
  EXPECT_EQ(editor.shown, QStringList({"b 250x50 20 1"}));
  // The editor commits through the panel.
  rec.calls.clear();
  editor.delegate->edit_node_done(QStringLiteral("b"), QStringLiteral("- new"), 4);
  EXPECT_EQ(rec.calls, QStringList({"update b 4 - new"}));

  // A double click opens the editor with the caret at the end; the stand-in root cannot be edited.
  editor.shown.clear();
  QTest::mouseDClick(panel, Qt::LeftButton, Qt::NoModifier, QPoint(565, 135));
  EXPECT_EQ(editor.shown, QStringList({"a1 250x40 13 0"}));
  panel->set_mindmap(make_list({{"x", "40x20", 0}}), false);
  editor.shown.clear();
  QTest::mouseDClick(panel, Qt::LeftButton, Qt::NoModifier, panel->to_panel(panel->mindmap()->root_node()->rect.center()).toPoint());
  EXPECT_TRUE(editor.shown.isEmpty());
}

TEST_F(MindmapPanelTest, InsertDeleteAndKeys) {
  panel->insert_topic();  // nothing selected: the leading pair, as a heading reference
  panel->insert_subtopic();
  panel->delete_select_node();  // nothing selected: nothing
  EXPECT_EQ(rec.calls, QStringList({"insert h 0 Main topic 1", "insert h 0 Main topic 1"}));
  rec.calls.clear();
  panel->process_right_key();  // no selection: the root
  EXPECT_EQ(panel->selected_node(), node("h"));
  panel->process_right_key();
  EXPECT_EQ(panel->selected_node(), node("a"));
  panel->process_right_key();
  EXPECT_EQ(panel->selected_node(), node("a1"));
  panel->insert_topic();
  panel->insert_subtopic();
  panel->delete_select_node();
  EXPECT_EQ(rec.calls.filter(QRegularExpression(QStringLiteral("^(insert|subtopic|delete)"))),
            QStringList({"insert a1 2 Subtopic 0", "subtopic a1 2 Subtopic", "delete a1 2"}));

  // Without a heading the stand-in root is selected: insertion goes to the first bullet.
  panel->set_mindmap(make_list({{"x1", "40x20", 0}, {"x2", "40x20", 0}}), false);
  panel->process_up_key();
  ASSERT_EQ(panel->selected_node(), panel->mindmap()->root_node());
  rec.calls.clear();
  panel->insert_topic();
  panel->delete_select_node();  // the root is never deleted
  EXPECT_EQ(rec.calls, QStringList({"insert x1 0 Main topic 1"}));
}

TEST_F(MindmapPanelTest, FirstLoadFitsTheWorkAreaButNotBelowThreeQuarters) {
  struct Case {
    QRect area;
    double scale;
  } cases[] = {{{0, 0, 1920, 1080}, 1.0}, {{0, 0, 700, 1080}, 630.0 / 735}, {{0, 0, 300, 200}, 0.75}};
  for (const Case& c : cases) {
    set_monitor_work_area_override(c.area);
    rec.calls.clear();
    panel->set_mindmap(sample_list(), true);
    EXPECT_NEAR(panel->scale(), c.scale, 1e-9) << c.area.width();
    ASSERT_FALSE(rec.calls.isEmpty());
    EXPECT_EQ(rec.calls.first(), QStringLiteral("fit %1 %2").arg(panel->content_width()).arg(panel->content_height()));
  }
}

TEST_F(MindmapPanelTest, ADelegateThatReloadsInsideEveryCallLeavesNoStalePointer) {
  rec.reload = true;
  QTest::mouseClick(panel, Qt::LeftButton, Qt::NoModifier, QPoint(440, 170));  // select: reload
  QTest::mouseClick(panel, Qt::LeftButton, Qt::NoModifier, QPoint(515, 280));  // fold: reload
  drag(QPoint(565, 135), QPoint(440, 280));                                   // drop: reload
  drag(QPoint(565, 135), QPoint(565, 230));
  QTest::mouseDClick(panel, Qt::LeftButton, Qt::NoModifier, QPoint(565, 135));
  if (editor.delegate) editor.delegate->edit_node_done(QStringLiteral("a1"), QStringLiteral("x"), 2);
  panel->process_down_key();
  panel->process_down_key();
  panel->insert_topic();
  panel->delete_select_node();
  move(QPoint(565, 135), Qt::NoButton);
  EXPECT_GE(rec.calls.size(), 5);

  // A refresh from the editor in the middle of a drag ends it: the release drops nothing.
  rec.reload = false;
  rec.calls.clear();
  QTest::mousePress(panel, Qt::LeftButton, Qt::NoModifier, QPoint(565, 135));
  move(QPoint(580, 135));
  move(QPoint(440, 280));
  ASSERT_TRUE(panel->drag_active());
  panel->set_mindmap(sample_list(), false);
  EXPECT_EQ(panel->dragging_node(), nullptr);
  move(QPoint(440, 285));
  QTest::mouseRelease(panel, Qt::LeftButton, Qt::NoModifier, QPoint(440, 285));
  EXPECT_TRUE(rec.moves().isEmpty());
  // A first load with a topic selected starts from nothing selected.
  panel->process_down_key();
  ASSERT_NE(panel->selected_node(), nullptr);
  panel->set_mindmap(sample_list(), true);
  EXPECT_EQ(panel->selected_node(), nullptr);
  for (PTznMindmapNodeRec n : panel->drawing_nodes()) EXPECT_TRUE(panel->mindmap()->all_nodes().contains(n));
  EXPECT_TRUE(panel->selected_node() == nullptr || panel->mindmap()->all_nodes().contains(panel->selected_node()));
}

TEST_F(MindmapPanelTest, SaveToImage) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("map.jpeg"));
  for (const bool dark : {false, true}) {
    theme_mgr()->set_cur_theme(dark ? QStringLiteral("dark") : QStringLiteral("light"));
    ASSERT_TRUE(panel->save_to_image(file));
    QImage image(file);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(735, 455));
    const QColor corner = image.pixelColor(2, 2);
    EXPECT_GE(corner.red() + corner.green() + corner.blue(), 3 * 250);
    const QColor root = image.pixelColor(120, 195);  // beside the title, inside the root's box
    EXPECT_NEAR(root.red(), 0x0D, 12) << dark;
    EXPECT_NEAR(root.green(), 0x7A, 12) << dark;
    EXPECT_NEAR(root.blue(), 0xFD, 12) << dark;
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"map.jpeg"}));  // no temporary left

  // Too large, or a target that cannot be written: false with its reason, and no file.
  using Err = TznMindmapPanel::ImageSaveError;
  Err why = Err::none;
  panel->set_mindmap(make_list({{"h", "30000x20", -1}}), false);
  EXPECT_FALSE(panel->save_to_image(dir.filePath(QStringLiteral("big.jpeg")), &why));
  EXPECT_EQ(why, Err::too_large);
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("big.jpeg"))));
  panel->set_mindmap(sample_list(), false);
  EXPECT_FALSE(panel->save_to_image(dir.filePath(QStringLiteral("missing/map.jpeg")), &why));
  EXPECT_EQ(why, Err::write_failed);
  QDir(dir.path()).mkdir(QStringLiteral("folder.jpeg"));
  EXPECT_FALSE(panel->save_to_image(dir.filePath(QStringLiteral("folder.jpeg")), &why));
  EXPECT_EQ(why, Err::write_failed);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"map.jpeg"}));
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
