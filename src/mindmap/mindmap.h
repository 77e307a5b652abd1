// The mind-map model: a tree of topics built from the paragraph list of a heading with its
// bullet list (or a bullet list alone), its layout style and zoom, and arrow-key neighbours.
#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <functional>
#include <memory>

class QFont;
class QTextLayout;

class QWidget;

// One source paragraph of a map, as the editor hands it over.
struct TznMindmapParaRec {
  QString para_id;
  QString text;
  bool is_heading = false;
  bool is_folded = false;
  bool is_newly_created = false;
  bool is_newly_edited = false;
  int level = 0;  // 0-based bullet level
  int item_no = 0;
};

// The paragraph list of one map, as the editor hands it over (the receiver owns it).
using TznMindmapParaList = QList<TznMindmapParaRec>;

// The shape of the connector from a topic's parent to the topic.
enum TznMindmapLineType { ltNone, ltBezier, ltStraitLine, ltStrait2Segment, ltStrait3Segment, lt2Segment, lt3Segment };

// One topic. Geometry is in map pixels (DPI and zoom applied), origin at the map's top left.
struct TznMindmapNodeRec {
  QRectF rect;
  QSizeF full_size;
  QSizeF child_size;
  QPointF fold_btn_point;
  QRectF rect_including_fold_btn;
  QPointF line_out_point;
  QPointF line_in_point;
  TznMindmapLineType line_type = ltNone;
  QPointF line_p1, line_p2, line_p3, line_p4;
  int side_info = 0;  // balance chart: 0 right, 1 left; timeline: 0 above the axis, 1 below
  QString title;        // the paragraph text without markup
  QString origial_text;  // the paragraph text as delivered
  QString para_id;
  int item_no = 0;
  int level = 0;  // 0 root, bullet level + 1 for list topics
  QList<TznMindmapNodeRec*> children;
  TznMindmapNodeRec* parent = nullptr;
  bool editable = true;
  bool folded = false;

  bool has_fold_button() const { return parent && (!children.isEmpty() || folded); }
};
using PTznMindmapNodeRec = TznMindmapNodeRec*;

// Measures a topic title: the size of text laid out with the font of a level class (0 root,
// 1 top-level topics, 2 deeper) at the map's zoom, wrapped within max_width (unbounded when
// max_width <= 0). Tests inject their own; the default lays the text out with the editor font.
using TznMindmapMeasure = std::function<QSizeF(int level_class, double scale, const QString& text, double max_width)>;

class TznMindmap {
 public:
  explicit TznMindmap(QWidget* form = nullptr);
  ~TznMindmap();
  TznMindmap(const TznMindmap&) = delete;
  TznMindmap& operator=(const TznMindmap&) = delete;

  void load(const TznMindmapParaList& paralist, bool reset_scale, PTznMindmapNodeRec& newly_created,
            PTznMindmapNodeRec& newly_edited);
  void clone(const TznMindmap& src);
  // 1 up, 2 right, 3 down, 4 left; null when nothing qualifies.
  PTznMindmapNodeRec find_next_node(int direction, PTznMindmapNodeRec cur) const;
  void update_layout();

  PTznMindmapNodeRec root_node() const { return m_heading_node; }
  const QString& leading_para_id() const { return m_leading_para_id; }
  int leading_item_no() const { return m_leading_item_no; }
  double scale() const { return m_scale; }
  void set_scale(double scale);
  int style() const { return m_style; }
  void set_style(int style);
  QWidget* form() const { return m_form; }
  const QList<PTznMindmapNodeRec>& all_nodes() const { return m_all_nodes; }

  void set_measure(TznMindmapMeasure measure) { m_measure = std::move(measure); }
  const TznMindmapMeasure& measure() const { return m_measure; }

 private:
  void free_tree();

  PTznMindmapNodeRec m_heading_node = nullptr;
  QString m_leading_para_id;
  int m_leading_item_no = 0;
  double m_scale = 1.0;
  int m_style = 0;
  QWidget* m_form = nullptr;
  QList<PTznMindmapNodeRec> m_all_nodes;
  TznMindmapMeasure m_measure;
};

// The default measuring: the editor font of the preferences at 26, 19.5 and 13 points times
// the zoom, laid out at the window's PPI with wrapping at word boundaries or anywhere.
TznMindmapMeasure default_mindmap_measure(QWidget* form, const QString& font_family);

// The font of a level class (0 root, 1 top-level topics, 2 deeper): the editor font family at
// 26, 19.5 and 13 points times the zoom.
QFont mindmap_level_font(const QString& font_family, int level_class, double scale);
// A title laid out as the default measuring lays it out (points to pixels at ppi, wrapped within
// max_width with the same slack, unbounded when max_width <= 0), its lines placed from (0, 0);
// size receives the measured size. The painting draws titles with it, so that every line
// breaks where the measuring broke it.
std::unique_ptr<QTextLayout> mindmap_title_layout(const QString& font_family, int ppi, int level_class, double scale,
                                                  const QString& text, double max_width, QSizeF* size = nullptr);
// The wrapping width of a level class: the width of fifteen wide characters.
double mindmap_title_width_limit(const QString& font_family, int ppi, int level_class, double scale);
