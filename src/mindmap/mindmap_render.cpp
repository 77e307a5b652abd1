/*
 * Turns a topic tree into geometry: a box, connector points and a fold circle for each node, at a
 * given zoom. generate_layout first derives the distances per level class and measures every
 * title, then hands the tree to the style's layout, and last computes the areas that include the
 * fold circles, which need the points that layout set. The logic and balance charts work on the
 * same idea: sizes are summed from the leaves up into bands, then boxes are placed from the root
 * down. Node fields carry the results from pass to pass, so the passes can't be reordered.
 * Connector points are taken from final boxes, because moving a subtree moves its boxes only.
 */
#include "mindmap/mindmap_render.h"

#include <algorithm>
#include <cmath>

#include "foundation/utils.h"

namespace {
// The tables are indexed by level class and hold sizes before PPI and zoom are applied;
// generate_layout scales both in. The paddings count on each side, so a deep topic is at least 20
// + 2 * 10 = 40 wide before scaling.
const double kXDist[3] = {65, 40, 40};
const double kYDist[3] = {90, 30, 30};
const double kXPadding[3] = {60, 30, 10};
const double kYPadding[3] = {20, 15, 10};
const double kMinTextWidth = 20;
const double kFoldDiameter = 16;

QPointF mid_left(const QRectF& r) { return {r.x(), r.y() + r.height() / 2}; }
QPointF mid_right(const QRectF& r) { return {r.x() + r.width(), r.y() + r.height() / 2}; }
}  // namespace

std::unique_ptr<TznMindmapRender> TznMindmapRender::for_style(int style) {
  switch (style) {
    case 1: return std::make_unique<TznMindmapRenderStandard>();
    case 2: return std::make_unique<TznMindmapRenderTimeline>();
    case 3: return std::make_unique<TznMindmapRenderTree>();
    case 4: return std::make_unique<TznMindmapRenderOrg>();
    default: return std::make_unique<TznMindmapRenderLogical>();
  }
}

QPointF TznMindmapRender::rounded(double x, double y) { return QPointF(round_half_even(x), round_half_even(y)); }

// A null root leaves the renderer and its stored measures untouched. The order is fixed: layout
// reads the box sizes from measure_node, and calc_fold_rects reads the fold points from layout.
void TznMindmapRender::generate_layout(PTznMindmapNodeRec root_node, double scale, QWidget* form,
                                       const TznMindmapMeasure& measure) {
  if (!root_node) return;
  m_cur_scale = scale;
  m_form = form;
  m_measure = measure;
  // Fifteen copies of one wide character, measured in each level's font, give both the width limit
  // passed on for titles and the least text height, so both follow the font and the zoom.
  const QString sample(15, QChar(0x6211));
  for (int c = 0; c < 3; ++c) {
    const QSizeF s = m_measure(c, scale, sample, 0);
    m_max_width[c] = s.width();
    m_min_height[c] = s.height();
    m_x_dist[c] = scale_f(form, kXDist[c]) * scale;
    m_y_dist[c] = scale_f(form, kYDist[c]) * scale;
    m_x_padding[c] = scale_f(form, kXPadding[c]) * scale;
    m_y_padding[c] = scale_f(form, kYPadding[c]) * scale;
  }
  m_scaled_min_width = scale_f(form, kMinTextWidth) * scale;
  m_fold_diameter = scale_f(form, kFoldDiameter) * scale;
  measure_node(root_node);
  layout(root_node);
  calc_fold_rects(root_node);
}

void TznMindmapRender::measure_node(PTznMindmapNodeRec node) {
  const int c = level_class(node->level);
  const QSizeF text = m_measure(c, m_cur_scale, node->title, m_max_width[c]);
  double w = text.width() + 2 * m_x_padding[c];
  // The text is laid out in a rectangle 10000 pixels high: a longer title is cut there.
  double h = std::min(text.height(), 10000.0) + 2 * m_y_padding[c];
  // Both minimums keep a box usable for a very short title: the height never falls below the
  // sample's text height plus padding, nor the width below the scaled minimum plus padding.
  h = std::max(h, 2 * m_y_padding[c] + m_min_height[c]);
  w = std::max(w, 2 * m_x_padding[c] + m_scaled_min_width);
  node->rect = QRectF(0, 0, w, h);
  for (PTznMindmapNodeRec child : node->children) measure_node(child);
}

