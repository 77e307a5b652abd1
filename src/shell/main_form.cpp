/*
 * Runs the program's main window, a frameless widget that shows either a sign-in panel or the
 * workspace panel and owns the menus acting on the workspace. Notices from other modules arrive at
 * a message observer, and own_wnd_proc turns them into calls on the panels; messages posted to the
 * window itself end in event(). Keys come through an event filter on the application, which tries
 * the menu shortcuts first and a few fixed combinations after them. Signing in, signing out and
 * taking over a held library swap the panels in a fixed order of steps. While the sign-in panel
 * stands, m_main_panel is null.
 */
#include "shell/main_form.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QWindow>

#include "cloud/api_caller.h"
#include "foundation/delay.h"
#include "foundation/images.h"
#include "foundation/langres.h"
#include "foundation/messages.h"
#include "foundation/options.h"
#include "foundation/text_utils.h"
#include "foundation/theme.h"
#include "foundation/thread.h"
#include "foundation/ui/base_form.h"
#include "foundation/ui/menu_bar.h"
#include "foundation/ui/menu_utils.h"
#include "foundation/ui/msgbox.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"
#include "platform/process.h"
#include "platform/settings.h"
#include "shell/about_form.h"
#include "shell/instance_channel.h"
#include "shell/main_panel.h"
#include "store/db.h"
#include "store/groups.h"
#include "store/navi_mgr.h"
#include "store/sheets.h"
#include "store/sync_requests.h"
#include "store/user_mgr.h"

namespace {

constexpr int kSignOutWorkerWaitMs = 10'000;  // bounded wait for workers before the store empties

// The language key of every item, "..." when the text ends in dots; shortcuts apart.
struct ItemText {
  // The object name given in build_menus, under which apply_lang finds the action in m_items. A
  // name found nowhere is skipped silently, so a misspelt one shows up just as an item without
  // text.
  const char* name;
  // Mostly the same word as the name, but not by rule: "menu_newsheet" takes its text from
  // "menu_new_sheet" and "menu_intro" from "introduction".
  const char* key;
  bool dots;
};
// Items whose text follows another pattern are set one by one in apply_lang: menu_search,
// menu_hidelib and menu_fullscreen are missing here for that reason, while menu_preferences,
// menu_foldlist and menu_mindmap are listed but overwritten afterwards.
constexpr ItemText kItemTexts[] = {
    {"menu_newsheet", "menu_new_sheet", false},
    {"menu_newgroup", "menu_new_group", true},
    {"menu_prevsheet", "menu_prev_sheet", false},
    {"menu_nextsheet", "menu_next_sheet", false},
    {"menu_trash", "menu_trash", false},
    {"menu_importvello", "menu_importvello", true},
    {"menu_exportimg", "menu_exportimg", true},
    {"menu_exportpdf", "menu_exportpdf", true},
    {"menu_exportdocx", "menu_exportdocx", true},
    {"menu_exportmd", "menu_exportmd", true},
    {"menu_exportvello", "menu_exportvello", true},
    {"menu_publishing", "menu_publishing", true},
    {"menu_preferences", "menu_preferences", true},
    {"menu_check_for_updates", "menu_check_for_updates", true},
    {"menu_exit", "menu_exit", false},
    {"menu_undo", "menu_undo", false},
    {"menu_redo", "menu_redo", false},
    {"menu_cut", "menu_cut", false},
    {"menu_copy", "menu_copy", false},
    {"menu_paste", "menu_paste", false},
    {"menu_delete", "menu_delete", false},
    {"menu_selall", "menu_selall", false},
    {"menu_inclistlevel", "menu_inclistlevel", false},
    {"menu_declistlevel", "menu_declistlevel", false},
    {"menu_insertdate", "menu_insertdate", false},
    {"menu_foldlist", "menu_foldlist", false},
    {"menu_find", "menu_find", true},
    {"menu_findnext", "menu_findnext", false},
    {"menu_replace", "menu_replace", true},
    {"menu_clearmarkup", "menu_clearmarkup", false},
    {"menu_heading1", "menu_heading1", false},
    {"menu_heading2", "menu_heading2", false},
    {"menu_heading3", "menu_heading3", false},
    {"menu_heading4", "menu_heading4", false},
    {"menu_heading5", "menu_heading5", false},
    {"menu_heading6", "menu_heading6", false},
    {"menu_divider", "menu_divider", false},
    {"menu_strong", "menu_strong", false},
    {"menu_emphasis", "menu_emphasis", false},
    {"menu_marked", "menu_marked", false},
    {"menu_markupdelete", "menu_markupdelete", false},
    {"menu_ulist", "menu_ulist", false},
    {"menu_olist", "menu_olist", false},
    {"menu_quoteblock", "menu_quoteblock", false},
    {"menu_comment", "menu_comment", false},
    {"menu_commentblock", "menu_commentblock", false},
    {"menu_code", "menu_code", false},
    {"menu_codeblock", "menu_codeblock", false},
    {"menu_mindmap", "menu_mindmap", false},
    {"menu_statistics", "menu_statistics", false},
    {"menu_light", "menu_light", false},
    {"menu_dark", "menu_dark", false},
    {"menu_chinese", "menu_chinese", false},
    {"menu_english", "menu_english", false},
    {"menu_window", "menu_window", false},
    {"menu_intro", "introduction", false},
    {"menu_website", "website", false},
    {"menu_about", "about", false},
};
// These name submenus. add_sub files a submenu's own action in m_items, so the text set on that
// action becomes the submenu's caption.
constexpr ItemText kSubTexts[] = {
    {"menu_import", "menu_import", false}, {"menu_export", "menu_export", false},
    {"menu_insert", "menu_insert", false}, {"menu_appearance", "menu_appearance", false},
    {"menu_lang", "menu_lang", false},
};
// The order is shared by three places: the bar list in build_menus, which takes its object names
// from here by index, the captions collected in apply_lang, and m_bar_menus, which goes to the
// panel beside those captions. A menu added or moved here has to move in build_menus too, along
// with its loop count of five.
constexpr const char* kBarMenus[] = {"menu_file", "menu_edit", "menu_markup", "menu_view", "menu_help"};

// The shortcut lives in a property of our own and not in QAction's shortcut, so Qt never fires it
// by itself. process_shortcut compares it with the pressed key and apply_lang prints it behind the
// item's text.
const char kShortcutProperty[] = "vello_shortcut";
// Items whose shortcut is only shown: the window's key handler runs them.
const char kDisplayOnlyProperty[] = "vello_display_only";

QString tr_key(const char* key) { return lang_res()->get(QLatin1String(key)); }

// Compares the first combination of the sequence with the pressed key. The modifiers are masked
// down to Shift, Ctrl, Alt and Meta, so the keypad flag that Qt adds does not spoil a match:
// Ctrl+Up from the keypad still equals Ctrl+Up.
bool key_matches(const QKeySequence& seq, QKeyEvent* key) {
  // Separators and items without a shortcut yield an empty sequence, which has no first
  // combination to read below.
  if (seq.isEmpty()) return false;
  Qt::KeyboardModifiers mods = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  int k = key->key();
  // Shift+Tab arrives as Backtab.
  if (k == Qt::Key_Backtab) {
    // Example: Shift+Tab comes in as Key_Backtab, becomes Key_Tab with Shift added, and so equals
    // the S | Key_Tab of menu_declistlevel.
    k = Qt::Key_Tab;
    mods |= Qt::ShiftModifier;
  }
  return seq[0] == QKeyCombination(mods, Qt::Key(k));
}

// An empty panel in the sign-in panel's place: its top band moves the window.
class TznLoginPlaceholder : public TznPanel {
 public:
  explicit TznLoginPlaceholder(QWidget* parent) : TznPanel(parent) {}

