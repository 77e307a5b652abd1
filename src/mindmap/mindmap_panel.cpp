/*
 * Shows a mind map in a scrollable, zoomable panel and turns mouse, wheel and touch input into
 * view changes or into edit requests to the delegate. The topic tree belongs to m_mindmap and is
 * not edited here: requests carry paragraph ids and item numbers out, and the answer comes back
 * through set_mindmap, which replaces the tree. The node pointers held for selection, hover and
 * dragging are valid only until that reload, so code that calls the delegate copies ids first and
 * checks afterwards that the panel and its load generation are still the same. Changes of view
 * call invalidate; the next paint or hit test then runs render, which fills both m_buffer and the
 * list of drawn nodes. The image export sends a clone of the map through the same drawing methods.
 */
#include "mindmap/mindmap_panel.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSaveFile>
#include <QTextLayout>
#include <QTouchEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "foundation/delay.h"
#include "foundation/image_utils.h"
#include "foundation/images.h"
#include "foundation/langres.h"
#include "foundation/options.h"
#include "foundation/text_utils.h"
#include "foundation/theme.h"
#include "foundation/ui/cursor.h"
#include "foundation/ui/scroll_bar.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"
#include "platform/ppi.h"

namespace {

// insert_topic compares the selected topic's id with this one: such a root has no paragraph of its
// own to insert after, so the leading paragraph of the map is used instead.
const QString kDefaultRootId = QStringLiteral("DEFTITLE_unorderlist");
// Ascending, because zoom_in takes the first entry above the current scale; the table for zooming
// out descends for the mirrored reason. Keep the order when adding a step.
const double kZoomInSteps[] = {0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4};
const double kZoomOutSteps[] = {3, 2, 1.5, 1.25, 1, 0.75, 0.5, 0.25};
const double kMaxScale = 4;
// Lower bound of the two manual ways to zoom out. fit_size has its own floor, kMinFitScale, and
// set_scale does not clamp, so a new caller must bound its value itself.
const double kMinScale = 0.25;
const int kFooterHeight = 35;
const int kJpegQuality = 75;

// Maps a topic's level to the index of the three-entry tables for box colours, text insets, width
// limits and editor fonts. Level 5 gives 2, and a negative level gives 0, so the index stays in
// range.
int level_class(int level) { return level <= 0 ? 0 : (level == 1 ? 1 : 2); }

QColor with_alpha(QColor c, int alpha) {
  c.setAlpha(alpha);
  return c;
}

// The Qt angle (counter-clockwise, degrees) of a direction given in screen coordinates.
double qt_angle(const QPointF& v) { return std::atan2(-v.y(), v.x()) * 180.0 / M_PI; }

// Two equal points give the zero vector instead of a division by zero; draw_line relies on that
// when a segment has no length.
QPointF unit(const QPointF& v) {
  const double len = std::hypot(v.x(), v.y());
  return len > 0 ? v / len : QPointF();
}

// Adds to the path a turn of radius r around the corner c, coming along d_in and leaving along
// d_out (both unit vectors along the axes): a straight run up to r before the corner, a quarter
// circle, and the path stands r after the corner.
void add_rounded_corner(QPainterPath& path, const QPointF& c, const QPointF& d_in, const QPointF& d_out, double r) {
  // With c = (100, 0), d_in = (1, 0), d_out = (0, 1) and r = 8 the run ends at (92, 0), the centre
  // is (92, 8), and the arc goes from 90 degrees to 0, a sweep of -90, ending at (100, 8).
  const QPointF a = c - d_in * r;
  path.lineTo(a);
  const QPointF centre = a + d_out * r;
  const double start = qt_angle(a - centre);
  // The raw difference can go the long way round. Coming from the right and turning down, the
  // angles are 90 and -180, a difference of -270; the loops bring it to 90, the quarter circle
  // that is wanted.
  double sweep = qt_angle(c + d_out * r - centre) - start;
  while (sweep > 180) sweep -= 360;
  while (sweep < -180) sweep += 360;
  path.arcTo(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), start, sweep);
}

// Restores the cursor however the export ends.
class BusyCursor {
 public:
  BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
};

}  // namespace

// What one drawing pass needs: the screen's view or the white page of the export.
struct TznMindmapPanel::DrawContext {
  QPainter* p = nullptr;
  QPointF origin;  // where the map's (0, 0) lies on the surface
  // Switches off what belongs to the live view: skipping of topics outside the window, selection
  // and drop frames, the drag offset, and the recording of drawn nodes for hit tests.
  bool for_image = false;
  // The client size serves only to skip what lies outside the view, so the export leaves it at 0.
  int client_w = 0;
  int client_h = 0;
  double scale = 1;
  int ppi = 96;
  QString font_family;
  bool replace_dashes = false;
  // This array and the ones for insets, boxes and texts are indexed by level_class.
  double max_width[3] = {0, 0, 0};
  double text_inset[3] = {30, 20, 10};
  double pen_width = 2;
  double corner = 16;   // side of the square of a corner arc
  double fold_d = 16;   // diameter of a fold circle
  int inset_i = 3;      // how far the minus and plus stay inside the circle
  int inset_j = 4;      // how far a frame or a drop line stays outside the box
  QColor line;
  QColor box[3], text[3];
  QColor circle_fill;
  QColor accent;
  QColor selected_frame;
  // How far the dragged topic is drawn from its resting place; applied to that one node only.
  QPointF drag_offs;
};

TznMindmapPanel::TznMindmapPanel(QWidget* parent, QWidget* form)
    : QWidget(parent), m_mindmap(std::make_unique<TznMindmap>(form)), m_form(form),
      m_dragging_scroll_timer(nullptr, 100) {
  // paintEvent covers the whole panel with the buffer, so Qt need not erase the background first,
  // which would flicker.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_AcceptTouchEvents);
  // Hover effects and the appearing scroll bars need move events while no button is held.
  setMouseTracking(true);
  // Focus is needed for Escape to reach keyPressEvent during a drag, and for focusOutEvent to end
  // a drag when the focus goes elsewhere.
  setFocusPolicy(Qt::StrongFocus);

  m_lbl_zoom = new QLabel(this);
  m_lbl_zoom->setAttribute(Qt::WA_TranslucentBackground);
  m_lbl_zoom->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_lbl_zoom->setTextFormat(Qt::PlainText);
  m_lbl_zoom->setFont(ui_font(10, m_form));
  m_lbl_zoom->hide();

  m_scrollbar = new TznScrollBar(this, m_form);
  m_hscrollbar = new TznHScrollBar(this, m_form);
  // The bar reports the wanted offset, which is clamped here and handed back to the bar, so that
  // the bar and the view agree even if it was dragged past the end.
  m_scrollbar->set_on_dragging_scroll([this](QWidget*, int offset) {
    m_scroll_offset_top = offset;
    clamp_scroll_offsets();
    m_scrollbar->start_showing(m_scroll_offset_top);
    invalidate();
    cancel_edit();
  });
  m_hscrollbar->set_on_dragging_scroll([this](QWidget*, int offset) {
    m_scroll_offset_left = offset;
    clamp_scroll_offsets();
    m_hscrollbar->start_showing(m_scroll_offset_left);
    invalidate();
    cancel_edit();
  });

  m_dragging_scroll_timer.set_on_timer([this] { on_dragging_scroll_timer(); });
  m_offset_x = m_offset_y = ::scale(100, m_form);
  // Must come after the label and both bars are made, since it colours them through their
  // pointers.
  theme_changed();
}

TznMindmapPanel::~TznMindmapPanel() {
  // The scheduler may already be disabled (shut-down); it stays so.
  const bool was_disabled = delay().disabled();
  if (!was_disabled) delay().begin_disable();
  // A delayed call still queued would run on a freed panel, so both of them are withdrawn here.
  delay().cancel(this, &TznMindmapPanel::show_scrollbars_near_mouse);
  delay().cancel(this, &TznMindmapPanel::hide_zoom_label);
  if (!was_disabled) delay().end_disable();
  // edit_node gave the editor this panel as its delegate, so an edit still open must be ended
  // before the panel is gone.
  cancel_edit_mindmap_node_form_of(this);
  m_dragging_scroll_timer.stop();
  m_drawing_nodes.clear();
}

QString TznMindmapPanel::title() const {
  const PTznMindmapNodeRec root = m_mindmap->root_node();
  return root ? root->title : QString();
}

// From panel pixels to the map's own coordinates, in which the nodes' rectangles are kept. With a
// margin of 100 and a scroll offset of 40, x = 150 in the panel is 150 - 100 + 40 = 90 in the map;
// to_panel turns 90 back into 150.
QPointF TznMindmapPanel::to_map(const QPointF& p) const {
  return {p.x() - m_offset_x + m_scroll_offset_left, p.y() - m_offset_y + m_scroll_offset_top};
}

