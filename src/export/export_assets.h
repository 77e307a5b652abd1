// What the rendered and DOCX exports take from outside the sheet: the program's pictures as
// Base64, the user's avatar, and the fonts of the page (which family stands second, and which
// font files travel inside the page because the system lacks them).
#pragma once

#include <QFont>
#include <QString>
#include <functional>

class TznExportAssets {
 public:
  // Base64 of the raw bytes of a picture resource; raises TznExportError when the program
  // lacks it (the pictures are part of the program).
  static QString picture_base64(const QString& name);
  // Base64 of the user's cached avatar file; the built-in default avatar when the file is
  // missing, unreadable or no picture (an empty data address would draw a broken image).
  static QString avatar_base64();

  // The interface font of the program (tests may set it).
  static QString ui_font_name();
  // True for the interface fonts that every export keeps as its second family.
  static bool is_yahei(const QString& family);
  // The interface font when it is one of the Yahei names, else stand_in.
  static QString second_family(const QString& stand_in);
  // Base64 of the family's own font file when that file lies beside the program and the
  // system has no such family; empty otherwise (the page then uses the installed fonts).
  static QString embedded_font_base64(const QString& family);
  // The rule that makes an embedded font file known to the page under family.
  static QString font_face_rule(const QString& family, const QString& base64);
  // The export footer cut to 500 pixels in the interface font at 15 pt.
  static QString shortened_footer(const QString& footer);

  // ---- for tests: the interface font and the system's answer (null / empty restores).
  static void set_ui_font_name_for_test(const QString& family);
  static void set_system_has_family_for_test(std::function<bool(const QString& family)> answer);
  // The folder in which the program's own font files lie (empty restores the program folder).
  static void set_font_folder_for_test(const QString& folder);
};