 protected:
  void do_theme_changed() override { set_color(colors()->window_background()); }
  void do_init() override { do_theme_changed(); }
};

}  // namespace

// ---------------------------------------------------------------- hooks

TMainFormHooks& main_form_hooks() {
  // Made on the first call, so the hooks can be filled before a window exists. The reference lets
  // a caller set single fields and leave the others as they are.
  static TMainFormHooks hooks;
  return hooks;
}

// Replaces the whole set: a hook left empty in the argument is empty afterwards. The callers in
// this file test a hook before they call it and have a fallback or do nothing.
void set_main_form_hooks(TMainFormHooks hooks) { main_form_hooks() = std::move(hooks); }

// ---------------------------------------------------------------- creation

TMainForm::TMainForm()
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), m_sizer(this, [this](const QPoint& pt) { return hit_test(pt); }) {
  // run_main_block owns the window through a unique_ptr and deletes it after the loop. Deleting it
  // on close as well would free it twice.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(QStringLiteral("Vello"));
  setMinimumSize(scale(600, this), scale(300, this));
  // The dialogs' owner, the window they centre on, and the window the statistics window is
  // placed beside and stacked against.
  TznBaseForm::set_main_form(this);

  // Listens from the start, before anyone has signed in. Files that arrive without a workspace
  // collect in m_open_files until show_main_panel asks for them to be opened.
  m_ipc = new TznInstanceListener(this, this);
  QObject::connect(m_ipc, &TznInstanceListener::files_received, this, [this](const QStringList&) {
    // Files still waiting for the workspace (signed out) stay: the new ones join them.
    m_open_files += m_ipc->take_pending_files();
    if (!m_open_files.isEmpty()) post_to(this, MSG_OPEN_PENDING_FILES);
  });
  m_msg_wnd = new TznMessageObserver([this](int msg, qintptr w, qintptr l) { own_wnd_proc(msg, w, l); }, this);
  m_border_color = QColor::fromRgba(window_frame_color());
  m_inactive_border_color = QColor(0xAA, 0xAA, 0xAA, 210);
  // The query captures this window, so the destructor replaces it with an empty one before the
  // members go.
  TznNaviMgr::set_fullscreen_query([this] { return m_fullscreen; });
  // Installed on the application and not on the window, because the filter must see keys and mouse
  // events meant for child widgets before those widgets do.
  qApp->installEventFilter(this);

  // Comes before any panel: show_main_panel calls apply_lang, which looks up items such as
  // menu_english and menu_fullscreen by name and uses them without a null test.
  build_menus();
  // Three ways to start: signed in with a held library, where the account must be asked for before
  // the workspace may show; signed in normally, which leads to the workspace and a look for a
  // waiting notice; and signed out, which leaves the sign-in panel.
  if (user_mgr()->signed_in() && user_mgr()->library_held()) {
    // Ended after a sign-in and before its account took the held library over: asked again.
    show_login_panel();
    TznThread::dispatch_to_main_thread(this, [this] { claim_held_library(); });
  } else if (user_mgr()->signed_in()) {
    TznThread::dispatch_to_main_thread(this, [this] { show_main_panel(); });
    TznThread::dispatch_to_main_thread(this, [this] { check_msg(); });
  } else {
    show_login_panel();
  }
}

// First cuts the ways by which others could call into a half-destroyed window (the event filter,
// the full-screen query, the mind map window menu), then stores the window's place, then takes
// down the panels, and the observer and listener last.
TMainForm::~TMainForm() {
  qApp->removeEventFilter(this);
  TznNaviMgr::set_fullscreen_query({});
  navi_mgr()->unregister_mindmap_window_menu();
  // The window's place is not worth an abort: with the disk full it is given up, and the rest
  // of the shut-down (the pending edits above all) still runs.
  store_or_give_up("storing the window's place", [this] {
    // A maximised or full-screen window stores just the flag. The rectangle of its last normal
    // state stays under window_pos, so the screen-filling size is not taken for the normal one at
    // the next start.
    if (!isMaximized() && !m_fullscreen) {
      db()->save_info(QStringLiteral("window_pos"), geometry());
      db()->save_info(QStringLiteral("window_max"), false);
    } else {
      db()->save_info(QStringLiteral("window_max"), true);
    }
  });
  // Deleted here and not left to QWidget's destructor, which frees remaining children after the
  // members of this class are gone. uninit() and the panel's destructor still find a whole window
  // this way.
  if (m_login_panel) {
    m_login_panel->uninit();
    delete m_login_panel;
  }
  if (m_main_panel) {
    m_main_panel->uninit();
    delete m_main_panel;
  }
  m_app_events = false;
  delete m_msg_wnd;
  m_msg_wnd = nullptr;
  delete m_ipc;
  m_ipc = nullptr;
}

QObject* TMainForm::observer() const { return m_msg_wnd; }

// Replaces the waiting list. Call it before show(): the first showEvent posts the opening when the
// list is not empty. Files set later would wait for the next hand-over or the next new workspace.
void TMainForm::set_open_files(const QStringList& files) { m_open_files = files; }

// ---------------------------------------------------------------- menus

QAction* TMainForm::add_item(QMenu* menu, const QString& name, const QKeySequence& shortcut, std::function<void()> fn) {
  // Creates an item without text; apply_lang supplies that by name. The name must be unique, since
  // a second item with the same one would take the first one's place in m_items and leave it out
  // of reach.
  auto* a = new QAction(menu);
  a->setObjectName(name);
  a->setProperty(kShortcutProperty, shortcut);
  // The window is the connection's context object, so the handler, which often captures the
  // window, is disconnected when the window goes.
  QObject::connect(a, &QAction::triggered, this, [fn = std::move(fn)] { fn(); });
  menu->addAction(a);
  m_items.insert(name, a);
  return a;
}

// Filed twice under one name: the submenu's action in m_items, for text and state, and the menu
// itself in m_menus, for callers that need its contents.
QMenu* TMainForm::add_sub(QMenu* menu, const QString& name) {
  auto* sub = new QMenu(menu);
  sub->setObjectName(name);
  menu->addMenu(sub);
  m_items.insert(name, sub->menuAction());
  m_menus.insert(name, sub);
  return sub;
}

