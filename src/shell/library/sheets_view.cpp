/*
 * Shows the sheets of the current groups as a scrolling column of cards and turns clicks and keys
 * into a selection. rebuild_cards copies the model's list into card objects, and draw_content
 * places them and stores the rectangles that later mouse events are tested against, so hit testing
 * depends on the last drawing. Cards are referred to by id, in the selection, hover and press
 * state alike, which lets these sets outlive a change of order. A changed selection is queued on
 * the main thread, handed to the model by selection_changed, and from there reaches the editor and
 * the statistics. Hovering runs a short timed size animation beside this.
 */
#include "shell/library/sheets_view.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "foundation/delay.h"
#include "foundation/image_utils.h"
#include "foundation/images.h"
#include "foundation/langres.h"
#include "foundation/messages.h"
#include "foundation/theme.h"
#include "foundation/thread.h"
#include "foundation/ui/cursor.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"
#include "platform/ppi.h"
#include "store/sheets.h"

namespace {

// A static inside the function exists from the first call on, so the refresher can be set before
// any view is created. It is one function shared by all the views.
std::function<void(const QStringList&)>& statistics_refresher() {
  static std::function<void(const QStringList&)> f;
  return f;
}

// Unscaled units; each use goes through scale(). A slot of 132 holds a card of 122 and a gap of
// 10.
constexpr int kCardW = 243, kCardH = 122, kSlot = 132, kFirstTop = 7;

QColor with_alpha(QColor c, int alpha) {
  c.setAlpha(std::clamp(alpha, 0, 255));
  return c;
}

// d is the corner's diameter, so a corner of 8 is drawn with a radius of 4.
QPainterPath rounded_path(const QRectF& r, qreal d) {
  QPainterPath path;
  path.addRoundedRect(r, d / 2, d / 2);
  return path;
}

}  // namespace

// An empty function switches the refresh off, because selection_changed tests it before calling.
void set_statistics_refresher(std::function<void(const QStringList&)> refresher) {
  statistics_refresher() = std::move(refresher);
}

TznSheetsView::TznSheetsView(QWidget* owner, QWidget* form) : TznBaseView(owner, form) {
  setFocusPolicy(Qt::StrongFocus);
}

void TznSheetsView::create_controls(QWidget*) {
  m_dragging_over_y = -1;
  m_timer = new TznUiTimer(this, 5);
  m_timer->set_on_timer([this] { flating_tick(); });
  m_report_context = new QObject(this);
}

// The timer is stopped and deleted before the cards go, so no tick meets a half-cleared list.
// start_flating uses m_timer without a test and must not be called after this.
void TznSheetsView::free_controls() {
  detach_exporters();
  if (m_dragging_scroll_timer) m_dragging_scroll_timer->stop();
  if (m_timer) m_timer->stop();
  delete m_timer;
  m_timer = nullptr;
  clear_cards();
}

void TznSheetsView::apply_theme() { set_color(colors()->library_background()); }

void TznSheetsView::arrange_controls() {
  m_placeholder_rect = QRect((width() - scale(kCardW)) / 2, scale(10), scale(kCardW), scale(kCardH));
}

// At a scale of 1 these are the rows 0 to 3 and the last four rows of the view.
bool TznSheetsView::hit_transparent(QPoint local) const {
  return local.y() < scale(4) || local.y() >= height() - scale(4);
}

// ---------------------------------------------------------------- cards

void TznSheetsView::clear_cards() {
  // Must come before the id is cleared. The flag tells a later Shift click that its starting card
  // went with the old list; it stays set until a Ctrl click adds a card again.
  if (!m_last_sel_sheet_with_ctrl.isEmpty()) m_last_ctrl_gone = true;
  m_last_sel_sheet_with_ctrl.clear();
  m_selected_sheets.clear();
  m_flating_sheets.clear();
  m_apply_sheets.clear();
  m_dragging_sheets.clear();
  m_mousedown_sheet.clear();
  m_mouseover_sheet.clear();
  m_right_clicked_sheet.clear();
  // m_sheets owns the cards and m_sheet_ptrs holds plain pointers to them in display order, so
  // both are emptied together. A card pointer kept across a rebuild is dangling; keep the guid
  // instead.
  m_sheet_ptrs.clear();
  m_sheets.clear();
}

void TznSheetsView::clear() {
  begin_update();
  clear_cards();
  end_update();
}

// An empty guid gives null. The hover and press fields rely on this, since an empty string there
// means that no card is meant.
TznSheetsViewSheet* TznSheetsView::card_by_guid(const QString& guid) const {
  if (guid.isEmpty()) return nullptr;
  for (TznSheetsViewSheet* c : m_sheet_ptrs)
    if (c->guid == guid) return c;
  return nullptr;
}

int TznSheetsView::index_of(const QString& guid) const {
  for (int i = 0; i < m_sheet_ptrs.size(); ++i)
    if (m_sheet_ptrs[i]->guid == guid) return i;
  return -1;
}

