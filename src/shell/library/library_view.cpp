/*
 * Lays out the folder tree and the card list, passes calls between them and the workspace, and
 * runs two small state machines on top: the dimming overlay and the mouse drag. Both are driven
 * from eventFilter, which watches the two lists and the overlay, and the whole application while a
 * drag runs. A drag goes from drag_started through drag_moved to end_drag or cancel_drag. Dimming
 * goes from arm_dimming through show_overlay to fade_tick, and hide_overlay undoes it. The lists
 * are held in guarded pointers that read null once a list is gone, so most calls check them first.
 */
#include "shell/library/library_view.h"

#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include <QApplication>
#include <QGuiApplication>
#include <QResizeEvent>

#include "foundation/delay.h"
#include "foundation/messages.h"
#include "foundation/theme.h"
#include "foundation/ui/controls.h"
#include "foundation/ui/cursor.h"
#include "foundation/ui/timer_driver.h"
#include "foundation/utils.h"
#include "store/library_ids.h"

namespace {
// Exactly "1" counts as set: "true", "0" or a null dictionary all read as false.
bool flag(const TznStringDict* d, const char* key) {
  return d && d->value(QString::fromLatin1(key)) == QLatin1String("1");
}
// A message sent without a payload gives a null dictionary; this turns it into an empty string, so
// route_message needs no check of its own.
QString value(const TznStringDict* d, const char* key) { return d ? d->value(QString::fromLatin1(key)) : QString(); }
}  // namespace

TznLibraryView::TznLibraryView(QWidget* owner, QWidget* form) : QWidget(owner), m_form(form) {
  // Owner of the pending dimming call; cancel_dimming deletes and replaces it, so one exists from
  // the start.
  m_dim_context = new QObject(this);
  m_groups_view = TznBaseView::create<TznGroupsView>(this, form);
  m_groups_view->set_delegate(this);
  m_sheets_view = TznBaseView::create<TznSheetsView>(this, form);
  m_sheets_view->set_delegate(this);
  // Not laid out before both lists have loaded.
  m_groups_view->setGeometry(0, 0, 0, 0);
  m_sheets_view->setGeometry(0, 0, 0, 0);
  m_alpha_panel = new TznAlphaPanel(this);
  m_alpha_panel->hide();
  // The overlay has to lie above both lists, or it would neither tint them nor receive the pointer
  // events that eventFilter uses to remove it.
  m_alpha_panel->raise();
  // Without tracking, Qt sends mouse moves only while a button is down, and a plain move over the
  // dimmed pane would not bring it back.
  m_alpha_panel->setMouseTracking(true);
  m_alpha_panel->setAcceptDrops(true);
  m_alpha_panel->installEventFilter(this);
  m_groups_view->installEventFilter(this);
  m_sheets_view->installEventFilter(this);
  m_animation_timer = new TznUiTimer(this, 25);
  // The ticks only sample the fade: fade_tick works from elapsed time, so late or missed ticks
  // make it coarser but not longer.
  m_animation_timer->set_on_timer([this] { fade_tick(); });
  // Leaving the active state can pass through several states, such as inactive and then hidden.
  // The m_app_active check lets the first of them deactivate the pane and ignores the rest.
  QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    if (s == Qt::ApplicationActive)
      app_activate();
    else if (m_app_active)
      app_deactivate(QCoreApplication::closingDown());
  });
  // Has to follow the creation of the overlay, which theme_changed uses without a null check.
  theme_changed();
}

TznLibraryView::~TznLibraryView() {
  // fade_tick uses the overlay unchecked, so the timer stops before the overlay is deleted.
  if (m_animation_timer) m_animation_timer->stop();
  if (m_drag_filtering) qApp->removeEventFilter(this);
  m_drag_filtering = false;
  delete m_alpha_panel;
  m_alpha_panel = nullptr;
  // A view being destroyed still sends events to our filter: it must no longer be known as a
  // view by then, or the filter would call into what is left of it.
  TznSheetsView* sv = m_sheets_view;
  m_sheets_view = nullptr;
  delete sv;
  TznGroupsView* gv = m_groups_view;
  m_groups_view = nullptr;
  delete gv;
}

