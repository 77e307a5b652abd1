#include "store/sheet.h"

TznSheet::TznSheet(const QString& guid, const QString& group, const QString& original_group, int rank,
                   int original_rank, int pos, int scroll_pos, int version, const QDateTime& update_time,
                   const QDateTime& create_time)
    : m_guid(guid),
      m_group(group),
      m_original_group(original_group),
      m_rank(rank),
      m_original_rank(original_rank),
      m_pos(pos),
      m_scroll_pos(scroll_pos),
      m_update_time(update_time),
      m_create_time(create_time),
      m_version(version) {}

void TznSheet::set_content(const QString& content) {
  m_content = content;
  m_empty = content.isEmpty();
  m_summary.reset();
}
