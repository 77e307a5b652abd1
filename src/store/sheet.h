// The in-memory sheet: one row of the sheet list with its content, its summary for the card
// list, and the delayed save of the edits the editor reports.
#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <memory>
#include <optional>

// Who tells the user that an edit could not be written (the shell installs it): called once
// when saves begin to fail, with the store's reason, and not again until a save has succeeded.
// Main thread. Null: the failure is only logged.
using TznSaveFailureHandler = std::function<void(const QString& reason)>;
void set_save_failure_handler(TznSaveFailureHandler handler);

// The lines of a sheet's text, split at CR, LF or CR LF.
QStringList split_sheet_lines(QStringView text);

struct TznSheetSummaryPara {
  QString text;  // the paragraph without markup
  bool bold = false;  // a heading
  bool operator==(const TznSheetSummaryPara&) const = default;
};

// What a card shows of a sheet, as the store keeps it (the sheets' summary column): whether the
// text is empty and the summary paragraphs. A list reads only this instead of every whole text.
namespace card_summary {
// The stored form of the card of this text.
QString encode(QStringView content);
// Reads a stored form; false when the text is no current stored form (never written, or written
// by an older program), and then the card must be made from the sheet's text.
bool decode(const QString& stored, bool& empty, QList<TznSheetSummaryPara>& paras);
// The same from the stored form's UTF-8 bytes, as the store hands them over.
bool decode_utf8(QByteArrayView stored, bool& empty, QList<TznSheetSummaryPara>& paras);
// The summary paragraphs of a text.
QList<TznSheetSummaryPara> build(QStringView content);
// What every current stored form begins with.
inline constexpr char kPrefix[] = "c1";
}  // namespace card_summary

class TznSheet {
 public:
  TznSheet(const QString& guid, const QString& group, const QString& original_group, int rank, int original_rank,
           int pos, int scroll_pos, int version, const QDateTime& update_time, const QDateTime& create_time);
  virtual ~TznSheet();
  TznSheet(const TznSheet&) = delete;
  TznSheet& operator=(const TznSheet&) = delete;

  const QString& guid() const { return m_guid; }
  const QString& group() const { return m_group; }
  const QString& original_group() const { return m_original_group; }
  // The instants of the last change and of the creation. A sheet read from the store holds them
  // in UTC (toLocalTime() for showing one); an edit sets the local current time.
  const QDateTime& update_time() const { return m_update_time; }
  const QDateTime& create_time() const { return m_create_time; }
  bool empty() const { return m_empty; }
  bool modified() const { return m_modified; }
  int rank() const { return m_rank; }
  void set_rank(int v) { m_rank = v; }
  int original_rank() const { return m_original_rank; }
  int pos() const { return m_pos; }
  void set_pos(int v) { m_pos = v; }
  int scroll_pos() const { return m_scroll_pos; }
  void set_scroll_pos(int v) { m_scroll_pos = v; }
  bool content_ready() const { return m_content_ready; }
  void set_content_ready(bool v) { m_content_ready = v; }
  int version() const { return m_version; }
  void set_version(int v) { m_version = v; }
  // The text. A sheet of a list holds only its card at first: the text is read from the store on
  // first use (raises ESQLite3Error when that read fails; a sheet whose row is gone reads as empty).
  const QString& content() const;
  void set_content(const QString& content);  // drops the summary
  // Holds the card read from the store instead of the text, which is read on first use.
  void set_card(bool empty, QList<TznSheetSummaryPara> summary);
  bool content_loaded() const { return m_content_loaded; }
  // The summary paragraphs, built on first use.
  const QList<TznSheetSummaryPara>& summary();

  // Everything below runs on the main thread.

  // The editor changed the text; edited_pos is the position of the change. Restarts the wait
  // for the save (600 ms) and, for a change within the first 300 characters, the wait for the
  // summary (150 ms).
  void real_edited(const QString& content, int edited_pos);
  // The same without handing the text over: `text_of` gives it when it is first needed (on the
  // main thread: a save, the summary, a reader of content()), so that a key costs no copy of the
  // whole text. The giver must keep answering the text of this edit until it is taken (the
  // editor freezes it before it holds anything else); `empty` tells whether the text is empty.
  void real_edited(std::function<QString()> text_of, bool empty, int edited_pos);
  // Takes the text of a pending edit from its giver now (main thread).
  void take_edited_text() const;
  // Writes a pending edit to the store. False when the store refused it (a full disk, a locked
  // file): the sheet then stays modified and the save is tried again every kRetryDelayMs until
  // it succeeds or another edit restarts the wait; the failure handler hears of it once.
  bool save_content();
  // Writes the caret and scroll positions only (never synchronised); a write the store refuses
  // is given up and logged.
  void save_pos();
  // The save when the sheet leaves the editor: a pending edit is written and the
  // synchronisation is asked to upload it; else only the positions are written.
  void save_for_close();

  void build_summary();
  // Rebuilds the summary and announces it (MSG_SHEET_SUMMARY_CHANGED).
  void summary_changed();
  void free_summary();

  static constexpr qint64 kSaveDelayMs = 600;
  static constexpr qint64 kSummaryDelayMs = 150;
  static constexpr int kSummaryChars = 300;
  static constexpr qint64 kRetryDelayMs = 1000;

 protected:
  QString m_guid;
  QString m_group;
  QString m_original_group;
  int m_rank = 0;
  int m_original_rank = 0;
  int m_pos = 0;
  int m_scroll_pos = 0;
  QDateTime m_update_time;
  QDateTime m_create_time;
  bool m_content_ready = true;
  mutable QString m_content;
  // The giver of the text of the last edit while it is not yet taken into m_content.
  mutable std::function<QString()> m_text_of;
  // The text this object last wrote to the store (shared with m_content, no copy): a save of the
  // same text again writes only the positions.
  QString m_saved_content;
  bool m_saved_known = false;
  mutable bool m_content_loaded = true;
  std::optional<QList<TznSheetSummaryPara>> m_summary;  // built on first use
  bool m_empty = true;
  bool m_modified = false;
  int m_version = 0;

 private:
  // The context of this sheet's deferred calls, made on the main thread at the first edit
  // (sheets are also made by loads on workers); destroying it drops the pending calls.
  QObject* delay_context();
  // The rest of an edit's bookkeeping: modified, its time, the waits for summary and save.
  void edited(int edited_pos);
  std::unique_ptr<QObject> m_delay_context;
};
