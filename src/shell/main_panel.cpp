/*
 * Hosts the library view and the editor view side by side, with a splitter between them and a menu
 * bar parked above the top edge while hidden. Commands from the menus go down to one of the two
 * views, and the views and mind-map windows report back through delegate methods that mostly
 * refresh menu states or pass the call to the other view. While the sheet in the editor is
 * changing, a key hold keeps typed keys until sheet_settled() answers true. Sliding the library in
 * or out works on snapshots painted by the panel itself, with the real widgets hidden. do_init()
 * must run before commands have an effect, and do_uninit() takes the parts down again.
 */
#include "shell/main_panel.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>

#include "foundation/image_utils.h"
#include "foundation/langres.h"
#include "foundation/messages.h"
#include "foundation/theme.h"
#include "foundation/thread.h"
#include "foundation/ui/menu_bar.h"
#include "foundation/utils.h"
#include "mindmap/mindmap.h"
#include "platform/settings.h"
#include "shell/key_hold.h"
#include "store/db.h"
#include "store/groups.h"
#include "store/navi_mgr.h"
#include "store/sheets.h"
#include "store/user_mgr.h"

namespace {

// Unscaled height; each use passes it through scale().
constexpr int kMenuBarHeight = 25;
// How long the program's end waits for a command still on its way to reach its sheet, so that
// the keys typed after it go there.
constexpr qint64 kHandOnWaitMs = 3000;

// The items whose states the panel keeps: menu index, position (separators count), name.
struct ItemPlace {
  // Index into the list given to set_menu(), so the table depends on the order in which the menus
  // are handed over.
  int menu;
  // Index into QMenu::actions(), which lists separators as actions too. Adding, removing or moving
  // an entry in a menu shifts the positions after it, and this table has to follow, or states
  // would be set on the wrong items.
  int pos;
  const char* name;
};
// The names are the keys of m_items and are repeated as plain strings in the update methods. A
// misspelt one is not reported: menu_item() returns null for it and the setters then do nothing.
constexpr ItemPlace kItemPlaces[] = {
    {0, 3, "prev_sheet"},  {0, 4, "next_sheet"},    {0, 6, "trash_sheet"},  {0, 9, "export"},
    {0, 10, "publishing"}, {1, 0, "undo"},          {1, 1, "redo"},         {1, 3, "cut"},
    {1, 4, "copy"},        {1, 5, "paste"},         {1, 6, "delete"},       {1, 7, "selall"},
    {1, 9, "inclistlevel"}, {1, 10, "declistlevel"}, {1, 12, "insert"},      {1, 14, "foldlist"},
    {1, 18, "find"},       {1, 19, "findnext"},     {1, 20, "replace"},     {2, 0, "clearmarkup"},
    {2, 2, "heading1"},    {2, 3, "heading2"},      {2, 4, "heading3"},     {2, 5, "heading4"},
    {2, 6, "heading5"},    {2, 7, "heading6"},      {2, 8, "divider"},      {2, 10, "strong"},
    {2, 11, "emphasis"},   {2, 12, "marked"},       {2, 13, "markupdelete"}, {2, 15, "ulist"},
    {2, 16, "olist"},      {2, 17, "quote"},        {2, 19, "comment"},     {2, 20, "commentblock"},
    {2, 22, "code"},       {2, 23, "codeblock"},    {3, 0, "hidelib"},      {3, 1, "openmindmap"},
};
// Items that depend only on whether the editor is enabled; update_markup_menu() switches them as
// one group. Each name has to appear in kItemPlaces as well to be found.
constexpr const char* kMarkupItems[] = {"clearmarkup", "heading1", "heading2", "heading3", "heading4",
                                        "heading5",    "heading6", "divider",  "strong",   "emphasis",
                                        "marked",      "markupdelete", "ulist", "olist",   "quote",
                                        "comment",     "commentblock", "code",  "codeblock"};

// Accepts null, so callers can pass menu_item() straight in even when the menu or the entry is
// absent.
void set_enabled(QAction* a, bool on) {
  if (a) a->setEnabled(on);
}

// The caption part of an item's text keeps its shortcut text after the tab.
void set_caption(QAction* a, const QString& caption) {
  if (!a) return;
  const QString text = a->text();
  const qsizetype tab = text.indexOf(QLatin1Char('\t'));
  // mid(tab) includes the tab itself: "Hide\tCtrl+L" with the caption "Show" becomes
  // "Show\tCtrl+L". Without a tab the whole text is replaced.
  a->setText(tab < 0 ? caption : caption + text.mid(tab));
}

// Event filter that lets the panel see wheel events delivered to the two view widgets, which cover
// nearly all of its area. Sideways scrolling over a view can thus show or hide the library.
class WheelForwarder : public QObject {
 public:
  explicit WheelForwarder(std::function<void(QWheelEvent*)> fn, QObject* parent) : QObject(parent), m_fn(std::move(fn)) {}

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Wheel) m_fn(static_cast<QWheelEvent*>(e));
    // False lets the event go on to the watched widget, so its own scrolling still works.
    return false;
  }

 private:
  std::function<void(QWheelEvent*)> m_fn;
};

}  // namespace

// ---------------------------------------------------------------- TznMainPanel

TznMainPanel::TznMainPanel(QWidget* parent) : TznPanel(parent) {}

// do_uninit() clears m_inited, so a panel that was already taken down is not taken down twice.
TznMainPanel::~TznMainPanel() {
  if (m_inited) do_uninit();
}

