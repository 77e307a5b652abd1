// The folder tree's commands, edit popup and drag and drop: the folder context menu, new
// folders, renaming in the edit popup, sorting, the trash, hiding the introduction and the
// steps of a drag of folders (and of cards over the tree).
//
// Commands look their folders up again after every box, wait or hand-off: a reload of the
// model frees every entry.
#include <QMenu>
#include <QPointer>

#include "foundation/langres.h"
#include "foundation/options.h"
#include "foundation/ui/menu_utils.h"
#include "foundation/ui/msgbox.h"
#include "foundation/ui/timer_driver.h"
#include "shell/library/groups_view.h"
#include "store/group.h"
#include "store/groups.h"
#include "store/library_ids.h"
#include "store/sheets.h"
#include "store/sync_requests.h"

namespace {

// These are positions in menu->actions(). The separator counts as an action and holds position 3,
// so the numbers jump from 2 to 4. They must change together with the order in which
// create_groups_menu adds its items.
constexpr int kMenuNew = 0, kMenuEdit = 1, kMenuSort = 2, kMenuTrash = 4, kMenuHide = 5, kMenuEmpty = 6,
              kMenuPutback = 7, kMenuErase = 8;

// dragging_groups_can_be_moved refuses a drag that holds any of these ids.
bool is_pseudo_id(const QString& g) {
  return g == GROUP_ALL || g == GROUP_SEARCH || g == GROUP_INBOX || g == GROUP_TRASH || g == GROUP_INTRODUCTION;
}
}  // namespace

// The items are built without text; set_groups_menu gives them their captions and handlers.
QMenu* create_groups_menu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->addAction(QString());
  menu->addAction(QString());
  QMenu* sort = menu->addMenu(QString());
  for (int i = 0; i < 4; ++i) sort->addAction(QString())->setCheckable(true);
  menu->addSeparator();
  // Together with the four entries above this makes nine, the number that set_groups_menu and
  // popup_menu require before they index into the list.
  for (int i = 4; i <= 8; ++i) menu->addAction(QString());
  return menu;
}

// ---------------------------------------------------------------- context menu

void TznGroupsView::set_groups_menu(QMenu* menu) {
  m_menu = menu;
  m_menu_items.clear();
  m_sort_items.clear();
  if (!menu) return;
  m_menu_items = menu->actions();
  // A shorter menu stays in m_menu but gets no handlers, and popup_menu refuses to open it by the
  // same test.
  if (m_menu_items.size() < 9) return;
  if (QMenu* sort = m_menu_items[kMenuSort]->menu()) m_sort_items = sort->actions();
  menu_utils()->init_menu(menu);
  auto caption = [](const char* key, bool dots) -> QString { return text_of(key) + (dots ? QStringLiteral("...") : QString()); };
  menu_utils()->init_menuitem(m_menu_items[kMenuNew], caption("menu_new_group", true));
  menu_utils()->init_menuitem(m_menu_items[kMenuEdit], caption("menu_edit_group", true));
  menu_utils()->init_menuitem(m_menu_items[kMenuSort], caption("menu_sort_group", false));
  menu_utils()->init_menuitem(m_menu_items[kMenuTrash], caption("menu_del_group", true));
  menu_utils()->init_menuitem(m_menu_items[kMenuHide], caption("menu_hide", false));
  menu_utils()->init_menuitem(m_menu_items[kMenuEmpty], caption("menu_clean_trash", true));
  menu_utils()->init_menuitem(m_menu_items[kMenuPutback], caption("menu_put_back", false));
  menu_utils()->init_menuitem(m_menu_items[kMenuErase], caption("menu_erase", true));
  const char* const sort_keys[] = {"menu_sort_manually", "menu_sort_title", "menu_sort_modification",
                                   "menu_sort_creation"};
  // The window hands the menu over again when the language changes: one handler per item.
  for (QAction* a : std::as_const(m_menu_items)) QObject::disconnect(a, &QAction::triggered, this, nullptr);
  for (QAction* a : std::as_const(m_sort_items)) QObject::disconnect(a, &QAction::triggered, this, nullptr);
  for (int i = 0; i < m_sort_items.size() && i < 4; ++i) {
    menu_utils()->init_menuitem(m_sort_items[i], caption(sort_keys[i], false));
    m_sort_items[i]->setCheckable(true);
    // The position in the submenu doubles as the sort type: the third item passes 2 to sort_group,
    // and menu_popup checks the third item when the stored type is 2.
    QObject::connect(m_sort_items[i], &QAction::triggered, this, [this, i] {
      const QStringList t = target_groups(true);
      if (t.size() == 1) sort_group(t.first(), i);
    });
  }
  auto on = [this](int index, std::function<void()> fn) {
    QObject::connect(m_menu_items[index], &QAction::triggered, this, std::move(fn));
  };
  // value(0) yields an empty string when the right click hit no row, and create_group then makes a
  // top-level folder.
  on(kMenuNew, [this] { create_group(target_groups(true).value(0)); });
  on(kMenuEdit, [this] {
    const QStringList t = target_groups(true);
    if (t.size() == 1) edit_group(t.first());
  });
  on(kMenuTrash, [this] { trash_groups(); });
  on(kMenuHide, [this] { hide_intro(); });
  on(kMenuEmpty, [this] { empty_trash(); });
  on(kMenuPutback, [this] { putback_groups(); });
  on(kMenuErase, [this] { erase_groups(); });
  menu_utils()->register_menu_callback(menu, this, [this] { menu_closed(); });
}