QPointF TznMindmapPanel::to_panel(const QPointF& p) const {
  return {m_offset_x + p.x() - m_scroll_offset_left, m_offset_y + p.y() - m_scroll_offset_top};
}

void TznMindmapPanel::set_scroll_offsets(int left, int top) {
  m_scroll_offset_left = left;
  m_scroll_offset_top = top;
  clamp_scroll_offsets();
  invalidate();
}

// ================================================================ loading

void TznMindmapPanel::end_interaction() {
  // Every node of the old tree is about to be freed: nothing may point into it afterwards.
  clear_drag_state();
  m_drawing_nodes.clear();
  // The emptied node list must not pass for a drawn one: the dirty mark makes the next hit test
  // render the new tree first.
  m_dirty = true;
  m_mouseover_node = nullptr;
  m_selected_node = nullptr;
}

void TznMindmapPanel::clear_drag_state() {
  // The press ends with the drag.
  m_dragging_scroll_timer.stop();
  // These pointers lead into the tree, so they are dropped together with the flags that give them
  // meaning. A new drag field belongs here, because both a reload and the end of a drag come
  // through this method.
  m_dragging_node = nullptr;
  m_dragging_over_node = nullptr;
  m_dragging_over_type = 0;
  m_dragging_node_offs = QPoint();
  m_drag_active = false;
  m_mousedown = false;
  m_no_dragging_node = false;
}

// Replaces the whole tree. With resize the view starts at the top left, the map is fitted to the
// screen and the window is asked to follow; without it the view stays where it is and moves only
// as far as needed to show the created or edited topic. A null list loads as an empty map.
void TznMindmapPanel::set_mindmap(std::unique_ptr<TznMindmapParaList> paralist, bool resize) {
  end_interaction();
  m_loaded = false;
  // The delegate calls below can lead to another load before they return. The number tells the
  // outer call that its node pointers belong to a tree that has been replaced.
  const quint64 generation = ++m_load_generation;
  PTznMindmapNodeRec created = nullptr, edited = nullptr;
  m_mindmap->load(paralist ? *paralist : TznMindmapParaList(), resize, created, edited);
  paralist.reset();

  if (resize) {
    // Reset before fit_size, whose set_scale would otherwise carry the old map's offsets over in
    // proportion.
    m_scroll_offset_left = m_scroll_offset_top = 0;
    fit_size();
    if (m_delegate) {
      QPointer<TznMindmapPanel> alive(this);
      m_delegate->mindmap_panel_fit_window(m_content_width, m_content_height);
      // If the panel is gone or was loaded again meanwhile, nothing of this load may be touched
      // any more; the inner load has done the remaining steps itself.
      if (!alive || generation != m_load_generation) return;
    }
    center_selected();
  } else {
    update_content_size(0);
    // A newly created topic goes before an edited one. With neither of them nothing is selected,
    // because the old selection went with the old tree.
    m_selected_node = created ? created : edited;
    clamp_scroll_offsets();
    scroll_to_selected();
    show_bars();
  }
  m_scrollbar->ppi_changed();
  m_hscrollbar->ppi_changed();
  // Until here resizeEvent does not bring up the scroll bars, so the resizing that the window does
  // for this load does not flash them.
  m_loaded = true;
  invalidate();
  cancel_edit();
  // Only after cancel_edit, which would close the editor again at once. The placeholder title is
  // selected so that typing replaces it.
  if (created) edit_node(created, true);
  // Called directly and not through selection_changed, which would also ask the delegate to select
  // the paragraph; a reload is no choice of the user.
  if (m_delegate) m_delegate->mindmap_panel_selection_changed();
}

// ================================================================ sizes and scrolling

void TznMindmapPanel::update_content_size(int bar_shrink) {
  // The content is the root's full size plus the margin on both sides: 500 wide with a margin of
  // 100 gives 700. Without a root only the margins remain. The bars are told bar_shrink less,
  // while the stored size that clamping uses stays whole.
  const PTznMindmapNodeRec root = m_mindmap->root_node();
  const QSizeF full = root ? root->full_size : QSizeF();
  m_content_width = round_half_even(2 * m_offset_x + full.width());
  m_content_height = round_half_even(2 * m_offset_y + full.height());
  m_hscrollbar->set_content_width(m_content_width - bar_shrink);
  m_scrollbar->set_content_height(m_content_height - bar_shrink);
}

// Shrinks a map that would need more than nine tenths of the monitor's work area and never
// enlarges one. A map of 3000 x 900 on a work area of 1920 x 1080 gives 1728 / 3000 = 0.576 and
// 972 / 900 = 1.08; the smaller one counts, so the scale becomes 0.576.
void TznMindmapPanel::fit_size() {
  const PTznMindmapNodeRec root = m_mindmap->root_node();
  if (!root) return;
  const QRect work = monitor_work_area(this);
  const double w = std::ceil(2 * m_offset_x + root->full_size.width());
  const double h = std::ceil(2 * m_offset_y + root->full_size.height());
  if (w > 0 && h > 0 && !work.isEmpty()) {
    const double factor =
        std::min(round_half_even(0.9 * work.width()) / w, round_half_even(0.9 * work.height()) / h);
    // The factor comes from the size at the present scale but is set as an absolute scale, so the
    // map should stand at 1 on entry; reset_scale and set_style see to that first.
    if (factor < 1) set_scale(std::max(factor, kMinFitScale));
  }
  update_content_size(2);
}

void TznMindmapPanel::clamp_scroll_offsets() {
  // Content 700 wide in a panel of 500 can scroll from 0 to 200. When the content is narrower than
  // the panel, the inner maximum keeps the upper bound at 0, since std::clamp needs a range that
  // is not reversed.
  m_scroll_offset_left = std::clamp(m_scroll_offset_left, 0, std::max(0, m_content_width - client_width()));
  m_scroll_offset_top = std::clamp(m_scroll_offset_top, 0, std::max(0, m_content_height - client_height()));
}

void TznMindmapPanel::center_selected() {
  if (m_content_width <= client_width() && m_content_height <= client_height()) return;
  const PTznMindmapNodeRec node = m_selected_node ? m_selected_node : m_mindmap->root_node();
  if (!node) return;
  // to_panel already contains the current offsets, so the distance from the panel's middle is
  // added to them. A centre at x = 900 in a panel 800 wide moves the left offset by 500.
  const QPointF c = to_panel(node->rect.center());
  m_scroll_offset_left += round_half_even(c.x() - client_width() / 2.0);
  m_scroll_offset_top += round_half_even(c.y() - client_height() / 2.0);
  clamp_scroll_offsets();
}

void TznMindmapPanel::scroll_to_selected() {
  // Moves the view no further than needed, plus a gap of 20 scaled pixels. A bottom edge at 650 in
  // a panel 600 high scrolls down by 50 and the gap. A topic that sticks out at both ends is
  // aligned by its bottom or right edge, which is tested first.
  if (!m_selected_node) return;
  if (m_content_width <= client_width() && m_content_height <= client_height()) return;
  const QRectF r(to_panel(m_selected_node->rect.topLeft()), m_selected_node->rect.size());
  const int s20 = ::scale(20, m_form);
  if (r.bottom() > client_height())
    m_scroll_offset_top += round_half_even(r.bottom() - client_height()) + s20;
  else if (r.top() < 0)
    m_scroll_offset_top -= round_half_even(-r.top()) + s20;
  if (r.right() > client_width())
    m_scroll_offset_left += round_half_even(r.right() - client_width()) + s20;
  else if (r.left() < 0)
    m_scroll_offset_left -= round_half_even(-r.left()) + s20;
  clamp_scroll_offsets();
}

void TznMindmapPanel::show_bars() {
  m_scrollbar->start_showing(m_scroll_offset_top);
  m_hscrollbar->start_showing(m_scroll_offset_left);
}

void TznMindmapPanel::scroll_vertically(int delta) {
  // Every scrolling path keeps this order: change the offset, clamp it, and only then tell the
  // bar, which would otherwise show a position outside the content.
  m_scroll_offset_top += delta;
  clamp_scroll_offsets();
  m_scrollbar->start_showing(m_scroll_offset_top);
  invalidate();
  cancel_edit();
}

void TznMindmapPanel::scroll_horizontally(int delta) {
  m_scroll_offset_left += delta;
  clamp_scroll_offsets();
  m_hscrollbar->start_showing(m_scroll_offset_left);
  invalidate();
  cancel_edit();
}

void TznMindmapPanel::pan_by(int dx, int dy) {
  // The content follows the pointer.
  m_scroll_offset_left -= dx;
  m_scroll_offset_top -= dy;
  clamp_scroll_offsets();
  show_bars();
  invalidate();
  cancel_edit();
}

// ================================================================ zoom and style