void TznMainPanel::do_init() {
  // The touch pad's direction: the registry value when the user set one, else each wheel
  // event's own inversion flag.
  const QVariant dir = plat::reg_read(QStringLiteral("ScrollDirection"));
  // Only a starting value: wheelEvent() reads the setting again for each sideways event. A stored
  // 0 means converse, any other stored value means not.
  m_converse_direction = dir.isValid() && dir.toInt() == 0;

  TznWorkspaceViews views = make_workspace_views(this, m_form);
  m_libview = std::move(views.library);
  m_editorview = std::move(views.editor);
  m_libview->widget()->setParent(this);
  m_editorview->widget()->setParent(this);

  // The stored width is used as it is, without scale(), because do_uninit() saves the actual
  // widget width. A value that is wider than the form or below the minimum falls back to the
  // minimum rather than to the nearest limit: at scale 1 and a form 1200 wide, 700 is kept, while
  // 1300 and 300 both become 440.
  int width = scale(600);
  const QString stored = db()->load_info(QStringLiteral("def_libwidth"));
  bool ok = false;
  const int w = stored.toInt(&ok);
  if (ok) width = w;
  const int form_width = m_form ? m_form->width() : this->width();
  if (width > form_width || width < scale(440)) width = scale(440);
  m_lib_width = width;

  m_animating_timer = new TznUiTimer(this, 5);
  m_animating_timer->set_on_timer([this] { animation_tick(); });

  m_splitter = new TznSplitter(this);
  m_splitter->set_min_size(scale(440));
  m_splitter->set_control(m_libview->widget());
  // The library widget's width is the source here: it is read back into m_lib_width, and the
  // layout then moves the splitter and the editor to match it.
  m_splitter->on_moved = [this] {
    m_lib_width = m_libview->widget()->width();
    layout_children();
  };

  m_menubar = new TznMenuBar(this, m_form ? m_form : window(), this);
  m_menubar->set_show_hide_button(true);
  m_menubar->setVisible(false);
  m_menubar->set_on_hidebtn_click([this] { switch_library(); });

  // One filter object serves both views. It is a child of the panel, so it lives as long as the
  // panel does, and wheelEvent() therefore has to cope with the views being gone.
  auto* fwd = new WheelForwarder([this](QWheelEvent* e) { wheelEvent(e); }, this);
  m_libview->widget()->installEventFilter(fwd);
  m_editorview->widget()->installEventFilter(fwd);

  enable_blur();
  // Needs both views to exist, since it passes the theme to them and takes the splitter's colour
  // from the editor.
  do_theme_changed();
  m_editorview->set_loaded();
  m_inited = true;
  layout_children();

  // Every command that changes which sheet the editor holds passes the sheet model, which
  // announces it here; the workspace opening (after a sign-in too) is the first such command.
  m_key_hold = new TznKeyHold(m_form ? m_form : window(), [this] { return sheet_settled(); });
  m_key_hold->setParent(this);
  // A disabled QAction does not react to its shortcut, so the item states are brought in line with
  // the new sheet before the held keys go on. The editor gets the focus first because the edit
  // menu's states depend on where the focus is.
  m_key_hold->set_before_delivery([this](bool into_editor) {
    if (into_editor && m_editorview) m_editorview->focus_editor();
    update_sheet_menu();
    update_edit_menu();
    update_markup_menu();
  });
  m_key_hold->set_holds_sheet([this] { return sheet_model()->editing_sheet() != nullptr; });
  // Called for each sheet switch. The sheet being left is noted only when no hold is running:
  // going from A to B and on to C before B has settled keeps A in m_sheet_left, as the keys were
  // typed after leaving A. begin() is called in either case.
  sheet_model()->set_switch_listener([this] {
    if (!m_key_hold) return;
    if (!m_key_hold->holding()) {
      const TznSheet* sheet = sheet_model()->editing_sheet();
      m_sheet_left = sheet ? sheet->guid() : QString();
    }
    m_key_hold->begin();
  });
  m_sheet_left.clear();
  m_key_hold->begin(true);
}

// Runs a nested event loop so that loading can go on while the caller waits. Returns at once when
// nothing is held.
void TznMainPanel::hand_on_waiting_keys() {
  if (!m_key_hold || !m_key_hold->holding()) return;
  // The program ends while a command is still on its way (a new sheet loading): the keys typed
  // after it were meant for the sheet it leads to, so the command gets a moment to land, and the
  // hold releases them there itself.
  QElapsedTimer waited;
  waited.start();
  QEventLoop loop;
  QTimer check;
  // Polls every 10 ms and stops when the hold has ended, when it was deleted by an event handled
  // in this loop, or when the waiting time is over. The pointer is tested anew each time because
  // do_uninit() may run inside the loop.
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (!m_key_hold || !m_key_hold->holding() || waited.elapsed() >= kHandOnWaitMs) loop.quit();
  });
  check.start(10);
  loop.exec();
  // The same test again after the loop: only a hold that outlasted the wait is still to be
  // finished by hand.
  if (!m_key_hold || !m_key_hold->holding()) return;
  const TznSheet* sheet = sheet_model()->editing_sheet();
  // Only into the sheet the command led to: the one left gets nothing typed after it.
  const bool ready = sheet && sheet->guid() != m_sheet_left && m_editorview && m_editorview->holds_edited_sheet();
  m_key_hold->finish(ready);
}

// The condition the key hold asks for: the panel has been shown once, neither the sheet model, the
// groups nor the library view is still working, and the editor holds the sheet being edited. A
// change in any of these matters to waiting keys, which is why several methods call check() on the
// hold afterwards.
bool TznMainPanel::sheet_settled() const {
  if (!m_shown_once || !m_libview || !m_editorview) return false;
  if (sheet_model()->settling() || group_tree()->loading_groups()) return false;
  return !m_libview->settling() && m_editorview->holds_edited_sheet();
}

