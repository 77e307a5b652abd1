/*
 * Keeps a flat, depth-first list of folder rows built from the group tree model, and draws,
 * hit-tests and selects on it. A rebuild throws the rows away and takes titles, expansion and
 * selection from the model again, so state that must outlive it is held by guid or written back to
 * the model. Drawing is also layout: it gives rows the rectangles that hit-testing, scrolling to a
 * row and the search box rely on, so a layout change has to be rendered before those are used. A
 * click changes the selected guids first, and only a real difference is then pushed to the model
 * and opened in the sheet list.
 */
#include "shell/library/groups_view.h"

#include <QApplication>
#include <QPointer>
#include <algorithm>
#include <cmath>

#include "foundation/delay.h"
#include "foundation/images.h"
#include "foundation/langres.h"
#include "foundation/options.h"
#include "foundation/theme.h"
#include "foundation/ui/timer_driver.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"
#include "platform/ppi.h"
#include "store/group.h"
#include "store/groups.h"
#include "store/library_ids.h"
#include "store/navi_mgr.h"
#include "store/sheets.h"
#include "store/sync_requests.h"

namespace {
// Unscaled sizes. A row is 28 high and the next one starts 30 below its top, which leaves a gap of
// 2.
constexpr int kRowH = 28, kRowStep = 30, kTopBand = 30;
// Guid of the pinned first row, which reload_groups adds itself rather than taking it from the
// model. Its f_type is -1, which keeps it out of ranges, drags and title edits.
const QString kNewSheet = QStringLiteral("newsheet");
}  // namespace

TznGroupsView::TznGroupsView(QWidget* owner, QWidget* form) : TznBaseView(owner, form) {
  setFocusPolicy(Qt::ClickFocus);
}

// The edit popup lives for the whole run; a tree that goes (a sign-out frees the workspace)
// takes its edit with it, so the popup never reports to freed memory.
TznGroupsView::~TznGroupsView() { release_edit_group_form(this); }

void TznGroupsView::create_controls(QWidget* form) {
  m_show_downloading = true;
  m_delay_context = new QObject(this);
  m_search_panel = TznBaseView::create<TznSearchPanel>(this, form);
  m_search_panel->hide();
  m_search_panel->enable(false);
  m_search_panel->set_delegate(this);
  m_dragging_over_y = -1;
  m_dragging_over_level = -1;
  m_dragging_over_group.clear();
}

// The raised clear count ends a wait_reloaded loop that is still running further up the stack. The
// panel pointer is nulled because the other methods test it before use.
void TznGroupsView::free_controls() {
  clear_rows();
  ++m_clear_count;
  delete m_search_panel;
  m_search_panel = nullptr;
}

void TznGroupsView::apply_theme() {
  set_color(colors()->library_background());
  const bool dark = theme_mgr()->is_dark();
  const bool big = plat::ppi_of(m_form) >= 168;
  TznImages* im = images();
  m_images = dark ? (big ? im->group_images_w_2x() : im->group_images_w()) : (big ? im->group_images_2x() : im->group_images());
  m_flag_images = dark ? (big ? im->group_flags_w_2x() : im->group_flags_w()) : (big ? im->group_flags_2x() : im->group_flags());
  m_font = ui_font(10, m_form);
  m_font_color = colors()->group_button_text();
  m_dragging_separator_color = colors()->sheet_card_selected_focus_background();
  if (m_search_panel && m_search_panel->blurred() != blurred()) m_search_panel->set_blurred(blurred());
  if (m_search_panel) m_search_panel->theme_changed();
  update();
}

// The strips along the top, left and bottom edges count as transparent; the right edge does not.
bool TznGroupsView::hit_transparent(QPoint local) const {
  const int b = scale(4);
  return local.y() < b || local.x() < b || local.y() >= height() - b;
}

// ---------------------------------------------------------------- rows

QList<TznGroupsViewGroup*> TznGroupsView::rows() const {
  // The pointers stay owned by m_groups and dangle after the next clear_rows, so callers should
  // keep guids, not rows.
  QList<TznGroupsViewGroup*> out;
  for (const auto& r : m_groups) out << r.get();
  return out;
}