void TznMindmapPanel::set_scale(double new_scale) {
  // Read before the map is rescaled, because update_content_size overwrites both. An offset of 140
  // in a width of 700 becomes 240 when the width grows to 1200, so the left edge keeps showing the
  // same fifth of the content. An old size of 0 gives offset 0 instead of a division by zero.
  const int old_w = m_content_width, old_h = m_content_height;
  m_mindmap->set_scale(new_scale);
  update_content_size(2);
  // Each offset keeps its share of the content.
  m_scroll_offset_left = old_w > 0 ? round_half_even(double(m_content_width) * m_scroll_offset_left / old_w) : 0;
  m_scroll_offset_top = old_h > 0 ? round_half_even(double(m_content_height) * m_scroll_offset_top / old_h) : 0;
  clamp_scroll_offsets();
  invalidate();
  show_zoom_label(true);
  cancel_edit();
}

void TznMindmapPanel::zoom_in() {
  // A smoothly reached scale lies between the steps: 1.1 goes to 1.25. At 4 no step is larger, so
  // the preset maximum stays.
  const double s = scale();
  double next = kMaxScale;
  for (double step : kZoomInSteps) {
    if (step > s) {
      next = step;
      break;
    }
  }
  set_scale(next);
}

void TznMindmapPanel::zoom_out() {
  // From 1.1 this goes to 1. At 0.25 or below no step is smaller and the result is the minimum.
  const double s = scale();
  double next = kMinScale;
  for (double step : kZoomOutSteps) {
    if (step < s) {
      next = step;
      break;
    }
  }
  set_scale(next);
}

void TznMindmapPanel::zoom_in_smoothly(double step) { set_scale(std::min(scale() + step, kMaxScale)); }

void TznMindmapPanel::zoom_out_smoothly(double step) { set_scale(std::max(scale() - step, kMinScale)); }

void TznMindmapPanel::reset_scale() {
  // Brings the map to full size first, so that fit_size measures it unscaled; the scale drops
  // below 1 again only if the map does not fit the screen.
  set_scale(1);
  fit_size();
}

void TznMindmapPanel::set_style(int new_style) {
  if (new_style == style()) return;
  // Set on the map itself, not through the panel's set_scale, because the offsets are reset below
  // anyway and no zoom label is wanted for this step. The scale of 1 is what fit_size expects.
  m_mindmap->set_scale(1);
  m_mindmap->set_style(new_style);
  m_scroll_offset_left = m_scroll_offset_top = 0;
  update_content_size(2);
  fit_size();
  if (m_delegate) {
    // As in set_mindmap: resizing the window runs foreign code, after which the panel may be gone
    // or hold another tree.
    const quint64 generation = m_load_generation;
    QPointer<TznMindmapPanel> alive(this);
    m_delegate->mindmap_panel_fit_window(m_content_width, m_content_height);
    if (!alive || generation != m_load_generation) return;
  }
  center_selected();
  invalidate();
  cancel_edit();
}

void TznMindmapPanel::show_zoom_label(bool auto_hide) {
  // A hide still queued from an earlier zoom would take the label away too soon, or while the
  // pointer rests on a zoom button.
  delay().cancel(this, &TznMindmapPanel::hide_zoom_label);
  m_lbl_zoom->setText(QString::asprintf("%.0f%%", scale() * 100));
  m_lbl_zoom->adjustSize();
  place_zoom_label();
  m_lbl_zoom->show();
  m_lbl_zoom->raise();
  if (auto_hide) delay().run(this, &TznMindmapPanel::hide_zoom_label, 2000);
}

void TznMindmapPanel::hide_zoom_label() { m_lbl_zoom->hide(); }

void TznMindmapPanel::place_zoom_label() {
  // Centred above the zoom-in button, so the button's rectangle and the label's size must both be
  // current; show_zoom_label therefore adjusts the size before it calls this.
  const int x = round_half_even(m_zoomin_rect.center().x() - m_lbl_zoom->width() / 2.0);
  const int y = round_half_even(m_zoomin_rect.top()) - ::scale(10, m_form) - m_lbl_zoom->height();
  m_lbl_zoom->move(x, y);
}

// ================================================================ theme, DPI, resize

void TznMindmapPanel::theme_changed() {
  QPalette pal = m_lbl_zoom->palette();
  pal.setColor(QPalette::WindowText, colors()->editor_flag());
  m_lbl_zoom->setPalette(pal);
  m_scrollbar->set_color(colors()->editor_background());
  m_hscrollbar->set_color(colors()->editor_background());
  m_scrollbar->theme_changed();
  invalidate();
}

void TznMindmapPanel::ppi_changed() {
  m_scrollbar->ppi_changed();
  m_hscrollbar->ppi_changed();
  // The map's lengths and the margins follow the window's new PPI.
  m_offset_x = m_offset_y = ::scale(100, m_form);
  m_lbl_zoom->setFont(ui_font(10, m_form));
  // The new margins must be set before this point and the content size taken after it: the size
  // consists of both, and clamping needs the new size.
  m_mindmap->update_layout();
  update_content_size(2);
  clamp_scroll_offsets();
  place_controls();
  invalidate();
}

void TznMindmapPanel::place_controls() {
  // All buttons are squares of side s with a gap g. With s = 29, g = 10 and a width of 800 the
  // style button starts at 800 - 58 = 742 and the save button left of it at 742 - 29 - 10 = 703;
  // the zoom buttons are stacked the same way at the bottom right.
  const double s = scale_f(m_form, 29), g = scale_f(m_form, 10);
  const double w = client_width(), h = client_height();
  m_style_rect = QRectF(w - 2 * s, s, s, s);
  m_save_rect = QRectF(m_style_rect.x() - s - g, s, s, s);
  m_zoomout_rect = QRectF(w - 2 * s, h - 2 * s, s, s);
  m_zoomin_rect = QRectF(m_zoomout_rect.x(), m_zoomout_rect.y() - g - s, s, s);
  place_zoom_label();
}

void TznMindmapPanel::resizeEvent(QResizeEvent*) {
  place_controls();
  // Each bar is brought up only when its own direction changed, so widening the window does not
  // show the vertical bar.
  if (height() != m_last_height) {
    m_last_height = height();
    clamp_scroll_offsets();
    if (m_loaded) m_scrollbar->start_showing(m_scroll_offset_top);
  }
  if (width() != m_last_width) {
    m_last_width = width();
    clamp_scroll_offsets();
    if (m_loaded) m_hscrollbar->start_showing(m_scroll_offset_left);
  }
  invalidate();
  cancel_edit();
}

// ================================================================ painting

void TznMindmapPanel::invalidate() {
  // Only marks the buffer as stale; drawing waits for the next paint or hit test, so several
  // changes in a row cost one rendering.
  m_dirty = true;
  update();
}

const QList<PTznMindmapNodeRec>& TznMindmapPanel::drawing_nodes() {
  // A hit test right after a reload or a scroll must not work with the previous list, so a stale
  // one is drawn anew first, even if no paint event has come yet.
  if (m_dirty) render();
  return m_drawing_nodes;
}

const QImage& TznMindmapPanel::rendered() {
  if (m_dirty) render();
  return m_buffer;
}

void TznMindmapPanel::paintEvent(QPaintEvent*) {
  if (m_dirty) render();
  QPainter p(this);
  p.drawImage(0, 0, m_buffer);
}

void TznMindmapPanel::render() {
  m_dirty = false;
  // The buttons follow the size also while a resize event is still pending (a hidden panel).
  place_controls();
  m_drawing_nodes.clear();
  // A panel without area would give a null image that cannot be painted on; one pixel is the
  // least.
  const QSize sz = size().expandedTo(QSize(1, 1));
  if (m_buffer.size() != sz) m_buffer = QImage(sz, QImage::Format_ARGB32_Premultiplied);
  m_buffer.fill(colors()->editor_background());
  QPainter p(&m_buffer);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  if (const PTznMindmapNodeRec root = m_mindmap->root_node()) {
    TznColors* c = colors();
    DrawContext dc;
    dc.p = &p;
    // The same shift as in to_panel. The two must stay alike, or clicks would miss the topics
    // where they are drawn.
    dc.origin = QPointF(m_offset_x - m_scroll_offset_left, m_offset_y - m_scroll_offset_top);
    dc.client_w = client_width();
    dc.client_h = client_height();
    dc.scale = scale();
    dc.ppi = plat::ppi_of(m_form);
    dc.font_family = option()->font_name();
    dc.replace_dashes = dc.font_family == QStringLiteral("思源黑体 CN");
    for (int i = 0; i < 3; ++i) dc.max_width[i] = mindmap_title_width_limit(dc.font_family, dc.ppi, i, dc.scale);
    dc.text_inset[0] = 30 * dc.scale;
    dc.text_inset[1] = 20 * dc.scale;
    dc.text_inset[2] = 10 * dc.scale;
    dc.pen_width = scale_f(m_form, 2);
    dc.corner = scale_f(m_form, 16) * dc.scale;
    dc.fold_d = scale_f(m_form, 16) * dc.scale;
    dc.inset_i = round_half_even(dc.scale * scale_f(m_form, 3));
    dc.inset_j = round_half_even(dc.scale * scale_f(m_form, 4));
    dc.line = c->mindmap_line();
    dc.box[0] = c->mindmap_rootnote_background();
    dc.box[1] = c->mindmap_level1node_background();
    dc.box[2] = c->mindmap_level2node_background();
    dc.text[0] = c->mindmap_rootnode_text();
    dc.text[1] = c->mindmap_level1node_text();
    dc.text[2] = c->mindmap_level2node_text();
    dc.circle_fill = c->window_background();
    dc.accent = c->sheet_card_selected_focus_background();
    dc.selected_frame = c->mindmap_selected_frame();
    dc.drag_offs = m_dragging_node_offs;
    // Lines go first, so that the boxes drawn afterwards cover their ends.
    draw_lines(dc, root);
    draw_nodes(dc, root);
  }
  draw_buttons(p);
}