void TznMindmapRender::calc_fold_button_rect(PTznMindmapNodeRec node) const {
  if (!node->has_fold_button()) {
    node->rect_including_fold_btn = node->rect;
    return;
  }
  const double r = m_fold_diameter / 2;
  const QRectF circle(node->fold_btn_point.x() - r, node->fold_btn_point.y() - r, m_fold_diameter, m_fold_diameter);
  // The united rectangle also covers the gap between box and circle, not just the two shapes.
  node->rect_including_fold_btn = node->rect.united(circle);
}

void TznMindmapRender::calc_fold_rects(PTznMindmapNodeRec node) const {
  calc_fold_button_rect(node);
  for (PTznMindmapNodeRec child : node->children) calc_fold_rects(child);
}

// With p1 (100, 50) and in (140, 90), mid_x is 120 and the line runs over (120, 50) and (120, 90)
// to its end. With in at (140, 55) the 5 pixel difference is below 8, so it goes from (120, 50)
// straight to the end. The two-segment form leaves line_p4 as it was, so line_type decides which
// points count. The limit of 8 does not grow with the zoom.
void TznMindmapRender::elbow_connector(PTznMindmapNodeRec node, const QPointF& p1, const QPointF& in) {
  const double mid_x = round_half_even(p1.x() + (in.x() - p1.x()) / 2);
  node->line_p1 = p1;
  if (std::abs(p1.y() - in.y()) < 8) {
    node->line_type = ltStrait2Segment;
    node->line_p2 = QPointF(mid_x, p1.y());
    node->line_p3 = in;
  } else {
    node->line_type = lt3Segment;
    node->line_p2 = QPointF(mid_x, p1.y());
    node->line_p3 = QPointF(mid_x, in.y());
    node->line_p4 = in;
  }
}

void TznMindmapRender::side_connector(PTznMindmapNodeRec node, const QPointF& p1, const QPointF& in) {
  // A curve from the root to a top-level topic; elbows deeper down.
  if (node->level != 1) {
    elbow_connector(node, p1, in);
    return;
  }
  node->line_type = ltBezier;
  node->line_p1 = p1;
  // The middle point is the corner straight above or below the start, level with the topic, and
  // gives the curve its bend.
  node->line_p2 = QPointF(p1.x(), in.y());
  node->line_p3 = in;
}

// Only boxes move. Line points, fold points and fold areas stay behind, so this must run before
// they are computed.
void TznMindmapRender::shift_subtree(PTznMindmapNodeRec node, double dx, double dy) {
  node->rect.translate(dx, dy);
  for (PTznMindmapNodeRec child : node->children) shift_subtree(child, dx, dy);
}

// ---------------------------------------------------------------- logic chart

void TznMindmapRender::calc_sizes(PTznMindmapNodeRec node, double x) {
  const double own_w = node->rect.width() + x_dist(node->level);
  const double own_h = node->rect.height() + y_dist(node->level);
  double child_w = 0, child_h = 0;
  for (PTznMindmapNodeRec child : node->children) {
    calc_sizes(child, x + node->rect.width() + x_dist(node->level));
    child_w = std::max(child_w, child->full_size.width());
    child_h += child->full_size.height();
  }
  node->child_size = QSizeF(child_w, child_h);
  node->full_size = QSizeF(own_w + child_w, std::max(own_h, child_h));
  node->rect.moveTo(x, 0);
}