TznGroupsViewGroup* TznGroupsView::row_by_guid(const QString& guid) const {
  if (guid.isEmpty()) return nullptr;
  for (const auto& r : m_groups)
    if (r->guid == guid) return r.get();
  return nullptr;
}

int TznGroupsView::build_index(const QString& guid) const {
  for (size_t i = 0; i < m_groups.size(); ++i)
    if (m_groups[i]->guid == guid) return int(i);
  return -1;
}

// Walks the rows instead of the set, so the result is in tree order, the first entry is the
// topmost selected row, and a guid without a row is left out.
QStringList TznGroupsView::selected_guids() const {
  QStringList out;
  for (const auto& r : m_groups)
    if (m_selected_groups.contains(r->guid)) out << r->guid;
  return out;
}

void TznGroupsView::clear_rows() {
  // Tells change_selection that a Ctrl anchor existed and was lost, which differs from never
  // having had one.
  if (!m_last_sel_group.isEmpty()) m_last_sel_gone = true;
  m_last_sel_group.clear();
  m_selected_groups.clear();
  m_prior_selected_groups.clear();
  m_mousedown_group.clear();
  m_mouseover_group.clear();
  m_right_click_group.clear();
  m_editing_group.clear();
  m_apply_groups.clear();
  m_dragging_groups.clear();
  m_dragging_over_group.clear();
  // The sections hold plain pointers into m_groups, so they are emptied before the rows are
  // destroyed.
  m_sections.clear();
  m_groups.clear();
}

void TznGroupsView::clear() {
  begin_update();
  clear_rows();
  ++m_clear_count;
  end_update();
  hide_search();
}

// Appends the row and links it to its parent. Rows are held by unique_ptr, so the returned pointer
// stays valid while m_groups grows.
TznGroupsViewGroup* TznGroupsView::add_row(const QString& guid, const QString& title, int image_index, int level,
                                           int section, bool expanded, TznGroupsViewGroup* parent, int f_type) {
  auto row = std::make_unique<TznGroupsViewGroup>();
  row->guid = guid;
  row->title = title;
  row->image_index = image_index;
  row->level = level;
  row->section = section;
  row->expanded = expanded;
  row->parent = parent;
  row->f_type = f_type;
  TznGroupsViewGroup* p = row.get();
  m_groups.push_back(std::move(row));
  if (parent) parent->sub_folders << p;
  return p;
}

// Adds a folder before its children, collapsed ones included. Only this level goes into top;
// deeper rows are reached through sub_folders. For A with child B, top gets A while m_groups gets
// A, B.
void TznGroupsView::add_model_rows(const QList<TznGroup*>& groups, int level, int section, TznGroupsViewGroup* parent,
                                   QList<TznGroupsViewGroup*>* top) {
  for (const TznGroup* g : groups) {
    TznGroupsViewGroup* row = add_row(g->guid(), g->title(), images()->get_group_image_idx(g->icon_name()), level,
                                      section, g->expanded(), parent, 0);
    if (g->selected()) m_selected_groups.insert(g->guid());
    if (top) *top << row;
    add_model_rows(g->children(), level + 1, section, row, nullptr);
  }
}

void TznGroupsView::remember_prior_selection() { m_prior_selected_groups = selected_guids(); }

// Compares as sets: with equal sizes it is enough that each current guid was there before,
// whatever the order.
bool TznGroupsView::selection_differs_from_prior() const {
  const QStringList now = selected_guids();
  if (now.size() != m_prior_selected_groups.size()) return true;
  for (const QString& g : now)
    if (!m_prior_selected_groups.contains(g)) return true;
  return false;
}