void TznMindmapPanel::draw_lines(DrawContext& dc, PTznMindmapNodeRec node) {
  // The dragged topic leaves with its whole subtree.
  if (!dc.for_image && node == m_dragging_node) return;
  if (node->parent) draw_line(dc, node);
  // Each line belongs to its lower topic, so stopping here leaves out the lines of the whole
  // hidden branch.
  if (node->folded) return;
  for (PTznMindmapNodeRec child : node->children) draw_lines(dc, child);
}

void TznMindmapPanel::draw_line(DrawContext& dc, PTznMindmapNodeRec node) {
  const PTznMindmapNodeRec parent = node->parent;
  if (!dc.for_image) {
    const QRectF a = node->rect.translated(dc.origin), b = parent->rect.translated(dc.origin);
    const double w = dc.client_w, h = dc.client_h;
    // Skipped only when both boxes lie beyond the same edge. With one box left of the view and the
    // other right of it the line crosses the view, though neither topic is visible.
    if ((a.bottom() < 0 && b.bottom() < 0) || (a.right() < 0 && b.right() < 0) || (a.top() > h && b.top() > h) ||
        (a.left() > w && b.left() > w))
      return;
    // Under a parent of very many children only the lines near the view are drawn.
    if (parent->children.size() > 200) {
      const QPointF in = node->line_in_point + dc.origin;
      if (in.x() < -10000 || in.x() > w + 10000 || in.y() < -10000 || in.y() > h + 10000) return;
    }
  }
  const QPointF p1 = node->line_p1 + dc.origin, p2 = node->line_p2 + dc.origin, p3 = node->line_p3 + dc.origin,
                p4 = node->line_p4 + dc.origin;
  const double r = 8;  // corner radius, not scaled
  QPainterPath path;
  switch (node->line_type) {
    case ltNone:
      return;
    case ltBezier:
      // The quadratic curve as its equivalent cubic.
      path.moveTo(p1);
      // For p1 = (0, 0), p2 = (0, 90) and p3 = (90, 90) the control points are (0, 60) and (30,
      // 90), two thirds of the way from each end towards p2.
      path.cubicTo(p1 + (p2 - p1) * (2.0 / 3.0), p3 + (p2 - p3) * (2.0 / 3.0), p3);
      break;
    case ltStraitLine:
      path.moveTo(p1);
      path.lineTo(p2);
      break;
    case ltStrait2Segment:
      path.moveTo(p1);
      path.lineTo(p2);
      path.lineTo(p3);
      break;
    case ltStrait3Segment:
      path.moveTo(p1);
      path.lineTo(p2);
      path.lineTo(p3);
      path.lineTo(p4);
      break;
    case lt2Segment:
      path.moveTo(p1);
      // The first run must be longer than the radius, so only the second one can limit it: a
      // second run of 5 gives a radius of 5. A second run of no width has no corner to round.
      if (std::abs(p2.y() - p1.y()) > r && p3.x() != p2.x()) {
        add_rounded_corner(path, p2, unit(p2 - p1), unit(p3 - p2), std::min(r, std::abs(p3.x() - p2.x())));
      } else {
        // A corner closer than the radius: plain runs.
        path.lineTo(p2);
      }
      path.lineTo(p3);
      break;
    case lt3Segment: {
      path.moveTo(p1);
      path.lineTo(p2);
      const QPointF d_in = unit(p3 - p2), d_out = unit(p4 - p3);
      const bool horizontal = p2.y() == p3.y();
      // With a level middle run and the last point not below it, the line ends at p3 and p4 is not
      // drawn.
      if (horizontal && p4.y() <= p3.y()) {
        path.lineTo(p3);
        break;
      }
      const double len_in = std::hypot(p3.x() - p2.x(), p3.y() - p2.y());
      const double len_out = std::hypot(p4.x() - p3.x(), p4.y() - p3.y());
      // The corner uses up its radius on both runs, so it may not exceed the shorter one. The test
      // that follows leaves out runs that go straight on or turn back, for which no quarter circle
      // exists.
      const double rr = std::min({r, len_in, len_out});
      if (rr > 0 && d_in != d_out && d_in != -d_out)
        add_rounded_corner(path, p3, d_in, d_out, rr);
      else
        path.lineTo(p3);
      path.lineTo(p4);
      break;
    }
  }
  QPen pen(dc.line, dc.pen_width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  dc.p->setPen(pen);
  dc.p->setBrush(Qt::NoBrush);
  dc.p->drawPath(path);
}

void TznMindmapPanel::draw_nodes(DrawContext& dc, PTznMindmapNodeRec node) {
  const bool dragged = !dc.for_image && node == m_dragging_node;
  if (dc.for_image || dragged) {
    draw_node(dc, node);
  } else {
    // A box outside the view is neither drawn nor recorded, but its children are still visited,
    // since they may lie inside the view. The dragged topic skips this test because it is drawn
    // away from its resting place.
    const QRectF r = node->rect.translated(dc.origin);
    if (!(r.bottom() < 0 || r.right() < 0 || r.top() > dc.client_h || r.left() > dc.client_w)) draw_node(dc, node);
  }
  // The children of the dragged topic are left out of the drawing, and so out of the recorded list
  // as well: a topic cannot be dropped into its own branch.
  if (node->folded || dragged) return;
  for (PTznMindmapNodeRec child : node->children) draw_nodes(dc, child);
}

void TznMindmapPanel::draw_node(DrawContext& dc, PTznMindmapNodeRec node) {
  QPainter& p = *dc.p;
  const bool dragged = !dc.for_image && node == m_dragging_node;
  const int alpha = dragged ? 128 : 255;
  // The whole node, with its circle and title, moves by the drag offset, while node->rect keeps
  // the resting place.
  const QPointF shift = dc.origin + (dragged ? dc.drag_offs : QPointF());
  const QRectF r = node->rect.translated(shift);
  const int lc = level_class(node->level);
  const double radius = dc.corner / 2;

  QPainterPath box;
  box.addRoundedRect(r, radius, radius);
  const QPen line_pen(with_alpha(dc.line, alpha), dc.pen_width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  p.setPen(Qt::NoPen);
  p.fillPath(box, with_alpha(dc.box[lc], alpha));
  // From the second level down the boxes also get an outline in the line colour; the root and the
  // first level are plain filled boxes.
  if (lc == 2) {
    p.setPen(line_pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(box);
  }

  if (!dc.for_image) {
    // Type 0 means a drop onto the topic, which gets a full frame in the accent colour. Types 1
    // and -1 mean a drop above or below it and show as one line along that side.
    const bool drop_into = node == m_dragging_over_node && m_dragging_over_type == 0;
    const bool framed = node == m_mouseover_node || node == m_selected_node || drop_into;
    const double j = dc.inset_j;
    if (framed) {
      QPainterPath frame;
      frame.addRoundedRect(r.adjusted(-j, -j, j, j), radius, radius);
      p.setPen(QPen(drop_into ? dc.accent : dc.selected_frame, dc.pen_width));
      p.setBrush(Qt::NoBrush);
      p.drawPath(frame);
      // The minus shows only on a framed topic with children. For a folded one the plus circle
      // further down is painted over it.
      if (node->parent && !node->children.isEmpty()) draw_fold_circle(dc, node, false, alpha);
    } else if (node == m_dragging_over_node) {
      const double y = m_dragging_over_type == 1 ? r.top() - j : r.bottom() + j;
      p.setPen(QPen(dc.accent, dc.pen_width, Qt::SolidLine, Qt::FlatCap));
      p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
    }
  }

  if (node->folded && node->parent) {
    draw_fold_circle(dc, node, true, alpha);
    if (!dragged) {
      // A short line from the out point to the circle's nearest side.
      const QPointF out = node->line_out_point + shift, c = node->fold_btn_point + shift;
      const double rad = dc.fold_d / 2;
      QPointF to;
      // The direction of the short line follows from the points: at different heights the circle
      // lies above or below the box, otherwise left or right of it. The line stops one radius
      // before the centre, at the circle's edge.
      if (out.y() != c.y())
        to = c.y() >= r.center().y() ? QPointF(c.x(), c.y() - rad) : QPointF(c.x(), c.y() + rad);
      else
        to = c.x() > r.center().x() ? QPointF(c.x() - rad, c.y()) : QPointF(c.x() + rad, c.y());
      p.setPen(line_pen);
      p.drawLine(out, to);
    }
  }

  const QRectF text_rect(r.x() + dc.text_inset[lc], r.y(), r.width() - 2 * dc.text_inset[lc], r.height());
  draw_title(dc, node, text_rect, with_alpha(dc.text[lc], alpha));
  // Recorded parent before child, the order in which hit tests search. The export must not record,
  // since its nodes belong to a clone that is freed when save_to_image returns.
  if (!dc.for_image) m_drawing_nodes.append(node);
}

void TznMindmapPanel::draw_fold_circle(DrawContext& dc, PTznMindmapNodeRec node, bool plus, int alpha) {
  QPainter& p = *dc.p;
  const bool dragged = !dc.for_image && node == m_dragging_node;
  const QPointF c = node->fold_btn_point + dc.origin + (dragged ? dc.drag_offs : QPointF());
  const double rad = dc.fold_d / 2;
  p.setPen(QPen(with_alpha(dc.line, alpha), dc.pen_width));
  p.setBrush(with_alpha(dc.circle_fill, alpha));
  p.drawEllipse(c, rad, rad);
  // Half the length of the sign's strokes: a circle of diameter 16 with an inset of 3 gives 8 - 3
  // = 5, a stroke 10 long.
  const double in = rad - dc.inset_i;
  p.setPen(QPen(with_alpha(dc.line, alpha), dc.pen_width, Qt::SolidLine, Qt::FlatCap));
  p.drawLine(QPointF(c.x() - in, c.y()), QPointF(c.x() + in, c.y()));
  if (plus) p.drawLine(QPointF(c.x(), c.y() - in), QPointF(c.x(), c.y() + in));
  p.setBrush(Qt::NoBrush);
}

void TznMindmapPanel::draw_title(DrawContext& dc, PTznMindmapNodeRec node, const QRectF& text_rect, const QColor& color) {
  QString text = node->title;
  // Works on a copy, so the node keeps its title. Two characters replace two, and it happens
  // before the layout, so that line breaks are found for the text that is really drawn.
  if (dc.replace_dashes) text.replace(QStringLiteral("——"), QStringLiteral("──"));
  const int lc = level_class(node->level);
  QSizeF size;
  // The measuring's own layout: every line breaks where the box was measured.
  const std::unique_ptr<QTextLayout> layout =
      mindmap_title_layout(dc.font_family, dc.ppi, lc, dc.scale, text, dc.max_width[lc], &size);
  QPainter& p = *dc.p;
  p.setPen(color);
  const double top = text_rect.center().y() - size.height() / 2;
  for (int i = 0; i < layout->lineCount(); ++i) {
    const QTextLine line = layout->lineAt(i);
    // Every line is centred by its own width. The same top serves them all, because
    // QTextLine::draw adds the line's position within the layout.
    const double x = text_rect.center().x() - line.naturalTextWidth() / 2;
    line.draw(&p, QPointF(x, top));
  }
}

void TznMindmapPanel::draw_buttons(QPainter& p) {
  const bool dark = theme_mgr()->is_dark();
  const bool x2 = plat::ppi_of(m_form) >= 168;
  TznImages* img = images();
  const TznImageArray& save = x2 ? img->mindmap_save_2x() : img->mindmap_save();
  const TznImageArray& styles = x2 ? img->mindmapstyles_sel_2x() : img->mindmapstyles_sel();
  const TznImageArray& zooms = x2 ? img->mindmap_zooms_2x() : img->mindmap_zooms();
  // An array with too few pictures gives a null image, for which draw_round_button draws the plain
  // button.
  auto pick = [](const TznImageArray& a, int i) { return i < a.size() ? a[i] : QImage(); };
  draw_round_button(p, m_save_rect, m_in_save, m_down_save, pick(save, dark ? 1 : 0));
  draw_round_button(p, m_style_rect, m_in_style, m_down_style, pick(styles, dark ? 1 : 0));
  draw_round_button(p, m_zoomin_rect, m_in_zoomin, m_down_zoomin, pick(zooms, dark ? 2 : 0));
  draw_round_button(p, m_zoomout_rect, m_in_zoomout, m_down_zoomout, pick(zooms, dark ? 3 : 1));
}

void TznMindmapPanel::draw_round_button(QPainter& p, const QRectF& r, bool in, bool down, const QImage& image) {
  // The pressed and hovered colours are the palette's, crossed as the design has them.
  const QColor fill = down ? colors()->mindmap_style_button_hover()
                           : (in ? colors()->mindmap_style_button_click() : colors()->editor_background());
  const double radius = scale_f(m_form, 6) / 2;
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  p.setPen(Qt::NoPen);
  // At 204 of 255 the button is four fifths opaque, so the map stays faintly visible beneath it.
  p.fillPath(path, with_alpha(fill, 204));
  if (!image.isNull()) {
    const int x = round_half_even(r.x() + (r.width() - image.width()) / 2);
    const int y = round_half_even(r.y() + (r.height() - image.height()) / 2);
    p.drawImage(x, y, image);
  }
}

// ================================================================ hit tests

TznMindmapPanel::NodeHit TznMindmapPanel::node_at(double x, double y) {
  NodeHit hit;
  // The fold circle's diameter as render computes it; change both together. The click area is the
  // square around the circle: with a diameter of 16 and a centre at (200, 50) the point (208, 58)
  // still counts.
  const double d = scale_f(m_form, 16) * scale();
  // The first match wins. The list contains only topics that were drawn, so hidden or far-away
  // ones cannot be hit.
  for (PTznMindmapNodeRec n : drawing_nodes()) {
    const QRectF& r = n->rect_including_fold_btn;
    if (x < r.left() || x > r.right() || y < r.top() || y > r.bottom()) continue;
    hit.node = n;
    const QPointF c = n->fold_btn_point;
    hit.on_fold = n->has_fold_button() && std::abs(x - c.x()) <= d / 2 && std::abs(y - c.y()) <= d / 2;
    break;
  }
  return hit;
}

PTznMindmapNodeRec TznMindmapPanel::drop_target_at(double x, double y, int& band) {
  band = 0;
  // The strip above and below a box that means insertion beside it. At scale 1 a box from y = 100
  // to 130 gives band 1 at 95, band 0 at 110 and band -1 at 135, while 145 misses it.
  const double bh = 10 * scale();
  for (PTznMindmapNodeRec n : drawing_nodes()) {
    // The dragged topic is in the list too, but cannot be its own target.
    if (n == m_dragging_node) continue;
    const QRectF& r = n->rect;
    if (x < r.left() || x > r.right()) continue;
    if (y >= r.top() && y <= r.bottom()) {
      band = 0;
      return n;
    }
    // The root has no siblings, so it accepts only drops onto its box.
    if (!n->parent) continue;
    if (y >= r.top() - bh && y < r.top()) {
      band = 1;
      return n;
    }
    if (y > r.bottom() && y <= r.bottom() + bh) {
      band = -1;
      return n;
    }
  }
  return nullptr;
}

// ================================================================ selection and editing

void TznMindmapPanel::move_selection(int direction) {
  if (!m_loaded) return;
  if (m_selected_node) {
    // Without a neighbour in that direction the selection stays and nobody is told. With nothing
    // selected the first key press, whatever its direction, picks the root.
    const PTznMindmapNodeRec next = m_mindmap->find_next_node(direction, m_selected_node);
    if (!next) return;
    m_selected_node = next;
  } else {
    m_selected_node = m_mindmap->root_node();
  }
  scroll_to_selected();
  invalidate();
  selection_changed();
}

void TznMindmapPanel::selection_changed() {
  if (!m_delegate) return;
  const bool has = m_selected_node != nullptr;
  // Copied before the first call: the delegate may reload the map there, and the selected node
  // would be gone. The second call is then skipped, because it would name a selection that no
  // longer exists.
  const QString para_id = has ? m_selected_node->para_id : QString();
  const int item_no = has ? m_selected_node->item_no : 0;
  const quint64 generation = m_load_generation;
  QPointer<TznMindmapPanel> alive(this);
  m_delegate->mindmap_panel_selection_changed();
  if (!alive || !m_delegate || generation != m_load_generation) return;
  if (has) m_delegate->mindmap_panel_select_para(para_id, item_no);
}

void TznMindmapPanel::edit_node(PTznMindmapNodeRec node, bool select_all) {
  if (!node) return;
  const QPointF tl = to_panel(node->rect.topLeft());
  // The editor is a window of its own, so the topic's corner is turned into screen coordinates.
  const QPoint global = mapToGlobal(QPoint(round_half_even(tl.x()), round_half_even(tl.y())));
  const int lc = level_class(node->level);
  static const int min_heights[3] = {60, 45, 30};
  static const int font_sizes[3] = {26, 20, 13};
  // The editor covers the topic's box but has a least size by level, so that a short title leaves
  // room to type: a box 80 wide still gets the scaled 250.
  const int w = std::max(round_half_even(node->rect.width()), ::scale(250, m_form));
  const int h = std::max(round_half_even(node->rect.height()), ::scale(min_heights[lc], m_form));
  show_edit_mindmap_node_form(*node, QRect(global, QSize(w, h)), font_sizes[lc], this, select_all);
}

void TznMindmapPanel::edit_node_done(const QString& para_id, const QString& text, int item_no) {
  // Passed on as copies, which last until the call returns even if the strings behind the
  // references are cleared or freed while the map reloads.
  if (m_delegate) m_delegate->mindmap_panel_update_para(QString(para_id), item_no, QString(text));
}

// Called whenever the content moves, changes size or is replaced: the editor stands at a fixed
// place on the screen and would no longer lie over its topic.
void TznMindmapPanel::cancel_edit() { cancel_edit_mindmap_node_form(); }

void TznMindmapPanel::insert_topic() {
  if (!m_delegate) return;
  const PTznMindmapNodeRec sel = m_selected_node;
  // The placeholder follows the level of the new sibling: below the first level it is a subtopic,
  // otherwise a main topic, also when nothing is selected.
  const QString text = lang_res()->get(sel && sel->level > 1 ? QStringLiteral("subtopic") : QStringLiteral("main_topic"));
  if (sel && sel->para_id != kDefaultRootId) {
    const QString para_id = sel->para_id;
    // Whether the reference paragraph is a heading is read from the ending of its id. The id is
    // copied because the delegate's answer may free the selected node.
    m_delegate->mindmap_panel_insert_topic(para_id, sel->item_no, text, para_id.endsWith(QStringLiteral("heading")));
  } else {
    // Nothing selected, or the root that stands in for a missing heading: insert at the top.
    m_delegate->mindmap_panel_insert_topic(QString(m_mindmap->leading_para_id()), m_mindmap->leading_item_no(), text,
                                           true);
  }
}

void TznMindmapPanel::insert_subtopic() {
  if (!m_delegate) return;
  const PTznMindmapNodeRec sel = m_selected_node;
  // A child is inserted directly only below a topic that has a parent. For the root, or with
  // nothing selected, the new topic is a main topic, which insert_topic handles.
  if (sel && sel->parent) {
    const QString para_id = sel->para_id;
    m_delegate->mindmap_panel_insert_subtopic(para_id, sel->item_no, lang_res()->get(QStringLiteral("subtopic")));
  } else {
    insert_topic();
  }
}

void TznMindmapPanel::delete_select_node() {
  const PTznMindmapNodeRec sel = m_selected_node;
  if (!m_delegate || !sel || !sel->parent) return;  // the root is never deleted
  const QString para_id = sel->para_id;
  m_delegate->mindmap_panel_delete_para(para_id, sel->item_no);
}

// ================================================================ mouse

bool TznMindmapPanel::in_edge_zone(const QPointF& pos) const {
  // The window's resize borders reach into the panel.
  const int s4 = ::scale(4, m_form);
  return pos.x() < s4 || pos.y() < s4 || pos.x() >= width() - s4 || pos.y() >= height() - s4;
}

void TznMindmapPanel::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPoint pos = e->position().toPoint();
  // Ignoring the press passes it on to the parent widget. Nothing is recorded here, so the press
  // starts neither a pan nor a click.
  if (in_edge_zone(e->position())) {
    e->ignore();
    return;
  }
  // A drag still open at a new press has lost its release; it is ended without a drop before the
  // new press is recorded.
  if (m_dragging_node) end_drag();
  place_controls();
  const QPointF pf = e->position();
  bool* downs[] = {&m_down_zoomin, &m_down_zoomout, &m_down_save, &m_down_style};
  const QRectF rects[] = {m_zoomin_rect, m_zoomout_rect, m_save_rect, m_style_rect};
  // A button only notes the press; it acts on release, and only if the pointer is still on it.
  for (int i = 0; i < 4; ++i) {
    if (rects[i].contains(pf)) {
      *downs[i] = true;
      invalidate();
      return;
    }
  }
  // A press on the map does nothing yet. The distance moved before the release decides between
  // click, pan and drag, and both positions kept here serve as the reference for that.
  m_mousedown = true;
  m_no_dragging_node = false;
  m_mousedown_pos = pos;
  m_mousedown_scroll_offs = QPoint(m_scroll_offset_left, m_scroll_offset_top);
  m_last_mousedown_moving_point = pos;
}

void TznMindmapPanel::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  const bool left_held = e->buttons() & Qt::LeftButton;
  // The order of the cases matters: a running drag, then a press not yet decided or panning, then
  // a held button, and hovering only when none of these applies.
  if (m_dragging_node) {
    if (!left_held) {
      // The release never came (the grab was lost): the drag ends without a drop.
      end_drag();
      return;
    }
    // The topic already follows the press, but a drop counts only after the pointer has moved the
    // system's drag distance along one axis from where the drag began.
    if (!m_drag_active) {
      const int threshold = QApplication::startDragDistance();
      if (std::abs(pos.x() - m_drag_start_pos.x()) < threshold && std::abs(pos.y() - m_drag_start_pos.y()) < threshold)
        return;
      m_drag_active = true;
    }
    drag_over(pos);
    return;
  }
  if (m_mousedown) {
    if (!left_held) {
      m_mousedown = false;
      m_no_dragging_node = false;
      return;
    }
    if (!m_no_dragging_node) {
      const QPoint d = pos - m_mousedown_pos;
      // A small tremble must not spoil a click. With a limit of 10, a move of 7 and 7 has length
      // 9.9, rounds to 10 and counts as movement.
      if (round_half_even(std::hypot(d.x(), d.y())) < ::scale(10, m_form)) return;
      // Looks under the point of the press, not under the pointer, which may have left a small
      // topic by now.
      const NodeHit hit = node_at(to_map(m_mousedown_pos).x(), to_map(m_mousedown_pos).y());
      if (hit.node && !hit.on_fold) {
        start_drag(hit.node, pos);
        return;
      }
      // Empty space or a fold circle: the press pans the view.
      m_no_dragging_node = true;
    }
    // The last point is still that of the press when panning begins, so the distance travelled
    // before the decision is not lost.
    const QPoint delta = pos - m_last_mousedown_moving_point;
    m_last_mousedown_moving_point = pos;
    pan_by(delta.x(), delta.y());
    return;
  }
  if (any_button_down()) return;
  place_controls();
  update_button_hover(pos);
  if (m_in_zoomin || m_in_zoomout || m_in_save || m_in_style) return;

  const bool v_strip = !m_scrollbar->isVisible() && pos.x() >= width() - m_scrollbar->width();
  const bool h_strip = !m_hscrollbar->isVisible() && pos.y() >= height() - m_hscrollbar->height();
  // One call at a time; one that the scheduler dropped (while it was disabled) is queued anew.
  if ((v_strip || h_strip) && (!m_show_bars_pending || tick_count_ms() - m_show_bars_queued_at > 500)) {
    m_show_bars_pending = true;
    m_show_bars_queued_at = tick_count_ms();
    delay().cancel(this, &TznMindmapPanel::show_scrollbars_near_mouse);
    delay().run(this, &TznMindmapPanel::show_scrollbars_near_mouse, 60);
  }
  const QPointF m = to_map(pos);
  const PTznMindmapNodeRec hovered = node_at(m.x(), m.y()).node;
  // Repaints only when the hovered topic changes, not on every move.
  if (hovered != m_mouseover_node) {
    m_mouseover_node = hovered;
    invalidate();
  }
}

void TznMindmapPanel::update_button_hover(const QPoint& pos) {
  struct B {
    bool* in;
    QRectF rect;
    bool zoom;
  };
  const B buttons[] = {{&m_in_zoomin, m_zoomin_rect, true},
                       {&m_in_zoomout, m_zoomout_rect, true},
                       {&m_in_save, m_save_rect, false},
                       {&m_in_style, m_style_rect, false}};
  bool changed = false;
  // Leaving first, so that the label and the cursor end in the entered button's state.
  for (int pass = 0; pass < 2; ++pass) {
    for (const B& b : buttons) {
      const bool now = b.rect.contains(QPointF(pos));
      if (now == *b.in || now != (pass == 1)) continue;
      *b.in = now;
      changed = true;
      // Entering a zoom button keeps the label up with no time limit; leaving it starts the timed
      // hiding.
      if (b.zoom) show_zoom_label(!now);
    }
  }
  if (!changed) return;
  if (m_in_zoomin || m_in_zoomout || m_in_save || m_in_style)
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
  invalidate();
}

void TznMindmapPanel::show_scrollbars_near_mouse() {
  m_show_bars_pending = false;
  // The pointer is looked up again when the delay is over, so one that merely passed the edge does
  // not bring up a bar.
  const QPoint p = mapFromGlobal(ui_cursor_pos());
  if (!rect().contains(p)) return;
  if (p.x() >= width() - m_scrollbar->width()) m_scrollbar->start_showing(m_scroll_offset_top);
  if (p.y() >= height() - m_hscrollbar->height()) m_hscrollbar->start_showing(m_scroll_offset_left);
}

void TznMindmapPanel::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPoint pos = e->position().toPoint();
  if (m_dragging_node) {
    // The drop reaches the delegate, which may free this panel; members may be touched afterwards
    // only if the guard still holds.
    QPointer<TznMindmapPanel> alive(this);
    if (m_drag_active && m_dragging_over_node) drag_drop(pos);
    if (alive) end_drag();
    return;
  }
  const bool was_pressed = m_mousedown, was_pan = m_no_dragging_node;
  m_mousedown = false;
  m_no_dragging_node = false;

  if (any_button_down()) {
    const bool zin = m_down_zoomin, zout = m_down_zoomout, save = m_down_save, style_btn = m_down_style;
    // Cleared before the action, because the delegate may run windows of its own or end the panel;
    // after such a call no member is used here.
    m_down_zoomin = m_down_zoomout = m_down_save = m_down_style = false;
    invalidate();
    const QPointF pf = e->position();
    if (zin && m_zoomin_rect.contains(pf)) {
      zoom_in();
    } else if (zout && m_zoomout_rect.contains(pf)) {
      zoom_out();
    } else if (save && m_save_rect.contains(pf)) {
      if (m_delegate) m_delegate->mindmap_panel_save_image();
    } else if (style_btn && m_style_rect.contains(pf)) {
      if (m_delegate) m_delegate->mindmap_panel_show_style_picker();
    }
    return;
  }
  // The release that ends a pan is not a click.
  if (!was_pressed || was_pan) return;
  const QPointF m = to_map(pos);
  const NodeHit hit = node_at(m.x(), m.y());
  // Folding is only requested. The node's state stays as it is until the delegate sends the map
  // again.
  if (hit.node && hit.on_fold) {
    const QString para_id = hit.node->para_id;
    const int item_no = hit.node->item_no;
    if (m_delegate) m_delegate->mindmap_panel_switch_fold_para(para_id, item_no);
  } else if (hit.node != m_selected_node) {
    // A click on empty space arrives here with a null node and clears the selection.
    m_selected_node = hit.node;
    invalidate();
    selection_changed();
  }
}

