// Export of a sheet as an HTML page: the base of the exports that a browser renders (image,
// PDF). Subclasses restyle the page through the getters and decide where the HTML goes
// through save_html.
#pragma once

#include <QList>

#include "export/export.h"

class TznExportHTML : public TznExport {
 public:
  static QString escape_html(const QString& text);

 protected:
  // ---- the page's pieces; subclasses restyle them.
  virtual QString get_header_html();
  virtual QString get_footer_html();
  virtual QString get_heading_open(int level);
  virtual QString get_heading_close(int level);
  // prev_kind: the kind of the line before, so that the first line of a block can differ.
  virtual QString get_quote_open(const QString& prev_kind);
  virtual QString get_quote_close(bool text_empty);
  virtual QString get_code_open(const QString& prev_kind);
  virtual QString get_code_close(bool text_empty);
  virtual QString get_separator_html();
  // depth: how many lists enclose the item's own list (0 for an outermost list).
  virtual QString get_list_item_open(int depth);
  // shown: the number the page shows for the item (its list's start, counted on).
  virtual QString get_ordered_item_open(qint64 shown);
  // Writes the finished page; here as UTF-8 without a byte-order mark to file_name.
  virtual void save_html(const QString& html, const QString& file_name);

  // ---- the driver's hooks
  void begin_export() override;
  void end_export() override;
  void open_target(const QString& file_name) override;
  void close_target(const QString& file_name) override;
  void begin_line(const QString& line, const QString& text, const QString& kind, const QString& prev_kind, int level,
                  int number, int prev_level) override;
  void begin_separator(const QString& prev_kind) override;
  void begin_heading(int level) override;
  void end_heading(int level) override;
  void begin_quote(const QString& prev_kind) override;
  void end_quote(bool text_empty) override;
  void begin_codeblock(const QString& prev_kind) override;
  void end_codeblock(bool text_empty) override;
  void begin_list_item(int level, const QString& prev_kind) override;
  void end_list_item(int level, const QString& prev_kind) override;
  void begin_ordered_item(int level, int number, const QString& prev_kind) override;
  void end_ordered_item(int level, int number, const QString& prev_kind) override;
  void begin_normal(const QString& prev_kind, const QString& line, const QString& prev_text,
                    const QString& prev_prev_kind) override;
  void end_normal(const QString& prev_kind, const QString& line, const QString& prev_text,
                  const QString& prev_prev_kind) override;
  void write_text(const TznExportRun& run) override;

  // ---- block containers
  void open_list(const QString& kind, int level, int number);
  void close_list();
  void close_all_lists();
  void open_container(bool& open, const char* tags);
  void close_container(bool& open, const char* tags);
  void close_blockquote();
  void close_codeblock();

  // One open list: its tag ("ul" or "ol") and the indentation of its items.
  struct OpenList {
    QString tag;
    int level = 0;
    qint64 next = 1;  // the number the list's next item shows (counts past the largest int)
  };

  QString m_html_text;
  QList<OpenList> m_list_stack;  // innermost last
  bool m_in_blockquote = false;
  bool m_in_codeblock = false;
};