// Rebuilds the rows from the model, reopens the selection and finishes the first load. What is
// needed from the old state is read before clear_rows wipes it.
void TznGroupsView::reload_groups() {
  // The selection Escape in the search box returns to survives the rebuild.
  const QStringList escape_to = m_prior_selected_groups;
  const bool search_shown = m_search_panel && m_search_panel->isVisible();
  remember_prior_selection();
  // The model keeps no selection of the search: the user stays in it across a reload.
  const bool in_search = m_prior_selected_groups == QStringList{GROUP_SEARCH};
  begin_update();
  clear_rows();
  // Section 0 holds just the new-sheet row, which draw_content pins above the scrolling area.
  m_sections << QList<TznGroupsViewGroup*>{add_row(kNewSheet, lang_res()->get(QStringLiteral("new_sheet")), 0, 0, 0,
                                                   false, nullptr, -1)};
  int section = 1;
  m_sections << QList<TznGroupsViewGroup*>{};
  for (const TznGroup* g : group_tree()->get_groups()) {
    // The separator gets no row; it starts the next section. Folders A, separator, B give the
    // sections new sheet, A and B.
    if (g->guid() == GROUP_SEPARATOR) {
      ++section;
      m_sections << QList<TznGroupsViewGroup*>{};
      continue;
    }
    // The cast only satisfies the list type; add_model_rows reads the folder and does not change
    // it.
    add_model_rows({const_cast<TznGroup*>(g)}, 0, section, nullptr, &m_sections.last());
  }
  if (in_search && row_by_guid(GROUP_SEARCH)) m_selected_groups = {GROUP_SEARCH};
  end_update();
  // clear_rows has emptied the prior list by now, so a rebuild that ends with any selection opens
  // it again, and one that ends with none opens nothing.
  if (selection_differs_from_prior()) open_selected_groups();
  const QStringList sel = selected_guids();
  if (sel.size() == 1 && sel.first() == GROUP_SEARCH && search_shown) {
    // The model forgot the keyword when the folder was opened again; the box still shows it.
    m_prior_selected_groups = escape_to;
    const QString keyword = m_search_panel->text();
    if (!keyword.isEmpty()) sheet_model()->filter_by_keyword(keyword);
  }
  make_selected_group_visible();
  // Runs on the first reload only. arrange_controls and scrolled do nothing until the control
  // counts as loaded, so this comes before place_controls.
  if (!control_loaded()) {
    set_loaded(true);
    bind_drop_target();
    if (m_delegate) m_delegate->groups_view_loaded();
  }
  // Lets the loop in wait_reloaded end.
  m_reloaded = true;
  place_controls();
}

// Pumps events until the rows are rebuilt, the view is cleared or the model stops loading. Events
// can destroy the view meanwhile: false means it is gone and must not be touched. True only means
// it still exists, not that a reload took place.
bool TznGroupsView::wait_reloaded() {
  QPointer<TznGroupsView> alive(this);
  m_reloaded = false;
  const quint64 clears = m_clear_count;
  // The model's load may end without a message (a store error, an empty folder table): once it
  // is no longer loading, one more turn delivers a message it posted, and the wait ends.
  while (alive && !m_reloaded && m_clear_count == clears) {
    if (!group_tree()->loading_groups()) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      break;
    }
    ui_timers().pump_once();
  }
  return alive;
}

// ---------------------------------------------------------------- selection

bool TznGroupsView::is_single_select(const QString& guid) {
  // These folders are selected alone: a click on one replaces the selection, and a Ctrl or Shift
  // click on another folder does not extend from it.
  return guid == GROUP_SEARCH || guid == GROUP_ALL || guid == GROUP_TRASH;
}

bool TznGroupsView::selection_has_single_select() const {
  for (const QString& g : m_selected_groups)
    if (is_single_select(g)) return true;
  return false;
}

