/*
 * Turns a flat list of paragraphs into a tree of nodes, has the tree laid out, and finds a node's
 * neighbour in a given direction. Loading links the nodes under one root and ends with a layout; a
 * new scale or style repeats only the layout over the same nodes. The layout takes its text sizes
 * from a measuring function, by default one that wraps each title with the text code at the end.
 * The neighbour search compares the nodes' rectangles, so it relies on the layout having run.
 */
#include "mindmap/mindmap.h"

#include <QFontMetricsF>
#include <QImage>
#include <QTextLayout>
#include <QTextOption>
#include <cmath>

#include "foundation/langres.h"
#include "foundation/markdown_utils.h"
#include "foundation/options.h"
#include "foundation/utils.h"
#include "mindmap/mindmap_render.h"
#include "platform/ppi.h"

TznMindmap::TznMindmap(QWidget* form) : m_form(form) {}

TznMindmap::~TznMindmap() { free_tree(); }

// The flat list owns the nodes, while parent and children are plain links between them, so each
// node is deleted once without walking the tree. Node pointers that load or find_next_node gave
// out earlier dangle afterwards.
void TznMindmap::free_tree() {
  qDeleteAll(m_all_nodes);
  m_all_nodes.clear();
  m_heading_node = nullptr;
}

// Both out pointers refer to nodes of the new tree. They stay null when no record carries the
// flag, and the last flagged record wins when several do.
void TznMindmap::load(const TznMindmapParaList& paralist, bool reset_scale, PTznMindmapNodeRec& newly_created,
                      PTznMindmapNodeRec& newly_edited) {
  newly_created = nullptr;
  newly_edited = nullptr;
  free_tree();
  if (reset_scale) m_scale = 1.0;
  QList<PTznMindmapNodeRec> top_level;
  PTznMindmapNodeRec root = nullptr;
  PTznMindmapNodeRec prev = nullptr;

  for (int i = 0; i < paralist.size(); ++i) {
    const TznMindmapParaRec* rec = &paralist[i];
    if (i == 0) {
      m_leading_para_id = rec->para_id;
      m_leading_item_no = rec->item_no;
    }
    auto* node = new TznMindmapNodeRec;
    m_all_nodes.append(node);
    node->title = TznMarkdownUtils::text_without_markup(rec->text);
    node->origial_text = rec->text;
    node->para_id = rec->para_id;
    node->item_no = rec->item_no;
    // The first heading becomes the root wherever it stands in the list. It never becomes prev, so
    // the paragraphs before and after it link up as if it were absent; later headings are ordinary
    // nodes.
    if (rec->is_heading && !root) {
      root = node;
      node->level = 0;
      if (rec->is_newly_edited) newly_edited = node;
      continue;
    }
    // One deeper than the record's level, because level 0 belongs to the root.
    node->level = rec->level + 1;
    node->folded = rec->is_folded;
    if (rec->is_newly_created) newly_created = node;
    if (rec->is_newly_edited) newly_edited = node;

    if (!prev) {
      top_level.append(node);
    } else if (prev->level == node->level) {
      node->parent = prev->parent;
      (prev->parent ? prev->parent->children : top_level).append(node);
    } else if (prev->level < node->level) {
      // A jump of several levels still makes a direct child, so a node's level can exceed its
      // depth in the tree.
      node->parent = prev;
      prev->children.append(node);
    } else {
      // Climb to the nearest ancestor of a lower level; leaving the tree lands at the top.
      PTznMindmapNodeRec up = prev->parent;
      while (up && up->level >= node->level) up = up->parent;
      // Record levels 0, 2, 1 give node levels 1, 3, 2: the third node climbs past the second one
      // and becomes a child of the first, beside it.
      node->parent = up;
      (up ? up->children : top_level).append(node);
    }
    prev = node;
  }
  // Without a heading, and so for an empty list too, a root with the default title is made. It
  // joins the flat list to be freed with the rest.
  if (!root) {
    root = new TznMindmapNodeRec;
    m_all_nodes.append(root);
    root->para_id = QStringLiteral("DEFTITLE_unorderlist");
    root->title = root->origial_text = lang_res()->get(QStringLiteral("default_title"));
    root->item_no = -1;
    root->editable = false;
  }
  root->level = 0;
  root->folded = false;
  root->parent = nullptr;
  root->children = top_level;
  // Until here a null parent marked a top-level node, which the climb above depends on; the root
  // may turn up only late in the list.
  for (PTznMindmapNodeRec t : top_level) t->parent = root;
  m_heading_node = root;
  update_layout();
}

