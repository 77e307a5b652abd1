// What the system itself has installed in fonts, as the browser engine sees it: the engine
// finds fonts through fontconfig, while Qt's family list also holds the program's private fonts
// (registered from files beside the program), so that list cannot tell whether a page rendered
// by the engine would find a family without embedding it.
#pragma once

#include <QString>

namespace plat {

// True when fontconfig's system font set holds a font whose family (in any of its names, the
// localised ones included, compared without regard to case) is family.
bool system_has_font_family(const QString& family);

}  // namespace plat
