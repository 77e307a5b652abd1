#include "export/export_markdown.h"

#include <QRegularExpression>

namespace {

bool is_blank(QChar c) { return c == u' ' || c == u'\t'; }

// The characters beside which readers do not take "*", "~~" or "`" as an opening or closing
// mark: every Unicode space (a no-break space, an ideographic space) as well as the ASCII ones.
bool is_mark_edge_space(QChar c) {
  return c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r' || c.category() == QChar::Separator_Space;
}

// "@" where pandoc's Markdown could read it as the start of a citation ("@key", "[@key]",
// "-@key"): anywhere but right after a letter or digit, where it is part of a word (an e-mail
// address) for every reader. `before` is the character written right before the text.
QString escape_at_signs(const QString& text, QChar before) {
  if (!text.contains(u'@')) return text;
  QString out;
  out.reserve(text.size() + 4);
  for (const QChar c : text) {
    if (c == u'@' && !before.isLetterOrNumber()) out += u'\\';
    out += c;
    before = c;
  }
  return out;
}

// The text at the start of a block (a paragraph, a heading, a quote line, a list item) must
// not read as block markup: a heading or list marker, a numbered or lettered list marker
// ("1.", "1)", "a.", "iv)", "(a)", "@label."), a definition, a line block, a setext underline
// or a title line. `body` is already escaped inline, so "*", ">", "~" and the like are
// harmless here. Gives where a backslash goes into `body`, or -1 when none is needed; only the
// start of the text is read, so the check costs the same for a line of any length.
qsizetype block_start_escape(QStringView body) {
  if (body.isEmpty()) return -1;
  if (QStringLiteral("#-+=:|%@").contains(body[0])) return 0;
  static const QRegularExpression list_marker(QStringLiteral(R"(^(\d+|[A-Za-z]|[ivxlcdmIVXLCDM]+)([.)])(\s|$))"));
  if (const auto m = list_marker.match(body); m.hasMatch()) return m.capturedStart(2);
  static const QRegularExpression paren_marker(QStringLiteral(R"(^\([A-Za-z0-9#@_-]*\)(\s|$))"));
  if (paren_marker.match(body).hasMatch()) return 0;
  return -1;
}

int longest_backtick_run(const QString& text) {
  int longest = 0, run = 0;
  for (QChar c : text) {
    run = c == u'`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// Inline code holding exactly the text: delimited by more backticks than any run inside it,
// with a blank inside each delimiter when the text begins or ends with a backtick.
QString code_span(const QString& text) {
  const QString ticks(longest_backtick_run(text) + 1, u'`');
  const QString pad = text.startsWith(u'`') || text.endsWith(u'`') ? QStringLiteral(" ") : QString();
  return ticks + pad + text + pad + ticks;
}

// Quotes that a reader may pair into typographic quotes (pandoc's default "smart" reading),
// which takes the blanks beside them: a double quote always, a single one unless it stands
// inside a word ("don't"), where it is an apostrophe to every reader.
QString escape_quotes(const QString& text) {
  if (!text.contains(u'"') && !text.contains(u'\'')) return text;
  QString out;
  out.reserve(text.size() + 8);
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    const bool in_word =
        c == u'\'' && i > 0 && i + 1 < text.size() && text[i - 1].isLetterOrNumber() && text[i + 1].isLetterOrNumber();
    if ((c == u'"' || c == u'\'') && !in_word) out += u'\\';
    out += c;
  }
  return out;
}

// A link's destination as readers give it back: inline code, autolinks and raw HTML bind
// tighter than a link, so a backtick or "<" left raw would pair with one later in the line and
// take the link apart; a blank or a control character ends the destination, and a parenthesis
// could close it. Those are percent-encoded or escaped, which leaves the address the same.
QString link_destination(const QString& target) {
  QString out;
  out.reserve(target.size() + 8);
  for (const QChar c : target) {
    const char16_t u = c.unicode();
    if (u == u'\\' || u == u'&' || u == u'(' || u == u')') {
      out += u'\\';
      out += c;
    } else if (u == u'`' || u == u'<' || u == u'>' || u < 0x20 || u == 0x7F || c.isSpace()) {
      for (const char byte : QString(c).toUtf8()) {
        static const char hex[] = "0123456789ABCDEF";
        const auto b = static_cast<unsigned char>(byte);
        out += u'%';
        out += QLatin1Char(hex[b >> 4]);
        out += QLatin1Char(hex[b & 15]);
      }
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

QString TznExportMarkdown::escape_markdown(const QString& text) {
  return escape_quotes(replace_in_order(text, {{"\\", "\\\\"},
                                 {"<", "\\<"},
                                 {">", "\\>"},
                                 {"_", "\\_"},
                                 {"*", "\\*"},
                                 {"`", "\\`"},
                                 {"&", "\\&"},
                                 {"[", "\\["},
                                 {"]", "\\]"},
                                 {"~", "\\~"},
                                 {"^", "\\^"},
                                 {"$", "\\$"}}));
}

void TznExportMarkdown::begin_export() {
  m_output.clear();
  m_in_codeblock = false;
  m_list_items.clear();
  m_open_marks.clear();
  m_at_text_start = m_plain_start = false;
  m_text_at = m_item_start = 0;
  m_fence_at = -1;
  m_fence_ticks = 0;
  m_list_end = -1;
  m_ordered_at_margin = false;
}

void TznExportMarkdown::end_export() { m_output.clear(); }

void TznExportMarkdown::close_target(const QString& file_name) {
  close_fence();
  save_utf8_file(file_name, m_output);
}

void TznExportMarkdown::begin_line(const QString&, const QString&, const QString& kind, const QString&, int, int,
                                   int) {
  m_in_codeblock = kind == QLatin1String("codeblock");
  m_at_text_start = m_plain_start = false;
  if (!m_in_codeblock) close_fence();
  // Any other line ends the list: the next item without a parent starts at the margin.
  if (!is_list_kind(kind) && !is_ordered_list_kind(kind)) m_list_items.clear();
}

void TznExportMarkdown::end_line(const QString&, const QString& kind) {
  close_marks();
  // Checked on the whole text: runs split it where the sheet has marks or escapes.
  // The backslash goes into the output where it stands: only this line's text moves.
  if (m_plain_start)
    if (const qsizetype at = block_start_escape(QStringView(m_output).mid(m_text_at)); at >= 0)
      m_output.insert(m_text_at + at, u'\\');
  // A list item that got no text, right under a line of text, would underline that text as a
  // heading: an empty line goes between them.
  if ((is_list_kind(kind) || is_ordered_list_kind(kind)) && m_at_text_start && m_item_start >= 2 &&
      m_output[m_item_start - 1] == u'\n' && m_output[m_item_start - 2] != u'\n')
    m_output.insert(m_item_start, u'\n');
  if (kind != QLatin1String("commentblock")) m_output += QLatin1String("\n\n");
  if (is_list_kind(kind) || is_ordered_list_kind(kind)) m_list_end = m_output.size();
}

void TznExportMarkdown::join_block(const QString& prev_kind, const char* kind) {
  if (prev_kind == QLatin1String(kind) && m_output.endsWith(QLatin1String("\n\n"))) m_output.chop(1);
}

void TznExportMarkdown::begin_separator(const QString&) { m_output += QLatin1String("----"); }

void TznExportMarkdown::begin_heading(int level) {
  m_output += QString(level, u'#');
  m_output += u' ';
  m_at_text_start = true;
}

void TznExportMarkdown::end_heading(int level) {
  close_marks();
  // A "#" at the end (also before blanks) would be read as the heading's closing marks, and a
  // "{...}" at the end as its attributes: both are the heading's text.
  const qsizetype line_start = m_output.lastIndexOf(u'\n') + 1;
  while (m_output.size() > line_start + level + 1 && is_blank(m_output.back())) m_output.chop(1);
  const qsizetype n = m_output.size();
  if (m_output.endsWith(u'#') && n - 1 > line_start && m_output[n - 2] != u'\\') m_output.insert(n - 1, u'\\');
  if (m_output.endsWith(u'}')) {
    const qsizetype brace = m_output.lastIndexOf(u'{');
    if (brace > line_start && m_output[brace - 1] != u'\\') m_output.insert(brace, u'\\');
  }
}

void TznExportMarkdown::begin_quote(const QString& prev_kind) {
  // Lines of one quote stay one block quote, but every reader joins quote lines that only a
  // line feed separates into one paragraph: an empty quote line keeps each line its own, as
  // the rendered exports show them.
  join_block(prev_kind, "quote");
  if (prev_kind == QLatin1String("quote")) m_output += QLatin1String(">\n");
  m_output += QLatin1String("> ");
  m_at_text_start = true;
}

// Code lines are written as a fenced block, which stays code after a list item (an indented
// block there would be read as the item's next paragraph). The fences are put in when the
// block ends, once the longest run of backticks inside it is known.
void TznExportMarkdown::begin_codeblock(const QString& prev_kind) {
  if (m_fence_at < 0) {
    m_fence_at = m_output.size();
    m_fence_ticks = 0;
  } else {
    join_block(prev_kind, "codeblock");
  }
}

void TznExportMarkdown::close_fence() {
  if (m_fence_at < 0) return;
  const QString fence(std::max(3, m_fence_ticks + 1), u'`');
  if (m_output.endsWith(QLatin1String("\n\n"))) m_output.chop(1);
  m_output += fence + QLatin1String("\n\n");
  m_output.insert(m_fence_at, fence + u'\n');
  m_fence_at = -1;
  m_fence_ticks = 0;
}

int TznExportMarkdown::list_item_indent(int level, int marker_length) {
  while (!m_list_items.isEmpty() && m_list_items.last().level >= level) m_list_items.removeLast();
  const int indent = m_list_items.isEmpty() ? 0 : m_list_items.last().content_column;
  m_list_items.append({level, indent + marker_length});
  return indent;
}

void TznExportMarkdown::begin_list_item(int level, const QString& prev_kind) {
  join_block(prev_kind, "list");
  m_item_start = m_output.size();
  const int indent = list_item_indent(level, 2);
  if (indent == 0) m_ordered_at_margin = false;
  m_output += QString(indent, u' ');
  m_output += QLatin1String("- ");
  m_at_text_start = true;
}

void TznExportMarkdown::begin_ordered_item(int level, int number, const QString& prev_kind) {
  join_block(prev_kind, "orderedlist");
  // An ordered list the sheet keeps apart from the one before it (only empty or comment lines
  // between them) would be read as that list going on, renumbered from its start: a comment
  // line, which shows nothing, ends the list before for every reader.
  if (m_list_items.isEmpty() && m_ordered_at_margin && m_list_end >= 0 &&
      m_output.mid(m_list_end).trimmed().isEmpty()) {
    while (!m_output.endsWith(QLatin1String("\n\n"))) m_output += u'\n';
    m_output += QLatin1String("<!-- -->\n\n");
  }
  m_item_start = m_output.size();
  const QString marker = QString::number(number) + QLatin1String(". ");
  const int indent = list_item_indent(level, int(marker.size()));
  if (indent == 0) m_ordered_at_margin = true;
  m_output += QString(indent, u' ');
  m_output += marker;
  m_at_text_start = true;
}

void TznExportMarkdown::begin_normal(const QString&, const QString&, const QString&, const QString&) {
  m_at_text_start = true;
}

void TznExportMarkdown::close_marks(qsizetype keep) {
  // Blanks at the end of a span go outside its closing mark: readers accept a closing mark only
  // right after text, and they strip the blanks at the ends of inline code (pandoc all of them,
  // CommonMark one at each end), which would join the code's first and last words to the words
  // beside it. Inside the span only text follows its opening mark (write_text), so the blanks
  // moved are the span's own.
  if (m_open_marks.size() <= keep) return;
  qsizetype blanks = 0;
  while (blanks < m_output.size() && is_mark_edge_space(m_output[m_output.size() - 1 - blanks])) ++blanks;
  const QString tail = m_output.right(blanks);
  m_output.chop(blanks);
  while (m_open_marks.size() > keep) m_output += m_open_marks.takeLast();
  m_output += tail;
}

// Marks are opened and closed as the runs' formats change, so that nested formats nest in
// the output too ("~~**b**~~") and adjacent runs of one format share their marks.
void TznExportMarkdown::write_text(const TznExportRun& run) {
  // An empty run (the outer mark of nested marks) changes nothing.
  if (run.is_comment || run.text.isEmpty()) return;
  if (m_in_codeblock) {
    m_fence_ticks = std::max(m_fence_ticks, longest_backtick_run(run.text));
    m_output += run.text;
    return;
  }

  QList<QString> wanted;
  if (run.is_delete) wanted << QStringLiteral("~~");
  if (run.is_bold) wanted << QStringLiteral("**");
  if (run.is_italic) wanted << QStringLiteral("*");
  // A link in inline code becomes a link whose text is code: a code span holds no link.
  const QString target = run.is_url ? link_target(run.text) : QString();
  const bool code_link = run.is_code && !target.isEmpty();
  if (run.is_code && !code_link) wanted << QStringLiteral("`");  // innermost: nothing is markup inside it
  qsizetype keep = 0;
  while (keep < m_open_marks.size() && wanted.contains(m_open_marks[keep])) ++keep;
  close_marks(keep);
  const qsizetype code_at = m_open_marks.indexOf(QStringLiteral("`"));
  auto to_open = [&] {
    QString opening;
    for (const QString& mark : std::as_const(wanted))
      if (!m_open_marks.contains(mark)) opening += mark;
    return opening;
  };
  if (code_at >= 0 && !to_open().isEmpty()) close_marks(code_at);
  QString opening = to_open();

  QString body;
  bool plain = false;
  if (run.is_code && !code_link) {
    body = run.text;
  } else if (!target.isEmpty()) {
    // "!" right before a link would make it an image.
    if (opening.isEmpty() && m_output.endsWith(u'!') && !m_output.endsWith(QLatin1String("\\!")))
      m_output.insert(m_output.size() - 1, u'\\');
    const QString text = code_link ? code_span(run.text) : escape_at_signs(escape_markdown(run.text), u'[');
    body = u'[' + text + QLatin1String("](") + link_destination(target) + u')';
  } else {
    body = escape_markdown(run.text);
    plain = true;
  }

  // Inline code too: its blanks at the edges go outside its marks (close_marks). Blanks and
  // TABs at the start of a block's text would move the text's column: they go.
  if (m_at_text_start) {
    qsizetype blanks = 0;
    while (blanks < body.size() && is_blank(body[blanks])) ++blanks;
    body.remove(0, blanks);
  }
  if (!opening.isEmpty()) {
    // A blank right after an opening mark keeps it from opening.
    qsizetype blanks = 0;
    while (blanks < body.size() && is_mark_edge_space(body[blanks])) ++blanks;
    // Marks around nothing but blanks would read as text, a divider or a list marker.
    if (blanks == body.size()) opening.clear();
    m_output += body.left(blanks);
    body.remove(0, blanks);
  }
  if (!opening.isEmpty()) {
    for (const QString& mark : std::as_const(wanted))
      if (!m_open_marks.contains(mark)) m_open_marks << mark;
  } else if (plain) {
    // "{...}" right after inline code or a link would be read as their attributes.
    if (body.startsWith(u'{') && (m_output.endsWith(u'`') || m_output.endsWith(u')'))) body.prepend(u'\\');
  }
  if (body.isEmpty() && opening.isEmpty()) return;
  if (plain) {
    const QChar before = !opening.isEmpty() ? opening.back() : m_output.isEmpty() ? QChar(u'\n') : m_output.back();
    body = escape_at_signs(body, before);
  }
  if (m_at_text_start) {
    m_text_at = m_output.size();
    m_plain_start = opening.isEmpty() && plain;
  }
  m_output += opening + body;
  m_at_text_start = false;
}
