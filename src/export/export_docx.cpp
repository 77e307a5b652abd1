#include "export/export_docx.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "export/export_assets.h"
#include "foundation/utils.h"
#include "foundation/zip_utils.h"

// The template archive, linked in as read-only data (resources/CMakeLists.txt).
extern "C" const char vello_docx_template_0[];
extern "C" const char vello_docx_template_0_end[];

namespace {

// The deepest list level the numbering defines.
constexpr int kMaxListLevel = 8;

const char kDocumentStart[] =
    "<w:document xmlns:o=\"urn:schemas-microsoft-com:office:office\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\""
    " xmlns:v=\"urn:schemas-microsoft-com:vml\""
    " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
    " xmlns:w10=\"urn:schemas-microsoft-com:office:word\""
    " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
    " xmlns:wp14=\"http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing\""
    " xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\""
    " xmlns:wne=\"http://schemas.microsoft.com/office/word/2006/wordml\""
    " xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\""
    " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
    " mc:Ignorable=\"wp14\"><w:body>";

const char kBodySpacing[] = "<w:pPr><w:spacing w:after=\"195\" w:lineRule=\"auto\" w:line=\"276\"/></w:pPr>";

const char kHyperlinkType[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";

const char kPingFang[] = "<w:font w:name=\"PingFang SC Regular\"><w:charset w:val=\"86\"/></w:font>";

// A part as text with CR LF line breaks, ending with one.
QString read_part(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    throw TznExportError(QStringLiteral("The document part \"%1\" could not be read.").arg(path));
  QString text = QString::fromUtf8(f.readAll());
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(u'\r', u'\n');
  if (!text.endsWith(u'\n')) text += u'\n';
  text.replace(QLatin1String("\n"), QLatin1String("\r\n"));
  return text;
}

QString list_paragraph(int level, int num_id) {
  return QStringLiteral(
             "<w:pPr><w:pStyle w:val=\"ListParagraph\"/><w:spacing w:after=\"195\" w:lineRule=\"auto\" "
             "w:line=\"276\"/><w:numPr><w:ilvl w:val=\"%1\"/><w:numId w:val=\"%2\"/></w:numPr></w:pPr><w:r/>")
      .arg(qBound(0, level, kMaxListLevel))
      .arg(num_id);
}

}  // namespace

TznExportDocX::~TznExportDocX() { remove_doc_folder(); }

QByteArray TznExportDocX::template_resource() {
  return QByteArray::fromRawData(vello_docx_template_0, vello_docx_template_0_end - vello_docx_template_0);
}

QString TznExportDocX::escape_xml(const QString& text) {
  return replace_in_order(text, {{"&", "&amp;"}, {"\"", "&quot;"}, {"'", "&#x27;"}, {">", "&gt;"}, {"<", "&lt;"}});
}

QString TznExportDocX::xml_chars_only(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    const char16_t u = c.unicode();
    if (c.isHighSurrogate()) {
      if (i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        out += c;
        out += text[++i];
      }
      continue;
    }
    if (c.isLowSurrogate()) continue;
    if (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') continue;
    if (u == 0xFFFE || u == 0xFFFF) continue;
    out += c;
  }
  return out;
}

void TznExportDocX::remove_doc_folder() {
  if (m_doc_url.isEmpty()) return;
  QDir(m_doc_url).removeRecursively();
  m_doc_url.clear();
}

void TznExportDocX::abort_export() { remove_doc_folder(); }

void TznExportDocX::begin_export() {
  m_doc_xml.clear();
  m_sysfont_name = TznExportAssets::second_family(QStringLiteral("霞鹜文楷"));
}

void TznExportDocX::open_target(const QString&) {
  remove_doc_folder();  // a folder left by an export that was not finished
  m_doc_path.clear();
  m_numbering_path.clear();
  m_footer_path.clear();
  m_rels_doc_path.clear();
  m_doc_url = include_trailing_backslash(new_temp_path());
  if (QFileInfo::exists(m_doc_url)) QDir(m_doc_url).removeRecursively();
  if (!ensure_dir(m_doc_url))
    throw TznExportError(QStringLiteral("The folder \"%1\" could not be created.").arg(m_doc_url));
  if (!unzip_stream(template_archive(), m_doc_url, QString()))
    throw TznExportError(QStringLiteral("The document template could not be unpacked."));
  m_doc_path = m_doc_url + QStringLiteral("word/document.xml");
  m_numbering_path = m_doc_url + QStringLiteral("word/numbering.xml");
  m_footer_path = m_doc_url + QStringLiteral("word/footer.xml");
  m_rels_doc_path = m_doc_url + QStringLiteral("word/_rels/document.xml.rels");
  m_num_xml = read_part(m_numbering_path);
  m_footer_xml = read_part(m_footer_path);
  m_rels_doc_xml = read_part(m_rels_doc_path);
  m_doc_xml = QLatin1String(kDocumentStart);
  m_hyperlink_rels.clear();
  m_numid = 3;
  m_sz = 22;
  m_hyperlink_id = 1;
  m_open_lists.clear();
  m_opens_list = false;
}

// The lists open at this line, matched by the indentation they were opened at as on the
// rendered page: a deeper item opens a list, a shallower one closes those opened deeper, and
// an item of the other kind closes the list at its indentation and opens its own.
void TznExportDocX::begin_line(const QString&, const QString&, const QString& kind, const QString&, int level, int,
                               int) {
  m_opens_list = false;
  if (is_list_kind(kind) || is_ordered_list_kind(kind)) {
    const bool ordered = is_ordered_list_kind(kind);
    while (!m_open_lists.isEmpty() && m_open_lists.last().level > level) m_open_lists.removeLast();
    if (!m_open_lists.isEmpty() && m_open_lists.last().level == level && m_open_lists.last().ordered != ordered)
      m_open_lists.removeLast();
    if (m_open_lists.isEmpty() || m_open_lists.last().level < level) {
      m_open_lists.append({level, ordered, ordered ? m_numid++ : 1});
      m_opens_list = true;
    }
  } else {
    m_open_lists.clear();
  }
  if (kind == QLatin1String("commentblock")) return;
  m_sz = 22;
  m_doc_xml += QLatin1String("<w:p>");
}

void TznExportDocX::end_line(const QString&, const QString& kind) {
  if (kind == QLatin1String("commentblock")) return;
  m_doc_xml += QLatin1String("</w:p>");
}

void TznExportDocX::begin_separator(const QString&) { m_doc_xml += QLatin1String("<w:r><w:br w:type=\"page\"/></w:r>"); }

void TznExportDocX::begin_heading(int level) {
  // Size in half-points, space before and line height by level.
  struct HeadingLook {
    int size, before, line;
  };
  const HeadingLook look = level == 1   ? HeadingLook{28, 480, 276}
                           : level == 2 ? HeadingLook{26, 210, 276}
                           : level == 3 ? HeadingLook{22, 195, 271}
                                        : HeadingLook{22, 195, 276};
  m_sz = look.size;
  m_doc_xml += QStringLiteral("<w:pPr><w:pStyle w:val=\"Heading%1\"/><w:spacing w:before=\"%2\" w:lineRule=\"auto\" "
                              "w:line=\"%3\"/></w:pPr>")
                   .arg(level)
                   .arg(look.before)
                   .arg(look.line);
}

void TznExportDocX::begin_quote(const QString&) {
  m_doc_xml += QLatin1String(
      "<w:pPr><w:pStyle w:val=\"IntenseQuote\"/><w:spacing w:before=\"195\" w:lineRule=\"auto\" "
      "w:line=\"276\"/></w:pPr>");
}

void TznExportDocX::begin_codeblock(const QString&) { m_doc_xml += QLatin1String(kBodySpacing); }

void TznExportDocX::begin_normal(const QString&, const QString&, const QString&, const QString&) {
  m_doc_xml += QLatin1String(kBodySpacing);
}

void TznExportDocX::begin_list_item(int level, const QString&) { m_doc_xml += list_paragraph(level, 1); }

// Every ordered list, at any level, has one numbering instance on the decimal numbering that
// starts at its first item's number, and all its items share it, as word processors write
// lists: readers count the paragraphs of one instance together, whatever lies between them.
void TznExportDocX::begin_ordered_item(int level, int number, const QString&) {
  const int ilvl = qBound(0, level, kMaxListLevel);
  const int numid = m_open_lists.isEmpty() ? 1 : m_open_lists.last().numid;
  m_doc_xml += list_paragraph(ilvl, numid);
  if (!m_opens_list) return;
  m_num_xml += QStringLiteral(
                   "<w:num w:numId=\"%1\"><w:abstractNumId w:val=\"1\"/><w:lvlOverride w:ilvl=\"%2\">"
                   "<w:startOverride w:val=\"%3\"/></w:lvlOverride></w:num>")
                   .arg(numid)
                   .arg(ilvl)
                   .arg(number);
}

void TznExportDocX::write_text(const TznExportRun& run) {
  if (run.is_comment) return;
  // Only web and e-mail addresses become links; any other scheme stays plain text.
  const QString target = run.is_url ? link_target(run.text) : QString();
  const bool link = !target.isEmpty();
  QString run_style;
  if (link) {
    const QString id = QStringLiteral("rIdh%1").arg(m_hyperlink_id++);
    m_doc_xml += QStringLiteral("<w:hyperlink r:id=\"") + id + QStringLiteral("\">");
    m_hyperlink_rels += QStringLiteral("<Relationship Id=\"") + id + QStringLiteral("\" Type=\"") +
                        QLatin1String(kHyperlinkType) + QStringLiteral("\" Target=\"") + xml_text(target) +
                        QStringLiteral("\" TargetMode=\"External\"/>");
    run_style = QStringLiteral("<w:rStyle w:val=\"Hyperlink\"/>");
  }
  const QString font = xml_text(m_sysfont_name);
  QString r = QStringLiteral("<w:r><w:rPr>") + run_style + QStringLiteral("<w:rFonts w:ascii=\"") + font +
              QStringLiteral("\" w:eastAsia=\"") + font + QStringLiteral("\" w:hAnsi=\"") + font +
              QStringLiteral("\" w:cs=\"") + font + QStringLiteral("\"/>");
  if (run.is_delete) r += QLatin1String("<w:strike/>");
  if (run.is_bold || is_heading_kind(run.kind)) r += QLatin1String("<w:b/>");
  if (run.is_italic) r += QLatin1String("<w:i/>");
  if (run.is_marked) r += QLatin1String("<w:highlight w:val=\"yellow\"/>");
  r += QStringLiteral("<w:sz w:val=\"%1\"/><w:color w:val=\"auto\"/></w:rPr>").arg(m_sz);
  // A TAB inside a text element is a mere blank to word processors: each TAB is a tab element
  // of its own between the texts.
  const QStringList pieces = xml_text(run.text).split(u'\t');
  for (qsizetype i = 0; i < pieces.size(); ++i) {
    if (i > 0) r += QLatin1String("<w:tab/>");
    if (!pieces[i].isEmpty() || pieces.size() == 1)
      r += QStringLiteral("<w:t xml:space=\"preserve\">") + pieces[i] + QStringLiteral("</w:t>");
  }
  r += QLatin1String("</w:r>");
  if (link) r += QLatin1String("</w:hyperlink>");
  m_doc_xml += r;
}

void TznExportDocX::close_target(const QString& file_name) {
  // 1. The section: an A4 page with 2 cm margins and the footer.
  m_doc_xml += QLatin1String(
      "<w:sectPr><w:footerReference w:type=\"default\" r:id=\"rIdFooter\"/><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
      "<w:pgMar w:top=\"1134\" w:right=\"1134\" w:bottom=\"1134\" w:left=\"1134\" w:header=\"28\" w:footer=\"28\" "
      "w:gutter=\"0\"/><w:cols w:space=\"1650\"/></w:sectPr></w:body></w:document>");
  // 2. The footer: the export footer (from the service) in place of the placeholder.
  const QString font = xml_text(m_sysfont_name);
  const QString footer_run =
      QStringLiteral("<w:r><w:rPr><w:rFonts w:ascii=\"") + font + QStringLiteral("\" w:eastAsia=\"") + font +
      QStringLiteral("\" w:hAnsi=\"") + font +
      QStringLiteral("\" w:hint=\"eastAsia\"/><w:color w:val=\"999999\"/><w:sz w:val=\"26\"/><w:szCs w:val=\"26\"/>"
                     "<w:lang w:eastAsia=\"zh-CN\"/></w:rPr><w:t xml:space=\"preserve\"> ") +
      xml_text(TznExportAssets::shortened_footer(get_footer_text())) + QStringLiteral("</w:t></w:r>");
  m_footer_xml.replace(QLatin1String("<!---->"), footer_run);
  // 3. The numbering part was left open for the instances of the ordered items.
  m_num_xml += QLatin1String("</w:numbering>");
  // 4. The parts as UTF-8 without a byte-order mark.
  save_utf8_file(m_doc_path, m_doc_xml);
  save_utf8_file(m_numbering_path, m_num_xml);
  save_utf8_file(m_footer_path, m_footer_xml);
  // 5. The links' relationships.
  const qsizetype end = m_rels_doc_xml.indexOf(QLatin1String("</Relationships>"));
  if (end >= 0)
    m_rels_doc_xml.replace(end, qsizetype(sizeof("</Relationships>") - 1),
                           QStringLiteral("  ") + m_hyperlink_rels + QStringLiteral("\n</Relationships>"));
  save_utf8_file(m_rels_doc_path, m_rels_doc_xml);
  // 6. The font table without the font that only another system has.
  const QString font_table_path = m_doc_url + QStringLiteral("word/fontTable.xml");
  QString font_table = read_part(font_table_path);
  const qsizetype pingfang = font_table.indexOf(QLatin1String(kPingFang));
  if (pingfang >= 0) font_table.remove(pingfang, qsizetype(sizeof(kPingFang) - 1));
  save_utf8_file(font_table_path, font_table);
  // 7. Pack.
  if (!zip_dir(m_doc_url, file_name, QStringLiteral("_rels/.rels"), QString()))
    throw TznExportError(QStringLiteral("The document \"%1\" could not be written.").arg(file_name));
  // 8.
  remove_doc_folder();
}
