/*
 * Connects the main panel to its two work areas, the library and the editor. Each host creates one
 * view and works in both directions: calls from the panel go down to the view, and the view's
 * notifications come back through the host, which is its delegate, and go on to the panel. The
 * hosts hold hardly more than the panel and view pointers, so the real state lives in the views. A
 * view gets its delegate once it is built and loses it before it is destroyed.
 * make_workspace_views is the entry point, and an installed factory can replace both hosts.
 */
#include "shell/workspace_hosts.h"

#include <QKeyEvent>

#include "editor/rv_editor.h"
#include "foundation/theme.h"
#include "foundation/utils.h"
#include "shell/instance_channel.h"
#include "shell/library/sheets_view.h"
#include "shell/main_panel.h"
#include "store/groups.h"
#include "store/navi_mgr.h"
#include "store/sheet.h"
#include "store/sheets.h"

namespace {

// A function-local static is built on first use, so the factory can be set from other start-up
// code whatever the order of static initialisation. It starts empty, which selects the built-in
// hosts.
TznWorkspaceViewFactory& view_factory() {
  static TznWorkspaceViewFactory f;
  return f;
}

}  // namespace

// Takes effect from the next make_workspace_views call; views already handed out stay as they are.
// Setting an empty factory brings the built-in hosts back.
void set_workspace_view_factory(TznWorkspaceViewFactory factory) { view_factory() = std::move(factory); }

// A factory decides the whole result: its pair is returned as it is, and neither built-in host is
// created, not even for a member it left null.
TznWorkspaceViews make_workspace_views(TznMainPanel* panel, QWidget* form) {
  if (view_factory()) return view_factory()(panel, form);
  TznWorkspaceViews views;
  auto lib = std::make_unique<TznLibraryViewHost>(panel, form);
  auto ed = std::make_unique<TznEditorViewHost>(panel, form);
  views.library = std::move(lib);
  views.editor = std::move(ed);
  return views;
}

// ---------------------------------------------------------------- library

void TznLibraryViewHost::del_sheet() {
  // Does nothing while the view or its card list is absent. The forwards to the card list and the
  // groups view below keep the same rule, so the panel can call them without asking first.
  if (m_view && m_view->sheets_view()) m_view->sheets_view()->del_sheet();
}
void TznLibraryViewHost::export_sheets(const QString& format) {
  if (m_view && m_view->sheets_view()) m_view->sheets_view()->export_sheets(format);
}
void TznLibraryViewHost::publishing() {
  if (m_view && m_view->sheets_view()) m_view->sheets_view()->publishing();
}
void TznLibraryViewHost::import_vello() {
  if (m_view && m_view->sheets_view()) m_view->sheets_view()->import_vello();
}
void TznLibraryViewHost::statistics() {
  if (m_view && m_view->sheets_view()) m_view->sheets_view()->statistics();
}

void TznLibraryViewHost::set_groups_menu(QMenu* menu) {
  if (m_view && m_view->groups_view()) m_view->groups_view()->set_groups_menu(menu);
}
void TznLibraryViewHost::set_sheets_menu(QMenu* menu) {
  if (m_view && m_view->sheets_view()) m_view->sheets_view()->set_sheets_menu(menu);
}

// An empty list stops here, so the card list is called only when there is something to open. It
// takes the paths in encoded form, not as a list.
void TznLibraryViewHost::check_for_openfiles(const QStringList& paths) {
  // The card list keeps the files until its sheets are loaded, then imports them.
  if (m_view && m_view->sheets_view() && !paths.isEmpty())
    m_view->sheets_view()->check_for_openfiles(encode_open_file_list(paths));
}

TznLibraryViewHost::TznLibraryViewHost(TznMainPanel* owner, QWidget* form)
    : m_owner(owner), m_view(new TznLibraryView(owner, form)) {
  // Comes last because the callbacks use m_owner without a test, so it has to be set before the
  // view can call back.
  m_view->set_delegate(this);
}

