#include "store/group.h"

TznGroup::TznGroup(const QString& guid, const QString& title, const QString& parent_guid,
                   const QString& original_parent, int rank, int original_rank, int sort_type, bool can_delete,
                   bool expanded, bool selected, const QString& icon, const QString& cur_sheet_guid)
    : m_guid(guid),
      m_title(title),
      m_parent_guid(parent_guid),
      m_original_parent(original_parent),
      m_icon(icon),
      m_rank(rank),
      m_original_rank(original_rank),
      m_sort_type(sort_type),
      m_can_delete(can_delete),
      m_expanded(expanded),
      m_selected(selected),
      m_cur_sheet_guid(cur_sheet_guid) {}