// With a right click, the whole selection is the target only if the clicked row belongs to it.
// With A and B selected, a click on B gives A and B in build order, while a click on C gives C
// alone. If the clicked row is gone, the list is empty.
QStringList TznGroupsView::target_groups(bool with_right_click) {
  QStringList out;
  if (with_right_click) {
    if (!m_right_click_group.isEmpty() && row_by_guid(m_right_click_group))
      out = m_selected_groups.contains(m_right_click_group) ? selected_guids() : QStringList{m_right_click_group};
  } else {
    out = selected_guids();
  }
  // The marks are replaced even when the result is empty, so that those of an earlier command do
  // not linger.
  m_apply_groups.clear();
  for (int i = 0; i < out.size(); ++i) m_apply_groups.insert(out[i], i);
  update();
  return out;
}

void TznGroupsView::popup_menu(QPoint global) {
  if (!m_menu || m_menu_items.size() < 9) return;
  m_draw_apply = true;
  menu_popup();
  menu_utils()->popup_menu(m_menu);
  // QMenu::popup returns at once, so m_draw_apply cannot be reset here; the callback registered in
  // set_groups_menu does it through menu_closed.
  m_menu->popup(global);
}

// Hides every item, sorts the targets into kinds and shows the items that fit the mix. An ordinary
// folder together with a trashed one fits no branch, so nothing is shown for that pair.
void TznGroupsView::menu_popup() {
  const QStringList targets = target_groups(true);
  for (QAction* a : std::as_const(m_menu_items))
    if (!a->isSeparator()) a->setVisible(false);
  auto show = [this](int index) { m_menu_items[index]->setVisible(true); };
  if (targets.isEmpty()) {
    show(kMenuNew);
    return;
  }
  bool special = false, all_or_search = false, inbox = false, trash = false, intro = false, in_trash = false,
       normal = false;
  // The Trash row is tested before is_trash_group, so it sets trash and not in_trash, whatever
  // that call answers for it.
  for (const QString& g : targets) {
    if (g == GROUP_ALL || g == GROUP_SEARCH) all_or_search = true;
    else if (g == GROUP_INBOX) inbox = true;
    else if (g == GROUP_TRASH) trash = true;
    else if (g == GROUP_INTRODUCTION) intro = true;
    else if (group_tree()->is_trash_group(g)) in_trash = true;
    else normal = true;
  }
  special = all_or_search || intro;
  // This must come before the test of special, because the introduction sets special too and would
  // otherwise never get its Hide item.
  if (intro && !normal && !trash && !in_trash) show(kMenuHide);
  else if (special) return;
  else if (trash && !normal && !in_trash) show(kMenuEmpty);
  else if (in_trash && !normal && !trash) {
    show(kMenuPutback);
    show(kMenuErase);
  } else if (inbox && !normal && !in_trash && !trash) {
    show(kMenuSort);
  } else if (normal && !inbox && !trash && !in_trash) {
    show(kMenuTrash);
    if (targets.size() == 1) {
      show(kMenuNew);
      show(kMenuEdit);
      show(kMenuSort);
    }
  }
  if (targets.size() == 1) {
    const int st = group_tree()->get_group_sort_type_by_guid(targets.first());
    // Any type outside 1 to 3 counts as manual order: 2 checks the third item, 7 checks the first.
    const int checked = (st >= 1 && st <= 3) ? st : 0;
    for (int i = 0; i < m_sort_items.size(); ++i) m_sort_items[i]->setChecked(i == checked);
  }
}

