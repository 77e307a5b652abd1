// The timeline, tree chart and org chart placements.
#include <algorithm>
#include <cmath>

#include "foundation/utils.h"
#include "mindmap/mindmap_render.h"

namespace {
double bottom(const QRectF& r) { return r.y() + r.height(); }
double right(const QRectF& r) { return r.x() + r.width(); }
}  // namespace

// ---------------------------------------------------------------- timeline

void TznMindmapRenderTimeline::layout(PTznMindmapNodeRec root) {
  // Subtrees above the axis take negative y, which place_topics records in m_min_y; the shift then
  // moves the map down by that much. calc_points comes last because it copies final box positions
  // into the line points.
  m_min_y = 0;
  m_max_y = root->rect.height();
  place_topics(root);
  shift_subtree(root, 0, -m_min_y);
  calc_points(root);
}

void TznMindmapRenderTimeline::note_box(PTznMindmapNodeRec node) {
  m_min_y = std::min(m_min_y, node->rect.y());
  m_max_y = std::max(m_max_y, bottom(node->rect));
}

// Topics form a row right of the root, centred on its mid-height, with children above topics 0, 2,
// 4 and below 1, 3, 5. Each topic's children are placed before the next topic, because x depends
// on the full_size of the topic two places back.
void TznMindmapRenderTimeline::place_topics(PTznMindmapNodeRec root) {
  root->rect.moveTo(0, 0);
  root->side_info = 0;
  const QList<PTznMindmapNodeRec>& topics = root->children;
  const double x0 = m_x_dist[0], x1 = m_x_dist[1], y1 = m_y_dist[1];
  double widest = right(root->rect);
  for (int i = 0; i < topics.size(); ++i) {
    PTznMindmapNodeRec t = topics[i];
    QRectF& r = t->rect;
    if (i == 0) {
      r.moveLeft(right(root->rect) + x0);
      r.moveTop(root->rect.y() + (root->rect.height() - r.height()) / 2);
    } else {
      const QRectF& prev = topics[i - 1]->rect;
      double x = right(prev) + x1;
      // Topic i - 2 hangs on the same side, so its whole subtree must be cleared, while prev needs
      // only its box cleared. With x1 = 20, prev ending at 260 and topic i - 2 at 100 with full
      // width 200, x is max(280, 320) = 320.
      if (i >= 2) x = std::max(x, topics[i - 2]->rect.x() + topics[i - 2]->full_size.width() + x1);
      r.moveLeft(x);
      r.moveTop(prev.y() + (prev.height() - r.height()) / 2);
    }
    note_box(t);
    const bool below = i % 2 == 1;
    t->side_info = below ? 1 : 0;
    // The children's left edge lies half a gap right of the topic's middle, which leaves room for
    // the vertical line that calc_points starts at that middle.
    const double column = r.x() + r.width() / 2 + x1 / 2;
    const double centre = r.y() + r.height() / 2;
    PTznMindmapNodeRec next = i + 1 < topics.size() ? topics[i + 1] : nullptr;

    double reach = right(r);
    double child_w = 0, child_h = 0;
    if (t->children.isEmpty()) {
      t->full_size = QSizeF(r.width() + x1, r.height());
    } else if (below) {
      double limit = bottom(r);
      // The next topic has no position yet but will share this centre, so its height is enough.
      // For a topic 40 high at y = 0 and a next one 60 high, limit is max(40, 20 + 30) = 50.
      if (next) limit = std::max(limit, centre + next->rect.height() / 2);
      double band = limit + y1;
      for (PTznMindmapNodeRec c : t->children) {
        place_subtree_below(c, band, column);
        band += c->full_size.height();
      }
      for (PTznMindmapNodeRec c : t->children) {
        reach = std::max(reach, c->rect.x() + c->full_size.width());
        child_w = std::max(child_w, c->full_size.width());
        child_h += c->full_size.height();
      }
      t->full_size = QSizeF(reach - r.x(), band - r.y());
    } else {
      double limit = r.y();
      if (next) limit = std::min(limit, centre - next->rect.height() / 2);
      double band = limit - y1;
      for (int k = t->children.size() - 1; k >= 0; --k) {
        PTznMindmapNodeRec c = t->children[k];
        place_subtree_above(c, band, column);
        band -= c->full_size.height();
      }
      for (PTznMindmapNodeRec c : t->children) {
        reach = std::max(reach, c->rect.x() + c->full_size.width());
        child_w = std::max(child_w, c->full_size.width());
        child_h += c->full_size.height();
      }
      t->full_size = QSizeF(reach - r.x(), bottom(r) - band);
    }
    t->child_size = QSizeF(child_w, child_h);
    widest = std::max(widest, r.x() + t->full_size.width());
  }
  root->full_size = topics.isEmpty() ? root->rect.size() : QSizeF(widest, m_max_y - m_min_y);
}

