// General routines shared by the whole program: folders, DPI scaling, version and theme tests,
// the clock, processes, the single-instance test, build information, file names, folder walks
// and the private fonts.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

// ---- folders (every folder result ends with the platform separator, except an empty one)
QString include_trailing_backslash(const QString& path);
QString get_appdata_folder();
QString get_documents_folder();
QString get_temp_dir();
QString get_user_data_dir();  // get_appdata_folder() + "Vello/": database and avatar cache
QString get_exe_dir();
QString new_temp_path();       // get_temp_dir() + a new GUID text; nothing is created
bool ensure_dir(const QString& folder);

// ---- DPI scaling of lengths written for 96 DPI
int ppi_of_form(const QWidget* form);
int monitor_dpi(const QWidget* window);
int scale(double value, const QWidget* form = nullptr);  // rounds halves to even
double scale_f(const QWidget* form, double value);
int unscale(double value, const QWidget* form = nullptr);
double unscale_f(double value, const QWidget* form = nullptr);
double scale_to_primary(const QWidget* form, double value);
int scale_font_size(double size, const QWidget* form);
double scale_primary_f(double value);
// Rounds to the nearest integer, halves to even (the rounding of every scaled length).
int round_half_even(double v);

// ---- version and theme tests
bool is_win8_or_later();
bool is_win10_1607_or_later();
bool is_win10_1803_or_later();
bool system_uses_dark_theme();
bool accent_on_title_bars();
QRgb window_frame_color();
QRgb argb(int alpha, const QColor& color);

// ---- time and processes
qint64 tick_count_ms();
int run_and_wait(const QString& program, const QStringList& args, int timeout_ms = -1);
int mutex_exists(const QString& name);
// The lock that keeps one program on the library: a file beside it in the data folder (made
// when missing), so that programs whose runtime folders differ still meet on it. Answers as
// mutex_exists; library_lock_held only asks.
int take_library_lock();
bool library_lock_held();
QString get_computer_name();

// ---- build information
bool is_debug_build();
QString get_build_number();
QString get_product_version();

// ---- file names
QString sanitize_file_name(const QString& text);
QString unique_file_name(const QString& path, const QString& separator = {}, const QString& suffix = {});
// A file name chosen in the save dialog ("" when cancelled): the request-based dialog below with
// a proposed name, suffix and "text|*.ext" filter. The responder set here answers such questions
// through the one file-dialog responder of the tests.
struct TznSaveDialogQuestion {
  QString default_name, default_suffix, filter;
};
using TznSaveDialogResponder = std::function<QString(const TznSaveDialogQuestion&)>;
void set_save_dialog_responder(TznSaveDialogResponder responder);
QString get_save_file_name(QWidget* owner, const QString& default_name, const QString& default_suffix,
                           const QString& filter);
// "text|*.ext" as Qt's dialogs write it: "text (*.ext)".
QString qt_file_filter(const QString& filter);

// ---- folder walks
using WalkCallback = std::function<bool(const QString& path)>;
void walk_dir(const QString& folder, const QString& mask, bool no_files, const WalkCallback& callback,
              bool recursive = false, bool no_folders = false);
bool delete_dir_tree(const QString& folder);

// ---- file dialogs and the folder picker (main thread)
// Tests install a responder: no dialog is shown, the responder gets the request and answers
// with the chosen paths (none for Cancel).
struct TznFileDialogRequest {
  enum Kind { save, open, folder } kind = save;
  QString title;
  QString file_name;       // the proposed name (save) or the start folder (folder)
  QString default_suffix;  // without the dot
  QString filter;          // "Name|*.ext"
  bool multi = false;
};
using TznFileDialogResponder = std::function<QStringList(const TznFileDialogRequest&)>;
void set_file_dialog_responder(TznFileDialogResponder responder);
bool browse_for_folder(const QString& title, QString& folder, QWidget* owner = nullptr);
// A save dialog with overwrite prompt; the chosen path, empty on Cancel.
QString get_save_file_name(const TznFileDialogRequest& request, QWidget* owner = nullptr);
// An open dialog for existing files; the chosen paths, none on Cancel.
QStringList get_open_file_names(const TznFileDialogRequest& request, QWidget* owner = nullptr);
// A folder the program must not write into: made canonical, "/" itself or a folder under one
// of the system's trees (/usr, /etc, /bin, /sbin, /lib, /boot, /opt, /proc, /sys, /dev),
// compared by whole path components.
bool is_system_folder(const QString& folder);

// ---- fonts
void set_ui_font(QFont& font);
QString get_ui_font_name();
QString font_file_of_family(const QString& family);
void load_private_fonts();
void free_private_fonts();
QFont create_gp_font(const QString& family, int style, double size_pt);
// Style bits of create_gp_font.
enum FontStyleBits { FS_REGULAR = 0, FS_BOLD = 1, FS_ITALIC = 2, FS_UNDERLINE = 4, FS_STRIKEOUT = 8 };
