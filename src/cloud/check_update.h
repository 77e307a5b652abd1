// The update check: one thread per check asks the service for the newest build number and
// posts the outcome to the window that asked (MSG_UPDATE_AVAILABLE, MSG_UP_TO_DATE or
// MSG_UPDATE_CHECK_FAILED), and the two dialogs that show it.
#pragma once

#include <QObject>
#include <QString>

#include "foundation/ui/base_form.h"

class QLabel;
class TznButton;
class TznCheckBox;

// Starts a check; its result is posted to notify_wnd (the main window's observer). With
// notify_for_no_updates (the user asked) every outcome is reported, else only a newer build
// and only while automatic checks are on. Main thread.
void start_check_update(QObject* notify_wnd, bool notify_for_no_updates);
// Asks every running check to stop and pumps events until all have ended (each ends within
// about a second of being asked). Main thread.
void stop_check_update();
// The number of checks still running.
int running_update_checks();

// Tests: the build number the program compares with (empty: the program's own).
void set_local_build_for_checks(const QString& build);

// The outcome of a check before it is posted: the message number to post, or 0 for none.
// local and remote are the texts of the two build numbers (not a number counts as 0).
int update_check_result(const QString& local, const QString& remote, bool user_asked, bool autoupdate);

// The dialog offering a newer build; OK starts the updater (the main window does that).
class TUpdateForm : public TznBaseForm {
  Q_OBJECT
 public:
  void do_ppi_changed() override;
  bool get_check_update() const;

  QLabel* image1() const { return m_image1; }
  QLabel* txt_name() const { return m_txt_name; }
  QLabel* lbl_updatehint() const { return m_lbl_updatehint; }
  TznCheckBox* checkupdate() const { return m_checkupdate; }
  TznButton* btn_ok() const { return m_btn_ok; }
  TznButton* btn_cancel() const { return m_btn_cancel; }
  QString logo_name() const;

 protected:
  explicit TUpdateForm(QWidget* owner = nullptr);
  void do_init() override;
  void do_theme_changed() override;
  // Lays out logo, title, hint and check box; returns the check box's bottom.
  int place_common();
  void build_common(const char* name_key, const char* hint_key);

  QLabel* m_image1 = nullptr;
  QLabel* m_txt_name = nullptr;
  QLabel* m_lbl_updatehint = nullptr;
  TznCheckBox* m_checkupdate = nullptr;
  TznButton* m_btn_ok = nullptr;
  TznButton* m_btn_cancel = nullptr;
};

// The notice that the running build is the newest; Esc closes it.
class TUpToDateForm : public TUpdateForm {
  Q_OBJECT
 public:
  void do_ppi_changed() override;

 protected:
  explicit TUpToDateForm(QWidget* owner = nullptr);
  void do_init() override;
  void keyPressEvent(QKeyEvent* e) override;
};
