#include "export/export_pdf.h"

#include <QFileInfo>

#include "export/export_assets.h"

QString TznExportPDF::poweredby_base64() const {
  return TznExportAssets::picture_base64(QStringLiteral("POWEREDBY"));
}

void TznExportPDF::begin_export() {
  TznExportHTMLPrinting::begin_export();
  m_sysfont_name = TznExportAssets::second_family(fallback_family());
  m_sysfont_base64 = TznExportAssets::embedded_font_base64(m_sysfont_name);
}

QString TznExportPDF::get_header_html() {
  const QString text_style = QStringLiteral(" {line-height: 1.6; font-size: 18px; font-family: \"") + m_sysfont_name +
                             QStringLiteral("\", \"Helvetica Neue\", \"Helvetica\"; margin: 0; overflow-wrap: break-word;}");
  // The engine takes the document's title for the PDF's own; without one it names the
  // temporary page it printed. The target's name is the sheet's title unless the user changed it.
  QString h = QStringLiteral("<html><head><meta charset=\"utf-8\" /><title>") +
              escape_html(QFileInfo(target_file()).completeBaseName()) + QStringLiteral("</title><style>");
  h += QStringLiteral("body") + text_style;
  h += QStringLiteral("tbody") + text_style;
  h += QStringLiteral(
      "h1 {font-weight: bold; font-size: 22px; padding-left: 0px; margin:40px 0;}"
      "h2 {font-weight: bold; font-size: 20px; padding-left: 0px; margin:20px 0;}"
      "h3 {font-weight: bold; font-size: 18px; padding-left: 0px; margin:18px 0;}"
      "h4, h5, h6 {font-weight: normal; font-size: 18px; padding-left: 0px; margin: 15px 0 12px 0;}"
      "pre code {white-space: pre-wrap;display: block;}"
      "a {color: rgb(42, 140, 243);text-decoration: none;}"
      "ol {padding-left: 60px;} ul {padding-left: 50px;}"
      "p, li {margin: 9px 0;}"
      ".pagebreak {clear: both; page-break-after: always;}"
      ".marked {background-color:yellow;}"
      "s {color:rgb(196, 194, 194)}"
      ".page-footer-space {height: 75px; min-height: 75px; width: 100%;}"
      ".page-footer {position: fixed; bottom: 0; width: 100%; text-align:center;}"
      ".page {page-break-after: always;}"
      // The sheet sits in one table cell: without a fixed layout the cell grows to its longest
      // word or line of code and the page cuts it off; fixed to the page width, long lines wrap.
      "table {width: 100%; table-layout: fixed;}"
      "@media print {tfoot {display: table-footer-group;}}");
  if (!m_sysfont_base64.isEmpty()) h += TznExportAssets::font_face_rule(m_sysfont_name, m_sysfont_base64);
  h += QStringLiteral("</style></head><body>");
  // The fixed footer repeats on every printed page; the footer text comes from the service.
  h += QStringLiteral("<div class=\"page-footer\"><img src=\"data:image/png;base64,") + poweredby_base64() +
       QStringLiteral("\" style=\"width: 42px;\" /><span style=\"font-family:'") + m_sysfont_name +
       QStringLiteral("','Helvetica Neue';vertical-align: bottom;font-weight:300;font-size: 25px;"
                      "color: rgb(153, 153, 153);padding-left:10px; white-space:nowrap;overflow:hidden;"
                      "text-overflow:ellipsis;\">") +
       escape_html(TznExportAssets::shortened_footer(get_footer_text())) + QStringLiteral("</span></div>");
  h += QStringLiteral("<table><tbody><tr><td><div class=\"page\">");
  return h;
}

QString TznExportPDF::get_footer_html() {
  return QStringLiteral(
      "</div></td></tr></tbody><tfoot><tr><td><div class=\"page-footer-space\"> </div></td></tr></tfoot></table>"
      "</body></html>");
}

QString TznExportPDF::get_separator_html() { return QStringLiteral("<div class=\"pagebreak\"> </div>"); }

// A number hangs left of its item, in the list's indent: one of five digits or more is wider
// than the indent and would lose its leading digits at the page's edge, so it goes inside the
// item, before its text. Ordinary numbers keep their place.
QString TznExportPDF::get_ordered_item_open(qint64 shown) {
  if (shown > -10000 && shown < 10000) return QStringLiteral("<li>");
  return QStringLiteral("<li style=\"list-style-position: inside;\">");
}
