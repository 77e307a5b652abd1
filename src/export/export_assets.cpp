/*
 * Supplies exports with pictures and font files as Base64 text and settles which font names they
 * use. The functions are static and share three file-level overrides, which stay in force for the
 * whole process until reset. The second family and the footer's font both go through ui_font_name,
 * so one override changes both. A missing picture raises an error, while an absent font file gives
 * an empty string.
 */
#include "export/export_assets.h"

#include <QFile>
#include <QImage>

#include "export/export.h"
#include "foundation/images.h"
#include "foundation/text_utils.h"
#include "foundation/utils.h"
#include "platform/system_fonts.h"
#include "store/user_mgr.h"

namespace {

QString g_ui_font_for_test;
std::function<bool(const QString&)> g_system_has_family_for_test;
QString g_font_folder_for_test;

// A file that cannot be opened gives the same empty array as an empty file, so callers cannot tell
// the two apart.
QByteArray read_all(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

QString TznExportAssets::picture_base64(const QString& name) {
  const QByteArray bytes = TznImages::load_image_original_as_stream(name);
  if (bytes.isEmpty()) throw TznExportError(QStringLiteral("The picture \"%1\" is missing from the program.").arg(name));
  return base64_encode(bytes);
}

QString TznExportAssets::avatar_base64() {
  const QByteArray bytes = read_all(user_mgr()->get_avatar_local_file());
  // Bytes alone are not enough: they must also decode as an image, so a damaged file leads to the
  // default picture.
  if (!bytes.isEmpty() && !QImage::fromData(bytes).isNull()) return base64_encode(bytes);
  return picture_base64(QStringLiteral("DEFAULT_AVATAR"));
}

QString TznExportAssets::ui_font_name() {
  return g_ui_font_for_test.isEmpty() ? get_ui_font_name() : g_ui_font_for_test;
}

bool TznExportAssets::is_yahei(const QString& family) {
  const QString lower = family.toLower();
  // Lowercasing lets "Microsoft YaHei UI" match. The result is only a yes or no, so second_family
  // returns the name in its original spelling.
  return family == QStringLiteral("微软雅黑") || lower == QLatin1String("microsoft yahei") ||
         lower == QLatin1String("microsoft yahei ui");
}

QString TznExportAssets::second_family(const QString& stand_in) {
  const QString ui = ui_font_name();
  return is_yahei(ui) ? ui : stand_in;
}

QString TznExportAssets::embedded_font_base64(const QString& family) {
  const QString file = font_file_of_family(family);
  if (file.isEmpty()) return {};
  const QString folder = g_font_folder_for_test.isEmpty() ? get_exe_dir() : include_trailing_backslash(g_font_folder_for_test);
  // Plain concatenation: the folder must already end in a separator, which is why the test folder
  // is given one above.
  const QString path = folder + file;
  if (!QFile::exists(path)) return {};
  const bool installed =
      g_system_has_family_for_test ? g_system_has_family_for_test(family) : plat::system_has_font_family(family);
  if (installed) return {};
  return base64_encode(read_all(path));
}

QString TznExportAssets::font_face_rule(const QString& family, const QString& base64) {
  return QStringLiteral("@font-face {font-family: \"") + family +
         QStringLiteral("\";src: url(data:font/truetype;charset=utf-8;base64,") + base64 +
         QStringLiteral(") format(\"truetype\");font-weight: normal;font-style: normal;}");
}

QString TznExportAssets::shortened_footer(const QString& footer) {
  QFont font(ui_font_name());
  font.setPointSize(15);
  return ellipsize(footer, font, 500);
}

void TznExportAssets::set_ui_font_name_for_test(const QString& family) { g_ui_font_for_test = family; }
void TznExportAssets::set_system_has_family_for_test(std::function<bool(const QString&)> answer) {
  g_system_has_family_for_test = std::move(answer);
}
void TznExportAssets::set_font_folder_for_test(const QString& folder) { g_font_folder_for_test = folder; }
