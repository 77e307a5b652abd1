/*
 * Tracks what the user has open: the current folder and sheet, the mind-map windows by paragraph
 * id, and the statistics window. The current ids are guarded by a lock so that workers can read
 * them; the window list and the menu have none and must stay on one thread. Adding or removing a
 * mind-map window rebuilds the registered Window menu, whose items find their window again by
 * paragraph id. The full-screen query and the statistics factory are supplied from outside as
 * hooks, and full-screen changes are passed on to the windows. At shut-down wait_for_terminate
 * closes the mind maps and tells the rest of the program to stop.
 */
#include "store/navi_mgr.h"

#include <QMenu>
#include <QObject>
#include <QThread>

#include "foundation/langres.h"
#include "foundation/messages.h"
#include "store/sync_requests.h"

namespace {

// The hooks are process-wide, so they can be set before the manager exists and outlast it.
std::mutex g_hook_lock;
std::function<bool()> g_fullscreen_query;
std::function<std::unique_ptr<IznStatisticsWindow>()> g_statistics_factory;

std::mutex g_create_lock;  // guards only the creation: workers read the current ids through it
TznNaviMgr* g_navi_mgr = nullptr;

constexpr unsigned long kTerminateGraceMs = 400;

}  // namespace

// m_context is the receiver of every menu connection made here, so they can be cut as a group and
// end with it at the latest.
TznNaviMgr::TznNaviMgr() : m_context(std::make_unique<QObject>()) {}

TznNaviMgr::~TznNaviMgr() {
  unregister_mindmap_window_menu();
  m_statistics_form.reset();
}

// The copy is made while the lock is held, so a reader never sees a text that set_cur_group is
// just replacing.
QString TznNaviMgr::cur_group() const {
  std::lock_guard g(m_cs);
  return m_cur_group;
}
void TznNaviMgr::set_cur_group(const QString& guid) {
  std::lock_guard g(m_cs);
  m_cur_group = guid;
}
QString TznNaviMgr::cur_sheet() const {
  std::lock_guard g(m_cs);
  return m_cur_sheet;
}
void TznNaviMgr::set_cur_sheet(const QString& guid) {
  std::lock_guard g(m_cs);
  m_cur_sheet = guid;
}

void TznNaviMgr::set_fullscreen_query(std::function<bool()> query) {
  std::lock_guard g(g_hook_lock);
  g_fullscreen_query = std::move(query);
}

void TznNaviMgr::set_statistics_factory(std::function<std::unique_ptr<IznStatisticsWindow>()> factory) {
  std::lock_guard g(g_hook_lock);
  g_statistics_factory = std::move(factory);
}

// ---------------------------------------------------------------- mind-map windows

int TznNaviMgr::index_of(const QString& para_id) const {
  for (int i = 0; i < m_mindmapforms.size(); ++i)
    if (m_mindmapforms[i].first == para_id) return i;
  return -1;
}

// The list only borrows the window, which must be taken out with remove_mindmap_form before it is
// freed. A second window for the same paragraph takes over the first one's entry and menu
// position; the first is not closed.
void TznNaviMgr::add_mindmap_form(const QString& para_id, IznMindmapWindow* form) {
  if (!form) return;
  const int at = index_of(para_id);
  if (at >= 0)
    m_mindmapforms[at].second = form;
  else
    m_mindmapforms.append({para_id, form});
  // A window opened during full screen would otherwise not be topmost until the next
  // fullscreen_updated.
  if (mainform_fullscreen()) form->set_topmost(true);
  rebuild_mindmap_window_menu();
}

void TznNaviMgr::remove_mindmap_form(const QString& para_id) {
  const int at = index_of(para_id);
  if (at >= 0) m_mindmapforms.removeAt(at);
  rebuild_mindmap_window_menu();
}

IznMindmapWindow* TznNaviMgr::get_mindmap_form(const QString& para_id) const {
  const int at = index_of(para_id);
  return at >= 0 ? m_mindmapforms[at].second : nullptr;
}

QStringList TznNaviMgr::get_mindmap_paras() const {
  QStringList ids;
  for (const auto& entry : m_mindmapforms) ids.append(entry.first);
  return ids;
}

void TznNaviMgr::close_mindmaps() {
  // Windows unregister themselves while they close: walk a copy.
  const auto forms = m_mindmapforms;
  // Closing one window may remove or replace others, so each pointer is compared with the current
  // entry before it is used; one no longer registered is skipped.
  for (const auto& entry : forms)
    if (get_mindmap_form(entry.first) == entry.second) entry.second->force_close();
}

void TznNaviMgr::update_mindmaps_ontop() {
  const bool topmost = mainform_fullscreen();
  for (const auto& entry : std::as_const(m_mindmapforms)) entry.second->set_topmost(topmost);
}

// ---------------------------------------------------------------- Window menu

void TznNaviMgr::register_mindmap_window_menu(QMenu* menu) {
  // Cuts the earlier connection first, so registering the same menu twice does not refresh its
  // captions twice.
  unregister_mindmap_window_menu();
  m_mindmap_window_menu = menu;
  if (!menu) return;
  // Titles can change without a rebuild, so the captions are read afresh each time the menu opens.
  QObject::connect(menu, &QMenu::aboutToShow, m_context.get(), [this] { update_mindmap_menu_captions(); });
  rebuild_mindmap_window_menu();
}