void TznMindmapPanel::mouseDoubleClickEvent(QMouseEvent* e) {
  // The second press of a double click is a press as well.
  mousePressEvent(e);
  // Quick clicks on a zoom button arrive as double clicks and must not open the editor of a topic
  // beneath it; a press in the edge zone was ignored and does not count either.
  if (e->button() != Qt::LeftButton || !e->isAccepted() || m_in_zoomin || m_in_zoomout) return;
  const QPointF m = to_map(e->position());
  const NodeHit hit = node_at(m.x(), m.y());
  if (hit.node && !hit.on_fold && hit.node->editable) edit_node(hit.node, false);
}

void TznMindmapPanel::leaveEvent(QEvent*) {
  const bool zoom_hovered = m_in_zoomin || m_in_zoomout;
  m_mouseover_node = nullptr;
  m_in_zoomin = m_in_zoomout = m_in_save = m_in_style = false;
  // A button left while held is released without effect, as its flag is gone when the release
  // comes.
  m_down_zoomin = m_down_zoomout = m_down_save = m_down_style = false;
  unsetCursor();
  if (zoom_hovered) hide_zoom_label();
  invalidate();
}

// ================================================================ drag and drop

void TznMindmapPanel::start_drag(PTznMindmapNodeRec node, const QPoint& pos) {
  m_dragging_node = node;
  m_mouseover_node = nullptr;
  m_dragging_node_offs =
      pos - m_mousedown_pos + m_mousedown_scroll_offs - QPoint(m_scroll_offset_left, m_scroll_offset_top);
  // From here the topic is drawn half transparent at the pointer, but no drop is possible until
  // mouseMoveEvent finds that it has moved far enough.
  m_drag_active = false;
  m_drag_start_pos = pos;
  m_last_drag_pos = pos;
  invalidate();
}

