// Layout of a mind map: the common measuring and one placement per style.
#pragma once

#include <memory>

#include "mindmap/mindmap.h"

class TznMindmapRender {
 public:
  virtual ~TznMindmapRender() = default;

  // Measures every topic and places the tree; sets every geometry field of every node.
  void generate_layout(PTznMindmapNodeRec root_node, double scale, QWidget* form, const TznMindmapMeasure& measure);

  // The renderer of a style (0 logic chart, 1 balance chart, 2 timeline, 3 tree chart,
  // 4 org chart; anything else lays out as the logic chart).
  static std::unique_ptr<TznMindmapRender> for_style(int style);

 protected:
  virtual void layout(PTznMindmapNodeRec root) = 0;

  // Distances per level class (0 root, 1 top-level topic, 2 deeper).
  static int level_class(int level) { return level <= 0 ? 0 : (level == 1 ? 1 : 2); }
  double x_dist(int level) const { return m_x_dist[level_class(level)]; }
  double y_dist(int level) const { return m_y_dist[level_class(level)]; }
  // Half the x distance that separates a topic from its fold circle (level-1 distance for the
  // root and top-level topics, level-2 distance deeper).
  double fold_gap(int level) const { return (level <= 1 ? m_x_dist[1] : m_x_dist[2]) / 2; }

  void measure_node(PTznMindmapNodeRec node);
  void calc_fold_button_rect(PTznMindmapNodeRec node) const;
  void calc_fold_rects(PTznMindmapNodeRec node) const;  // the whole subtree
  // The logic chart's connector into a topic below level 1: two segments when the ends lie
  // less than 8 pixels apart vertically, else three.
  static void elbow_connector(PTznMindmapNodeRec node, const QPointF& p1, const QPointF& in);
  // The connector of the horizontal charts: a curve into a top-level topic, elbows deeper.
  static void side_connector(PTznMindmapNodeRec node, const QPointF& p1, const QPointF& in);
  static void shift_subtree(PTznMindmapNodeRec node, double dx, double dy);
  static QPointF rounded(double x, double y);

  // The logic chart's sizes and placement, shared with the balance chart.
  void calc_sizes(PTznMindmapNodeRec node, double x);
  void place_nodes(PTznMindmapNodeRec node, PTznMindmapNodeRec parent, double y);
  static void place_box_in_band(PTznMindmapNodeRec node, PTznMindmapNodeRec parent, double y);
  static double first_band(PTznMindmapNodeRec node, double y);

  double m_max_width[3] = {0, 0, 0};
  double m_min_height[3] = {0, 0, 0};
  double m_x_dist[3] = {0, 0, 0};
  double m_y_dist[3] = {0, 0, 0};
  double m_x_padding[3] = {0, 0, 0};
  double m_y_padding[3] = {0, 0, 0};
  double m_scaled_min_width = 0;
  double m_fold_diameter = 0;
  double m_cur_scale = 1;
  QWidget* m_form = nullptr;
  TznMindmapMeasure m_measure;
};

class TznMindmapRenderLogical : public TznMindmapRender {
 protected:
  void layout(PTznMindmapNodeRec root) override;
};

class TznMindmapRenderStandard : public TznMindmapRender {
 protected:
  void layout(PTznMindmapNodeRec root) override;

 private:
  void calc_sizes_std(PTznMindmapNodeRec node, double x);
  void place_vertically(PTznMindmapNodeRec node, PTznMindmapNodeRec parent, double y);
  void calc_points(PTznMindmapNodeRec node);
  double m_min_x = 0;
  double m_height_right = 0;
  double m_height_left = 0;
};

class TznMindmapRenderTimeline : public TznMindmapRender {
 protected:
  void layout(PTznMindmapNodeRec root) override;

 private:
  void place_topics(PTznMindmapNodeRec root);
  void place_subtree_below(PTznMindmapNodeRec node, double t, double x);
  void place_subtree_above(PTznMindmapNodeRec node, double b, double x);
  void center_children(PTznMindmapNodeRec node);
  void note_box(PTznMindmapNodeRec node);
  void calc_points(PTznMindmapNodeRec node);
  double m_min_y = 0;
  double m_max_y = 0;
};

class TznMindmapRenderTree : public TznMindmapRender {
 protected:
  void layout(PTznMindmapNodeRec root) override;

 private:
  void calc_sizes_tree(PTznMindmapNodeRec node);
  void place_subtree(PTznMindmapNodeRec node, PTznMindmapNodeRec prev, PTznMindmapNodeRec parent);
  void calc_points(PTznMindmapNodeRec node);
};

class TznMindmapRenderOrg : public TznMindmapRender {
 protected:
  void layout(PTznMindmapNodeRec root) override;

 private:
  void calc_sizes_org(PTznMindmapNodeRec node);
  void place_subtree(PTznMindmapNodeRec node, PTznMindmapNodeRec prev, PTznMindmapNodeRec parent);
  void center_parents(PTznMindmapNodeRec node);
  void shift_x_subtree(PTznMindmapNodeRec node, double dx);
  void calc_points(PTznMindmapNodeRec node);
  double m_min_x = 0;
};