void TznLibraryView::route_message(int msg) {
  // The payload belongs to the message now being sent, so it is read here, during the call, and
  // may be null.
  const TznStringDict* d = message_bus().userinfo();
  switch (msg) {
    case MSG_GROUPS_CHANGED:
      reload_groups();
      break;
    case MSG_SHEETS_LOADED:
      reload_sheets(value(d, "select"), flag(d, "for_search"), flag(d, "focus_editor"), flag(d, "keep_pos"));
      break;
    case MSG_SHEETS_RESORTED:
      resort_sheets(flag(d, "visible_sel"));
      break;
    // These three messages differ in cause but carry the same "guid" key, and redrawing that one
    // card answers each of them.
    case MSG_SHEET_RELOADED:
    case MSG_SHEET_SET:
    case MSG_SHEET_SUMMARY_CHANGED:
      refresh_sheet(value(d, "guid"));
      break;
    case MSG_SHEET_DOWNLOAD_STARTED:
      downloading_start();
      break;
    case MSG_SHEET_DOWNLOAD_DONE:
      downloading_end();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- forwarding

#define VELLO_TO_TREE(name) \
  void TznLibraryView::name() {       \
    if (m_groups_view) m_groups_view->name(); \
  }
// Each line defines a method that calls the tree's method of the same name and does nothing once
// the tree is gone. The edit commands go to the tree here; the card list has its own
// sel_all_sheets.
VELLO_TO_TREE(reload_groups)
VELLO_TO_TREE(new_group)
VELLO_TO_TREE(show_intro)
VELLO_TO_TREE(search)
VELLO_TO_TREE(lang_changed)
VELLO_TO_TREE(downloading_start)
VELLO_TO_TREE(downloading_end)
VELLO_TO_TREE(undo)
VELLO_TO_TREE(redo)
VELLO_TO_TREE(cut)
VELLO_TO_TREE(copy)
VELLO_TO_TREE(paste)
VELLO_TO_TREE(delete_)
VELLO_TO_TREE(sel_all)
#undef VELLO_TO_TREE
#define VELLO_TREE_BOOL(name) \
  bool TznLibraryView::name() const { return m_groups_view && m_groups_view->name(); }
VELLO_TREE_BOOL(has_focused_edit)
VELLO_TREE_BOOL(can_undo)
VELLO_TREE_BOOL(can_redo)
VELLO_TREE_BOOL(can_copy)
VELLO_TREE_BOOL(can_paste)
#undef VELLO_TREE_BOOL

void TznLibraryView::clear_groups_and_sheets() {
  if (m_groups_view) m_groups_view->clear();
  if (m_sheets_view) m_sheets_view->clear();
}

void TznLibraryView::reload_sheets(const QString& select_sheets, bool for_search, bool focus_editor, bool keep_pos) {
  if (m_sheets_view) m_sheets_view->reload_sheets(select_sheets, for_search, focus_editor, keep_pos);
}
void TznLibraryView::resort_sheets(bool visible_sel) {
  if (m_sheets_view) m_sheets_view->resort_sheets(visible_sel);
}
void TznLibraryView::refresh_sheet(const QString& guid) {
  if (m_sheets_view) m_sheets_view->refresh_sheet(guid);
}
void TznLibraryView::new_sheet() {
  if (m_sheets_view) m_sheets_view->new_sheet();
}
void TznLibraryView::prev_sheet() {
  if (m_sheets_view) m_sheets_view->prev_sheet();
}
void TznLibraryView::next_sheet() {
  if (m_sheets_view) m_sheets_view->next_sheet();
}
bool TznLibraryView::has_seleted_sheet() const { return m_sheets_view && m_sheets_view->has_seleted_sheet(); }
void TznLibraryView::sel_all_sheets() {
  if (m_sheets_view) m_sheets_view->sel_all();
}
// Returns false when there is no card list, the same answer as for a key the list did not use.
bool TznLibraryView::process_key_press(int key) { return m_sheets_view && m_sheets_view->process_key_press(key); }
bool TznLibraryView::sheet_list_focused() const { return m_sheets_view && m_sheets_view->hasFocus(); }

void TznLibraryView::make_selected_visible() {
  if (m_groups_view) m_groups_view->make_selected_group_visible();
  if (m_sheets_view) m_sheets_view->make_selected_item_visible();
}

void TznLibraryView::theme_changed() {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, colors()->library_background());
  setPalette(pal);
  // The overlay has the pane's own background colour, so raising its alpha makes the lists seem to
  // fade into the background.
  m_alpha_panel->set_color(colors()->library_background());
  if (m_groups_view) m_groups_view->theme_changed();
  if (m_sheets_view) m_sheets_view->theme_changed();
}

void TznLibraryView::ppi_changed() {
  update();
  if (m_groups_view) m_groups_view->ppi_changed();
  if (m_sheets_view) m_sheets_view->ppi_changed();
}

void TznLibraryView::set_blurred(bool blurred) {
  if (m_groups_view) m_groups_view->set_blurred(blurred);
  if (m_sheets_view) m_sheets_view->set_blurred(blurred);
}

// ---------------------------------------------------------------- layout

void TznLibraryView::place_controls() {
  m_alpha_panel->setGeometry(rect());
  if (!lists_loaded() || !m_groups_view || !m_sheets_view) return;
  const int cards = scale(261, m_form);
  m_groups_view->setGeometry(0, 0, std::max(0, width() - cards), height());
  m_sheets_view->setGeometry(width() - cards, 0, cards, height());
  m_groups_view->place_controls();
  m_sheets_view->place_controls();
}

void TznLibraryView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  place_controls();
}

