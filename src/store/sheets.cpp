#include "store/sheets.h"

#include <QObject>
#include <QSet>
#include <QTimer>
#include <QtDebug>
#include <algorithm>
#include <mutex>

#include "foundation/delay.h"
#include "foundation/langres.h"
#include "foundation/markdown_utils.h"
#include "foundation/messages.h"
#include "foundation/options.h"
#include "foundation/startup_steps.h"
#include "foundation/thread.h"
#include "platform/sqlite3/sqlite3_wrapper.h"
#include "store/db.h"
#include "store/group.h"
#include "store/groups.h"
#include "store/library_ids.h"
#include "store/navi_mgr.h"
#include "store/sync_requests.h"
#include "store/user_mgr.h"

namespace {

std::mutex g_create_lock;  // guards only the creation of the process-wide model
TznSheets* g_sheets = nullptr;

const QString kComma = QStringLiteral(",");

QString flag(bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); }

// The ids of a remembered selection ("id1,id2"), compared as whole ids.
QStringList split_ids(const QString& joined) { return joined.split(QLatin1Char(','), Qt::SkipEmptyParts); }

int clamp_index(int index, int count) { return std::clamp(index, 0, count - 1); }

// Frees the sheets of a store read when the scope ends.
struct OwnedSheets {
  QList<TznSheet*> list;
  OwnedSheets() = default;
  OwnedSheets(const OwnedSheets&) = delete;
  OwnedSheets& operator=(const OwnedSheets&) = delete;
  ~OwnedSheets() { qDeleteAll(list); }
};

// Every folder of the tree that a sheet can be put back into: not pseudo, not in the trash.
// Walked with an explicit stack: the tree may be any number of levels deep.
void collect_live_folders(const TznGroups* tree, const QList<TznGroup*>& groups, QSet<QString>& out) {
  QList<const TznGroup*> stack(groups.cbegin(), groups.cend());
  while (!stack.isEmpty()) {
    const TznGroup* g = stack.takeLast();
    if (!g->is_pseudo() && !tree->is_trash_group(g->guid())) out.insert(g->guid());
    for (const TznGroup* child : g->children()) stack.append(child);
  }
}

void warn_store_error(const char* what, const ESQLite3Error& e) {
  qWarning("sheets: %s failed: %s", what, qPrintable(e.message()));
}

}  // namespace

// One list read by a load worker; owns its sheets until the main thread takes them.
struct TznSheets::Loaded {
  QList<TznSheet*> list;
  QHash<QString, TznSheet*> nodes;
  QStringList select;
  bool for_search = false;
  bool focus_editor = false;
  bool keep_pos = false;
  bool failed = false;
  int need_resort = 0;
  ~Loaded() { qDeleteAll(list); }
};

TznSheets::TznSheets() : m_context(std::make_unique<QObject>()) {}

TznSheets::~TznSheets() {
  m_closing = true;  // saves made now change no list
  try {
    if (m_editing_sheet) m_editing_sheet->save_for_close();
    save_modified_sheets();
  } catch (const ESQLite3Error& e) {
    warn_store_error("the last save", e);
  }
  clear();
  m_context.reset();  // drops hand-offs still queued
}

// ---------------------------------------------------------------- titles and order

QString TznSheets::get_title_of_sheet_content(const QString& content) {
  const QStringList lines = split_sheet_lines(content);
  auto is_filler = [](const QString& line) {
    return line.isEmpty() || line == QLatin1String("*") || line == QLatin1String("-") || line == QLatin1String("+") ||
           TznMarkdownUtils::is_separator(line);
  };
  qsizetype i = 0;
  QString candidate = lines.value(0).trimmed();
  while (is_filler(candidate) && i + 1 < lines.size()) candidate = lines.at(++i);
  const QString title = TznMarkdownUtils::text_without_markup(candidate, false);
  return title.isEmpty() ? lang_res()->get(QStringLiteral("no_title")) : title;
}

