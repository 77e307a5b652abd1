// Screens of the sheet editor: a sheet of every block kind with a folded and a hovered list
// item, and the disabled editor with its new-sheet button.
#include <QTest>

#include "common/silent_editor_host.h"
#include "editor/rv_editor.h"
#include "screens.h"

namespace {

// The outline is collected only for a host: this one listens to nothing.
testsupport::SilentEditorHost g_host;

std::unique_ptr<TznRVEditor> sheet_editor(const ScreenContext& ctx, const QString& text) {
  auto e = std::make_unique<TznRVEditor>();
  e->resize(760 * ctx.ppi / 96, 640 * ctx.ppi / 96);
  e->theme_changed();
  e->set_delegate(&g_host);
  e->begin_update();
  e->clear_all();
  e->load_content(text);
  e->end_update(true);
  return e;
}

}  // namespace

VELLO_SCREEN("editor_sheet") {
  auto e = sheet_editor(ctx, QStringLiteral(
      "# A sheet of every kind\n\n- A list item with **strong** and *emphasis*\n\t- a folded child\n\t\t- its own child\n"
      "- A hovered item\n\t- with a child\n\t\t- and a grandchild\n1. An ordered item\n2. with `inline code`\n---\n"
      "> A quote that runs\n> over two lines\n`` int code_block = 1;\n%% A comment block\n"
      "Plain text with ::marked::, ~~deleted~~, ++a comment++ and a link https://example.com.\n## A second heading"));
  e->fold_list_item(e->doc().para_first_item(2));
  grab_screen_widget(e.get());
  e->show();
  e->refresh_editor();
  for (const TznBulletRec& b : e->bullets())
    if (e->doc().para_text(e->doc().para_of_item(b.item_no)).contains(QLatin1String("hovered")))
      QTest::mouseMove(e->viewport(), b.rect.center());
  ScreenShot shot;
  shot.image = e->viewport()->grab().toImage();
  e->hide();
  return shot;
}

VELLO_SCREEN("editor_disabled") {
  auto e = sheet_editor(ctx, QString());
  e->set_disabled_text(QStringLiteral("No sheet selected"));
  e->set_newsheet_show(true);
  e->setEnabled(false);
  return {std::move(e), {}};
}