// Needs the node and its children already placed. A single child is centred on the node whatever
// the heights; several move only when the node is taller than their block.
void TznMindmapRenderTimeline::center_children(PTznMindmapNodeRec node) {
  const QList<PTznMindmapNodeRec>& ch = node->children;
  if (ch.isEmpty()) return;
  const QRectF& r = node->rect;
  if (ch.size() == 1) {
    const double target = r.y() + (r.height() - ch[0]->rect.height()) / 2;
    shift_subtree(ch[0], 0, target - ch[0]->rect.y());
  } else if (r.height() > node->child_size.height()) {
    // The distance term allows for the half gap a leaf keeps under its box. For a node 100 high at
    // y = 0, children totalling 60 and a distance of 10, target_bottom is 100 - 50 / 2 = 75,
    // inside a block centred from 20 to 80.
    const double target_bottom = r.y() + r.height() - (r.height() + m_y_dist[2] - node->child_size.height()) / 2;
    const double dy = target_bottom - bottom(ch.last()->rect);
    for (PTznMindmapNodeRec c : ch) shift_subtree(c, 0, dy);
  }
}

// t is the top of the band this subtree fills. Children go first because their summed height sets
// the band's height, in which the node is then centred. With h = 20, y2 = 10 and two leaves 20
// high, the full height is 60 and the node lands at t + 20.
void TznMindmapRenderTimeline::place_subtree_below(PTznMindmapNodeRec node, double t, double x) {
  node->side_info = 1;
  const double w = node->rect.width(), h = node->rect.height(), x2 = m_x_dist[2], y2 = m_y_dist[2];
  double band = t, child_w = 0, child_h = 0;
  for (PTznMindmapNodeRec c : node->children) {
    place_subtree_below(c, band, x + w + x2);
    band += c->full_size.height();
    child_w = std::max(child_w, c->full_size.width());
    child_h += c->full_size.height();
  }
  node->child_size = QSizeF(child_w, child_h);
  node->full_size = QSizeF(w + x2 + child_w, std::max(h + y2, child_h));
  node->rect.moveTo(x, t + (node->full_size.height() - h) / 2);
  center_children(node);
  note_box(node);
}

// b is the band's bottom edge, and bands stack towards smaller y, so walking the children last to
// first keeps their top-to-bottom order. With b = 0, full height 60 and h = 20, the node spans -40
// to -20.
void TznMindmapRenderTimeline::place_subtree_above(PTznMindmapNodeRec node, double b, double x) {
  node->side_info = 0;
  const double w = node->rect.width(), h = node->rect.height(), x2 = m_x_dist[2], y2 = m_y_dist[2];
  double band = b, child_w = 0, child_h = 0;
  for (int k = node->children.size() - 1; k >= 0; --k) {
    PTznMindmapNodeRec c = node->children[k];
    place_subtree_above(c, band, x + w + x2);
    band -= c->full_size.height();
    child_w = std::max(child_w, c->full_size.width());
    child_h += c->full_size.height();
  }
  node->child_size = QSizeF(child_w, child_h);
  node->full_size = QSizeF(w + x2 + child_w, std::max(h + y2, child_h));
  node->rect.moveTo(x, b - (node->full_size.height() - h) / 2 - h);
  center_children(node);
  note_box(node);
}

