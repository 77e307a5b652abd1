// Screens of the publishing dialog (both pages), the share-link dialog and the QR pop-up.
#include <QLineEdit>
#include <QMenu>

#include "export/publishing.h"
#include "foundation/ui/controls.h"
#include "screens.h"

namespace {

// The form comes back as a bare pointer that the caller owns: each renderer here puts it into the
// ScreenShot, and the harness frees it after the grab.
TPublishingForm* publishing(int page) {
  TPublishingForm* f = TznBaseForm::create<TPublishingForm>();
  f->set_active_page(page);
  return f;
}

// The second argument is derived from the password: an empty one passes true, while "Xy7q" passes
// false along with the password itself.
TShareLinkForm* share_link(const QString& password, int expires) {
  TShareLinkForm* f = TznBaseForm::create<TShareLinkForm>();
  f->set_sharelink(QStringLiteral("https://share.vello.example/s/a8Xk2QpLmN4tRz7w"), password.isEmpty(), password, expires);
  return f;
}

}  // namespace

VELLO_SCREEN("publishing_public") { return {std::unique_ptr<QWidget>(publishing(0)), {}}; }

VELLO_SCREEN("publishing_private") { return {std::unique_ptr<QWidget>(publishing(1)), {}}; }

VELLO_SCREEN("publishing_private_checked") {
  TPublishingForm* f = publishing(1);
  f->cb_password()->click();
  f->edt_password()->setText(QStringLiteral("ab1"));
  f->cb_expire()->click();
  // Triggers the third entry directly, without opening the menu. The menu must hold three entries,
  // since value() gives a null pointer past the end.
  f->popmenu_expires()->actions().value(2)->trigger();
  return {std::unique_ptr<QWidget>(f), {}};
}

VELLO_SCREEN("publishing_password_hint") {
  TPublishingForm* f = publishing(1);
  f->cb_password()->click();
  // As long as the "ab1" of the screen above, with only the middle character changed to "#".
  f->edt_password()->setText(QStringLiteral("a#1"));
  return {std::unique_ptr<QWidget>(f), {}};
}

VELLO_SCREEN("share_link_plain") { return {std::unique_ptr<QWidget>(share_link(QString(), 0)), {}}; }

VELLO_SCREEN("share_link_full") { return {std::unique_ptr<QWidget>(share_link(QStringLiteral("Xy7q"), 7)), {}}; }

VELLO_SCREEN("qrcode_popup") {
  TQRCodeForm* f = TznBaseForm::create<TQRCodeForm>();
  f->resize(f->scale(170), f->scale(170));
  f->set_text(QStringLiteral("https://share.vello.example/s/a8Xk2QpLmN4tRz7w"));
  f->do_ppi_changed();
  return {std::unique_ptr<QWidget>(f), {}};
}
