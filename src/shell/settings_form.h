// The preferences dialog: three pages (general, advanced, account) behind page tabs on a
// gradient panel. Every change is applied at once through the preference setters; closing
// commits what is still typed and marks the account settings for upload.
#pragma once

#include <QList>
#include <QPoint>
#include <functional>

#include "foundation/ui/base_form.h"

class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class TznAvatarView;
class TznButton;
class TznCheckBox;
class TznGradientPanel;
class TznPageButton;
class TznShape;
class TznUpDown;

// The up-down of a numeric row: two arrow buttons that step a clamped position.
class TznUpDown : public QWidget {
  Q_OBJECT
 public:
  TznUpDown(QWidget* parent, QWidget* form);
  void set_range(int min, int max, int step);
  int position() const { return m_position; }
  // Clamps and stores the position; with notify, on_changed runs with the clamped value.
  void set_position(int value, bool notify = true);
  void set_colors(const QColor& face, const QColor& hover, const QColor& down, const QColor& line);
  TznButton* up_button() const { return m_up; }
  TznButton* down_button() const { return m_down; }
  std::function<void(int position)> on_changed;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  TznButton* m_up = nullptr;
  TznButton* m_down = nullptr;
  int m_min = 0, m_max = 100, m_step = 1, m_position = 0;
};

// Seams for what a test must not open: pop-up menus, the picture and font pickers, and the
// wait for the main window's sign-out.
struct TznSettingsSeams {
  // Shows a pop-up menu at a screen position (default: QMenu::popup). The menu is announced to
  // the menu utilities first, so its closing reaches the dialog when it really showed.
  std::function<void(QMenu* menu, const QPoint& global_pos)> popup_menu;
  // The picture file chosen for the avatar, empty when cancelled (default: a file dialog).
  std::function<QString(QWidget* parent)> pick_picture;
  // The family of a font chosen for the editor; false when cancelled (default: a font dialog
  // opened with the current family and size).
  std::function<bool(QWidget* parent, const QString& family, int size, QString& chosen)> pick_font;
};
void set_settings_seams(const TznSettingsSeams& seams);

// The editor fonts offered besides the interface font, in this order.
QStringList preset_editor_fonts();

// Opens the dialog on a page, modally; installed as the preferences' hook at start-up.
void show_settings_dialog(int page);
void install_settings_form_hook();

class TSettingsForm : public TznBaseForm {
  Q_OBJECT
 public:
  int active_page() const;
  void set_active_page(int page);
  void do_ppi_changed() override;

  // One numeric row of the general or advanced page.
  struct NumRow {
    QLabel* label = nullptr;
    QLineEdit* edit = nullptr;
    TznShape* shape = nullptr;
    TznUpDown* updown = nullptr;
    std::function<int()> get;
    std::function<void(int)> set;
    bool tenths = false;  // line height: shown divided by 100
  };

  // Parts that tests and the screens reach.
  QList<TznPageButton*> page_buttons() const { return m_page_buttons; }
  QList<QWidget*> pages() const { return m_pages; }
  TznGradientPanel* left_panel() const { return m_left_panel; }
  NumRow* row_line_height() { return &m_rows[0]; }
  NumRow* row_line_width() { return &m_rows[1]; }
  NumRow* row_indent() { return &m_rows[2]; }
  NumRow* row_heading1() { return &m_rows[3]; }
  NumRow* row_heading2() { return &m_rows[4]; }
  NumRow* row_heading3() { return &m_rows[5]; }
  NumRow* row_normal() { return &m_rows[6]; }
  NumRow* row_reading_speed() { return &m_reading_row; }
  QLabel* lbl_font() const { return m_lbl_font; }
  TznShape* shape_font() const { return m_shape_font; }
  QMenu* popmenu_font() const { return m_popmenu_font; }
  QMenu* popmenu_imgpos() const { return m_popmenu_imgpos; }
  bool showing_font_menu() const { return m_showing_font_menu; }
  bool showing_imgpos_menu() const { return m_showing_imgpos_menu; }
  TznCheckBox* cb_intro() const { return m_cb_intro; }
  TznCheckBox* cb_mindmap() const { return m_cb_mindmap; }
  TznCheckBox* cb_insight() const { return m_cb_insight; }
  TznCheckBox* cb_autopair() const { return m_cb_autopair; }
  TznCheckBox* cb_exportimg() const { return m_cb_exportimg; }
  QLabel* lbl_imgpos() const { return m_lbl_imgpos; }
  QLabel* lbl_imgpos2() const { return m_lbl_imgpos2; }
  TznShape* shape_imgpos() const { return m_shape_imgpos; }
  QLabel* lbl_export_footer_value() const { return m_lbl_export_footer_value; }
  TznButton* btn_edit_footer() const { return m_btn_edit_footer; }
  TznButton* btn_reset() const { return m_btn_reset; }
  TznButton* btn_reset_readingspeed() const { return m_btn_reset_readingspeed; }
  TznAvatarView* img_avatar() const { return m_img_avatar; }
  QLabel* lbl_username() const { return m_lbl_username; }
  TznButton* btn_editname() const { return m_btn_editname; }
  TznButton* btn_logout() const { return m_btn_logout; }
  bool signed_out() const { return m_signed_out; }

