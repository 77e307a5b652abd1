/*
 * Supplies shared basics to the rest of the program: folder paths, DPI arithmetic, instance locks,
 * file names, folder walks, file dialogs and fonts. Much of the platform work is passed on to plat
 * functions. The dialog functions ask an installed responder first and show a Qt dialog only when
 * there is none; the save and open dialogs then remember the chosen folder for the next start.
 * load_private_fonts() fills the font tables that create_gp_font() reads, both under one mutex, so
 * bundled fonts must be loaded before fonts are created from them.
 */
#include "foundation/utils.h"

#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QPalette>
#include <QRegularExpression>
#include <cmath>
#include <mutex>

#include "build_config.h"
#include "foundation/langres.h"
#include "foundation/text_utils.h"
#include "platform/clock.h"
#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "platform/ppi.h"
#include "platform/process.h"
#include "platform/settings.h"

// ---------------------------------------------------------------- folders

QString include_trailing_backslash(const QString& path) {
  // An empty path stays empty; with a slash added it would name the root folder.
  if (path.isEmpty() || path.endsWith(QLatin1Char('/'))) return path;
  return path + QLatin1Char('/');
}

QString get_appdata_folder() { return plat::data_home(); }
QString get_documents_folder() { return plat::documents_dir(); }
QString get_temp_dir() { return plat::private_temp_dir(); }
// Nothing is put between the two parts, so get_appdata_folder() has to end in a slash.
QString get_user_data_dir() { return include_trailing_backslash(get_appdata_folder() + QStringLiteral("Vello")); }
QString get_exe_dir() { return plat::exe_dir(); }

QString new_temp_path() {
  // Joined without a separator, so the temp folder must end in a slash too. The result is only a
  // name; no file is opened under it.
  return get_temp_dir() + new_guid_string();
}

bool ensure_dir(const QString& folder) {
  if (folder.isEmpty()) return false;
  if (QFileInfo(folder).isDir()) return true;
  // Creates missing parents as well; a plain file already at this path makes it fail.
  return QDir().mkpath(folder);
}

// ---------------------------------------------------------------- DPI scaling

int round_half_even(double v) { return static_cast<int>(std::nearbyint(v)); }

int ppi_of_form(const QWidget* form) { return plat::ppi_of(form); }
int monitor_dpi(const QWidget* window) { return plat::ppi_of(window); }

int scale(double value, const QWidget* form) { return round_half_even(value * ppi_of_form(form) / 96.0); }
// Takes the form first, unlike scale(), and does not round, so a caller can add up several values
// before rounding once.
double scale_f(const QWidget* form, double value) { return value * ppi_of_form(form) / 96.0; }
// The inverse of scale(): 15 at PPI 144 becomes 10. Both round, so going there and back need not
// return the exact value.
int unscale(double value, const QWidget* form) { return round_half_even(value * 96.0 / ppi_of_form(form)); }
double unscale_f(double value, const QWidget* form) { return value * 96.0 / ppi_of_form(form); }
// The factor is the form's PPI over the primary one. A later conversion at the primary PPI cancels
// the divisor: 12 points for a form at 144 with a primary PPI of 96 become 18, and 18 * 96 / 72 =
// 24 pixels, the same as 12 * 144 / 72.
double scale_to_primary(const QWidget* form, double value) {
  return value * ppi_of_form(form) / plat::primary_ppi();
}
int scale_font_size(double size, const QWidget* form) { return round_half_even(scale_to_primary(form, size)); }
double scale_primary_f(double value) { return value * plat::primary_ppi() / 96.0; }

// ---------------------------------------------------------------- version and theme tests

// This platform offers what the newer Windows builds offer, except the acrylic backdrop.
bool is_win8_or_later() { return true; }
bool is_win10_1607_or_later() { return true; }
bool is_win10_1803_or_later() { return false; }

bool system_uses_dark_theme() {
  // A setting can force the answer (tests, desktops that do not tell).
  const QString forced = plat::reg_read(QStringLiteral("dark_mode")).toString();
  // Any other value, a missing one included, leaves the decision to the desktop checks below.
  if (forced == QLatin1String("1")) return true;
  if (forced == QLatin1String("0")) return false;
  // Desktops announce a dark preference through the GTK theme name or their palette.
  const QByteArray gtk = qgetenv("GTK_THEME").toLower();
  // Matches forms such as "Adwaita:dark" and "Yaru-dark"; the text is lowercased beforehand, so
  // case does not matter.
  if (gtk.contains(":dark") || gtk.endsWith("-dark")) return true;
  // The palette can be asked only once an application object exists; before that the answer is
  // light. Lightness runs from 0 to 255, so 128 splits the range in half.
  if (qGuiApp) return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
  return false;
}