void TznMindmapRender::place_box_in_band(PTznMindmapNodeRec node, PTznMindmapNodeRec parent, double y) {
  // An only child sits level with its parent; otherwise the box is centred in its band.
  const double h = node->rect.height();
  if (parent && parent->children.size() == 1) {
    node->rect.moveTop(parent->rect.y() + parent->rect.height() / 2 - h / 2);
  } else {
    // A box 40 high in a band of 70 that starts at 140 gets its top at 140 + 15 = 155.
    node->rect.moveTop(y + (node->full_size.height() - h) / 2);
  }
}

// Where the children's bands start: the block is centred in the node's band when it is less
// tall than the node's box.
double TznMindmapRender::first_band(PTznMindmapNodeRec node, double y) {
  if (node->child_size.height() < node->rect.height())
    return y + round_half_even((node->full_size.height() - node->child_size.height()) / 2);
  return y;
}

void TznMindmapRender::place_nodes(PTznMindmapNodeRec node, PTznMindmapNodeRec parent, double y) {
  // The box first, then its points (children need the parent's out point), then the children.
  place_box_in_band(node, parent, y);
  const QRectF& r = node->rect;
  if (!parent) {
    node->line_out_point = rounded(r.center().x(), r.center().y());
    node->line_type = ltNone;
  } else {
    const QPointF out = mid_right(r);
    node->line_out_point = rounded(out.x(), out.y());
    const QPointF in = rounded(mid_left(r).x(), mid_left(r).y());
    node->line_in_point = in;
    side_connector(node, parent->line_out_point, in);
  }
  node->fold_btn_point = rounded(node->line_out_point.x() + fold_gap(node->level), node->line_out_point.y());

  double band = first_band(node, y);
  for (PTznMindmapNodeRec child : node->children) {
    place_nodes(child, node, band);
    // Bands are stacked by full height, not box height, so siblings' subtrees don't share a band:
    // heights of 70 and 140 from 0 give bands at 0 and 70.
    band += child->full_size.height();
  }
}

void TznMindmapRenderLogical::layout(PTznMindmapNodeRec root) {
  calc_sizes(root, 0);
  place_nodes(root, nullptr, 0);
}

// ---------------------------------------------------------------- balance chart

void TznMindmapRenderStandard::layout(PTznMindmapNodeRec root) {
  // These three are running totals that calc_sizes_std adds to, so they must start from zero on
  // each layout.
  m_min_x = m_height_right = m_height_left = 0;
  root->rect.moveTo(0, 0);
  calc_sizes_std(root, 0);
  place_vertically(root, nullptr, 0);
  QList<PTznMindmapNodeRec> stack{root};
  while (!stack.isEmpty()) {
    PTznMindmapNodeRec n = stack.takeLast();
    // Left-side topics were placed at negative x; moving every box by the same amount brings the
    // leftmost edge to 0.
    n->rect.translate(-m_min_x, 0);
    stack += n->children;
  }
  // Both sides were placed from the same line, so the shorter one moves down by half the
  // difference: with 300 on the left and 200 on the right, the right-hand topics move down by 50.
  const double diff = m_height_left - m_height_right;
  for (PTznMindmapNodeRec child : root->children) {
    if (diff >= 0 && child->side_info == 0) shift_subtree(child, 0, diff / 2);
    if (diff < 0 && child->side_info == 1) shift_subtree(child, 0, -diff / 2);
  }
  root->rect.moveTop(round_half_even((std::max(m_height_left, m_height_right) - root->rect.height()) / 2));
  // An only topic was centred on the root while the root still stood at the top; it goes level
  // with the root's final place, as every only child sits level with its parent.
  if (root->children.size() == 1) {
    PTznMindmapNodeRec only = root->children.first();
    // The shift is the wanted top less the present one. With the root at 20 and 80 high, a topic
    // 40 high belongs at 40; if it stands at 10, its whole subtree moves down by 30.
    shift_subtree(only, 0, root->rect.y() + (root->rect.height() - only->rect.height()) / 2 - only->rect.y());
  }
  calc_points(root);
}