// The view outlives this host for a while, as deleteLater waits for the event loop. So the
// delegate is cleared first, or a late notification would reach a destroyed host, and the view is
// hidden so that it does not stay on screen meanwhile.
TznLibraryViewHost::~TznLibraryViewHost() {
  if (m_view) {
    m_view->set_delegate(nullptr);
    m_view->hide();
    m_view->deleteLater();
  }
}

QWidget* TznLibraryViewHost::widget() { return m_view; }

// Packs key and modifiers into one int, the way Qt writes key combinations: Ctrl+F is 0x46 |
// 0x04000000 = 0x04000046. False for a null event, so the caller sees it as not handled.
bool TznLibraryViewHost::process_key_press(QKeyEvent* key) {
  if (!key) return false;
  // Drops the other modifier bits, above all the keypad flag: a 5 typed on the keypad then gives
  // 0x35, just like the 5 of the main row, and matches the same shortcut.
  const Qt::KeyboardModifiers mods =
      key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  return m_view->process_key_press(key->key() | int(mods));
}

void TznLibraryViewHost::library_view_focus_editor() { m_owner->library_view_focus_editor(); }
void TznLibraryViewHost::library_view_mouse_move(int x, int y) { m_owner->library_view_mouse_move(x, y); }
void TznLibraryViewHost::library_view_focus_changed() { m_owner->library_view_focus_changed(); }
void TznLibraryViewHost::library_view_loaded() { m_owner->library_view_loaded(); }

// ---------------------------------------------------------------- editor

TznEditorViewHost::TznEditorViewHost(TznMainPanel* owner, QWidget* form)
    : m_owner(owner), m_view(TznBaseView::create<TznEditorView>(owner, form)) {
  m_view->set_delegate(this);
}

// Unlike the library view, this one is deleted at once. Clearing the delegate first keeps
// notifications raised during its destruction from reaching a host that is being destroyed itself.
TznEditorViewHost::~TznEditorViewHost() {
  m_view->set_delegate(nullptr);
  delete m_view;
}

QWidget* TznEditorViewHost::widget() { return m_view; }

void TznEditorViewHost::undo() { m_view->undo(); }
void TznEditorViewHost::redo() { m_view->redo(); }
void TznEditorViewHost::cut() { m_view->cut(); }
void TznEditorViewHost::copy() { m_view->copy(); }
void TznEditorViewHost::paste() { m_view->paste(); }
void TznEditorViewHost::delete_selection() { m_view->delete_selection(); }
void TznEditorViewHost::select_all() { m_view->select_all(); }
bool TznEditorViewHost::can_undo() const { return m_view->can_undo(); }
bool TznEditorViewHost::can_redo() const { return m_view->can_redo(); }
bool TznEditorViewHost::can_copy() const { return m_view->can_copy(); }
bool TznEditorViewHost::can_paste() const { return m_view->can_paste(); }

// These commands go past the view straight to the editor, so the test for a present and enabled
// editor is made here; otherwise the command is dropped silently.
void TznEditorViewHost::markup(TznMarkupCommand command, int level) {
  TznRVEditor* e = m_view->editor();
  if (!e || !m_view->editor_enabled()) return;
  switch (command) {
    case TznMarkupCommand::clear_markup: e->clear_markup(); break;
    // The only command that uses level. It is passed on unchecked, so its range is a matter for
    // the caller and the editor.
    case TznMarkupCommand::heading: e->heading(level); break;
    case TznMarkupCommand::divider: e->divider(); break;
    case TznMarkupCommand::strong: e->strong(); break;
    case TznMarkupCommand::emphasis: e->emphasis(); break;
    case TznMarkupCommand::marked: e->marked(); break;
    case TznMarkupCommand::markup_delete: e->markup_delete(); break;
    case TznMarkupCommand::ulist: e->ulist(); break;
    case TznMarkupCommand::olist: e->olist(); break;
    case TznMarkupCommand::quoteblock: e->quoteblock(); break;
    case TznMarkupCommand::comment: e->comment(); break;
    case TznMarkupCommand::commentblock: e->commentblock(); break;
    case TznMarkupCommand::code: e->code(); break;
    case TznMarkupCommand::codeblock: e->codeblock(); break;
  }
}