  // Actions, as the controls run them.
  void sign_out();
  void edit_footer();
  void edit_name();
  void edit_avatar();
  void reset_general();
  // Takes a picture file for the avatar; false (nothing changed) when it is no picture.
  bool take_avatar_file(const QString& path);

 protected:
  explicit TSettingsForm(QWidget* owner = nullptr);
  void do_init() override;
  void do_uninit() override;
  void do_theme_changed() override;
  void do_message(int msg, qintptr wparam, qintptr lparam) override;
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void done(int r) override;
  bool eventFilter(QObject* obj, QEvent* e) override;

 private:
  void build_general(QWidget* page);
  void build_advanced(QWidget* page);
  void build_account(QWidget* page);
  void place_general();
  void place_advanced();
  void place_account();
  void make_row(NumRow& row, QWidget* page, const QString& label_key, int min, int max, int step);
  int place_row(NumRow& row, int value_x, int label_end, int top);
  void commit_row(NumRow& row);
  void show_row(NumRow& row);
  void updown_changed(NumRow& row, int position);
  void rebuild_font_menu();
  void show_font_menu();
  void show_imgpos_menu();
  void on_font_menu_closed();
  void on_imgpos_menu_closed();
  void choose_custom_font();
  void refresh_footer();
  void refresh_reading_speed();
  void refresh_avatar_row();
  void refresh_account();
  void refresh_general();
  void form_close();

  TznGradientPanel* m_left_panel = nullptr;
  QList<TznPageButton*> m_page_buttons;
  QList<QWidget*> m_pages;
  bool m_self_changing = false;
  QMenu* m_popmenu_font = nullptr;
  QMenu* m_popmenu_imgpos = nullptr;
  QAction* m_popmenu_top = nullptr;
  QAction* m_popmenu_bottom = nullptr;
  // general
  QLabel* m_lbl_title1 = nullptr;
  QLabel* m_lbl_fontitem = nullptr;
  QLabel* m_lbl_font = nullptr;
  QLabel* m_img_font_dropdown = nullptr;
  TznShape* m_shape_font = nullptr;
  NumRow m_rows[7];
  QLabel* m_lbl_char = nullptr;
  TznButton* m_btn_reset = nullptr;
  bool m_showing_font_menu = false;
  // advanced
  QLabel* m_lbl_title2 = nullptr;
  QLabel* m_lbl_show = nullptr;
  TznCheckBox* m_cb_intro = nullptr;
  TznCheckBox* m_cb_mindmap = nullptr;
  TznCheckBox* m_cb_insight = nullptr;
  QLabel* m_lbl_auto = nullptr;
  TznCheckBox* m_cb_autopair = nullptr;
  QLabel* m_lbl_export_to_image = nullptr;
  TznCheckBox* m_cb_exportimg = nullptr;
  QLabel* m_lbl_imgpos = nullptr;
  QLabel* m_lbl_imgpos2 = nullptr;
  QLabel* m_img_imgpos_dropdown = nullptr;
  TznShape* m_shape_imgpos = nullptr;
  bool m_showing_imgpos_menu = false;
  QLabel* m_lbl_export_footer = nullptr;
  QLabel* m_lbl_export_footer_value = nullptr;
  TznButton* m_btn_edit_footer = nullptr;
  QLabel* m_lbl_reading_speed = nullptr;
  NumRow m_reading_row;
  QLabel* m_lbl_wordpermin = nullptr;
  TznButton* m_btn_reset_readingspeed = nullptr;
  // account
  QLabel* m_lbl_title4 = nullptr;
  TznAvatarView* m_img_avatar = nullptr;
  QLabel* m_lbl_username = nullptr;
  TznButton* m_btn_editname = nullptr;
  QLabel* m_lbl_prompt = nullptr;
  TznButton* m_btn_logout = nullptr;

  bool m_signed_out = false;  // the user signed out while the dialog was open
  bool m_closed = false;      // the closing steps ran
};