// Applies a click to the selected guids only; the caller compares with the prior selection and
// opens the result. A Ctrl click can leave nothing selected.
void TznGroupsView::change_selection(TznGroupsViewGroup* row, bool ctrl, bool shift) {
  const QString g = row->guid;
  if (is_single_select(g)) {
    if (ctrl && m_selected_groups.contains(g))
      m_selected_groups.remove(g);
    else
      m_selected_groups = {g};
  } else if (m_selected_groups.isEmpty()) {
    m_selected_groups.insert(g);
  } else if (!shift && !ctrl) {
    m_selected_groups = {g};
  } else if (ctrl && !shift) {
    if (m_selected_groups.contains(g)) {
      m_selected_groups.remove(g);
    } else {
      // A folder that must stand alone gives way to the clicked one. In that case no anchor is
      // recorded, but the selection then has one entry, which serves as the anchor by itself.
      if (selection_has_single_select())
        m_selected_groups.clear();
      else {
        m_last_sel_group = g;
        m_last_sel_gone = false;
      }
      m_selected_groups.insert(g);
    }
  } else {  // Shift
    if (selection_has_single_select()) {
      m_selected_groups = {g};
      return;
    }
    QString anchor;
    // The range starts at the sole selected row, otherwise at the last row added with Ctrl,
    // otherwise at the topmost selected row. If the Ctrl row was lost in a rebuild the anchor
    // stays empty, no row is found, and only the clicked row gets selected.
    if (m_selected_groups.size() == 1)
      anchor = *m_selected_groups.cbegin();
    else if (m_last_sel_gone)
      anchor.clear();  // the recorded Ctrl row went with the last rebuild
    else if (!m_last_sel_group.isEmpty())
      anchor = m_last_sel_group;
    else
      anchor = selected_guids().value(0);
    const int a = build_index(anchor), b = build_index(g);
    if (a < 0) {
      m_selected_groups = {g};
      return;
    }
    // The range works in both directions and only adds: anchor 5 and a click on 2 insert rows 2 to
    // 5. Indexes count every row, so folders inside a collapsed parent are selected too.
    for (int i = std::min(a, b); i <= std::max(a, b); ++i)
      if (m_groups[i]->f_type == 0) m_selected_groups.insert(m_groups[i]->guid);
  }
}

// Writes the selection to the model, opens the folders in the sheet list and shows or hides the
// search box to match. With nothing selected it opens an empty list.
void TznGroupsView::open_selected_groups() {
  QStringList guids;
  for (const auto& r : m_groups) {
    TznGroup* g = group_tree()->get_group_by_guid(r->guid);
    // Rows the model does not know, such as the new-sheet row, are skipped.
    if (!g) continue;
    const bool sel = m_selected_groups.contains(r->guid);
    if (g->selected() != sel) g->set_selected(sel);
    if (sel) guids << r->guid;
  }
  request_sync(&IznSyncRequests::set_need_sync_single_sheet);
  sheet_model()->open_groups(guids);
  // Only a single folder becomes the current one for navigation; a selection of several leaves
  // that as it was.
  if (guids.size() == 1) {
    navi_mgr()->set_cur_group(guids.first());
    if (guids.first() == GROUP_SEARCH) {
      show_search();
      return;
    }
  }
  hide_search();
}

void TznGroupsView::show_search() {
  if (!m_search_panel) return;
  // Has to be read before show(), which would make it true in every case.
  const bool was_shown = m_search_panel->isVisible();
  m_search_panel->enable(true);
  m_search_panel->show();
  place_controls();
  // A reload that finds the search open again leaves the focus where the user works.
  if (was_shown && !hasFocus() && !m_search_panel->focused_search()) return;
  m_search_panel->focus_search();
  focus_search_later();
}

// Asks for the focus once more after 350 ms. The panel may have been hidden or deleted by then, so
// both are checked again.
void TznGroupsView::focus_search_later() {
  delay().run(m_delay_context, [this] {
    if (m_search_panel && m_search_panel->isVisible()) m_search_panel->focus_search();
  }, 350);
}

void TznGroupsView::hide_search() {
  if (!m_search_panel) return;
  // Read before hiding, because a hidden widget loses the focus. If the box had it, the tree takes
  // it over.
  const bool had_focus = m_search_panel->focused_search();
  m_search_panel->enable(false);
  m_search_panel->hide();
  // Emptied quietly: the cleared report would filter the list that was just opened.
  m_search_panel->reset();
  if (had_focus && isVisible()) setFocus(Qt::OtherFocusReason);
}

// When the box is already open it is only scrolled to and focused. The prior selection is not
// recorded again, so Escape still returns to the folders selected before the search.
void TznGroupsView::search() {
  if (m_search_panel && m_search_panel->isVisible()) {
    make_group_visible(row_by_guid(GROUP_SEARCH));
    m_search_panel->focus_search();
    return;
  }
  TznGroupsViewGroup* row = row_by_guid(GROUP_SEARCH);
  if (!row) return;
  remember_prior_selection();
  m_selected_groups = {GROUP_SEARCH};
  update();
  make_group_visible(row);
  open_selected_groups();
}

