// A host of the sheet editor that listens to nothing, for the tests and pictures that need an
// editor with a host (the outline is collected only for one).
#pragma once

#include <QString>
#include <memory>

#include "editor/editor_delegate.h"

namespace testsupport {

struct SilentEditorHost : IznEditorDelegate {
  void editor_do_mouse_move(int, int) override {}
  void editor_do_changed(int) override {}
  void editor_should_save_pos(int, int) override {}
  void editor_do_selection_changed() override {}
  void editor_do_focus_changed(bool) override {}
  void editor_open_mindmap(std::unique_ptr<TznMindmapParaList>) override {}
  void editor_get_mindmap_para_ids(TznStringArray&) override {}
  void editor_refresh_mindmap(const QString&, std::unique_ptr<TznMindmapParaList>) override {}
  void editor_need_close_mindmap(const QString&) override {}
};

}  // namespace testsupport
