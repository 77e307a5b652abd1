// A mind-map panel delegate that does nothing: hosts in tests and screens override what they
// watch.
#pragma once

#include "mindmap/mindmap_panel.h"

// Answers the panel's callbacks with empty bodies and keeps no state, so a request a host does not
// override is dropped without a trace; a pure virtual added to the interface needs a body here
// too, or hosts lacking one become abstract.
struct MindmapPanelDelegateStub : IznMindmapPanelDelegate {
  void mindmap_panel_fit_window(int, int) override {}
  void mindmap_panel_select_para(const QString&, int) override {}
  void mindmap_panel_switch_fold_para(const QString&, int) override {}
  void mindmap_panel_update_para(const QString&, int, const QString&) override {}
  // A host that leaves out the trailing bool and the override keyword hides this body instead of
  // replacing it.
  void mindmap_panel_insert_topic(const QString&, int, const QString&, bool) override {}
  void mindmap_panel_insert_subtopic(const QString&, int, const QString&) override {}
  void mindmap_panel_selection_changed() override {}
  void mindmap_panel_delete_para(const QString&, int) override {}
  // The three moves take identical parameter types, so overriding the wrong one still compiles.
  void mindmap_panel_move_para_parent(const QString&, int, const QString&, int, const QString&, int) override {}
  void mindmap_panel_move_para_above(const QString&, int, const QString&, int, const QString&, int) override {}
  void mindmap_panel_move_para_below(const QString&, int, const QString&, int, const QString&, int) override {}
  void mindmap_panel_save_image() override {}
  void mindmap_panel_show_style_picker() override {}
};
