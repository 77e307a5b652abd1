/*
 * Builds a sheet's HTML page as one string, m_html_text, and hands it over for saving when the
 * sheet ends. begin_export empties the string and the container state, open_target adds the page
 * head, and close_target closes what is still open, adds the foot and calls save_html. In between,
 * begin_line has to run before a line's other hooks, since it opens and closes the lists, quote
 * and code block that the line's elements go into. The list stack and the two flags record what is
 * open, and a list, a quote and a code block are never open together.
 */
#include "export/export_html.h"

namespace {

// A blank line after a blank line after text: the spacer paragraph of the page.
bool is_spacer_line(const QString& prev_kind, const QString& line, const QString& prev_text,
                    const QString& prev_prev_kind) {
  return !line.isEmpty() && prev_text.isEmpty() && prev_kind == QLatin1String("normal") &&
         prev_prev_kind == QLatin1String("normal");
}

// Every kind that is not ordered yields ul, so callers must have checked that the kind is a list
// at all.
QString tag_of_kind(const QString& kind) {
  return TznExport::is_ordered_list_kind(kind) ? QStringLiteral("ol") : QStringLiteral("ul");
}

}  // namespace

QString TznExportHTML::escape_html(const QString& text) {
  // The ampersand has to go first: a less-than sign becomes &lt;, and an ampersand replaced after
  // it would turn that into &amp;lt;.
  return replace_in_order(text, {{"&", "&amp;"}, {"\"", "&quot;"}, {"'", "&#x27;"}, {">", "&gt;"}, {"<", "&lt;"}});
}

// Leaves the body element open for get_footer_html to close. The declared charset has to match the
// encoding save_html writes.
QString TznExportHTML::get_header_html() {
  return QStringLiteral("<html><head><meta charset=\"utf-8\"/><style>body{font-size:18px;}</style></head><body>");
}
QString TznExportHTML::get_footer_html() { return QStringLiteral("</body></html>"); }
QString TznExportHTML::get_heading_open(int level) { return QStringLiteral("<h%1>").arg(level); }
QString TznExportHTML::get_heading_close(int level) { return QStringLiteral("</h%1>").arg(level); }
QString TznExportHTML::get_quote_open(const QString&) { return QStringLiteral("<p>"); }
QString TznExportHTML::get_quote_close(bool) { return QStringLiteral("</p>"); }
QString TznExportHTML::get_code_open(const QString&) { return QStringLiteral("<p>"); }
QString TznExportHTML::get_code_close(bool) { return QStringLiteral("</p>"); }
QString TznExportHTML::get_separator_html() { return QStringLiteral("<hr/>"); }
QString TznExportHTML::get_list_item_open(int) { return QStringLiteral("<li>"); }
// The number goes unused because the browser counts for itself from the start attribute that
// open_list writes.
QString TznExportHTML::get_ordered_item_open(qint64) { return QStringLiteral("<li>"); }

void TznExportHTML::save_html(const QString& html, const QString& file_name) { save_utf8_file(file_name, html); }

// The flags are reset too: one left set by an export that stopped early would make open_container
// skip the opening tags.
void TznExportHTML::begin_export() {
  m_html_text.clear();
  m_list_stack.clear();
  m_in_blockquote = m_in_codeblock = false;
}

void TznExportHTML::end_export() {
  m_html_text.clear();
  m_list_stack.clear();
}

void TznExportHTML::open_target(const QString&) { m_html_text += get_header_html(); }

// The last line has no successor whose begin_line would close its containers, so they are closed
// here, ahead of the page foot.
void TznExportHTML::close_target(const QString& file_name) {
  close_all_lists();
  close_blockquote();
  close_codeblock();
  m_html_text += get_footer_html();
  save_html(m_html_text, file_name);
}

// The number matters only for the item that opens the list. It becomes the start attribute and the
// first value of next, so a list opened with 3 shows 3, 4, 5 whatever numbers its later items
// carry.
void TznExportHTML::open_list(const QString& kind, int level, int number) {
  const QString tag = tag_of_kind(kind);
  m_list_stack.append({tag, level, number});
  m_html_text += tag == QLatin1String("ul") ? QStringLiteral("<ul>") : QStringLiteral("<ol start=\"%1\">").arg(number);
}

void TznExportHTML::close_list() {
  if (m_list_stack.isEmpty()) return;
  m_html_text += m_list_stack.takeLast().tag == QLatin1String("ul") ? QLatin1String("</ul>") : QLatin1String("</ol>");
}

void TznExportHTML::close_all_lists() {
  while (!m_list_stack.isEmpty()) close_list();
}

// Consecutive lines of a block share one container: the first sets the flag, and the following
// ones return early without writing.
void TznExportHTML::open_container(bool& open, const char* tags) {
  if (open) return;
  m_html_text += QLatin1String(tags);
  open = true;
}

void TznExportHTML::close_container(bool& open, const char* tags) {
  if (!open) return;
  m_html_text += QLatin1String(tags);
  open = false;
}

void TznExportHTML::close_blockquote() { close_container(m_in_blockquote, "</blockquote>"); }
void TznExportHTML::close_codeblock() { close_container(m_in_codeblock, "</code></pre>"); }

