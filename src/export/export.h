// The export driver: one walk over a sheet's Markdown that classifies every line, cuts off
// its block markup, splits the rest into inline runs and calls a fixed sequence of hooks.
// Every exporter (Markdown, HTML-rendered image and PDF, DOCX) is a subclass that overrides
// the hooks it needs and writes its own target.
//
// Line kinds passed to the hooks: "sep", "heading", "quote", "codeblock", "commentblock",
// "list", "orderedlist", "normal".
//
// Main thread only.
#pragma once

#include <QString>
#include <initializer_list>
#include <stdexcept>
#include <utility>

class TznExport;
struct TznMarkdownLineStyle;

// Told once when an export has ended, successfully or not; the implementer frees the exporter
// in it (and must not touch it afterwards from the call that started the export).
class IznExportDelegate {
 public:
  virtual ~IznExportDelegate() = default;
  virtual void export_finished(TznExport* exporter, bool target_exists) = 0;
};

// Raised by a hook that cannot go on (a file that cannot be written, a template that cannot be
// unpacked). The driver catches it, so it never reaches the event loop.
class TznExportError : public std::runtime_error {
 public:
  explicit TznExportError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// One inline run of a line as the exporters receive it.
struct TznExportRun {
  QString text;
  QString kind;  // the line's kind
  bool is_bold = false;
  bool is_italic = false;
  bool is_url = false;
  bool is_code = false;
  bool is_comment = false;
  bool is_delete = false;
  bool is_marked = false;
};

class TznExport {
 public:
  TznExport() = default;
  virtual ~TznExport() = default;
  TznExport(const TznExport&) = delete;
  TznExport& operator=(const TznExport&) = delete;

  IznExportDelegate* delegate() const { return m_delegate; }
  void set_delegate(IznExportDelegate* delegate) { m_delegate = delegate; }

  // Runs the export of the content into file_name (an existing file is replaced). Every
  // export ends with exactly one IznExportDelegate::export_finished: before this returns for
  // exporters that finish at once, later for those that render in a browser. A failure (an
  // error raised by a hook) ends the export at once with target_exists false and the reason
  // in last_error(). The delegate may free the exporter in export_finished: nothing of it is
  // touched after that call. An exporter runs one export at a time: while one runs, this
  // answers false and changes nothing (no report follows); otherwise true.
  bool export_content(const QString& content, const QString& file_name);

  // Why the last export failed; empty when it did not.
  QString last_error() const { return m_last_error; }
  // The file the last export was asked to write.
  QString target_file() const { return m_target_file; }

  // The export footer of the preferences (empty when the user chose none).
  static QString get_footer_text();
  static bool is_heading_kind(const QString& kind);
  static bool is_list_kind(const QString& kind);
  static bool is_ordered_list_kind(const QString& kind);

  // The address a link run points to: the text itself for a web address (http or https), the
  // text after "mailto:" for an e-mail address; empty for any other scheme, which is then
  // written as plain text.
  static QString link_target(const QString& text);

 protected:
  // ---- hooks, in the order of the walk; all empty here. Parameter names tell what they get.
  virtual void begin_export() {}
  virtual void end_export() {}
  virtual void open_target(const QString& /*file_name*/) {}
  virtual void close_target(const QString& /*file_name*/) {}
  // line: the line as read; text: its text without block markup, trimmed.
  virtual void begin_line(const QString& /*line*/, const QString& /*text*/, const QString& /*kind*/,
                          const QString& /*prev_kind*/, int /*level*/, int /*number*/, int /*prev_level*/) {}
  virtual void end_line(const QString& /*line*/, const QString& /*kind*/) {}
  virtual void begin_separator(const QString& /*prev_kind*/) {}
  virtual void end_separator(const QString& /*prev_kind*/) {}
  virtual void begin_heading(int /*level*/) {}
  virtual void end_heading(int /*level*/) {}
  virtual void begin_quote(const QString& /*prev_kind*/) {}
  virtual void end_quote(bool /*text_empty*/) {}
  virtual void begin_codeblock(const QString& /*prev_kind*/) {}
  virtual void end_codeblock(bool /*text_empty*/) {}
  virtual void begin_commentblock(const QString& /*prev_kind*/) {}
  virtual void end_commentblock(bool /*text_empty*/) {}
  virtual void begin_list_item(int /*level*/, const QString& /*prev_kind*/) {}
  virtual void end_list_item(int /*level*/, const QString& /*prev_kind*/) {}
  virtual void begin_ordered_item(int /*level*/, int /*number*/, const QString& /*prev_kind*/) {}
  virtual void end_ordered_item(int /*level*/, int /*number*/, const QString& /*prev_kind*/) {}
  // line: the text of this normal line; prev_text: the text of the line before it.
  virtual void begin_normal(const QString& /*prev_kind*/, const QString& /*line*/, const QString& /*prev_text*/,
                            const QString& /*prev_prev_kind*/) {}
  virtual void end_normal(const QString& /*prev_kind*/, const QString& /*line*/, const QString& /*prev_text*/,
                          const QString& /*prev_prev_kind*/) {}
  virtual void write_text(const TznExportRun& /*run*/) {}
  // Runs of comment-block lines; no exporter writes them.
  virtual void write_comment_text(const TznExportRun& /*run*/) {}
  // True: export_content reports the end itself. An exporter that finishes later answers
  // false and calls finish_export() when it is done.
  virtual bool notify_on_return() { return true; }
  // A hook raised an error: undo whatever was started (temporary files, workers). The export
  // is then reported as failed.
  virtual void abort_export() {}

  // Reports the end of an export to the delegate. May free this object: return right after.
  void finish_export(bool target_exists);
  // Whether a file (or link) was at the target when the export began: the user's earlier file,
  // which the export replaces, unlike one that appears at that name while it runs.
  bool target_existed() const { return m_target_existed; }
  void set_last_error(const QString& error) { m_last_error = error; }
  // Replaces every occurrence of each pair's first text by its second, pair after pair (the
  // escaping of the exporters: the order matters).
  static QString replace_in_order(QString text,
                                  std::initializer_list<std::pair<const char*, const char*>> pairs);
  // Writes text to path as UTF-8 without a byte-order mark, replacing the file in one step;
  // raises TznExportError when it cannot.
  static void save_utf8_file(const QString& path, const QString& text);

 private:
  void walk(const QString& content, const QString& file_name);
  // The runs of the line's text, the part [begin, end) of the line, as the editor styles them.
  void write_runs(const QString& line, const TznMarkdownLineStyle& style, int begin, int end, const QString& kind);

  IznExportDelegate* m_delegate = nullptr;
  QString m_last_error;
  QString m_target_file;
  bool m_target_existed = false;
  bool m_running = false;  // from export_content to the report of its end
};
