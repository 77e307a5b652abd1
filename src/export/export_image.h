// Export of a sheet as one long JPEG picture, 800 pixels wide, on a designed page: a paper
// background, a cover band with the user's avatar, name and the export footer at the top or
// at the bottom (or a small footer only), coloured headings with "H1"-"H6" margin markers,
// tinted quotes and code with their own markers, and guide lines beside nested bullets.
#pragma once

#include "export/export_printing.h"

class TznExportImage : public TznExportHTMLPrinting {
 public:
  // Where the cover band goes (the preference's values).
  enum AvatarPosition { kCoverTop = 0, kCoverBottom = 1, kSmallFooter = 2 };

  // The second font family of the page when the interface font is not a Yahei one.
  static QString fallback_family() { return QStringLiteral("霞鹜文楷"); }

 protected:
  void begin_export() override;
  QString get_header_html() override;
  QString get_footer_html() override;
  QString get_heading_open(int level) override;
  QString get_quote_open(const QString& prev_kind) override;
  QString get_quote_close(bool text_empty) override;
  QString get_code_open(const QString& prev_kind) override;
  QString get_code_close(bool text_empty) override;
  QString get_list_item_open(int depth) override;
  int get_page_width() override { return 800; }
  int get_page_height() override { return 100000; }
  // Saves under the target's name, or under a free variant "name(1).jpg" when a file of that
  // name appeared during the rendering; the report then names the file written.
  void save_snapshot(const QByteArray& jpeg, const QString& file_name) override;

  QString background_base64() const;
  QString cover_base64() const;
  QString cover_bottom_base64() const;
  QString poweredby_base64() const;
  QString avatar_base64() const;

  QString m_sysfont_name;
  QString m_sysfont_base64;
  QString m_font_base64;
  QString m_source_code_pro_base64;

 private:
  // The avatar, the user's name and the badge with the export footer, as the cover band shows them.
  QString cover_content() const;
};