// The containers of a line are settled before anything of it is written. Lists are matched
// by the indentation they were opened at: a deeper item opens a nested list, a shallower one
// closes every list opened deeper than it, and an item whose kind differs from the open list
// at its indentation closes that list and opens one of its own kind.
void TznExportHTML::begin_line(const QString&, const QString&, const QString& kind, const QString&, int level,
                               int number, int) {
  // Example with bullet items at levels 0, 2 and 1: the first two open a list each, the third
  // closes the list of level 2 and, as 0 is less than 1, opens a new one inside the outermost.
  if (is_list_kind(kind) || is_ordered_list_kind(kind)) {
    close_blockquote();
    close_codeblock();
    while (!m_list_stack.isEmpty() && m_list_stack.last().level > level) close_list();
    if (!m_list_stack.isEmpty() && m_list_stack.last().level == level &&
        m_list_stack.last().tag != tag_of_kind(kind))
      close_list();
    // Opening only on a deeper level keeps the levels in the stack strictly increasing. The item's
    // own list is therefore on top of the stack when its begin hook runs.
    if (m_list_stack.isEmpty() || m_list_stack.last().level < level) open_list(kind, level, number);
  } else if (kind == QLatin1String("quote")) {
    close_all_lists();
    close_codeblock();
    open_container(m_in_blockquote, "<blockquote>");
  } else if (kind == QLatin1String("codeblock")) {
    close_all_lists();
    close_blockquote();
    open_container(m_in_codeblock, "<pre><code>");
  } else {
    close_all_lists();
    close_blockquote();
    close_codeblock();
  }
}

void TznExportHTML::begin_separator(const QString&) { m_html_text += get_separator_html(); }
void TznExportHTML::begin_heading(int level) { m_html_text += get_heading_open(level); }
void TznExportHTML::end_heading(int level) { m_html_text += get_heading_close(level); }
void TznExportHTML::begin_quote(const QString& prev_kind) { m_html_text += get_quote_open(prev_kind); }
void TznExportHTML::end_quote(bool text_empty) { m_html_text += get_quote_close(text_empty); }
void TznExportHTML::begin_codeblock(const QString& prev_kind) { m_html_text += get_code_open(prev_kind); }
void TznExportHTML::end_codeblock(bool text_empty) { m_html_text += get_code_close(text_empty); }

void TznExportHTML::begin_list_item(int, const QString&) {
  m_html_text += get_list_item_open(int(m_list_stack.size()) - 1);
}
void TznExportHTML::end_list_item(int, const QString&) { m_html_text += QLatin1String("</li>"); }
// Shows the list's own count instead of the number passed in, and advances it for the next item.
void TznExportHTML::begin_ordered_item(int, int, const QString&) {
  m_html_text += get_ordered_item_open(m_list_stack.isEmpty() ? 1 : m_list_stack.last().next++);
}
void TznExportHTML::end_ordered_item(int, int, const QString&) { m_html_text += QLatin1String("</li>"); }

// Must decide exactly as end_normal does from the same arguments: a spacer is written whole here
// and end_normal adds nothing, two empty texts write nothing in either, and otherwise one opens
// the paragraph and the other closes it.
void TznExportHTML::begin_normal(const QString& prev_kind, const QString& line, const QString& prev_text,
                                 const QString& prev_prev_kind) {
  if (is_spacer_line(prev_kind, line, prev_text, prev_prev_kind))
    m_html_text += QLatin1String("<p>&nbsp;</p>");
  else if (!line.isEmpty() || !prev_text.isEmpty())
    m_html_text += QLatin1String("<p>");
}

void TznExportHTML::end_normal(const QString& prev_kind, const QString& line, const QString& prev_text,
                               const QString& prev_prev_kind) {
  if (is_spacer_line(prev_kind, line, prev_text, prev_prev_kind)) return;
  if (!line.isEmpty() || !prev_text.isEmpty()) m_html_text += QLatin1String("</p>");
}

void TznExportHTML::write_text(const TznExportRun& run) {
  if (run.is_comment) return;
  // Only web and e-mail addresses become links; the address is escaped like any attribute.
  const QString target = run.is_url ? link_target(run.text) : QString();
  QString open, close;
  // Opening tags are appended and closing tags prepended, so the pairs nest properly: a bold
  // italic run opens b, i and closes i, b. The order of the calls below sets the nesting, with
  // code innermost.
  auto wrap = [&](bool on, const QString& tag, const QString& end_tag) {
    if (!on) return;
    open += tag;
    close.prepend(end_tag);
  };
  wrap(run.is_delete, QStringLiteral("<s>"), QStringLiteral("</s>"));
  wrap(run.is_marked, QStringLiteral("<span class=\"marked\">"), QStringLiteral("</span>"));
  wrap(run.is_bold, QStringLiteral("<b>"), QStringLiteral("</b>"));
  wrap(run.is_italic, QStringLiteral("<i>"), QStringLiteral("</i>"));
  wrap(!target.isEmpty(), QStringLiteral("<a href=\"") + escape_html(target) + QStringLiteral("\">"),
       QStringLiteral("</a>"));
  wrap(run.is_code, QStringLiteral("<code>"), QStringLiteral("</code>"));
  m_html_text += open + escape_html(run.text) + close;
}
