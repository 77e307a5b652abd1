// The encrypted library store: connection, lock, schema, key/value settings, notices and the
// analytics queue. Folder, sheet and synchronisation operations extend this class.
#pragma once

#include <QDateTime>
#include <QRect>
#include <QSet>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/types.h"

using TznResults = QList<TznStringArray>;

class TSQLite3Database;
class TSQLite3Statement;

// What a save of a sheet's text did.
enum class TznContentSave {
  saved,
  conflict_copy,  // the text waited for its download: the edit went into a copy
  row_deleted,    // marked deleted here: left alone, nothing written
  row_missing,    // no such row (the service deleted it): nothing written
};
class TznGroup;
class TznSheet;

// Ids of rows marked deleted when a deletion request was built.
struct TznDeletedRows {
  QStringList groups;
  QStringList sheets;
};

class TznDB {
 public:
  TznDB();  // opens the database; see working()
  // A store that never opens (working() is false, every statement raises): what db() hands out
  // once the process-wide store has been freed.
  struct Closed {};
  explicit TznDB(Closed);
  ~TznDB();
  TznDB(const TznDB&) = delete;
  TznDB& operator=(const TznDB&) = delete;

  bool working() const;
  // Why the store did not open (empty while it works or before it tried).
  const QString& open_error() const { return m_open_error; }
  // Closes the connection unless a statement or transaction runs, and then keeps the store's
  // lock for good; only for a program that ends right after. True when closed.
  bool close_for_exit();

  // A transaction holds the store's lock from begin to end (or rollback), so the statements of
  // other threads wait for it. Prefer TznTransaction, which rolls back when an error leaves it.
  void begin_transaction();
  void end_transaction();       // commits; on failure rolls back, releases the lock and raises
  void rollback_transaction();  // rolls back (if still open) and releases the lock; never raises
  void vacuum();                // errors are ignored
  void clear();                 // empties every table, then vacuum

  void save_info(const QString& key, const QString& value);
  void save_info(const QString& key, bool value);
  void save_info(const QString& key, int value);
  void save_info(const QString& key, const QRect& value);
  // A plain C string is text (it would otherwise convert to bool and be stored as "1").
  void save_info(const QString& key, const char* value) { save_info(key, QString::fromUtf8(value)); }
  QString load_info(const QString& key);
  QString load_info_def(const QString& key, const QString& def_val);
  int load_info_int(const QString& key);
  int load_info_int(const QString& key, int def_val);
  bool load_info_bool(const QString& key);
  bool load_info_bool(const QString& key, bool def_val);

  bool message_add(const TznStringDict& notice);
  QString message_get(QString& format);

  void countly_record_event(const QString& session_id, const QString& event, double sum);
  int countly_process_event(QString& event, double& sum, int& timestamp);
  void countly_processed_event(int id);

  // ---- folder rows
  QString new_group(const QString& title, const QString& icon, const QString& parent, int rank, int sort_type);
  void update_group_title(const QString& guid, const QString& title);
  void update_group_icon(const QString& guid, const QString& icon);
  void update_group_sort_type(const QString& guid, int sort_type);
  void update_group_rank(const QString& guid, int rank);
  void update_group_parent(const QString& guid, const QString& new_parent, int new_rank,
                           const QString& original_parent, int original_rank);
  void update_group_expanded(const QString& guid, bool expanded);
  void update_group_selected(const QString& guid, bool selected);
  void update_group_cur_sheet(const QString& guid, const QString& sheet_guids);
  void deselect_all_groups();
  int load_groups(QList<TznGroup*>& results);  // new objects owned by the caller
  int get_all_trashed_group_guids(QStringList& results);
  void empty_trash(bool select_to_trash);
  void mark_delete_groups(const QStringList& guids);
  // The rows marked deleted (by emptying the trash, or with a folder) when a request is built;
  // handing them to real_delete_groups purges only what that request confirmed.
  TznDeletedRows snapshot_deleted_rows(bool for_empty_trash);
  void real_delete_groups(bool for_empty_trash, const TznDeletedRows* sent = nullptr);

