#include "mindmap/mindmap_form.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QVBoxLayout>

#include "foundation/delay.h"
#include "foundation/ui/msgbox.h"
#include "foundation/utils.h"
#include <QFileInfo>
#include "foundation/langres.h"
#include "foundation/messages.h"
#include "foundation/ui/menu_bar.h"

namespace {

const char* const kStyleKeys[5] = {"stylelogic", "stylebalance", "styletimeline", "styletree", "styleorg"};

QString text_of(const char* key) { return lang_res()->get(QString::fromLatin1(key)); }

}  // namespace

TMindmapForm::TMindmapForm(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);  // the window's border
  layout->setSpacing(0);
  m_menubar = new TznMenuBar(this, this, this);
  m_mindmap_panel = new TznMindmapPanel(this, this);
  m_mindmap_panel->set_delegate(this);
  m_mindmap_panel->setFocusPolicy(Qt::StrongFocus);
  layout->addWidget(m_menubar);
  layout->addWidget(m_mindmap_panel, 1);

  m_file_menu = new QMenu(this);
  m_edit_menu = new QMenu(this);
  m_view_menu = new QMenu(this);
  add_item(m_file_menu, QStringLiteral("mindmapmenu_exportimg"), QKeySequence(Qt::CTRL | Qt::Key_S),
           [this] { save_as_image(); });
  m_file_menu->addSeparator();
  add_item(m_file_menu, QStringLiteral("mindmapmenu_close"), QKeySequence(Qt::ALT | Qt::Key_F4), [this] { close(); });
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
  m_insert_subtopic = add_item(m_edit_menu, QStringLiteral("insert_subtopic"), QKeySequence(Qt::Key_Tab),
                               [this] { m_mindmap_panel->insert_subtopic(); });
  m_edit_menu->addSeparator();
  m_fold = add_item(m_edit_menu, QStringLiteral("menu_fold_subtopic"), QKeySequence(Qt::CTRL | Qt::Key_Slash),
                    [this] { fold_click(); });
  QMenu* style_menu = m_view_menu->addMenu(text_of("menu_style"));
  auto* group = new QActionGroup(this);
  for (int s = 0; s < 5; ++s) {
    m_styles[s] = style_menu->addAction(text_of(kStyleKeys[s]));
    m_styles[s]->setCheckable(true);
    group->addAction(m_styles[s]);
    connect(m_styles[s], &QAction::triggered, this, [this, s] {
      m_mindmap_panel->set_style(s);
      check_style_menu();
    });
  }
  m_view_menu->addSeparator();
  QMenu* zoom_menu = m_view_menu->addMenu(text_of("zoom"));
  add_item(zoom_menu, QStringLiteral("default"), QKeySequence(Qt::CTRL | Qt::Key_0), [this] { m_mindmap_panel->reset_scale(); });
  zoom_menu->addSeparator();
  QAction* zin = add_item(zoom_menu, QStringLiteral("increase"), QKeySequence(Qt::CTRL | Qt::Key_Plus),
                          [this] { m_mindmap_panel->zoom_in(); });
  QAction* zout = add_item(zoom_menu, QStringLiteral("decrease"), QKeySequence(Qt::CTRL | Qt::Key_Minus),
                           [this] { m_mindmap_panel->zoom_out(); });
  // Ctrl+= (the plus key unshifted) and the keypad keys zoom too.
  zin->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal),
                     QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Plus))});
  zout->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Minus), QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Minus))});
  m_menubar->set_menus({m_file_menu, m_edit_menu, m_view_menu},
                       {text_of("menu_file"), text_of("menu_edit"), text_of("menu_view")});
  m_menubar->hide();
  qApp->installEventFilter(this);
  message_bus().add_observer(this);
  resize(800, 600);
}

TMindmapForm::~TMindmapForm() {
  qApp->removeEventFilter(this);
  message_bus().remove_observer(this);
  unregister();
}

QAction* TMindmapForm::add_item(QMenu* menu, const QString& key, const QKeySequence& shortcut,
                                std::function<void()> action) {
  QAction* a = menu->addAction(lang_res()->get(key));
  a->setShortcut(shortcut);
  a->setShortcutContext(Qt::WidgetShortcut);  // the window's key filter runs them
  connect(a, &QAction::triggered, this, [action = std::move(action)] { action(); });
  m_items.append(a);
  return a;
}

QString TMindmapForm::title() const { return m_mindmap_panel->title(); }