bool accent_on_title_bars() { return false; }

QRgb window_frame_color() { return qRgba(0, 0, 0, 255); }

// The alpha argument replaces the colour's own alpha, which is ignored.
QRgb argb(int alpha, const QColor& color) { return qRgba(color.red(), color.green(), color.blue(), alpha); }

// ---------------------------------------------------------------- time and processes

qint64 tick_count_ms() { return plat::tick_count_ms(); }

int run_and_wait(const QString& program, const QStringList& args, int timeout_ms) {
  return plat::run_and_wait(program, args, timeout_ms);
}

// Despite the name this is no mere query: the call tries to acquire the lock.
int mutex_exists(const QString& name) { return plat::acquire_instance_lock(name); }

int take_library_lock() {
  const QString folder = get_user_data_dir();
  // The folder has to be ready before a lock is taken in it. On failure 2 is returned and no lock
  // is tried.
  if (!plat::ensure_private_dir(folder)) return 2;
  return plat::acquire_instance_lock(QStringLiteral("vello"), folder);
}

// Name and folder must stay the same as in take_library_lock(), or this would ask about a
// different lock.
bool library_lock_held() { return plat::instance_lock_held(QStringLiteral("vello"), get_user_data_dir()); }

QString get_computer_name() {
  char buf[256] = {};
  // The last byte of the zeroed buffer is never offered to gethostname(), so the text ends in a
  // zero even when a long name is cut.
  if (gethostname(buf, sizeof(buf) - 1) != 0) return {};
  QString name = QString::fromLocal8Bit(buf);
  const int dot = name.indexOf(QLatin1Char('.'));
  // Keeps the host part: "desk.example.lan" gives "desk". A dot in first place is no separator
  // here, since cutting there would leave nothing.
  if (dot > 0) name.truncate(dot);
  return name.left(15);
}

// ---------------------------------------------------------------- build information

bool is_debug_build() { return build_config::is_debug_build; }
QString get_build_number() { return QString::fromLatin1(build_config::build_number); }
QString get_product_version() { return QString::fromLatin1(build_config::product_version); }

// ---------------------------------------------------------------- file names

QString sanitize_file_name(const QString& text) {
  // The order of steps matters: forbidden characters go first, control characters become blanks,
  // then leading dots and blanks are stripped, so a name that starts with a bell and a dot loses
  // both. For example, "..", a tab and "A/B: x" end as "AB x".
  static const QString forbidden = QStringLiteral(":*?\"<>|\\/");
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    if (forbidden.contains(c)) continue;
    // A control character (a tab, a bell) shows as nothing or garbles a listing: a blank instead.
    out += c.category() == QChar::Other_Control ? QChar(QLatin1Char(' ')) : c;
  }
  // A leading dot hides the file (and ".." names no file at all); leading blanks only push the
  // name out of sight in a listing.
  qsizetype start = 0;
  while (start < out.size() && (out.at(start) == QLatin1Char('.') || out.at(start).isSpace())) ++start;
  // Stripped before the length is limited, so the 80 units count only characters that stay.
  out.remove(0, start);
  // Never cut a character outside the basic plane in half: half a pair is no valid file name.
  int keep = qMin<qsizetype>(out.size(), 80);
  // Index 79 is the last unit kept; a high surrogate there has its partner at index 80, which
  // would be cut off. At exactly 80 units nothing is cut, so no check is needed.
  if (keep == 80 && out.size() > 80 && out.at(79).isHighSurrogate()) keep = 79;
  out = out.left(keep);
  if (out.trimmed().isEmpty()) {
    // Nothing visible is left: the name every untitled sheet shows.
    out = lang_res()->get(QStringLiteral("no_title"));
    // The text lookup can itself come back empty, and an empty file name must not be returned.
    if (out.isEmpty()) out = QStringLiteral("Unnamed");
  }
  return out;
}