// Runs once, from the constructor. It fixes the structure, names, shortcuts and handlers; texts
// and checks come from apply_lang, which can run again after a language change without rebuilding
// anything.
void TMainForm::build_menus() {
  // Wraps a workspace command. The panel is looked up when the item is triggered and not now: it
  // is still null here, and a new one is made after a sign-out and sign-in. Without a workspace
  // the command does nothing.
  auto panel = [this](auto fn) {
    return [this, fn] {
      if (m_main_panel) fn(m_main_panel);
    };
  };
  auto* file = new QMenu(this);
  auto* edit = new QMenu(this);
  auto* markup = new QMenu(this);
  auto* view = new QMenu(this);
  auto* help = new QMenu(this);
  const QList<QMenu*> bar{file, edit, markup, view, help};
  for (int i = 0; i < 5; ++i) {
    bar[i]->setObjectName(QLatin1String(kBarMenus[i]));
    m_menus.insert(QLatin1String(kBarMenus[i]), bar[i]);
  }
  m_bar_menus = bar;
  using K = QKeySequence;
  const auto C = Qt::ControlModifier;
  const auto S = Qt::ShiftModifier;

  add_item(file, "menu_newsheet", K(C | Qt::Key_N), panel([](TznMainPanel* p) { p->new_sheet(); }));
  add_item(file, "menu_newgroup", K(C | S | Qt::Key_N), panel([](TznMainPanel* p) { p->new_group(); }));
  file->addSeparator();
  add_item(file, "menu_prevsheet", K(C | Qt::Key_Up), panel([](TznMainPanel* p) { p->prev_sheet(); }));
  add_item(file, "menu_nextsheet", K(C | Qt::Key_Down), panel([](TznMainPanel* p) { p->next_sheet(); }));
  file->addSeparator();
  add_item(file, "menu_trash", K(C | Qt::Key_Delete), panel([](TznMainPanel* p) { p->del_sheet(); }));
  file->addSeparator();
  QMenu* imp = add_sub(file, "menu_import");
  add_item(imp, "menu_importvello", {}, panel([](TznMainPanel* p) { p->import_vello(); }));
  QMenu* exp = add_sub(file, "menu_export");
  add_item(exp, "menu_exportimg", {}, panel([](TznMainPanel* p) { p->export_sheets(QStringLiteral("jpg")); }));
  add_item(exp, "menu_exportpdf", {}, panel([](TznMainPanel* p) { p->export_sheets(QStringLiteral("pdf")); }));
  add_item(exp, "menu_exportdocx", {}, panel([](TznMainPanel* p) { p->export_sheets(QStringLiteral("docx")); }));
  add_item(exp, "menu_exportmd", {}, panel([](TznMainPanel* p) { p->export_sheets(QStringLiteral("md")); }));
  exp->addSeparator();
  add_item(exp, "menu_exportvello", K(C | S | Qt::Key_S), panel([](TznMainPanel* p) { p->export_sheets(QStringLiteral("vello")); }));
  add_item(file, "menu_publishing", {}, panel([](TznMainPanel* p) { p->publishing(); }));
  file->addSeparator();
  // Ctrl+Alt+Comma is run by form_key_down, ahead of its test for a workspace, so the settings
  // also open from the sign-in panel. process_shortcut, which needs the workspace, passes the item
  // over.
  add_item(file, "menu_preferences", K(C | Qt::AltModifier | Qt::Key_Comma), [] { option()->show_settings_form(0); })
      ->setProperty(kDisplayOnlyProperty, true);
  add_item(file, "menu_check_for_updates", {}, [this] {
    if (main_form_hooks().start_check_update) main_form_hooks().start_check_update(m_msg_wnd, true);
  });
  file->addSeparator();
  add_item(file, "menu_exit", K(Qt::AltModifier | Qt::Key_F4), [this] { close(); });

  add_item(edit, "menu_undo", K(C | Qt::Key_Z), panel([](TznMainPanel* p) { p->undo(); }));
  add_item(edit, "menu_redo", K(C | S | Qt::Key_Z), panel([](TznMainPanel* p) { p->redo(); }));
  edit->addSeparator();
  add_item(edit, "menu_cut", K(C | Qt::Key_X), panel([](TznMainPanel* p) { p->cut(); }));
  add_item(edit, "menu_copy", K(C | Qt::Key_C), panel([](TznMainPanel* p) { p->copy(); }));
  add_item(edit, "menu_paste", K(C | Qt::Key_V), panel([](TznMainPanel* p) { p->paste(); }));
  add_item(edit, "menu_delete", {}, panel([](TznMainPanel* p) { p->delete_selection(); }));
  add_item(edit, "menu_selall", K(C | Qt::Key_A), panel([](TznMainPanel* p) { p->select_all(); }));
  edit->addSeparator();
  // Tab is offered to this item before the focused control sees it. It works as an ordinary Tab
  // when the item is disabled, because process_shortcut then leaves the key alone.
  add_item(edit, "menu_inclistlevel", K(Qt::Key_Tab), panel([](TznMainPanel* p) { p->inc_list_level(); }));
  add_item(edit, "menu_declistlevel", K(S | Qt::Key_Tab), panel([](TznMainPanel* p) { p->dec_list_level(); }));
  edit->addSeparator();
  QMenu* ins = add_sub(edit, "menu_insert");
  add_item(ins, "menu_insertdate", K(Qt::Key_F5), panel([](TznMainPanel* p) { p->insert_date(); }));
  edit->addSeparator();
  add_item(edit, "menu_foldlist", K(C | Qt::Key_Slash), panel([](TznMainPanel* p) { p->switch_fold_list(); }))
      ->setProperty(kDisplayOnlyProperty, true);
  edit->addSeparator();
  add_item(edit, "menu_search", K(C | S | Qt::Key_F), panel([](TznMainPanel* p) { p->search(); }));
  edit->addSeparator();
  add_item(edit, "menu_find", K(C | Qt::Key_F), panel([](TznMainPanel* p) { p->find(); }));
  add_item(edit, "menu_findnext", K(Qt::Key_F3), panel([](TznMainPanel* p) { p->find_next(); }));
  add_item(edit, "menu_replace", K(C | Qt::Key_H), panel([](TznMainPanel* p) { p->replace(); }));

  add_item(markup, "menu_clearmarkup", K(C | Qt::Key_L), panel([](TznMainPanel* p) { p->clear_markup(); }));
  markup->addSeparator();
  // The names must come out as menu_heading1 to menu_heading6, as kItemTexts spells them. The
  // level is captured by value, so each handler keeps its own number after the loop has ended.
  for (int level = 1; level <= 6; ++level)
    add_item(markup, QStringLiteral("menu_heading%1").arg(level), {}, panel([level](TznMainPanel* p) { p->heading(level); }));
  add_item(markup, "menu_divider", {}, panel([](TznMainPanel* p) { p->divider(); }));
  markup->addSeparator();
  add_item(markup, "menu_strong", K(C | Qt::Key_B), panel([](TznMainPanel* p) { p->strong(); }));
  add_item(markup, "menu_emphasis", K(C | Qt::Key_I), panel([](TznMainPanel* p) { p->emphasis(); }));
  add_item(markup, "menu_marked", {}, panel([](TznMainPanel* p) { p->marked(); }));
  add_item(markup, "menu_markupdelete", {}, panel([](TznMainPanel* p) { p->markup_delete(); }));
  markup->addSeparator();
  add_item(markup, "menu_ulist", {}, panel([](TznMainPanel* p) { p->ulist(); }));
  add_item(markup, "menu_olist", {}, panel([](TznMainPanel* p) { p->olist(); }));
  add_item(markup, "menu_quoteblock", {}, panel([](TznMainPanel* p) { p->quoteblock(); }));
  markup->addSeparator();
  add_item(markup, "menu_comment", {}, panel([](TznMainPanel* p) { p->comment(); }));
  add_item(markup, "menu_commentblock", {}, panel([](TznMainPanel* p) { p->commentblock(); }));
  markup->addSeparator();
  add_item(markup, "menu_code", {}, panel([](TznMainPanel* p) { p->code(); }));
  add_item(markup, "menu_codeblock", {}, panel([](TznMainPanel* p) { p->codeblock(); }));

  add_item(view, "menu_hidelib", K(C | Qt::Key_1), panel([](TznMainPanel* p) { p->switch_library(); }));
  add_item(view, "menu_mindmap", K(C | Qt::Key_QuoteLeft), panel([](TznMainPanel* p) { p->open_mindmap(); }))
      ->setProperty(kDisplayOnlyProperty, true);
  view->addSeparator();
  add_item(view, "menu_statistics", K(C | Qt::Key_6), panel([](TznMainPanel* p) { p->statistics(); }));
  view->addSeparator();
  QMenu* appearance = add_sub(view, "menu_appearance");
  auto* theme_group = new QActionGroup(appearance);
  // An action group is exclusive by default, so checking one of the two unchecks the other. The
  // checks follow the option through set_theme_checks, also when the theme is changed elsewhere.
  theme_group->addAction(add_item(appearance, "menu_light", {}, [] { option()->set_theme_mode(1); }))->setCheckable(true);
  theme_group->addAction(add_item(appearance, "menu_dark", {}, [] { option()->set_theme_mode(2); }))->setCheckable(true);
  QMenu* lang = add_sub(view, "menu_lang");
  auto* lang_group = new QActionGroup(lang);
  lang_group->addAction(add_item(lang, "menu_chinese", {}, [] { option()->set_language(QStringLiteral("zh_cn")); }))
      ->setCheckable(true);
  lang_group->addAction(add_item(lang, "menu_english", {}, [] { option()->set_language(QStringLiteral("en_us")); }))
      ->setCheckable(true);
  view->addSeparator();
  // Left empty on purpose: apply_lang hands this menu to the navigation manager through
  // register_mindmap_window_menu, and the destructor takes it back.
  QMenu* win = add_sub(view, "menu_window");
  (void)win;
  view->addSeparator();
  // Goes as a message to event(), which chooses between entering and leaving by m_fullscreen, the
  // same way as a request from update_prompt.
  add_item(view, "menu_fullscreen", K(Qt::Key_F11), [this] { post_to(this, MSG_TOGGLE_FULL_SCREEN); });

  add_item(help, "menu_intro", K(Qt::Key_F1), panel([](TznMainPanel* p) { p->show_intro(); }));
  help->addSeparator();
  add_item(help, "menu_website", {}, [] { open_external_url(plat::deploy_setting(QStringLiteral("website"))); });
  help->addSeparator();
  add_item(help, "menu_about", {}, [this] {
    if (main_form_hooks().about) main_form_hooks().about(this);
    else show_about_box(this);
  });

  // The context menus, laid out as the views that use them find their items (by position); the
  // views give the items their texts, states and handlers.
  auto context_item = [this](QMenu* menu, const char* name) {
    // Unlike add_item this sets no shortcut and connects no handler. Because the views go by
    // position, an entry inserted, moved or removed below has to be matched in the view that uses
    // the menu.
    auto* a = new QAction(menu);
    a->setObjectName(QLatin1String(name));
    menu->addAction(a);
    m_items.insert(a->objectName(), a);
    return a;
  };
  auto* groups = new QMenu(this);
  groups->setObjectName(QStringLiteral("menu_groups"));
  m_menus.insert(groups->objectName(), groups);
  context_item(groups, "menu_group_new");
  context_item(groups, "menu_group_edit");
  QMenu* sort = add_sub(groups, "menu_group_sort");
  // Checkable, but in no action group: the menu itself does not keep a single one checked, so
  // whoever sets the states must also clear the old one.
  for (const char* name : {"menu_group_sort_manually", "menu_group_sort_title", "menu_group_sort_modification",
                           "menu_group_sort_creation"})
    context_item(sort, name)->setCheckable(true);
  groups->addSeparator();
  for (const char* name : {"menu_group_trash", "menu_group_hide", "menu_group_empty", "menu_group_putback",
                           "menu_group_erase"})
    context_item(groups, name);

  auto* sheets = new QMenu(this);
  sheets->setObjectName(QStringLiteral("menu_sheets"));
  m_menus.insert(sheets->objectName(), sheets);
  QMenu* sheet_export = add_sub(sheets, "menu_sheet_export");
  for (const char* name : {"menu_sheet_exportimg", "menu_sheet_exportpdf", "menu_sheet_exportdocx", "menu_sheet_exportmd"})
    context_item(sheet_export, name);
  sheet_export->addSeparator();
  context_item(sheet_export, "menu_sheet_exportvello");
  context_item(sheets, "menu_sheet_publishing");
  sheets->addSeparator();
  context_item(sheets, "menu_sheet_statistics");
  sheets->addSeparator();
  context_item(sheets, "menu_sheet_reveal");
  sheets->addSeparator();
  for (const char* name : {"menu_sheet_trash", "menu_sheet_putback", "menu_sheet_erase", "menu_sheet_newsheet"})
    context_item(sheets, name);

  auto* editor = new QMenu(this);
  editor->setObjectName(QStringLiteral("menu_editor"));
  m_menus.insert(editor->objectName(), editor);
  context_item(editor, "menu_editor_openlink");
  editor->addSeparator();
  for (const char* name : {"menu_editor_cut", "menu_editor_copy", "menu_editor_paste"}) context_item(editor, name);
  editor->addSeparator();
  for (const char* name : {"menu_editor_inclistlevel", "menu_editor_declistlevel"}) context_item(editor, name);
}