// Folders that no longer have a row are dropped, which may leave nothing selected.
void TznGroupsView::restore_prior_selection() {
  QSet<QString> sel;
  for (const QString& g : m_prior_selected_groups)
    if (row_by_guid(g)) sel.insert(g);
  m_selected_groups = sel;
  make_selected_group_visible();
  update();
  open_selected_groups();
}

// The selection is set on the model, not on the rows, because a rebuild takes it from there. That
// is why it precedes the reload.
void TznGroupsView::show_intro() {
  if (!option()->show_introduction()) option()->set_show_introduction(true);
  group_tree()->deselect_all_groups();
  if (TznGroup* g = group_tree()->get_group_by_guid(GROUP_INTRODUCTION)) g->set_selected(true);
  group_tree()->reload_groups();
}

void TznGroupsView::make_group_visible(const TznGroupsViewGroup* row) {
  if (!row || row->f_type != 0) return;
  if (!row->rect_valid) {
    // Not drawn yet (a fresh rebuild): draw once so that every row knows its place.
    render_view();
    // Still without a place after drawing: the row is inside a collapsed folder.
    if (!row->rect_valid) return;
  }
  make_rect_visible(row->rect.adjusted(0, -scale(1), 0, scale(1)));
}

void TznGroupsView::make_selected_group_visible() {
  const QStringList sel = selected_guids();
  if (!sel.isEmpty()) make_group_visible(row_by_guid(sel.first()));
}

void TznGroupsView::downloading_start() {
  m_show_downloading = true;
  update();
}

void TznGroupsView::downloading_end() {
  m_show_downloading = false;
  update();
}

void TznGroupsView::lang_changed() {
  group_tree()->reload_groups();
  if (m_search_panel) m_search_panel->lang_changed();
}

void TznGroupsView::app_deactivate() { commit_edit_popup(); }

// ---------------------------------------------------------------- search box

bool TznGroupsView::has_focused_edit() const {
  return m_search_panel && m_search_panel->isVisible() && m_search_panel->focused_search();
}

// Each use defines a query that is false while the search box is hidden and otherwise gives the
// panel's own answer.
#define VELLO_FORWARD_BOOL(name) \
  bool TznGroupsView::name() const { return m_search_panel && m_search_panel->isVisible() && m_search_panel->name(); }
VELLO_FORWARD_BOOL(can_undo)
VELLO_FORWARD_BOOL(can_redo)
VELLO_FORWARD_BOOL(can_copy)
VELLO_FORWARD_BOOL(can_paste)
#undef VELLO_FORWARD_BOOL
#define VELLO_FORWARD(name) \
  void TznGroupsView::name() {                                              \
    if (m_search_panel && m_search_panel->isVisible()) m_search_panel->name(); \
  }
VELLO_FORWARD(undo)
VELLO_FORWARD(redo)
VELLO_FORWARD(cut)
VELLO_FORWARD(copy)
VELLO_FORWARD(paste)
VELLO_FORWARD(delete_)
VELLO_FORWARD(sel_all)
#undef VELLO_FORWARD

void TznGroupsView::search_panel_search(const QString& keyword) { sheet_model()->filter_by_keyword(keyword); }
void TznGroupsView::search_panel_cleared() { sheet_model()->filter_by_keyword(QString()); }
void TznGroupsView::search_panel_cancelled() { restore_prior_selection(); }
void TznGroupsView::search_panel_focus_changed() {
  if (m_delegate) m_delegate->groups_view_focus_changed();
}

// ---------------------------------------------------------------- layout and drawing

