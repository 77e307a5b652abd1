/*
 * Runs the mind-map window: a frameless top-level widget that holds the map panel, a pop-down menu
 * bar and the actions behind its menus. Input reaches it through an event filter on the whole
 * application, which turns key presses into actions or panel calls and mouse moves into showing
 * the bar or sizing the frame. The panel reports what the user did through its delegate calls, and
 * the window passes these on to its own delegate, which answers with a new paragraph list. That
 * list comes in through init_with_mindmap once and refresh_mindmap afterwards. The id of the first
 * paragraph ties the window to its entry in the navigation registry, so it has to stay in step
 * with the map shown.
 */
#include "mindmap/mindmap_form.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <cmath>

#include "foundation/delay.h"
#include "foundation/langres.h"
#include "foundation/messages.h"
#include "foundation/theme.h"
#include "foundation/ui/menu_bar.h"
#include "foundation/ui/menu_utils.h"
#include "foundation/ui/msgbox.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"
#include "platform/ppi.h"

namespace {

// The index is the style number: the constructor hands it to set_style of the panel and
// check_style_menu uses it to find the item to tick, so the order must match the panel's
// numbering.
const char* const kStyleKeys[5] = {"stylelogic", "stylebalance", "styletimeline", "styletree", "styleorg"};
const char kTextKey[] = "vello_text_key";  // the language key of an item's caption
constexpr int kMenuBarHeight = 25;

// The key is stored on the menu's own action, because that action carries the caption when the
// menu is a submenu. The caption itself stays empty until apply_texts fills it in.
QMenu* new_menu(QWidget* owner, const char* key) {
  auto* m = new QMenu(owner);
  m->menuAction()->setProperty(kTextKey, QString::fromLatin1(key));
  set_menu_tag(m, 1);
  return m;
}

}  // namespace