// Rewrites the menu bar's texts in the current language and hands the menus to the workspace
// again. Runs for each new workspace panel and on MSG_LANGUAGE_CHANGED. The context menus get
// their texts from their views.
void TMainForm::apply_lang() {
  for (const ItemText& t : kItemTexts)
    if (QAction* a = m_items.value(QLatin1String(t.name))) {
      QString text = tr_key(t.key);
      if (t.dots) text += QStringLiteral("...");
      const QKeySequence sc = a->property(kShortcutProperty).value<QKeySequence>();
      // Qt draws what follows the tab in the shortcut column. For menu_newgroup, with dots and
      // Ctrl+Shift+N, the result is the translated text, then "...", a tab and "Ctrl+Shift+N".
      if (!sc.isEmpty()) text += QLatin1Char('\t') + sc.toString(QKeySequence::NativeText);
      a->setText(text);
    }
  for (const ItemText& t : kSubTexts)
    if (QAction* a = m_items.value(QLatin1String(t.name))) a->setText(tr_key(t.key));
  if (QAction* a = m_items.value(QStringLiteral("menu_search")))
    a->setText(tr_key("menu_search") + QStringLiteral("...     \t") +
               a->property(kShortcutProperty).value<QKeySequence>().toString(QKeySequence::NativeText));
  // Shown as Part of the text: Qt's native names differ for these three.
  if (QAction* a = item(QStringLiteral("menu_preferences"))) a->setText(tr_key("menu_preferences") + QStringLiteral("...\tCtrl+Alt+,"));
  if (QAction* a = item(QStringLiteral("menu_foldlist"))) a->setText(tr_key("menu_foldlist") + QStringLiteral("\tCtrl+/"));
  if (QAction* a = item(QStringLiteral("menu_mindmap"))) a->setText(tr_key("menu_mindmap") + QStringLiteral("\tCtrl+`"));
  // The text names what a click will do: "show_library" just when a workspace exists and its
  // library is hidden, otherwise "hide_library".
  if (QAction* a = item(QStringLiteral("menu_hidelib")))
    a->setText(tr_key(m_main_panel && !m_main_panel->library_visible() ? "show_library" : "hide_library") +
               QStringLiteral("\tCtrl+1"));
  set_theme_checks();
  // Any language other than en_us counts as Chinese here, so exactly one of the two items ends up
  // checked.
  const bool english = option()->language() == QLatin1String("en_us");
  item(QStringLiteral("menu_english"))->setChecked(english);
  item(QStringLiteral("menu_chinese"))->setChecked(!english);
  item(QStringLiteral("menu_fullscreen"))
      ->setText(tr_key(m_fullscreen ? "menu_exit_full_screen" : "menu_full_screen") + QStringLiteral("\tF11"));

  QStringList captions;
  for (const char* m : kBarMenus) captions.append(tr_key(m));
  for (QMenu* m : m_bar_menus) menu_utils()->init_menu(m);
  for (const char* m : {"menu_groups", "menu_sheets", "menu_editor"}) menu_utils()->init_menu(menu(QLatin1String(m)));
  if (m_main_panel) {
    m_main_panel->set_menu(m_bar_menus, captions);
    m_main_panel->set_groups_menu(menu(QStringLiteral("menu_groups")));
    m_main_panel->set_sheets_menu(menu(QStringLiteral("menu_sheets")));
    m_main_panel->set_editor_menu(menu(QStringLiteral("menu_editor")));
  }
  navi_mgr()->register_mindmap_window_menu(menu(QStringLiteral("menu_window")));
}

void TMainForm::set_theme_checks() {
  // Mode 2 is dark, as the menu_dark handler sets it. Every other value shows as light, so one of
  // the two items is always checked.
  const bool dark = option()->theme_mode() == 2;
  item(QStringLiteral("menu_dark"))->setChecked(dark);
  item(QStringLiteral("menu_light"))->setChecked(!dark);
}