// Considers just the cards the last drawing put on screen. The rectangles are in view coordinates
// with the scroll offset already taken off, so mouse positions compare directly.
TznSheetsViewSheet* TznSheetsView::card_at(QPoint p) const {
  for (TznSheetsViewSheet* c : m_sheet_ptrs)
    if (c->rect_valid && c->rect.contains(p)) return c;
  return nullptr;
}

// Walks the cards and not the set, because a QSet has no order. The first id is therefore the
// topmost selected card, which next_sheet, prev_sheet and make_selected_item_visible build on.
QStringList TznSheetsView::selected_guids() const {
  QStringList out;
  for (const TznSheetsViewSheet* c : m_sheet_ptrs)
    if (m_selected_sheets.contains(c->guid)) out << c->guid;
  return out;
}

bool TznSheetsView::has_seleted_sheet() const { return !m_sheet_ptrs.isEmpty() && !m_selected_sheets.isEmpty(); }

// Ids in select that the model does not list are dropped, so the selection never names a card that
// is missing here. The card fields are copies; later changes to a sheet arrive through
// refresh_sheet.
void TznSheetsView::rebuild_cards(const QSet<QString>& select) {
  clear_cards();
  for (TznSheet* s : sheet_model()->get_sheet_list()) {
    auto card = std::make_unique<TznSheetsViewSheet>();
    card->guid = s->guid();
    card->summary = s->summary();
    card->empty = s->empty();
    card->content_ready = s->content_ready();
    card->create_date = s->create_time();
    card->update_date = s->update_time();
    card->rank = s->rank();
    if (select.contains(card->guid)) m_selected_sheets.insert(card->guid);
    m_sheet_ptrs << card.get();
    m_sheets.push_back(std::move(card));
  }
}

void TznSheetsView::reload_sheets(const QString& select_sheets, bool for_search, bool focus_editor, bool keep_pos) {
  // 1. Focus: the list takes it unless the reload is for the editor or a search, or the user
  // is typing elsewhere (a merge from the synchronisation reloads the list under the editor).
  m_focus_editor = focus_editor && !for_search;
  if (!focus_editor && !for_search && !editing_elsewhere()) {
    // An earlier retry is dropped first, so that m_list_focus_due speaks for the one started
    // below, if any.
    delay().cancel(this, &TznSheetsView::focus_sheets_view);
    m_list_focus_due = false;
    if (isVisible() && isEnabled() && window()->isVisible()) {
      setFocus(Qt::OtherFocusReason);
    } else {
      // The view cannot take the focus while it or its window is hidden. One retry follows after
      // 200 ms, and settling() reports true until it has run, whether or not it could set the
      // focus.
      m_list_focus_due = true;
      delay().run(this, &TznSheetsView::focus_sheets_view, 200);
    }
  }
  // 2. Rebuild. The select text is a comma-joined list of whole ids: a substring test would
  // also select a card whose short id lies inside another id.
  const QSet<QString> old_selection = m_selected_sheets;
  // The old selection has to be copied before rebuild_cards, which empties it; step 6 compares
  // against that copy.
  const int old_offset = top_offset();
  QSet<QString> select;
  for (const QString& id : select_sheets.split(QLatin1Char(','), Qt::SkipEmptyParts)) select.insert(id.trimmed());
  begin_update();
  rebuild_cards(select);
  // 3. Nothing asked for: the first card.
  if (select_sheets.isEmpty() && m_selected_sheets.isEmpty() && !m_sheet_ptrs.isEmpty())
    m_selected_sheets.insert(m_sheet_ptrs.first()->guid);
  // 4. Position.
  if (keep_pos) set_top_offset(old_offset);
  end_update();
  set_top_offset(top_offset());
  // This can scroll even when keep_pos is set, namely when the topmost selected card does not lie
  // wholly in view.
  make_selected_item_visible();
  // 5. First load.
  const bool first = !control_loaded();
  if (first) {
    set_loaded(true);
    bind_drop_target();
    if (m_delegate) m_delegate->sheets_view_loaded();
  }
  // 6. Report.
  if (m_selected_sheets != old_selection)
    queue_selection_changed();
  else if (first)
    message_bus().post_message(MSG_SHEET_SELECTION_CHANGED);
  // 7. Files dropped before the list was ready.
  import_waiting_files();
}

// Reorders the existing cards instead of building new ones, so selection, hover and animation
// carry on. A sheet in the model that has no card yet is passed over until the next reload.
void TznSheetsView::resort_sheets(bool visible_sel) {
  begin_update();
  QList<TznSheetsViewSheet*> order;
  for (TznSheet* s : sheet_model()->get_sheet_list())
    if (TznSheetsViewSheet* c = card_by_guid(s->guid())) order << c;
  // Cards the model no longer lists keep their place at the end (the next reload drops them).
  for (TznSheetsViewSheet* c : m_sheet_ptrs)
    if (!order.contains(c)) order << c;
  m_sheet_ptrs = order;
  // The old places no longer match the order. Until the next drawing card_at finds no card, rather
  // than a wrong one.
  for (TznSheetsViewSheet* c : m_sheet_ptrs) c->rect_valid = false;
  end_update();
  if (visible_sel) make_selected_item_visible();
}

