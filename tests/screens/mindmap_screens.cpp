// Screens of the mind-map panel: the five layouts with a selected, a hovered and a folded
// topic, a topic being dragged onto a drop band, and the exported picture.
#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

#include "foundation/ui/scroll_bar.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"
#include "mindmap/mindmap_fixture.h"
#include "mindmap/mindmap_form.h"
#include "mindmap/mindmap_panel.h"
#include "mindmap/panel_delegate_stub.h"
#include "screens.h"

namespace {

std::unique_ptr<TznMindmapParaList> sample_map() {
  return std::make_unique<TznMindmapParaList>(mindmap_fixture::para_list({
      {"h-heading", "Writing a **novel**", -1},
      {"p1", "Characters", 0},
      {"p2", "Heroine — a translator who hears lies", 1},
      {"p3", "Her brother", 1},
      {"p4", "Plot", 0},
      {"p5", "Act one: the letter", 1},
      {"p6", "Act two", 1, true},
      {"p7", "Setting", 0},
      {"p8", "港口城市，一九三七年的秋天", 1},
      {"p9", "Research notes", 0, true},
  }));
}

// The window that holds the panel, sized to the map as the mind-map window sizes itself.
class Host : public QWidget, public MindmapPanelDelegateStub {
 public:
  explicit Host(int style) {
    panel = new TznMindmapPanel(this, this);
    panel->set_delegate(this);
    // A roomy screen, so that the first load keeps the zoom at 100 %.
    set_monitor_work_area_override(QRect(0, 0, scale(2400, this), scale(1600, this)));
    panel->set_mindmap(sample_map(), true);
    panel->set_style(style);
    set_monitor_work_area_override(QRect());
  }
  PTznMindmapNodeRec node(const char* id) const {
    for (PTznMindmapNodeRec n : panel->mindmap()->all_nodes())
      if (n->para_id == QLatin1String(id)) return n;
    return nullptr;
  }
  QPoint centre(const char* id) const { return panel->to_panel(node(id)->rect.center()).toPoint(); }
  void send_move(const QPoint& p, Qt::MouseButtons buttons) {
    QMouseEvent e(QEvent::MouseMove, QPointF(p), QPointF(panel->mapToGlobal(p)), Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(panel, &e);
  }

  void mindmap_panel_fit_window(int w, int h) override {
    resize(w, h);
    panel->setGeometry(0, 0, w, h);
  }

  TznMindmapPanel* panel = nullptr;
};

// A selected topic (click), a hovered one with children (minus circle), folded ones (plus).
ScreenShot styled(int style) {
  auto host = std::make_unique<Host>(style);
  QTest::mouseClick(host->panel, Qt::LeftButton, Qt::NoModifier, host->centre("p5"));
  host->send_move(host->centre("p1"), Qt::NoButton);
  return {std::move(host), {}};
}

}  // namespace

VELLO_SCREEN("mindmap_panel_logic") { return styled(0); }
VELLO_SCREEN("mindmap_panel_balance") { return styled(1); }
VELLO_SCREEN("mindmap_panel_timeline") { return styled(2); }
VELLO_SCREEN("mindmap_panel_tree") { return styled(3); }
VELLO_SCREEN("mindmap_panel_org") { return styled(4); }

// "Her brother" dragged over the band below "Act one": the topic follows the pointer at half
// opacity without its connector, and the band shows its line.
VELLO_SCREEN("mindmap_panel_dragging") {
  auto host = std::make_unique<Host>(0);
  TznMindmapPanel* panel = host->panel;
  const QPoint from = host->centre("p3");
  const PTznMindmapNodeRec target = host->node("p5");
  const QPoint to = panel->to_panel(QPointF(target->rect.center().x(), target->rect.bottom() + 4 * 96.0 / 96)).toPoint();
  QTest::mousePress(panel, Qt::LeftButton, Qt::NoModifier, from);
  host->send_move(from + QPoint(scale(12, host.get()), 0), Qt::LeftButton);
  host->send_move(to, Qt::LeftButton);
  return {std::move(host), {}};
}

// The exported picture of the balance chart (the same in both themes).
VELLO_SCREEN("mindmap_export") {
  Host host(1);
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("map.jpeg"));
  ScreenShot shot;
  if (host.panel->save_to_image(file)) shot.image = QImage(file);
  return shot;
}

// Zoomed in by the zoom-in button, which the pointer still hovers: its label shows the zoom,
// the view scrolled and both scroll bars show.
VELLO_SCREEN("mindmap_panel_zoomed") {
  auto host = std::make_unique<Host>(0);
  TznMindmapPanel* panel = host->panel;
  panel->rendered();  // places the buttons for the panel's size
  const QPoint button = panel->zoomin_rect().center().toPoint();
  QTest::mouseClick(panel, Qt::LeftButton, Qt::NoModifier, button);
  panel->set_scroll_offsets(scale(120, host.get()), scale(60, host.get()));
  panel->vscrollbar()->start_showing(panel->scroll_offset_top());
  panel->hscrollbar()->start_showing(panel->scroll_offset_left());
  host->send_move(button, Qt::NoButton);
  return {std::move(host), {}};
}

// The mind-map window with its menu bar shown, sized to the map, the logic chart with a
// selected topic; its border is the active frame colour.
VELLO_SCREEN("mindmap_window") {
  auto form = std::make_unique<TMindmapForm>();
  set_monitor_work_area_override(QRect(0, 0, scale(2400, form.get()), scale(1600, form.get())));
  form->init_with_mindmap(sample_map());
  set_monitor_work_area_override(QRect());
  form->show();
  form->activateWindow();
  QApplication::setActiveWindow(form.get());
  form->show_menubar();
  form->mindmap_panel()->setFocus();
  QTest::keyClick(form->mindmap_panel(), Qt::Key_Right);
  return {std::move(form), {}};
}
