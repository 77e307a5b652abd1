// Export of a sheet as a PDF printed by the browser engine: a plain, print-styled page with
// the badge and the export footer fixed at the bottom of every printed page, and a page break
// for every separator.
#pragma once

#include "export/export_printing.h"

class TznExportPDF : public TznExportHTMLPrinting {
 public:
  // The second font family of the page when the interface font is not a Yahei one.
  static QString fallback_family() { return QStringLiteral("HarmonyOS Sans SC"); }

 protected:
  void begin_export() override;
  QString get_header_html() override;
  QString get_footer_html() override;
  QString get_separator_html() override;
  QString get_ordered_item_open(qint64 shown) override;
  bool is_pdf() override { return true; }

  QString poweredby_base64() const;

  QString m_sysfont_name;
  QString m_sysfont_base64;
};