// Copies the tree without laying it out again. The form is not taken over, so a later layout here
// measures for this object's own window.
void TznMindmap::clone(const TznMindmap& src) {
  free_tree();
  std::function<PTznMindmapNodeRec(const TznMindmapNodeRec*, PTznMindmapNodeRec)> copy =
      [&](const TznMindmapNodeRec* s, PTznMindmapNodeRec parent) {
        auto* n = new TznMindmapNodeRec(*s);
        n->parent = parent;
        // The copied list still points at the source's nodes; it is refilled with their copies.
        n->children.clear();
        m_all_nodes.append(n);
        for (const TznMindmapNodeRec* c : s->children) n->children.append(copy(c, n));
        return n;
      };
  m_heading_node = src.m_heading_node ? copy(src.m_heading_node, nullptr) : nullptr;
  m_style = src.m_style;
  m_scale = src.m_scale;
  m_leading_para_id = src.m_leading_para_id;
  m_leading_item_no = src.m_leading_item_no;
  m_measure = src.m_measure;
}

void TznMindmap::set_scale(double scale) {
  m_scale = scale;
  update_layout();
}

void TznMindmap::set_style(int style) {
  m_style = style;
  update_layout();
}

void TznMindmap::update_layout() {
  if (!m_heading_node) return;
  // Built afresh for every run: the window may have moved to a screen of another PPI and the
  // editor font may have changed since the last layout.
  const TznMindmapMeasure measure = m_measure ? m_measure : default_mindmap_measure(m_form, option()->font_name());
  TznMindmapRender::for_style(m_style)->generate_layout(m_heading_node, m_scale, m_form, measure);
}

// Directions are 1 up, 2 right, 3 down and 4 left. Null means a bad argument, no tree, or no node
// that qualifies.
PTznMindmapNodeRec TznMindmap::find_next_node(int direction, PTznMindmapNodeRec cur) const {
  if (!cur || !m_heading_node || direction < 1 || direction > 4) return nullptr;
  const bool vertical = direction == 1 || direction == 3;
  const QRectF c = cur->rect;
  const QSizeF full = m_heading_node->full_size;
  // The starting bound is the diagonal of the whole map, with the same 1.1 weight as the distances
  // below.
  float best = vertical ? std::sqrt(std::pow(1.1f * float(full.width()), 2.0f) + std::pow(float(full.height()), 2.0f))
                        : std::sqrt(std::pow(float(full.width()), 2.0f) + std::pow(1.1f * float(full.height()), 2.0f));
  // How far a candidate may lie off to the side: at least the current node's own extent, so wide
  // nodes reach further.
  const double widen = vertical ? std::max(c.width(), scale_f(m_form, 300) * m_scale)
                                : std::max(c.height(), scale_f(m_form, 100) * m_scale);
  PTznMindmapNodeRec found = nullptr;
  for (PTznMindmapNodeRec n : m_all_nodes) {
    if (n == cur) continue;
    const QRectF r = n->rect;
    bool side = false;
    float dist = 0;
    switch (direction) {
      case 1: side = r.bottom() <= c.top(); break;
      case 3: side = r.top() >= c.bottom(); break;
      case 4: side = r.right() <= c.left(); break;
      case 2: side = r.left() >= c.right(); break;
    }
    if (!side) continue;
    if (vertical) {
      // With the current node from x 400 to 500 and widen 300, a node ending at 120 or starting at
      // 800 qualifies; one ending at 90 or starting at 801 does not.
      const bool across = (r.x() <= c.x() && r.right() >= c.x() - widen) || (r.x() >= c.x() && r.x() <= c.right() + widen);
      if (!across) continue;
      const double dy = direction == 1 ? r.bottom() - c.center().y() : r.top() - c.center().y();
      // Sideways offset weighs 1.1 times, so straighter moves win: 30 across and 40 up gives
      // sqrt(33² + 40²), about 51.9.
      dist = std::sqrt(std::pow(1.1f * float(std::abs(r.x() - c.x())), 2.0f) + std::pow(float(std::abs(dy)), 2.0f));
    } else {
      const bool across = (r.y() <= c.y() && r.bottom() >= c.y() - widen) || (r.y() >= c.y() && r.y() <= c.bottom() + widen);
      if (!across) continue;
      const double dx = direction == 4 ? r.right() - c.center().x() : r.x() - c.center().x();
      dist = std::sqrt(std::pow(float(std::abs(dx)), 2.0f) + std::pow(1.1f * float(std::abs(r.y() - c.y())), 2.0f));
    }
    if (dist < best) {
      best = dist;
      found = n;
    }
  }
  return found;
}

