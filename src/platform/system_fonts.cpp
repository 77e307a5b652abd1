#include "platform/system_fonts.h"

#include <fontconfig/fontconfig.h>

#include <mutex>

namespace plat {

bool system_has_font_family(const QString& family) {
  if (family.trimmed().isEmpty()) return false;
  // fontconfig's default configuration is shared with Qt; its calls are not all reentrant.
  static std::mutex lock;
  std::lock_guard guard(lock);
  if (!FcInit()) return false;
  FcConfig* config = FcConfigGetCurrent();
  // Only the system set: Qt adds the program's private fonts to the application set.
  FcFontSet* system_set = FcConfigGetFonts(config, FcSetSystem);
  if (!system_set) return false;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.toUtf8().constData()));
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* sets[] = {system_set};
  FcFontSet* found = FcFontSetList(config, sets, 1, pattern, objects);
  const bool has = found && found->nfont > 0;
  if (found) FcFontSetDestroy(found);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return has;
}

}  // namespace plat