// m_right_click_group is left alone here, since the item handlers resolve their targets through
// target_groups(true), which reads it.
void TznGroupsView::menu_closed() {
  m_draw_apply = false;
  update();
}

// ---------------------------------------------------------------- new folder, edit, sort

void TznGroupsView::new_group() {
  // With several folders selected, the first in build order becomes the parent; with none, no
  // folder is made.
  const QStringList sel = selected_guids();
  if (sel.isEmpty()) return;
  create_group(sel.first());
}

// Makes the folder in the model, waits for its row to appear and then opens the edit popup on it.
// The new folder is carried across the wait by guid, because the reload replaces the entries and
// rows.
void TznGroupsView::create_group(const QString& parent_guid) {
  QString parent = parent_guid;
  // An empty parent means the top level. Rows that cannot hold subfolders, trashed folders and
  // unknown guids all end up there instead of failing.
  if (parent == GROUP_INBOX || parent == GROUP_INTRODUCTION || parent == GROUP_ALL || parent == GROUP_SEARCH ||
      group_tree()->is_trash_group(parent) || !group_tree()->get_group_by_guid(parent))
    parent.clear();
  // The parent is expanded before the reload, so that the new row is not hidden inside a collapsed
  // folder.
  if (TznGroup* g = group_tree()->get_group_by_guid(parent)) g->set_expanded(true);
  const QString guid = group_tree()->new_group(text_of("default_group_name"), parent, QStringLiteral("icon-01"));
  // wait_reloaded pumps messages, during which the view can be destroyed. After it, no member may
  // be touched until alive has been tested; the other commands here follow the same pattern.
  QPointer<TznGroupsView> alive(this);
  wait_reloaded();
  if (!alive) return;
  request_sync(&IznSyncRequests::set_need_sync_groups_and_sheets);
  if (guid.isEmpty()) return;
  // The new row gets its place now, so that the popup can stand on it.
  if (TznGroupsViewGroup* row = row_by_guid(guid)) {
    make_group_visible(row);
    render_view();
  }
  edit_group(guid);
}

// The popup is placed over the row, so the row must have been laid out: without a valid rectangle,
// or for a folder that cannot be deleted, nothing opens. m_editing_group stays set until the form
// reports back through edit_group_form_edited or edit_group_form_cancelled.
void TznGroupsView::edit_group(const QString& guid) {
  TznGroup* g = group_tree()->get_group_by_guid(guid);
  TznGroupsViewGroup* row = row_by_guid(guid);
  if (!g || !g->can_delete() || !row || !row->rect_valid) return;
  m_editing_group = guid;
  update();
  // Row rectangles are in client coordinates while the form gets screen coordinates, so only the
  // corner is mapped and the size is kept. With scale(3) equal to 3, a row 240 wide gives 237.
  QRect r = row->rect.adjusted(0, 0, -scale(3), 0);
  r.moveTopLeft(mapToGlobal(r.topLeft()));
  show_edit_group_form(g, r, this);
}

void TznGroupsView::commit_edit_popup() { commit_edit_group_form(); }

// The screen position of the fixed footer's top edge: with a height of 600 and a footer of 40,
// local y 560 is mapped.
int TznGroupsView::edit_group_form_bottom_limit() { return mapToGlobal(QPoint(0, height() - fixed_footer())).y(); }

// An empty title ends the editing without storing anything, even if another icon was picked.
// Otherwise only the values that differ are written, and an edit that changes nothing asks for no
// sync.
void TznGroupsView::edit_group_form_edited(const QString& guid, const QString& title, const QString& icon_name) {
  m_editing_group.clear();
  update();
  if (title.isEmpty()) return;
  TznGroup* g = group_tree()->get_group_by_guid(guid);
  if (!g) return;
  // Set right after each write that went through, so a title stored before the icon write throws
  // still counts as a change.
  bool changed = false;
  try {
    if (g->title() != title) {
      g->set_title(title);
      changed = true;
    }
    if (!icon_name.isEmpty() && g->icon() != icon_name) {
      g->set_icon(icon_name);
      changed = true;
    }
  } catch (const std::exception& e) {
    // The store refused the write (a full disk, a lost lock): the folder keeps what is stored.
    qWarning("folder %s: the edit could not be stored: %s", qPrintable(guid), e.what());
    update_row(guid);
    show_msgbox(text_of("save_failed"), text_of("menu_edit_group"), TznMsgDlgType::error, {text_of("btn_ok")}, mbOK,
                msg_buttons({mbOK}));
  }
  if (!changed) return;
  update_row(guid);
  request_sync(&IznSyncRequests::set_need_sync_groups_and_sheets);
}