// Safe to call again or without do_init(): with no library view there is nothing to take down. The
// order below matters, as several parts hold callbacks or pointers into others.
void TznMainPanel::do_uninit() {
  if (!m_libview) return;
  // After a sign-out the store stays empty: nothing of the workspace is written into it.
  // Runs from the destructor too: a layout that cannot be stored is given up.
  if (user_mgr()->signed_in()) {
    store_or_give_up("storing the library's width", [this] {
      db()->save_info(QStringLiteral("def_libwidth"), m_lib_width);
      db()->save_info(QStringLiteral("def_showlib"), library_visible());
    });
  }
  if (m_blurred) disable_blur();
  if (m_animating_timer) m_animating_timer->stop();
  // The listener uses m_key_hold and captures this panel, while the sheet model is shared and
  // lives elsewhere, so it is detached before the hold is deleted.
  sheet_model()->set_switch_listener({});
  delete m_key_hold;
  m_key_hold = nullptr;
  // The open maps answer to this panel: none outlives it.
  navi_mgr()->close_mindmaps();
  // Goes before the views: it was given the library's widget as its control, and its on_moved
  // callback reads m_libview.
  delete m_splitter;
  m_splitter = nullptr;
  m_editorview.reset();
  m_libview.reset();
  delete m_animating_timer;
  m_animating_timer = nullptr;
  delete m_menubar;
  m_menubar = nullptr;
  m_inited = false;
}

void TznMainPanel::do_place_controls() { layout_children(); }

// Sets all child geometry from m_lib_visible, m_lib_width and the panel's size; whoever changes
// one of these calls it afterwards. At scale 1 with a panel 1200 wide and a library of 440, the
// splitter starts at 440 and the editor at 444 with a width of 756. With the library hidden the
// editor takes the full 1200.
void TznMainPanel::layout_children() {
  // do_init() creates the menu bar after the views and the splitter, so a layout request arriving
  // halfway through the set-up ends here.
  if (!m_libview || !m_editorview || !m_menubar) return;
  const int h = height();
  const int sw = m_splitter->width() > 0 ? m_splitter->width() : scale(4);
  if (m_lib_visible) {
    m_libview->widget()->setGeometry(0, 0, m_lib_width, h);
    m_splitter->setGeometry(m_lib_width, 0, scale(4), h);
    m_editorview->widget()->setGeometry(m_lib_width + scale(4), 0, qMax(0, width() - m_lib_width - scale(4)), h);
  } else {
    // The hidden library and splitter keep a valid size, ready for the next time they are shown.
    m_libview->widget()->setGeometry(0, 0, m_lib_width, h);
    m_splitter->setGeometry(m_lib_width, 0, sw, h);
    m_editorview->widget()->setGeometry(0, 0, width(), h);
  }
  // Each view arranges its own contents within the size just given, so this follows the geometry
  // calls.
  m_libview->place_controls();
  m_editorview->place_controls();
  // While hidden the bar lies just above the panel, one bar height up. It overlays the views
  // instead of pushing them down, hence the raise() below.
  m_menubar->setGeometry(0, m_menubar->isVisible() ? 0 : -scale(kMenuBarHeight), width(), scale(kMenuBarHeight));
  if (m_menubar->isVisible()) {
    m_menubar->raise();
    m_menubar->update();
  }
}

// The width is in actual pixels, not scaled again, and is the value stored at the end of the
// session.
void TznMainPanel::set_library_width(int w) {
  m_lib_width = w;
  layout_children();
}

int TznMainPanel::library_width() const { return m_lib_width; }
bool TznMainPanel::library_visible() const { return m_lib_visible; }

void TznMainPanel::do_theme_changed() {
  set_color(m_blurred ? QColor(Qt::black) : colors()->library_background());
  if (m_form) {
    QPalette pal = m_form->palette();
    pal.setColor(QPalette::Window, colors()->library_background());
    m_form->setPalette(pal);
  }
  // The form's palette is set even before the views exist; the rest needs them.
  if (!m_libview) return;
  m_libview->theme_changed();
  m_editorview->theme_changed();
  // Comes after the editor's own theme change, because view_color() is asked for the splitter's
  // new colour.
  editor_view_color_changed();
}

void TznMainPanel::do_ppi_changed() {
  update();
  if (m_splitter) m_splitter->set_min_size(scale(400));
  QList<QMenu*> menus;
  for (const auto& m : m_menus)
    if (m) menus.append(m);
  // Handing the same menus over again makes the bar take them up at the new resolution. Menus that
  // no longer exist were left out above.
  if (m_menubar && !menus.isEmpty()) m_menubar->set_menus(menus, m_menu_captions);
  layout_children();
  if (m_libview) m_libview->ppi_changed();
  if (m_editorview) m_editorview->ppi_changed();
}

// ---------------------------------------------------------------- commands

void TznMainPanel::markup(TznMarkupCommand command, int level) {
  if (m_editorview) m_editorview->markup(command, level);
}
void TznMainPanel::inc_list_level() { if (m_editorview) m_editorview->inc_list_level(); }
void TznMainPanel::dec_list_level() { if (m_editorview) m_editorview->dec_list_level(); }
void TznMainPanel::insert_date() { if (m_editorview) m_editorview->insert_date(); }
void TznMainPanel::switch_fold_list() { if (m_editorview) m_editorview->switch_fold_list(); }
void TznMainPanel::find_next() { if (m_editorview) m_editorview->find_next(); }
void TznMainPanel::open_mindmap() { if (m_editorview) m_editorview->open_mindmap(); }
void TznMainPanel::show_mindmapbtn() { if (m_editorview) m_editorview->show_mindmapbtn(); }
void TznMainPanel::option_font_changed() { if (m_editorview) m_editorview->option_font_changed(); }
void TznMainPanel::close_insight() { if (m_editorview) m_editorview->close_insight(); }
void TznMainPanel::moving() { if (m_editorview) m_editorview->moving(); }

// The menu bar gives way to the find bar here, and dropdown_menu() and editor_view_do_mouse_move()
// close the find bar before showing the menu bar, so the two do not cover each other.
void TznMainPanel::find() {
  hide_menubar();
  if (m_editorview) m_editorview->find();
}

void TznMainPanel::replace() {
  hide_menubar();
  if (m_editorview) m_editorview->replace();
}

