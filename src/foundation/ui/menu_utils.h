// Owner-drawn menus: every QMenu made ours with init_menu has its items painted in the theme's
// colours (no opening animation), and a component can learn when its pop-up menu closes.
//
// Pairing: a component announces the menu it is about to show (popup_menu) and registers a
// closed callback. When that menu shows it is paired; only the last announcement counts, and a
// menu shown unannounced (a sub-menu too) pairs nothing. A paired menu's hide, whatever caused
// it, runs its callback once and ends the pair. A callback whose menu or receiver has been
// destroyed is dropped. An application event filter watches the menus. Main thread only.
#pragma once

#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <functional>

class QAction;
class QMenu;
class QPainter;
class QProxyStyle;
class QStyleOptionMenuItem;
class QWidget;

// The menu's Tag: 1 asks for items at least 200 px wide.
int menu_tag(const QMenu* menu);
void set_menu_tag(QMenu* menu, int tag);
// The window whose PPI scales a menu's items (default: the window of the menu's parent).
void set_menu_form(QMenu* menu, QWidget* form);
QWidget* menu_form(const QMenu* menu);

// The text shown for a shortcut: "Ctrl++", "Ctrl+-", "Ctrl+/", "Ctrl+`", "Ctrl+Alt+,", else
// Qt's native text.
QString shortcut_text(const QKeySequence& shortcut);

class TznMenuUtils : public QObject {
 public:
  ~TznMenuUtils() override;

  // Makes a menu ours: its items (and, recursively, its sub-menus') are painted by draw_item and
  // measured by measure_item, and it takes the theme's background.
  void init_menu(QMenu* menu);
  // Sets the item's caption; the item (and its sub-menu) is painted by us.
  void init_menuitem(QAction* item, const QString& caption);
  void init_menuitem(QAction* item);
  void set_menu_background(QMenu* menu);
  // Re-colours every live menu.
  void theme_changed();

  // Announces the menu that is about to show.
  void popup_menu(QMenu* menu);
  // Stores (or replaces) the menu's closed callback; it is dropped when the receiver dies.
  void register_menu_callback(QMenu* menu, QObject* receiver, std::function<void()> callback);
  void unreigster_menu_callback(QMenu* menu);
  bool is_menu_opened(const QMenu* menu) const;
  int opened_menu_count() const;
  QMenu* announced_menu() const;
  bool has_callback(const QMenu* menu) const;

  // Item metrics and painting (the menus' style calls them).
  static QSize measure_item(const QMenu* menu, const QString& text, bool separator);
  static void draw_item(QPainter* p, const QMenu* menu, const QStyleOptionMenuItem& opt);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend TznMenuUtils* menu_utils();
  friend void finalize_menu_utils();
  TznMenuUtils();
  void watch(QMenu* menu);
  void forget(QObject* menu);
  void menu_shown(QMenu* menu);
  void menu_hidden(QMenu* menu);

  struct Callback {
    QPointer<QObject> receiver;
    bool has_receiver = false;
    std::function<void()> fn;
  };

  // Menus are held and compared as QObject: a menu is forgotten from its destroyed signal, when
  // only its QObject part is left, and QPointer<QMenu> would downcast it there.
  QSet<QObject*> m_opened_menu_handles;      // shown menus paired with an announcement
  QHash<QObject*, Callback> m_menu_callbacks;  // closed callbacks by menu
  QPointer<QObject> m_popup_menu;             // the announced menu
  QList<QPointer<QObject>> m_menu_handles;    // every menu made ours
  QSet<QObject*> m_watched;
  QProxyStyle* m_style = nullptr;
};

// The process's menu utilities, created on first call (main thread).
TznMenuUtils* menu_utils();
void finalize_menu_utils();