void TznGroupsView::edit_group_form_cancelled() {
  m_editing_group.clear();
  update();
}

// Brings one row in line with its model entry without a reload; a row or folder that no longer
// exists is ignored.
void TznGroupsView::update_row(const QString& guid) {
  TznGroupsViewGroup* row = row_by_guid(guid);
  TznGroup* g = group_tree()->get_group_by_guid(guid);
  if (!row || !g) return;
  row->title = g->title();
  row->image_index = images()->get_group_image_idx(g->icon_name());
  update();
}

void TznGroupsView::sort_group(const QString& guid, int sort_type) {
  TznGroup* g = group_tree()->get_group_by_guid(guid);
  // The inbox is not refused here, which matches menu_popup offering Sort for it.
  if (!g || guid == GROUP_ALL || guid == GROUP_SEARCH || group_tree()->is_trash_group(guid)) return;
  g->set_sort_type(sort_type);
  request_sync(&IznSyncRequests::set_need_sync_groups_and_sheets);
  // The selection is opened again because the folder just sorted may be among those shown.
  open_selected_groups();
}

// ---------------------------------------------------------------- trash, put back, erase

void TznGroupsView::select_after_trash(const QString& guid) {
  // The inbox stands in when the chosen folder has vanished in the meantime.
  TznGroup* g = group_tree()->get_group_by_guid(guid);
  if (!g) g = group_tree()->get_group_by_guid(GROUP_INBOX);
  if (!g) return;
  g->set_selected(true);
  // Expands every ancestor, so that the selected row is not hidden in a collapsed branch. The walk
  // ends at the first parent guid that yields no folder, which is how a top-level entry ends it.
  for (TznGroup* p = group_tree()->get_group_by_guid(g->parent_guid()); p;
       p = group_tree()->get_group_by_guid(p->parent_guid()))
    p->set_expanded(true);
}

// The folder to select next is worked out before anything moves, while the right-clicked one still
// has its neighbours, and is kept as a guid across the box. The moves and the new selection then
// go into the model, and one reload rebuilds the rows from it.
void TznGroupsView::trash_groups() {
  QStringList targets = target_groups(true);
  if (targets.isEmpty()) return;
  if (targets.size() > 1) group_tree()->remove_children(targets);
  // The folder selected afterwards.
  QString next = GROUP_INBOX;
  // The neighbour is taken relative to the right-clicked folder only. Among A, B and C, a click on
  // B picks C, and a click on C picks B. An only child gives way to its parent.
  if (TznGroup* rc = group_tree()->get_group_by_guid(m_right_click_group)) {
    const QList<TznGroup*>* siblings = nullptr;
    TznGroup* parent = group_tree()->get_group_by_guid(rc->parent_guid());
    if (parent) siblings = &parent->children();
    else siblings = &group_tree()->get_groups();
    const int i = siblings->indexOf(rc);
    if (parent && siblings->size() < 2) {
      next = parent->guid();
    } else if (i >= 0 && i + 1 < siblings->size()) {
      next = siblings->at(i + 1)->guid();
    } else if (i > 0) {
      next = siblings->at(i - 1)->guid();
    } else if (parent) {
      next = parent->guid();
    }
    // The list of siblings can contain separator entries, which are no folders to select.
    if (next == GROUP_SEPARATOR) next = GROUP_INBOX;
  }
  QPointer<TznGroupsView> alive(this);
  const int r = show_msgbox(text_of("delete_warning"), text_of("delete_confirm"), TznMsgDlgType::warning,
                            {text_of("delete_confirm"), text_of("btn_cancel")}, mbCancel, msg_buttons({mbOK, mbCancel}));
  // alive is tested first, because the view can go away while the box is open.
  if (!alive || r != mrOk) return;
  group_tree()->deselect_all_groups();
  for (const QString& guid : std::as_const(targets)) {
    TznGroup* g = group_tree()->get_group_by_guid(guid);
    // Folders that vanished, cannot be deleted or already lie in the trash are skipped one by one;
    // the rest still move.
    if (!g || !g->can_delete() || group_tree()->is_trash_group(guid)) continue;
    g->update_parent(GROUP_TRASH, group_tree()->get_prefer_rank_of_parent(GROUP_TRASH), true);
  }
  select_after_trash(next);
  group_tree()->reload_groups();
  wait_reloaded();
  if (!alive) return;
  request_sync(&IznSyncRequests::set_need_sync_groups_and_sheets);
  open_selected_groups();
}