// The id is noted even when no card shows it. selection_changed then treats a selected sheet with
// that id as changed although the selection is the same.
void TznSheetsView::refresh_sheet(const QString& guid) {
  m_updated_sheets << guid;
  TznSheet* s = sheet_model()->sheet_by_guid(guid);
  TznSheetsViewSheet* c = card_by_guid(guid);
  if (!s || !c) return;
  c->summary = s->summary();
  c->empty = s->empty();
  c->content_ready = s->content_ready();
  c->create_date = s->create_time();
  c->update_date = s->update_time();
  c->rank = s->rank();
  if (c->rect_valid && c->rect.bottom() >= 0 && c->rect.top() < height()) update();
}

// Works from the index and not from the card's rectangle, which may be out of date. At a scale of
// 1, with offset 0 and a height of 400, card 2 starts at 264 and ends at 386, so nothing moves;
// card 3 would end at 518 and is scrolled into view. Null or an unknown card does nothing.
void TznSheetsView::make_item_visible(const TznSheetsViewSheet* card) {
  const int i = card ? m_sheet_ptrs.indexOf(const_cast<TznSheetsViewSheet*>(card)) : -1;
  if (i < 0) return;
  const int a = i * scale(kSlot) - top_offset();
  if (a < 0 || a + scale(kCardH) >= height()) make_rect_visible(QRect(0, a, width(), scale(142)));
}

void TznSheetsView::make_selected_item_visible() {
  const QStringList sel = selected_guids();
  if (!sel.isEmpty()) make_item_visible(card_by_guid(sel.first()));
}

// ---------------------------------------------------------------- selection

void TznSheetsView::select_single(TznSheetsViewSheet* card) {
  // A card that is already the whole selection is not reported again, so pressing Up on the first
  // card has no effect.
  if (!card || (m_selected_sheets.size() == 1 && m_selected_sheets.contains(card->guid))) return;
  m_selected_sheets = {card->guid};
  update();
  make_item_visible(card);
  queue_selection_changed();
}

// Starts at the topmost selected card and ends with a single one: with indexes 2 and 4 selected,
// the next is 3. The index is held at the last card, so there is no wrapping round.
void TznSheetsView::next_sheet() {
  if (!has_seleted_sheet()) return;
  const int i = index_of(selected_guids().first());
  select_single(m_sheet_ptrs.value(std::min(i + 1, int(m_sheet_ptrs.size()) - 1)));
}

void TznSheetsView::prev_sheet() {
  if (!has_seleted_sheet()) return;
  const int i = index_of(selected_guids().first());
  select_single(m_sheet_ptrs.value(std::max(i - 1, 0)));
}

void TznSheetsView::first_sheet() {
  if (has_seleted_sheet()) select_single(m_sheet_ptrs.first());
}

void TznSheetsView::last_sheet() {
  if (has_seleted_sheet()) select_single(m_sheet_ptrs.last());
}

void TznSheetsView::sel_all() {
  if (m_sheet_ptrs.isEmpty()) return;
  for (TznSheetsViewSheet* c : m_sheet_ptrs) m_selected_sheets.insert(c->guid);
  update();
  queue_selection_changed();
}

void TznSheetsView::queue_selection_changed() {
  // The editor is to take another sheet: keys typed from now on wait for it.
  sheet_model()->announce_switch();
  ++m_reports_queued;
  TznThread::dispatch_to_main_thread(m_report_context, [this] {
    // Counted until it has returned: the report lets other events run before it tells the model.
    const QPointer<TznSheetsView> alive(this);
    selection_changed();
    // Events handled during the report may delete this view, and the counter with it.
    if (alive) --m_reports_queued;
  });
}

// True while a selection report, the editor's focus or the list's delayed focus is still
// outstanding.
bool TznSheetsView::settling() const { return m_reports_queued > 0 || m_editor_focus_due || m_list_focus_due; }

void TznSheetsView::selection_changed() {
  QPointer<TznSheetsView> alive(this);
  QCoreApplication::processEvents();  // pending messages first
  if (!alive) return;
  // Read after the pending events, so the report carries the newest selection. When several
  // reports are queued, a later one normally finds nothing changed and ends early.
  const QStringList guids = selected_guids();
  bool changed = sheet_model()->set_cur_selected_sheets(guids);
  if (!changed)
    for (const QString& g : guids)
      if (m_updated_sheets.contains(g)) changed = true;
  m_updated_sheets.clear();
  // Returning here leaves m_focus_editor set, so the request to focus the editor waits for the
  // next report that does bring a change.
  if (!changed) return;
  refresh_editor();
  if (statistics_refresher()) statistics_refresher()(guids);
}