bool TznLibraryView::hit_transparent(QPoint local) const {
  for (const TznBaseView* v : {static_cast<const TznBaseView*>(m_groups_view.data()),
                               static_cast<const TznBaseView*>(m_sheets_view.data())}) {
    if (!v || !v->geometry().contains(local)) continue;
    // Each list judges the point in its own coordinates: with the card list starting at x 539, the
    // pane's point (600, 40) becomes (61, 40).
    const QPoint p = local - v->pos();
    if (v == m_groups_view) return m_groups_view->hit_transparent(p);
    return m_sheets_view->hit_transparent(p);
  }
  return true;
}

// ---------------------------------------------------------------- delegates

void TznLibraryView::groups_view_mouse_move(int x, int y) {
  if (m_delegate) m_delegate->library_view_mouse_move(x, y);
}
void TznLibraryView::groups_view_new_sheet() { new_sheet(); }
// The tree knows the target group but the card list does the importing, so the request crosses
// over here.
void TznLibraryView::groups_view_import_files(const QStringList& files, const QString& to_group) {
  if (m_sheets_view) m_sheets_view->import_vello_files(files, to_group);
}
// The dragged cards belong to the card list, so it answers for the tree. Without a card list
// nothing can be moved.
bool TznLibraryView::groups_view_dragging_sheets_can_be_moved() {
  return m_sheets_view && m_sheets_view->dragging_sheets_can_be_moved();
}
QStringList TznLibraryView::groups_view_dropping_sheets() {
  return m_sheets_view ? m_sheets_view->dropping_sheets() : QStringList();
}
void TznLibraryView::groups_view_focus_changed() {
  if (m_delegate) m_delegate->library_view_focus_changed();
}
void TznLibraryView::groups_view_loaded() {
  m_groups_loaded = true;
  loaded_one();
}
void TznLibraryView::sheets_view_refresh_editor() {
  if (m_delegate) m_delegate->library_view_focus_editor();
}
void TznLibraryView::sheets_view_mouse_move(int x, int y) {
  if (m_delegate) m_delegate->library_view_mouse_move(x, y);
}
void TznLibraryView::sheets_view_drag_started() { drag_started(m_sheets_view); }
void TznLibraryView::groups_view_drag_started() { drag_started(m_groups_view); }

void TznLibraryView::sheets_view_drag_ended() {
  if (m_groups_view) m_groups_view->sheets_dragend();
}
void TznLibraryView::sheets_view_loaded() {
  m_sheets_loaded = true;
  loaded_one();
}
// Stops only a dimming that is still waiting; an overlay already on screen stays until
// hide_overlay runs.
void TznLibraryView::sheets_view_got_focus() { cancel_dimming(); }

// The lists may finish in either order, and the second one gets past the first check. The report
// is made once in the pane's life, so later reloads do not repeat it. Layout comes first, so the
// delegate finds both lists in place.
void TznLibraryView::loaded_one() {
  if (!lists_loaded() || m_reported_loaded) return;
  m_reported_loaded = true;
  place_controls();
  if (m_delegate) m_delegate->library_view_loaded();
}

