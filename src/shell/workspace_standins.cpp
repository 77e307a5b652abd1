/*
 * Builds the panel's two views, through an installed factory if there is one, otherwise as two
 * plain widgets that work straight on the shared group and sheet models. The library widget turns
 * the folder selection into opened groups, and the sheets loaded for them into a card selection.
 * The editor widget loads the model's editing sheet and writes edits back to it by guid. The two
 * do not call each other: they meet in sheet_model() and in the panel, which gets their reports.
 */
#include "shell/workspace_standins.h"

#include <QApplication>
#include <QClipboard>

#include "editor/rv_editor.h"
#include "foundation/image_utils.h"
#include "foundation/theme.h"
#include "foundation/utils.h"
#include "shell/main_panel.h"
#include "store/groups.h"
#include "store/navi_mgr.h"
#include "store/sheet.h"
#include "store/sheets.h"

namespace {

// The static inside the function is built on first use, so a factory can be installed even while
// other globals are still being initialised.
TznWorkspaceViewFactory& view_factory() {
  static TznWorkspaceViewFactory f;
  return f;
}

// Depth first, a parent before its children, and children of an unselected group are visited too.
// With A, its child A1 and then B selected, out becomes A, A1, B; reload_groups compares this list
// in order.
void collect_selected(const QList<TznGroup*>& groups, QStringList& out) {
  for (TznGroup* g : groups) {
    if (g->selected()) out.append(g->guid());
    collect_selected(g->children(), out);
  }
}

}  // namespace

void set_workspace_view_factory(TznWorkspaceViewFactory factory) { view_factory() = std::move(factory); }

TznWorkspaceViews make_workspace_views(TznMainPanel* panel, QWidget* form) {
  if (view_factory()) return view_factory()(panel, form);
  TznWorkspaceViews views;
  // The widget has two owners, the unique_ptr and its Qt parent, so the unique_ptr must be
  // released before the panel deletes its children. The constructor may already open groups,
  // before init and before the panel holds the views.
  auto lib = std::make_unique<TznLibraryStandIn>(panel, panel);
  lib->init(form);
  auto ed = std::make_unique<TznEditorStandIn>(panel, panel);
  ed->init(form);
  views.library = std::move(lib);
  views.editor = std::move(ed);
  return views;
}

// ---------------------------------------------------------------- library

TznLibraryStandIn::TznLibraryStandIn(TznMainPanel* owner, QWidget* parent) : TznPanel(parent), m_owner(owner) {
  theme_changed();
  // The tree may have loaded before the workspace existed.
  if (!group_tree()->loading_groups()) reload_groups();
}

bool TznLibraryStandIn::has_selected_sheet() const { return sheet_model()->selected_sheet_count() > 0; }

void TznLibraryStandIn::select_all_cards() {
  QStringList ids;
  sheet_model()->get_sheet_guid_list(ids);
  sheet_model()->set_cur_selected_sheets(ids);
}

void TznLibraryStandIn::new_sheet() {
  const QString id = sheet_model()->new_sheet_with_selected_sheet(sheet_model()->editing_sheet(), QString());
  if (!id.isEmpty()) sheet_model()->reload_sheets_with_select(id);
}

// Counts from the first opened sheet and leaves just one selected. With five sheets and the last
// open, 4 + 1 is cut back to 4, so there is no wrap-around. With none open, at is -1 and both
// directions select the first sheet.
void TznLibraryStandIn::step_sheet(int delta) {
  const QList<TznSheet*>& list = sheet_model()->get_sheet_list();
  if (list.isEmpty()) return;
  int at = -1;
  const QStringList& sel = sheet_model()->opened_sheets();
  for (int i = 0; i < list.size(); ++i)
    if (!sel.isEmpty() && list[i]->guid() == sel.first()) at = i;
  const int next = qBound(0, at + delta, int(list.size()) - 1);
  sheet_model()->set_cur_selected_sheets({list[next]->guid()});
}

void TznLibraryStandIn::prev_sheet() { step_sheet(-1); }
void TznLibraryStandIn::next_sheet() { step_sheet(1); }

