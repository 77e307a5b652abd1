// Publishing sheets as a web page on the sharing site: the dialog that asks for a public or a
// private link (with an optional access password and expiry) and sends the request, the dialog
// that shows the link made, and the shared QR code pop-up of a link.
#pragma once

#include <QLabel>
#include <QRect>
#include <QStringList>
#include <QUrl>
#include <functional>

#include "foundation/ui/base_form.h"

class QLineEdit;
class QMenu;
class QAction;
class TznButton;
class TznCheckBox;
class TznGradientPanel;
class TznPageButton;
class TznShape;

// A small borderless hint (a tool-tip look) placed inside its form.
class TznHintLabel : public QLabel {
  Q_OBJECT
 public:
  TznHintLabel(QWidget* form);
  // Shows the text with its top-left corner at pos (form coordinates).
  void show_hint(const QString& text, QPoint pos);
  void theme_changed();
};

class TPublishingForm : public TznBaseForm {
  Q_OBJECT
 public:
  const QStringList& sheets() const { return m_sheets; }
  void set_sheets(const QStringList& ids) { m_sheets = ids; }

  bool result_succ() const { return m_result_succ; }
  QString result_sharelink() const { return m_result_sharelink; }
  bool result_public() const { return m_result_public; }
  QString result_password() const { return m_result_password; }
  int result_expires() const { return m_result_expires; }

  int active_page() const { return m_active_page; }
  void set_active_page(int page);

  // Four characters drawn from a-z, A-Z, 0-9 by the system's cryptographic source.
  static QString random_password();
  // Keeps a link built from the service's id only when it stays on the sharing site.
  static QString share_link_of(const QString& hash_id);

  void do_ppi_changed() override;

  // Controls, for the owners' tests.
  TznButton* btn_generate1() const { return m_btn_generate1; }
  TznButton* btn_generate2() const { return m_btn_generate2; }
  TznCheckBox* cb_password() const { return m_cb_password; }
  QLineEdit* edt_password() const { return m_edt_password; }
  TznCheckBox* cb_expire() const { return m_cb_expire; }
  QLabel* lbl_expiredays() const { return m_lbl_expiredays; }
  QLabel* lbl_expire() const { return m_lbl_expire; }
  QLabel* expires_dropdown() const { return m_expires_dropdown; }
  TznShape* shape_expire() const { return m_shape_expire; }
  QMenu* popmenu_expires() const { return m_popmenu_expires; }
  TznHintLabel* hintwindow() const { return m_hintwindow; }
  const QList<TznPageButton*>& page_buttons() const { return m_page_buttons; }
  bool showing_expires_menu() const { return m_showing_expires_menu; }

  void check_password();
  void generate_link(bool is_private, const QString& password, int days);

 protected:
  TPublishingForm();
  void do_init() override;
  void do_uninit() override;
  void do_theme_changed() override;
  bool eventFilter(QObject* obj, QEvent* e) override;
  void moveEvent(QMoveEvent* e) override;

 private:
  void cb_password_click();
  void cb_expire_click();
  void set_days(int days);
  void show_expires_menu();
  void on_expires_menu_closed();
  void generate_private();
  void show_link_error(bool too_large = false);

  TznGradientPanel* m_left_panel = nullptr;
  QList<TznPageButton*> m_page_buttons;
  QList<QWidget*> m_pages;
  TznHintLabel* m_hintwindow = nullptr;
  QStringList m_sheets;
  bool m_result_succ = false;
  QString m_result_sharelink;
  bool m_result_public = true;
  QString m_result_password;
  int m_result_expires = 0;
  QLabel* m_lbl_title1 = nullptr;
  QLabel* m_lbl_hint1 = nullptr;
  TznButton* m_btn_generate1 = nullptr;
  QLabel* m_lbl_title2 = nullptr;
  QLabel* m_lbl_hint2 = nullptr;
  TznCheckBox* m_cb_password = nullptr;
  QLineEdit* m_edt_password = nullptr;
  TznShape* m_shape_password = nullptr;
  TznCheckBox* m_cb_expire = nullptr;
  QLabel* m_lbl_expiredays = nullptr;
  TznShape* m_shape_expire = nullptr;
  QLabel* m_lbl_expire = nullptr;
  QLabel* m_expires_dropdown = nullptr;
  TznButton* m_btn_generate2 = nullptr;
  bool m_showing_expires_menu = false;
  int m_active_page = 0;
  QMenu* m_popmenu_expires = nullptr;
  QAction* m_popmenu_1day = nullptr;
  QAction* m_popmenu_7day = nullptr;
  QAction* m_popmenu_30day = nullptr;
};

class TShareLinkForm : public TznBaseForm {
  Q_OBJECT
 public:
  void set_sharelink(const QString& share_link, bool is_public, const QString& password, int expires);
  void do_ppi_changed() override;

  void copy_link();
  void open_link();
  void show_qrcode();

  // Opens http and https links with the desktop's browser; tests replace the opener.
  static void set_link_opener(std::function<void(const QUrl&)> opener);

  QLineEdit* edt_url() const { return m_edt_url; }
  QLabel* lbl_expires() const { return m_lbl_expires; }
  QLabel* lbl_password() const { return m_lbl_password; }
  QLineEdit* edt_password() const { return m_edt_password; }
  QLabel* img_qrflag() const { return m_img_qrflag; }
  TznButton* btn_open_url() const { return m_btn_open_url; }
  TznButton* btn_copy_url() const { return m_btn_copy_url; }
  TznHintLabel* hintwindow() const { return m_hintwindow; }
  // The screen rectangle the QR pop-up takes above the icon.
  QRect qrcode_rect() const;

 protected:
  TShareLinkForm();
  void do_init() override;
  void do_uninit() override;
  void do_theme_changed() override;
  bool eventFilter(QObject* obj, QEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void hide_hint();

  QString m_share_link;
  bool m_public = true;
  QString m_password;
  int m_expires = 0;
  QLabel* m_lbl_url = nullptr;
  QLineEdit* m_edt_url = nullptr;
  TznShape* m_shape_url = nullptr;
  QLabel* m_lbl_expires = nullptr;
  QLabel* m_lbl_password = nullptr;
  QLineEdit* m_edt_password = nullptr;
  TznShape* m_shape_password = nullptr;
  QLabel* m_img_qrflag = nullptr;
  TznButton* m_btn_open_url = nullptr;
  TznButton* m_btn_copy_url = nullptr;
  TznHintLabel* m_hintwindow = nullptr;
};

class TQRCodeForm : public TznBaseForm {
  Q_OBJECT
 public:
  const QString& text() const { return m_text; }
  void set_text(const QString& text);
  QLabel* image() const { return m_image; }
  void do_ppi_changed() override;

 protected:
  TQRCodeForm();
  void do_init() override;
  void keyPressEvent(QKeyEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  QString m_text;
  QLabel* m_image = nullptr;
};

// The process's QR pop-up (made on first use, freed when the application ends), and its
// early release.
TQRCodeForm* qrcode_form();
void free_qrcode_form();
// Places the QR pop-up on the screen rectangle, shows the text's code in it and activates it.
void show_qrcode_at(const QString& text, const QRect& screen_rect);

// The Publish command: asks how to publish the sheets, sends the request and, once a link is
// made, shows it. True when a link was made.
bool publish_sheets(const QStringList& sheet_ids);
// Shows the link made (modal).
void show_share_link(const QString& share_link, bool is_public, const QString& password, int expires);
