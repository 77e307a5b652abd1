// Export of a sheet as a Markdown file (UTF-8 without byte-order mark) in a portable form:
// every line becomes its own paragraph, consecutive lines of one quote, code block or list
// stay together, comments are left out and the text is escaped where other Markdown readers
// would take it for markup.
#pragma once

#include "export/export.h"

class TznExportMarkdown : public TznExport {
 public:
  static QString escape_markdown(const QString& text);

 protected:
  void begin_export() override;
  void end_export() override;
  void close_target(const QString& file_name) override;
  void begin_line(const QString& line, const QString& text, const QString& kind, const QString& prev_kind, int level,
                  int number, int prev_level) override;
  void end_line(const QString& line, const QString& kind) override;
  void begin_separator(const QString& prev_kind) override;
  void begin_heading(int level) override;
  void begin_quote(const QString& prev_kind) override;
  void begin_codeblock(const QString& prev_kind) override;
  void begin_list_item(int level, const QString& prev_kind) override;
  void begin_ordered_item(int level, int number, const QString& prev_kind) override;
  void begin_normal(const QString& prev_kind, const QString& line, const QString& prev_text,
                    const QString& prev_prev_kind) override;
  void write_text(const TznExportRun& run) override;

  // Joins a block line to the line before it of the same kind with a single LF.
  void join_block(const QString& prev_kind, const char* kind);

  QString m_output;
  bool m_in_codeblock = false;
};