// Builds the panel first, then the bar, then the menus, since the menu actions call into the
// panel. The captions come last, when every menu and action they touch exists.
TMindmapForm::TMindmapForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      m_sizer(this, [this](const QPoint& pt) { return hit_test(pt); }) {
  // Closing must not free the window by itself: closeEvent schedules the deletion, or force_close
  // does it directly.
  setAttribute(Qt::WA_DeleteOnClose, false);
  // Qt no longer clears the background with this attribute, so paintEvent has to fill the whole
  // rectangle.
  setAttribute(Qt::WA_OpaquePaintEvent);
  m_border_color = QColor::fromRgba(window_frame_color());
  m_inactive_border_color = QColor::fromRgba(argb(210, m_border_color));
  // Kept so that event() can tell a real change of resolution from a move between screens of equal
  // PPI.
  m_last_ppi = plat::ppi_of(this);

  m_main_panel = new QWidget(this);
  m_mindmap_panel = new TznMindmapPanel(m_main_panel, this);
  m_mindmap_panel->set_delegate(this);
  m_mindmap_panel->setFocusPolicy(Qt::StrongFocus);
  m_mindmap_panel->setMouseTracking(true);
  // The bar lies over the map, in front of it, without a minimise button.
  m_menubar = new TznMenuBar(this, this, m_main_panel);
  m_menubar->set_show_minimize_button(false);
  m_menubar->hide();

  m_file_menu = new_menu(this, "menu_file");
  m_edit_menu = new_menu(this, "menu_edit");
  m_view_menu = new_menu(this, "menu_view");
  add_item(m_file_menu, QStringLiteral("mindmapmenu_exportimg"), QKeySequence(Qt::CTRL | Qt::Key_S),
           [this] { save_as_image(); });
  m_file_menu->addSeparator();
  add_item(m_file_menu, QStringLiteral("mindmapmenu_close"), QKeySequence(Qt::ALT | Qt::Key_F4), [this] { close(); });
  // The delegate is looked up when the action fires, not here, so it may be set or cleared after
  // construction.
  m_undo = add_item(m_edit_menu, QStringLiteral("menu_undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), [this] {
    if (m_delegate) m_delegate->mindmap_form_undo();
  });
  m_redo = add_item(m_edit_menu, QStringLiteral("menu_redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), [this] {
    if (m_delegate) m_delegate->mindmap_form_redo();
  });
  m_edit_menu->addSeparator();
  m_del = add_item(m_edit_menu, QStringLiteral("menu_delete"), QKeySequence(Qt::Key_Delete),
                   [this] { m_mindmap_panel->delete_select_node(); });
  m_edit_menu->addSeparator();
  m_insert_topic = add_item(m_edit_menu, QStringLiteral("insert_topic"), QKeySequence(Qt::Key_Return),
                            [this] { m_mindmap_panel->insert_topic(); });
  // Enter of the keypad inserts a topic as well.
  m_insert_topic->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter),
                                QKeySequence(QKeyCombination(Qt::KeypadModifier, Qt::Key_Enter))});
  m_insert_subtopic = add_item(m_edit_menu, QStringLiteral("insert_subtopic"), QKeySequence(Qt::Key_Tab),
                               [this] { m_mindmap_panel->insert_subtopic(); });
  m_edit_menu->addSeparator();
  m_fold = add_item(m_edit_menu, QStringLiteral("menu_fold_subtopic"), QKeySequence(Qt::CTRL | Qt::Key_Slash),
                    [this] { fold_click(); });
  m_style_menu = new_menu(this, "menu_style");
  m_view_menu->addMenu(m_style_menu);
  // An action group is exclusive by default, so ticking one style unticks the previous one.
  auto* group = new QActionGroup(this);
  for (int s = 0; s < 5; ++s) {
    m_styles[s] = m_style_menu->addAction(QString());
    m_styles[s]->setProperty(kTextKey, QString::fromLatin1(kStyleKeys[s]));
    m_styles[s]->setCheckable(true);
    group->addAction(m_styles[s]);
    // Only a user's choice emits triggered; the setChecked in check_style_menu does not, so
    // updating the tick cannot call back into set_style.
    connect(m_styles[s], &QAction::triggered, this, [this, s] {
      m_mindmap_panel->set_style(s);
      check_style_menu();
    });
  }
  m_view_menu->addSeparator();
  m_zoom_menu = new_menu(this, "zoom");
  m_view_menu->addMenu(m_zoom_menu);
  add_item(m_zoom_menu, QStringLiteral("default"), QKeySequence(Qt::CTRL | Qt::Key_0),
           [this] { m_mindmap_panel->reset_scale(); });
  m_zoom_menu->addSeparator();
  QAction* zin = add_item(m_zoom_menu, QStringLiteral("increase"), QKeySequence(Qt::CTRL | Qt::Key_Plus),
                          [this] { m_mindmap_panel->zoom_in(); });
  QAction* zout = add_item(m_zoom_menu, QStringLiteral("decrease"), QKeySequence(Qt::CTRL | Qt::Key_Minus),
                           [this] { m_mindmap_panel->zoom_out(); });
  // Ctrl+= (the plus key unshifted) and the keypad keys zoom too.
  zin->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal),
                     QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Plus))});
  zout->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Minus),
                      QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Minus))});
  // Gives the style items and the menus their first captions and hands the menus to the bar. It
  // also runs update_fold_menu, which needs the delete and fold actions created above.
  apply_texts();
  // The filter sits on the application because keys and mouse moves go to the child widgets, not
  // to this window. It therefore sees the events of other windows too and has to sort them out.
  qApp->installEventFilter(this);
  message_bus().add_observer(this);
  resize(800, 600);
}

// Repeats the sign-offs of closeEvent for a window destroyed without being closed; after a close,
// unregister finds its flag cleared and does nothing.
TMindmapForm::~TMindmapForm() {
  qApp->removeEventFilter(this);
  message_bus().remove_observer(this);
  unregister();
}