void TznMainPanel::new_sheet() { if (m_libview) m_libview->new_sheet(); }
void TznMainPanel::prev_sheet() { if (m_libview) m_libview->prev_sheet(); }
void TznMainPanel::next_sheet() { if (m_libview) m_libview->next_sheet(); }
void TznMainPanel::del_sheet() { if (m_libview) m_libview->del_sheet(); }
void TznMainPanel::export_sheets(const QString& format) { if (m_libview) m_libview->export_sheets(format); }
void TznMainPanel::publishing() { if (m_libview) m_libview->publishing(); }
void TznMainPanel::import_vello() { if (m_libview) m_libview->import_vello(); }
void TznMainPanel::statistics() { if (m_libview) m_libview->statistics(); }
void TznMainPanel::show_intro() { if (m_libview) m_libview->show_intro(); }
void TznMainPanel::reload_groups() { if (m_libview) m_libview->reload_groups(); }
// Reloading can change whether a sheet is selected, so the sheet items are refreshed after it.
void TznMainPanel::reload_sheets(const QString& select, bool for_search, bool focus_editor, bool keep_pos) {
  if (m_libview) m_libview->reload_sheets(select, for_search, focus_editor, keep_pos);
  update_sheet_menu();
}
void TznMainPanel::resort_sheets(bool visible_sel) { if (m_libview) m_libview->resort_sheets(visible_sel); }
void TznMainPanel::check_for_openfiles(const QStringList& paths) {
  if (m_libview) m_libview->check_for_openfiles(paths);
}
void TznMainPanel::clear_groups_and_sheets() { if (m_libview) m_libview->clear_groups_and_sheets(); }
void TznMainPanel::downloading_start() { if (m_libview) m_libview->downloading_start(); }
void TznMainPanel::downloading_end() { if (m_libview) m_libview->downloading_end(); }
bool TznMainPanel::process_key_press(QKeyEvent* key) { return m_libview && m_libview->process_key_press(key); }

void TznMainPanel::new_group() {
  // Shown without animation, because an animated show hides the library widget until its last
  // frame, and the new group needs it on screen at once. During a running animation nothing is
  // started.
  if (!library_visible() && !animating()) show_libview(false);
  if (m_libview) m_libview->new_group();
}

void TznMainPanel::search() {
  if (!library_visible() && !animating()) show_libview(false);
  if (m_libview) m_libview->search();
}

// Decides where undo, cut, paste and the like go: to an edit field in the library when one has the
// focus, otherwise to the editor. The can_ methods ask the same target, so an item's state and its
// effect agree. Null before do_init(), which the callers test.
IznWorkspaceEditTarget* TznMainPanel::edit_target() const {
  if (m_libview && m_libview->has_focused_edit()) return m_libview.get();
  return m_editorview.get();
}

void TznMainPanel::undo() { if (auto* t = edit_target()) t->undo(); }
void TznMainPanel::redo() { if (auto* t = edit_target()) t->redo(); }
void TznMainPanel::cut() { if (auto* t = edit_target()) t->cut(); }
void TznMainPanel::copy() { if (auto* t = edit_target()) t->copy(); }
void TznMainPanel::paste() { if (auto* t = edit_target()) t->paste(); }
void TznMainPanel::delete_selection() { if (auto* t = edit_target()) t->delete_selection(); }
bool TznMainPanel::can_undo() const { auto* t = edit_target(); return t && t->can_undo(); }
bool TznMainPanel::can_redo() const { auto* t = edit_target(); return t && t->can_redo(); }
bool TznMainPanel::can_copy() const { auto* t = edit_target(); return t && t->can_copy(); }
bool TznMainPanel::can_paste() const { auto* t = edit_target(); return t && t->can_paste(); }

// Three cases in order: a focused edit field in the library, the focused card list, then the
// editor. update_edit_menu() chooses in the same order for the item's state; keep both in step.
void TznMainPanel::select_all() {
  if (!m_libview || !m_editorview) return;
  if (m_libview->has_focused_edit()) m_libview->select_all();
  else if (m_libview->card_list_focused()) m_libview->select_all_cards();
  else m_editorview->select_all();
}

bool TznMainPanel::can_inc_list_level() const { return m_editorview && m_editorview->can_inc_list_level(); }
bool TznMainPanel::can_dec_list_level() const { return m_editorview && m_editorview->can_dec_list_level(); }
bool TznMainPanel::can_fold_list(bool& folded) const {
  // Set first because the call below is skipped when there is no editor, and the caller reads the
  // value regardless.
  folded = false;
  return m_editorview && m_editorview->can_fold_list(folded);
}
bool TznMainPanel::can_mindmap() const { return m_editorview && m_editorview->can_mindmap(); }
bool TznMainPanel::can_find_next() const { return m_editorview && m_editorview->can_find_next(); }
bool TznMainPanel::editor_enabled() const { return m_editorview && m_editorview->editor_enabled(); }
bool TznMainPanel::has_seleted_sheet() const { return m_libview && m_libview->has_selected_sheet(); }

void TznMainPanel::refresh_sheet(const QString& guid, bool lib_only, bool focus_editor) {
  if (m_libview) m_libview->refresh_sheet(guid);
  if (!lib_only && m_editorview) m_editorview->refresh_sheet(guid, focus_editor);
}

// The editor loads before check() is called, since sheet_settled() asks whether the editor already
// holds the edited sheet.
void TznMainPanel::selected_sheets() {
  if (m_editorview) m_editorview->load_selected_sheet();
  update_sheet_menu();
  if (m_key_hold) m_key_hold->check();
}

void TznMainPanel::app_activate() { if (m_libview) m_libview->app_activate(); }

void TznMainPanel::app_deactivate(bool closing) {
  if (m_libview) m_libview->app_deactivate(closing);
  if (m_editorview) m_editorview->app_deactivate();
  hide_menubar();
}

void TznMainPanel::form_activate() {
  if (m_libview) m_libview->form_activate();
  if (m_editorview) m_editorview->form_activate();
}

void TznMainPanel::form_deactivate() {
  if (m_editorview) m_editorview->form_deactivate();
  hide_menubar();
}

