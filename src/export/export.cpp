#include "export/export.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include "foundation/markdown_utils.h"
#include "foundation/options.h"

namespace {

int leading_indent(const QString& text) {
  int n = 0;
  while (n < text.size() && (text[n] == u'\t' || text[n] == u' ')) ++n;
  return n;
}

bool is_blank_char(QChar c) { return c.unicode() <= u' '; }

// The characters of a line as the exports write them. A control character cannot go into them
// as it is (XML refuses most, and Markdown and HTML readers take a CR for a line's end). The
// editor draws a CR, a vertical tab or a form feed as a sign standing between the words around
// it: a blank keeps those words apart; the other control characters are left out (a TAB stays).
QString output_text(const QString& text) {
  const auto control = [](QChar c) { return c.unicode() < u' ' && c != u'\t'; };
  if (std::none_of(text.begin(), text.end(), control)) return text;
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    if (!control(c)) out += c;
    else if (c == u'\r' || c == u'\v' || c == u'\f') out += u' ';
  }
  return out;
}

// What a line is for the exporters: its kind, level and number, and its text, which is the part
// [begin, end) (1-based positions) of the line.
struct ClassifiedLine {
  QString kind;
  QString text;
  int level = -1;
  int number = -1;
  int begin = 1;
  int end = 1;
};

// The kind comes from the editor's styling of the line. The text is what follows the block
// prefix without the blanks at its ends; a code line keeps its leading blanks and TABs, which
// are part of the code.
ClassifiedLine classify(const QString& line, const TznMarkdownLineStyle& style) {
  ClassifiedLine c;
  const int len = int(line.size());
  int b = 1;
  if (style.para_style == PS_SEPARATOR) {
    c.kind = QStringLiteral("sep");
  } else if (style.is_heading()) {
    c.kind = QStringLiteral("heading");
    c.level = style.level;
    b = style.text_start;
  } else if (style.para_style == PS_QUOTE) {
    c.kind = QStringLiteral("quote");
    c.level = 0;
    b = style.text_start;
  } else if (style.para_style == PS_CODEBLOCK) {
    c.kind = QStringLiteral("codeblock");
    c.level = 0;
    b = style.text_start;
  } else if (style.para_style == PS_COMMENTBLOCK) {
    c.kind = QStringLiteral("commentblock");
    c.level = 0;
    b = style.text_start;
  } else if (style.is_list()) {
    c.kind = QStringLiteral("list");
    c.level = style.level;
    b = style.text_start;
  } else if (style.is_ordered_list()) {
    c.kind = QStringLiteral("orderedlist");
    c.level = style.level;
    c.number = style.number;
    b = style.text_start;
  } else {
    c.kind = QStringLiteral("normal");
    c.level = leading_indent(line);
  }
  int e = len + 1;
  while (e > b && is_blank_char(line[e - 2])) --e;
  if (style.para_style != PS_CODEBLOCK)
    while (b < e && is_blank_char(line[b - 1])) ++b;
  c.begin = std::min(b, e);
  c.end = e;
  c.text = output_text(line.mid(c.begin - 1, c.end - c.begin));
  return c;
}

// The marks and prefixes of a line: the exporters write what the marks mean, not the marks.
bool is_markup_style(int style) {
  switch (style) {
    case TS_BOLD_FLAG: case TS_ITALIC_FLAG: case TS_ESCAPE_FLAG: case TS_CODE_FLAG: case TS_COMMENT_FLAG:
    case TS_DELETE_FLAG: case TS_MARKED_FLAG: case TS_PENDING_FLAG: case TS_QUOTE_FLAG: case TS_CODEBLOCK_FLAG:
    case TS_COMMENTBLOCK_FLAG: case TS_OLIST_NUMBER: case TS_ULIST_FLAG: case TS_HIDDEN: case TS_SEPARATOR:
      return true;
    default:
      return style >= TS_HEADING1_FLAG && style <= TS_HEADING6_FLAG;
  }
}

}  // namespace

QString TznExport::get_footer_text() { return option()->get_export_footer(); }

bool TznExport::is_heading_kind(const QString& kind) { return kind == QLatin1String("heading"); }
bool TznExport::is_list_kind(const QString& kind) { return kind == QLatin1String("list"); }
bool TznExport::is_ordered_list_kind(const QString& kind) { return kind == QLatin1String("orderedlist"); }

QString TznExport::link_target(const QString& text) {
  if (text.contains(QLatin1String("://"))) {
    const QString scheme = text.left(text.indexOf(QLatin1String("://"))).toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ? text : QString();
  }
  if (text.contains(u'@')) return QStringLiteral("mailto:") + text;
  return QString();
}