// Adds an action and records it in m_items, the list that the key filter searches. An action made
// in another way, like the style items, gets no key handling from there.
QAction* TMindmapForm::add_item(QMenu* menu, const QString& key, const QKeySequence& shortcut,
                                std::function<void()> action) {
  QAction* a = menu->addAction(lang_res()->get(key));
  a->setProperty(kTextKey, key);
  a->setShortcut(shortcut);
  a->setShortcutContext(Qt::WidgetShortcut);  // the window's key filter runs them
  connect(a, &QAction::triggered, this, [action = std::move(action)] { action(); });
  m_items.append(a);
  return a;
}

// Sets every caption again from the language key stored on its action, then rebuilds the bar's
// menu list. It can be called repeatedly, as ppi_changed does.
void TMindmapForm::apply_texts() {
  for (QMenu* menu : {m_file_menu, m_edit_menu, m_view_menu, m_style_menu, m_zoom_menu}) {
    for (QAction* a : menu->actions()) {
      const QString key = a->property(kTextKey).toString();
      // Separators have no key and are passed over. Submenu entries do have one, since new_menu
      // put it on the menu's action.
      if (!key.isEmpty()) a->setText(lang_res()->get(key));
    }
    menu->menuAction()->setText(lang_res()->get(menu->menuAction()->property(kTextKey).toString()));
  }
  update_fold_menu();  // its caption depends on the selection
  for (QMenu* menu : {m_file_menu, m_edit_menu, m_view_menu}) menu_utils()->init_menu(menu);
  m_menubar->set_menus({m_file_menu, m_edit_menu, m_view_menu},
                       {text_of("menu_file"), text_of("menu_edit"), text_of("menu_view")});
}

QString TMindmapForm::title() const { return m_mindmap_panel->title(); }

// Takes ownership of the list and passes it on to the panel. The id has to be read before the
// move, as the pointer is null afterwards. With a null or empty list the window stays
// unregistered.
void TMindmapForm::init_with_mindmap(std::unique_ptr<TznMindmapParaList> paras) {
  if (paras && !paras->isEmpty()) {
    m_para_id = paras->first().para_id;
    if (TznNaviMgr* navi = navi_mgr()) {
      navi->add_mindmap_form(m_para_id, this);
      m_registered = true;
    }
  }
  // True asks for the zoom to be reset, as this is the first map shown; refresh_mindmap passes
  // false so that the user's zoom survives an edit.
  m_mindmap_panel->set_mindmap(std::move(paras), true);
  setWindowTitle(title());
  update_undo_redo();
  update_fold_menu();
  check_style_menu();
}

// Moves the window to a new leading paragraph. It has to run before refresh_mindmap is given a
// list that starts with that paragraph, because a list with another first id closes the window.
void TMindmapForm::carry_over(const QString& para_id) {
  if (para_id.isEmpty() || para_id == m_para_id) return;
  if (m_registered)
    if (TznNaviMgr* navi = navi_mgr()) {
      // The old entry is removed only if it still points here; another window may have taken that
      // id in the meantime.
      if (navi->get_mindmap_form(m_para_id) == this) navi->remove_mindmap_form(m_para_id);
      navi->add_mindmap_form(para_id, this);
    }
  m_para_id = para_id;
}

// Shows the changed map, or closes the window when its leading paragraph is gone: a null list, an
// empty one, or one starting with another id all count as that.
void TMindmapForm::refresh_mindmap(std::unique_ptr<TznMindmapParaList> paras) {
  if (!paras || paras->isEmpty() || paras->first().para_id != m_para_id) {
    close();
    return;
  }
  m_mindmap_panel->set_mindmap(std::move(paras), false);
  setWindowTitle(title());
  update_undo_redo();
  update_fold_menu();
}