void TznEditorViewHost::inc_list_level() { m_view->inc_list_level(); }
void TznEditorViewHost::dec_list_level() { m_view->dec_list_level(); }
void TznEditorViewHost::insert_date() {
  // Also calls the editor directly, hence the enabled test here, which the plain forwards around
  // it leave to the view.
  if (m_view->editor_enabled()) m_view->editor()->insert_date();
}
void TznEditorViewHost::switch_fold_list() { m_view->switch_fold_list(); }
void TznEditorViewHost::find() { m_view->find(); }
void TznEditorViewHost::replace() { m_view->replace(); }
void TznEditorViewHost::find_next() { m_view->find_next(); }
bool TznEditorViewHost::can_inc_list_level() const { return m_view->can_inc_list_level(); }
bool TznEditorViewHost::can_dec_list_level() const { return m_view->can_dec_list_level(); }
bool TznEditorViewHost::can_fold_list(bool& folded) const { return m_view->can_fold_list(folded); }
bool TznEditorViewHost::can_find_next() const { return m_view->can_find_next(); }
bool TznEditorViewHost::editor_enabled() const { return m_view->editor_enabled(); }

// True only when a bar was open and has now been hidden, so a caller can tell whether the request
// had any effect.
bool TznEditorViewHost::close_find_bar() {
  if (!m_view->finding()) return false;
  m_view->hide_finding();
  return true;
}

void TznEditorViewHost::load_selected_sheet() { m_view->selected_sheets(); }
bool TznEditorViewHost::holds_edited_sheet() const { return m_view->holds_edited_sheet(); }
void TznEditorViewHost::refresh_sheet(const QString& guid, bool focus) { m_view->refresh_sheet(guid, focus); }
void TznEditorViewHost::focus_editor() { m_view->focus_editor(); }
int TznEditorViewHost::prefer_min_width() const { return m_view->prefer_min_width(); }

// Turns the view's convention round: the view fills the image and returns the left offset, while
// the host returns the image and stores the offset in left.
QImage TznEditorViewHost::get_snapshot_of_editor(int& left) {
  QImage snapshot;
  left = m_view->get_snapshot_of_editor(snapshot);
  return snapshot;
}

QColor TznEditorViewHost::view_color() const { return m_view->color(); }
void TznEditorViewHost::show_mindmapbtn() { m_view->show_mindmapbtn(); }
void TznEditorViewHost::option_font_changed() { m_view->option_font_changed(); }
void TznEditorViewHost::close_insight() { m_view->close_insight(); }
void TznEditorViewHost::moving() { m_view->moving(); }
// form_deactivate ends in the same view call, so if both arrive for one switch away, the view runs
// it twice.
void TznEditorViewHost::app_deactivate() { m_view->app_deactivate(); }
void TznEditorViewHost::form_activate() { m_view->form_activate(); }
// The editor's deactivation is the application's: the pending save is made, the find bar dims.
void TznEditorViewHost::form_deactivate() { m_view->app_deactivate(); }
void TznEditorViewHost::lang_changed() { m_view->lang_changed(); }
void TznEditorViewHost::theme_changed() { m_view->theme_changed(); }
void TznEditorViewHost::ppi_changed() { m_view->ppi_changed(); }
void TznEditorViewHost::place_controls() { m_view->place_controls(); }
void TznEditorViewHost::set_loaded() { m_view->set_loaded(true); }
void TznEditorViewHost::set_editor_menu(QMenu* menu) { m_view->set_editor_menu(menu); }

