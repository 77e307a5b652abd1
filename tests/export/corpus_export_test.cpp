// Real documents that nobody here wrote (tests/fixtures/corpus, with their licences), each
// loaded as a sheet: the editor shows its words, and every export read back by pandoc (the
// Markdown, the HTML page that the PDF and the image render, the DOCX) gives the same words in
// the same order.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include "common/test_support.h"
#include "editor/rv_editor.h"
#include "export/export_docx.h"
#include "export/export_html.h"
#include "export/export_markdown.h"
#include "export/export_test_support.h"

using namespace exporttest;

namespace {

QString corpus_dir() { return testsupport::source_dir() + QStringLiteral("/tests/fixtures/corpus"); }

std::vector<std::string> corpus_files() {
  std::vector<std::string> names;
  for (const QString& n : QDir(QStringLiteral(VELLO_SOURCE_DIR "/tests/fixtures/corpus")).entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name))
    names.push_back(n.toStdString());
  return names;
}

// Whether the editor shows a style's characters as text of the sheet: marks, escapes and block
// prefixes are markup (shown in the markup colours, and never written by an export), and what
// the editor dims as a comment is left out of every export.
bool shown(int style) {
  switch (style) {
    case TS_BOLD_FLAG: case TS_ITALIC_FLAG: case TS_ESCAPE_FLAG: case TS_CODE_FLAG: case TS_COMMENT_FLAG:
    case TS_DELETE_FLAG: case TS_MARKED_FLAG: case TS_PENDING_FLAG: case TS_QUOTE_FLAG: case TS_CODEBLOCK_FLAG:
    case TS_COMMENTBLOCK_FLAG: case TS_OLIST_NUMBER: case TS_ULIST_FLAG: case TS_HIDDEN: case TS_SEPARATOR:
    case TS_COMMENT:
      return false;
    default:
      return !(style >= TS_HEADING1_FLAG && style <= TS_HEADING6_FLAG);
  }
}

// The words of the sheet as the editor shows them, comment blocks left out (no export writes
// them). pandoc reads the page's code lines, each a paragraph of the preformatted block, as one
// text without breaks: with join_code_lines the editor's code lines are joined the same way.
QStringList editor_words(const QString& content, bool join_code_lines) {
  TznRVEditor e;
  e.resize(700, 420);
  e.theme_changed();
  e.begin_update();
  e.clear_all();
  e.load_content(content);
  e.end_update(true);
  const auto& d = e.doc();
  QString text;
  bool prev_code = false;
  for (int p = 0; p < d.para_count(); ++p) {
    const int first = d.para_first_item(p), last = d.para_last_item(p);
    const int kind = d.get_item_style(first);
    if (kind == TS_COMMENTBLOCK_FLAG) continue;
    const bool code = kind == TS_CODEBLOCK_FLAG;
    if (!(join_code_lines && code && prev_code)) text += u' ';
    for (int i = first; i <= last; ++i)
      if (shown(d.get_item_style(i))) text += d.get_item_text(i);
    prev_code = code;
  }
  return words_of(text);
}

// The words pandoc reads from the input (a file, or bytes on its standard input); empty with a
// message when it fails.
QStringList pandoc_words(const QString& from, const QByteArray& input, const QString& file, std::string& error) {
  QProcess p;
  QStringList args = {QStringLiteral("-f"), from, QStringLiteral("-t"), QStringLiteral("json")};
  if (!file.isEmpty()) args << file;
  p.start(QStringLiteral("pandoc"), args);
  if (!p.waitForStarted(30000)) {
    error = "pandoc did not start";
    return {};
  }
  p.write(input);
  p.closeWriteChannel();
  if (!p.waitForFinished(120000) || p.exitCode() != 0) {
    error = "pandoc failed: " + p.readAllStandardError().toStdString();
    return {};
  }
  QString text;
  pandoc_text(QJsonDocument::fromJson(p.readAllStandardOutput()).object(), text);
  return words_of(text);
}

// Where two word lists part, with the words around it on both sides; empty when they agree.
std::string first_difference(const QStringList& shown_words, const QStringList& read) {
  qsizetype i = 0;
  while (i < shown_words.size() && i < read.size() && shown_words[i] == read[i]) ++i;
  if (i == shown_words.size() && i == read.size()) return {};
  const qsizetype from = std::max<qsizetype>(0, i - 8);
  return "at word " + std::to_string(i) + "\n  editor: " + shown_words.mid(from, 20).join(u' ').toStdString() +
         "\n  export: " + read.mid(from, 20).join(u' ').toStdString();
}

class CorpusExport : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusExport, EveryExportHoldsTheWordsTheEditorShows) {
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("pandoc")).isEmpty())
      << "pandoc is needed (scripts/setup.sh installs it)";
  QFile f(corpus_dir() + u'/' + QString::fromStdString(GetParam()));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString sheet = QString::fromUtf8(f.readAll());
  const QStringList shown_words = editor_words(sheet, false);
  ASSERT_GT(shown_words.size(), 100);
  std::string error;

  TznExportMarkdown md;
  const QStringList from_markdown =
      pandoc_words(QStringLiteral("markdown-yaml_metadata_block"), export_to_bytes(md, sheet), QString(), error);
  EXPECT_EQ(first_difference(shown_words, from_markdown), "") << "Markdown " << error;

  TznExportHTML html;
  const QStringList from_html = pandoc_words(QStringLiteral("html"), export_to_bytes(html, sheet), QString(), error);
  EXPECT_EQ(first_difference(editor_words(sheet, true), from_html), "") << "HTML " << error;

  TznExportDocX docx;
  const QString docx_file = out_path(QStringLiteral("corpus.docx"));
  FinishRecorder rec;
  docx.set_delegate(&rec);
  docx.export_content(sheet, docx_file);
  ASSERT_TRUE(rec.target_exists) << docx.last_error().toStdString();
  const QStringList from_docx = pandoc_words(QStringLiteral("docx"), QByteArray(), docx_file, error);
  EXPECT_EQ(first_difference(shown_words, from_docx), "") << "DOCX " << error;
}

INSTANTIATE_TEST_SUITE_P(Documents, CorpusExport, ::testing::ValuesIn(corpus_files()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name;
                           for (const char c : info.param.substr(0, info.param.size() - 3))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