void TznMainPanel::lang_changed() {
  if (m_libview) m_libview->lang_changed();
  if (m_editorview) m_editorview->lang_changed();
}

// ---------------------------------------------------------------- menu bar

void TznMainPanel::show_menubar(bool) {
  if (!m_menubar) return;
  // Visibility is changed before the layout, which reads isVisible() to choose between the parked
  // place and the top edge.
  m_menubar->setVisible(true);
  layout_children();
}

void TznMainPanel::hide_menubar() {
  if (m_menubar && m_menubar->isVisible()) {
    m_menubar->setVisible(false);
    layout_children();
  }
}

void TznMainPanel::dropdown_menu(bool popfirst) {
  if (m_editorview) m_editorview->close_find_bar();
  // With the bar already showing, nothing more happens, so popfirst counts only when this call
  // brings the bar up.
  if (!m_menubar || m_menubar->isVisible()) return;
  show_menubar();
  if (popfirst) m_menubar->dropdown_first();
}

// ---------------------------------------------------------------- menus

void TznMainPanel::set_menu(const QList<QMenu*>& menus, const QStringList& captions) {
  m_menus.clear();
  for (QMenu* m : menus) m_menus.append(m);
  m_menu_captions = captions;
  if (m_menubar) m_menubar->set_menus(menus, captions);
  m_items.clear();
  for (const ItemPlace& place : kItemPlaces) {
    if (place.menu >= menus.size() || !menus[place.menu]) continue;
    const QList<QAction*> actions = menus[place.menu]->actions();
    if (place.pos < actions.size()) m_items.insert(QLatin1String(place.name), actions[place.pos]);
  }
  update_sheet_menu();
  update_edit_menu();
  update_find_next_menu();
  update_markup_menu();
  update_library_menu_caption();
}

// A name that is not in m_items gives a default entry and therefore null.
QAction* TznMainPanel::menu_item(const char* name) const { return m_items.value(QLatin1String(name)).data(); }

void TznMainPanel::set_groups_menu(QMenu* menu) { if (m_libview) m_libview->set_groups_menu(menu); }
void TznMainPanel::set_sheets_menu(QMenu* menu) { if (m_libview) m_libview->set_sheets_menu(menu); }
void TznMainPanel::set_editor_menu(QMenu* menu) { if (m_editorview) m_editorview->set_editor_menu(menu); }

void TznMainPanel::update_sheet_menu() {
  if (m_items.isEmpty()) return;
  const bool sel = has_seleted_sheet();
  for (const char* n : {"prev_sheet", "next_sheet", "trash_sheet", "export", "publishing"}) set_enabled(menu_item(n), sel);
}

// Computes the states from the current edit target, so it has to run after each change of content,
// selection or focus. Cut, copy and delete share one condition, as do paste and insert.
void TznMainPanel::update_edit_menu() {
  if (m_items.isEmpty()) return;
  set_enabled(menu_item("undo"), can_undo());
  set_enabled(menu_item("redo"), can_redo());
  // Told to the mind-map windows only when it changed: the edit menu is updated on every key.
  const int undo_state = (can_undo() ? 1 : 0) | (can_redo() ? 2 : 0);
  if (undo_state != m_told_undo_state) {
    // Remembered before the message goes out, so an update that happens while it is handled does
    // not announce the same state again.
    m_told_undo_state = undo_state;
    message_bus().post_message(MSG_UNDO_STATE_CHANGED);
  }
  const bool copy = can_copy();
  set_enabled(menu_item("cut"), copy);
  set_enabled(menu_item("copy"), copy);
  set_enabled(menu_item("delete"), copy);
  const bool paste = can_paste();
  set_enabled(menu_item("paste"), paste);
  set_enabled(menu_item("insert"), paste);
  set_enabled(menu_item("inclistlevel"), can_inc_list_level());
  set_enabled(menu_item("declistlevel"), can_dec_list_level());
  bool folded = false;
  // The item reads "unfold" only when folding is possible and the list is folded; a disabled item
  // shows the fold caption.
  const bool fold = can_fold_list(folded);
  set_enabled(menu_item("foldlist"), fold);
  set_caption(menu_item("foldlist"), lang_res()->get(fold && folded ? QStringLiteral("menu_unfoldlist")
                                                                    : QStringLiteral("menu_foldlist")));
  bool selall = false;
  if (m_libview && m_libview->has_focused_edit()) selall = true;
  else if (m_libview && m_libview->card_list_focused()) selall = !sheet_model()->get_sheet_list().isEmpty();
  else selall = editor_enabled();
  set_enabled(menu_item("selall"), selall);
  set_enabled(menu_item("find"), selall);
  set_enabled(menu_item("replace"), selall);
  set_enabled(menu_item("openmindmap"), can_mindmap());
}

void TznMainPanel::update_find_next_menu() { set_enabled(menu_item("findnext"), can_find_next()); }

void TznMainPanel::update_markup_menu() {
  if (m_items.isEmpty()) return;
  const bool on = editor_enabled();
  for (const char* n : kMarkupItems) set_enabled(menu_item(n), on);
}

void TznMainPanel::update_library_menu_caption() {
  // m_lib_visible changes only when an animation ends, so a caption set during one would show the
  // old state. finish_animation() calls this again.
  if (animating()) return;
  const bool visible = library_visible();
  set_caption(menu_item("hidelib"), lang_res()->get(visible ? QStringLiteral("hide_library") : QStringLiteral("show_library")));
  if (m_menubar) m_menubar->set_hide_button_right(!visible);
}

// ---------------------------------------------------------------- the library's place

void TznMainPanel::set_visible_views(bool library) {
  m_lib_visible = library;
  m_libview->widget()->setVisible(library);
  m_splitter->setVisible(library);
  m_editorview->widget()->setVisible(true);
  layout_children();
}