void TznMindmapPanel::drag_over(const QPoint& pos) {
  m_last_drag_pos = pos;
  // Scrolling during the drag counts as movement in map coordinates. Pressed at x = 100 with no
  // scrolling, now at 130 with the view scrolled by 30, the offset is 60; less the 30 scrolled
  // away, the topic appears 30 to the right, under the pointer.
  m_dragging_node_offs =
      pos + QPoint(m_scroll_offset_left, m_scroll_offset_top) - m_mousedown_pos - m_mousedown_scroll_offs;
  const QPointF m = to_map(pos);
  int band = 0;
  m_dragging_over_node = drop_target_at(m.x(), m.y(), band);
  m_dragging_over_type = m_dragging_over_node ? band : 0;
  invalidate();
  const int s20 = ::scale(20, m_form);
  // A pointer resting near the edge sends no more moves, so a timer keeps the view scrolling until
  // it leaves the zone.
  const bool near_edge =
      pos.x() <= s20 || pos.y() <= s20 || pos.x() >= client_width() - s20 || pos.y() >= client_height() - s20;
  if (near_edge)
    m_dragging_scroll_timer.start();
  else
    m_dragging_scroll_timer.stop();
}

void TznMindmapPanel::on_dragging_scroll_timer() {
  if (!m_dragging_node) {
    m_dragging_scroll_timer.stop();
    return;
  }
  const QPoint pos = mapFromGlobal(ui_cursor_pos());
  const int s20 = ::scale(20, m_form), s30 = ::scale(30, m_form);
  const int old_left = m_scroll_offset_left, old_top = m_scroll_offset_top;
  if (pos.y() <= s20)
    m_scroll_offset_top -= s30;
  else if (pos.y() >= client_height() - s20)
    m_scroll_offset_top += s30;
  if (pos.x() <= s20)
    m_scroll_offset_left -= s30;
  else if (pos.x() >= client_width() - s20)
    m_scroll_offset_left += s30;
  clamp_scroll_offsets();
  const bool moved_v = m_scroll_offset_top != old_top, moved_h = m_scroll_offset_left != old_left;
  if (moved_v) m_scrollbar->start_showing(m_scroll_offset_top);
  if (moved_h) m_hscrollbar->start_showing(m_scroll_offset_left);
  // Clamping has stopped both directions, so further ticks would change nothing; the next move
  // near an edge starts the timer again.
  if (!moved_v && !moved_h) {
    m_dragging_scroll_timer.stop();
    return;
  }
  m_dragging_node_offs =
      pos + QPoint(m_scroll_offset_left, m_scroll_offset_top) - m_mousedown_pos - m_mousedown_scroll_offs;
  invalidate();
}