void TMindmapForm::update_undo_redo() {
  // Both start as false, so without a delegate the two items are disabled.
  bool can_undo = false, can_redo = false;
  if (m_delegate) m_delegate->mindmap_form_get_undo_state(can_undo, can_redo);
  m_undo->setEnabled(can_undo);
  m_redo->setEnabled(can_redo);
}

// Asks for a file, refuses system folders, then lets the panel write the picture. Success is
// silent; each failure shows one message box.
void TMindmapForm::save_as_image() {
  const QString caption = text_of("mindmapmenu_exportimg");
  // The title is free text from the document and may hold characters that a file name cannot.
  const QString file = get_save_file_name(this, sanitize_file_name(title()), QStringLiteral("jpeg"),
                                          lang_res()->get(QStringLiteral("export_image_filter")));
  // An empty name means that the dialog was cancelled, which is not an error.
  if (file.isEmpty()) return;
  const TznMsgDlgButtons ok = msg_buttons({mbOK});
  const QStringList ok_caption{text_of("btn_ok")};
  // The same folders are refused as for the exports.
  if (is_system_folder(QFileInfo(file).absolutePath())) {
    show_msgbox(text_of("cannot_save"), caption, TznMsgDlgType::error, ok_caption, mbOK, ok);
    return;
  }
  TznMindmapPanel::ImageSaveError error = TznMindmapPanel::ImageSaveError::none;
  if (m_mindmap_panel->save_to_image(file, &error)) return;
  // Only a map too large for a picture is told as such; a file that could not be written is a
  // failed save.
  if (error == TznMindmapPanel::ImageSaveError::too_large)
    show_msgbox(text_of("mindmap_cannot_save"), caption, TznMsgDlgType::warning, ok_caption, mbOK, ok);
  else
    show_msgbox(text_of("cannot_save"), caption, TznMsgDlgType::error, ok_caption, mbOK, ok);
}

// Sets the delete and fold items from the selection. A folded topic offers unfolding; an open one
// with children offers folding; the root, a leaf or no selection leaves the fold item disabled.
// Deleting needs a selected topic other than the root.
void TMindmapForm::update_fold_menu() {
  const PTznMindmapNodeRec sel = m_mindmap_panel->selected_node();
  const bool root = !sel || !sel->parent;
  m_del->setEnabled(sel && !root);
  if (sel && sel->folded) {
    m_fold->setText(text_of("menu_unfold_subtopic"));
    m_fold->setEnabled(true);
  } else {
    m_fold->setText(text_of("menu_fold_subtopic"));
    m_fold->setEnabled(sel && !root && !sel->children.isEmpty());
  }
}

// The picker drops below the style button at the top right of the window.
void TMindmapForm::mindmap_panel_show_style_picker() {
  // Where scaling leaves sizes as they are, a window 800 wide gives an anchor at x = 800 - 58 =
  // 742 and y = 29, sized 34 by 29.
  const int s = ::scale(29, this);
  const QRect anchor(mapToGlobal(QPoint(width() - 2 * s, s)), QSize(s + ::scale(5, this), s));
  show_select_style_form(m_mindmap_panel->style(), anchor, this, this);
}

void TMindmapForm::style_selected(int style) {
  m_mindmap_panel->set_style(style);
  check_style_menu();
}

void TMindmapForm::check_style_menu() {
  const int s = m_mindmap_panel->style();
  // A style outside 0 to 4 has no item, so the current tick is left alone rather than indexing
  // past the array.
  if (s >= 0 && s < 5) m_styles[s]->setChecked(true);
}

void TMindmapForm::fold_click() {
  const PTznMindmapNodeRec sel = m_mindmap_panel->selected_node();
  // The same condition as in update_fold_menu, except that a folded topic passes whether or not it
  // has children in the tree.
  if (!m_delegate || !sel || !(sel->folded || (sel->parent && !sel->children.isEmpty()))) return;
  // Passes a copy of the id, because the delegate may answer with a new map, and the node with its
  // string can be gone before the call returns.
  m_delegate->mindmap_form_switch_fold_para(QString(sel->para_id), sel->item_no);
}