// Works from the parent down, since a child's line begins at the parent's line_out_point. A level
// 1 topic sends its line out of the edge that faces its children, the other nodes out of the right
// edge.
void TznMindmapRenderTimeline::calc_points(PTznMindmapNodeRec node) {
  const QRectF& r = node->rect;
  const bool below = node->side_info == 1;
  const double x2 = m_x_dist[2], y2 = m_y_dist[2];
  if (node->level == 1) {
    node->line_out_point = rounded(r.x() + r.width() / 2, below ? bottom(r) : r.y());
    node->fold_btn_point = rounded(node->line_out_point.x(), below ? bottom(r) + y2 / 2 : r.y() - y2 / 2);
  } else {
    node->line_out_point = rounded(right(r), r.y() + r.height() / 2);
    if (node->level == 0) {
      node->fold_btn_point = rounded(node->line_out_point.x(), below ? bottom(r) + y2 / 2 : r.y() - y2 / 2);
    } else {
      node->fold_btn_point = rounded(node->line_out_point.x() + x2 / 2, r.y() + r.height() / 2);
    }
  }
  if (!node->parent) {
    node->line_type = ltNone;
  } else {
    const QPointF in = rounded(r.x(), r.y() + r.height() / 2);
    node->line_in_point = in;
    const QPointF p1 = node->parent->line_out_point;
    node->line_p1 = p1;
    if (node->level == 1) {
      node->line_type = ltStraitLine;
      node->line_p2 = in;
    } else if (node->level == 2) {
      node->line_type = lt2Segment;
      node->line_p2 = QPointF(p1.x(), in.y());
      node->line_p3 = in;
    } else {
      elbow_connector(node, p1, in);
    }
  }
  for (PTznMindmapNodeRec c : node->children) calc_points(c);
}

// ---------------------------------------------------------------- tree chart

void TznMindmapRenderTree::calc_sizes_tree(PTznMindmapNodeRec node) {
  double child_w = 0, child_h = 0;
  for (PTznMindmapNodeRec c : node->children) {
    calc_sizes_tree(c);
    child_w = std::max(child_w, c->full_size.width());
    child_h += c->full_size.height();
  }
  node->child_size = QSizeF(child_w, child_h);
  // A topic's width counts from the left edge of its top-level topic.
  const double own = node->level == 1 ? m_x_dist[2] + node->rect.width()
                                      : (node->level - 1) * m_x_dist[2] + node->rect.width();
  // A descendant's width already contains its indent, so none is added to child_w. With
  // m_x_dist[2] = 20, a level 3 topic 100 wide counts 2 * 20 + 100 = 140. Even a leaf's height
  // carries one m_y_dist[1], the gap to what follows it.
  node->full_size = QSizeF(std::max(child_w, own), node->rect.height() + m_y_dist[1] + child_h);
}

// Needs the sizes from calc_sizes_tree, since a later sibling starts from prev's full_size; a null
// prev marks the first child. Level 1 topics form a row, deeper ones an indented column. The node
// is placed before its children because they read its rect.
void TznMindmapRenderTree::place_subtree(PTznMindmapNodeRec node, PTznMindmapNodeRec prev, PTznMindmapNodeRec parent) {
  QRectF& r = node->rect;
  if (node->level == 1) {
    if (!prev) r.moveTo(0, bottom(parent->rect) + m_y_dist[0]);
    else r.moveTo(prev->rect.x() + prev->full_size.width() + m_x_dist[2], prev->rect.y());
  } else {
    if (!prev) r.moveTo(parent->rect.x() + m_x_dist[2], bottom(parent->rect) + m_y_dist[1]);
    else r.moveTo(prev->rect.x(), prev->rect.y() + prev->full_size.height());
  }
  PTznMindmapNodeRec p = nullptr;
  for (PTznMindmapNodeRec c : node->children) {
    place_subtree(c, p, node);
    p = c;
  }
}

