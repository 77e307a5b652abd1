/*
 * Handles the files of the export tests, runs an exporter through to its bytes, and reduces text
 * and pandoc's JSON tree to comparable words. pandoc_text flattens the tree into one string, and
 * words_of splits a string at white space and undoes smart punctuation, so neither spacing nor
 * quote style affects a comparison.
 */
#include "export/export_test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include "common/test_support.h"

namespace exporttest {

QString out_path(const QString& name) { return testsupport::test_root() + QStringLiteral("/tmp/") + name; }

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray read_file(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed ASSERT leaves only this function; the calling test runs on.
void write_file(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// The export must finish inside export_content: the recorder is checked straight after, with no
// waiting.
QByteArray export_to_bytes(TznExport& exporter, const QString& content) {
  FinishRecorder rec;
  exporter.set_delegate(&rec);
  const QString path = out_path(QStringLiteral("out.export"));
  // A file left by an earlier call would otherwise pass for this export's result.
  QFile::remove(path);
  exporter.export_content(content, path);
  EXPECT_EQ(rec.calls, 1);
  EXPECT_TRUE(rec.target_exists) << exporter.last_error().toStdString();
  EXPECT_EQ(rec.exporter, &exporter);
  // The recorder is a local, so the exporter must not keep a pointer to it.
  exporter.set_delegate(nullptr);
  return read_file(path);
}

// The typographic characters that pandoc's reader makes of plain ones ("smart" quotes, dashes
// and dots), back to those: both sides of a comparison go through it.
static QString plain_punctuation(QString word) {
  word.replace(QChar(0x2018), u'\'').replace(QChar(0x2019), u'\'');
  word.replace(QChar(0x201C), u'"').replace(QChar(0x201D), u'"');
  word.replace(QChar(0x2014), QLatin1String("---")).replace(QChar(0x2013), QLatin1String("--"));
  word.replace(QChar(0x2026), QLatin1String("..."));
  return word;
}

QStringList words_of(const QString& text) {
  QStringList words;
  QString word;
  for (const QChar c : text) {
    if (!c.isSpace()) {
      word += c;
    } else if (!word.isEmpty()) {
      words << plain_punctuation(word);
      word.clear();
    }
  }
  if (!word.isEmpty()) words << plain_punctuation(word);
  return words;
}

void pandoc_text(const QJsonValue& v, QString& out) {
  if (v.isArray()) {
    for (const QJsonValue& x : v.toArray()) pandoc_text(x, out);
    return;
  }
  if (!v.isObject()) return;
  const QJsonObject o = v.toObject();
  // The document root has no "t"; only its blocks are read, not its metadata.
  if (!o.contains(QLatin1String("t"))) {
    pandoc_text(o.value(QLatin1String("blocks")), out);
    return;
  }
  const QString t = o.value(QLatin1String("t")).toString();
  const QJsonValue c = o.value(QLatin1String("c"));
  static const QStringList blocks = {"Plain", "Para", "LineBlock", "CodeBlock", "RawBlock", "BlockQuote",
                                     "OrderedList", "BulletList", "DefinitionList", "Header", "HorizontalRule",
                                     "Table", "Div", "Figure"};
  // Blanks around a block keep neighbours apart: paragraphs "a" and "b" give " a  b ", not "ab".
  if (blocks.contains(t)) out += u' ';
  if (t == QLatin1String("Str")) {
    out += c.toString();
  } else if (t == QLatin1String("Space") || t == QLatin1String("SoftBreak") || t == QLatin1String("LineBreak")) {
    out += u' ';
  } else if (t == QLatin1String("Code") || t == QLatin1String("CodeBlock") || t == QLatin1String("Math")) {
    // Element 0 holds attributes or the math type, element 1 the literal text.
    out += c.toArray().at(1).toString();
  } else if (t == QLatin1String("Link") || t == QLatin1String("Image") || t == QLatin1String("Cite")) {
    pandoc_text(c.toArray().at(1), out);
  } else if (t == QLatin1String("Quoted")) {
    const QChar q = c.toArray().at(0).toObject().value(QLatin1String("t")).toString() == QLatin1String("DoubleQuote")
                        ? QChar(u'"')
                        : QChar(u'\'');
    out += q;
    pandoc_text(c.toArray().at(1), out);
    out += q;
  } else if (t != QLatin1String("RawInline") && t != QLatin1String("RawBlock")) {
    // Numbers and bare strings, such as a header's level and identifier, add nothing in the
    // recursion.
    pandoc_text(c, out);
  }
  if (blocks.contains(t)) out += u' ';
}

}  // namespace exporttest
