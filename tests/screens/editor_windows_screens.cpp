// Screens of the editor's markup popup, its find and replace bar and the statistics window.
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include "editor/find_replace_panel.h"
#include "editor/insight_form.h"
#include "editor/statistics_form.h"
#include "foundation/theme.h"
#include "foundation/ui/rv_single_line_editor.h"
#include "foundation/utils.h"
#include "screens.h"

namespace {

ScreenShot insight(bool highlighted) {
  TInsightForm* f = TznBaseForm::create<TInsightForm>();
  f->do_ppi_changed();
  f->show_noactive();
  if (highlighted) {
    f->key_down();
    f->key_down();
    f->key_right();
    f->key_right();
  }
  return {std::unique_ptr<QWidget>(f), {}};
}

// The top of an editor view with the bar over it.
class EditorTop : public QWidget {
 public:
  explicit EditorTop(bool replace) {
    // The size comes first, since the bar takes its width from this widget two lines below.
    resize(scale(760, this), scale(160, this));
    bar = new TznFindReplacePanel(this, this);
    bar->resize(width(), bar->height());
    bar->set_margin(scale(80, this), scale(600, this));
    bar->search_edit()->load_content(QStringLiteral("the **cat**"));
    if (replace) {
      bar->open_replace();
      bar->replace_edit()->load_content(QStringLiteral("the *dog*"));
    } else {
      bar->open_find();
    }
    bar->move(0, 0);
    bar->place_controls();
    bar->focus_search();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), colors()->editor_background());
    p.setPen(colors()->editor_text());
    p.setFont(QFont(font().family(), -1));
    QFont f = p.font();
    f.setPixelSize(scale(15, this));
    p.setFont(f);
    // The text starts 10 units under the bar, whatever height the bar has in find or replace mode,
    // and uses the same 80 and 600 as the bar's margins.
    p.drawText(QRect(scale(80, this), bar->height() + scale(10, this), scale(600, this), scale(60, this)),
               Qt::AlignLeft | Qt::TextWordWrap, QStringLiteral("The cat sat on the mat; the cat slept."));
  }

 private:
  // The constructor must create the bar before the first paint, because painting reads its height.
  TznFindReplacePanel* bar = nullptr;
};

}  // namespace

VELLO_SCREEN("insight_popup_plain") { return insight(false); }
VELLO_SCREEN("insight_popup_highlighted") { return insight(true); }

VELLO_SCREEN("find_bar_search") { return {std::make_unique<EditorTop>(false), {}}; }
VELLO_SCREEN("find_bar_replace") { return {std::make_unique<EditorTop>(true), {}}; }

VELLO_SCREEN("statistics_pinned_pointer_in") {
  TStatisticsForm* f = TznBaseForm::create<TStatisticsForm>();
  f->show_result(f->generation(), 12345, 2048, QStringLiteral("07:13"));
  f->show();
  // The events run before the close button's rectangle is read, so that pending layout work is
  // done.
  QApplication::processEvents();
  // The pointer over the close button: both buttons show, the close one hovered.
  const QPointF at = f->close_rect().center();
  QMouseEvent move(QEvent::MouseMove, at, f->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  // sendEvent delivers at once, so the event can live on the stack and the real pointer stays
  // where it is.
  QApplication::sendEvent(f, &move);
  return {std::unique_ptr<QWidget>(f), {}};
}