void TznEditorViewHost::open_mindmap() { m_view->open_mindmap(); }
bool TznEditorViewHost::can_mindmap() const { return m_view->can_mindmap(); }
// The host takes the paragraph id first, the view the item number first. Each wrapper from here to
// delete_para swaps the two; move_para below already uses the view's order.
void TznEditorViewHost::select_para(const QString& para_id, int item_no) { m_view->selecte_para(item_no, para_id); }
void TznEditorViewHost::switch_fold_para(const QString& para_id, int item_no) {
  m_view->switch_fold_para(item_no, para_id);
}
void TznEditorViewHost::update_para(const QString& para_id, int item_no, const QString& text) {
  m_view->update_para(item_no, para_id, text);
}
void TznEditorViewHost::insert_topic(const QString& para_id, int item_no, const QString& text, bool at_last) {
  m_view->insert_topic(item_no, para_id, text, at_last);
}
void TznEditorViewHost::insert_subtopic(const QString& para_id, int item_no, const QString& text) {
  m_view->insert_subtopic(item_no, para_id, text);
}
void TznEditorViewHost::delete_para(const QString& para_id, int item_no) { m_view->delete_para(item_no, para_id); }
// The arguments are three pairs of item number and id: the moved paragraph, the target and the
// leading one. All three view methods take them in this order, so kind only picks the method:
// above with item 3 and target 5 calls move_para_above(3, id, 5, target id, ...).
void TznEditorViewHost::move_para(MoveKind kind, int item_no, const QString& para_id, int target_item_no,
                                  const QString& target_para_id, int leading_item_no,
                                  const QString& leading_para_id) {
  switch (kind) {
    case MoveKind::parent:
      m_view->move_para_parent(item_no, para_id, target_item_no, target_para_id, leading_item_no, leading_para_id);
      break;
    case MoveKind::above:
      m_view->move_para_above(item_no, para_id, target_item_no, target_para_id, leading_item_no, leading_para_id);
      break;
    case MoveKind::below:
      m_view->move_para_below(item_no, para_id, target_item_no, target_para_id, leading_item_no, leading_para_id);
      break;
  }
}

void TznEditorViewHost::editor_view_do_mouse_move(int x, int y) { m_owner->editor_view_do_mouse_move(x, y); }
void TznEditorViewHost::editor_view_do_changed() { m_owner->editor_view_do_changed(); }
void TznEditorViewHost::editor_view_do_selection_changed() { m_owner->editor_view_do_selection_changed(); }
void TznEditorViewHost::editor_view_do_content_loaded() { m_owner->editor_view_do_content_loaded(); }
void TznEditorViewHost::editor_view_do_focus_changed() { m_owner->editor_view_do_focus_changed(); }

void TznEditorViewHost::editor_view_open_mindmap(std::unique_ptr<TznMindmapParaList> mindmap) {
  // The panel takes shared ownership of a list the view owned alone. release() gives the pointer
  // up in the same expression that wraps it, and shared_ptr deletes it if its own set-up throws,
  // so the list has an owner throughout.
  m_owner->editor_view_open_mindmap(std::shared_ptr<TznMindmapParaList>(mindmap.release()));
}

// The panel fills a plain QStringList, which is then converted to the view's type. The assignment
// replaces what ids held, so it ends up empty when the panel adds nothing.
void TznEditorViewHost::editor_view_get_mindmap_para_ids(TznStringArray& ids) {
  QStringList list;
  m_owner->editor_view_get_mindmap_para_ids(list);
  ids = list;
}

void TznEditorViewHost::editor_view_refresh_mindmap(const QString& para_id,
                                                    std::unique_ptr<TznMindmapParaList> mindmap) {
  // The list is given up to the panel by move; this host must not touch it after the call.
  m_owner->editor_view_refresh_mindmap(para_id, std::move(mindmap));
}

void TznEditorViewHost::editor_view_need_close_mindmap(const QString& para_id) {
  m_owner->editor_view_need_close_mindmap(para_id);
}

void TznEditorViewHost::editor_view_finding_changed() { m_owner->editor_view_finding_changed(); }
void TznEditorViewHost::editor_view_color_changed() { m_owner->editor_view_color_changed(); }
void TznEditorViewHost::editor_view_new_sheet() { m_owner->editor_view_new_sheet(); }
void TznEditorViewHost::editor_view_entered() { m_owner->editor_view_entered(); }