void TznMindmapPanel::drag_drop(const QPoint& pos) {
  const QPointF m = to_map(pos);
  int band = 0;
  // Looked up afresh at the point of release, since the view may have scrolled beneath the pointer
  // after the last move.
  const PTznMindmapNodeRec target = drop_target_at(m.x(), m.y(), band);
  const PTznMindmapNodeRec dragged = m_dragging_node;
  if (!target || !dragged || !m_delegate) return;
  // Copies: the delegate's answer reloads the map and frees both topics.
  const QString para_id = dragged->para_id, target_id = target->para_id, leading = m_mindmap->leading_para_id();
  const int item_no = dragged->item_no, target_item = target->item_no, leading_item = m_mindmap->leading_item_no();
  if (band == 0) {
    // A topic dropped on the parent it already has stays where it is, and no edit is requested.
    if (target != dragged->parent)
      m_delegate->mindmap_panel_move_para_parent(para_id, item_no, target_id, target_item, leading, leading_item);
  } else if (band == 1 && target->parent) {
    m_delegate->mindmap_panel_move_para_above(para_id, item_no, target_id, target_item, leading, leading_item);
  } else if (band == -1 && target->parent) {
    m_delegate->mindmap_panel_move_para_below(para_id, item_no, target_id, target_item, leading, leading_item);
  }
}

void TznMindmapPanel::end_drag() {
  clear_drag_state();
  // The view may have scrolled far during the drag; this brings the selected topic back into
  // sight, if there is one.
  scroll_to_selected();
  invalidate();
}