QString unique_file_name(const QString& path, const QString& separator, const QString& suffix) {
  if (!QFileInfo::exists(path)) return path;
  const QFileInfo fi(path);
  const QString name = fi.fileName();
  // The extension starts at the last dot of the name, also when that is its first character:
  // ".md" numbers as "(1).md", so the copy keeps its extension.
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  const QString ext = dot >= 0 ? name.mid(dot) : QString();
  // The extension is cut from the end of the whole path, so the folder part stays in the base.
  // With separator " (" and suffix ")", "/a/note.md" gives "/a/note (1).md", then "/a/note
  // (2).md". Only the last extension counts: "x.tar.gz" is numbered before ".gz".
  const QString base = path.left(path.size() - ext.size());
  for (int n = 1;; ++n) {
    const QString candidate = base + separator + QString::number(n) + suffix + ext;
    if (!QFileInfo::exists(candidate)) return candidate;
  }
}

// ---------------------------------------------------------------- folder walks

namespace {
bool mask_matches(const QString& name, const QString& mask) {
  // "*.*" means every name, also one without a dot, which the regular expression built from it
  // would reject.
  if (mask.isEmpty() || mask == QLatin1String("*") || mask == QLatin1String("*.*")) return true;
  // The expression covers the whole name, so "*.md" accepts "A.MD" but not "a.md.bak".
  const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(mask),
                              QRegularExpression::CaseInsensitiveOption);
  return re.match(name).hasMatch();
}

QFileInfoList entries_of(const QString& folder) {
  // Hidden and system entries are asked for explicitly because Qt leaves them out otherwise. The
  // order is unspecified, so callers must not rely on it.
  return QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                    QDir::Unsorted);
}
}  // namespace

void walk_dir(const QString& folder, const QString& mask, bool no_files, const WalkCallback& callback,
              bool recursive, bool no_folders) {
  const QString dir = include_trailing_backslash(folder);
  if (!QFileInfo(dir).isDir()) return;
  // Decides how subfolders are reached. Normally each one is walked first, whether or not its name
  // fits the mask, so "*.md" finds files inside "sub", and a folder's content is reported before
  // the folder itself. With a mask ending in ".*" there is a single pass: only folders that fit
  // the mask are entered, right after they are reported.
  const bool separate_folder_pass = recursive && !mask.endsWith(QLatin1String(".*"));
  if (separate_folder_pass) {
    for (const QFileInfo& fi : entries_of(dir)) {
      // Linked folders are not entered, since a link to a parent folder would make the recursion
      // endless.
      if (fi.isDir() && !fi.isSymLink()) walk_dir(fi.filePath(), mask, no_files, callback, true, no_folders);
    }
  }
  for (const QFileInfo& fi : entries_of(dir)) {
    // The mask filters folder names as well as file names.
    if (!mask_matches(fi.fileName(), mask)) continue;
    const bool is_dir = fi.isDir();
    if (is_dir ? !no_folders : !no_files) {
      // A false from the callback ends this folder's listing; the calls for enclosing folders
      // carry on with theirs.
      if (!callback(fi.filePath())) return;
    }
    if (is_dir && recursive && !separate_folder_pass && !fi.isSymLink()) {
      walk_dir(fi.filePath(), mask, no_files, callback, true, no_folders);
    }
  }
}

bool delete_dir_tree(const QString& folder) {
  // An empty path must stop here: QDir would take it for the current folder, and its content would
  // be deleted.
  if (folder.isEmpty()) return false;
  QDir dir(folder);
  if (dir.exists()) dir.removeRecursively();
  // Judged by what is left on disk, so a folder that never existed counts as deleted.
  return !QFileInfo::exists(folder);
}

// ---------------------------------------------------------------- folder picker

namespace {
TznFileDialogResponder& file_dialog_responder() {
  static TznFileDialogResponder responder;
  return responder;
}
}  // namespace

// "Name|*.ext" (pairs joined by "|") as Qt's "Name (*.ext);;..."
QString qt_file_filter(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList out;
  // "Text|*.txt|All|*" becomes "Text (*.txt);;All (*)". A last part without a partner is dropped.
  for (int i = 0; i + 1 < parts.size(); i += 2) out << parts[i] + QStringLiteral(" (") + parts[i + 1] + QLatin1Char(')');
  return out.join(QStringLiteral(";;"));
}

void set_file_dialog_responder(TznFileDialogResponder responder) { file_dialog_responder() = std::move(responder); }

void set_save_dialog_responder(TznSaveDialogResponder responder) {
  // An empty responder has to be passed on as empty: wrapped in the lambda below it would count as
  // installed, and the dialogs would call it instead of opening.
  if (!responder) {
    set_file_dialog_responder({});
    return;
  }
  set_file_dialog_responder([responder = std::move(responder)](const TznFileDialogRequest& r) {
    const QString chosen = responder({r.file_name, r.default_suffix, r.filter});
    // An empty name becomes an empty list, the form in which a cancelled dialog is reported.
    return chosen.isEmpty() ? QStringList() : QStringList{chosen};
  });
}

