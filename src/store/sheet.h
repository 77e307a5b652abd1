// The in-memory sheet: one row of the sheet list with its content.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

struct TznSheetSummaryPara {
  QString text;  // the paragraph without markup
  bool bold = false;  // a heading
};

class TznSheet {
 public:
  TznSheet(const QString& guid, const QString& group, const QString& original_group, int rank, int original_rank,
           int pos, int scroll_pos, int version, const QDateTime& update_time, const QDateTime& create_time);
  virtual ~TznSheet() = default;

  const QString& guid() const { return m_guid; }
  const QString& group() const { return m_group; }
  const QString& original_group() const { return m_original_group; }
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
  const QString& content() const { return m_content; }
  void set_content(const QString& content);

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
  QString m_content;
  std::optional<QList<TznSheetSummaryPara>> m_summary;  // built on first use
  bool m_empty = true;
  bool m_modified = false;
  int m_version = 0;
};