void TznNaviMgr::unregister_mindmap_window_menu() {
  // Naming m_context as the receiver leaves connections that others made to the menu untouched.
  if (m_mindmap_window_menu) QObject::disconnect(m_mindmap_window_menu, nullptr, m_context.get(), nullptr);
  m_mindmap_window_menu = nullptr;
}

void TznNaviMgr::rebuild_mindmap_window_menu() {
  QMenu* menu = m_mindmap_window_menu;
  if (!menu) return;
  menu->setEnabled(!m_mindmapforms.isEmpty());
  const QList<QAction*> old = menu->actions();
  for (QAction* a : old) {
    // Every action leaves the menu, but only the items made here are deleted. deleteLater keeps an
    // item alive until control returns to the event loop, in case the rebuild was reached from
    // that item's own triggered signal.
    menu->removeAction(a);
    if (dynamic_cast<TznMindmapMenuItem*>(a)) a->deleteLater();
  }
  for (const auto& entry : std::as_const(m_mindmapforms)) {
    auto* item = new TznMindmapMenuItem(entry.first, menu);
    const QString para_id = entry.first;
    // The handler keeps the id, not the window pointer: a click looks the window up again and does
    // nothing if it has gone.
    QObject::connect(item, &QAction::triggered, m_context.get(), [this, para_id] { mindmap_menu_click(para_id); });
    menu->addAction(item);
  }
  update_mindmap_menu_captions();
}

void TznNaviMgr::update_mindmap_menu_captions() {
  QMenu* menu = m_mindmap_window_menu;
  if (!menu) return;
  const QString prefix = lang_res()->get(QStringLiteral("menu_mindmap")) + QStringLiteral(" \u203a ");
  for (QAction* a : menu->actions()) {
    auto* item = dynamic_cast<TznMindmapMenuItem*>(a);
    if (!item) continue;
    const IznMindmapWindow* form = get_mindmap_form(item->para_id());
    if (!form) continue;
    // The title is edited in a local copy: "R&D" becomes "R&&D" in the caption and the window
    // keeps its own text.
    QString title = form->mindmap_title();
    // "&" marks a mnemonic in a menu caption: doubled, it shows as itself.
    item->setText(prefix + title.replace(QLatin1Char('&'), QStringLiteral("&&")));
  }
}

void TznNaviMgr::mindmap_menu_click(const QString& para_id) {
  if (IznMindmapWindow* form = get_mindmap_form(para_id)) form->show_and_bring_to_top();
}

// ---------------------------------------------------------------- full screen, statistics, shut-down

bool TznNaviMgr::mainform_fullscreen() const {
  std::function<bool()> query;
  {
    std::lock_guard g(g_hook_lock);
    // Copied under the lock and called after its release, so the query may itself use the hook
    // setters without a deadlock. With no query set, the answer is false.
    query = g_fullscreen_query;
  }
  return query && query();
}

void TznNaviMgr::fullscreen_updated() {
  update_mindmaps_ontop();
  // Uses the member rather than statistics_form(), which would create the window just because full
  // screen changed.
  if (m_statistics_form && m_statistics_form->is_window_visible()) m_statistics_form->update_ontop();
}

// Created on first use and owned here, so callers must not delete it. Without a factory the answer
// is null and the next call tries again; once the window exists, a new factory has no effect.
IznStatisticsWindow* TznNaviMgr::statistics_form() {
  if (!m_statistics_form) {
    std::function<std::unique_ptr<IznStatisticsWindow>()> factory;
    {
      std::lock_guard g(g_hook_lock);
      factory = g_statistics_factory;
    }
    if (factory) m_statistics_form = factory();
  }
  return m_statistics_form.get();
}

void TznNaviMgr::wait_for_terminate() {
  // Set before the windows close, so that code run by their closing already finds it true.
  m_terminating = true;
  close_mindmaps();
  message_bus().post_message(MSG_APP_TERMINATING);
  request_sync(&IznSyncRequests::set_should_terminate);
  // A fixed pause of 400 ms, not a wait for an answer: it gives work that was just told to stop
  // some time to do so. The calling thread handles no events meanwhile.
  QThread::msleep(kTerminateGraceMs);
}

// ---------------------------------------------------------------- accessors

TznNaviMgr* navi_mgr() {
  std::lock_guard guard(g_create_lock);
  if (!g_navi_mgr) g_navi_mgr = new TznNaviMgr();
  return g_navi_mgr;
}

void init_navi_mgr() { navi_mgr(); }

// The destructor runs with the creation lock held, so nothing it destroys may call navi_mgr().
// Pointers handed out earlier are invalid afterwards, and a later navi_mgr() starts with a new,
// empty manager.
void free_navi_mgr() {
  std::lock_guard guard(g_create_lock);
  delete g_navi_mgr;
  g_navi_mgr = nullptr;
}