  // ---- sheet rows
  QString new_sheet_with_group(const QString& group_guid, bool use_prefer_rank, int prefer_rank,
                               const QString& ref_sheet, const QString& content);
  // True for a built-in folder and for a folder row not marked deleted.
  bool group_is_live(const QString& guid);
  TznSheet* get_single_sheet(const QString& guid);  // owned by the caller; null when absent
  // The text of a sheet (visible or not); empty when there is no such row.
  QString load_sheet_content(const QString& guid);
  // Writes the card (summary column) of up to limit sheets whose card is missing or was written
  // by an older program; answers how many it wrote. Saves, merges, imports and copies keep the
  // cards of the texts they write current; this brings an older library up to date.
  int refresh_card_summaries(int limit);
  // Brings a library written by an older program up to date: every card, then the index the
  // lists read them through. Stops early (false) when shut-down asks workers to stop.
  bool upgrade_library();
  static constexpr int kUpgradeBatch = 200;
  // Lists read the cards through their index once the library has it.
  bool has_card_index() const { return m_card_index.load(); }
  // The upgrade is complete once the library has the index of the versions (made last).
  bool has_version_index() const { return m_version_index.load(); }
  int sheet_exists(const QString& guid);            // version_content, -1 when absent
  int get_sheets_count_of_group(const QString& group_guid);
  QString get_content_of_sheets(const QStringList& guids);
  bool has_trashed_sheets();
  int load_sheets_of_group(const QString& group_guid, int sort_type, QList<TznSheet*>& results);
  int load_all_sheets(bool including_guide, QList<TznSheet*>& results, const QString& keyword = {});
  TznContentSave update_sheet_content(const QString& guid, const QString& content, const QDateTime& update_time,
                                      int pos, int scroll_pos);
  // Stores the text of a sheet whose row is gone as a new sheet in folder (or in the inbox when
  // that folder is gone or in the trash), headed like a conflict copy; answers its id.
  QString keep_text_of_missing_sheet(const QString& folder, const QString& content);
  void update_sheet_pos(const QString& guid, int pos, int scroll_pos);
  void update_sheet_rank(const QString& guid, int rank);
  bool update_sheet_group(const QString& guid, const QString& group_guid, const QString& original_group,
                          int original_rank);                                     // into the trash
  bool update_sheet_group(const QString& guid, const QString& group_guid, int rank);  // back at a rank
  bool update_sheets_group(const QStringList& guids, const QString& group_guid);
  void mark_delete_sheets(const QStringList& guids);
  void real_delete_sheets(const QStringList& guids);
  // The service answered that these sheets are gone: their rows go, but a text changed here and
  // not sent yet stays as a new sheet (as a conflict copy is made). Rows made here and never
  // uploaded are left alone.
  void erase_sheets_gone_from_service(const QStringList& guids);
  // A sheet made here whose creation, sent again, the service answered as deleted (the first
  // creation arrived, its answer was lost, and another device deleted the sheet). The row goes;
  // its text stays as a new sheet unless it is `deleted_text`, the text the deletion took (null
  // when the service's text is not this device's). A row already marked deleted here just goes.
  void erase_creation_deleted_on_service(const QString& guid, const QString& deleted_text);
  // False when there is no such row or it is marked deleted (nothing changes then).
  bool process_conflict(const QString& original_sheet_guid, const QString& content);

  // ---- synchronisation sets, markers and merges
  TznDictArray get_need_sync_new_groups();
  TznDictArray get_need_sync_updated_groups();
  QStringList get_need_sync_deleted_groups();
  TznDictArray get_unsynced_new_sheets();
  TznDictArray get_unsynced_modified_sheets();
  TznDictArray get_unsynced_updated_sheet();
  QStringList get_unsynced_deleted_sheets();
  // Sheets moved here and not sent yet (need_sync 1), whatever their content's state: "local_id"
  // and "directory_local_id".
  TznDictArray get_moved_sheets();
  TznDictArray get_all_local_sheets_and_version();
  bool has_uploading_sheets();
  QString get_reset_sheet();
  void uploading_sheet(const QString& guid);
  void uploading_sheet_failed(const QString& guid);
  void uploading_sheet_succ(const QString& guid);
  bool reset_sheets(const QStringList& guids);
  QStringList get_unsynced_need_content_sheets(const QString& prefer_group, const QString& prefer_sheet);
  // response_groups: the folders just sent when server_data answers an upload, else null.
  bool sync_groups(const TznDictArray& server_data, const TznDictArray* response_groups = nullptr);
  bool sync_sheets(const TznDictArray& server_data, const TznDictArray& deleted_sheets);
  bool sync_sheets_for_fullcheck(const TznDictArray& server_data, const TznDictArray& deleted_sheets);
  bool sync_sheet(const TznStringDict& server_data);
  bool sync_sheet_content(const TznStringDict& server_data, const QString& synced_md5);
  // sent: the entries of the request (get_unsynced_updated_sheet); a sheet changed again since
  // then takes the new version but stays marked.
  bool update_version_for_updated_sheets(const TznDictArray& server_data, const TznDictArray* sent = nullptr);
  // The folders a sheet moved here lay in before its latest move, since the service last gave
  // it a version: a move sent whose answer was lost may have put it into one of them there.
  QStringList earlier_folders_of_sheet(const QString& guid);

  // ---- the older client's database
  // Imports the folders and sheets of the older client's plain database (opened read-only, its
  // schema checked first) that are not in the store yet. True when every row was taken over;
  // false on any error or when a row had to be left behind (the caller keeps the file then).
  bool import_beta_db(const QString& dbfile);