void TznGroupsView::arrange_controls() {
  // Lays the search panel over the search row. It needs the row's rectangle, so callers that moved
  // rows render first.
  if (!control_loaded() || !m_search_panel) return;
  const TznGroupsViewGroup* row = row_by_guid(GROUP_SEARCH);
  if (!row || !row->rect_valid) return;
  const int header = fixed_header();
  // Clips the panel where its row slides under the fixed header. With the header at 80, a row at
  // 70 and 28 high gives offset -10 and height 18: the panel sits at 80 with its content shifted
  // up by 10. Once the row is wholly under the header the height is held at 0.
  const int offset_y = std::min(0, row->rect.top() - header);
  const int h = row->rect.height() + offset_y;
  m_search_panel->set_should_height(row->rect.height());
  m_search_panel->set_offset_y(offset_y);
  m_search_panel->setGeometry(scale(5), std::max(row->rect.top(), header), std::max(0, width() - scale(15)),
                              std::max(0, h));
}

void TznGroupsView::scrolled() {
  if (!control_loaded()) return;
  // The edit popup lies over its row's old place, so the edit is ended before the rows move.
  commit_edit_popup();
  render_view();  // the rows learn their new places
  arrange_controls();
}

// Rows inside a collapsed folder would otherwise keep the rectangle from their last drawing and
// still be hit by group_at.
void TznGroupsView::invalidate_children(TznGroupsViewGroup* row) {
  for (TznGroupsViewGroup* c : row->sub_folders) {
    c->rect_valid = false;
    invalidate_children(c);
  }
}

// Draws a row and, if expanded, its children, and moves y past them. y is a content coordinate,
// while row->rect is in view coordinates: with y at 300 and a scroll offset of 120 its top is 180.
// Fixed rows do not scroll, so y is used as it is.
void TznGroupsView::draw_group(TznGroupsViewGroup* row, bool fixed, int& y) {
  TznColors* pal = colors();
  const int w = width();
  const QRect H(scale(5), y, w - scale(15), scale(kRowH));
  row->rect = QRect(0, fixed ? y : y - top_offset(), w, scale(kRowH));
  row->rect_valid = true;
  const bool dragged = m_dragging_groups.contains(row->guid);
  const bool target = m_draw_apply && m_apply_groups.contains(row->guid);
  QColor beneath;
  int beneath_alpha = 0;
  // Outline.
  qreal outline = 0;
  if (dragged)
    outline = 1;
  else if (row->guid == m_editing_group || target)
    outline = 2;
  if (outline > 0) {
    frame_round_rect(H.adjusted(-1, -1, 1, 1), pal->sheet_card_selected_focus_background(), 255, scale(4), true,
                     scale(outline), fixed);
    beneath = pal->sheet_card_selected_focus_background();
    beneath_alpha = 255;
  }
  // Fill.
  int a = 255;
  // The pressed look wins over the highlight, except on a dragged row. beneath ends up as the last
  // colour put under the icon and title, which are drawn against it.
  if (row->guid == m_mousedown_group && !dragged) {
    beneath = pal->group_button_mousedown_background(a);
    beneath_alpha = a;
  } else if (m_selected_groups.contains(row->guid) || row->guid == m_mouseover_group ||
             row->guid == m_dragging_over_group || target) {
    beneath = pal->group_button_highlight_background(a);
    beneath_alpha = a;
  }
  // An outlined row without a state of its own still has the outline's colour at 255 in beneath;
  // that is no fill and is not painted.
  if (beneath.isValid() && (outline == 0 || beneath_alpha != 255 || beneath != pal->sheet_card_selected_focus_background()))
    fill_round_rect(H, beneath, beneath_alpha, scale(4), true, fixed);
  // Insertion line of a folder drag.
  if (m_dragging_over_y >= 0 && m_dragging_over_level >= 0) {
    const int x1 = scale(25 + 15 * m_dragging_over_level);
    draw_line(QPointF(x1, m_dragging_over_y), QPointF(w - scale(10), m_dragging_over_y), 1, m_dragging_separator_color,
              255, true);
    draw_line(QPointF(x1, m_dragging_over_y - scale(3)), QPointF(x1, m_dragging_over_y + scale(3)), 1,
              m_dragging_separator_color, 255, true);
  }
  // Icon and title.
  const int x0 = scale(5 + 15 * row->level);
  const QImage icon = row->image_index >= 0 ? m_images.value(row->image_index) : QImage();
  // A missing icon still reserves a width of 16, so the title does not shift left.
  const int icon_w = icon.isNull() ? scale(16) : icon.width();
  if (!icon.isNull())
    draw_graphic(icon, x0 + scale(20), y + (H.height() - icon.height()) / 2, beneath, beneath_alpha, fixed);
  const QRect title_r(QPoint(x0 + scale(20) + icon_w + scale(5), y), QPoint(H.right() - scale(5), H.bottom()));
  draw_text(row->title, m_font, m_font_color, 204, title_r, beneath, beneath_alpha, false, fixed);
  // Download mark.
  if (row->guid == GROUP_ALL && m_show_downloading) {
    const bool big = plat::ppi_of(m_form) >= 168;
    const TznImageArray& list = big ? images()->clouddownload_tiny_2x() : images()->clouddownload_tiny();
    const QImage mark = list.value(theme_mgr()->is_dark() ? 1 : 0);
    if (!mark.isNull()) draw_graphic(mark, w - scale(40), y + (H.height() - mark.height()) / 2, beneath, beneath_alpha, fixed);
  }
  // y moves on to the next row before the expand flag is drawn, so the flag needs the saved top.
  const int row_top = y;
  y += scale(kRowH) + scale(kRowStep - kRowH);
  if (!row->sub_folders.isEmpty()) {
    const QImage flag = m_flag_images.value(row->expanded ? 1 : 0);
    const int fw = flag.isNull() ? scale(8) : flag.width();
    if (!flag.isNull())
      draw_graphic(flag, x0 + scale(5), row_top + (H.height() - flag.height()) / 2, beneath, beneath_alpha, fixed);
    // The click zone starts 5 left of the flag and ends at its right edge, across the full row
    // height.
    row->expflag_rect = QRect(QPoint(x0, row->rect.top()), QPoint(x0 + fw + scale(5), row->rect.bottom()));
    if (row->expanded) {
      for (TznGroupsViewGroup* c : row->sub_folders) draw_group(c, fixed, y);
    } else {
      invalidate_children(row);
    }
  }
}