// ---------------------------------------------------------------- panels

void TMainForm::place_panels() {
  // Leaves the top pixel row free for the line that paintEvent draws. A window of 1000 by 700
  // gives the panels (0, 1, 1000, 699); qMax keeps the height at 0 when the window has none.
  const QRect r(0, 1, width(), qMax(0, height() - 1));
  if (m_login_panel) m_login_panel->setGeometry(r);
  if (m_main_panel) m_main_panel->setGeometry(r);
}

void TMainForm::show_login_panel() {
  // Closes the gate in on_app_message first, so no menu shortcut runs while the workspace is being
  // taken away.
  m_app_events = false;
  if (m_main_panel) {
    // The sign-out may run in a modal loop that a view of the workspace opened: the panel
    // goes when the loop has unwound.
    TznMainPanel* old = m_main_panel;
    // Cleared before hide(), so that a handler running because of the hiding already finds no
    // workspace and leaves the old panel alone.
    m_main_panel = nullptr;
    old->hide();
    old->deleteLater();
  }
  // A sign-in panel that already stands is kept and merely raised. A caller that wants a fresh one
  // must delete it first, as held_library_claimed does.
  if (!m_login_panel) {
    if (main_form_hooks().make_login_panel) m_login_panel = main_form_hooks().make_login_panel(this);
    // Steps in both when no hook is set and when the hook returns null, so the panel can be used
    // below without a test.
    if (!m_login_panel) m_login_panel = new TznLoginPlaceholder(this);
    m_login_panel->hide();
    m_login_panel->setParent(this);
    place_panels();
    m_login_panel->init(this);
  }
  m_login_panel->raise();
  m_login_panel->show();
  update();
}

// Makes the workspace when there is none; with one already there it just raises it. The sign-in
// panel goes first, so the two never stand side by side.
void TMainForm::show_main_panel() {
  if (m_login_panel) {
    m_login_panel->uninit();
    delete m_login_panel;
    m_login_panel = nullptr;
  }
  if (!m_main_panel) {
    m_app_events = true;
    m_main_panel = new TznMainPanel(this);
    // Nothing in this method shows the panel again. While it exists but is hidden, paintEvent
    // draws the logo in the middle of the window.
    m_main_panel->hide();
    place_panels();
    m_main_panel->init(this);
    // Needs m_main_panel set and initialised, since it also hands the panel its menus and their
    // captions.
    apply_lang();
    // The lists show once the folder tree announces itself, and an announcement made before
    // the panel was there reached nobody: the sign-in screen lets events through while it
    // closes its browser, when the first pass of the sync may already have announced the
    // account's folders, and a later pass that changes nothing announces nothing. The tree
    // is loaded once more for the new panel.
    group_tree()->reload_groups();
    // Files handed over while nobody was signed in go to the new workspace.
    if (!m_open_files.isEmpty()) post_to(this, MSG_OPEN_PENDING_FILES);
  }
  m_main_panel->raise();
  update();
}

// ---------------------------------------------------------------- notices and updates

void TMainForm::check_msg() {
  // message_get returns the content and fills in the format. Empty content means that there is no
  // notice; a format other than "text" or "url" is passed over without a sign.
  QString format;
  const QString content = db()->message_get(format);
  if (content.isEmpty()) return;
  TznThread::ensure_in_main_thread(this, [content, format] {
    if (format == QLatin1String("text"))
      show_msgbox(content, QStringLiteral("Vello"), TznMsgDlgType::information, {tr_key("btn_ok")}, mbOK,
                  msg_buttons({mbOK}));
    else if (format == QLatin1String("url"))
      open_external_url(content);
  });
}

void TMainForm::update_prompt() {
  TznUpdateAnswer answer;
  if (main_form_hooks().update_prompt) {
    answer = main_form_hooks().update_prompt();
  } else {
    // Without the hook the message box has no check mark for automatic updates, so the current
    // option is taken and written back unchanged below.
    answer.autoupdate = option()->autoupdate();
    answer.ok = show_msgbox(tr_key("TUpdateForm_lbl_updatehint_Caption"), tr_key("TUpdateForm_txt_name_Caption"),
                            TznMsgDlgType::information, {tr_key("TUpdateForm_btn_ok_Caption"), tr_key("btn_cancel")},
                            mbOK, msg_buttons({mbOK, mbCancel})) == mrOk;
  }
  if (answer.ok) {
    // The window leaves full screen when the updater is to start. This is posted, so the change
    // happens when the message is handled and not before the next line.
    if (m_fullscreen) post_to(this, MSG_TOGGLE_FULL_SCREEN);
    start_updater();
  }
  // Stored after a refusal too: declining this update and changing the automatic check are
  // separate answers.
  option()->set_autoupdate(answer.autoupdate);
}

void TMainForm::start_updater() {
  // A configured command with an argument list, never through a shell and never elevated.
  const QStringList command = QProcess::splitCommand(plat::deploy_setting(QStringLiteral("updater_command")));
  // No configured command means that there is nothing to start. Otherwise the first word is the
  // program and the rest come before our own arguments: tool "a b" runs tool with "a b",
  // /NoWelcome, /NoReport and the language.
  if (command.isEmpty()) return;
  QStringList args = command.mid(1);
  // Taken from the system's locale and not from the language chosen in the program, so the two can
  // differ.
  const bool chinese = QLocale::system().name().startsWith(QLatin1String("zh_CN"));
  args << QStringLiteral("/NoWelcome") << QStringLiteral("/NoReport")
       << (chinese ? QStringLiteral("/Lang:update_zhcn.ini") : QStringLiteral("/Lang:eng"));
  plat::start_detached(command.first(), args);
}

// ---------------------------------------------------------------- the observer