QString get_save_file_name(QWidget* owner, const QString& default_name, const QString& default_suffix,
                           const QString& filter) {
  TznFileDialogRequest r;
  r.file_name = default_name;
  r.default_suffix = default_suffix;
  r.filter = filter;
  return get_save_file_name(r, owner);
}

bool browse_for_folder(const QString& title, QString& folder, QWidget* owner) {
  // A folder that no longer exists is not proposed; the dialog then picks its own starting place.
  const QString start = QFileInfo(folder).isDir() ? folder : QString();
  QString chosen;
  if (file_dialog_responder()) {
    TznFileDialogRequest r;
    r.kind = TznFileDialogRequest::folder;
    r.title = title;
    r.file_name = start;
    // value(0) gives an empty string for an empty list, so a responder that returns nothing acts
    // like a cancel.
    chosen = file_dialog_responder()(r).value(0);
  } else {
    chosen = QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
  }
  // On cancel the caller's folder keeps its old value.
  if (chosen.isEmpty()) return false;
  folder = chosen;
  return true;
}

namespace {
QString& last_dialog_folder() {
  static QString folder;
  return folder;
}

// Where a file dialog opens for a proposed name: an absolute path as it stands; a bare name (or
// none) in the folder of the last file chosen in a dialog, else the user's documents folder.
QString file_dialog_start(const QString& file_name) {
  if (!file_name.isEmpty() && QFileInfo(file_name).isAbsolute()) return file_name;
  QString folder = last_dialog_folder();
  // The remembered folder may have been removed since the last dialog, so it is checked at every
  // use, as is the documents folder; the home folder comes last.
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = get_documents_folder();
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
  return file_name.isEmpty() ? folder : QDir(folder).filePath(file_name);
}

void remember_file_dialog_folder(const QString& chosen_file) {
  // A cancelled or empty choice must not replace the folder remembered so far.
  if (chosen_file.isEmpty()) return;
  last_dialog_folder() = QFileInfo(chosen_file).absolutePath();
}
}  // namespace

QString get_save_file_name(const TznFileDialogRequest& request, QWidget* owner) {
  TznFileDialogRequest r = request;
  r.kind = TznFileDialogRequest::save;
  // The kind is set before this point so that a responder shared by all dialogs can tell them
  // apart. A responder's answer does not change the remembered folder.
  if (file_dialog_responder()) return file_dialog_responder()(r).value(0);
  // A bare name opens in the folder used last, else the documents folder: never in whatever
  // folder the program happened to be started from.
  QFileDialog dlg(owner, r.title, file_dialog_start(r.file_name), qt_file_filter(r.filter));
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  // Qt adds this suffix when the typed name has no extension.
  dlg.setDefaultSuffix(r.default_suffix);
  if (dlg.exec() != QDialog::Accepted) return {};
  const QString chosen = dlg.selectedFiles().value(0);
  remember_file_dialog_folder(chosen);
  return chosen;
}