// The restored folders become the new selection: everything is deselected first, then each folder
// that really returns is selected.
void TznGroupsView::putback_groups() {
  QStringList targets = target_groups(true);
  if (targets.isEmpty()) return;
  if (targets.size() > 1) group_tree()->remove_children(targets);
  group_tree()->deselect_all_groups();
  for (const QString& guid : std::as_const(targets)) {
    TznGroup* g = group_tree()->get_group_by_guid(guid);
    if (!g || !g->can_delete() || !group_tree()->is_trash_group(guid)) continue;
    const QString former = g->original_parent();
    // A former parent that is gone or itself in the trash: the folder returns to the top level.
    const bool keep = !former.isEmpty() && former != g->parent_guid() && group_tree()->get_group_by_guid(former) &&
                      !group_tree()->is_trash_group(former);
    // With a former parent A that exists outside the trash, the folder goes back under A at its
    // original rank. If A was trashed too, it gets that same rank at the top level.
    g->update_parent(keep ? former : QString(), g->original_rank(), false);
    g->set_selected(true);
  }
  QPointer<TznGroupsView> alive(this);
  group_tree()->reload_groups();
  // Asked for before the wait, so the request goes out even if the view is destroyed during it.
  request_sync(&IznSyncRequests::set_need_sync_groups_and_sheets);
  wait_reloaded();
  if (!alive) return;
  open_selected_groups();
}

// Runs without any targets as well; they only decide select_trash, which becomes true when at
// least one of them counts as trash.
void TznGroupsView::empty_trash() {
  const QStringList targets = target_groups(true);
  QPointer<TznGroupsView> alive(this);
  const int r = show_msgbox(text_of("empty_trash_warning"), text_of("empty_trash_confirm"), TznMsgDlgType::warning,
                            {text_of("empty_trash_confirm"), text_of("btn_cancel")}, mbCancel,
                            msg_buttons({mbOK, mbCancel}));
  if (!alive || r != mrOk) return;
  bool select_trash = false;
  for (const QString& g : targets)
    if (group_tree()->is_trash_group(g)) select_trash = true;
  group_tree()->empty_trash(select_trash);
  wait_reloaded();
  if (!alive) return;
  request_sync(&IznSyncRequests::set_need_sync_empty_trash);
  open_selected_groups();
}

void TznGroupsView::erase_groups() {
  QStringList targets = target_groups(true);
  if (targets.isEmpty()) return;
  if (targets.size() > 1) group_tree()->remove_children(targets);
  // All or nothing, unlike trash_groups: one target that cannot be deleted, lies outside the trash
  // or is the Trash row itself cancels the command before the box appears. A guid without an entry
  // passes here and is dropped after the box.
  for (const QString& guid : std::as_const(targets)) {
    TznGroup* g = group_tree()->get_group_by_guid(guid);
    if (g && (!g->can_delete() || !group_tree()->is_trash_group(guid) || guid == GROUP_TRASH)) return;
  }
  QPointer<TznGroupsView> alive(this);
  const int r = show_msgbox(text_of("erase_warning"), text_of("erase_confirm"), TznMsgDlgType::warning,
                            {text_of("erase_confirm"), text_of("btn_cancel")}, mbCancel, msg_buttons({mbOK, mbCancel}));
  if (!alive || r != mrOk) return;
  // Checked again because a reload while the box was open can have removed some of the folders.
  QStringList known;
  for (const QString& guid : std::as_const(targets))
    if (group_tree()->get_group_by_guid(guid)) known << guid;
  if (known.isEmpty()) return;
  group_tree()->delete_groups(known);
  request_sync(&IznSyncRequests::set_need_sync_groups_and_sheets);
  wait_reloaded();
  if (!alive) return;
  open_selected_groups();
}

void TznGroupsView::hide_intro() {
  QPointer<TznGroupsView> alive(this);
  // Only the option is changed; the rows are left alone until the reload that wait_reloaded waits
  // for.
  option()->set_show_introduction(false);
  wait_reloaded();
  if (!alive) return;
  open_selected_groups();
}