// The sheets are collected before trash_sheets runs, since trashing may change the opened list
// that the loop walks over.
void TznLibraryStandIn::del_sheet() {
  QList<TznSheet*> sheets;
  for (const QString& id : sheet_model()->opened_sheets())
    if (TznSheet* s = sheet_model()->sheet_by_guid(id)) sheets.append(s);
  if (sheets.isEmpty()) return;
  sheet_model()->trash_sheets(sheets);
}

void TznLibraryStandIn::reload_groups() {
  QStringList sel;
  collect_selected(group_tree()->get_groups(), sel);
  // At the start both lists can be empty and so equal; the m_loaded test still lets that first
  // load through.
  if (sel != sheet_model()->cur_groups() || !m_loaded) sheet_model()->open_groups(sel);
}

void TznLibraryStandIn::reload_sheets(const QString& select, bool, bool, bool) {
  // The choice falls through three steps: the guids in select, the single open group's remembered
  // ones, then the first card. Empty parts are dropped, so "a,,b" gives a and b.
  QStringList ids = select.split(QLatin1Char(','), Qt::SkipEmptyParts);
  if (ids.isEmpty()) {
    if (TznGroup* g = sheet_model()->cur_single_group())
      ids = g->cur_sheet_guid().split(QLatin1Char(','), Qt::SkipEmptyParts);
  }
  if (ids.isEmpty() && !sheet_model()->get_sheet_list().isEmpty())
    ids.append(sheet_model()->get_sheet_list().first()->guid());
  if (!sheet_model()->set_cur_selected_sheets(ids)) m_owner->selected_sheets();
  if (!m_loaded) {
    // Set before the report, so that a reload started from within library_view_loaded does not
    // report again.
    m_loaded = true;
    m_owner->library_view_loaded();
  }
}

void TznLibraryStandIn::clear_groups_and_sheets() { m_loaded = false; }

void TznLibraryStandIn::theme_changed() { set_color(colors()->library_background()); }

// ---------------------------------------------------------------- editor

TznEditorStandIn::TznEditorStandIn(TznMainPanel* owner, QWidget* parent)
    : TznPanel(parent), m_owner(owner), m_editor(new TznRVEditor(this, parent ? parent->window() : nullptr)) {
  m_editor->set_delegate(this);
  m_editor->theme_changed();
  m_editor->setEnabled(false);
  QObject::connect(m_editor, &plat::TznRVEdit::selection_changed, this, [this] { m_owner->editor_view_do_selection_changed(); });
  theme_changed();
}

TznEditorStandIn::~TznEditorStandIn() {
  // The inner editor is not deleted here and can outlast this part of the object, so it must stop
  // reporting first.
  m_editor->set_delegate(nullptr);
  // The model may already be gone at this point, hence the extra null test.
  if (TznSheet* s = sheet_model() ? sheet_model()->sheet_by_guid(m_sheet_guid) : nullptr) s->save_for_close();
}

void TznEditorStandIn::undo() { m_editor->undo(); }
void TznEditorStandIn::redo() { m_editor->redo(); }
void TznEditorStandIn::cut() { m_editor->cut(); }
void TznEditorStandIn::copy() { m_editor->copy(); }
void TznEditorStandIn::paste() { m_editor->paste(); }
void TznEditorStandIn::delete_selection() {
  m_editor->delete_selection();
}
void TznEditorStandIn::select_all() { m_editor->select_all(); }
bool TznEditorStandIn::can_undo() const { return m_editor->isEnabled() && m_editor->doc().can_undo(); }
bool TznEditorStandIn::can_redo() const { return m_editor->isEnabled() && m_editor->doc().can_redo(); }
bool TznEditorStandIn::can_copy() const { return m_editor->isEnabled() && m_editor->selection_exists(); }
bool TznEditorStandIn::can_paste() const { return m_editor->isEnabled() && m_editor->can_paste(); }
bool TznEditorStandIn::editor_enabled() const { return m_editor->isEnabled(); }

void TznEditorStandIn::load_selected_sheet() {
  TznSheet* s = sheet_model()->editing_sheet();
  load_sheet(s ? s->guid() : QString());
}

