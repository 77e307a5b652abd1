// Screens of the About box, the input dialog and the three pages of the preferences.
#include <QLineEdit>

#include "foundation/langres.h"
#include "foundation/options.h"
#include "foundation/ui/input_form.h"
#include "screens.h"
#include "shell/about_form.h"
#include "shell/settings_form.h"
#include "store/user_mgr.h"

namespace {

// Only a signed-out state is filled in, so the first settings picture sets the account up and the
// later ones reuse it. The registry runs screens in name order, which puts main_window_signed_out,
// with its sign-out, before these. The form is created last, when the account is in place.
ScreenShot settings_page(int page) {
  if (!user_mgr()->signed_in()) {
    user_mgr()->save_token(QStringLiteral("screens-token"));
    user_mgr()->update_name(QStringLiteral("Ann Lee"));
    option()->set_export_footer(QStringLiteral("Written with Vello by Ann Lee, who keeps a rather long footer here"));
  }
  TSettingsForm* f = TznBaseForm::create<TSettingsForm>();
  f->set_active_page(page);
  return {std::unique_ptr<QWidget>(f), {}};
}

}  // namespace

VELLO_SCREEN("about_box") { return {std::unique_ptr<QWidget>(TznBaseForm::create<TAboutForm>()), {}}; }

VELLO_SCREEN("input_dialog") {
  TInputForm* f = TznBaseForm::create<TInputForm>();
  // Caption and prompt come from the language resources by key; only the typed name is fixed text.
  f->set_caption(lang_res()->get(QStringLiteral("preferences")));
  f->set_prompt(lang_res()->get(QStringLiteral("name")));
  f->edt_input()->setText(QStringLiteral("Ann Lee"));
  return {std::unique_ptr<QWidget>(f), {}};
}

VELLO_SCREEN("settings_general") { return settings_page(0); }
VELLO_SCREEN("settings_advanced") { return settings_page(1); }
VELLO_SCREEN("settings_account") { return settings_page(2); }