void TznMindmapRenderTree::layout(PTznMindmapNodeRec root) {
  double row_w = 0, row_h = 0;
  for (PTznMindmapNodeRec t : root->children) {
    calc_sizes_tree(t);
    row_w += t->full_size.width() + m_x_dist[2];
    row_h = std::max(row_h, t->full_size.height() + m_y_dist[0]);
  }
  root->rect.moveTo(0, 0);
  root->child_size = QSizeF(row_w, row_h);
  root->full_size = QSizeF(std::max(root->rect.width(), row_w), row_h + root->rect.height() + m_y_dist[0]);
  PTznMindmapNodeRec prev = nullptr;
  for (PTznMindmapNodeRec t : root->children) {
    place_subtree(t, prev, root);
    prev = t;
  }
  // Centred over the row of topic boxes.
  root->rect.moveLeft(root->children.isEmpty() ? 0 : (right(root->children.last()->rect) - root->rect.width()) / 2);
  // A root wider than the row gets a negative x. With a root 300 wide and a row ending at 200, x
  // is -50, so the map moves right by 50 and the width grows by the 50 that the first topic now
  // lies in from the root's edge.
  if (root->rect.x() < 0) {
    const double dx = -root->rect.x();
    shift_subtree(root, dx, 0);
    if (!root->children.isEmpty() && root->children.first()->rect.x() > root->rect.x())
      root->full_size.setWidth(root->full_size.width() + root->children.first()->rect.x() - root->rect.x());
  }
  calc_points(root);
}

void TznMindmapRenderTree::calc_points(PTznMindmapNodeRec node) {
  const QRectF& r = node->rect;
  // Children start one m_x_dist[2] in from the node's left edge, so a trunk at half that distance
  // runs down beside them. The root's line leaves from its middle.
  const double out_x = node->parent ? r.x() + m_x_dist[2] / 2 : r.x() + r.width() / 2;
  node->line_out_point = rounded(out_x, bottom(r));
  node->fold_btn_point =
      rounded(node->line_out_point.x(), node->line_out_point.y() + (node->level <= 1 ? m_y_dist[1] : m_y_dist[2]) / 2);
  if (!node->parent) {
    node->line_type = ltNone;
  } else {
    const QPointF p1 = node->parent->line_out_point;
    node->line_p1 = p1;
    if (node->level == 1) {
      const QPointF in = rounded(r.x() + r.width() / 2, r.y());
      node->line_in_point = in;
      const double bus = round_half_even(bottom(node->parent->rect) + m_y_dist[0] / 2);
      // A sideways offset under 8 becomes one vertical line at the parent's x: with p1.x = 100 and
      // in.x = 105, the line ends at x = 100.
      if (std::abs(p1.x() - in.x()) < 8) {
        node->line_type = ltStraitLine;
        node->line_p2 = QPointF(p1.x(), in.y());
      } else {
        node->line_type = lt3Segment;
        node->line_p2 = QPointF(p1.x(), bus);
        node->line_p3 = QPointF(in.x(), bus);
        node->line_p4 = in;
      }
    } else {
      const QPointF in(r.x(), round_half_even(r.y() + r.height() / 2));
      node->line_in_point = in;
      node->line_type = lt2Segment;
      node->line_p2 = QPointF(p1.x(), in.y());
      node->line_p3 = in;
    }
  }
  for (PTznMindmapNodeRec c : node->children) calc_points(c);
}

// ---------------------------------------------------------------- org chart

void TznMindmapRenderOrg::calc_sizes_org(PTznMindmapNodeRec node) {
  double child_w = 0, tallest = 0;
  for (PTznMindmapNodeRec c : node->children) {
    calc_sizes_org(c);
    child_w += c->full_size.width();
    tallest = std::max(tallest, c->full_size.height());
  }
  // A topic without children has no children's block (not even the gap above one).
  node->child_size = node->children.isEmpty() ? QSizeF(0, 0) : QSizeF(child_w, tallest + m_y_dist[1]);
  // A parent's height holds m_y_dist[1] twice, here and inside child_size, matching the double gap
  // that place_subtree leaves. With a distance of 20 and boxes 30 high, a leaf counts 50 and its
  // parent 30 + 20 + 70 = 120.
  node->full_size = QSizeF(std::max(child_w, node->rect.width() + m_x_dist[2]),
                           node->rect.height() + m_y_dist[1] + node->child_size.height());
}

// These places are provisional: a row starts flush with its parent's left edge and siblings are
// set apart by full_size widths. center_parents does the centring afterwards.
void TznMindmapRenderOrg::place_subtree(PTznMindmapNodeRec node, PTznMindmapNodeRec prev, PTznMindmapNodeRec parent) {
  QRectF& r = node->rect;
  if (prev) {
    r.moveTo(prev->rect.x() + prev->full_size.width(), prev->rect.y());
  } else {
    r.moveTo(parent->rect.x(), bottom(parent->rect) + (node->level == 1 ? m_y_dist[0] : 2 * m_y_dist[1]));
  }
  PTznMindmapNodeRec p = nullptr;
  for (PTznMindmapNodeRec c : node->children) {
    place_subtree(c, p, node);
    p = c;
  }
}