// ---------------------------------------------------------------- drag and drop

void TznGroupsView::start_dragging(const QString& guid) {
  // Dragging a selected row takes the whole selection along, dragging any other row takes that row
  // alone. If the set may not move, m_dragging_should_not_start stays set until end_dragging
  // clears it.
  m_dragging_groups.clear();
  const QStringList set = m_selected_groups.contains(guid) ? selected_guids() : QStringList{guid};
  for (int i = 0; i < set.size(); ++i) m_dragging_groups.insert(set[i], i);
  if (dragging_groups_can_be_moved()) {
    if (m_mousedown_group == guid) m_mousedown_group.clear();
    if (m_mouseover_group == guid) m_mouseover_group.clear();
    m_dragging_started = true;
    // Every move and the release come here, wherever the pointer goes, until the drag ends.
    grabMouse();
  } else {
    m_dragging_should_not_start = true;
    m_dragging_groups.clear();
  }
  update();
  // The delegate is told last, when the dragged set, the flag and the mouse grab are all in place.
  if (m_dragging_started && m_delegate) m_delegate->groups_view_drag_started();
}

// One fixed row in the set blocks the whole drag. An empty set is refused too, so drag_over
// answers false when no folder drag is under way.
bool TznGroupsView::dragging_groups_can_be_moved() const {
  if (m_dragging_groups.isEmpty()) return false;
  for (auto it = m_dragging_groups.begin(); it != m_dragging_groups.end(); ++it)
    if (is_pseudo_id(it.key())) return false;
  return true;
}

// Keeps a folder from being moved into itself or its own subtree. An empty guid stands for the top
// level, which is never inside a dragged folder.
bool TznGroupsView::dragged_or_inside(const QString& guid) const {
  if (guid.isEmpty()) return false;
  if (m_dragging_groups.contains(guid)) return true;
  return group_tree()->is_group_a_child_of(guid, m_dragging_groups.keys());
}

// Leaves a strip at the top and bottom of each row to drop_line_y. With scale(2) equal to 2 and
// rows at 100 to 127 and 128 to 155, y 102 to 125 hits the first, 130 to 153 the second, and 126
// to 129 counts as the line between them.
TznGroupsViewGroup* TznGroupsView::group_at_center(int y) const {
  for (const auto& r : m_groups)
    if (r->rect_valid && y >= r->rect.top() + scale(2) && y <= r->rect.bottom() - scale(2)) return r.get();
  return nullptr;
}

// Finds the row that ends near y and the row that starts there. Both pointers can be set although
// the answer is -1, so callers must test the result before they use them.
int TznGroupsView::drop_line_y(int y, TznGroupsViewGroup** above, TznGroupsViewGroup** below) const {
  *above = nullptr;
  *below = nullptr;
  for (const auto& r : m_groups) {
    if (!r->rect_valid) continue;
    // QRect::bottom is the last pixel inside the row, so the boundary lies one below it: a row
    // from 100 to 127 has its line at 128, the top of the next row.
    if (!*above && std::abs(r->rect.bottom() + 1 - y) <= scale(2)) *above = r.get();
    if (!*below && std::abs(r->rect.top() - y) <= scale(2)) *below = r.get();
  }
  auto excluded = [](const TznGroupsViewGroup* r) {
    return r->f_type != 0 || r->guid == GROUP_TRASH || r->guid == GROUP_INTRODUCTION || r->guid == GROUP_ALL ||
           r->guid == GROUP_SEARCH;
  };
  if (*above) return excluded(*above) ? -1 : (*above)->rect.bottom() + 1;
  // Reached only when no row ends at this line. A line above the inbox is refused, while one
  // directly below it is accepted through the branch before.
  if (*below) return (excluded(*below) || (*below)->guid == GROUP_INBOX) ? -1 : (*below)->rect.top();
  return -1;
}

// The rows around the line fix the level unless the lower one is shallower; then several depths
// are possible and x chooses.
int TznGroupsView::drop_level(TznGroupsViewGroup* above, TznGroupsViewGroup* below, int x) const {
  const int l1 = above ? above->level : 0;
  const int l2 = below ? below->level : 0;
  if (l1 < l2) return l1 + 1;
  if (l1 == l2) return l1;
  // With the upper row at level 2, the lower at 0 and a scale of 1, the limits are 40, 55 and 70:
  // x 30 gives level 0, x 50 gives 1, x 60 gives 2, and anything beyond 70 stays at 2.
  for (int l = l2; l <= l1; ++l)
    if (scale(25 + 15 * (l + 1)) >= x) return l;
  return l1;
}