// The user's own toggle. It clears m_last_auto_hide_lib, so a library hidden by hand does not come
// back merely because the window grows.
void TznMainPanel::switch_library() {
  if (animating() || !m_libview) return;
  m_last_auto_hide_lib = false;
  if (library_visible()) {
    hide_libview(true);
    return;
  }
  // The narrowest panel that fits both views, with the library counted at 520 at most and the
  // editor at 80% of its preferred minimum. At scale 1, a library of 600 and a preferred minimum
  // of 700 give 520 + 560 + 4 = 1084. A panel of 900 is then widened to 1084 and the library
  // narrowed to 520.
  const int needed = qMin(scale(520), m_lib_width) + round_half_even(0.8 * m_editorview->prefer_min_width()) + scale(4);
  if (width() < needed) {
    if (m_lib_width > scale(520)) m_lib_width = scale(520);
    if (QWidget* f = window()) {
      // The part of the window's width that lies outside the panel, added so that the panel itself
      // ends up with the needed width.
      const int extra = f->width() - width();
      f->resize(needed + extra, f->height());
    }
    // show_libview() computes its end positions from width(), so the panel takes its new size now
    // and does not wait for the window's layout.
    resize(needed, height());
  }
  show_libview(true);
}

// Without animation the views switch at once. With it, this only takes snapshots and sets start
// and end positions; m_lib_visible stays false until finish_animation().
void TznMainPanel::show_libview(bool animate) {
  if (!m_libview) return;
  if (!animate) {
    set_visible_views(true);
    update_library_menu_caption();
    return;
  }
  m_animating_show = true;
  m_libview->become_normal();
  // The widget gets its final size before the snapshot, so the picture matches what appears when
  // the animation ends.
  m_libview->widget()->setGeometry(0, 0, m_lib_width, height());
  m_animating_libview_buf = snapshot_control(m_libview->widget());
  int offset = 0;
  m_animating_editor_buf = m_editorview->get_snapshot_of_editor(offset);
  const int sw = scale(4);
  m_animating_start_editor_left = offset;
  m_animating_editor_left = offset;
  m_animating_start_ev_left = 0;
  m_animating_ev_left = 0;
  m_animating_end_ev_left = m_lib_width + sw;
  // Limits the width used for centring, leaving 50 scaled pixels free beside the text. At scale 1,
  // with a panel of 1200, a library of 440 and a snapshot 800 wide, this is min(706, 800) = 706,
  // and the left end position is (756 - 706) / 2 + 444 = 469. The snapshot is still painted at its
  // full width.
  m_animating_end_editor_width = qMin(width() - m_lib_width - sw - scale(50), m_animating_editor_buf.width());
  m_animating_end_editor_left = (width() - (m_lib_width + sw) - m_animating_end_editor_width) / 2 + m_lib_width + sw;
  start_animation();
}

// Mirrors show_libview(): the dividing edge runs from the library's right side, splitter included,
// to 0, and the editor's picture moves to the centre of the whole panel. m_lib_visible stays true
// until the last frame.
void TznMainPanel::hide_libview(bool animate) {
  if (!m_libview) return;
  if (!animate) {
    set_visible_views(false);
    update_library_menu_caption();
    return;
  }
  m_animating_hide = true;
  m_libview->become_normal();
  m_animating_libview_buf = snapshot_window(m_libview->widget());
  int offset = 0;
  m_animating_editor_buf = m_editorview->get_snapshot_of_editor(offset);
  // The snapshot's offset counts from the editor widget, while painting is done in panel
  // coordinates, so the widget's own x is added. In show_libview() the editor starts at 0 and
  // needs no such step.
  m_animating_start_editor_left = offset + m_editorview->widget()->x();
  m_animating_editor_left = m_animating_start_editor_left;
  m_animating_end_editor_left = (width() - m_animating_editor_buf.width()) / 2;
  m_animating_start_ev_left = m_lib_width + m_splitter->width();
  m_animating_ev_left = m_animating_start_ev_left;
  m_animating_end_ev_left = 0;
  start_animation();
}

// The panel paints both snapshots while the children stand aside.
void TznMainPanel::start_animation() {
  // Both snapshots must have been taken by now, as the widgets are hidden below. Progress is
  // measured from this moment.
  m_animating_start_tc = tick_count_ms();
  m_animating_timer->start();
  m_libview->widget()->setVisible(false);
  m_splitter->setVisible(false);
  m_editorview->widget()->setVisible(false);
  update();
}

void TznMainPanel::animation_tick() {
  if (!animating()) return;
  const qint64 elapsed = tick_count_ms() - m_animating_start_tc;
  if (elapsed < kAnimationMs) {
    // Progress follows elapsed time and not the number of ticks, so late ticks drop frames without
    // making the slide longer. Hiding from 444 to 0 at p = 0.25 gives 444 - 111 = 333.
    const float p = float(elapsed) / float(kAnimationMs);
    m_animating_editor_left =
        m_animating_start_editor_left + round_half_even(p * (m_animating_end_editor_left - m_animating_start_editor_left));
    if (m_animating_hide)
      m_animating_ev_left = m_animating_start_ev_left - round_half_even(p * (m_animating_start_ev_left - m_animating_end_ev_left));
    else
      m_animating_ev_left = m_animating_start_ev_left + round_half_even(p * (m_animating_end_ev_left - m_animating_start_ev_left));
    update();
    return;
  }
  m_animating_timer->stop();
  // Set to the exact ends, since the last tick may come well after the full time.
  m_animating_editor_left = m_animating_end_editor_left;
  m_animating_ev_left = m_animating_end_ev_left;
  // Painted immediately while the animating flags are still set, so the final frame comes from the
  // snapshots. An update() would be handled only after finish_animation() had cleared them.
  repaint();
  finish_animation();
}

void TznMainPanel::finish_animation() {
  const bool was_hide = m_animating_hide;
  // Both flags go down before the calls below: update_library_menu_caption() returns early during
  // an animation, and paintEvent() would go on painting snapshots.
  m_animating_hide = false;
  m_animating_show = false;
  set_visible_views(!was_hide);
  m_editorview->focus_editor();
  m_animating_libview_buf = QImage();
  m_animating_editor_buf = QImage();
  update_library_menu_caption();
}

