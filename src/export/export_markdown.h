// Export of a sheet as a Markdown file (UTF-8 without byte-order mark) in a portable form:
// every line becomes its own paragraph, consecutive lines of one quote, code block or list
// stay together, comments are left out and the text is escaped where other Markdown readers
// would take it for markup, so that another reader reads what the sheet means.
#pragma once

#include <QList>

#include "export/export.h"

class TznExportMarkdown : public TznExport {
 public:
  // Inline escaping: every character that starts inline markup in common Markdown readers
  // gets a backslash, and so do quotes that a reader could pair into typographic quotes.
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
  void end_heading(int level) override;
  void begin_quote(const QString& prev_kind) override;
  void begin_codeblock(const QString& prev_kind) override;
  void begin_list_item(int level, const QString& prev_kind) override;
  void begin_ordered_item(int level, int number, const QString& prev_kind) override;
  void begin_normal(const QString& prev_kind, const QString& line, const QString& prev_text,
                    const QString& prev_prev_kind) override;
  void write_text(const TznExportRun& run) override;

  // Joins a block line to the line before it of the same kind with a single LF.
  void join_block(const QString& prev_kind, const char* kind);
  // Blanks before a list item of the given sheet indentation whose marker is marker_length
  // characters long: its parent item's content column, or 0 without a parent.
  int list_item_indent(int level, int marker_length);
  // Closes the inline marks from position `keep` of the open marks on.
  void close_marks(qsizetype keep = 0);
  // Puts the opening fence before the code block's lines and the closing one after them.
  void close_fence();

  // One list item of the current list: its indentation in the sheet and the column where its
  // text starts in the output.
  struct ListItem {
    int level = 0;
    int content_column = 0;
  };

  QString m_output;
  bool m_in_codeblock = false;
  QList<ListItem> m_list_items;  // the current item's ancestors and itself, outermost first
  QList<QString> m_open_marks;   // inline marks open in the current line, in opening order
  qsizetype m_item_start = 0;    // where the current list item's line starts in the output
  bool m_at_text_start = false;  // nothing of the block's text written yet
  bool m_plain_start = false;    // the block's text begins with plain text, at m_text_at
  qsizetype m_text_at = 0;
  qsizetype m_fence_at = -1;     // where the open code block starts in the output, -1 none
  int m_fence_ticks = 0;         // the longest run of backticks in the open code block
  qsizetype m_list_end = -1;     // where the output stood after the last list line, -1 none
  bool m_ordered_at_margin = false;  // the outermost list last written is an ordered one
};