// Turns a line and a level into the new parent and the brother to follow. An empty parent means
// the top level, and a null after means the first place within the parent, as when the lower row
// is a child of the upper one.
bool TznGroupsView::drop_target(TznGroupsViewGroup* above, TznGroupsViewGroup* below, int level, QString* parent,
                                TznGroupsViewGroup** after) const {
  parent->clear();
  *after = nullptr;
  if (level < 0) return false;
  if (!above) {
    if (!below) return false;
    *parent = below->parent ? below->parent->guid : QString();
  } else if (above->level == level && (!below || below->level <= above->level)) {
    *parent = above->parent ? above->parent->guid : QString();
    *after = above;
  } else if (below && below->level > above->level && level == above->level + 1) {
    *parent = above->guid;
  } else if (above->level == level) {
    *parent = above->parent ? above->parent->guid : QString();
    *after = above;
  } else {
    // Climbs from the upper row to its ancestor at the wanted level. With C in B in A at levels 2,
    // 1 and 0, level 1 yields parent A after B, and level 0 yields the top level after A.
    TznGroupsViewGroup* walked = above;
    TznGroupsViewGroup* anc = above->parent;
    while (anc && anc->level >= level) {
      walked = anc;
      anc = anc->parent;
    }
    *parent = anc ? anc->guid : QString();
    *after = walked;
  }
  if (*after && (*after)->f_type != 0) return false;
  const TznGroupsViewGroup* prow = parent->isEmpty() ? nullptr : row_by_guid(*parent);
  if (prow && prow->f_type != 0) return false;
  if (dragged_or_inside(*parent)) return false;
  return true;
}

// Sets either a folder to drop onto or a line with its level, and resets the other. In the folder
// case m_dragging_over_group is filled even when the drop is refused, so the return value decides
// and not the field.
bool TznGroupsView::drag_over(QPoint local) {
  bool ok = false;
  if (dragging_groups_can_be_moved()) {
    if (TznGroupsViewGroup* row = group_at_center(local.y())) {
      m_dragging_over_y = -1;
      m_dragging_over_level = -1;
      m_dragging_over_group = row->guid;
      // The Trash row is missing from this list, so folders can be dropped onto it although it
      // cannot be dragged itself.
      ok = !(row->f_type != 0 || row->guid == GROUP_INBOX || row->guid == GROUP_INTRODUCTION ||
             row->guid == GROUP_SEARCH || row->guid == GROUP_ALL || dragged_or_inside(row->guid));
    } else {
      m_dragging_over_group.clear();
      TznGroupsViewGroup *above = nullptr, *below = nullptr;
      const int line = drop_line_y(local.y(), &above, &below);
      const int level = line < 0 ? -1 : drop_level(above, below, local.x());
      QString parent;
      TznGroupsViewGroup* after = nullptr;
      ok = line >= 0 && drop_target(above, below, level, &parent, &after);
      m_dragging_over_y = ok ? line : -1;
      m_dragging_over_level = ok ? level : -1;
    }
  }
  if (!m_dragging_scroll_timer) {
    m_dragging_scroll_timer = new TznUiTimer(this, 100);
    // Reads the cursor itself, because no move events arrive while the pointer rests near an edge
    // and the tree should go on scrolling. It stops once the pointer has left both edge strips.
    m_dragging_scroll_timer->set_on_timer([this] {
      const QPoint p = mapFromGlobal(QCursor::pos());
      if (p.y() <= fixed_header() + scale(28)) set_top_offset(top_offset() - wheel_step());
      else if (p.y() >= height() - fixed_footer() - scale(28)) set_top_offset(top_offset() + wheel_step());
      else m_dragging_scroll_timer->stop();
    });
  }
  // Runs whether or not the spot accepts a drop. With a height of 600, a header of 40, no footer
  // and scale(28) equal to 28, the strips are y up to 68 and y from 572.
  m_dragging_scroll_timer->set_enabled(local.y() <= fixed_header() + scale(28) ||
                                       local.y() >= height() - fixed_footer() - scale(28));
  update();
  return ok;
}

