// The folder's edit popup: a borderless box in place of the folder row with the folder's icon
// button and its title in an edit. Enter commits, Escape cancels, clicking elsewhere commits.
// The icon button opens the icon picker, a grid of the 165 folder icons.
//
// One popup and one picker live for the whole run once created; the popup forgets its folder
// whenever it closes.
#pragma once

#include <QHash>
#include <QImage>
#include <QLineEdit>
#include <QList>
#include <QPointer>

#include "foundation/ui/base_form.h"
#include "foundation/ui/controls.h"

class TznGroup;

class IznEditGroupFormDelegate {
 public:
  virtual ~IznEditGroupFormDelegate() = default;
  virtual int edit_group_form_bottom_limit() = 0;  // screen y the popup must not pass
  virtual void edit_group_form_edited(const QString& guid, const QString& title, const QString& icon_name) = 0;
  virtual void edit_group_form_cancelled() = 0;
};

class IznGroupIconSelectFormDelegate {
 public:
  virtual ~IznGroupIconSelectFormDelegate() = default;
  virtual void group_icon_select_form_closed() = 0;
  virtual void group_icon_select_form_cancelled() = 0;
  virtual void group_icon_select_form_selected(const QString& icon_name) = 0;
};

// The icon numbers in the picker's grid order.
const QList<int>& group_icon_numbers();
// The base name of an icon number ("icon-07", "icon-42", "iocn-Introduce" for 66).
QString group_icon_base_name(int number);
// The folder image of a base name for a theme and density; a null image when the set lacks it.
QImage group_icon_image(const QString& base_name, bool dark, bool big);

class TGroupIconSelectForm : public TznBaseForm {
 public:
  IznGroupIconSelectFormDelegate* delegate() const { return m_delegate; }
  void set_delegate(IznGroupIconSelectFormDelegate* d) { m_delegate = d; }
  const QHash<int, TznButton*>& icon_buttons() const { return m_iconbtns; }
  void icon_clicked(int number);
  void key_done();      // Escape or Enter
  void deactivated();   // lost activation
  bool click_done() const { return m_clickdone; }

 protected:
  TGroupIconSelectForm();
  void do_init() override;
  void do_place_controls() override;
  void do_theme_changed() override;
  void keyPressEvent(QKeyEvent* e) override;
  bool event(QEvent* e) override;

 private:
  IznGroupIconSelectFormDelegate* m_delegate = nullptr;
  bool m_clickdone = false;
  QHash<int, TznButton*> m_iconbtns;
};

class TEditGroupForm : public TznBaseForm, public IznGroupIconSelectFormDelegate {
 public:
  IznEditGroupFormDelegate* delegate() const { return m_delegate; }
  void set_delegate(IznEditGroupFormDelegate* d) { m_delegate = d; }
  void set_group(const TznGroup* group);
  void commit_editing();
  void close_editing(bool notify);
  void icon_button_clicked();
  void activated();
  void deactivated();

  QString group_guid() const { return m_group_guid; }
  QString icon_name() const { return m_iconname; }
  QLineEdit* edit() const { return m_edit; }
  TznButton* icon_button() const { return m_iconbtn; }
  TGroupIconSelectForm* icon_select_form() const { return m_icon_select_form; }
  bool showing_icon_select() const { return m_showing_icon_select; }
  bool key_done() const { return m_keydone; }
  // Where the picker opens for the popup's current place (screen coordinates).
  QPoint icon_select_position() const;

  // ---- IznGroupIconSelectFormDelegate
  void group_icon_select_form_closed() override;
  void group_icon_select_form_cancelled() override;
  void group_icon_select_form_selected(const QString& icon_name) override;

  void do_ppi_changed() override;

 protected:
  TEditGroupForm();
  void do_init() override;
  void do_uninit() override;
  void do_place_controls() override;
  void do_theme_changed() override;
  void do_message(int msg, qintptr wparam, qintptr lparam) override;
  void paintEvent(QPaintEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool event(QEvent* e) override;
  bool eventFilter(QObject* obj, QEvent* e) override;

 private:
  void update_icon_image();
  void note_press_beside_icon();

  IznEditGroupFormDelegate* m_delegate = nullptr;
  QString m_group_guid;
  TznButton* m_iconbtn = nullptr;
  QLineEdit* m_edit = nullptr;
  QString m_iconname;
  bool m_keydone = false;
  TGroupIconSelectForm* m_icon_select_form = nullptr;
  bool m_showing_icon_select = false;
  bool m_icon_changed = false;
  bool m_icon_select_just_cancelled = false;
  // A press in the popup away from the icon button since the picker opened: the click that
  // closed the picker was not on the button, so no button click is to be swallowed.
  bool m_pressed_beside_icon = false;
  QString m_loaded_title;  // the folder's title as loaded, committed while the edit is untouched
  QString m_loaded_text;   // what the edit showed of it
};

// The single popup, created on first use.
TEditGroupForm* edit_group_form();
void show_edit_group_form(const TznGroup* group, const QRect& screen_rect, IznEditGroupFormDelegate* delegate);
// Commits a shown popup (the application lost activation, the tree scrolled).
void commit_edit_group_form();
void free_edit_group_form();
// Ends, without a report, an edit that reports to delegate (which is going away), and closes
// the icon picker with it.
void release_edit_group_form(IznEditGroupFormDelegate* delegate);
