// The navigation registry: what the user is working on (current folder and sheet, read by the
// synchronisation's workers), the open mind-map windows by the paragraph id they show with the
// Window menu that lists them, the statistics window, the main window's full-screen state as
// these windows see it, and the shut-down step that closes them and lets the synchronisation
// finish.
#pragma once

#include <QAction>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>

class QMenu;
class QObject;

// A mind-map window as the registry uses it; the mind-map window implements it and registers
// itself when it opens and unregisters when it closes.
class IznMindmapWindow {
 public:
  virtual ~IznMindmapWindow() = default;
  virtual QString mindmap_title() const = 0;  // the window's title
  // Marks the window for forced closing (no question asked) and closes it.
  virtual void force_close() = 0;
  // Both without moving or resizing the window.
  virtual void set_topmost(bool topmost) = 0;
  virtual void show_and_bring_to_top() = 0;
};

// The statistics window as the registry uses it.
class IznStatisticsWindow {
 public:
  virtual ~IznStatisticsWindow() = default;
  virtual bool is_window_visible() const = 0;
  virtual void update_ontop() = 0;  // follows the main window's full-screen state
};

// One entry of the Window menu, standing for the window of a paragraph id.
class TznMindmapMenuItem : public QAction {
 public:
  TznMindmapMenuItem(const QString& para_id, QObject* parent) : QAction(parent), m_para_id(para_id) {}
  const QString& para_id() const { return m_para_id; }

 private:
  QString m_para_id;
};

class TznNaviMgr {
 public:
  TznNaviMgr();
  ~TznNaviMgr();
  TznNaviMgr(const TznNaviMgr&) = delete;
  TznNaviMgr& operator=(const TznNaviMgr&) = delete;

  // The current folder and sheet ids: any thread, each call copies under the lock.
  QString cur_group() const;
  void set_cur_group(const QString& guid);
  QString cur_sheet() const;
  void set_cur_sheet(const QString& guid);

  bool terminating() const { return m_terminating; }

  // Everything below runs on the main thread.
  void add_mindmap_form(const QString& para_id, IznMindmapWindow* form);  // registers or replaces
  void remove_mindmap_form(const QString& para_id);
  IznMindmapWindow* get_mindmap_form(const QString& para_id) const;
  QStringList get_mindmap_paras() const;  // in registration order
  void close_mindmaps();

  // The main window's Window menu: its entries list the open mind maps; their captions are
  // brought up to date whenever the menu opens.
  void register_mindmap_window_menu(QMenu* menu);
  void unregister_mindmap_window_menu();
  void update_mindmap_menu_captions();

  bool mainform_fullscreen() const;
  void fullscreen_updated();  // called by the main window after entering or leaving full screen

  // The one statistics window, created on the first call (null until its maker is installed).
  IznStatisticsWindow* statistics_form();

  // Shut-down: closes the mind maps, announces MSG_APP_TERMINATING, lets the scheduler make its
  // last upload pass and waits 400 ms.
  void wait_for_terminate();

  // Installed by the main window: its answer to MSG_QUERY_FULL_SCREEN is 1.
  static void set_fullscreen_query(std::function<bool()> query);
  // Installed by the statistics window's module.
  static void set_statistics_factory(std::function<std::unique_ptr<IznStatisticsWindow>()> factory);

 private:
  void rebuild_mindmap_window_menu();
  void mindmap_menu_click(const QString& para_id);
  void update_mindmaps_ontop();
  int index_of(const QString& para_id) const;

  QString m_cur_group;
  QString m_cur_sheet;
  QList<QPair<QString, IznMindmapWindow*>> m_mindmapforms;
  mutable std::mutex m_cs;  // guards the two ids only
  QPointer<QMenu> m_mindmap_window_menu;
  std::unique_ptr<IznStatisticsWindow> m_statistics_form;
  bool m_terminating = false;
  std::unique_ptr<QObject> m_context;  // receiver of the menu's signals
};

TznNaviMgr* navi_mgr();
void init_navi_mgr();
void free_navi_mgr();