bool TznGroupsView::drop(QPoint local) {
  // Works the target out afresh for the release point instead of relying on the last move. This
  // can start the scroll timer again and leaves the drag state set, so end_dragging must follow.
  if (!drag_over(local)) return false;
  const QStringList dragged = dragging_groups();
  if (!m_dragging_over_group.isEmpty()) {
    TznGroup* target = group_tree()->get_group_by_guid(m_dragging_over_group);
    if (!target) return false;
    // Dropping onto a folder picks no place among its children, so -1 is passed instead of an
    // index.
    group_tree()->move_groups(dragged, target, -1);
  } else {
    TznGroupsViewGroup *above = nullptr, *below = nullptr;
    const int line = drop_line_y(local.y(), &above, &below);
    QString parent;
    TznGroupsViewGroup* after = nullptr;
    if (line < 0 || !drop_target(above, below, drop_level(above, below, local.x()), &parent, &after)) return false;
    // Stays 0 for the first place under the new parent; after a brother at position 2 it becomes
    // 3.
    int pos = 0;
    if (after)
      if (TznGroup* ag = group_tree()->get_group_by_guid(after->guid))
        pos = group_tree()->get_group_position_in_brothers(ag) + 1;
    group_tree()->move_groups(dragged, parent.isEmpty() ? nullptr : group_tree()->get_group_by_guid(parent), pos);
  }
  request_sync(&IznSyncRequests::set_need_sync_groups_and_sheets);
  return true;
}

// Cards land only on folders, never between them, so the full row height counts. Unlike a folder
// drag, the inbox is accepted.
bool TznGroupsView::sheets_drag_over(QPoint local) {
  TznGroupsViewGroup* row = group_at(local);
  m_dragging_over_group = row ? row->guid : QString();
  const bool ok = row && row->f_type == 0 && row->guid != GROUP_INTRODUCTION && row->guid != GROUP_SEARCH &&
                  row->guid != GROUP_ALL && m_delegate && m_delegate->groups_view_dragging_sheets_can_be_moved();
  update();
  return ok;
}

bool TznGroupsView::sheets_drop(QPoint local) {
  if (!sheets_drag_over(local) || !m_delegate) return false;
  // Copied because the field follows the pointer and can be reset by other drag steps.
  const QString target = m_dragging_over_group;
  const QStringList guids = m_delegate->groups_view_dropping_sheets();
  if (guids.isEmpty()) return false;
  sheet_model()->move_sheets(guids, target);
  request_sync(&IznSyncRequests::set_need_sync_groups_and_sheets);
  return true;
}

// Clears only the marks under the pointer. The dragged set and the mouse grab remain, so the same
// drag can come back over the tree.
void TznGroupsView::drag_leave() {
  m_dragging_over_group.clear();
  m_dragging_over_y = -1;
  m_dragging_over_level = -1;
  if (m_dragging_scroll_timer) m_dragging_scroll_timer->stop();
  update();
}

void TznGroupsView::end_dragging() {
  if (m_dragging_scroll_timer) m_dragging_scroll_timer->stop();
  m_dragging_over_group.clear();
  m_dragging_over_y = -1;
  m_dragging_over_level = -1;
  m_dragging_groups.clear();
  m_dragging_started = false;
  m_dragging_should_not_start = false;
  m_left_down = false;
  // Drags of cards end here too, through sheets_dragend, and for them start_dragging never took
  // the mouse; a grab held by another widget must stay untouched.
  if (QWidget::mouseGrabber() == this) releaseMouse();
  update();
}

void TznGroupsView::sheets_dragend() { end_dragging(); }

void TznGroupsView::drop_files(const QStringList& files, QPoint local) {
  TznGroupsViewGroup* row = group_at(local);
  m_dragging_over_group.clear();
  update();
  if (!row || row->f_type != 0 || row->guid == GROUP_ALL || row->guid == GROUP_SEARCH ||
      row->guid == GROUP_INTRODUCTION)
    return;
  // Other files are left out without a message: of a.VELLO and b.txt only the first is passed on,
  // and if none remains the delegate is not called.
  QStringList vello;
  for (const QString& f : files)
    if (f.endsWith(QStringLiteral(".vello"), Qt::CaseInsensitive)) vello << f;
  if (!vello.isEmpty() && m_delegate) m_delegate->groups_view_import_files(vello, row->guid);
}

// Qt delivers drag and drop events only to widgets that accept drops.
void TznGroupsView::bind_drop_target() { setAcceptDrops(true); }