void TMindmapForm::init_with_mindmap(std::unique_ptr<TznMindmapParaList> paras) {
  if (paras && !paras->isEmpty()) {
    m_para_id = paras->first().para_id;
    if (TznNaviMgr* navi = navi_mgr()) {
      navi->add_mindmap_form(m_para_id, this);
      m_registered = true;
    }
  }
  m_mindmap_panel->set_mindmap(std::move(paras), true);
  setWindowTitle(title());
  update_undo_redo();
  update_fold_menu();
  check_style_menu();
}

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
  bool can_undo = false, can_redo = false;
  if (m_delegate) m_delegate->mindmap_form_get_undo_state(can_undo, can_redo);
  m_undo->setEnabled(can_undo);
  m_redo->setEnabled(can_redo);
}

void TMindmapForm::save_as_image() {
  const QString file = get_save_file_name(this, sanitize_file_name(title()), QStringLiteral("jpeg"),
                                          lang_res()->get(QStringLiteral("export_image_filter")));
  if (file.isEmpty()) return;
  auto refuse = [this](const char* key) {
    show_msgbox(text_of(key), windowTitle(), TznMsgDlgType::warning, {}, mbOK, msg_buttons({mbOK}));
  };
  if (is_system_folder(QFileInfo(file).absolutePath())) {
    refuse("cannot_save");
    return;
  }
  if (!m_mindmap_panel->save_to_image(file)) refuse("mindmap_cannot_save");
}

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
  if (s >= 0 && s < 5) m_styles[s]->setChecked(true);
}

void TMindmapForm::fold_click() {
  const PTznMindmapNodeRec sel = m_mindmap_panel->selected_node();
  if (!m_delegate || !sel || !(sel->folded || (sel->parent && !sel->children.isEmpty()))) return;
  m_delegate->mindmap_form_switch_fold_para(QString(sel->para_id), sel->item_no);
}

// ---------------------------------------------------------------- keys

// Shortcuts go first, before any widget sees the key: Tab and Enter would otherwise move the
// focus or reach the panel. Only while this window is active.
bool TMindmapForm::handle_shortcut(QKeyEvent* e) {
  const QKeySequence seq(e->keyCombination());
  for (QAction* a : std::as_const(m_items)) {
    if (!a->shortcuts().contains(seq)) continue;
    if (a->isEnabled()) a->trigger();
    return true;
  }
  return false;
}

bool TMindmapForm::eventFilter(QObject* watched, QEvent* e) {
  if ((e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride) && isActiveWindow()) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (w && w->window() == this) {
      auto* ke = static_cast<QKeyEvent*>(e);
      if (e->type() == QEvent::ShortcutOverride) {
        // Claims the key so that no application shortcut takes it; the press follows.
        for (QAction* a : std::as_const(m_items))
          if (a->shortcuts().contains(QKeySequence(ke->keyCombination()))) {
            e->accept();
            return true;
          }
        return false;
      }
      if (handle_shortcut(ke)) return true;
      if (m_mindmap_panel->hasFocus()) {
        switch (ke->key()) {
          case Qt::Key_Up: m_mindmap_panel->process_up_key(); return true;
          case Qt::Key_Down: m_mindmap_panel->process_down_key(); return true;
          case Qt::Key_Left: m_mindmap_panel->process_left_key(); return true;
          case Qt::Key_Right: m_mindmap_panel->process_right_key(); return true;
          default: break;
        }
      }
    }
  }
  return QWidget::eventFilter(watched, e);
}

bool TMindmapForm::event(QEvent* e) {
  if (e->type() == TznBusEvent::event_type()) {
    const int msg = static_cast<TznBusEvent*>(e)->msg;
    if (msg == MSG_UNDO_STATE_CHANGED) update_undo_redo();
    else if (msg == MSG_THEME_CHANGED) {
      m_menubar->update();
      m_mindmap_panel->theme_changed();
    }
    return true;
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
  m_mindmap_panel->cancel_edit();
  unregister();
  e->accept();
  // A user close hides now and frees later, so that the event that closed it finishes first.
  if (!m_force_close) delay().run(this, [this] { deleteLater(); }, free_delay_ms);
}

void TMindmapForm::force_close() {
  m_force_close = true;
  close();
  delete this;  // the registry's walk does not touch the window again
}

void TMindmapForm::set_topmost(bool topmost) {
  const bool visible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
  if (visible) show();
}

void TMindmapForm::show_and_bring_to_top() {
  show();
  raise();
  activateWindow();
}

void TMindmapForm::resizeEvent(QResizeEvent* e) { QWidget::resizeEvent(e); }

void TMindmapForm::mindmap_panel_fit_window(int width, int height) { resize(width + 2, height + 2); }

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