QString TznExport::replace_in_order(QString text, std::initializer_list<std::pair<const char*, const char*>> pairs) {
  // The escapes replace single ASCII characters, and no replacement brings in a character that
  // a later pair replaces: then one pass over the text gives what the passes in order give,
  // without a copy of the text for every pair.
  bool one_pass = true;
  const auto* const begin = pairs.begin();
  for (const auto* p = begin; p != pairs.end() && one_pass; ++p) {
    const unsigned char f = static_cast<unsigned char>(p->first[0]);
    one_pass = f != 0 && f < 0x80 && p->first[1] == 0;
    for (const char* t = p->second; *t && one_pass; ++t) {
      if (static_cast<unsigned char>(*t) >= 0x80) one_pass = false;
      for (const auto* later = p + 1; later != pairs.end(); ++later)
        if (*t == later->first[0]) one_pass = false;
    }
  }
  if (!one_pass) {
    for (const auto& [from, to] : pairs) text.replace(QString::fromUtf8(from), QString::fromUtf8(to));
    return text;
  }
  const auto replacement = [&](QChar c) -> const char* {
    if (c.unicode() >= 0x80) return nullptr;
    for (const auto& [from, to] : pairs)
      if (c.unicode() == static_cast<unsigned char>(from[0])) return to;
    return nullptr;
  };
  qsizetype i = 0;
  while (i < text.size() && !replacement(text[i])) ++i;
  if (i == text.size()) return text;  // nothing to escape: no copy at all
  QString out;
  out.reserve(text.size() + text.size() / 8 + 16);
  out.append(QStringView(text).left(i));
  for (; i < text.size(); ++i) {
    if (const char* to = replacement(text[i]))
      out.append(QLatin1String(to));
    else
      out.append(text[i]);
  }
  return out;
}

void TznExport::save_utf8_file(const QString& path, const QString& text) {
  QSaveFile f(path);
  const QByteArray bytes = text.toUtf8();
  // The bytes are flushed (and the flush checked) before the commit: write() only fills the
  // buffer, and a commit does not count a flush that failed (a full disk) as an error, so the
  // target would be replaced by an empty or cut file.
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.flush() || !f.commit()) {
    const QString why = f.errorString();
    f.cancelWriting();
    throw TznExportError(QStringLiteral("The file \"%1\" could not be written: %2").arg(path, why));
  }
}

bool TznExport::export_content(const QString& content, const QString& file_name) {
  // A second export would take over the running one's temporary file and browser.
  if (m_running) return false;
  m_running = true;
  m_last_error.clear();
  m_target_file = file_name;
  const QFileInfo target(file_name);
  m_target_existed = target.exists() || target.isSymLink();
  bool notify = true;
  bool failed = false;
  try {
    walk(content, file_name);
    notify = notify_on_return();
  } catch (const std::exception& e) {
    m_last_error = QString::fromUtf8(e.what());
    failed = true;
  } catch (...) {
    m_last_error = QStringLiteral("The export failed.");
    failed = true;
  }
  if (failed) {
    try {
      abort_export();
    } catch (...) {
    }
    // Every exporter writes beside the target and puts the file in its place only when it is
    // whole: a failure leaves the target as it was (the user's earlier file, or nothing).
    notify = true;
  }
  if (notify) finish_export(!failed && QFile::exists(file_name));
  return true;
}

void TznExport::finish_export(bool target_exists) {
  m_running = false;
  if (m_delegate) m_delegate->export_finished(this, target_exists);
}

