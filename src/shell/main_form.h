// The program's main window: frameless with a one-pixel top line coloured by activation, the
// sign-in panel or the workspace, the five menus of the menu bar and three context menus, the
// shortcuts, full screen, the other instances' requests and the observer of the message bus.
//
// The window draws no system frame: hit_test decides between moving (the sign-in panel's top
// band), resizing by its 5-pixel edges and the client area, also over the children, and a press
// starts the window manager's move or resize, or a manual one where no window manager runs.
// Main thread only.
#pragma once

#include <QHash>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "foundation/ui/frame_sizer.h"

class QAction;
class QKeyEvent;
class QMenu;
class TznInstanceListener;
class TznMainPanel;
class TznMessageObserver;
class TznPanel;

// The answer of the update prompt.
struct TznUpdateAnswer {
  bool ok = false;
  bool autoupdate = true;
};

// The pieces of other windows the main window starts; each has a default, tests replace them.
struct TMainFormHooks {
  std::function<TznPanel*(QWidget* form)> make_login_panel;              // the sign-in panel
  std::function<void(QObject* observer, bool user_started)> start_check_update;
  std::function<TznUpdateAnswer()> update_prompt;                        // the update dialog
  std::function<bool()> up_to_date;                                      // answers the check box
  std::function<void(QWidget* form)> about;                              // the About box
};
void set_main_form_hooks(TMainFormHooks hooks);
TMainFormHooks& main_form_hooks();

// Hit-test results, as the frame rules name them.

class TMainForm : public QWidget {
 public:
  TMainForm();
  ~TMainForm() override;

  void set_open_files(const QStringList& files);  // exchange files waiting for the workspace
  const QStringList& open_files() const { return m_open_files; }

  TznMainPanel* main_panel() const { return m_main_panel; }
  TznPanel* login_panel() const { return m_login_panel; }
  QObject* observer() const;

  void show_login_panel();
  void show_main_panel();
  void apply_lang();
  void check_msg();
  // by_user: the user's own sign-out, the library goes with the account. Otherwise the service
  // refused the token: the library stays, held for the account until a sign-in claims it.
  void sign_out(bool by_user = true);

  QMenu* menu(const QString& name) const { return m_menus.value(name); }
  QAction* item(const QString& name) const { return m_items.value(name); }
  const QList<QMenu*>& bar_menus() const { return m_bar_menus; }

  // True when a menu item or the library took the key.
  bool process_shortcut(QKeyEvent* key);
  TznHitTest hit_test(const QPoint& client) const;

  bool fullscreen() const { return m_fullscreen; }
  void enter_full_screen();
  void exit_full_screen();
  bool is_active() const { return m_active; }
  bool closing() const { return m_closing; }
  bool got_invalid_token_msg() const { return m_got_invalid_token_msg; }
  QColor top_line_color() const;

  // The place the window takes when it shows: the stored one, or centred on the work area.
  static QRect place_for(const QString& stored, const QRect& work_area, const QWidget* form);

  // The bus message handler of the observer window.
  void own_wnd_proc(int msg, qintptr wparam, qintptr lparam);

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void build_menus();
  QAction* add_item(QMenu* menu, const QString& name, const QKeySequence& shortcut, std::function<void()> fn);
  QMenu* add_sub(QMenu* menu, const QString& name);
  bool form_key_down(QKeyEvent* key);
  void form_key_up(QKeyEvent* key);
  bool on_app_message(QKeyEvent* key);
  bool first_key_delivery(QObject* watched) const;
  void place_panels();
  void set_active(bool active);
  void update_prompt();
  void start_updater();
  void on_app_activate();
  void on_app_deactivate();
  void set_theme_checks();
  void logged_in();
  // A sign-in while a library is held: the service names the account, and only the same one
  // takes the library over; another account starts with an empty store.
  void claim_held_library();
  void held_library_claimed(bool answered, const QString& user_id);

  TznPanel* m_login_panel = nullptr;
  TznMainPanel* m_main_panel = nullptr;
  bool m_app_events = false;
  TznInstanceListener* m_ipc = nullptr;
  TznMessageObserver* m_msg_wnd = nullptr;
  bool m_active = false;
  bool m_closing = false;
  bool m_ignore_alt = false;
  bool m_got_invalid_token_msg = false;
  bool m_claiming = false;  // the account of a sign-in is being asked
  QColor m_border_color;
  QColor m_inactive_border_color;
  bool m_fullscreen = false;
  QRect m_normal_rect;
  QStringList m_open_files;
  bool m_shown_once = false;

  QHash<QString, QMenu*> m_menus;
  QHash<QString, QAction*> m_items;
  QList<QMenu*> m_bar_menus;

  // A move or resize done by hand where no window manager answers.
  TznFrameSizer m_sizer;  // the resize bands and the caption
};
