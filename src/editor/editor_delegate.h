// The host's side of the sheet editor: the editor view implements it and receives every change,
// caret move and focus change, and the mind-map requests of the editor.
#pragma once

#include <QList>
#include <QString>
#include <memory>

#include "foundation/types.h"
#include "mindmap/mindmap.h"

class IznEditorDelegate {
 public:
  virtual ~IznEditorDelegate() = default;

  // The mouse moves over the text with no bullet or mind-map button under or near it
  // (screen coordinates).
  virtual void editor_do_mouse_move(int x, int y) = 0;
  // After every change: the start position of the paragraph styled last. The text is not
  // handed over (a copy of a long sheet per key is dear): the receiver reads the editor's
  // get_content() when, and only if, it needs the text.
  virtual void editor_do_changed(int edited_pos) = 0;
  // After every caret move and vertical scroll: what to remember in the sheet.
  virtual void editor_should_save_pos(int caret_pos, int scroll_pos) = 0;
  virtual void editor_do_selection_changed() = 0;
  virtual void editor_do_focus_changed(bool focused) = 0;
  // Open a mind map of this block; the receiver owns the list.
  virtual void editor_open_mindmap(std::unique_ptr<TznMindmapParaList> paras) = 0;
  // Asked after every change: the leading paragraph ids of the open mind-map windows.
  virtual void editor_get_mindmap_para_ids(TznStringArray& ids) = 0;
  // A fresh paragraph list for the open mind map of para_id; the receiver owns the list. A list
  // that leads with another id carries the map over to that id (a list without heading whose
  // first item changed): the map is known by the new id from then on.
  virtual void editor_refresh_mindmap(const QString& para_id, std::unique_ptr<TznMindmapParaList> paras) = 0;
  // The block of para_id is gone or holds only its heading.
  virtual void editor_need_close_mindmap(const QString& para_id) = 0;
};