// The request is used up at once, so a card the user picks later does not pull the focus into the
// editor. settling() stays true during the 200 ms until the delegate is called.
void TznSheetsView::refresh_editor() {
  if (!m_focus_editor) return;
  m_focus_editor = false;
  m_editor_focus_due = true;
  delay().run(m_report_context, [this] {
    m_editor_focus_due = false;
    if (m_delegate) m_delegate->sheets_view_refresh_editor();
  }, 200);
}

void TznSheetsView::focus_sheets_view() {
  m_list_focus_due = false;
  if (isVisible() && isEnabled()) setFocus(Qt::OtherFocusReason);
}

// True when the focus is in the same window but outside the view's parent. A focused field inside
// the parent, or in another window, does not keep the list from taking the focus.
bool TznSheetsView::editing_elsewhere() const {
  QWidget* f = QApplication::focusWidget();
  if (!f || f == this) return false;
  const QWidget* library = parentWidget() ? parentWidget() : this;
  return !library->isAncestorOf(f) && f->window() == window();
}

// Up and Down count as handled even at the ends of the list, where the selection stays as it is.
bool TznSheetsView::process_key_press(int key) {
  if (!hasFocus()) return false;
  if (key == Qt::Key_Up) {
    prev_sheet();
    return true;
  }
  if (key == Qt::Key_Down) {
    next_sheet();
    return true;
  }
  return false;
}

void TznSheetsView::keyPressEvent(QKeyEvent* e) {
  if (!has_seleted_sheet()) return TznBaseView::keyPressEvent(e);
  switch (e->key()) {
    case Qt::Key_PageUp:
    case Qt::Key_Up:
      prev_sheet();
      break;
    case Qt::Key_PageDown:
    case Qt::Key_Down:
      next_sheet();
      break;
    case Qt::Key_Home:
      first_sheet();
      break;
    case Qt::Key_End:
      last_sheet();
      break;
    default:
      return TznBaseView::keyPressEvent(e);
  }
}

void TznSheetsView::focusInEvent(QFocusEvent* e) {
  TznBaseView::focusInEvent(e);
  update();
  if (m_delegate) m_delegate->sheets_view_got_focus();
}

void TznSheetsView::focusOutEvent(QFocusEvent* e) {
  TznBaseView::focusOutEvent(e);
  update();
}

// ---------------------------------------------------------------- hover animation

void TznSheetsView::start_flating(TznSheetsViewSheet* grow, TznSheetsViewSheet* shrink) {
  const qint64 now = tick_count_ms();
  if (grow) {
    // Stages count down from 5 to 0 and index the tables in card_draw_size. The opposite counter
    // must be zeroed, because the tick and the drawing look at inflating first and would otherwise
    // follow the wrong direction.
    grow->inflating = 5;
    grow->inflating_start = now;
    grow->deflating = 0;
    m_flating_sheets.insert(grow->guid);
  }
  if (shrink) {
    shrink->deflating = 5;
    shrink->deflating_start = now;
    shrink->inflating = 0;
    m_flating_sheets.insert(shrink->guid);
  }
  update();
  m_timer->start();
}

// The timer stops on the tick after the last animation has ended, when the set is found empty.
void TznSheetsView::flating_tick() {
  if (m_flating_sheets.isEmpty()) {
    m_timer->stop();
    return;
  }
  const qint64 now = tick_count_ms();
  bool changed = false;
  // The stage follows the clock and not the number of ticks, so late ticks skip stages instead of
  // slowing the animation: 90 ms after the start gives 3, 170 ms gives 1, and from 200 ms on it is
  // over.
  auto stage_of = [](qint64 e, int cur) {
    if (e < 40) return cur;
    if (e < 80) return 4;
    if (e < 120) return 3;
    if (e < 160) return 2;
    if (e < 200) return 1;
    return 0;
  };
  // A copy, since finished ids are removed from the set inside the loop.
  const QSet<QString> list = m_flating_sheets;
  for (const QString& g : list) {
    TznSheetsViewSheet* c = card_by_guid(g);
    if (!c || (c->inflating == 0 && c->deflating == 0)) {
      m_flating_sheets.remove(g);
      continue;
    }
    int& stage = c->inflating ? c->inflating : c->deflating;
    const qint64 start = c->inflating ? c->inflating_start : c->deflating_start;
    const int next = stage_of(now - start, stage);
    if (next != stage) {
      stage = next;
      changed = true;
    }
    if (stage == 0) m_flating_sheets.remove(g);
  }
  if (changed) update();
}

void TznSheetsView::set_hovered(const QString& guid) {
  if (guid == m_mouseover_sheet) return;
  // Looked up before the field is overwritten. An empty guid makes the new card null, so leaving a
  // card for empty space just shrinks the old one.
  TznSheetsViewSheet* old = card_by_guid(m_mouseover_sheet);
  m_mouseover_sheet = guid;
  start_flating(card_by_guid(guid), old);
}