void TznExport::walk(const QString& content, const QString& file_name) {
  // A target that exists stays until the new file takes its place: the writers replace it in
  // one step when the new file is whole.
  begin_export();
  open_target(file_name);

  // Every LF starts a new line (a final LF leaves an empty last line, as in the editor); an
  // empty sheet has no lines at all.
  QStringList lines;
  if (!content.isEmpty()) lines = content.split(u'\n');

  QString prev_kind, prev_text, prev_prev_kind;
  int prev_level = 0;
  // A line is styled as the editor styles it, control characters and all (a CR before "- " keeps
  // the line from being a list item); the runs' texts lose them afterwards (output_text).
  for (const QString& line : std::as_const(lines)) {
    const TznMarkdownLineStyle style = TznMarkdownUtils::style_line(line);
    const ClassifiedLine c = classify(line, style);
    const QString& kind = c.kind;
    const QString& text = c.text;

    begin_line(line, text, kind, prev_kind, c.level, c.number, prev_level);

    if (kind == QLatin1String("sep")) begin_separator(prev_kind);
    else if (kind == QLatin1String("heading")) begin_heading(c.level);
    else if (kind == QLatin1String("quote")) begin_quote(prev_kind);
    else if (kind == QLatin1String("codeblock")) begin_codeblock(prev_kind);
    else if (kind == QLatin1String("commentblock")) begin_commentblock(prev_kind);
    else if (kind == QLatin1String("list")) begin_list_item(c.level, prev_kind);
    else if (kind == QLatin1String("orderedlist")) begin_ordered_item(c.level, c.number, prev_kind);
    else begin_normal(prev_kind, text, prev_text, prev_prev_kind);

    if (kind != QLatin1String("sep") && !text.isEmpty()) write_runs(line, style, c.begin, c.end, kind);

    if (kind == QLatin1String("sep")) end_separator(prev_kind);
    else if (kind == QLatin1String("heading")) end_heading(c.level);
    else if (kind == QLatin1String("quote")) end_quote(text.isEmpty());
    else if (kind == QLatin1String("codeblock")) end_codeblock(text.isEmpty());
    else if (kind == QLatin1String("commentblock")) end_commentblock(text.isEmpty());
    else if (kind == QLatin1String("list")) end_list_item(c.level, prev_kind);
    else if (kind == QLatin1String("orderedlist")) end_ordered_item(c.level, c.number, prev_kind);
    else end_normal(prev_kind, text, prev_text, prev_prev_kind);

    end_line(line, kind);
    prev_prev_kind = prev_kind;
    prev_kind = kind;
    prev_text = text;
    prev_level = c.level;
  }

  close_target(file_name);
  end_export();
}

void TznExport::write_runs(const QString& line, const TznMarkdownLineStyle& style, int begin, int end,
                           const QString& kind) {
  if (kind == QLatin1String("codeblock")) {
    write_text(TznExportRun{output_text(line.mid(begin - 1, end - begin)), kind});
    return;
  }
  // A run carries the style of its own span only; text inside nested marks ("~~**b**~~")
  // also belongs to every span around it. Count, for each position, the spans of each
  // format that cover it, so that a run gets the flags of all its enclosing spans. A comment
  // is only what the editor shows as one: a link or a bold word inside a comment's span is
  // shown as a link or bold, not dimmed.
  const int len = int(line.size());
  constexpr int kStyles[] = {TS_BOLD, TS_ITALIC, TS_CODE, TS_DELETE, TS_MARKED};
  constexpr int kStyleCount = int(std::size(kStyles));
  std::vector<std::array<int, kStyleCount>> depth(size_t(len) + 2, std::array<int, kStyleCount>{});
  for (const TznMarkdownRange& span : style.ranges) {
    for (int s = 0; s < kStyleCount; ++s) {
      if (span.style != kStyles[s] || span.length <= 0) continue;
      const int b = std::clamp(span.start, 1, len + 1), e = std::clamp(span.end(), 1, len + 1);
      ++depth[size_t(b)][size_t(s)];
      --depth[size_t(e)][size_t(s)];
    }
  }
  for (int p = 1; p <= len; ++p)
    for (int s = 0; s < kStyleCount; ++s) depth[size_t(p)][size_t(s)] += depth[size_t(p - 1)][size_t(s)];

  const bool comment_line = kind == QLatin1String("commentblock");
  for (const TznMarkdownRange& r : style.runs) {
    // Only the part of the run inside the line's text; an empty run (the outer mark of nested
    // marks) only where the text is.
    const int start = std::max(r.start, begin), stop = std::min(r.end(), end);
    if (r.length == 0 ? r.start < begin || r.start >= end : stop <= start) continue;
    if (is_markup_style(r.style)) continue;
    const auto& in = depth[size_t(start)];
    auto covered = [&](int span_style) {
      for (int s = 0; s < kStyleCount; ++s)
        if (kStyles[s] == span_style) return in[size_t(s)] > 0;
      return false;
    };
    TznExportRun run;
    run.text = output_text(line.mid(start - 1, stop - start));
    if (run.text.isEmpty() && stop > start) continue;  // control characters only
    run.kind = kind;
    run.is_bold = r.style == TS_BOLD || covered(TS_BOLD);
    run.is_italic = r.style == TS_ITALIC || covered(TS_ITALIC);
    run.is_url = r.style == TS_URL;
    run.is_code = r.style == TS_CODE || covered(TS_CODE);
    run.is_comment = r.style == TS_COMMENT;
    run.is_delete = r.style == TS_DELETE || covered(TS_DELETE);
    run.is_marked = r.style == TS_MARKED || covered(TS_MARKED);
    if (comment_line) write_comment_text(run);
    else write_text(run);
  }
}