// ---------------------------------------------------------------- dimming

bool TznLibraryView::overlay_shown() const { return m_alpha_panel && m_alpha_panel->isVisible(); }

// A visible overlay is left as it is, so switching away from the application in mid-fade lets the
// fade run on instead of restarting it or jumping to the end.
void TznLibraryView::show_overlay(bool animated) {
  if (!is_win8_or_later() || m_alpha_panel->isVisible()) return;
  m_alpha_panel->setGeometry(rect());
  m_alpha_panel->raise();
  // Taken before the overlay is shown, because showing a widget under the pointer can itself cause
  // an Enter event. eventFilter compares with this point to tell that event from a real movement.
  m_overlay_cursor = ui_cursor_pos();
  if (animated) {
    // Set before show, so the overlay does not flash at the alpha left from its last use.
    m_alpha_panel->set_alpha(0);
    m_alpha_panel->show();
    m_animation_start_tc = tick_count_ms();
    m_animation_timer->start();
  } else {
    m_alpha_panel->set_alpha(kLibraryOverlayAlpha);
    m_alpha_panel->show();
  }
}

void TznLibraryView::hide_overlay() {
  // A tick after hiding would go on changing the alpha of an overlay that is no longer shown.
  m_animation_timer->stop();
  m_alpha_panel->hide();
}

void TznLibraryView::fade_tick() {
  // A drag needs the lists in clear view, so one that starts during the fade removes the overlay.
  if ((m_groups_view && m_groups_view->dragging_started()) || (m_sheets_view && m_sheets_view->dragging_started())) {
    hide_overlay();
    return;
  }
  const qint64 e = tick_count_ms() - m_animation_start_tc;
  if (e < kLibraryFadeMs) {
    // Linear in time: 1000 ms into the 2000 ms fade gives 0.5 * 77, cut down to 38. From 2000 ms
    // on the alpha is held at exactly 77, however late the tick comes.
    m_alpha_panel->set_alpha(int(double(e) / kLibraryFadeMs * kLibraryOverlayAlpha));
  } else {
    m_alpha_panel->set_alpha(kLibraryOverlayAlpha);
    m_animation_timer->stop();
  }
}

void TznLibraryView::dim_delayed() { show_overlay(true); }

void TznLibraryView::arm_dimming() {
  // Dropping the earlier call first means the second is counted from the latest trigger, and
  // repeated triggers do not pile up.
  cancel_dimming();
  delay().run(m_dim_context, [this] { dim_delayed(); }, 1000);
}

void TznLibraryView::cancel_dimming() {
  // The context holds only this call: replacing it cancels the pending one.
  delete m_dim_context;
  m_dim_context = new QObject(this);
}

bool TznLibraryView::a_list_has_focus() const {
  if (m_sheets_view && m_sheets_view->hasFocus()) return true;
  // hasFocus is false for the tree while a child editor inside it has the focus, so its edit boxes
  // are asked about separately.
  if (m_groups_view && (m_groups_view->hasFocus() || m_groups_view->has_focused_edit())) return true;
  return false;
}

void TznLibraryView::lost_focus() {
  if (isVisible()) arm_dimming();
}

void TznLibraryView::leaveEvent(QEvent* e) {
  QWidget::leaveEvent(e);
  const int m = scale(10, m_form);
  // A leave event can come while the pointer is still over the pane, for instance when another
  // window opens above it, and then nothing is armed. The margin makes positions near the edge
  // count as outside: at a scale of 1 and a width of 800 the inner part spans 10 to 789, so a
  // pointer at 795 has left.
  const QRect inner = rect().adjusted(m, m, -m, -m);
  if (inner.contains(mapFromGlobal(ui_cursor_pos()))) return;
  if (!a_list_has_focus()) arm_dimming();
}

void TznLibraryView::app_activate() {
  m_app_active = true;
  // Without an overlay there is nothing to restore, and a dimming already waiting keeps its time.
  if (!overlay_shown()) return;
  hide_overlay();
  if (!a_list_has_focus()) arm_dimming();
}

void TznLibraryView::app_deactivate(bool closing) {
  if (m_groups_view) m_groups_view->app_deactivate();
  // Cleared even when closing. While it is false, eventFilter ignores pointer movement over the
  // overlay, so a background window stays dimmed.
  m_app_active = false;
  if (!closing) show_overlay(false);
}

