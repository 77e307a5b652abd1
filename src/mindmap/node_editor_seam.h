// The in-place topic editor as the mind-map panel sees it. The panel opens the editor over a
// topic and cancels it; the editor answers through IznEditMindmapNodeFormDelegate. The editor
// window installs itself here (set_edit_mindmap_node_form); until one is installed, showing and
// cancelling do nothing. Main thread only.
#pragma once

#include <QRect>
#include <QString>

struct TznMindmapNodeRec;

class IznEditMindmapNodeFormDelegate {
 public:
  virtual ~IznEditMindmapNodeFormDelegate() = default;
  // The edited text (block prefix of the paragraph included) was committed.
  virtual void edit_node_done(const QString& para_id, const QString& text, int item_no) = 0;
  virtual void edit_node_cancelled() = 0;
};

// What the topic editor window offers.
class IznEditMindmapNodeForm {
 public:
  virtual ~IznEditMindmapNodeForm() = default;
  // Places the editor at screen_rect, loads the topic and shows it. The topic may be freed as
  // soon as this returns (the map reloads on every change): the editor copies what it needs.
  virtual void show_for_node(const TznMindmapNodeRec& node, const QRect& screen_rect, int font_size,
                             IznEditMindmapNodeFormDelegate* delegate, bool select_all) = 0;
  // When the editor is visible: closes it and tells its delegate edit_node_cancelled.
  virtual void cancel_editing() = 0;
  // The delegate of the open editor, null when it is closed.
  virtual IznEditMindmapNodeFormDelegate* editing_delegate() const = 0;
};

// Installs the editor (null removes it).
void set_edit_mindmap_node_form(IznEditMindmapNodeForm* form);
IznEditMindmapNodeForm* edit_mindmap_node_form();

void show_edit_mindmap_node_form(const TznMindmapNodeRec& node, const QRect& screen_rect, int font_size,
                                 IznEditMindmapNodeFormDelegate* delegate, bool select_all);
void cancel_edit_mindmap_node_form();
// Cancels the editor only when it edits for this delegate (a panel that goes away).
void cancel_edit_mindmap_node_form_of(IznEditMindmapNodeFormDelegate* delegate);