 private:
  void update_group_marked(const QString& guid, const QString& assignments, QStringList values);
  void update_sheet_marked(const QString& guid, const QString& assignments, QStringList values);
  // A changed row's place (a sheet's folder, a folder's parent) before its latest change, kept
  // while the row holds the service's number it had then (info table, survives a restart).
  void note_earlier_place(bool sheet, const QString& guid, int state, const QString& before, const QString& after,
                          int version);
  QStringList earlier_places(bool sheet, const QString& guid);
  void collect_child_groups(const QString& parent, QStringList& results);
  void mark_subtree(const QString& folder, int state);
  int min_rank_of_folder(const QString& folder);
  // True when the folder had to be renumbered to leave room for below ranks under its lowest
  // and above over its highest.
  bool make_rank_room(const QString& folder, int below, int above);
  int rank_of_sheet(const QString& guid, int def);
  bool live_rank_taken(const QString& folder, int rank);
  void shift_sheets(const QString& folder, int from_rank);
  bool make_conflict_copy(const QString& guid, const QString& edited);
  void read_card_rows(const QString& sql, const TznStringArray& params, QList<TznSheet*>& results);
  QString card_index() const;

 public:

  // Runs one statement under the store's lock with every parameter bound as text and returns
  // its rows (every column as text). Raises ESQLite3Error when the store is not working, the
  // statement cannot be prepared or it fails while it runs; a constraint violation (a UNIQUE
  // key already present) ends the statement silently with the rows read so far.
  TznResults query(const QString& sql, const TznStringArray& params = {});
  // The same statement with each row handed to on_row as it is read (the columns read from the
  // statement as they are needed), for the reads of many rows.
  void query_rows(const QString& sql, const TznStringArray& params,
                  const std::function<void(const TSQLite3Statement& row)>& on_row);

  // For the other store operations: the lock that serialises every statement, and the connection
  // (null while the store is not working). Hold cs() while using connection().
  std::recursive_mutex& cs() { return m_cs; }
  TSQLite3Database* connection() const { return m_db.get(); }

  // The schema statements run by every opening, in order (each with IF NOT EXISTS).
  static const QStringList& schema_statements();

 private:
  void open();

  bool owns_transaction() const;

  std::unique_ptr<TSQLite3Database> m_db;
  QString m_open_error;
  std::recursive_mutex m_cs;
  std::atomic<std::thread::id> m_transaction_owner{};  // the thread whose transaction holds m_cs
  std::atomic<bool> m_card_index{false};
  std::atomic<bool> m_version_index{false};
};

// Rolls the store's transaction back unless commit() was reached, so an error that leaves a
// block of store operations never leaves a transaction open or the lock held.
class TznTransaction {
 public:
  explicit TznTransaction(TznDB* store);
  ~TznTransaction();
  TznTransaction(const TznTransaction&) = delete;
  TznTransaction& operator=(const TznTransaction&) = delete;
  void commit();

 private:
  TznDB* m_store;
  bool m_done = false;
};

// The process-wide store, created (and opened) on the first call.
TznDB* db();
// Runs a write of the store where no error may escape (a destructor, the shut-down): a write
// the store refuses (a full disk, a locked file) is given up and logged. True when it ran.
bool store_or_give_up(const char* what, const std::function<void()>& write) noexcept;
void init_db();
// Frees the store; db() does not open it again afterwards (it returns a closed store whose
// statements raise), so that late work cannot reopen the file once shut-down has closed it.
void free_db();
// For the tests, which give every test a store as a new process finds it: after free_db, the
// next db() opens the store again.
void allow_db_reopen();
// For a program that must end at once: closes the database if no statement or transaction is
// running (an interrupted one is rolled back by the journal at the next opening) and keeps the
// store locked, so that nothing starts afterwards. True when the database was closed.
bool close_db_for_exit();

// Runs TznDB::upgrade_library on a worker; at start, after the store is open.
void start_library_upgrade();

// The database file: get_user_data_dir() + "vello.db".
QString db_file_path();

// Prepares sql on conn, binds each parameter as text at positions 1, 2, ..., and returns every
// row with every column as text (rows is emptied first). Takes no lock. Errors as TznDB::query.
void run_query(TSQLite3Database* conn, const QString& sql, const TznStringArray& params, TznResults& rows);

// Dates exchanged with the service: local "yyyy-mm-dd hh:nn:ss:z" (milliseconds without leading
// zeros); a time of exactly midnight is written as the date alone.
QString format_service_date(const QDateTime& when);
// Parses such a text (also without milliseconds, seconds or time); false when it does not parse.
bool parse_service_date(const QString& text, QDateTime& out);
// The zero date-time of the service's clients, 30 December 1899, local midnight.
QDateTime zero_date_time();
// Times are stored as Unix seconds (the local time converted to UTC).
qint64 to_unix_time(const QDateTime& when);
QDateTime from_unix_time(qint64 secs);