void TznEditorStandIn::load_sheet(const QString& guid) {
  // Reloading the same sheet skips this save and takes the text from the model.
  if (!m_sheet_guid.isEmpty() && m_sheet_guid != guid)
    if (TznSheet* old = sheet_model()->sheet_by_guid(m_sheet_guid)) old->save_for_close();
  m_sheet_guid = guid;
  TznSheet* s = guid.isEmpty() ? nullptr : sheet_model()->sheet_by_guid(guid);
  // m_sheet_guid already names the new sheet, so without this flag a change reported by clear_all
  // would write an empty text into it.
  m_loading = true;
  m_editor->begin_update();
  m_editor->clear_all();
  if (s) m_editor->load_content(s->content());
  m_editor->end_update(true);
  m_loading = false;
  m_editor->setEnabled(s != nullptr);
  if (s) {
    // A text of 10 characters gives 11 for both bounds: a caret and no selection.
    const int len = int(s->content().size());
    m_editor->set_sel_bounds(len + 1, len + 1, false);
  }
  m_owner->editor_view_do_content_loaded();
}

void TznEditorStandIn::refresh_sheet(const QString& guid, bool focus) {
  if (guid != m_sheet_guid) return;
  load_sheet(guid);
  if (focus) focus_editor();
}

void TznEditorStandIn::focus_editor() {
  if (m_editor->isEnabled()) m_editor->setFocus();
}

int TznEditorStandIn::prefer_min_width() const { return ::scale(600, window()); }

QImage TznEditorStandIn::get_snapshot_of_editor(int& left) {
  left = m_editor->x();
  return snapshot_control(m_editor);
}

QColor TznEditorStandIn::view_color() const { return colors()->editor_background(); }

void TznEditorStandIn::theme_changed() {
  set_color(colors()->editor_background());
  m_editor->theme_changed();
}

void TznEditorStandIn::place_controls() {
  const int margin = ::scale(30, window());
  // At 800 by 600 with a margin of 30 the editor is 740 by 570: free space left, right and above,
  // none below. qMax keeps a very small panel from giving negative sizes.
  m_editor->setGeometry(margin, margin, qMax(0, width() - 2 * margin), qMax(0, height() - margin));
}

void TznEditorStandIn::editor_do_mouse_move(int x, int y) { m_owner->editor_view_do_mouse_move(x, y); }

void TznEditorStandIn::editor_do_changed(const QString& content, int edited_pos) {
  if (m_loading) return;
  // The sheet gets the text before the panel is told, so the panel finds it up to date.
  if (TznSheet* s = sheet_model()->sheet_by_guid(m_sheet_guid)) s->real_edited(content, edited_pos);
  m_owner->editor_view_do_changed();
}

void TznEditorStandIn::editor_should_save_pos(int caret_pos, int scroll_pos) {
  if (TznSheet* s = sheet_model()->sheet_by_guid(m_sheet_guid)) {
    s->set_pos(caret_pos);
    s->set_scroll_pos(scroll_pos);
  }
}

void TznEditorStandIn::editor_do_selection_changed() { m_owner->editor_view_do_selection_changed(); }
void TznEditorStandIn::editor_do_focus_changed(bool) { m_owner->editor_view_do_focus_changed(); }

void TznEditorStandIn::editor_open_mindmap(std::unique_ptr<TznMindmapParaList> paras) {
  // The panel takes shared ownership, so the list passes from the unique_ptr without a copy.
  m_owner->editor_view_open_mindmap(std::shared_ptr<TznMindmapParaList>(paras.release()));
}

void TznEditorStandIn::editor_get_mindmap_para_ids(TznStringArray& ids) {
  QStringList list;
  m_owner->editor_view_get_mindmap_para_ids(list);
  for (const QString& id : list) ids.append(id);
}

void TznEditorStandIn::editor_refresh_mindmap(const QString&, std::unique_ptr<TznMindmapParaList>) {}

void TznEditorStandIn::editor_need_close_mindmap(const QString& para_id) {
  // This goes to the window directly, not through the panel; without a window for that paragraph
  // nothing happens.
  if (IznMindmapWindow* w = navi_mgr()->get_mindmap_form(para_id)) w->force_close();
}