// ---------------------------------------------------------------- theme, PPI, bar

void TMindmapForm::theme_changed() {
  m_menubar->update();
  for (TznToolButton* b : m_menubar->buttons()) b->update();
  m_mindmap_panel->theme_changed();
  update();
}

// Fonts and sizes depend on the PPI, so the menus are set up again, the bar is placed at its new
// height and the panel is told last.
void TMindmapForm::ppi_changed() {
  m_last_ppi = plat::ppi_of(this);
  apply_texts();
  theme_changed();
  place_menubar();
  m_mindmap_panel->ppi_changed();
}

// A hidden bar is parked just above the panel at y = -h, a shown one lies at the top. The panel
// keeps its full height in both cases, so the bar covers the map instead of pushing it down.
void TMindmapForm::place_menubar() {
  const int h = ::scale(kMenuBarHeight, this);
  m_menubar->setGeometry(0, m_menubar->isVisible() ? 0 : -h, m_main_panel->width(), h);
  if (m_menubar->isVisible()) m_menubar->raise();
}

bool TMindmapForm::menubar_shown() const { return m_menubar->isVisible() && m_menubar->y() >= 0; }

// Does nothing to a bar already visible, apart from opening the first menu when popfirst is set.
void TMindmapForm::show_menubar(bool popfirst) {
  if (!m_menubar->isVisible()) {
    m_menubar->show_me_immediatelly();
    place_menubar();
  }
  if (popfirst) m_menubar->dropdown_first();
}

// The band that reveals the bar is as high as the bar itself. Once the pointer is below it, the
// bar is asked to check the position; inside the band a visible bar is left alone.
void TMindmapForm::panel_mouse_move(const QPoint& global) {
  const int y = m_main_panel->mapFromGlobal(global).y();
  const int h = ::scale(kMenuBarHeight, this);
  if (!m_menubar->isVisible() && y <= h) show_menubar();
  else if (m_menubar->isVisible() && y > h) m_menubar->check_mouse_pos();
}

// ---------------------------------------------------------------- frame

TznHitTest TMindmapForm::hit_test(const QPoint& pt) const {
  // A maximised window has no sizing edges, so every point counts as client area.
  if (isMaximized()) return TznHitTest::client;
  return frame_band_hit_test(pt, width(), height());
}

// When the main window is in full screen, the map covers the whole screen as well, taskbar
// included; otherwise it keeps to the work area.
QRect TMindmapForm::maximized_rect() const {
  if (navi_mgr() && navi_mgr()->mainform_fullscreen()) {
    QScreen* s = QGuiApplication::screenAt(geometry().center());
    // The centre can lie on no screen, for instance in a gap between monitors, so the window's own
    // screen and then the primary one stand in.
    if (!s) s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (s) return s->geometry();
  }
  return monitor_work_area(this);
}

void TMindmapForm::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // Leaves one pixel on each side free for the border that paintEvent draws: a window of 800 by
  // 600 gets a panel of 798 by 598.
  m_main_panel->setGeometry(rect().adjusted(1, 1, -1, -1));
  m_mindmap_panel->setGeometry(m_main_panel->rect());
  place_menubar();
}

void TMindmapForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(rect(), colors()->editor_background());
  p.setPen(QPen(border_color(), 1));
  p.setBrush(Qt::NoBrush);
  // An outline drawn with a 1-px pen reaches one pixel beyond the rectangle's size, so the size is
  // reduced by one to keep the right and bottom lines inside the window.
  p.drawRect(QRect(0, 0, width() - 1, height() - 1));
}

