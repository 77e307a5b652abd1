/*
 * Forwards calls to one program-wide editor pointer, which is borrowed and not owned, and drops
 * them while it is null.
 */
#include "mindmap/node_editor_seam.h"

namespace {
IznEditMindmapNodeForm* g_form = nullptr;
}

void set_edit_mindmap_node_form(IznEditMindmapNodeForm* form) { g_form = form; }
IznEditMindmapNodeForm* edit_mindmap_node_form() { return g_form; }

void show_edit_mindmap_node_form(const TznMindmapNodeRec& node, const QRect& screen_rect, int font_size,
                                 IznEditMindmapNodeFormDelegate* delegate, bool select_all) {
  if (g_form) g_form->show_for_node(node, screen_rect, font_size, delegate, select_all);
}

void cancel_edit_mindmap_node_form() {
  if (g_form) g_form->cancel_editing();
}

void cancel_edit_mindmap_node_form_of(IznEditMindmapNodeFormDelegate* delegate) {
  // A closed editor reports a null delegate, so a null argument must not count as a match.
  if (g_form && delegate && g_form->editing_delegate() == delegate) g_form->cancel_editing();
}