void TMainForm::own_wnd_proc(int msg, qintptr wparam, qintptr) {
  // Null while the sign-in panel stands, which is why the cases test it. It is read once; the
  // cases that swap panels return without using it again.
  TznMainPanel* p = m_main_panel;
  // The details of the message being delivered, or null. text() turns a missing dictionary into an
  // empty string, and flag() then gives false, so a case need not test for it.
  const TznStringDict* info = message_bus().userinfo();
  auto text = [info](const char* key) { return info ? info->value(QLatin1String(key)) : QString(); };
  auto flag = [&text](const char* key) { return text(key) == QLatin1String("1"); };
  switch (msg) {
    case MSG_INVALID_TOKEN: {
      // Several requests can fail with the same token, and the first message alone starts the
      // sign-out. logged_in clears the mark, so the next account's token can fail in its turn.
      if (m_got_invalid_token_msg) return;
      m_got_invalid_token_msg = true;
      const bool by_user = wparam == kSignOutByUser;
      TznThread::dispatch_to_main_thread(this, [this, by_user] { sign_out(by_user); });
      return;
    }
    case MSG_APP_TERMINATING:
      if (p) p->app_deactivate(navi_mgr()->terminating());
      return;
    case MSG_LOGGED_IN:
      // A library kept from an earlier sign-out must not be joined to an account before it is
      // known whose it is, so the claim comes first and calls logged_in itself when it succeeds.
      if (user_mgr()->library_held())
        claim_held_library();
      else
        logged_in();
      return;
    case MSG_FONT_NAME_CHANGED:
    case MSG_FONT_SIZE_CHANGED:
    case MSG_HEADING1_SIZE_CHANGED:
    case MSG_HEADING2_SIZE_CHANGED:
    case MSG_HEADING3_SIZE_CHANGED:
    case MSG_LINE_HEIGHT_CHANGED:
    case MSG_LINE_WIDTH_CHANGED:
      if (p) p->option_font_changed();
      return;
    case MSG_SHOW_MINDMAPBTN_CHANGED:
      if (p) p->show_mindmapbtn();
      return;
    case MSG_GROUPS_CHANGED:
      if (p) p->reload_groups();
      return;
    case MSG_THEME_CHANGED:
      menu_utils()->theme_changed();
      if (p) p->theme_changed();
      if (m_login_panel) m_login_panel->theme_changed();
      set_theme_checks();
      update();
      return;
    case MSG_SHEET_RELOADED:
      if (p) p->refresh_sheet(text("guid"), false, false);
      return;
    case MSG_SHEET_SET:
      if (p) p->refresh_sheet(text("guid"), false, true);
      return;
    case MSG_SHEET_SUMMARY_CHANGED:
      if (p) p->refresh_sheet(text("guid"), true, true);
      return;
    case MSG_SHEETS_LOADED:
      if (p) p->reload_sheets(text("select"), flag("for_search"), flag("focus_editor"), flag("keep_pos"));
      return;
    case MSG_SHEETS_RESORTED:
      if (p) p->resort_sheets(flag("visible_sel"));
      return;
    case MSG_SHEET_SELECTION_CHANGED:
      if (p) p->selected_sheets();
      return;
    case MSG_SHEET_DOWNLOAD_STARTED:
      if (p) p->downloading_start();
      return;
    case MSG_SHEET_DOWNLOAD_DONE:
      if (p) p->downloading_end();
      return;
    case MSG_UPDATE_AVAILABLE:
      // A non-zero wparam brings the prompt almost at once (10 against 1500). Since it waits in
      // delay(), the cancel in sign_out or at the program's end drops a prompt that has not shown
      // yet.
      delay().run(this, [this] { update_prompt(); }, wparam != 0 ? 10 : 1500);
      return;
    case MSG_UP_TO_DATE: {
      // Starts from the stored option, so that without the hook the line after the message box
      // writes back the same value.
      bool autoupdate = option()->autoupdate();
      if (main_form_hooks().up_to_date) autoupdate = main_form_hooks().up_to_date();
      else show_msgbox(tr_key("TUpToDateForm_lbl_updatehint_Caption"), tr_key("TUpToDateForm_txt_name_Caption"),
                       TznMsgDlgType::information, {tr_key("btn_ok")}, mbOK, msg_buttons({mbOK}));
      option()->set_autoupdate(autoupdate);
      return;
    }
    case MSG_UPDATE_CHECK_FAILED:
      show_msgbox(tr_key("check_update_err"), tr_key("menu_check_for_updates"), TznMsgDlgType::error,
                  {tr_key("btn_ok")}, mbOK, msg_buttons({mbOK}));
      return;
    case MSG_LANGUAGE_CHANGED:
      apply_lang();
      if (p) p->lang_changed();
      return;
    case MSG_NOTICES_ARRIVED:
      check_msg();
      return;
    case MSG_SHEET_UPLOAD_REFUSED: {
      // Named by its first line, as the card shows it; outside text, shown as plain text.
      const QString guid = text("guid");
      QString title;
      const TznResults r = db()->query(QStringLiteral("SELECT content FROM sheets WHERE guid = ?"), {guid});
      // Example: the content "Plan", a line break and more text gives "Plan". The title is cut to
      // 60 characters, and a sheet that is missing or starts with a blank line is named by its
      // guid instead.
      if (!r.isEmpty()) title = r[0].value(0).section(QLatin1Char('\n'), 0, 0).trimmed().left(60);
      if (title.isEmpty()) title = guid;
      if (m_closing) return;
      const char* key = text("too_large") == QLatin1String("1") ? "sheet_too_large_to_sync" : "sheet_upload_refused";
      // The title is copied into the call and the key points to a string literal, so both outlive
      // this handler and the message dictionary.
      TznThread::dispatch_to_main_thread(this, [title, key] {
        show_msgbox(format_text(tr_key(key), {title}), QStringLiteral("Vello"), TznMsgDlgType::warning,
                    {tr_key("btn_ok")}, mbOK, msg_buttons({mbOK}));
      });
      return;
    }
    case MSG_SYNC_CHECK_REFUSED:
      if (m_closing) return;
      TznThread::dispatch_to_main_thread(this, [] {
        show_msgbox(tr_key("library_too_large_to_check"), QStringLiteral("Vello"), TznMsgDlgType::warning,
                    {tr_key("btn_ok")}, mbOK, msg_buttons({mbOK}));
      });
      return;
    default:
      return;
  }
}

void TMainForm::sign_out(bool by_user) {
  // A refused token is not the user's choice (a proxy, one spurious answer, a fault of the
  // service): what was written here and not sent yet stays in the store for the same account.
  const bool keep_library = !by_user;
  // The text typed a moment ago, and any edit still waiting for the store, is written before
  // the pending saves are cancelled.
  if (keep_library) sheet_model()->save_pending_edits(false);
  // From here to end_disable no deferred call may come between the steps: those waiting belong to
  // the account that leaves and would work on models that are being emptied. Calls are disabled
  // before the cancel, so the queue does not fill again behind it.
  delay().begin_disable();
  delay().cancel();
  // The account's mind maps belong to the workspace that goes now.
  navi_mgr()->close_mindmaps();
  clear_pending_sync_requests();
  user_mgr()->sign_out(keep_library);
  // No worker of the signed-out account may write into the emptied store.
  TznThread::wait_for_all_workers(kSignOutWorkerWaitMs);
  // Must stay behind the wait for the workers. When the token was refused the rows stay, and just
  // the copies in memory are emptied below.
  if (!keep_library) db()->clear();
  // The panel drops its lists before the models behind them are emptied, so it holds nothing that
  // the next two lines take away.
  if (m_main_panel) m_main_panel->clear_groups_and_sheets();
  sheet_model()->clear();
  group_tree()->clear();
  option()->reset();
  // Follows the reset, which can change the language option; the sign-in panel made next then
  // shows in the right language.
  lang_res()->apply_lang();
  show_login_panel();
  delay().end_disable();
  if (keep_library && !m_closing) {
    TznThread::dispatch_to_main_thread(this, [] {
      show_msgbox(tr_key("signed_out_kept"), QStringLiteral("Vello"), TznMsgDlgType::information,
                  {tr_key("btn_ok")}, mbOK, msg_buttons({mbOK}));
    });
  }
}

void TMainForm::logged_in() {
  // Lets the next MSG_INVALID_TOKEN through again. This must happen for each successful sign-in,
  // or a later refusal of the new token would be ignored.
  m_got_invalid_token_msg = false;
  option()->reset_theme_mode();
  request_sync(&IznSyncRequests::set_need_sync_settings);
  request_sync(&IznSyncRequests::set_need_sync_groups_and_sheets);
  show_main_panel();
}

void TMainForm::claim_held_library() {
  // Asked for at the start and again on MSG_LOGGED_IN. While one request is under way a second
  // call does nothing; the completion clears the mark before it acts on the answer.
  if (m_claiming) return;
  m_claiming = true;
  struct Answer {
    bool ok = false;
    QString user_id;
  };
  // Shared by the worker, which fills it, and the completion, which reads it, so it lives until
  // the later of the two is done.
  auto answer = std::make_shared<Answer>();
  // The profile request the account pass makes anyway; the store is not touched meanwhile.
  TznThread::execute_in_thread(
      [answer] {
        // The call fills several profile values, but just the user id and the success matter for
        // the claim; the others are dropped.
        QString name, avatar, unionid, apple_id;
        int gender = 0;
        answer->ok = api_caller()->get_user_info(name, avatar, gender, unionid, apple_id, answer->user_id);
      },
      [this, answer] {
        m_claiming = false;
        held_library_claimed(answer->ok, answer->user_id);
      },
      this);
}

