/*
 * Looks up interface texts by key in an English and a Chinese table and writes them onto a form's
 * widgets. The shared object holds both tables, and an atomic pointer names the current one. That
 * choice is made from the language option only when apply_lang runs, so a changed option has no
 * effect until it is called again. Pointers from lang_res dangle after free_lang_res, so users
 * must have finished by then.
 */
#include "foundation/langres.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <atomic>

#include "foundation/options.h"
#include "foundation/thread.h"

namespace {
// Workers (the folder load) look texts up: the first call may come from any thread.
std::atomic<TznLangRes*> g_lang_res{nullptr};
}  // namespace

TznLangTable::TznLangTable(const QList<Entry>& entries) {
  m_keys.reserve(entries.size());
  m_texts.reserve(entries.size());
  for (const Entry& e : entries) {
    const QString k = QString::fromLatin1(e.key);
    Q_ASSERT_X(!m_texts.contains(k), "TznLangTable", e.key);  // a key twice is a fault of the table
    m_keys.append(k);
    m_texts.insert(k, QString::fromUtf8(e.text));
  }
}

QString TznLangTable::value(const QString& key, bool* found) const {
  const auto it = m_texts.constFind(key);
  if (found) *found = it != m_texts.constEnd();
  return it != m_texts.constEnd() ? *it : QString();
}

TznLangRes::TznLangRes()
    : m_eng(new TznLangTable(lang_entries_eng())), m_zhcn(new TznLangTable(lang_entries_zhcn())), m_dict(m_eng.get()) {
  apply_lang();
}

// Both tables live as long as this object and never change; a language switch only swaps
// which one is current, so a worker's lookup always reads one whole table.
QString TznLangRes::get(const QString& key) const {
  bool found = false;
  const QString text = m_dict.load(std::memory_order_acquire)->value(key, &found);
  // A key present with an empty text counts as found and does not fall back to English;
  // apply_on_form then leaves that widget's caption unchanged.
  if (found) return text;
  return m_eng->value(key);
}

void TznLangRes::apply_lang() {
  const bool chinese = option()->language().toLower() == QLatin1String("zh_cn");
  m_dict.store(chinese ? m_zhcn.get() : m_eng.get(), std::memory_order_release);
}

void TznLangRes::apply_on_form(QWidget* form) const {
  if (!form) return;
  const QString form_class =
      form->objectName().isEmpty() ? QString::fromLatin1(form->metaObject()->className()) : form->objectName();
  const QList<QWidget*> children = form->findChildren<QWidget*>();
  for (QWidget* w : children) {
    if (w->objectName().isEmpty()) continue;
    // A form named Main with a button named ok gives the key Main_ok_Caption.
    const QString text = get(form_class + QLatin1Char('_') + w->objectName() + QStringLiteral("_Caption"));
    if (text.isEmpty()) continue;
    if (auto* b = qobject_cast<QPushButton*>(w))
      b->setText(text);
    else if (auto* l = qobject_cast<QLabel*>(w))
      l->setText(text);
    else if (auto* c = qobject_cast<QCheckBox*>(w))
      c->setText(text);
  }
}

TznLangRes* lang_res() { return made_once(g_lang_res); }

void free_lang_res() { delete g_lang_res.exchange(nullptr, std::memory_order_acq_rel); }

QString text_of(const char* key) { return lang_res()->get(QString::fromLatin1(key)); }

// Fills placeholders in one pass, so a percent sign inside an argument is not expanded again. With
// the single argument 5, "%d of %s, 10%%" becomes "5 of %s, 10%": placeholders without an argument
// stay as written, and surplus arguments are dropped.
QString format_text(const QString& pattern, const QStringList& args) {
  QString out;
  out.reserve(pattern.size());
  qsizetype next = 0;
  for (qsizetype i = 0; i < pattern.size(); ++i) {
    const QChar ch = pattern.at(i);
    if (ch == QLatin1Char('%') && i + 1 < pattern.size()) {
      const QChar spec = pattern.at(i + 1);
      if (spec == QLatin1Char('%')) {
        out += QLatin1Char('%');
        ++i;
        continue;
      }
      if ((spec == QLatin1Char('s') || spec == QLatin1Char('d')) && next < args.size()) {
        out += args.at(next++);
        ++i;
        continue;
      }
    }
    out += ch;
  }
  return out;
}