void TznMindmapRenderStandard::calc_sizes_std(PTznMindmapNodeRec node, double x) {
  const double w = node->rect.width();
  const double h = node->rect.height();
  if (!node->parent) {
    node->side_info = 0;
    node->rect.moveTo(x, 0);
    const int n = node->children.size();
    // The first half of the topics goes right and the rest left, with the odd one on the right:
    // five topics give three and two.
    const int right = (n + 1) / 2;
    double right_w = 0, left_w = 0;
    for (int i = 0; i < n; ++i) {
      PTznMindmapNodeRec child = node->children[i];
      // The side must be set before the recursion, which reads it to choose the direction and
      // passes it on to all descendants.
      child->side_info = i < right ? 0 : 1;
      calc_sizes_std(child, i < right ? x + w + x_dist(0) : x - x_dist(0));
      if (i < right) {
        right_w = std::max(right_w, child->full_size.width());
        m_height_right += child->full_size.height();
      } else {
        left_w = std::max(left_w, child->full_size.width());
        m_height_left += child->full_size.height();
      }
    }
    node->child_size = QSizeF(right_w + left_w, std::max(m_height_right, m_height_left));
    node->full_size = QSizeF(w + x_dist(0) + node->child_size.width(),
                             std::max(h + y_dist(0), node->child_size.height()));
    m_min_x = std::min(m_min_x, node->rect.x());
    return;
  }
  // A left-side topic is given its right edge.
  node->rect.moveTo(node->side_info == 1 ? x - w : x, 0);
  m_min_x = std::min(m_min_x, node->rect.x());
  double child_w = 0, child_h = 0;
  for (PTznMindmapNodeRec child : node->children) {
    child->side_info = node->side_info;
    const double cx = node->side_info == 1 ? node->rect.x() - x_dist(node->level)
                                           : node->rect.x() + w + x_dist(node->level);
    calc_sizes_std(child, cx);
    child_w = std::max(child_w, child->full_size.width());
    child_h += child->full_size.height();
  }
  node->child_size = QSizeF(child_w, child_h);
  node->full_size = QSizeF(w + x_dist(node->level) + child_w, std::max(h + y_dist(node->level), child_h));
}

void TznMindmapRenderStandard::place_vertically(PTznMindmapNodeRec node, PTznMindmapNodeRec parent, double y) {
  place_box_in_band(node, parent, y);
  const double start = first_band(node, y);
  if (!parent) {
    // Each side of the root starts its bands from the same line.
    double right = start, left = start;
    for (PTznMindmapNodeRec child : node->children) {
      double& band = child->side_info == 1 ? left : right;
      place_vertically(child, node, band);
      band += child->full_size.height();
    }
    return;
  }
  double band = start;
  for (PTznMindmapNodeRec child : node->children) {
    place_vertically(child, node, band);
    band += child->full_size.height();
  }
}

// Runs after every shift, and parents come before children because a connector starts at the
// parent's out point. On the left side the in and out edges and the sign of the fold gap are
// mirrored, so branches grow away from the root.
void TznMindmapRenderStandard::calc_points(PTznMindmapNodeRec node) {
  const QRectF& r = node->rect;
  const bool left = node->side_info == 1;
  if (!node->parent) {
    node->line_out_point = rounded(r.center().x(), r.center().y());
    node->line_type = ltNone;
  } else {
    const QPointF out = left ? mid_left(r) : mid_right(r);
    node->line_out_point = rounded(out.x(), out.y());
    const QPointF in_raw = left ? mid_right(r) : mid_left(r);
    const QPointF in = rounded(in_raw.x(), in_raw.y());
    node->line_in_point = in;
    side_connector(node, node->parent->line_out_point, in);
  }
  const double gap = fold_gap(node->level);
  node->fold_btn_point = rounded(node->line_out_point.x() + (left ? -gap : gap), node->line_out_point.y());
  for (PTznMindmapNodeRec child : node->children) calc_points(child);
}