void TMainForm::held_library_claimed(bool answered, const QString& user_id) {
  // The request took time, and the user may have signed out or the library may have been released
  // since. The answer is then about a state that is gone and is dropped.
  if (!user_mgr()->signed_in() || !user_mgr()->library_held()) return;
  if (!answered || user_id.isEmpty()) {
    // The account cannot be told now: the library stays held and the sign-in is asked again.
    m_got_invalid_token_msg = true;
    user_mgr()->sign_out(true);
    // show_login_panel would just raise the panel that stands, still in the state of the sign-in
    // that finished. Removing it gives the user a new one.
    if (m_login_panel) {
      m_login_panel->uninit();
      delete m_login_panel;
      m_login_panel = nullptr;
    }
    show_login_panel();
    show_msgbox(tr_key("signin_account_unknown"), QStringLiteral("Vello"), TznMsgDlgType::warning,
                {tr_key("btn_ok")}, mbOK, msg_buttons({mbOK}));
    return;
  }
  // Example: held for "a" and signed in as "b", the store is emptied; held for "a" and signed in
  // as "a", or held with no known owner, the rows and unsent edits stay and go on under this
  // account.
  const QString owner = user_mgr()->held_user_id();
  // An owner never learnt (signed out before the first profile arrived) is taken as the same.
  if (!owner.isEmpty() && owner != user_id) {
    // Another account: the held library belongs to the one that left and goes now.
    const QString token = user_mgr()->token();
    TznThread::wait_for_all_workers(kSignOutWorkerWaitMs);
    db()->clear();
    // Read before the clear and written back after it, so the new account stays signed in although
    // the old account's store has been emptied.
    user_mgr()->save_token(token);
    sheet_model()->clear();
    group_tree()->clear();
    option()->reset();
    lang_res()->apply_lang();
  }
  // Done in both cases and before logged_in: from here on the library belongs to the signed-in
  // account, and the next start takes the ordinary way to the workspace.
  user_mgr()->release_held_library();
  logged_in();
}

// ---------------------------------------------------------------- keys

bool TMainForm::process_shortcut(QKeyEvent* key) {
  // Walks the bar menus depth first and runs the first enabled match. It is a std::function
  // because the lambda calls itself for submenus. Ctrl+Shift+S, for instance, is found by going
  // from the file menu into menu_export.
  std::function<bool(QMenu*)> offer = [&](QMenu* m) -> bool {
    for (QAction* a : m->actions()) {
      if (a->menu()) {
        if (offer(a->menu())) return true;
        continue;
      }
      // Left to form_key_down. Running the item here would count the key as handled, and the
      // special treatment there would never be reached.
      if (a->property(kDisplayOnlyProperty).toBool()) continue;
      if (!key_matches(a->property(kShortcutProperty).value<QKeySequence>(), key)) continue;
      // A disabled item leaves its key to the focused control.
      if (!a->isEnabled() || !m->menuAction()->isEnabled()) return false;
      a->trigger();
      return true;
    }
    return false;
  };
  for (QMenu* m : m_bar_menus)
    if (offer(m)) return true;
  // Keys that no item took, including those of a disabled item, get a last chance with the
  // workspace before the focused control has them.
  return m_main_panel && m_main_panel->process_key_press(key);
}

bool TMainForm::on_app_message(QKeyEvent* key) {
  // While another window is active or the sign-in panel stands, the menu shortcuts are off and the
  // key travels on as usual.
  if (!m_app_events || !m_main_panel || !isActiveWindow()) return false;
  return process_shortcut(key);
}

bool TMainForm::form_key_down(QKeyEvent* key) {
  const Qt::KeyboardModifiers mods = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  // Another key pressed with Alt held means that the coming release of Alt ends a combination and
  // must not open the menu.
  if (key->key() != Qt::Key_Alt && (key->modifiers() & Qt::AltModifier)) m_ignore_alt = true;
  // Stands before the test for a workspace, because the settings do not need one.
  if (mods == (Qt::ControlModifier | Qt::AltModifier) && key->key() == Qt::Key_Comma) {
    option()->show_settings_form(0);
    return true;
  }
  if (!m_main_panel) return false;
  if (mods == Qt::AltModifier) {
    switch (key->key()) {
      case Qt::Key_F:
      case Qt::Key_E:
      case Qt::Key_M:
      case Qt::Key_V:
      case Qt::Key_H:
        m_main_panel->dropdown_menu(false);
        return true;
      default: break;
    }
  }
  if (mods == Qt::ControlModifier && key->key() == Qt::Key_Slash) {
    m_main_panel->switch_fold_list();
    return true;
  }
  if (mods == Qt::ControlModifier && key->key() == Qt::Key_QuoteLeft) {
    // The key is taken even when the item is disabled, unlike in process_shortcut, so it never
    // reaches the editor as a typed character.
    if (QAction* a = item(QStringLiteral("menu_mindmap")); a && a->isEnabled()) m_main_panel->open_mindmap();
    return true;
  }
  return false;
}

void TMainForm::form_key_up(QKeyEvent* key) {
  // Alt pressed and released alone opens the menu. With Alt+F the mark is set by the F, and the
  // release of Alt just clears it, so the menu is not asked for twice.
  if (key->key() != Qt::Key_Alt) {
    // Needed besides the mark in form_key_down: when a shortcut with Alt was run by
    // on_app_message, form_key_down never saw the press.
    if (key->modifiers() & Qt::AltModifier) m_ignore_alt = true;
    return;
  }
  if (!m_main_panel) return;
  if ((key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) != 0) return;
  if (m_ignore_alt) {
    m_ignore_alt = false;
    return;
  }
  m_main_panel->dropdown_menu(true);
}

// ---------------------------------------------------------------- frame

TznHitTest TMainForm::hit_test(const QPoint& pt) const {
  // A window that fills the screen has no edges to pull and is not moved, so every point belongs
  // to the contents.
  if (isMaximized() || m_fullscreen) return TznHitTest::client;
  const int y = pt.y();
  // The sign-in panel covers the window's top, so a band of it serves as the title bar. At a scale
  // of 1 that is y from 3 to 30; the rows above stay with the frame test, so the top edge can
  // still be pulled.
  if (m_login_panel && m_login_panel->isVisible() && y > scale(2, this) && y <= scale(30, this)) return TznHitTest::caption;
  return frame_band_hit_test(pt, width(), height());
}

// A key event that its receiver ignores travels up the parents: the window looks at it once,
// on its way to the focused control (or to the window itself when nothing has the focus).
bool TMainForm::first_key_delivery(QObject* watched) const {
  auto* w = qobject_cast<QWidget*>(watched);
  // The filter sees events for the whole application: those for non-widget objects fail the cast,
  // and those for dialogs belong to another window. Both are left alone.
  if (!w || w->window() != this) return false;
  QWidget* focus = QApplication::focusWidget();
  return focus && focus->window() == this ? w == focus : w == this;
}