// ---------------------------------------------------------------- mouse

void TznSheetsView::do_after_mousedown(int x, int y, bool left, bool, bool) {
  // Other buttons act on release, where the menu opens. Selecting also waits for the release, so
  // that a press can still turn into a drag.
  if (!left) return;
  m_left_down = true;
  m_mousedown_pos = QPoint(x, y);
  if (!hasFocus() && isEnabled() && isVisible()) setFocus(Qt::MouseFocusReason);
  if (TznSheetsViewSheet* c = card_at(QPoint(x, y))) {
    m_mousedown_sheet = c->guid;
    start_flating(nullptr, c);
  } else if (m_sheet_ptrs.isEmpty() && sheet_model()->cur_groups_count() == 1 &&
             m_placeholder_rect.contains(x, y)) {
    m_down_placehoder = true;
  }
  update();
}

void TznSheetsView::do_after_mousemove(int x, int y) {
  const TznSheetsViewSheet* over = card_at(QPoint(x, y));
  const QString over_guid = over ? over->guid : QString();
  if (!m_dragging_started && over_guid != m_mouseover_sheet) set_hovered(over_guid);
  // m_left_down alone could be stale if the release went to another window, so the real button
  // state is asked as well.
  const bool held = m_left_down && (QApplication::mouseButtons() & Qt::LeftButton);
  if (held && !m_dragging_started) {
    const QPoint d = QPoint(x, y) - m_mousedown_pos;
    // The pressed card is dragged, also when a quick move has already left it.
    const TznSheetsViewSheet* pressed = card_at(m_mousedown_pos);
    // The distance is measured in a straight line and rounded: at a scale of 1 a move of (6, 8) is
    // 10 and starts the drag, (6, 7) rounds to 9 and does not. The pointer must also be over some
    // card at that moment.
    if (pressed && over && std::lround(std::hypot(d.x(), d.y())) >= scale(10)) {
      const QString g = pressed->guid;
      // Cleared before the drag begins, so the card is no longer sized as pressed or hovered.
      if (m_mousedown_sheet == g) m_mousedown_sheet.clear();
      if (m_mouseover_sheet == g) m_mouseover_sheet.clear();
      start_dragging(g);
    }
    return;
  }
  if (held || m_dragging_started) return;
  const bool full_screen = window() && (window()->isMaximized() || send_to(window(), MSG_QUERY_FULL_SCREEN) == 1);
  if (y <= scale(10) || full_screen) {
    const QPoint g = mapToGlobal(QPoint(x, y));
    if (m_delegate) m_delegate->sheets_view_mouse_move(g.x(), g.y());
  } else if (m_sheet_ptrs.isEmpty() && sheet_model()->cur_groups_count() == 1) {
    hover_placeholder(m_placeholder_rect.contains(x, y));
  }
}

void TznSheetsView::hover_placeholder(bool in) {
  if (in == m_in_placehoder) return;
  m_in_placehoder = in;
  update();
}

void TznSheetsView::do_after_mouseup(int x, int y, bool left, bool ctrl, bool shift) {
  if (m_dragging_started) return;
  m_right_clicked_sheet.clear();
  if (left) {
    m_left_down = false;
    if (TznSheetsViewSheet* pressed = card_by_guid(m_mousedown_sheet)) start_flating(pressed, nullptr);
    m_mousedown_sheet.clear();
  }
  // The release that ends a double click is swallowed here, so it does not count as another click
  // on the selection.
  if (m_dblclick) {
    m_dblclick = false;
    update();
    return;
  }
  if (!left) {
    TznSheetsViewSheet* c = card_at(QPoint(x, y));
    // Stored before the menu opens. A right click leaves the selection as it is, even on a card
    // outside it.
    m_right_clicked_sheet = c ? c->guid : QString();
    popup_menu(mapToGlobal(QPoint(x, y)));
    return;
  }
  // Press and release must both fall on the placeholder for a new sheet, so the press is
  // remembered before its flag is reset.
  const bool down_placeholder = m_down_placehoder;
  m_down_placehoder = false;
  TznSheetsViewSheet* card = card_at(QPoint(x, y));
  if (!card) {
    update();
    if (down_placeholder && m_sheet_ptrs.isEmpty() && sheet_model()->cur_groups_count() == 1 &&
        m_placeholder_rect.contains(x, y))
      new_sheet();
    return;
  }
  make_item_visible(card);
  if (m_selected_sheets.isEmpty()) {
    m_selected_sheets.insert(card->guid);
  } else if (shift) {
    QString anchor;
    if (m_selected_sheets.size() == 1)
      anchor = *m_selected_sheets.cbegin();
    else if (m_last_ctrl_gone)
      anchor.clear();  // the recorded Ctrl card went with the last rebuild
    else if (!m_last_sel_sheet_with_ctrl.isEmpty())
      anchor = m_last_sel_sheet_with_ctrl;
    else
      anchor = selected_guids().value(0);
    // The range is added to the selection and never shrinks it: with card 1 selected, Shift on
    // card 4 selects 1 to 4, and Shift on 2 after that changes nothing. Either end may be the
    // upper one. An anchor that is gone gives -1, and the clicked card alone is selected.
    const int a = index_of(anchor), b = index_of(card->guid);
    if (a < 0) {
      m_selected_sheets = {card->guid};
    } else {
      for (int i = std::min(a, b); i <= std::max(a, b); ++i) m_selected_sheets.insert(m_sheet_ptrs[i]->guid);
    }
  } else if (ctrl) {
    // Taking a card out leaves the recorded Ctrl card untouched, so a later Shift range may start
    // at a card that is no longer selected. The last card can be taken out too, leaving nothing
    // selected.
    if (m_selected_sheets.contains(card->guid)) {
      m_selected_sheets.remove(card->guid);
    } else {
      m_selected_sheets.insert(card->guid);
      m_last_sel_sheet_with_ctrl = card->guid;
      m_last_ctrl_gone = false;
    }
  } else {
    m_selected_sheets = {card->guid};
  }
  update();
  queue_selection_changed();
}

