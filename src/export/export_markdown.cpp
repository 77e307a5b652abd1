#include "export/export_markdown.h"

QString TznExportMarkdown::escape_markdown(const QString& text) {
  return replace_in_order(
      text, {{"\\", "\\\\"}, {"<", "\\<"}, {">", "\\>"}, {"_", "\\_"}, {"*", "\\*"}, {"`", "\\`"}});
}

void TznExportMarkdown::begin_export() {
  m_output.clear();
  m_in_codeblock = false;
}

void TznExportMarkdown::end_export() { m_output.clear(); }

void TznExportMarkdown::close_target(const QString& file_name) { save_utf8_file(file_name, m_output); }

void TznExportMarkdown::begin_line(const QString&, const QString&, const QString& kind, const QString&, int, int,
                                   int) {
  m_in_codeblock = kind == QLatin1String("codeblock");
}

void TznExportMarkdown::end_line(const QString&, const QString& kind) {
  if (kind != QLatin1String("commentblock")) m_output += QLatin1String("\n\n");
}

void TznExportMarkdown::join_block(const QString& prev_kind, const char* kind) {
  if (prev_kind == QLatin1String(kind) && m_output.endsWith(QLatin1String("\n\n"))) m_output.chop(1);
}

void TznExportMarkdown::begin_separator(const QString&) { m_output += QLatin1String("----"); }

void TznExportMarkdown::begin_heading(int level) {
  m_output += QString(level, u'#');
  m_output += u' ';
}

void TznExportMarkdown::begin_quote(const QString& prev_kind) {
  join_block(prev_kind, "quote");
  m_output += QLatin1String("> ");
}

void TznExportMarkdown::begin_codeblock(const QString& prev_kind) {
  join_block(prev_kind, "codeblock");
  m_output += QLatin1String("    ");
}

void TznExportMarkdown::begin_list_item(int level, const QString& prev_kind) {
  join_block(prev_kind, "list");
  m_output += QString(4 * level, u' ');
  m_output += QLatin1String("- ");
}

void TznExportMarkdown::begin_ordered_item(int level, int number, const QString& prev_kind) {
  join_block(prev_kind, "orderedlist");
  m_output += QString(4 * level, u' ');
  m_output += QString::number(number) + QLatin1String(". ");
}

void TznExportMarkdown::begin_normal(const QString&, const QString& line, const QString&, const QString&) {
  // Keeps a line that begins with "#" (or an escaped "#") ordinary text.
  if (line.startsWith(u'#') || line.startsWith(QLatin1String("\\#"))) m_output += u'\\';
}

void TznExportMarkdown::write_text(const TznExportRun& run) {
  // An empty run (the outer mark of nested marks) would leave bare marks such as "~~~~",
  // which other readers take for a code fence.
  if (run.is_comment || run.text.isEmpty()) return;
  QString open, close;
  if (run.is_delete) open += QLatin1String("~~");
  if (run.is_code) {
    open += u'`';
  } else {
    if (run.is_bold) open += QLatin1String("**");
    if (run.is_italic) open += u'*';
  }
  // The closing marks in the order of the opening ones.
  close = open;

  QString body;
  if (run.is_code || m_in_codeblock) {
    body = run.text;
  } else if (run.is_url) {
    const QString target = link_target(run.text);
    body = target.isEmpty() ? escape_markdown(run.text)
                            : QLatin1Char('[') + escape_markdown(run.text) + QLatin1String("](") +
                                  target + QLatin1Char(')');
  } else {
    body = escape_markdown(run.text);
  }
  m_output += open + body + close;
}