bool TMainForm::eventFilter(QObject* watched, QEvent* e) {
  switch (e->type()) {
    case QEvent::KeyPress: {
      if (!first_key_delivery(watched)) return false;
      auto* key = static_cast<QKeyEvent*>(e);
      // Menu shortcuts go first, the fixed combinations second. Returning true keeps the key from
      // the focused control.
      if (on_app_message(key)) return true;
      return form_key_down(key);
    }
    case QEvent::KeyRelease: {
      if (!first_key_delivery(watched)) return false;
      auto* key = static_cast<QKeyEvent*>(e);
      // Must be read before form_key_up, which clears m_ignore_alt. Read afterwards, the release
      // that ends Alt+F would look like a lone Alt.
      const bool lone_alt = key->key() == Qt::Key_Alt && !m_ignore_alt && m_main_panel;
      form_key_up(key);
      return lone_alt;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    // The panels cover nearly the whole window, so the window itself hardly gets mouse events. The
    // sizer sees those of the children here and asks hit_test what lies under the pointer.
    case QEvent::MouseButtonRelease: return m_sizer.mouse_event(watched, e);
    default: return false;
  }
}

bool TMainForm::event(QEvent* e) {
  if (e->type() == TznBusEvent::event_type()) {
    auto* be = static_cast<TznBusEvent*>(e);
    switch (be->msg) {
      case MSG_TOGGLE_FULL_SCREEN:
        if (m_fullscreen) exit_full_screen();
        else enter_full_screen();
        return true;
      case MSG_QUERY_FULL_SCREEN:
        // The answer travels back in the event itself, so it is of use to a sender that waits for
        // delivery and not to one that posts.
        be->result = m_fullscreen ? 1 : 0;
        return true;
      case MSG_OPEN_PENDING_FILES:
        // Without a workspace the files stay in the list, and show_main_panel posts this message
        // again once there is one.
        if (m_main_panel) {
          m_main_panel->check_for_openfiles(m_open_files);
          m_open_files.clear();
        }
        return true;
      default: return true;
    }
  }
  if (e->type() == QEvent::WindowActivate) set_active(true);
  else if (e->type() == QEvent::WindowDeactivate) set_active(false);
  else if (e->type() == QEvent::ApplicationStateChange) {
    if (QGuiApplication::applicationState() == Qt::ApplicationActive) on_app_activate();
    else on_app_deactivate();
  }
  return QWidget::event(e);
}

void TMainForm::on_app_activate() {
  if (!m_main_panel) return;
  // Coming back asks for the folders and sheets, since they may have changed elsewhere; leaving,
  // in on_app_deactivate, asks just for the single sheet.
  request_sync(&IznSyncRequests::set_need_sync_groups_and_sheets);
  m_main_panel->app_activate();
}

void TMainForm::on_app_deactivate() {
  if (!m_main_panel) return;
  request_sync(&IznSyncRequests::set_need_sync_single_sheet);
  m_main_panel->app_deactivate(m_closing);
}

void TMainForm::set_active(bool active) {
  m_active = active;
  if (m_main_panel) {
    if (active) m_main_panel->form_activate();
    else m_main_panel->form_deactivate();
  }
  // The top line has a different colour in an inactive window, so it must be drawn again.
  update();
}

QColor TMainForm::top_line_color() const { return m_active ? m_border_color : m_inactive_border_color; }

void TMainForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Window));
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(QRectF(0, 0, width(), scale_f(this, 1)), top_line_color());
  // The workspace exists but has not shown itself yet: the logo fills the gap. With the sign-in
  // panel there is no workspace and no logo.
  if (m_main_panel && !m_main_panel->isVisible()) {
    const QImage logo = TznImages::load_image(QStringLiteral("about_logo_30p"), this);
    if (!logo.isNull()) p.drawImage((width() - logo.width()) / 2, (height() - logo.height()) / 2, logo);
  }
}

void TMainForm::resizeEvent(QResizeEvent* e) {
  // Before the first resize Qt reports an old size of -1 by -1, which the old_width > 0 test below
  // keeps from counting as a widening.
  const int old_width = e->oldSize().width();
  QWidget::resizeEvent(e);
  place_panels();
  if (m_main_panel) {
    if (m_fullscreen) m_main_panel->disable_blur();
    else m_main_panel->enable_blur();
    // Just a change of width in the normal state makes the panel adapt its columns. Maximising,
    // full screen and a change of height alone are left out.
    if (m_main_panel->isVisible() && !isMaximized() && !m_fullscreen && old_width > 0) {
      if (width() < old_width) m_main_panel->check_sizing_width_dec();
      else if (width() > old_width) m_main_panel->check_sizing_width_inc();
    }
  }
}

void TMainForm::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() != QEvent::WindowStateChange) return;
  // Matches enter_full_screen, which refuses a maximised window, so the menu does not offer what
  // would do nothing.
  if (QAction* a = item(QStringLiteral("menu_fullscreen"))) a->setEnabled(!isMaximized());
  if (isMaximized()) {
    const QRect work = monitor_work_area(this);
    // Keeps a maximised frameless window within the work area. The comparison avoids setting a
    // geometry that is already right.
    if (!work.isEmpty() && geometry() != work) setGeometry(work);
  }
}

void TMainForm::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  if (m_main_panel) m_main_panel->moving();
}

void TMainForm::enter_full_screen() {
  if (m_fullscreen || isMaximized()) return;
  m_normal_rect = geometry();
  // Set before setGeometry, whose resizeEvent reads it: otherwise the jump to the screen's size
  // would count as a widening by the user. The normal rectangle has to be saved earlier still.
  m_fullscreen = true;
  QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  if (s) setGeometry(s->geometry());
  if (m_main_panel) m_main_panel->place_controls();
  if (QAction* a = item(QStringLiteral("menu_fullscreen"))) a->setText(tr_key("menu_exit_full_screen") + QStringLiteral("\tF11"));
  navi_mgr()->fullscreen_updated();
  update();
}

void TMainForm::exit_full_screen() {
  if (!m_fullscreen) return;
  // Cleared before the old rectangle is set, so that resizeEvent already treats the window as a
  // normal one and turns the blur on again.
  m_fullscreen = false;
  setGeometry(m_normal_rect);
  if (m_main_panel) m_main_panel->place_controls();
  if (QAction* a = item(QStringLiteral("menu_fullscreen"))) a->setText(tr_key("menu_full_screen") + QStringLiteral("\tF11"));
  navi_mgr()->fullscreen_updated();
  update();
}

// ---------------------------------------------------------------- show and close

QRect TMainForm::place_for(const QString& stored, const QRect& work, const QWidget* form) {
  // Accepts the stored rectangle unless it is empty, touches or passes the left or top edge, or
  // starts within 50 pixels of the right or bottom. With a work area of 1920 by 1080, a left of
  // 1869 passes and 1870 does not. The default there, at a scale of 1, is 1280 by 864 placed at
  // (320, 108).
  const QRect r = str_to_rect(stored);
  const int work_right = work.x() + work.width();
  const int work_bottom = work.y() + work.height();
  const bool bad = r.left() <= 0 || r.top() <= 0 || r.width() <= 0 || r.height() <= 0 || r.left() >= work_right - 50 ||
                   r.top() >= work_bottom - 50;
  if (!bad) return r;
  const int h = qMin(int(work.height() * 0.8), scale(1000, form));
  const int w = qMin(work.width() * 2 / 3, scale(1500, form));
  return QRect((work.width() - w) / 2, (work.height() - h) / 2, w, h);
}

void TMainForm::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // The rest belongs to the first show. Running it again after a hide would put the window back to
  // its stored place and start another update check.
  if (m_shown_once) return;
  m_shown_once = true;
  if (option()->autoupdate() && main_form_hooks().start_check_update) main_form_hooks().start_check_update(m_msg_wnd, false);
  setMinimumSize(scale(600, this), scale(300, this));
  QScreen* primary = QGuiApplication::primaryScreen();
  const QRect work = primary ? primary->availableGeometry() : QRect(0, 0, 1280, 800);
  setGeometry(place_for(db()->load_info(QStringLiteral("window_pos")), work, this));
  if (!m_open_files.isEmpty()) post_to(this, MSG_OPEN_PENDING_FILES);
}

void TMainForm::closeEvent(QCloseEvent* e) {
  if (m_main_panel) m_main_panel->close_insight();
  // Runs while the panel is alive and visible; after the hide below the keys still waiting would
  // have no place to go.
  if (m_main_panel) m_main_panel->hand_on_waiting_keys();
  // Set before hide(): the deactivation that can follow passes it on to the panel, and notices and
  // a late sign-out then open no more message boxes.
  m_closing = true;
  e->accept();
  hide();
  // The loop ends with the main window, whatever other windows are still open.
  QCoreApplication::quit();
}