void TznMindmapRenderOrg::shift_x_subtree(PTznMindmapNodeRec node, double dx) {
  node->rect.translate(dx, 0);
  m_min_x = std::min(m_min_x, node->rect.x());
  for (PTznMindmapNodeRec c : node->children) shift_x_subtree(c, dx);
}

// Goes bottom-up, so the children are settled over their own rows before the node is centred over
// the span of their boxes. Boxes move right or not at all: the row when target lies left of the
// node, otherwise the node. A node 200 wide at 0 over one child 100 wide at 0 gives target -50, so
// the child moves to 50.
void TznMindmapRenderOrg::center_parents(PTznMindmapNodeRec node) {
  for (PTznMindmapNodeRec c : node->children) center_parents(c);
  if (!node->children.isEmpty()) {
    const double first_x = node->children.first()->rect.x();
    const double target = first_x + (right(node->children.last()->rect) - first_x - node->rect.width()) / 2;
    if (node->rect.x() > target) {
      // The children's row is narrower than the topic: the row moves under it.
      for (PTznMindmapNodeRec c : node->children) shift_x_subtree(c, node->rect.x() - target);
    } else {
      node->rect.moveLeft(target);
    }
  }
  m_min_x = std::min(m_min_x, node->rect.x());
}

void TznMindmapRenderOrg::layout(PTznMindmapNodeRec root) {
  m_min_x = 0;
  double row_w = 0, row_h = 0;
  for (PTznMindmapNodeRec t : root->children) {
    calc_sizes_org(t);
    row_w += t->full_size.width();
    row_h = std::max(row_h, t->full_size.height() + m_y_dist[0]);
  }
  root->child_size = QSizeF(row_w, row_h);
  root->rect.moveTo(0, 0);
  root->full_size = QSizeF(std::max(root->rect.width(), row_w), root->rect.height() + m_y_dist[0] + row_h);
  PTznMindmapNodeRec prev = nullptr;
  for (PTznMindmapNodeRec t : root->children) {
    place_subtree(t, prev, root);
    prev = t;
  }
  center_parents(root);
  if (m_min_x < 0) shift_subtree(root, -m_min_x, 0);
  calc_points(root);
}

void TznMindmapRenderOrg::calc_points(PTznMindmapNodeRec node) {
  const QRectF& r = node->rect;
  node->line_out_point = rounded(r.x() + r.width() / 2, bottom(r));
  // For nodes other than the root, the row below is two m_y_dist[1] away, so the button sits
  // halfway, level with the horizontal run.
  node->fold_btn_point = QPointF(node->line_out_point.x(), node->line_out_point.y() + round_half_even(m_y_dist[1]));
  if (!node->parent) {
    node->line_type = ltNone;
  } else {
    const QPointF in = rounded(r.x() + r.width() / 2, r.y());
    node->line_in_point = in;
    const QPointF p1 = node->parent->line_out_point;
    const double bus = round_half_even(bottom(node->parent->rect) + (node->level == 1 ? m_y_dist[0] / 2 : m_y_dist[1]));
    node->line_p1 = p1;
    // The first form needs an offset of at least 8 and a final drop under 8, and sets no line_p4.
    // With bus = 50 and in.y = 70 the drop is 20, so the else branch applies: an offset of 4 gives
    // ltStrait3Segment, one of 60 lt3Segment.
    if (std::abs(p1.x() - in.x()) >= 8 && in.y() - bus < 8) {
      node->line_type = ltStrait2Segment;
      node->line_p2 = QPointF(in.x(), bus);
      node->line_p3 = in;
    } else {
      node->line_type = std::abs(p1.x() - in.x()) < 8 ? ltStrait3Segment : lt3Segment;
      node->line_p2 = QPointF(p1.x(), bus);
      node->line_p3 = QPointF(in.x(), bus);
      node->line_p4 = in;
    }
  }
  for (PTznMindmapNodeRec c : node->children) calc_points(c);
}
