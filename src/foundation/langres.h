// The interface texts in English and Simplified Chinese, keyed by short names.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

class QWidget;

// One immutable table of texts, in the order of its definition.
struct TznLangTable {
  struct Entry {
    const char* key;
    const char* text;  // UTF-8
  };
  explicit TznLangTable(const QList<Entry>& entries);
  QString value(const QString& key, bool* found = nullptr) const;
  QStringList keys() const { return m_keys; }

 private:
  QStringList m_keys;
  QHash<QString, QString> m_texts;
};

// The two tables as written (used to build TznLangTable and by the tests).
QList<TznLangTable::Entry> lang_entries_eng();
QList<TznLangTable::Entry> lang_entries_zhcn();

class TznLangRes {
 public:
  TznLangRes();  // builds both tables and applies the language preference

  // The text of a key in the current language, else in English, else the empty text. Safe on
  // any thread, also while the language switches.
  QString get(const QString& key) const;
  // Chinese when the language preference is "zh_cn" in any case, else English. Main thread.
  void apply_lang();
  // Relabels the form's push buttons, labels and check boxes that have a text under
  // "<form class>_<component name>_Caption". The form class is the form's object name, or
  // its class name when the object name is empty. Main thread.
  void apply_on_form(QWidget* form) const;

  const TznLangTable& eng() const { return *m_eng; }
  const TznLangTable& zhcn() const { return *m_zhcn; }

 private:
  std::unique_ptr<const TznLangTable> m_eng;
  std::unique_ptr<const TznLangTable> m_zhcn;
  std::atomic<const TznLangTable*> m_dict;  // one of the two tables above
};

TznLangRes* lang_res();
void free_lang_res();

// The text of a key (written in ASCII) in the current language: lang_res()->get.
QString text_of(const char* key);

// Fills "%s" and "%d" in order with the arguments, as plain text: an argument is never read
// for placeholders. "%%" gives "%"; placeholders without an argument stay as they are.
QString format_text(const QString& pattern, const QStringList& args);