// At scale 1 the classes 0, 1 and 2 give sizes 26, 19.5 and 13; deeper classes are clamped to the
// last.
QFont mindmap_level_font(const QString& font_family, int level_class, double scale) {
  static const double factors[3] = {2.0, 1.5, 1.0};
  return create_gp_font(font_family, FS_REGULAR, 13 * factors[std::clamp(level_class, 0, 2)] * scale);
}

std::unique_ptr<QTextLayout> mindmap_title_layout(const QString& font_family, int ppi, int level_class, double scale,
                                                  const QString& text, double max_width, QSizeF* size) {
  const QFont font = mindmap_level_font(font_family, level_class, scale);
  // Points become pixels at the window's PPI (the surface's resolution), not at the screen's;
  // the layout keeps the font resolved for the surface, so it draws at that size anywhere.
  QImage surface(1, 1, QImage::Format_ARGB32_Premultiplied);
  // QImage takes dots per metre: 96 PPI becomes 3780.
  surface.setDotsPerMeterX(std::lround(ppi / 0.0254));
  surface.setDotsPerMeterY(std::lround(ppi / 0.0254));
  auto layout = std::make_unique<QTextLayout>(text, font, &surface);
  QTextOption option;
  option.setWrapMode(max_width > 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  layout->setTextOption(option);
  layout->beginLayout();
  double width = 0, height = 0;
  // A hair of slack so that a text exactly as wide as the limit stays on one line.
  const double limit = max_width > 0 ? max_width + 0.01 : 1e9;
  for (;;) {
    QTextLine line = layout->createLine();
    if (!line.isValid()) break;
    line.setLineWidth(limit);
    line.setPosition(QPointF(0, height));
    width = std::max(width, line.naturalTextWidth());
    height += line.height();
  }
  layout->endLayout();
  // Empty text still gets the height of one line, with width 0.
  if (text.isEmpty()) height = QFontMetricsF(font, &surface).height();
  if (size) *size = QSizeF(width, height);
  return layout;
}

// The width of fifteen CJK characters on one unwrapped line, so the limit grows with font, PPI and
// scale.
double mindmap_title_width_limit(const QString& font_family, int ppi, int level_class, double scale) {
  QSizeF size;
  mindmap_title_layout(font_family, ppi, level_class, scale, QString(15, QChar(0x6211)), 0, &size);
  return size.width();
}

TznMindmapMeasure default_mindmap_measure(QWidget* form, const QString& font_family) {
  const int ppi = plat::ppi_of(form);
  // PPI and font name are captured by value, so the function keeps measuring for the window as it
  // was when made.
  return [ppi, font_family](int level_class, double scale, const QString& text, double max_width) -> QSizeF {
    QSizeF size;
    mindmap_title_layout(font_family, ppi, level_class, scale, text, max_width, &size);
    return size;
  };
}
