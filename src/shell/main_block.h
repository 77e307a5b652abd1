// The life of the program: passing exchange files to a running instance, the single-instance
// test, the store, the process-wide objects, the main window and the ordered shut-down.
#pragma once

#include <QString>
#include <QStringList>

// The arguments (without the program's own name) that name existing files with the extension
// ".vello" (in any case), in order, as absolute paths.
QStringList collect_open_files(const QStringList& args);
// The list as the main window and the running instances take it: paths joined by "*".
QString join_open_files(const QStringList& files);

// The ordered shut-down after the windows are gone: waits for the workers (those still running
// after first_wait_ms are asked to stop and waited for without limit, since they use what
// follows), then frees the models, the process-wide objects, the store and the SQLite library.
void shut_down_modules(int first_wait_ms = 10000);

// Says that the library could not be opened, why and where it is, before the program ends:
// on standard error, and in a message box when there is a display. The file is not touched.
void report_library_not_opened(const QString& reason);

// Makes every way out of the program that it can see write the pending edits first: exit()
// called by a library (Qt's X11 plugin when the display goes away), the desktop session's end
// and the end of the loop; and sends failed saves to the user. Once the sheet model exists.
void arm_exit_saves();

// Joins the windows made by other modules to the main window and the card list: the sign-in
// panel, the update check and its two dialogs, publishing and the statistics window.
void install_window_hooks();
// The statistics command of the card list (from_context_menu: its context menu, else the main
// menu): a visible window is refreshed and raised from the context menu, and raised or closed
// from the main menu; otherwise the window shows for the sheets.
void statistics_command(const QStringList& guids, bool from_context_menu);

// The whole program; returns the exit code.
int run_main_block(int& argc, char** argv);