int TznSheets::compare_code_points(QStringView a, QStringView b) {
  // UTF-16 order differs from code point order only where a surrogate meets a unit of
  // U+E000..U+FFFF: lift the surrogates above those, as the store's byte order of UTF-8 does.
  auto weight = [](char16_t u) -> quint32 {
    if (u >= 0xD800 && u <= 0xDFFF) return u + 0x2000u;
    if (u >= 0xE000) return u - 0x800u;
    return u;
  };
  const qsizetype n = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t ua = a[i].unicode();
    const char16_t ub = b[i].unicode();
    if (ua != ub) return weight(ua) < weight(ub) ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool TznSheets::is_guide_sheet(const QString& guid) { return ::is_guide_sheet(guid); }

// ---------------------------------------------------------------- lookups

TznGroup* TznSheets::cur_single_group() const {
  return m_cur_groups.size() == 1 ? group_tree()->get_group_by_guid(m_cur_groups.first()) : nullptr;
}

QString TznSheets::shown_folder() const { return m_cur_groups.size() == 1 ? m_cur_groups.first() : QString(); }

bool TznSheets::single_real_folder_shown() const {
  const QString folder = shown_folder();
  return !folder.isEmpty() && folder != GROUP_SEARCH && folder != GROUP_ALL;
}

TznSheet* TznSheets::sheet_by_guid(const QString& guid, bool from_db_if_not_found, bool* owned) const {
  if (owned) *owned = false;
  if (TznSheet* s = m_sheet_nodes.value(guid)) return s;
  if (!from_db_if_not_found) return nullptr;
  TznSheet* s = db()->get_single_sheet(guid);
  if (owned) *owned = s != nullptr;
  return s;
}

int TznSheets::get_sheet_guid_list(QStringList& guids) const {
  for (const TznSheet* s : m_sheet_list) guids.append(s->guid());
  return static_cast<int>(m_sheet_list.size());
}

QString TznSheets::get_sheets_content(const QStringList& guids) const { return db()->get_content_of_sheets(guids); }

// ---------------------------------------------------------------- loading

void TznSheets::announce_switch() {
  if (m_switch_listener) m_switch_listener();
}

void TznSheets::open_groups(const QStringList& group_guids) {
  announce_switch();
  m_cur_search_keyword.clear();
  m_cur_groups = group_guids;
  const bool for_editor = !m_open_for_editor.isEmpty() && group_guids == QStringList{m_open_for_editor};
  m_open_for_editor.clear();
  load_sheets({}, for_editor, false);
}

void TznSheets::filter_by_keyword(const QString& keyword) {
  announce_switch();
  m_cur_search_keyword = keyword;
  load_sheets({}, false, true);
}

void TznSheets::reload_sheets_with_select(const QString& guid) { load_sheets({guid}, false, true); }

void TznSheets::reload() { load_sheets({}, false, true); }

void TznSheets::load_sheets(const QStringList& select_sheets, bool focus_editor, bool keep_pos) {
  const LoadRequest request{select_sheets, focus_editor, keep_pos};
  TznThread::ensure_in_main_thread(m_context.get(), [this, request] {
    if (m_loading) {
      // The running load may have read the rows before the caller's change: the request is
      // kept (the newest wins) and started when that load has been applied.
      m_pending_load = std::make_unique<LoadRequest>(request);
      return;
    }
    start_load(request);
  });
}

void TznSheets::start_load(const LoadRequest& request) {
  m_loading = true;
  // The worker reads the rows: an edit still waiting for its save would be missed by a search
  // and listed with the older text. It is written first; a save the store refuses keeps its
  // retry and its object, which the applied list takes over (no wait for the user here).
  // A load asked for by these saves (a conflict copy) waits as the pending request.
  try {
    if (m_editing_sheet && m_editing_sheet->modified()) m_editing_sheet->save_content();
    save_modified_sheets();
  } catch (const ESQLite3Error& e) {
    warn_store_error("saving before a load", e);
  }
  m_saved_during_load.clear();  // saved before the worker reads: its rows are current
  const quint64 generation = ++m_generation;
  auto loaded = std::make_shared<Loaded>();
  loaded->select = request.select;
  loaded->focus_editor = request.focus_editor;
  loaded->keep_pos = request.keep_pos;
  // The tree and the selected folders belong to the main thread: what the worker needs of them
  // is read here.
  const QString folder = shown_folder();
  int sort_type = 0;
  QString remembered;
  if (const TznGroup* g = folder.isEmpty() ? nullptr : group_tree()->get_group_by_guid(folder)) {
    sort_type = g->sort_type();
    remembered = g->cur_sheet_guid();
  }
  const bool with_guides = option()->show_introduction();
  const QString keyword = m_cur_search_keyword;
  TznThread::execute_in_thread(
      [loaded, folder, sort_type, remembered, with_guides, keyword] {
        try {
          if (folder == GROUP_SEARCH) {
            loaded->need_resort = 1;
            db()->load_all_sheets(with_guides, loaded->list, keyword);
            loaded->for_search = true;
          } else if (folder == GROUP_ALL) {
            loaded->need_resort = 1;
            db()->load_all_sheets(with_guides, loaded->list);
          } else if (!folder.isEmpty()) {
            if (sort_type == 1 || sort_type == 2) loaded->need_resort = 1;
            db()->load_sheets_of_group(folder, sort_type, loaded->list);
            if (loaded->select.isEmpty()) loaded->select = split_ids(remembered);
          }
        } catch (const ESQLite3Error& e) {
          warn_store_error("a list load", e);
          loaded->failed = true;
        }
        for (TznSheet* s : std::as_const(loaded->list)) loaded->nodes.insert(s->guid(), s);
      },
      [this, loaded, generation] { apply_loaded(loaded, generation); }, m_context.get());
}

void TznSheets::apply_loaded(const std::shared_ptr<Loaded>& loaded, quint64 generation) {
  if (generation != m_generation) return;  // cleared meanwhile: the library it read is gone
  if (!loaded->failed) {
    const QString editing_id = m_editing_sheet ? m_editing_sheet->guid() : QString();
    try {
      if (m_editing_sheet) m_editing_sheet->save_for_close();
      save_modified_sheets();
    } catch (const ESQLite3Error& e) {
      warn_store_error("saving before a load", e);
    }
    QList<TznSheet*> old;
    old.swap(m_sheet_list);
    m_editing_sheet = nullptr;
    QList<TznSheet*> kept;
    for (TznSheet* s : std::as_const(loaded->list)) {
      TznSheet* prior = m_sheet_nodes.value(s->guid());
      if (!prior || !prior->modified()) {
        if (TznSheet* held = m_held.value(s->guid()); held && held->modified()) prior = held;
      }
      if (prior && prior->modified()) {
        // Its save failed: the object with the edit stays rather than the store's older text.
        if (!old.removeOne(prior)) m_held.remove(prior->guid());
        loaded->nodes.insert(s->guid(), prior);
        delete s;
        s = prior;
      } else if (s->guid() == editing_id || m_saved_during_load.contains(s->guid())) {
        // Saved after the worker read it (just now, or by its delay while the load ran): the
        // worker's object holds the older text, the row is read again.
        std::unique_ptr<TznSheet> fresh;
        bool read = false;
        try {
          fresh.reset(db()->get_single_sheet(s->guid()));
          read = true;
        } catch (const ESQLite3Error& e) {
          warn_store_error("reading a saved sheet", e);
        }
        if (read) {
          loaded->nodes.remove(s->guid());
          delete s;
          s = fresh.release();
          if (!s) continue;  // its row is gone
          loaded->nodes.insert(s->guid(), s);
        }
      }
      if (s->guid() == editing_id) m_editing_sheet = s;
      kept.append(s);
    }
    m_sheet_list = kept;
    loaded->list.clear();  // owned by the model now
    m_sheet_nodes = loaded->nodes;
    m_need_resort = loaded->need_resort;
    hold_unsaved(old);
    qDeleteAll(old);
    if (m_editing_sheet) message_bus().post_message(MSG_SHEET_RELOADED, TznStringDict{{QStringLiteral("guid"), editing_id}});
    message_bus().post_message(MSG_SHEETS_LOADED,
                               TznStringDict{{QStringLiteral("select"), loaded->select.join(kComma)},
                                             {QStringLiteral("for_search"), flag(loaded->for_search)},
                                             {QStringLiteral("focus_editor"),
                                              flag(loaded->focus_editor && !loaded->for_search)},
                                             {QStringLiteral("keep_pos"), flag(loaded->keep_pos)}});
  }
  if (generation != m_generation) return;  // a receiver cleared the model
  m_loading = false;
  startup_step_done("sheets");
  if (m_pending_load) {
    const LoadRequest next = *m_pending_load;
    m_pending_load.reset();
    start_load(next);
  }
}

void TznSheets::save_modified_sheets() {
  for (TznSheet* s : std::as_const(m_sheet_list))
    if (s != m_editing_sheet && s->modified()) s->save_content();
  const QList<TznSheet*> held = m_held.values();  // a save may schedule the drop of the saved
  for (TznSheet* s : held)
    if (s->modified()) s->save_content();
}

void TznSheets::hold_unsaved(QList<TznSheet*>& gone) {
  drop_saved_held();
  for (qsizetype i = gone.size() - 1; i >= 0; --i) {
    TznSheet* s = gone.at(i);
    if (!s->modified()) continue;
    // The only copy of an edit the store refused: it keeps its retry and waits here.
    gone.removeAt(i);
    if (TznSheet* earlier = m_held.value(s->guid()); earlier && earlier != s) delete earlier;
    m_held.insert(s->guid(), s);
  }
}

void TznSheets::drop_saved_held() {
  for (auto it = m_held.begin(); it != m_held.end();) {
    if (it.value()->modified()) {
      ++it;
    } else {
      delete it.value();
      it = m_held.erase(it);
    }
  }
}

// ---------------------------------------------------------------- resort

void TznSheets::content_saved(const QString& guid, bool conflict_copy) {
  TznSheets* model = g_sheets;
  if (!model || model->m_closing) return;
  if (model->m_loading) model->m_saved_during_load.insert(guid);
  if (model->m_held.contains(guid)) {
    // A held edit reached the store: the object goes once its own save has returned.
    TznThread::dispatch_to_main_thread(model->m_context.get(), [model] { model->drop_saved_held(); });
    return;
  }
  if (conflict_copy)
    model->reload_sheets_with_select(guid);
  else if (model->m_need_resort > 0)
    model->resort_sheets_with_select(guid, true);
}

void TznSheets::resort_sheets_with_select(const QString& guid, bool make_selected_sheet_visible) {
  Q_UNUSED(guid);  // the view keeps its selection; only the order changes
  TznThread::dispatch_to_main_thread(m_context.get(), [this, make_selected_sheet_visible] {
    do_resort(make_selected_sheet_visible);
  });
}

void TznSheets::do_resort(bool make_selected_sheet_visible) {
  if (m_resorting) {
    // A receiver of the announcement saved a sheet: try again shortly.
    if (m_need_resort <= 2)
      delay().run(m_context.get(), [this, make_selected_sheet_visible] { do_resort(make_selected_sheet_visible); },
                  200);
    return;
  }
  m_resorting = true;
  const QString folder = shown_folder();
  const int sort_type = folder.isEmpty() ? 0 : group_tree()->get_group_sort_type_by_guid(folder);
  if (sort_type == 1 || sort_type == 2) {
    if (sort_type == 1) {
      std::stable_sort(m_sheet_list.begin(), m_sheet_list.end(), [](const TznSheet* a, const TznSheet* b) {
        const int c = compare_code_points(a->content(), b->content());
        return c != 0 ? c < 0 : a->create_time() > b->create_time();
      });
    } else {
      std::stable_sort(m_sheet_list.begin(), m_sheet_list.end(), [](const TznSheet* a, const TznSheet* b) {
        if (a->update_time() != b->update_time()) return a->update_time() > b->update_time();
        return a->create_time() > b->create_time();
      });
    }
    message_bus().post_message(MSG_SHEETS_RESORTED,
                               TznStringDict{{QStringLiteral("visible_sel"), flag(make_selected_sheet_visible)}});
  }
  m_resorting = false;
}

// ---------------------------------------------------------------- selection

bool TznSheets::set_cur_selected_sheets(const QStringList& guids) {
  const QStringList old = m_selected_sheets;
  m_selected_sheets.clear();
  bool changed = false;
  for (const QString& id : guids) {
    if (m_selected_sheets.contains(id)) continue;
    if (!m_sheet_nodes.contains(id) && db()->sheet_exists(id) < 0) continue;
    m_selected_sheets.append(id);
    if (!old.contains(id)) changed = true;
  }
  if (old.size() != m_selected_sheets.size()) changed = true;
  if (TznGroup* g = cur_single_group()) g->set_cur_sheet_guid(m_selected_sheets.join(kComma));
  if (changed) {
    announce_switch();
    m_editing_sheet = m_selected_sheets.size() == 1 ? m_sheet_nodes.value(m_selected_sheets.first()) : nullptr;
    navi_mgr()->set_cur_sheet(m_editing_sheet ? m_editing_sheet->guid() : QString());
    message_bus().post_message(MSG_SHEET_SELECTION_CHANGED);
  }
  return changed;
}

// ---------------------------------------------------------------- new sheets and imports

QString TznSheets::new_sheet_target(bool* fell_back) const {
  const TznGroups* tree = group_tree();
  const QString first = m_cur_groups.value(0);
  const bool usable = !first.isEmpty() && first != GROUP_INTRODUCTION && first != GROUP_SEARCH && first != GROUP_ALL &&
                      tree->get_group_by_guid(first) && !tree->is_trash_group(first);
  if (fell_back) *fell_back = !usable;
  if (usable) return first;
  // Before the first folder load not even the inbox is there: nothing can take the sheet.
  return tree->get_group_by_guid(GROUP_INBOX) ? GROUP_INBOX : QString();
}

void TznSheets::select_folder_and_then(const QString& target, const QString& cur_sheet_guid, std::function<void()> then) {
  TznGroups* tree = group_tree();
  tree->deselect_all_groups();
  if (TznGroup* g = tree->get_group_by_guid(target)) {
    g->set_selected(true);
    g->set_cur_sheet_guid(cur_sheet_guid);
  }
  // The view opens the selected folder when the tree announces itself; the list follows the
  // selection now, so a load made before that shows the right folder too.
  m_cur_groups = QStringList{target};
  m_cur_search_keyword.clear();
  tree->reload_groups();
  if (!then) return;
  ++m_commands_in_flight;
  after_tree_loaded([this, then = std::move(then)] {
    --m_commands_in_flight;
    then();
  }, 0);
}

void TznSheets::after_tree_loaded(std::function<void()> then, int tries) {
  // Polled on the main thread (the tree applies its loads here), for at most about 10 s.
  if (!group_tree()->loading_groups() || tries >= 1000) {
    then();
    return;
  }
  QTimer::singleShot(10, m_context.get(), [this, then = std::move(then), tries] { after_tree_loaded(then, tries + 1); });
}

QString TznSheets::new_sheet_with_selected_sheet(const TznSheet* sel_sheet, const QString& content) {
  const QString target = new_sheet_target(nullptr);
  if (target.isEmpty()) return {};
  announce_switch();
  if (m_cur_groups.size() == 1 && m_cur_groups.first() == target) {
    const QString guid = db()->new_sheet_with_group(target, sel_sheet != nullptr, sel_sheet ? sel_sheet->rank() : 0,
                                                    sel_sheet ? sel_sheet->guid() : QString(), content);
    if (TznGroup* g = group_tree()->get_group_by_guid(target)) g->set_cur_sheet_guid(guid);
    load_sheets({guid}, true, true);
    return guid;
  }
  const QString guid = db()->new_sheet_with_group(target, false, 0, QString(), content);
  m_open_for_editor = target;
  select_folder_and_then(target, guid, {});
  return guid;
}

TznSheets::ImportTarget TznSheets::import_target(const QString& group) const {
  Q_ASSERT(TznThread::is_in_main_thread());
  ImportTarget t;
  t.group = group.isEmpty() ? new_sheet_target(&t.fell_back) : group;
  if (const TznGroup* entry = group_tree()->get_group_by_guid(t.group)) t.remembered = entry->cur_sheet_guid();
  return t;
}

QStringList TznSheets::import_sheets(const QStringList& contents, const QString& group, int at_pos) {
  return import_sheets(contents, import_target(group), at_pos);
}

QStringList TznSheets::import_sheets(const QStringList& contents, const ImportTarget& to, int at_pos) {
  const QString target = to.group;
  const bool fell_back = to.fell_back;
  if (target.isEmpty() || contents.isEmpty()) return {};
  const QString& remembered_text = to.remembered;
  // All of the sheets or none: a store that fails (a full disk) or a program that is ended
  // midway leaves no part of the import behind, so that trying again makes no doubles.
  TznTransaction transaction(db());
  OwnedSheets sheets;
  db()->load_sheets_of_group(target, 0, sheets.list);
  const int count = static_cast<int>(sheets.list.size());
  const TznSheet* ref = nullptr;
  if (at_pos < 0 || at_pos > count) {
    const QStringList remembered = split_ids(remembered_text);
    for (const TznSheet* s : std::as_const(sheets.list))
      if (remembered.contains(s->guid())) ref = s;
  } else if (at_pos > 0) {
    ref = sheets.list.at(at_pos - 1);
  }
  QStringList ids;
  QString landed = target;
  bool redirected = false;
  for (const QString& content : contents) {
    if (TznThread::stop_requested()) return {};  // shut-down: rolled back
    // The folder may go while the import runs (deleted here, or by a synchronisation pass):
    // what is written after that goes where a new sheet would go, never into a folder no row
    // shows. The transaction holds the store's lock from the test to the write.
    if (!redirected && !db()->group_is_live(landed)) {
      landed = GROUP_INBOX;
      redirected = true;
      ref = nullptr;
    }
    ids << db()->new_sheet_with_group(landed, ref != nullptr, ref ? ref->rank() : 0, ref ? ref->guid() : QString(),
                                      content);
  }
  transaction.commit();
  // The card list imports on a worker: the tree, the selected folders and the list change on
  // the main thread only.
  const bool keep_pos = !fell_back && !redirected;
  TznThread::ensure_in_main_thread(m_context.get(), [this, landed, ids, keep_pos] {
    const QString joined = ids.join(kComma);
    if (m_cur_groups.size() == 1 && m_cur_groups.first() == landed) {
      if (TznGroup* g = group_tree()->get_group_by_guid(landed)) g->set_cur_sheet_guid(joined);
      load_sheets(ids, true, keep_pos);
    } else {
      select_folder_and_then(landed, joined, {});
    }
  });
  return ids;
}

// ---------------------------------------------------------------- reorder and moves

void TznSheets::move_sheets(const QStringList& guids, int pos) {
  QList<TznSheet*> moved;
  for (const QString& id : guids) {
    TznSheet* s = m_sheet_nodes.value(id);
    if (s && !moved.contains(s)) moved.append(s);
  }
  const qsizetype split = std::clamp<qsizetype>(pos, 0, m_sheet_list.size());
  QList<TznSheet*> order;
  for (qsizetype i = 0; i < split; ++i)
    if (!moved.contains(m_sheet_list.at(i))) order.append(m_sheet_list.at(i));
  order += moved;
  for (qsizetype i = split; i < m_sheet_list.size(); ++i)
    if (!moved.contains(m_sheet_list.at(i))) order.append(m_sheet_list.at(i));
  {
    TznTransaction transaction(db());
    for (qsizetype i = 0; i < order.size(); ++i) {
      const int rank = 200 + static_cast<int>(i);
      order.at(i)->set_rank(rank);
      db()->update_sheet_rank(order.at(i)->guid(), rank);
    }
    transaction.commit();
  }
  reload();
}

void TznSheets::move_sheets(const QStringList& guids, const QString& target_parent) {
  if (guids.isEmpty()) return;
  TznGroups* tree = group_tree();
  const bool into_trash = target_parent == GROUP_TRASH || tree->is_trash_group(target_parent);
  // Places to return to of the listed sheets; the others are read by the worker.
  QHash<QString, QPair<QString, int>> places;
  for (const QString& id : guids)
    if (const TznSheet* s = m_sheet_nodes.value(id)) places.insert(id, {s->group(), s->rank()});
  const QString shown = single_real_folder_shown() ? shown_folder() : QString();
  const int sort_type = shown.isEmpty() ? 0 : tree->get_group_sort_type_by_guid(shown);
  const int old_index = static_cast<int>(m_sheet_list.indexOf(m_sheet_nodes.value(guids.last())));
  const int moved_count = static_cast<int>(guids.size());
  announce_switch();
  ++m_commands_in_flight;

  enum class Next { Reload, Reselect, FolderEmptied };
  struct Result {
    Next next = Next::Reload;
    QString select;
  };
  auto result = std::make_shared<Result>();
  TznThread::execute_in_thread(
      [=] {
        try {
          if (into_trash) {
            TznTransaction transaction(db());
            for (qsizetype i = guids.size() - 1; i >= 0; --i) {
              const QString& id = guids.at(i);
              QPair<QString, int> place;
              if (places.contains(id)) {
                place = places.value(id);
              } else {
                std::unique_ptr<TznSheet> s(db()->get_single_sheet(id));
                if (!s) continue;
                place = {s->group(), s->rank()};
              }
              db()->update_sheet_group(id, target_parent, place.first, place.second);
            }
            transaction.commit();
          } else {
            db()->update_sheets_group(guids, target_parent);
          }
          if (shown.isEmpty()) return;
          OwnedSheets now;
          db()->load_sheets_of_group(shown, sort_type, now.list);
          if (now.list.isEmpty()) {
            result->next = Next::FolderEmptied;
          } else {
            result->next = Next::Reselect;
            if (old_index >= 0)
              result->select = now.list.at(clamp_index(old_index - moved_count + 1, static_cast<int>(now.list.size())))->guid();
          }
        } catch (const ESQLite3Error& e) {
          warn_store_error("moving sheets", e);
          result->next = Next::Reload;
        }
      },
      [this, result, guids, target_parent] {
        --m_commands_in_flight;
        switch (result->next) {
          case Next::Reselect:
            request_sync(&IznSyncRequests::set_need_sync_groups_and_sheets);
            load_sheets(result->select.isEmpty() ? QStringList() : QStringList{result->select}, false, true);
            break;
          case Next::FolderEmptied:
            // Opening the target folder in the tree asks for the synchronisation itself.
            select_folder_and_then(target_parent, guids.join(kComma), [this, guids] { load_sheets(guids, false, false); });
            break;
          case Next::Reload:
            request_sync(&IznSyncRequests::set_need_sync_groups_and_sheets);
            reload();
            break;
        }
      },
      m_context.get());
}

void TznSheets::trash_sheets(const QList<TznSheet*>& sheets) {
  if (sheets.isEmpty()) return;
  announce_switch();
  {
    TznTransaction transaction(db());
    for (qsizetype i = sheets.size() - 1; i >= 0; --i) {
      const TznSheet* s = sheets.at(i);
      if (s->group() != GROUP_TRASH) db()->update_sheet_group(s->guid(), GROUP_TRASH, s->group(), s->rank());
    }
    transaction.commit();
  }
  const QString folder = shown_folder();
  const int old_index = static_cast<int>(m_sheet_list.indexOf(m_sheet_nodes.value(sheets.last()->guid())));
  if (folder.isEmpty() || old_index < 0) {
    reload();
    return;
  }
  OwnedSheets now;
  if (folder == GROUP_SEARCH || folder == GROUP_ALL)
    db()->load_all_sheets(option()->show_introduction(), now.list);
  else
    db()->load_sheets_of_group(folder, group_tree()->get_group_sort_type_by_guid(folder), now.list);
  if (now.list.isEmpty()) {
    reload();
    return;
  }
  const int count = static_cast<int>(now.list.size());
  reload_sheets_with_select(now.list.at(clamp_index(old_index - static_cast<int>(sheets.size()) + 1, count))->guid());
}

void TznSheets::putback_sheets(const QStringList& guids) {
  if (guids.isEmpty()) {
    request_sync(&IznSyncRequests::set_need_sync_groups_and_sheets);
    reload();
    return;
  }
  TznGroups* tree = group_tree();
  QSet<QString> live;
  collect_live_folders(tree, tree->get_groups(), live);
  struct Result {
    QString target;
    QStringList select;
  };
  auto result = std::make_shared<Result>();
  announce_switch();
  ++m_commands_in_flight;
  TznThread::execute_in_thread(
      [guids, live, result] {
        try {
          TznTransaction transaction(db());
          for (qsizetype i = guids.size() - 1; i >= 0; --i) {
            std::unique_ptr<TznSheet> s(db()->get_single_sheet(guids.at(i)));
            if (!s) continue;
            const QString target = live.contains(s->original_group()) ? s->original_group() : GROUP_INBOX;
            db()->update_sheet_group(s->guid(), target, s->original_rank());
            if (result->target.isEmpty()) result->target = target;
            if (target == result->target) result->select.prepend(s->guid());
          }
          transaction.commit();
        } catch (const ESQLite3Error& e) {
          warn_store_error("putting sheets back", e);
          result->target.clear();
          result->select.clear();
        }
      },
      [this, result] {
        --m_commands_in_flight;
        if (result->target.isEmpty()) {
          request_sync(&IznSyncRequests::set_need_sync_groups_and_sheets);
          reload();
          return;
        }
        const QStringList select = result->select;
        select_folder_and_then(result->target, select.join(kComma), [this, select] {
          load_sheets(select, false, false);
          request_sync(&IznSyncRequests::set_need_sync_groups_and_sheets);
        });
      },
      m_context.get());
}

void TznSheets::delete_sheets(const QStringList& guids) {
  announce_switch();
  db()->mark_delete_sheets(guids);
  reload();
}

// ---------------------------------------------------------------- edited sheet

void TznSheets::save_editing_sheet() {
  TznThread::ensure_in_main_thread(m_context.get(), [this] {
    if (m_editing_sheet) m_editing_sheet->save_for_close();
  });
}

void TznSheets::save_pending_edits(bool for_exit) {
  if (for_exit) m_closing = true;
  try {
    if (m_editing_sheet) m_editing_sheet->save_for_close();
    save_modified_sheets();
  } catch (const ESQLite3Error& e) {
    warn_store_error("saving the pending edits", e);
  }
}

void TznSheets::sheet_version_updated(const QString& guid, int version) {
  TznThread::ensure_in_main_thread(m_context.get(), [this, guid, version] {
    if (TznSheet* s = m_sheet_nodes.value(guid)) s->set_version(version);
  });
}

// ---------------------------------------------------------------- server sheets

void TznSheets::set_sheet(const TznStringDict& server_sheet) {
  if (!user_mgr()->signed_in() || !server_sheet.contains(QStringLiteral("local_id"))) return;
  // The listed sheet's pending edit is saved before the merge, so that a newer server text meets
  // the edit in the store (and makes its conflict copy) instead of being written over by it;
  // the objects of the list belong to the main thread, so the whole merge runs there.
  TznThread::ensure_in_main_thread(m_context.get(), [this, server_sheet] { merge_server_sheet(server_sheet); });
}

void TznSheets::merge_server_sheet(const TznStringDict& server_sheet) {
  if (!user_mgr()->signed_in()) return;
  const QString guid = server_sheet.value(QStringLiteral("local_id"));
  if (TznSheet* listed = m_sheet_nodes.value(guid); listed && listed->modified()) {
    if (listed == m_editing_sheet)
      listed->save_for_close();
    else
      listed->save_content();
    if (listed->modified()) return;  // the edit could not be saved: the merge waits for another download
  }
  try {
    std::unique_ptr<TznSheet> before(db()->get_single_sheet(guid));
    if (!before || !db()->sync_sheet(server_sheet)) return;
    std::unique_ptr<TznSheet> after(db()->get_single_sheet(guid));
    if (!after || after->group() != before->group()) return;
    // A changed rank, or a copy of the edit that the merge made, changes the list.
    if (after->rank() != before->rank() || (before->content_ready() && !after->content_ready())) {
      reload();
      return;
    }
    if (m_sheet_nodes.contains(guid)) replace_listed_sheet(after.release());
  } catch (const ESQLite3Error& e) {
    warn_store_error("merging a server sheet", e);
  }
}

void TznSheets::replace_listed_sheet(TznSheet* fresh) {
  TznSheet* old = m_sheet_nodes.value(fresh->guid());
  const qsizetype index = m_sheet_list.indexOf(old);
  if (!old || index < 0) {
    delete fresh;
    return;
  }
  m_sheet_list[index] = fresh;
  m_sheet_nodes.insert(fresh->guid(), fresh);
  if (m_editing_sheet == old) m_editing_sheet = fresh;
  delete old;
  message_bus().post_message(MSG_SHEET_SET, TznStringDict{{QStringLiteral("guid"), fresh->guid()}});
  if (m_need_resort > 0) resort_sheets_with_select(QString(), false);
}

void TznSheets::sync_sheet_lists(const TznDictArray& server_sheets, const TznDictArray& deleted_sheets, bool fullcheck) {
  if (!user_mgr()->signed_in() || (server_sheets.isEmpty() && deleted_sheets.isEmpty())) return;
  TznDictArray server;
  TznDictArray deleted;
  clone_dict_array(server_sheets, server);
  clone_dict_array(deleted_sheets, deleted);
  auto changed = std::make_shared<bool>(false);
  TznThread::execute_in_thread(
      [server, deleted, fullcheck, changed] {
        *changed = fullcheck ? db()->sync_sheets_for_fullcheck(server, deleted) : db()->sync_sheets(server, deleted);
      },
      [this, changed, fullcheck] {
        if (!*changed) return;
        request_sync(&IznSyncRequests::set_need_sync_single_sheet);
        load_sheets({}, false, !fullcheck);
      },
      m_context.get());
}

void TznSheets::set_sheets(const TznDictArray& server_sheets, const TznDictArray& deleted_sheets) {
  sync_sheet_lists(server_sheets, deleted_sheets, false);
}

void TznSheets::set_sheets_for_fullcheck(const TznDictArray& server_sheets, const TznDictArray& deleted_sheets) {
  sync_sheet_lists(server_sheets, deleted_sheets, true);
}

void TznSheets::set_sheets_version(const TznDictArray& sheets, const TznDictArray* sent) {
  if (!user_mgr()->signed_in()) return;
  db()->update_version_for_updated_sheets(sheets, sent);
}

void TznSheets::reset_sheets(const QStringList& guids) {
  if (!user_mgr()->signed_in()) return;
  TznThread::execute_in_thread([guids] { db()->reset_sheets(guids); }, [this] { reload(); }, m_context.get());
}

void TznSheets::remove_sheets(const QStringList& guids) {
  if (guids.isEmpty()) return;
  TznThread::ensure_in_main_thread(m_context.get(), [this, guids] {
    save_pending_edits(guids);
    try {
      db()->erase_sheets_gone_from_service(guids);
    } catch (const ESQLite3Error& e) {
      warn_store_error("removing sheets", e);
      return;
    }
    reload();
  });
}

void TznSheets::remove_deleted_creation(const QString& guid, const QString& deleted_text) {
  TznThread::ensure_in_main_thread(m_context.get(), [this, guid, deleted_text] {
    save_pending_edits({guid});
    try {
      db()->erase_creation_deleted_on_service(guid, deleted_text);
    } catch (const ESQLite3Error& e) {
      warn_store_error("removing sheets", e);
      return;
    }
    reload();
  });
}

void TznSheets::save_pending_edits(const QStringList& guids) {
  // A pending edit reaches the store first, so that the text kept is the newest one.
  for (const QString& guid : guids) {
    TznSheet* listed = m_sheet_nodes.value(guid);
    if (!listed || !listed->modified()) continue;
    if (listed == m_editing_sheet)
      listed->save_for_close();
    else
      listed->save_content();
  }
}

// ---------------------------------------------------------------- sign-out

void TznSheets::clear() {
  ++m_generation;  // a load still running read the library that is gone
  m_loading = false;
  m_pending_load.reset();
  m_editing_sheet = nullptr;
  qDeleteAll(m_sheet_list);
  m_sheet_list.clear();
  m_sheet_nodes.clear();
  qDeleteAll(m_held);  // edits of the library that goes (the last save was tried by the caller)
  m_held.clear();
  m_selected_sheets.clear();
  m_cur_search_keyword.clear();
  m_need_resort = 0;
  m_cur_groups.clear();
  m_open_for_editor.clear();
}

// ---------------------------------------------------------------- the process-wide model

TznSheets* sheet_model() {
  std::lock_guard guard(g_create_lock);
  if (!g_sheets) g_sheets = new TznSheets;
  return g_sheets;
}

void init_sheet_model() { sheet_model(); }

void save_pending_edits_now(bool for_exit) {
  TznSheets* model = nullptr;
  {
    std::lock_guard guard(g_create_lock);
    model = g_sheets;
  }
  if (model) model->save_pending_edits(for_exit);
}

void free_sheet_model() {
  TznSheets* model = nullptr;
  {
    std::lock_guard guard(g_create_lock);
    model = g_sheets;
  }
  delete model;  // saves a pending edit; content_saved still sees it closing
  std::lock_guard guard(g_create_lock);
  g_sheets = nullptr;
}