// Draws the pinned section, then the scrolling ones, and returns the height of the scrolling part
// alone. At scale 1 the header is 30 + 30 + 10 + 10 = 80; one section of three rows brings y to
// 170, so 90 is returned.
int TznGroupsView::draw_content() {
  if (m_sections.isEmpty()) {
    set_fixed_header(0);
    return 0;
  }
  int y = scale(kTopBand);
  for (TznGroupsViewGroup* r : m_sections.first()) draw_group(r, true, y);
  y += scale(10);
  int a = 255;
  const QColor sep = colors()->group_button_highlight_background(a);
  draw_line(QPointF(scale(5), y), QPointF(width() - scale(5), y), 1, sep, a, true);
  y += scale(10);
  const int header = y;
  if (fixed_header() != header) set_fixed_header(header);
  for (int s = 1; s < m_sections.size(); ++s) {
    for (TznGroupsViewGroup* r : m_sections[s]) draw_group(r, false, y);
    // A separator goes only between sections, not below the last one.
    if (s + 1 < m_sections.size()) {
      y += scale(10);
      draw_line(QPointF(scale(5), y), QPointF(width() - scale(5), y), 1, sep, a);
      y += scale(10);
    }
  }
  return y - header;
}

// Works on the rectangles of the last drawing, in view coordinates. Nothing is hit in the footer
// or in the gap between rows.
TznGroupsViewGroup* TznGroupsView::group_at(QPoint p) const {
  if (p.y() >= height() - fixed_footer()) return nullptr;
  for (const auto& r : m_groups) {
    if (!r->rect_valid || !r->rect.contains(p)) continue;
    // A scrolled row hidden under the fixed header is not there to be hit.
    if (r->section > 0 && p.y() < fixed_header()) continue;
    return r.get();
  }
  return nullptr;
}

// ---------------------------------------------------------------- mouse

