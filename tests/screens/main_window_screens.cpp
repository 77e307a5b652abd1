// The main window: signed out, and the workspace on the sample library (library shown and
// hidden, the File menu open).
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QTest>

#include "common/sample_library.h"
#include "common/test_support.h"
#include "foundation/ui/menu_bar.h"
#include "foundation/utils.h"
#include "screens.h"
#include "shell/main_form.h"
#include "shell/main_panel.h"
#include "store/db.h"
#include "store/user_mgr.h"

namespace {

void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

void ensure_sample_library() {
  // Other pictures write libraries of their own.
  testsupport::load_sample_library();
}

std::unique_ptr<TMainForm> window_at(int w, int h) {
  auto form = std::make_unique<TMainForm>();
  form->setGeometry(40, 40, scale(w, form.get()), scale(h, form.get()));
  form->show();
  form->setGeometry(40, 40, scale(w, form.get()), scale(h, form.get()));
  settle();
  return form;
}

// The workspace once its library has loaded and the selected sheet is in the editor.
std::unique_ptr<TMainForm> workspace() {
  ensure_sample_library();
  // The workspace keeps its library's width in device pixels: each picture starts afresh.
  db()->save_info(QStringLiteral("def_libwidth"), scale(460));
  db()->save_info(QStringLiteral("def_showlib"), true);
  auto form = window_at(1000, 640);
  testsupport::wait_until([&form] {
    QApplication::processEvents();
    TznMainPanel* p = form->main_panel();
    return p && p->isVisible() && p->editor_enabled();
  });
  form->activateWindow();
  settle();
  return form;
}

}  // namespace

VELLO_SCREEN("main_window_signed_out") {
  if (user_mgr()->signed_in()) user_mgr()->sign_out();
  return {window_at(800, 560), {}};
}

VELLO_SCREEN("workspace") { return {workspace(), {}}; }

VELLO_SCREEN("workspace_library_hidden") {
  auto form = workspace();
  if (form->main_panel()) form->main_panel()->hide_libview(false);
  settle();
  return {std::move(form), {}};
}

VELLO_SCREEN("workspace_file_menu") {
  auto form = workspace();
  TznMainPanel* p = form->main_panel();
  if (!p) return {std::move(form), {}};
  p->show_menubar();
  settle();
  QImage shot = form->grab().toImage();
  QMenu* file = form->menu(QStringLiteral("menu_file"));
  TznToolButton* button = p->menubar()->buttons().value(0);
  if (file && button) {
    const QPoint at = button->mapTo(form.get(), QPoint(0, button->height()));
    file->popup(form->mapToGlobal(at));
    (void)QTest::qWaitForWindowExposed(file);
    file->setActiveAction(file->actions().value(0));
    settle();
    const QImage menu = file->grab().toImage();
    file->hide();
    QPainter painter(&shot);
    painter.drawImage(at, menu);
  }
  return {nullptr, shot};
}