void TMindmapForm::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::ActivationChange) {
    m_active = isActiveWindow();
    update();
    // Without the focus on the panel the arrow keys would do nothing, as handle_key passes them on
    // only while the panel has it.
    if (m_active && !m_mindmap_panel->hasFocus()) m_mindmap_panel->setFocus(Qt::ActiveWindowFocusReason);
  } else if (e->type() == QEvent::WindowStateChange && isMaximized()) {
    // A frameless window can be given other bounds than wanted when maximised, so they are
    // compared and corrected here. The comparison also avoids setting the same geometry again.
    const QRect r = maximized_rect();
    // Through the native window: a widget's new geometry would end its maximised state.
    if (!r.isEmpty() && geometry() != r && windowHandle()) windowHandle()->setGeometry(r);
  }
}

void TMindmapForm::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  theme_changed();
  place_menubar();
}

// Sizes the window to the map, at most 90 % of the work area each way, and centres it. On a work
// area of 1920 by 1040 at the origin, a map of 2000 by 500 gives a client area of 1728 by 500, a
// window of 1730 by 502 and its corner at (95, 269).
void TMindmapForm::mindmap_panel_fit_window(int width, int height) {
  if (isMaximized()) return;
  const QRect work = monitor_work_area(this);
  // The client area is the window inside its 1-px border.
  const int cw = std::min(static_cast<int>(std::lround(0.9 * work.width())), width);
  const int ch = std::min(static_cast<int>(std::lround(0.9 * work.height())), height);
  const int ww = cw + 2, wh = ch + 2;
  setGeometry(work.x() + (work.width() - ww) / 2, work.y() + (work.height() - wh) / 2, ww, wh);
}

// ---------------------------------------------------------------- keys

namespace {

// The key as a shortcut: Shift+= arrives as "+" with Shift held, which is still Ctrl++.
QList<QKeySequence> key_sequences(const QKeyEvent* e) {
  // The combination as pressed comes first; the variant without Shift is only added, so a shortcut
  // that really contains Shift still matches.
  QList<QKeySequence> seqs{QKeySequence(e->keyCombination())};
  const Qt::KeyboardModifiers mods = e->modifiers();
  if (e->key() == Qt::Key_Plus && (mods & Qt::ShiftModifier))
    seqs.append(QKeySequence(QKeyCombination(mods & ~Qt::ShiftModifier, Qt::Key_Plus)));
  return seqs;
}

}  // namespace

// Shortcuts go first, before any widget sees the key: Tab and Enter would otherwise move the
// focus or reach the panel.
bool TMindmapForm::handle_shortcut(QKeyEvent* e) {
  const QList<QKeySequence> seqs = key_sequences(e);
  for (QAction* a : std::as_const(m_items)) {
    const QList<QKeySequence> shortcuts = a->shortcuts();
    if (std::none_of(seqs.begin(), seqs.end(), [&](const QKeySequence& s) { return shortcuts.contains(s); }))
      continue;
    // A disabled action still uses up its key. Delete on the root therefore does nothing, instead
    // of going on to a widget.
    if (a->isEnabled()) a->trigger();
    return true;
  }
  return false;
}

// Tries the actions, then the arrow keys if the panel itself has the focus, then the Alt letters
// of the bar. False lets the key go on to its widget.
bool TMindmapForm::handle_key(QKeyEvent* e) {
  if (handle_shortcut(e)) return true;
  if (m_mindmap_panel->hasFocus()) {
    switch (e->key()) {
      case Qt::Key_Up: m_mindmap_panel->process_up_key(); return true;
      case Qt::Key_Down: m_mindmap_panel->process_down_key(); return true;
      case Qt::Key_Left: m_mindmap_panel->process_left_key(); return true;
      case Qt::Key_Right: m_mindmap_panel->process_right_key(); return true;
      default: break;
    }
  }
  return form_key_down(e);
}

bool TMindmapForm::form_key_down(QKeyEvent* e) {
  // Other modifiers, such as the keypad one, are masked out so that they do not spoil the exact
  // comparison with Alt.
  const Qt::KeyboardModifiers mods = e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  if (mods == Qt::AltModifier && (e->key() == Qt::Key_F || e->key() == Qt::Key_E || e->key() == Qt::Key_V)) {
    show_menubar();
    return true;
  }
  return false;
}