void TznGroupsView::do_after_mousedown(int x, int y, bool left, bool, bool) {
  m_mousedown_pos = QPoint(x, y);
  if (left) {
    m_left_down = true;
    m_dragging_should_not_start = false;
    if (!hasFocus() && isEnabled() && isVisible()) setFocus(Qt::MouseFocusReason);
  }
  const TznGroupsViewGroup* row = group_at(QPoint(x, y));
  m_mousedown_group = row ? row->guid : QString();
  update();
}

void TznGroupsView::do_after_mousemove(int x, int y) {
  const TznGroupsViewGroup* row = group_at(QPoint(x, y));
  const QString over = row ? row->guid : QString();
  if (over != m_mouseover_group) {
    m_mouseover_group = over;
    update();
  }
  // The real button state is checked as well, because m_left_down stays set when the release did
  // not reach do_after_mouseup.
  const bool held = m_left_down && (QApplication::mouseButtons() & Qt::LeftButton);
  if ((!held || m_dragging_should_not_start) && !m_dragging_started) {
    // While no drag is possible, moves in the top 20 are passed to the delegate in screen
    // coordinates.
    if (y <= scale(20) && m_delegate) {
      const QPoint g = mapToGlobal(QPoint(x, y));
      m_delegate->groups_view_mouse_move(g.x(), g.y());
    }
    return;
  }
  // The pressed row is dragged, also when a quick move has already left it.
  const TznGroupsViewGroup* pressed = group_at(m_mousedown_pos);
  if (held && !m_dragging_started && row && row->f_type == 0 && pressed && pressed->f_type == 0) {
    const QPoint d = QPoint(x, y) - m_mousedown_pos;
    // A drag starts after a distance of 10, scaled and rounded: at scale 1 a move of (6, 8) gives
    // 10 and starts it, (6, 7) gives 9 and does not.
    if (std::lround(std::hypot(d.x(), d.y())) >= scale(10)) start_dragging(pressed->guid);
  }
}

// Ends a click: depending on the place it edits a title, asks for a new sheet, toggles a folder,
// changes the selection or opens the menu. During a drag it returns at once and leaves the press
// state as it is.
void TznGroupsView::do_after_mouseup(int x, int y, bool left, bool ctrl, bool shift) {
  if (m_dragging_started) return;
  m_right_click_group.clear();
  m_mousedown_group.clear();
  if (left) m_left_down = false;
  TznGroupsViewGroup* row = group_at(QPoint(x, y));
  // The release after a double click edits the folder instead of selecting it again. The flag is
  // used up even when no folder is under the cursor.
  if (m_dblclick) {
    m_dblclick = false;
    update();
    if (left && row && row->f_type == 0) edit_group(row->guid);
    return;
  }
  if (left) {
    if (!row) {
      update();
      return;
    }
    if (row->f_type == -1) {
      update();
      if (m_delegate) m_delegate->groups_view_new_sheet();
      return;
    }
    // Taken before the selection changes: it is what the comparison below uses and what Escape in
    // the search box returns to.
    remember_prior_selection();
    // Only x is tested, since group_at has already matched the row's height. A click here toggles
    // the folder and leaves the selection alone.
    if (!row->sub_folders.isEmpty() && x >= row->expflag_rect.left() && x <= row->expflag_rect.right()) {
      row->expanded = !row->expanded;
      // Stored in the model too, because a rebuild takes the expansion from there.
      if (TznGroup* g = group_tree()->get_group_by_guid(row->guid)) g->set_expanded(row->expanded);
      update();
      // Toggling moves the rows below, perhaps the search row, so they are rendered before the
      // search box is placed.
      render_view();
      arrange_controls();
      return;
    }
    change_selection(row, ctrl, shift);
    update();
    if (selection_differs_from_prior()) open_selected_groups();
    return;
  }
  // Other buttons: only strictly inside the scrolling area.
  if (y <= fixed_header() || y >= height() - fixed_footer()) return;
  // The selection is not touched. On blank space the guid is empty and the menu still opens.
  m_right_click_group = row ? row->guid : QString();
  popup_menu(mapToGlobal(QPoint(x, y)));
}

// m_left_down and the press position are kept, so a drag can still start when the pointer comes
// back with the button held.
void TznGroupsView::mouse_left() {
  m_mousedown_group.clear();
  m_mouseover_group.clear();
  update();
}
