// The card list's commands and drag and drop. This unit holds what the list's own behaviour
// calls into: creating a sheet from the placeholder, the context menu, starting a drag of
// cards, the drop target for exchange files and the import of files dropped before the first
// load. The context menu, the drags and the imports are not built yet: their entries do nothing
// so that the list behaves as a list without commands.
#include "shell/library/sheets_view.h"

#include "store/sheets.h"

void TznSheetsView::new_sheet() {
  if (m_newing_sheet) return;
  m_newing_sheet = true;
  const QStringList sel = selected_guids();
  TznSheet* ref = sel.isEmpty() ? nullptr : sheet_model()->sheet_by_guid(sel.first());
  sheet_model()->new_sheet_with_selected_sheet(ref, QString());
  m_newing_sheet = false;
}

void TznSheetsView::start_dragging(const QString&) {}

void TznSheetsView::popup_menu(QPoint) {}

void TznSheetsView::bind_drop_target() {}

void TznSheetsView::import_waiting_files() { m_openfiles.clear(); }
