// The edit routing every bar shares, and the bar the editor view makes.
#include "editor/find_panel.h"

#include "editor/find_replace_panel.h"

#include <QKeyEvent>
#include <QPainter>

#include "foundation/langres.h"
#include "foundation/theme.h"
#include "foundation/ui/rv_single_line_editor.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"

// Each query asks focused_box afresh, so the answer follows the focus. With the focus in neither
// box it is null, and the test ends in false before a box is touched.
bool TznFindPanelBase::can_undo() const { return focused_box() && focused_box()->can_undo(); }
bool TznFindPanelBase::can_redo() const { return focused_box() && focused_box()->can_redo(); }
bool TznFindPanelBase::can_cut() const { return focused_box() && focused_box()->selection_exists(); }
// An enabled box is enough here; the clipboard is not consulted.
bool TznFindPanelBase::can_paste() const { return focused_box() && focused_box()->isEnabled(); }

void TznFindPanelBase::undo() {
  if (auto* b = focused_box()) b->undo();
}
void TznFindPanelBase::redo() {
  if (auto* b = focused_box()) b->redo();
}
void TznFindPanelBase::cut() {
  if (auto* b = focused_box()) b->cut();
}
void TznFindPanelBase::copy() {
  if (auto* b = focused_box()) b->copy();
}
void TznFindPanelBase::paste() {
  if (auto* b = focused_box()) b->paste_and_scan();
}
void TznFindPanelBase::delete_selection() {
  if (auto* b = focused_box()) b->delete_selection();
}
void TznFindPanelBase::select_all() {
  if (auto* b = focused_box()) b->select_all();
}

TznFindPanelBase* create_find_panel(QWidget* owner, QWidget* form) {
  auto* panel = new TznFindReplacePanel(owner, form);
  panel->hide();
  // Parked just above the owner's top edge, where a slide down can begin: a bar 50 pixels high
  // goes to y = -50. The constructor has already laid the bar out, so the height is valid.
  panel->move(0, -panel->height());
  return panel;
}
