// Mind-map model and the five layouts, with injected text sizes (a title "WxH" measures W by H;
// the 15-ideograph sample measures 300 by 20) at 96 PPI.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "foundation/options.h"
#include "mindmap/mindmap.h"
#include "mindmap/mindmap_fixture.h"
#include "platform/ppi.h"

namespace {

using mindmap_fixture::fake_measure;
using mindmap_fixture::Para;

class MindmapTest : public ::testing::Test {
 protected:
  void load(std::initializer_list<Para> paras, int style = 0, double scale = 1.0) {
    m_map.set_measure(fake_measure);
    m_recs = mindmap_fixture::para_list(paras);
    m_map.set_style(style);
    m_map.set_scale(scale);
    PTznMindmapNodeRec created = nullptr, edited = nullptr;
    m_map.load(m_recs, false, created, edited);
  }
  PTznMindmapNodeRec node(const char* id) const {
    for (PTznMindmapNodeRec n : m_map.all_nodes())
      if (n->para_id == QLatin1String(id)) return n;
    ADD_FAILURE() << "no node " << id;
    return m_map.root_node();
  }

  TznMindmap m_map;
  TznMindmapParaList m_recs;
};

TEST_F(MindmapTest, LoadingFollowsTheBulletLevels) {
  load({{"a", "A", 1}, {"b", "B", 2}, {"c", "C", 0}});
  PTznMindmapNodeRec root = m_map.root_node();
  EXPECT_EQ(root->para_id, "DEFTITLE_unorderlist");
  EXPECT_FALSE(root->editable);
  EXPECT_EQ(root->item_no, -1);
  EXPECT_EQ(m_map.leading_para_id(), "a");
  // "c" climbs out of "a" (level 2) and lands at the top level.
  ASSERT_EQ(root->children.size(), 2);
  EXPECT_EQ(root->children[1]->para_id, "c");
  EXPECT_EQ(node("c")->parent, root);
  EXPECT_EQ(node("b")->parent, node("a"));

  load({{"h", "Title **x**", -1}, {"a", "A", 0}, {"deep", "D", 2}, {"f", "F", 0, true}});
  EXPECT_EQ(m_map.root_node()->para_id, "h");
  EXPECT_EQ(m_map.root_node()->title, "Title x");
  EXPECT_EQ(node("deep")->parent, node("a"));
  EXPECT_EQ(node("deep")->level, 3);  // levels may skip numbers
  EXPECT_TRUE(node("f")->has_fold_button());  // folded: a circle without children
  EXPECT_FALSE(m_map.root_node()->has_fold_button());
}

TEST_F(MindmapTest, LogicChart) {
  load({{"r", "100x20", -1}, {"a", "50x20", 0}, {"a1", "30x20", 1}, {"b", "50x40", 0}});
  const PTznMindmapNodeRec root = m_map.root_node(), a = node("a"), a1 = node("a1"), b = node("b");
  EXPECT_EQ(root->rect, QRectF(0, 60, 220, 60));
  EXPECT_EQ(root->full_size, QSizeF(525, 180));
  EXPECT_EQ(a->rect, QRectF(285, 15, 110, 50));
  EXPECT_EQ(a->full_size, QSizeF(240, 80));
  EXPECT_EQ(a1->rect, QRectF(435, 20, 50, 40));  // an only child sits level with its parent
  EXPECT_EQ(b->rect, QRectF(285, 95, 110, 70));
  EXPECT_EQ(a->line_type, ltBezier);
  EXPECT_EQ(a->line_p1, QPointF(110, 90));
  EXPECT_EQ(a->line_p2, QPointF(110, 40));
  EXPECT_EQ(a->line_p3, QPointF(285, 40));
  EXPECT_EQ(a1->line_type, ltStrait2Segment);
  EXPECT_EQ(a1->line_p2, QPointF(415, 40));
  EXPECT_EQ(a->fold_btn_point, QPointF(415, 40));
  EXPECT_EQ(a->rect_including_fold_btn, QRectF(285, 15, 138, 50));
  EXPECT_EQ(b->rect_including_fold_btn, b->rect);
  EXPECT_EQ(root->line_type, ltNone);
}

TEST_F(MindmapTest, ElbowConnectorsTurnAtEightPixels) {
  // At a small zoom, a second subtopic of growing height pushes the first one off its parent's
  // centre line a pixel at a time.
  bool seen7 = false, seen8 = false;
  for (int h1 = 20; h1 < 60 && !(seen7 && seen8); ++h1) {
    for (int h2 = 20; h2 < 200 && !(seen7 && seen8); h2 += 5) {
      const QByteArray t1 = "10x" + QByteArray::number(h1), t2 = "10x" + QByteArray::number(h2);
      load({{"r", "10x10", -1}, {"a", "10x900", 0}, {"c1", t1.constData(), 1}, {"c2", t2.constData(), 1}}, 0, 0.1);
      const PTznMindmapNodeRec c1 = node("c1");
      const double dy = std::abs(node("a")->line_out_point.y() - c1->line_in_point.y());
      if (dy == 7) {
        seen7 = true;
        EXPECT_EQ(c1->line_type, ltStrait2Segment);
      } else if (dy == 8) {
        seen8 = true;
        EXPECT_EQ(c1->line_type, lt3Segment);
        EXPECT_EQ(c1->line_p3.x(), c1->line_p2.x());
      }
    }
  }
  EXPECT_TRUE(seen7 && seen8);
}

TEST_F(MindmapTest, BalanceChart) {
  load({{"r", "100x20", -1}, {"t1", "50x20", 0}, {"t2", "50x20", 0}, {"t3", "50x20", 0}}, 1);
  const PTznMindmapNodeRec root = m_map.root_node(), t1 = node("t1"), t2 = node("t2"), t3 = node("t3");
  EXPECT_EQ(t1->side_info, 0);
  EXPECT_EQ(t2->side_info, 0);
  EXPECT_EQ(t3->side_info, 1);
  EXPECT_EQ(root->rect, QRectF(175, 50, 220, 60));
  EXPECT_EQ(t1->rect, QRectF(460, 15, 110, 50));
  EXPECT_EQ(t2->rect, QRectF(460, 95, 110, 50));
  EXPECT_EQ(t3->rect, QRectF(0, 55, 110, 50));  // centred against the right side
  EXPECT_EQ(t3->line_in_point, QPointF(110, 80));
  EXPECT_EQ(t3->line_p1, QPointF(285, 80));
  EXPECT_EQ(t3->fold_btn_point, QPointF(-20, 80));

  // An only topic goes to the right, level with the root (root 200 x 80, topic 100 x 50), and
  // its connector is a straight run at the root's centre line.
  load({{"r", "80x40", -1}, {"only", "80x20", 0}, {"kid", "60x20", 1}, {"kid2", "60x20", 1}}, 1);
  const PTznMindmapNodeRec only = node("only"), r = m_map.root_node();
  EXPECT_EQ(only->side_info, 0);
  EXPECT_GT(only->rect.x(), r->rect.x());
  EXPECT_EQ(r->rect.size(), QSizeF(200, 80));
  EXPECT_EQ(only->rect.size(), QSizeF(140, 50));
  EXPECT_DOUBLE_EQ(only->rect.center().y(), r->rect.center().y());
  EXPECT_EQ(only->line_in_point.y(), r->line_out_point.y());
  // Its subtree moved with it: the children's bands still start 45 pixels above its box.
  EXPECT_DOUBLE_EQ(node("kid")->rect.top(), only->rect.top() - 45);

  load({{"r", "100x200", -1}}, 1);  // a root taller than both (empty) sides
  EXPECT_EQ(m_map.root_node()->rect.y(), -120);
}

TEST_F(MindmapTest, TimelineAlternatesAroundTheAxis) {
  load({{"r", "100x20", -1},
        {"t1", "50x20", 0}, {"s1", "300x20", 1},
        {"t2", "50x20", 0}, {"s2", "30x20", 1},
        {"t3", "50x20", 0}, {"s3", "30x20", 1},
        {"t4", "50x20", 0}},
       2);
  const PTznMindmapNodeRec t1 = node("t1"), t2 = node("t2"), t3 = node("t3"), t4 = node("t4");
  EXPECT_EQ(t1->side_info, 0);
  EXPECT_EQ(t2->side_info, 1);
  EXPECT_EQ(t3->side_info, 0);
  EXPECT_EQ(t4->side_info, 1);
  for (PTznMindmapNodeRec t : {t2, t3, t4}) EXPECT_EQ(t->rect.center().y(), t1->rect.center().y());
  EXPECT_EQ(t1->rect.x(), 285);
  EXPECT_EQ(t2->rect.x(), 435);
  EXPECT_EQ(t3->rect.x(), 760);  // after the first topic's wide subtree plus x1
  EXPECT_LT(node("s1")->rect.bottom(), t1->rect.top());
  EXPECT_GT(node("s2")->rect.top(), t2->rect.bottom());
  EXPECT_EQ(m_map.root_node()->rect.y(), 80);  // everything moved down by the highest box
  EXPECT_EQ(t1->line_type, ltStraitLine);
  EXPECT_EQ(node("s1")->line_type, lt2Segment);
  EXPECT_EQ(node("s1")->line_p1, QPointF(340, 85));

  load({{"r", "100x20", -1}}, 2);
  EXPECT_EQ(m_map.root_node()->full_size, QSizeF(220, 60));
}

TEST_F(MindmapTest, TreeChart) {
  load({{"r", "400x20", -1}, {"t1", "50x20", 0}, {"t2", "50x20", 0}}, 3);
  const PTznMindmapNodeRec root = m_map.root_node();
  EXPECT_EQ(root->rect.x(), 0);  // the wide root moved everything right
  EXPECT_EQ(node("t1")->rect, QRectF(110, 150, 110, 50));
  EXPECT_EQ(node("t2")->rect, QRectF(300, 150, 110, 50));
  EXPECT_EQ(root->full_size, QSizeF(630, 320));
  EXPECT_EQ(node("t1")->line_type, lt3Segment);
  EXPECT_EQ(node("t1")->line_p2, QPointF(260, 105));

  load({{"r", "50x20", -1}, {"t", "50x20", 0}, {"d", "30x20", 1}}, 3);
  EXPECT_EQ(node("t")->line_type, ltStraitLine);  // right under the root
  EXPECT_EQ(node("d")->line_type, lt2Segment);
  EXPECT_EQ(node("d")->rect.x(), node("t")->rect.x() + 40);
}

TEST_F(MindmapTest, OrgChart) {
  load({{"r", "400x20", -1}, {"t1", "50x20", 0}, {"t2", "50x20", 0}}, 4);
  EXPECT_EQ(m_map.root_node()->rect.x(), 0);  // wider than its row: keeps its place
  EXPECT_EQ(node("t1")->rect, QRectF(130, 150, 110, 50));
  EXPECT_EQ(node("t2")->rect, QRectF(280, 150, 110, 50));
  EXPECT_EQ(node("t1")->line_type, lt3Segment);

  load({{"r", "50x20", -1}, {"t", "50x20", 0}, {"c1", "30x20", 1}, {"c2", "30x20", 1}}, 4, 0.2);
  EXPECT_EQ(node("c1")->line_type, ltStrait2Segment);  // y1 is 6 px at this zoom
  EXPECT_GE(node("c1")->rect.x(), 0);
}

// Single geometry values of small outlines; a point is (x, y, 0, 0), a size (0, 0, w, h).
TEST_F(MindmapTest, GeometryCases) {
  enum Field { kRect, kSize, kP2, kP3 };
  struct Case {
    const char* what;
    int style;
    std::initializer_list<Para> paras;
    const char* id;
    Field field;
    QRectF expected;
  };
  const Case cases[] = {
      // The bus line of a tree chart lies half a root distance below a root 60.5 high: 105.5,
      // rounded to a whole pixel like every connector point.
      {"tree bus rounded", 3, {{"r", "100x20.5", -1}, {"t1", "50x20", 0}, {"t2", "50x20", 0}}, "t1", kP2,
       QRectF(150, 106, 0, 0)},
      {"tree bus rounded", 3, {{"r", "100x20.5", -1}, {"t1", "50x20", 0}, {"t2", "50x20", 0}}, "t1", kP3,
       QRectF(55, 106, 0, 0)},
      // A subtopic column under a small topic starts below the taller next topic (x1 = y1 = 30
      // under its bottom at 95), and its band gives the topic's extent.
      {"timeline below taller next", 2,
       {{"r", "100x20", -1}, {"t1", "50x20", 0}, {"t2", "50x20", 0}, {"s2", "30x20", 1}, {"t3", "50x100", 0}}, "s2",
       kRect, QRectF(510, 175, 50, 40)},
      {"timeline below taller next", 2,
       {{"r", "100x20", -1}, {"t1", "50x20", 0}, {"t2", "50x20", 0}, {"s2", "30x20", 1}, {"t3", "50x100", 0}}, "t2",
       kSize, QRectF(0, 0, 165, 190)},
      // A title is laid out in a rectangle 10000 pixels high.
      {"title height capped", 0, {{"r", "100x20", -1}, {"a", "50x20000", 0}}, "a", kRect,
       QRectF(285, 15, 110, 10030)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load(c.paras, c.style);
    const PTznMindmapNodeRec n = node(c.id);
    switch (c.field) {
      case kRect: EXPECT_EQ(n->rect, c.expected); break;
      case kSize: EXPECT_EQ(n->full_size, c.expected.size()); break;
      case kP2: EXPECT_EQ(n->line_p2, c.expected.topLeft()); break;
      case kP3: EXPECT_EQ(n->line_p3, c.expected.topLeft()); break;
    }
  }
}

TEST_F(MindmapTest, AnEmptyListLaysOutInEveryStyle) {
  for (int style = 0; style <= 5; ++style) {
    SCOPED_TRACE(style);
    load({}, style);
    const PTznMindmapNodeRec root = m_map.root_node();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->para_id, "DEFTITLE_unorderlist");
    EXPECT_EQ(root->rect_including_fold_btn, root->rect);
    EXPECT_GE(root->full_size.width(), root->rect.width());
    EXPECT_EQ(m_map.find_next_node(2, root), nullptr);
  }
}

TEST(MindmapMeasure, EveryLayoutMeasuresAtTheWindowsCurrentPpi) {
  TznMindmapParaList recs(2);
  recs[0].para_id = QStringLiteral("h");
  recs[0].text = QStringLiteral("A title");
  recs[0].is_heading = true;
  recs[1].para_id = QStringLiteral("a");
  recs[1].text = QStringLiteral("A topic");
  PTznMindmapNodeRec created = nullptr, edited = nullptr;
  TznMindmap moved;
  moved.load(recs, true, created, edited);
  plat::set_ppi_override(192);  // the window moves to a denser screen
  moved.update_layout();
  TznMindmap fresh;
  fresh.load(recs, true, created, edited);
  plat::set_ppi_override(0);
  EXPECT_EQ(moved.root_node()->rect, fresh.root_node()->rect);
  EXPECT_EQ(moved.root_node()->children[0]->rect, fresh.root_node()->children[0]->rect);
}

TEST_F(MindmapTest, NeighbourSearch) {
  load({{"r", "100x20", -1}, {"a", "50x20", 0}, {"a1", "30x20", 1}, {"b", "50x40", 0}});
  EXPECT_EQ(m_map.find_next_node(3, node("a")), node("b"));
  EXPECT_EQ(m_map.find_next_node(1, node("b")), node("a"));
  EXPECT_EQ(m_map.find_next_node(2, node("a")), node("a1"));
  EXPECT_EQ(m_map.find_next_node(4, node("a1")), node("a"));
  EXPECT_EQ(m_map.find_next_node(4, m_map.root_node()), nullptr);
  EXPECT_EQ(m_map.find_next_node(5, node("a")), nullptr);
  EXPECT_EQ(m_map.find_next_node(1, nullptr), nullptr);
}

TEST_F(MindmapTest, CloneCopiesTheTree) {
  load({{"r", "100x20", -1}, {"a", "50x20", 0}, {"a1", "30x20", 1}});
  TznMindmap copy;
  copy.clone(m_map);
  ASSERT_EQ(copy.all_nodes().size(), 3);
  EXPECT_EQ(copy.root_node()->children[0]->children[0]->parent, copy.root_node()->children[0]);
  EXPECT_EQ(copy.root_node()->children[0]->rect, node("a")->rect);
  EXPECT_NE(copy.root_node(), m_map.root_node());
}

TEST(MindmapMeasure, FifteenIdeographsFitAndSixteenWrap) {
  const TznMindmapMeasure measure = default_mindmap_measure(nullptr, option()->font_name());
  const QString sample(15, QChar(0x6211));
  const QSizeF one_line = measure(2, 1.0, sample, 0);
  EXPECT_EQ(measure(2, 1.0, sample, one_line.width()).height(), one_line.height());
  EXPECT_GT(measure(2, 1.0, sample + QChar(0x6211), one_line.width()).height(), one_line.height() * 1.5);
  // A long word breaks instead of overflowing.
  const QSizeF word = measure(2, 1.0, QString(60, QLatin1Char('m')), one_line.width());
  EXPECT_LE(word.width(), one_line.width() + 0.5);
}

}  // namespace
