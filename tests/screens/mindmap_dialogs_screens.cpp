// Screens of the mind map's small windows over a map: the style picker dropped below the style
// button (balance chart current, the tree chart hovered), and the topic editor open on a
// top-level topic (one line, caret at the end) and on a deeper topic in a tall box (wrapped,
// all selected).
#include <QApplication>
#include <QPainter>
#include <QTest>

#include "foundation/ui/controls.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"
#include "mindmap/mindmap_node_editor_form.h"
#include "mindmap/mindmap_panel.h"
#include "mindmap/panel_delegate_stub.h"
#include "mindmap/mindmap_style_form.h"
#include "mindmap/mindmap_fixture.h"
#include "screens.h"

namespace {

class Host : public QWidget, public MindmapPanelDelegateStub {
 public:
  Host() {
    panel = new TznMindmapPanel(this, this);
    panel->set_delegate(this);
    set_monitor_work_area_override(QRect(0, 0, scale(2400, this), scale(1600, this)));
    panel->set_mindmap(std::make_unique<TznMindmapParaList>(mindmap_fixture::para_list({
                           {"h-heading", "# Travel plans", -1},
                           {"p1", "- Route through the **mountains**", 0},
                           {"p2", "\t- Day one: the pass", 1},
                           {"p3", "\t- Day two — 山里的小村庄，很安静", 1},
                           {"p4", "- Packing", 0},
                       })),
                       true);
    panel->set_style(1);
    set_monitor_work_area_override(QRect());
  }
  PTznMindmapNodeRec node(const char* id) const {
    for (PTznMindmapNodeRec n : panel->mindmap()->all_nodes())
      if (n->para_id == QLatin1String(id)) return n;
    return nullptr;
  }

  void mindmap_panel_fit_window(int w, int h) override {
    resize(w, h);
    panel->setGeometry(0, 0, w, h);
  }

  TznMindmapPanel* panel = nullptr;
};

struct NoDelegate : IznEditMindmapNodeFormDelegate, IznMindmapSelectStyleFormDelegate {
  void edit_node_done(const QString&, const QString&, int) override {}
  void edit_node_cancelled() override {}
  void style_selected(int) override {}
};

void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

QImage grab_top(QWidget* w) {
  settle();
  return w->grab().toImage();
}

// The host's picture with pictures of top-level windows laid over it where they stood on the
// screen; the picture grows to hold windows that reach past the host.
struct Top {
  QPoint global;
  QImage image;
};
Top grab_at(QWidget* w) { return {w->pos(), grab_top(w)}; }

QImage compose(QWidget* host, const QImage& base, const QList<Top>& tops) {
  QRect bounds(QPoint(0, 0), base.size());
  for (const Top& t : tops) bounds |= QRect(host->mapFromGlobal(t.global), t.image.size());
  QImage out(bounds.size(), QImage::Format_ARGB32);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.drawImage(-bounds.topLeft(), base);
  for (const Top& t : tops) p.drawImage(host->mapFromGlobal(t.global) - bounds.topLeft(), t.image);
  return out;
}

NoDelegate g_no_delegate;

}  // namespace

VELLO_SCREEN("mindmap_style_picker") {
  Host host;
  host.show();
  settle();
  TznMindmapPanel* panel = host.panel;
  panel->rendered();  // places the buttons for the panel's size
  const QRect style = panel->style_rect().toAlignedRect();
  show_select_style_form(panel->style(), QRect(panel->mapToGlobal(style.topLeft()), style.size()), &g_no_delegate, &host);
  TMindmapSelectStyleForm* picker = select_style_form();
  picker->button(3)->set_state(true, false);
  const QImage base = grab_top(&host);
  ScreenShot shot;
  shot.image = compose(&host, base, {grab_at(picker)});
  free_select_style_form();
  return shot;
}

VELLO_SCREEN("mindmap_topic_editor") {
  Host host;
  host.show();
  settle();
  const QImage base = grab_top(&host);
  // One editor at a time: showing another takes the activation, which commits the first.
  std::unique_ptr<TEditMindmapNodeForm> f(TznBaseForm::create<TEditMindmapNodeForm>());
  auto open = [&host, &f](const char* id, QSize min_size, int font_size, bool select_all) {
    const PTznMindmapNodeRec n = host.node(id);
    const QPoint tl = host.panel->mapToGlobal(host.panel->to_panel(n->rect.topLeft()).toPoint());
    const QSize size(std::max(int(n->rect.width()), scale(min_size.width(), &host)),
                     std::max(int(n->rect.height()), scale(min_size.height(), &host)));
    f->show_for_node(*n, QRect(tl, size), font_size, &g_no_delegate, select_all);
    const Top top = grab_at(f.get());
    f->close_editor(false);
    return top;
  };
  // A top-level topic in one line, and a deeper one in a box tall enough to wrap.
  const Top one = open("p1", QSize(250, 45), 20, false);
  const Top box = open("p3", QSize(250, 70), 13, true);
  ScreenShot shot;
  shot.image = compose(&host, base, {one, box});
  return shot;
}