// Hides the library when the editor has become narrower than 80% of its preferred minimum: with
// 700 preferred, below 560. The flag records that this was automatic, which
// check_sizing_width_inc() needs to bring the library back.
void TznMainPanel::check_sizing_width_dec() {
  if (!m_editorview || animating() || !library_visible()) return;
  if (m_editorview->widget()->width() < 0.8 * m_editorview->prefer_min_width()) {
    hide_libview(true);
    m_last_auto_hide_lib = true;
  }
}

// Brings back only a library that was hidden automatically. With 700 preferred and a library of
// 440, the panel has to be wider than 1000.
void TznMainPanel::check_sizing_width_inc() {
  if (!m_last_auto_hide_lib || !m_editorview || animating() || library_visible()) return;
  if (width() - m_lib_width > 0.8 * m_editorview->prefer_min_width()) {
    show_libview(true);
    m_last_auto_hide_lib = false;
  }
}

void TznMainPanel::wheelEvent(QWheelEvent* e) {
  TznPanel::wheelEvent(e);
  if (!m_libview || animating()) return;
  // Qt counts a tilt to the left as a positive x delta; d is positive to the right.
  const int d = -e->angleDelta().x();
  // Purely vertical scrolling ends here, before the setting is read.
  if (d == 0) return;
  const QVariant dir = plat::reg_read(QStringLiteral("ScrollDirection"));
  // Read for each event, so a changed setting works without a restart. Without a stored value the
  // event's own flag decides.
  const bool converse = dir.isValid() ? dir.toInt() == 0 : e->inverted();
  m_converse_direction = converse;
  // The size of a single event counts; small ones are not added up. A movement to the right beyond
  // the threshold hides the library in converse direction and shows it otherwise.
  const bool hide = converse ? d > kWheelThreshold : d < -kWheelThreshold;
  const bool show = converse ? d < -kWheelThreshold : d > kWheelThreshold;
  if (hide && library_visible()) hide_libview(true);
  else if (show && !library_visible()) show_libview(true);
}

void TznMainPanel::paintEvent(QPaintEvent* e) {
  if (!animating()) {
    TznPanel::paintEvent(e);
    return;
  }
  QImage buf(size(), QImage::Format_ARGB32);
  // The frame is put together in an image and drawn in one go, back to front: panel colour, editor
  // area, library, editor text.
  buf.fill(color());
  QPainter p(&buf);
  const int sw = scale(4);
  // Begins the editor colour a splitter's width before the dividing edge, so that the strip of the
  // hidden splitter is filled too: an edge at 300 starts it at 296. In the last few pixels the
  // edge itself is used, which keeps the value from going negative.
  const int from = m_animating_ev_left >= sw ? m_animating_ev_left - sw : m_animating_ev_left;
  QColor ec = m_editorview->view_color();
  if (!ec.isValid()) ec = colors()->editor_background();
  p.fillRect(QRect(from, 0, width() - from, height()), ec);
  if (m_animating_ev_left > 0 && !m_animating_libview_buf.isNull())
    p.drawImage(QPoint(0, 0), m_animating_libview_buf, QRect(0, 0, m_animating_ev_left, m_animating_libview_buf.height()));
  if (!m_animating_editor_buf.isNull()) p.drawImage(QPoint(m_animating_editor_left, 0), m_animating_editor_buf);
  p.end();
  QPainter wp(this);
  wp.drawImage(0, 0, buf);
}

// ---------------------------------------------------------------- backdrop

void TznMainPanel::enable_blur() {
  // No window manager here offers a blurred backdrop: the window only recalculates its frame.
  if (m_blurred) return;
  if (QWidget* f = window()) f->update();
}

void TznMainPanel::disable_blur() {
  if (!m_blurred) return;
  m_blurred = false;
  if (m_libview) m_libview->set_blurred(false);
  if (m_splitter) m_splitter->set_blurred(false);
}

// ---------------------------------------------------------------- delegates

void TznMainPanel::library_view_focus_editor() {
  if (m_editorview) m_editorview->focus_editor();
  if (m_key_hold) m_key_hold->check();
}
void TznMainPanel::library_view_mouse_move(int x, int y) { editor_view_do_mouse_move(x, y); }

void TznMainPanel::library_view_focus_changed() {
  update_markup_menu();
  update_edit_menu();
}

// Shows the panel for the first time. The work is handed to the main thread and may run later, so
// it tests m_libview again, and m_shown_once makes repeated load reports harmless.
void TznMainPanel::library_view_loaded() {
  TznThread::dispatch_to_main_thread(this, [this] {
    if (m_shown_once || !m_libview) return;
    m_shown_once = true;
    const bool showlib = db()->load_info_bool(QStringLiteral("def_showlib"), true);
    // A library that stays hidden is hidden before the panel shows: no frame shows it.
    if (!showlib) hide_libview(false);
    setVisible(true);
    m_libview->make_selected_sheet_visible();
    if (QWidget* f = window()) f->update();
    // m_shown_once is one of the conditions in sheet_settled(), so keys held since the start may
    // now be due.
    if (m_key_hold) m_key_hold->check();
  });
}

// Takes screen coordinates, from either view. At scale 1 the bar appears at y up to 25, counted
// from the panel's top. Below that, an open bar decides for itself what to do in
// check_mouse_pos().
void TznMainPanel::editor_view_do_mouse_move(int x, int y) {
  if (!m_menubar) return;
  const int py = mapFromGlobal(QPoint(x, y)).y();
  if (!m_menubar->isVisible() && py <= scale(kMenuBarHeight)) {
    if (m_editorview) m_editorview->close_find_bar();
    show_menubar();
  } else if (m_menubar->isVisible() && py > scale(kMenuBarHeight)) {
    m_menubar->check_mouse_pos();
  }
}

