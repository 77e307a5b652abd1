#include "store/sheet.h"

#include <QtDebug>
#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/delay.h"
#include "foundation/markdown_utils.h"
#include "foundation/messages.h"
#include "foundation/thread.h"
#include "platform/sqlite3/sqlite3_wrapper.h"
#include "store/db.h"
#include "store/sheets.h"
#include "store/sync_requests.h"

namespace {
TznSaveFailureHandler g_save_failure_handler;
bool g_saves_failing = false;  // told already; cleared by the next save that succeeds

void save_failed(const QString& reason) {
  if (g_saves_failing) return;
  g_saves_failing = true;
  if (g_save_failure_handler) g_save_failure_handler(reason);
}
}  // namespace

void set_save_failure_handler(TznSaveFailureHandler handler) {
  g_save_failure_handler = std::move(handler);
  g_saves_failing = false;
}

TznSheet::TznSheet(const QString& guid, const QString& group, const QString& original_group, int rank,
                   int original_rank, int pos, int scroll_pos, int version, const QDateTime& update_time,
                   const QDateTime& create_time)
    : m_guid(guid),
      m_group(group),
      m_original_group(original_group),
      m_rank(rank),
      m_original_rank(original_rank),
      m_pos(pos),
      m_scroll_pos(scroll_pos),
      m_update_time(update_time),
      m_create_time(create_time),
      m_version(version) {}

TznSheet::~TznSheet() = default;  // the context goes with its pending calls

void TznSheet::set_content(const QString& content) {
  m_text_of = nullptr;
  m_saved_known = false;
  m_content = content;
  m_content_loaded = true;
  m_empty = content.isEmpty();
  m_summary.reset();
}

void TznSheet::set_card(bool empty, QList<TznSheetSummaryPara> summary) {
  m_text_of = nullptr;
  m_saved_known = false;
  m_content.clear();
  m_content_loaded = false;
  m_empty = empty;
  m_summary = std::move(summary);
}

const QString& TznSheet::content() const {
  take_edited_text();
  if (!m_content_loaded) {
    m_content = db()->load_sheet_content(m_guid);
    m_content_loaded = true;
  }
  return m_content;
}

QObject* TznSheet::delay_context() {
  if (!m_delay_context) m_delay_context = std::make_unique<QObject>();
  return m_delay_context.get();
}

// ---------------------------------------------------------------- editing and saving

void TznSheet::take_edited_text() const {
  // The giver belongs to the main thread (the editor); a reader elsewhere sees the text taken last.
  if (!m_text_of || !TznThread::is_in_main_thread()) return;
  m_content = std::exchange(m_text_of, nullptr)();
  m_content_loaded = true;
}

void TznSheet::real_edited(const QString& content, int edited_pos) {
  m_text_of = nullptr;
  m_content = content;  // the old summary stays until it is rebuilt
  m_empty = content.isEmpty();
  edited(edited_pos);
}

void TznSheet::real_edited(std::function<QString()> text_of, bool empty, int edited_pos) {
  m_text_of = std::move(text_of);
  m_empty = empty;
  edited(edited_pos);
}

void TznSheet::edited(int edited_pos) {
  m_content_loaded = true;
  m_modified = true;
  m_update_time = QDateTime::currentDateTime();
  QObject* ctx = delay_context();
  if (edited_pos <= kSummaryChars) {
    const auto key = TznDelay::method_key(&TznSheet::summary_changed);
    delay().cancel_keyed(ctx, key);
    delay().run_keyed(ctx, key, [this] { summary_changed(); }, kSummaryDelayMs);
  }
  const auto key = TznDelay::method_key(&TznSheet::save_content);
  delay().cancel_keyed(ctx, key);
  delay().run_keyed(ctx, key, [this] { save_content(); }, kSaveDelayMs);
}

bool TznSheet::save_content() {
  if (m_delay_context) delay().cancel_keyed(m_delay_context.get(), TznDelay::method_key(&TznSheet::save_content));
  if (!m_modified) return true;
  take_edited_text();
  // Edits that came back to the text this object wrote last (a fold, an undone burst): the
  // store holds it already, only the positions may have moved.
  if (m_saved_known && m_content == m_saved_content) {
    m_modified = false;
    save_pos();
    return true;
  }
  TznContentSave outcome = TznContentSave::saved;
  QString kept_as;
  try {
    outcome = db()->update_sheet_content(m_guid, m_content, m_update_time, m_pos, m_scroll_pos);
    // The service deleted the sheet while it was edited: the text becomes a new sheet.
    if (outcome == TznContentSave::row_missing) kept_as = db()->keep_text_of_missing_sheet(m_group, m_content);
  } catch (const ESQLite3Error& e) {
    // The edit is still only here: keep it marked, so that it is not dropped as saved, and try
    // again until the store takes it (space comes back, the lock goes), even if no key follows.
    qWarning("sheets: saving %s failed: %s", qPrintable(m_guid), qPrintable(e.message()));
    delay().run_keyed(delay_context(), TznDelay::method_key(&TznSheet::save_content), [this] { save_content(); },
                      kRetryDelayMs);
    save_failed(e.message());
    return false;
  }
  g_saves_failing = false;
  m_modified = false;
  m_saved_known = outcome == TznContentSave::saved;
  if (m_saved_known) m_saved_content = m_content;  // shared, no copy
  switch (outcome) {
    case TznContentSave::row_deleted:
      return true;  // deleted here on purpose: the edit goes with it
    case TznContentSave::row_missing:
      qWarning("sheets: %s was deleted elsewhere; the edit was kept as %s", qPrintable(m_guid), qPrintable(kept_as));
      TznSheets::content_saved(kept_as, true);
      break;
    case TznContentSave::conflict_copy:
    case TznContentSave::saved:
      TznSheets::content_saved(m_guid, outcome == TznContentSave::conflict_copy);
      break;
  }
  message_bus().post_message(MSG_SHEET_CONTENT_SAVED);
  return true;
}