void TznSheetsView::mouse_entered() {
  const QPoint p = mapFromGlobal(ui_cursor_pos());
  do_after_mousemove(p.x(), p.y());
}

void TznSheetsView::mouse_left() {
  // m_left_down and the press position are kept, so a drag can still start if the pointer comes
  // back with the button held.
  m_mousedown_sheet.clear();
  TznSheetsViewSheet* old = card_by_guid(m_mouseover_sheet);
  m_mouseover_sheet.clear();
  if (old) start_flating(nullptr, old);
  m_in_placehoder = false;
  m_down_placehoder = false;
  update();
}

// ---------------------------------------------------------------- drawing

QSize TznSheetsView::card_draw_size(const TznSheetsViewSheet* c) const {
  struct Sz {
    int w, h;
  };
  // Indexed by stage, read from 5 down to 1. Growing goes from 243 by 122 to 247 by 126, and when
  // stage 0 is reached the hover size of 249 by 126 below takes over. Shrinking runs the same
  // sizes backwards.
  static constexpr Sz grow[6] = {{243, 122}, {247, 126}, {247, 124}, {245, 124}, {245, 122}, {243, 122}};
  static constexpr Sz shrink[6] = {{243, 122}, {243, 122}, {245, 122}, {245, 124}, {247, 124}, {247, 126}};
  Sz s{243, 122};
  if (m_draw_apply && m_apply_sheets.contains(c->guid))
    s = {243, 122};
  else if (c->inflating > 0)
    s = grow[c->inflating];
  else if (c->deflating > 0)
    s = shrink[c->deflating];
  else if (c->guid == m_mousedown_sheet)
    s = {243, 122};
  else if (c->guid == m_mouseover_sheet)
    s = {249, 126};
  return QSize(scale(s.w), scale(s.h));
}