void TznLibraryView::become_normal() {
  if (overlay_shown()) hide_overlay();
}

// ---------------------------------------------------------------- the drag of cards and folders

namespace {
QStringList vello_files_of(const QMimeData* data) {
  QStringList out;
  if (!data || !data->hasUrls()) return out;
  for (const QUrl& u : data->urls()) {
    const QString f = u.toLocalFile();  // a local path as given: never split or trimmed
    if (!f.isEmpty() && f.endsWith(QStringLiteral(".vello"), Qt::CaseInsensitive)) out << f;
  }
  return out;
}
}  // namespace

bool TznLibraryView::drag_running() const {
  return (m_sheets_view && m_sheets_view->dragging_started()) || (m_groups_view && m_groups_view->dragging_started());
}

// The source list holds the mouse for the whole drag, so the other list gets no mouse events of
// its own. The screen point is therefore mapped into both lists, and the one under it gets the
// call. Cards can go to either list, folders only to the tree; a list the pointer is not over is
// told that the drag has left.
void TznLibraryView::drag_moved(QPoint global, bool drop) {
  TznSheetsView* sv = m_sheets_view;
  TznGroupsView* gv = m_groups_view;
  if (!sv || !gv) return;
  const QPoint in_sheets = sv->mapFromGlobal(global);
  const QPoint in_groups = gv->mapFromGlobal(global);
  const bool over_sheets = sv->isVisible() && sv->rect().contains(in_sheets);
  const bool over_groups = gv->isVisible() && gv->rect().contains(in_groups);
  if (sv->dragging_started()) {
    if (over_sheets) {
      gv->drag_leave();
      drop ? (void)sv->drop(in_sheets) : (void)sv->drag_over(in_sheets);
    } else if (over_groups) {
      sv->drag_leave();
      drop ? (void)gv->sheets_drop(in_groups) : (void)gv->sheets_drag_over(in_groups);
    } else {
      sv->drag_leave();
      gv->drag_leave();
    }
  } else if (gv->dragging_started()) {
    if (over_groups) drop ? (void)gv->drop(in_groups) : (void)gv->drag_over(in_groups);
    else gv->drag_leave();
  }
  // Comes after the drop call, so the receiving list still sees its drag as running. A release
  // outside both lists also lands here and ends the drag without a drop.
  if (drop) end_drag();
}

void TznLibraryView::drag_started(QWidget* source) {
  m_drag_source = source;
  // Escape and a lost grab end the drag wherever the focus is: the filter sees every event.
  if (!m_drag_filtering) {
    m_drag_filtering = true;
    qApp->installEventFilter(this);
  }
}

// A source list deleted in mid-drag counts as lost too, since its guarded pointer then reads null.
bool TznLibraryView::drag_grab_lost() const {
  // Another widget took the mouse, the list was hidden (which releases it) or a menu opened.
  return !m_drag_source || QWidget::mouseGrabber() != m_drag_source || QApplication::activePopupWidget();
}

void TznLibraryView::end_drag() {
  // The filter and flags are reset before the lists are told, so events sent from inside
  // end_dragging no longer pass the application-wide filter or the lost-grab test in drag_event.
  qApp->removeEventFilter(this);
  m_drag_filtering = false;
  m_swallow_release = false;
  m_drag_source.clear();
  // Both views' drags end, whichever of them started.
  if (m_sheets_view && m_sheets_view->dragging_started()) m_sheets_view->end_dragging();
  if (m_groups_view) m_groups_view->end_dragging();
}

void TznLibraryView::cancel_drag() {
  // Has to come first: end_drag clears the very flag and filter that are set again below.
  end_drag();
  // The button is still down: its release ends the gesture and is no click on what lies under it.
  if (QApplication::mouseButtons() & Qt::LeftButton) {
    m_swallow_release = true;
    m_drag_filtering = true;
    qApp->installEventFilter(this);
  }
}