void TznMainPanel::editor_view_do_changed() { update_edit_menu(); }
void TznMainPanel::editor_view_do_selection_changed() { update_edit_menu(); }

void TznMainPanel::editor_view_do_content_loaded() {
  update_markup_menu();
  update_edit_menu();
}

void TznMainPanel::editor_view_do_focus_changed() {
  update_markup_menu();
  update_edit_menu();
}

// Opens one window per map, known by the id of its first paragraph: a second request brings the
// existing window to the front. A null or empty list always opens a new, empty map. The shared
// pointer keeps the list alive until the main thread gets to it.
void TznMainPanel::editor_view_open_mindmap(std::shared_ptr<QList<TznMindmapParaRec>> paras) {
  TznThread::dispatch_to_main_thread(this, [this, paras] {
    if (paras && !paras->isEmpty()) {
      if (IznMindmapWindow* w = navi_mgr()->get_mindmap_form(paras->first().para_id)) {
        w->show_and_bring_to_top();
        return;
      }
    }
    auto* form = new TMindmapForm();
    form->set_delegate(this);
    form->init_with_mindmap(std::make_unique<TznMindmapParaList>(paras ? *paras : TznMindmapParaList()));
    form->show_and_bring_to_top();
  });
}

void TznMainPanel::editor_view_get_mindmap_para_ids(QStringList& ids) { ids = navi_mgr()->get_mindmap_paras(); }

void TznMainPanel::editor_view_refresh_mindmap(const QString& para_id, std::unique_ptr<QList<TznMindmapParaRec>> paras) {
  if (auto* form = dynamic_cast<TMindmapForm*>(navi_mgr()->get_mindmap_form(para_id))) {
    // An edit can give the map a different first paragraph. The window takes over the new id
    // before the refresh, so that later lookups by id find it. This has to read paras before they
    // are moved away on the next line.
    if (paras && !paras->isEmpty() && paras->first().para_id != para_id) form->carry_over(paras->first().para_id);
    form->refresh_mindmap(std::move(paras));
  }
}

// The window closes as the user closes it: the edit that emptied its map may have come from
// that very window, which is still on the call stack, so it is freed later.
void TznMainPanel::editor_view_need_close_mindmap(const QString& para_id) {
  // Only a TMindmapForm is closed in the ordinary way; any other window behind the interface is
  // told to close by force.
  if (auto* form = dynamic_cast<TMindmapForm*>(navi_mgr()->get_mindmap_form(para_id))) form->close();
  else if (IznMindmapWindow* w = navi_mgr()->get_mindmap_form(para_id)) w->force_close();
}

void TznMainPanel::editor_view_finding_changed() { update_find_next_menu(); }

void TznMainPanel::editor_view_color_changed() {
  if (!m_splitter || !m_editorview) return;
  QColor c = m_editorview->view_color();
  // An invalid colour means that the view has none of its own, so the theme's editor background is
  // used, as in paintEvent().
  if (!c.isValid()) c = colors()->editor_background();
  m_splitter->set_color(c);
}

void TznMainPanel::editor_view_new_sheet() { new_sheet(); }
void TznMainPanel::editor_view_entered() { if (m_libview) m_libview->lost_focus(); }

void TznMainPanel::mindmap_form_select_para(const QString& para_id, int item_no) {
  if (m_editorview) m_editorview->select_para(para_id, item_no);
}
void TznMainPanel::mindmap_form_switch_fold_para(const QString& para_id, int item_no) {
  if (m_editorview) m_editorview->switch_fold_para(para_id, item_no);
}
void TznMainPanel::mindmap_form_update_para(const QString& para_id, int item_no, const QString& text) {
  if (m_editorview) m_editorview->update_para(para_id, item_no, text);
}
// Answers for the current edit target, so with a focused edit field in the library the map window
// gets that field's state. MSG_UNDO_STATE_CHANGED carries no state itself; this is where it can be
// asked for.
void TznMainPanel::mindmap_form_get_undo_state(bool& undo, bool& redo) {
  undo = can_undo();
  redo = can_redo();
}
void TznMainPanel::mindmap_form_insert_topic(const QString& para_id, int item_no, const QString& text,
                                             bool is_heading_ref) {
  if (m_editorview) m_editorview->insert_topic(para_id, item_no, text, is_heading_ref);
}
void TznMainPanel::mindmap_form_insert_subtopic(const QString& para_id, int item_no, const QString& text) {
  if (m_editorview) m_editorview->insert_subtopic(para_id, item_no, text);
}
void TznMainPanel::mindmap_form_delete_para(const QString& para_id, int item_no) {
  if (m_editorview) m_editorview->delete_para(para_id, item_no);
}
// The delegate names each paragraph by id and then item number, while move_para() takes the number
// first. The three move methods differ only in the kind they pass, so a change to one belongs in
// all of them.
void TznMainPanel::mindmap_form_move_para_parent(const QString& para_id, int item_no, const QString& target_para_id,
                                                 int target_item_no, const QString& leading_para_id, int leading_item_no) {
  if (m_editorview)
    m_editorview->move_para(IznWorkspaceEditor::MoveKind::parent, item_no, para_id, target_item_no, target_para_id,
                            leading_item_no, leading_para_id);
}
void TznMainPanel::mindmap_form_move_para_above(const QString& para_id, int item_no, const QString& target_para_id,
                                                int target_item_no, const QString& leading_para_id, int leading_item_no) {
  if (m_editorview)
    m_editorview->move_para(IznWorkspaceEditor::MoveKind::above, item_no, para_id, target_item_no, target_para_id,
                            leading_item_no, leading_para_id);
}
void TznMainPanel::mindmap_form_move_para_below(const QString& para_id, int item_no, const QString& target_para_id,
                                                int target_item_no, const QString& leading_para_id, int leading_item_no) {
  if (m_editorview)
    m_editorview->move_para(IznWorkspaceEditor::MoveKind::below, item_no, para_id, target_item_no, target_para_id,
                            leading_item_no, leading_para_id);
}