QStringList get_open_file_names(const TznFileDialogRequest& request, QWidget* owner) {
  TznFileDialogRequest r = request;
  r.kind = TznFileDialogRequest::open;
  if (file_dialog_responder()) return file_dialog_responder()(r);
  QFileDialog dlg(owner, r.title, file_dialog_start(r.file_name), qt_file_filter(r.filter));
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setFileMode(r.multi ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  dlg.setDefaultSuffix(r.default_suffix);
  if (dlg.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dlg.selectedFiles();
  // The first file is enough, as the files picked in one dialog lie in the same folder.
  remember_file_dialog_folder(chosen.value(0));
  return chosen;
}

bool is_system_folder(const QString& folder) {
  if (folder.isEmpty()) return false;
  QFileInfo fi(folder);
  // Resolves links, so a link into a system tree is recognised by its target. The result is empty
  // for a path that does not exist; the cleaned absolute path is then used, where "/home/../etc/x"
  // becomes "/etc/x".
  QString path = fi.canonicalFilePath();
  if (path.isEmpty()) path = QDir::cleanPath(fi.absoluteFilePath());
  if (path == QLatin1String("/")) return true;
  static const char* const kSystemTrees[] = {"usr", "etc", "bin", "sbin", "lib", "boot", "opt", "proc", "sys", "dev"};
  // Only the first component counts, compared whole: "/usr/local/x" is a system folder, while
  // "/home/usr" and "/library" are not.
  const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (parts.isEmpty()) return true;
  for (const char* tree : kSystemTrees)
    if (parts.first() == QLatin1String(tree)) return true;
  return false;
}

// ---------------------------------------------------------------- fonts

namespace {
// Guards both tables below. It is not recursive, so create_gp_font() must not be called while it
// is held.
std::mutex g_font_lock;
QHash<QString, QString>& private_families() {  // name known to the program -> family in Qt
  static QHash<QString, QString> h;
  return h;
}
QList<int>& private_font_ids() {
  static QList<int> ids;
  return ids;
}
}  // namespace

QString get_ui_font_name() {
  const QStringList families = QFontDatabase::families();
  // The order is the order of preference. Family names are compared without case, but the spelling
  // from this list is returned. The last fallback at the end is returned without checking that it
  // is installed.
  for (const char* name : {"Microsoft Yahei UI", "Microsoft Yahei", "微软雅黑"}) {
    const QString n = QString::fromUtf8(name);
    if (families.contains(n, Qt::CaseInsensitive)) return n;
  }
  const QString harmony = QStringLiteral("HarmonyOS Sans SC");
  if (families.contains(harmony, Qt::CaseInsensitive)) return harmony;
  // The CJK sans that Debian ships stands in for the one bundled on other systems.
  return QStringLiteral("Noto Sans CJK SC");
}

void set_ui_font(QFont& font) { font.setFamily(get_ui_font_name()); }

// The file names must match those that load_private_fonts() looks for; an unknown family gives an
// empty string.
QString font_file_of_family(const QString& family) {
  if (family == QStringLiteral("霞鹜文楷")) return QStringLiteral("LXGWWenKai-Regular.ttf");
  if (family == QLatin1String("HarmonyOS Sans SC")) return QStringLiteral("HarmonyOS_Sans_SC_Regular.ttf");
  if (family == QLatin1String("Source Code Pro")) return QStringLiteral("SourceCodePro-Regular.ttf");
  return {};
}

void load_private_fonts() {
  std::lock_guard guard(g_font_lock);
  for (const char* file : {"LXGWWenKai-Regular.ttf", "HarmonyOS_Sans_SC_Regular.ttf", "SourceCodePro-Regular.ttf"}) {
    const QString path = get_exe_dir() + QString::fromLatin1(file);
    // A missing font file is no error; the remaining ones are still loaded.
    if (!QFileInfo::exists(path)) continue;
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0) continue;
    // Kept so that free_private_fonts() can unregister exactly the fonts added here.
    private_font_ids().append(id);
    for (const QString& fam : QFontDatabase::applicationFontFamilies(id)) {
      // The program asks for this family by its Chinese name while the file reports the Latin one,
      // so the Chinese name becomes the key. For other families key and value are the same and no
      // substitution is needed.
      const QString key = fam == QLatin1String("LXGW WenKai") ? QStringLiteral("霞鹜文楷") : fam;
      private_families().insert(key, fam);
      if (key != fam) QFont::insertSubstitution(key, fam);
    }
  }
  // The Debian package of the WenKai font installs it system-wide under its Latin name.
  if (!private_families().contains(QStringLiteral("霞鹜文楷")))
    QFont::insertSubstitution(QStringLiteral("霞鹜文楷"), QStringLiteral("LXGW WenKai"));
}

void free_private_fonts() {
  std::lock_guard guard(g_font_lock);
  // Unregistering needs the ids, so the lists are cleared afterwards. From then on
  // create_gp_font() uses family names as given; the substitutions remain registered.
  for (int id : private_font_ids()) QFontDatabase::removeApplicationFont(id);
  private_font_ids().clear();
  private_families().clear();
}

QFont create_gp_font(const QString& family, int style, double size_pt) {
  QString fam = family;
  {
    std::lock_guard guard(g_font_lock);
    // A family that is not in the table keeps its own name, so installed fonts work too. The lock
    // covers only this lookup and is released before the font is built.
    fam = private_families().value(family, family);
  }
  QFont f(fam);
  // Qt rejects point sizes of 0 or less, so 1 is used for them.
  f.setPointSizeF(size_pt > 0 ? size_pt : 1);
  // The style is a set of bits that combine: FS_BOLD | FS_ITALIC turns on both and leaves the
  // other two off.
  f.setBold(style & FS_BOLD);
  f.setItalic(style & FS_ITALIC);
  f.setUnderline(style & FS_UNDERLINE);
  f.setStrikeOut(style & FS_STRIKEOUT);
  return f;
}