// Alt pressed and released alone shows the bar and opens its first menu; Alt used with another
// key does not.
bool TMindmapForm::form_key_up(QKeyEvent* e) {
  if (e->key() != Qt::Key_Alt) {
    // A key released while Alt is held marks this Alt press as part of a combination; the release
    // of Alt then clears the mark and opens nothing.
    if (e->modifiers() & Qt::AltModifier) m_ignore_alt = true;
    return false;
  }
  if ((e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) != 0) return false;
  if (m_ignore_alt) {
    m_ignore_alt = false;
    return true;
  }
  show_menubar(true);
  return true;
}

// A key event that its receiver ignores travels up the parents: the window looks at it once,
// on its way to the focused control (or to the window itself when nothing has the focus).
bool TMindmapForm::first_key_delivery(QObject* watched) const {
  auto* w = qobject_cast<QWidget*>(watched);
  if (!w || w->window() != this) return false;
  QWidget* focus = QApplication::focusWidget();
  return focus && focus->window() == this ? w == focus : w == this;
}

// Returning true stops the event from reaching its widget. Keys count only while this window is
// active, since the filter sees those of the whole application.
bool TMindmapForm::eventFilter(QObject* watched, QEvent* e) {
  switch (e->type()) {
    case QEvent::ShortcutOverride: {
      if (!isActiveWindow() || !first_key_delivery(watched)) return false;
      // Claims the key so that no application shortcut takes it; the press follows.
      const QList<QKeySequence> seqs = key_sequences(static_cast<QKeyEvent*>(e));
      for (QAction* a : std::as_const(m_items))
        for (const QKeySequence& s : seqs)
          if (a->shortcuts().contains(s)) {
            // This step only claims the key, even for a disabled action; the action itself runs on
            // the KeyPress that Qt sends next.
            e->accept();
            return true;
          }
      return false;
    }
    case QEvent::KeyPress:
      if (!isActiveWindow() || !first_key_delivery(watched)) return false;
      return handle_key(static_cast<QKeyEvent*>(e));
    case QEvent::KeyRelease:
      if (!isActiveWindow() || !first_key_delivery(watched)) return false;
      return form_key_up(static_cast<QKeyEvent*>(e));
    case QEvent::MouseMove:
      // Moves over the panel may reveal the bar, but not during a resize by dragging, when the
      // pointer can cross the top band by chance.
      if (watched == m_mindmap_panel && !m_sizer.manual_sizing())
        panel_mouse_move(static_cast<QMouseEvent*>(e)->globalPosition().toPoint());
      return m_sizer.mouse_event(watched, e);
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: return m_sizer.mouse_event(watched, e);
    default: return false;
  }
}

// Handles the messages posted by the message bus and the change of screen. Bus messages of other
// kinds are swallowed too.
bool TMindmapForm::event(QEvent* e) {
  if (e->type() == TznBusEvent::event_type()) {
    const int msg = static_cast<TznBusEvent*>(e)->msg;
    if (msg == MSG_UNDO_STATE_CHANGED) update_undo_redo();
    else if (msg == MSG_THEME_CHANGED) theme_changed();
    return true;
  }
  if (e->type() == QEvent::ScreenChangeInternal && plat::ppi_of(this) != m_last_ppi) {
    // The base class goes first, so that the widget has adapted to the new screen before sizes are
    // worked out from its PPI.
    const bool r = QWidget::event(e);
    ppi_changed();
    return r;
  }
  return QWidget::event(e);
}

// ---------------------------------------------------------------- closing

void TMindmapForm::unregister() {
  if (!m_registered) return;
  m_registered = false;
  if (TznNaviMgr* navi = navi_mgr())
    if (navi->get_mindmap_form(m_para_id) == this) navi->remove_mindmap_form(m_para_id);
}