void TznMindmapPanel::keyPressEvent(QKeyEvent* e) {
  // Escape is taken only while a topic is dragged; at other times the default handling passes it
  // on.
  if (e->key() == Qt::Key_Escape && m_dragging_node) {
    end_drag();
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

void TznMindmapPanel::focusOutEvent(QFocusEvent* e) {
  if (m_dragging_node) end_drag();
  QWidget::focusOutEvent(e);
}

void TznMindmapPanel::hideEvent(QHideEvent* e) {
  if (m_dragging_node) end_drag();
  m_mousedown = false;
  m_no_dragging_node = false;
  QWidget::hideEvent(e);
}

// ================================================================ wheel and touch

void TznMindmapPanel::wheelEvent(QWheelEvent* e) {
  if (!rect().contains(e->position().toPoint())) {
    e->ignore();
    return;
  }
  e->accept();
  const QPoint delta = e->angleDelta();
  if (delta.y() == 0 && delta.x() != 0) {
    // A horizontal wheel: its raw delta; tilting right scrolls right.
    scroll_horizontally(-delta.x());
    return;
  }
  // Fine wheels send parts of a notch: they add up to whole steps.
  m_wheel_remainder += delta.y();
  // Three events of 50 add up to 150: one step, with 30 kept for later. Integer division cuts
  // towards zero, so -150 gives -1 step and keeps -30, and both directions behave alike.
  const int steps = m_wheel_remainder / 120;
  m_wheel_remainder -= steps * 120;
  const int s30 = ::scale(30, m_form);
  const Qt::KeyboardModifiers mods = e->modifiers();
  QPointer<TznMindmapPanel> alive(this);
  // A fast wheel can bring several steps in one event; each cancels an open edit and so may run
  // foreign code, hence the check in the loop.
  for (int i = 0; i < std::abs(steps) && alive; ++i) {
    const bool up = steps > 0;
    if (mods & Qt::ControlModifier) {
      if (up)
        zoom_in_smoothly(0.05);
      else
        zoom_out_smoothly(0.05);
    } else if (mods & Qt::ShiftModifier) {
      scroll_horizontally(up ? -s30 : s30);
    } else {
      scroll_vertically(up ? -s30 : s30);
    }
  }
}

bool TznMindmapPanel::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      touch_event(static_cast<QTouchEvent*>(e));
      return true;
    default:
      return QWidget::event(e);
  }
}

void TznMindmapPanel::touch_event(QTouchEvent* e) {
  // Touches stand for the pan gesture: one finger pans, two fingers pinch to zoom.
  e->accept();
  const QList<QEventPoint>& points = e->points();
  if (points.isEmpty()) return;
  const QPoint location = points.first().position().toPoint();
  auto finger_distance = [&points]() {
    const QPointF d = points[1].position() - points[0].position();
    return round_half_even(std::hypot(d.x(), d.y()));
  };
  switch (e->type()) {
    case QEvent::TouchBegin:
      // 0 stands for no pinch measured yet; the first move with two fingers then only records
      // their distance.
      m_last_touch_dist = points.size() >= 2 ? finger_distance() : 0;
      m_last_touch_point = location;
      cancel_edit();
      return;
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      m_last_touch_dist = 0;
      return;
    default:
      break;
  }
  if (points.size() >= 2) {
    const int dist = finger_distance();
    if (m_last_touch_dist == 0) {
      m_last_touch_dist = dist;
    } else if (dist - m_last_touch_dist > 6) {
      zoom_in_smoothly(0.015);
      m_last_touch_dist = dist;
    } else if (m_last_touch_dist - dist > 6) {
      zoom_out_smoothly(0.015);
      m_last_touch_dist = dist;
    }
  } else {
    const QPoint d = location - m_last_touch_point;
    pan_by(d.x(), d.y());
    m_last_touch_dist = 0;
  }
  // Followed during a pinch as well, so that the map does not jump when panning goes on with one
  // finger.
  m_last_touch_point = location;
}

// ================================================================ image export

bool TznMindmapPanel::save_to_image(const QString& file_name, ImageSaveError* error) {
  BusyCursor busy;
  // Always returns false, so that it can end any failing path in one expression; the caller may
  // pass no error variable.
  auto fail = [error](ImageSaveError why) {
    if (error) *error = why;
    return false;
  };
  if (error) *error = ImageSaveError::none;
  if (!m_mindmap->root_node()) return fail(ImageSaveError::write_failed);
  TznMindmap clone(m_form);
  // The export rescales the map, so it works on a copy; the tree on the screen keeps its layout
  // and its node pointers stay valid.
  clone.clone(*m_mindmap);
  // Takes the window's PPI back out of the lengths, which is why the insets, pen and corners below
  // are plain numbers and not scaled ones as in render.
  clone.set_scale(unscale_f(1, m_form));
  const PTznMindmapNodeRec root = clone.root_node();
  const QSizeF full = root->full_size;
  if (full.width() > kMaxImageSize || full.height() > kMaxImageSize) return fail(ImageSaveError::too_large);

  const int w = round_half_even(2 * m_offset_x + full.width());
  // The strip for the footer is added below the lower margin, so the map itself loses no room.
  const int h = round_half_even(2 * m_offset_y + full.height()) + kFooterHeight;
  QImage image(w, h, QImage::Format_RGB32);
  if (image.isNull()) return fail(ImageSaveError::too_large);  // no memory for a picture this size
  image.fill(Qt::white);
  {
    // The painter lives in a block of its own, so that drawing has ended before the image is
    // encoded.
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    TznColors* c = colors();
    DrawContext dc;
    dc.p = &p;
    dc.for_image = true;
    dc.origin = QPointF(m_offset_x, m_offset_y);
    dc.scale = clone.scale();
    dc.ppi = plat::ppi_of(m_form);
    dc.font_family = option()->font_name();
    dc.replace_dashes = dc.font_family == QStringLiteral("思源黑体 CN");
    for (int i = 0; i < 3; ++i) dc.max_width[i] = mindmap_title_width_limit(dc.font_family, dc.ppi, i, dc.scale);
    dc.text_inset[0] = 30;
    dc.text_inset[1] = 20;
    dc.text_inset[2] = 10;
    dc.pen_width = 2;
    dc.corner = 16;
    dc.fold_d = 16;
    dc.inset_i = 3;
    using R = TznColors::Role;
    dc.line = c->color(R::mindmap_line, nullptr, true);
    dc.box[0] = c->color(R::mindmap_rootnote_background, nullptr, true);
    dc.box[1] = c->color(R::mindmap_level1node_background, nullptr, true);
    dc.box[2] = c->color(R::mindmap_level2node_background, nullptr, true);
    dc.text[0] = c->color(R::mindmap_rootnode_text, nullptr, true);
    dc.text[1] = c->color(R::mindmap_level1node_text, nullptr, true);
    dc.text[2] = c->color(R::mindmap_level2node_text, nullptr, true);
    // The page is white in every theme, so the circles take white as well and not the window's
    // background.
    dc.circle_fill = Qt::white;
    draw_lines(dc, root);
    draw_nodes(dc, root);
    draw_footer(p, image);
  }

  // A temporary file beside the target, renamed over it only once the picture is whole.
  QSaveFile file(file_name);
  if (!file.open(QIODevice::WriteOnly)) return fail(ImageSaveError::write_failed);
  QImageWriter writer(&file, "jpeg");
  writer.setQuality(kJpegQuality);
  if (!writer.write(image)) {
    // Drops the temporary file, so a picture that stood at the target before is kept.
    file.cancelWriting();
    return fail(ImageSaveError::write_failed);
  }
  // A flush that fails (a full disk) is not counted by the commit: checked on its own.
  return (file.flush() && file.commit()) || fail(ImageSaveError::write_failed);
}

void TznMindmapPanel::draw_footer(QPainter& p, QImage& image) {
  const int w = image.width(), h = image.height();
  QFont font;
  set_ui_font(font);
  // The canvas font: points of the window's PPI turned into pixels as the screen does.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(unscale(18, m_form) * plat::primary_ppi() / 72.0))));
  // The text gets the width less 63: 33 for the logo, 10 for the gap after it and 20 to spare. A
  // longer footer is shortened.
  const QString text = ellipsize(option()->get_export_footer(), font, w - 63);
  const int tw = text_width(text, font);
  // Centres logo, gap and text as one group. In a picture 700 wide a text of 257 gives x0 = 200,
  // with the text starting at 243. Without a logo the text keeps this place.
  const int x0 = (w - tw - 43) / 2;
  QImage logo;
  if (fit_bitmap32(TznImages::load_image_original(QStringLiteral("poweredby")), logo, 33, 33))
    p.drawImage(x0, h - 63, logo);
  p.setFont(font);
  p.setPen(QColor(135, 135, 135));
  p.drawText(QRect(x0 + 43, h - 63, w - x0 - 43, 33), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             text);
}