void TznSheet::save_pos() {
  // Only where the caret stood: when the store refuses it (a full disk) it is given up, so that
  // the saves that follow (the pending edits of other sheets) still run.
  store_or_give_up("storing a sheet's positions", [this] { db()->update_sheet_pos(m_guid, m_pos, m_scroll_pos); });
}

void TznSheet::save_for_close() {
  if (m_modified) {
    if (save_content()) request_sync(&IznSyncRequests::set_need_sync_single_sheet);
  } else {
    save_pos();
  }
}

// ---------------------------------------------------------------- summary

QStringList split_sheet_lines(QStringView text) {
  QStringList lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c != u'\r' && c != u'\n') continue;
    lines.append(text.mid(start, i - start).toString());
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  lines.append(text.mid(start).toString());
  return lines;
}

void TznSheet::build_summary() { m_summary = card_summary::build(content()); }

QList<TznSheetSummaryPara> card_summary::build(QStringView content) {
  QList<TznSheetSummaryPara> paras;
  if (content.isEmpty()) return paras;
  int headings = 0;
  qsizetype plain = -1;  // index of the current plain paragraph
  // The card shows the first kSummaryChars units, one fewer when the cut would split a surrogate
  // pair: a lone half does not survive the store's UTF-8, and the card kept there must equal the
  // summary made here from the sheet's text.
  qsizetype cut = std::min<qsizetype>(content.size(), TznSheet::kSummaryChars);
  if (cut > 0 && cut < content.size() && content[cut - 1].isHighSurrogate() && content[cut].isLowSurrogate()) --cut;
  for (const QString& line : split_sheet_lines(content.left(cut))) {
    if (line.isEmpty()) continue;
    if (headings < 2 && TznMarkdownUtils::is_heading(line) > 0) {
      paras.append({TznMarkdownUtils::text_without_markup(line, true), true});
      plain = -1;
      ++headings;
    } else if (plain >= 0) {
      paras[plain].text += QLatin1Char(' ') + TznMarkdownUtils::text_without_markup(line, true);
    } else {
      paras.append({TznMarkdownUtils::text_without_markup(line), false});
      plain = paras.size() - 1;
    }
  }
  return paras;
}

// The stored form: the prefix, "e" for an empty text or "t", then one line per paragraph,
// "b" (heading) or "p" and the text with backslash, CR and LF escaped.
QString card_summary::encode(QStringView content) {
  QString out = QLatin1String(kPrefix) + (content.isEmpty() ? QLatin1Char('e') : QLatin1Char('t'));
  for (const TznSheetSummaryPara& p : build(content)) {
    out += QLatin1Char('\n');
    out += p.bold ? QLatin1Char('b') : QLatin1Char('p');
    for (const QChar c : p.text) {
      if (c == u'\\') out += QLatin1String("\\\\");
      else if (c == u'\n') out += QLatin1String("\\n");
      else if (c == u'\r') out += QLatin1String("\\r");
      else out += c;
    }
  }
  return out;
}

bool card_summary::decode(const QString& stored, bool& empty, QList<TznSheetSummaryPara>& paras) {
  return decode_utf8(stored.toUtf8(), empty, paras);
}

// The marks and escapes are ASCII, which never occurs inside a longer UTF-8 sequence: the bytes
// are split as they are and each paragraph decoded once.
bool card_summary::decode_utf8(QByteArrayView stored, bool& empty, QList<TznSheetSummaryPara>& paras) {
  paras.clear();
  const qsizetype head = qsizetype(sizeof(kPrefix)) - 1;
  if (stored.size() < head + 1 || !stored.startsWith(QByteArrayView(kPrefix, head))) return false;
  const char kind = stored.at(head);
  if (kind != 'e' && kind != 't') return false;
  empty = kind == 'e';
  const char* const data = stored.data();
  const qsizetype size = stored.size();
  QByteArray unescaped;
  qsizetype i = head + 1;
  while (i < size) {
    if (data[i] != '\n' || i + 1 >= size) return false;
    const char mark = data[i + 1];
    if (mark != 'b' && mark != 'p') return false;
    const qsizetype begin = i + 2;
    const void* line_end = begin < size ? std::memchr(data + begin, '\n', size_t(size - begin)) : nullptr;
    const qsizetype end = line_end ? static_cast<const char*>(line_end) - data : size;
    TznSheetSummaryPara para;
    para.bold = mark == 'b';
    const QByteArrayView text(data + begin, end - begin);
    if (!std::memchr(text.data(), '\\', size_t(text.size()))) {
      para.text = QString::fromUtf8(text);
    } else {
      unescaped.clear();
      for (qsizetype k = 0; k < text.size(); ++k) {
        char c = text.at(k);
        if (c == '\\') {
          if (++k >= text.size()) return false;
          c = text.at(k);
          if (c == 'n') c = '\n';
          else if (c == 'r') c = '\r';
          else if (c != '\\') return false;
        }
        unescaped += c;
      }
      para.text = QString::fromUtf8(unescaped);
    }
    paras.append(std::move(para));
    i = end;
  }
  return true;
}

const QList<TznSheetSummaryPara>& TznSheet::summary() {
  if (!m_summary) build_summary();
  return *m_summary;
}

void TznSheet::summary_changed() {
  build_summary();
  message_bus().post_message(MSG_SHEET_SUMMARY_CHANGED, TznStringDict{{QStringLiteral("guid"), m_guid}});
}

void TznSheet::free_summary() { m_summary.reset(); }