QImage TznSheetsView::draw_sheet(TznSheetsViewSheet* c) {
  TznColors* pal = colors();
  const bool focused = hasFocus();
  const bool dragged = m_dragging_sheets.contains(c->guid);
  const bool selected = m_selected_sheets.contains(c->guid);
  const bool hovered = c->guid == m_mouseover_sheet || c->guid == m_mousedown_sheet;
  const bool target = m_draw_apply && m_apply_sheets.contains(c->guid);
  const QSize size = card_draw_size(c);
  int corner = 8;
  if (!target) {
    static constexpr int grow_corner[6] = {8, 10, 9, 9, 8, 8};
    static constexpr int shrink_corner[6] = {8, 8, 8, 9, 9, 10};
    if (c->inflating > 0)
      corner = grow_corner[c->inflating];
    else if (c->deflating > 0)
      corner = shrink_corner[c->deflating];
    else if (c->guid != m_mousedown_sheet && c->guid == m_mouseover_sheet)
      corner = 10;
  }
  // The face is painted at the normal card size whatever size is wanted and stretched at the end.
  // The text therefore keeps its line breaks while the card grows or shrinks.
  const int fw = scale(kCardW), fh = scale(kCardH);
  QImage face(fw, fh, QImage::Format_ARGB32);
  fill_background(face);
  {
    QPainter p(&face);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    int a = 255;
    QColor bg;
    if (dragged)
      bg = pal->sheet_card_focused_background(a);
    else if (selected && focused)
      bg = pal->sheet_card_selected_focus_background(a);
    else if (selected)
      bg = hovered ? pal->sheet_card_selected_hover_background(a) : pal->sheet_card_selected_background(a);
    else if (hovered)
      bg = pal->sheet_card_hover_background(a);
    else
      bg = pal->sheet_card_focused_background(a);
    const QRectF r(0, 0, fw - 1, fh - 1);
    const qreal d = scale_f(m_form, corner);
    p.fillPath(rounded_path(r, d), with_alpha(bg, a));
    // Stays invalid, and so undrawn, unless the card is dragged or is a target. A target whose
    // background already has the outline's colour gets another one, or the line would vanish.
    QColor outline;
    if (dragged)
      outline = pal->sheet_card_selected_focus_background();
    else if (target)
      outline = bg.rgb() == pal->sheet_card_selected_focus_background().rgb() ? pal->sheet_card_background()
                                                                              : pal->sheet_card_selected_focus_background();
    if (outline.isValid()) {
      // A pen is centred on its path, so the path is moved in by half the pen's width to keep the
      // whole line inside the card.
      const qreal pw = scale(2);
      p.strokePath(rounded_path(r.adjusted(pw / 2, pw / 2, -pw / 2, -pw / 2), d), QPen(outline, pw));
    }
    // Colours of the texts.
    QColor text, empty_text;
    int ta = 255, ea = 255;
    if (dragged) {
      text = pal->sheet_card_focused_text(ta);
      empty_text = pal->sheet_card_empty_sheet_text(ea);
    } else if (focused && selected) {
      text = empty_text = pal->sheet_card_selected_focus_text();
    } else if (focused) {
      text = pal->sheet_card_focused_text();
      empty_text = pal->sheet_card_empty_sheet_text(ea);
    } else if (selected) {
      text = pal->sheet_card_selected_text(ta);
      empty_text = text;
      ea = ta;
    } else if (hovered) {
      text = pal->sheet_card_hover_text(ta);
      empty_text = text;
      ea = ta;
    } else {
      text = pal->sheet_card_focused_text(ta);
      empty_text = pal->sheet_card_empty_sheet_text(ea);
    }
    // Tested before empty, so a sheet whose content is not ready shows the cloud icon and not the
    // text for an empty sheet.
    if (!c->content_ready) {
      const bool big = plat::ppi_of(m_form) >= 144;
      const TznImageArray& list = big ? images()->clouddownload_2x() : images()->clouddownload();
      const QImage icon = list.value(theme_mgr()->is_dark() ? 1 : 0);
      if (!icon.isNull()) p.drawImage((fw - icon.width()) / 2, (fh - icon.height()) / 2, icon);
    } else if (c->empty) {
      p.setFont(ui_font(10, m_form));
      p.setPen(with_alpha(empty_text, ea));
      p.drawText(QRect(0, 0, fw, fh), Qt::AlignCenter, lang_res()->get(QStringLiteral("empty_sheet")));
    } else {
      draw_summary(p, c, text, ta, fw, fh);
    }
  }
  if (size == face.size()) return face;
  QImage target_img(size, QImage::Format_ARGB32);
  fill_background(target_img);
  QImage fitted;
  // If the stretching fails, the card's area shows plain background for this drawing.
  if (fit_bitmap32(face, fitted, size.width(), size.height())) {
    QPainter p(&target_img);
    p.drawImage(0, 0, fitted);
  }
  return target_img;
}

void TznSheetsView::draw_summary(QPainter& p, const TznSheetsViewSheet* c, const QColor& color, int alpha, int fw,
                                 int fh) {
  // At a scale of 1 the block is 220 by 90 in a card of 243 by 122: the text starts at x 14.5 and
  // runs from y 16 to 106.
  const int bw = scale(220), bh = scale(90);
  const qreal left = scale(3) + (fw - bw) / 2.0;
  qreal y = (fh - bh) / 2.0;
  const qreal bottom = y + bh;
  p.setPen(with_alpha(color, alpha));
  for (const TznSheetSummaryPara& para : c->summary) {
    if (y >= bottom) break;
    // Scaled for the card's own monitor, as the block and the card are.
    const QFont font = ui_font(10, m_form, para.bold);
    const QFontMetricsF fm(font);
    QTextLayout layout(para.text, font);
    QTextOption opt(Qt::AlignLeft);
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    // Whole lines only, as many as fit in the remaining height; the last one shown ends with an
    // ellipsis when text was cut.
    layout.beginLayout();
    QList<QTextLine> lines;
    qreal h = 0, measured_w = 0;
    bool cut = false;
    for (;;) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(bw);
      // h is the height used by this paragraph alone, y that of the ones before it. The 0.01 keeps
      // a line that fits exactly from being lost to rounding.
      if (h + line.height() > bottom - y + 0.01) {
        cut = true;
        break;
      }
      line.setPosition(QPointF(0, h));
      h += line.height();
      measured_w = std::max(measured_w, line.naturalTextWidth());
      lines << line;
    }
    layout.endLayout();
    if (measured_w <= 0 || lines.isEmpty()) break;
    p.setFont(font);
    for (int i = 0; i < lines.size(); ++i) {
      const QTextLine& line = lines[i];
      QString part = para.text.mid(line.textStart(), line.textLength());
      // Takes the rest of the paragraph and not just this line's part, since that part alone would
      // fit and get no ellipsis. simplified() turns line breaks into spaces first.
      if (cut && i == lines.size() - 1)
        part = fm.elidedText(para.text.mid(line.textStart()).simplified(), Qt::ElideRight, bw);
      else
        part = part.trimmed();
      p.drawText(QRectF(left, y + line.y(), bw, line.height()), Qt::AlignLeft | Qt::AlignVCenter, part);
    }
    y += h;
    if (cut) break;
  }
}

