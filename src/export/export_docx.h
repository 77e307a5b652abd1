// Export of a sheet as a Word document (Office Open XML). The program's own document template
// is unpacked into a temporary folder, the main document part is written from the driver's
// hooks, the numbering part gets one instance per ordered list, the relationships one per
// link and the footer part the export footer; then the folder is packed into the target.
// The temporary folder is removed on every path; an export that fails leaves no target.
#pragma once

#include <QByteArray>
#include <QList>

#include "export/export.h"

class TznExportDocX : public TznExport {
 public:
  TznExportDocX() = default;
  ~TznExportDocX() override;

  // The name of the template resource.
  static QString template_name() { return QStringLiteral("DOCX_TEMPLATE_0"); }
  // The template archive as the program carries it.
  static QByteArray template_resource();

  // The XML escaping of text and attribute values.
  static QString escape_xml(const QString& text);
  // The text without what XML 1.0 cannot hold at all (controls other than TAB, LF and CR,
  // U+FFFE, U+FFFF and unpaired surrogates): one such character makes readers refuse a part.
  static QString xml_chars_only(const QString& text);

  // The temporary folder of a running export (empty when none).
  QString doc_folder() const { return m_doc_url; }

 protected:
  // The template to unpack (tests hand in others).
  virtual QByteArray template_archive() { return template_resource(); }

  void begin_export() override;
  void open_target(const QString& file_name) override;
  void close_target(const QString& file_name) override;
  void begin_line(const QString& line, const QString& text, const QString& kind, const QString& prev_kind, int level,
                  int number, int prev_level) override;
  void end_line(const QString& line, const QString& kind) override;
  void begin_separator(const QString& prev_kind) override;
  void begin_heading(int level) override;
  void begin_quote(const QString& prev_kind) override;
  void begin_codeblock(const QString& prev_kind) override;
  void begin_normal(const QString& prev_kind, const QString& line, const QString& prev_text,
                    const QString& prev_prev_kind) override;
  void begin_list_item(int level, const QString& prev_kind) override;
  void begin_ordered_item(int level, int number, const QString& prev_kind) override;
  void write_text(const TznExportRun& run) override;
  void abort_export() override;

  // Text for an XML part: forbidden characters dropped, then escaped.
  static QString xml_text(const QString& text) { return escape_xml(xml_chars_only(text)); }
  void remove_doc_folder();

  int m_numid = 3;
  int m_sz = 22;
  QString m_doc_url;
  QString m_doc_path, m_numbering_path, m_footer_path, m_rels_doc_path;
  QString m_sysfont_name;
  QString m_num_xml;
  QString m_doc_xml;
  QString m_footer_xml;
  QString m_rels_doc_xml;
  QString m_hyperlink_rels;
  int m_hyperlink_id = 1;
  // The lists open at the current line, innermost last.
  struct OpenList {
    int level;   // the indentation it was opened at
    bool ordered;
    int numid;   // its numbering instance
  };
  QList<OpenList> m_open_lists;
  bool m_opens_list = false;  // the current line's item is the first of its list
};