bool TznLibraryView::drag_event(QObject* watched, QEvent* e) {
  // After a cancelled drag, the next press or release ends the waiting. A release over a list is
  // consumed; a press is let through, because it means the old release never arrived here and a
  // new click has begun.
  if (m_swallow_release && !drag_running() &&
      (e->type() == QEvent::MouseButtonRelease || e->type() == QEvent::MouseButtonPress)) {
    m_swallow_release = false;
    qApp->removeEventFilter(this);
    m_drag_filtering = false;
    return e->type() == QEvent::MouseButtonRelease && (watched == m_sheets_view || watched == m_groups_view);
  }
  // Tested on every event that reaches the filter, so a lost grab is noticed at the next event of
  // any kind. That event is then passed on as usual.
  if (m_drag_filtering && drag_running() && drag_grab_lost()) {
    cancel_drag();
    return false;
  }
  switch (e->type()) {
    case QEvent::MouseMove:
      if (watched != m_sheets_view && watched != m_groups_view) return false;
      // Until a drag has really started, moves go through to the list, which needs them to start
      // one.
      if (!drag_running()) return false;
      drag_moved(static_cast<QMouseEvent*>(e)->globalPosition().toPoint(), false);
      return true;
    case QEvent::MouseButtonRelease:
      if (watched != m_sheets_view && watched != m_groups_view) return false;
      if (!drag_running()) {
        if (m_groups_view) m_groups_view->end_dragging();  // a drag that was refused at its start
        return false;
      }
      drag_moved(static_cast<QMouseEvent*>(e)->globalPosition().toPoint(), true);
      return true;
    case QEvent::KeyPress:
      if (!drag_running() || static_cast<QKeyEvent*>(e)->key() != Qt::Key_Escape) return false;
      cancel_drag();
      return true;
    case QEvent::UngrabMouse:
    case QEvent::ApplicationDeactivate:
      if (drag_running()) cancel_drag();
      // Not consumed: other objects still have to learn of the lost grab or the deactivation.
      return false;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      if (watched != m_sheets_view && watched != m_groups_view) return false;
      auto* de = static_cast<QDropEvent*>(e);
      // From here on it is a system drag of files, unrelated to drag_running. The card list takes
      // them at any point, the tree only over a row of type 0 that is none of the three fixed
      // groups. The test is repeated on each move, so the answer changes from row to row.
      bool ok = !vello_files_of(de->mimeData()).isEmpty();
      if (ok && watched == m_groups_view) {
        TznGroupsViewGroup* row = m_groups_view->group_at(de->position().toPoint());
        ok = row && row->f_type == 0 && row->guid != GROUP_ALL && row->guid != GROUP_SEARCH &&
             row->guid != GROUP_INTRODUCTION;
      }
      if (ok) de->acceptProposedAction();
      else de->ignore();
      return true;
    }
    case QEvent::Drop: {
      if (watched != m_sheets_view && watched != m_groups_view) return false;
      auto* de = static_cast<QDropEvent*>(e);
      const QStringList files = vello_files_of(de->mimeData());
      if (files.isEmpty()) {
        de->ignore();
        return true;
      }
      de->acceptProposedAction();
      if (watched == m_sheets_view) m_sheets_view->drop_files(files, de->position().toPoint());
      else m_groups_view->drop_files(files, de->position().toPoint());
      return true;
    }
    default:
      return false;
  }
}

bool TznLibraryView::eventFilter(QObject* watched, QEvent* e) {
  // The drag logic goes first, since a running drag has a claim on events of every widget, the
  // overlay included.
  if (drag_event(watched, e)) return true;
  if (watched == m_alpha_panel) {
    switch (e->type()) {
      case QEvent::Enter:
      case QEvent::MouseMove:
        // Showing the overlay under a resting pointer is no movement of the mouse.
        if (m_app_active && overlay_shown() && ui_cursor_pos() != m_overlay_cursor) hide_overlay();
        break;
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* de = static_cast<QDropEvent*>(e);
        if (!vello_files_of(de->mimeData()).isEmpty()) {
          de->acceptProposedAction();  // exchange files dropped on the dimmed pane import as on the list
          return true;
        }
        // Other content is refused, but the overlay goes away so that the lists beneath are
        // uncovered for the rest of the drag.
        hide_overlay();
        e->ignore();
        return true;
      }
      case QEvent::Drop: {
        auto* de = static_cast<QDropEvent*>(e);
        const QStringList files = vello_files_of(de->mimeData());
        if (!files.isEmpty() && m_sheets_view) {
          de->acceptProposedAction();
          m_sheets_view->import_vello_sheets(files, QString(), -1);
        }
        hide_overlay();
        return true;
      }
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, e);
}
