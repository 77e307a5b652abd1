// The folder tree's commands, edit popup and drag and drop. This unit holds what the tree's own
// behaviour calls into: the folder context menu, the edit popup of a double-clicked folder,
// starting a drag of folders, the drop target for exchange files and the end of a drag of
// cards. The menu, the popup and the drags are not built yet: their entries do nothing, so the
// tree behaves as a tree without commands.
#include "shell/library/groups_view.h"

#include "store/groups.h"

void TznGroupsView::new_group() {}

void TznGroupsView::sheets_dragend() {
  m_dragging_over_y = -1;
  m_dragging_over_level = -1;
  m_dragging_over_group.clear();
  update();
}

void TznGroupsView::edit_group(const QString&) {}

void TznGroupsView::commit_edit_popup() { m_editing_group.clear(); }

void TznGroupsView::popup_menu(QPoint) {}

void TznGroupsView::start_dragging(const QString&) {}

void TznGroupsView::bind_drop_target() {}