void TznSheetsView::draw_message(const QString& text) {
  draw_text(text, ui_font(12, m_form), colors()->gray_text(), 255, QRect(0, 0, width(), height()), QColor(), 0, true,
            true);
}

void TznSheetsView::draw_placeholder() {
  TznColors* pal = colors();
  int a = 255;
  const QColor fill = pal->sheet_card_placeholder(a);
  fill_round_rect(m_placeholder_rect, fill, a, scale(5), true, true);
  int pa = 255;
  const QColor plus = m_down_placehoder ? pal->sheet_card_plus_mousedown(pa)
                      : m_in_placehoder ? pal->sheet_card_plus_hover(pa)
                                        : pal->sheet_card_plus(pa);
  const int mid_x = width() / 2;
  const int mid_y = m_placeholder_rect.top() + m_placeholder_rect.height() / 2;
  const int half = scale(10);
  const qreal pw = scale(2);
  draw_line(QPointF(mid_x - half, mid_y), QPointF(mid_x + half, mid_y), pw, plus, pa, true);
  const int t = (m_placeholder_rect.height() - scale(20)) / 2 + m_placeholder_rect.top();
  // The upright stroke is drawn in two pieces with a gap for the level one, so a translucent
  // colour is not laid on twice where they cross. At a scale of 1 the pieces cover 61 to 70 and 72
  // to 81, and the level stroke 70 to 72.
  draw_line(QPointF(mid_x, t), QPointF(mid_x, t + scale(9)), pw, plus, pa, true);
  draw_line(QPointF(mid_x, t + scale(20)), QPointF(mid_x, t + scale(11)), pw, plus, pa, true);
}

// Returns the column's height, 396 for three cards at a scale of 1, or 0 when a message or the
// placeholder is drawn. y runs in list coordinates, and the scroll offset is taken off for the
// comparisons and the stored rectangles.
int TznSheetsView::draw_content() {
  if (m_sheet_ptrs.isEmpty()) {
    const int groups = sheet_model()->cur_groups_count();
    if (groups == 0)
      draw_message(lang_res()->get(QStringLiteral("no_group_sel")));
    else if (groups == 1)
      draw_placeholder();
    else
      draw_message(lang_res()->get(QStringLiteral("multiple_groups_sel")));
    return 0;
  }
  const int slot = scale(kSlot), card_h = scale(kCardH), offset = top_offset();
  int y = scale(kFirstTop);
  for (TznSheetsViewSheet* c : m_sheet_ptrs) {
    // With an offset of 140 the first card would end at 7 + 122 - 140 = -11 and is skipped, while
    // the second ends at 121 and is drawn.
    if (y + card_h - offset < 0) {
      c->rect_valid = false;
      y += slot;
      continue;
    }
    if (y - offset >= height()) {
      // Drawing stops here: this card and those below are not on screen.
      for (int i = m_sheet_ptrs.indexOf(c); i < m_sheet_ptrs.size(); ++i) m_sheet_ptrs[i]->rect_valid = false;
      break;
    }
    const QImage bmp = draw_sheet(c);
    const int x = (width() - bmp.width()) / 2;
    // Cards grow about their middle: one of 122 is moved down by 2, one of 126 by 0, so both are
    // centred at y + 63.
    const int nudge = std::max(0, (scale(126) - bmp.height()) / 2);
    draw_bitmap(bmp, x, y + nudge);
    // The corners are inclusive, hence the -1. The width follows the drawn size, but the height
    // stays that of a normal card, also while it is enlarged.
    c->rect = QRect(QPoint(x, y + nudge - offset), QPoint(width() - x - 1, y + nudge + card_h - offset - 1));
    c->rect_valid = true;
    if (m_dragging_over_y >= 0 && m_dragging_over_y >= c->rect.top() - scale(10) &&
        m_dragging_over_y <= c->rect.bottom() + 1) {
      // The upper half of a card puts the line above it, the lower half below. At a scale of 1
      // without scrolling, the line below the first card is at 131 + 5 = 136 and the one above the
      // second at 141 - 5 = 136, so neighbours agree on one place.
      const int ly = m_dragging_over_y < c->rect.top() + card_h / 2 ? c->rect.top() - scale(5)
                                                                     : c->rect.bottom() + 1 + scale(5);
      draw_line(QPointF(c->rect.left(), ly), QPointF(c->rect.right() + 1, ly), 1,
                colors()->sheet_card_selected_focus_background(), 255, true);
    }
    y += slot;
  }
  return int(m_sheet_ptrs.size()) * slot;
}