void TMindmapForm::closeEvent(QCloseEvent* e) {
  // Ends an open title edit while the panel and the delegate are still in place.
  m_mindmap_panel->cancel_edit();
  // The object lives on for a while after a user close, so it leaves the bus and the registry now:
  // it gets no further updates, and the paragraph is free for a new window.
  message_bus().remove_observer(this);
  unregister();
  e->accept();
  // A user close hides now and frees later, so that the event that closed it finishes first.
  if (!m_force_close) delay().run(this, [this] { deleteLater(); }, free_delay_ms);
}

// Closes and frees the window at once. The flag has to be set before close(), so that closeEvent
// does not also schedule a deletion. The caller must not use the pointer afterwards.
void TMindmapForm::force_close() {
  m_force_close = true;
  close();
  delete this;  // the registry's walk does not touch the window again
}

void TMindmapForm::set_topmost(bool topmost) {
  // Read beforehand, because Qt hides a window when its flags change; only one that was visible is
  // shown again.
  const bool visible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
  if (visible) show();
}

void TMindmapForm::show_and_bring_to_top() {
  show();
  raise();
  activateWindow();
}

// ---------------------------------------------------------------- forwarding

void TMindmapForm::mindmap_panel_select_para(const QString& para_id, int item_no) {
  if (m_delegate) m_delegate->mindmap_form_select_para(para_id, item_no);
}
void TMindmapForm::mindmap_panel_switch_fold_para(const QString& para_id, int item_no) {
  if (m_delegate) m_delegate->mindmap_form_switch_fold_para(para_id, item_no);
}
void TMindmapForm::mindmap_panel_update_para(const QString& para_id, int item_no, const QString& text) {
  if (m_delegate) m_delegate->mindmap_form_update_para(para_id, item_no, text);
}
void TMindmapForm::mindmap_panel_insert_topic(const QString& para_id, int item_no, const QString& text,
                                              bool is_heading_ref) {
  if (m_delegate) m_delegate->mindmap_form_insert_topic(para_id, item_no, text, is_heading_ref);
}
void TMindmapForm::mindmap_panel_insert_subtopic(const QString& para_id, int item_no, const QString& text) {
  if (m_delegate) m_delegate->mindmap_form_insert_subtopic(para_id, item_no, text);
}
void TMindmapForm::mindmap_panel_delete_para(const QString& para_id, int item_no) {
  if (m_delegate) m_delegate->mindmap_form_delete_para(para_id, item_no);
}
// The three move calls name the dragged topic, the target and the leading paragraph of the map,
// each by id and item number. They differ only in where the topic goes relative to the target.
void TMindmapForm::mindmap_panel_move_para_parent(const QString& para_id, int item_no, const QString& target_para_id,
                                                  int target_item_no, const QString& leading_para_id,
                                                  int leading_item_no) {
  if (m_delegate)
    m_delegate->mindmap_form_move_para_parent(para_id, item_no, target_para_id, target_item_no, leading_para_id,
                                              leading_item_no);
}
void TMindmapForm::mindmap_panel_move_para_above(const QString& para_id, int item_no, const QString& target_para_id,
                                                 int target_item_no, const QString& leading_para_id,
                                                 int leading_item_no) {
  if (m_delegate)
    m_delegate->mindmap_form_move_para_above(para_id, item_no, target_para_id, target_item_no, leading_para_id,
                                             leading_item_no);
}
void TMindmapForm::mindmap_panel_move_para_below(const QString& para_id, int item_no, const QString& target_para_id,
                                                 int target_item_no, const QString& leading_para_id,
                                                 int leading_item_no) {
  if (m_delegate)
    m_delegate->mindmap_form_move_para_below(para_id, item_no, target_para_id, target_item_no, leading_para_id,
                                             leading_item_no);
}
