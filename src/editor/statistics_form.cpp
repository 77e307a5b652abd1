/*
 * Counts the words and characters of stored sheets, derives a reading time and shows all three in
 * a small frameless window. update_statistics numbers each request, reads and counts on a worker
 * and sends the figures to the main thread, where show_result drops outdated ones and lays the
 * labels out again. The on-top state and the position are kept in the info store, read when the
 * window is shown and written when it closes. The functions at the end reach the window through
 * the navigation registry, which makes it with the factory installed here.
 */
#include "editor/statistics_form.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMutex>
#include <QPainter>
#include <QScreen>
#include <cmath>

#include "foundation/geometry.h"
#include "foundation/info_store.h"
#include "foundation/langres.h"
#include "foundation/markdown_utils.h"
#include "foundation/messages.h"
#include "foundation/options.h"
#include "foundation/text_utils.h"
#include "foundation/theme.h"
#include "foundation/thread.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"
#include "platform/window_stacking.h"
#include "store/sheets.h"

namespace {

const QString kPosKey = QStringLiteral("statistics_window_pos");
const QString kOntopKey = QStringLiteral("statistics_window_ontop");

// White space, separators, punctuation and symbols; up to U+00FF by the Latin-1 classes.
bool is_breaking(char16_t u) {
  // These must be caught before the switch: tab to carriage return, U+0085 and the soft hyphen are
  // control or format characters there, and U+0020 and U+00A0 would fail its test for separators.
  if ((u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0xAD) return true;
  switch (QChar(u).category()) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return u > 0xFF;
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
    case QChar::Symbol_Math:
    case QChar::Symbol_Currency:
    case QChar::Symbol_Modifier:
    case QChar::Symbol_Other:
      return true;
    default:
      return false;
  }
}

// Quotes, apostrophes, dashes and the bullet sit inside words: they neither end nor start one.
bool is_passed_over(char16_t u) {
  switch (u) {
    case 0x2018: case 0x2019: case 0x201C: case 0x201D: case 0x2022:
    case 0x0027: case 0x2014: case 0x0022: case 0x002D:
      return true;
    default:
      return false;
  }
}

// A word is open while pending is set and is counted when a breaking character or the end closes
// it. "don't stop" gives 2: the apostrophe is skipped, the space closes the first word and the end
// closes the second.
quint32 count_run_words(const QString& text) {
  quint32 words = 0;
  bool pending = false;
  for (const QChar ch : text) {
    const char16_t u = ch.unicode();
    // Skipped before any other test, because is_breaking would report the hyphen and the quotes as
    // punctuation. So "well-known" is one word.
    if (is_passed_over(u)) continue;
    const bool breaking = is_breaking(u);
    if (pending && breaking) {
      ++words;
      pending = false;
    } else if (u > 0x200) {
      // A character above U+0200 that gets here counts as a word by itself, and an open word
      // before it is closed and counted too. "ab" followed by two Chinese characters gives 3.
      ++words;
      if (pending) ++words;
      pending = false;
    } else if (!breaking) {
      pending = true;
    }
  }
  // Counts a word that runs up to the end of the text.
  if (pending) ++words;
  return words;
}

// Guards the flag below, so that the factory is installed once even if several threads ask for it.
QMutex g_factory_mutex;
bool g_factory_installed = false;

}  // namespace

// ---------------------------------------------------------------- counting

void TStatisticsForm::count_content(const QString& text, quint32& chars, quint32& words) {
  // The results are reset first; they do not add to what the caller passed in.
  chars = 0;
  words = 0;
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (const QString& line : lines) {
    QString para_flag;
    const QString rest = strip_control_chars(TznMarkdownUtils::text_without_para_markup(line, para_flag));
    // Paragraphs with either of these flags, or with no text left after their markup, add nothing.
    if (para_flag == QLatin1String("%% ") || para_flag == QLatin1String("---") || rest.isEmpty()) continue;
    for (const TznMarkdownTextItem& run : TznMarkdownUtils::process_line_text(rest)) {
      // Markup characters, deleted text and comments are left out of both figures.
      if (run.format.endsWith(QLatin1String("flag")) || run.delete_ || run.comment ||
          run.format == QLatin1String("comment") || run.format == QLatin1String("delete"))
        continue;
      // Counts UTF-16 units, blanks included; line feeds are gone since the split.
      chars += quint32(run.text.size());
      // A link is one word whatever its length, though its characters all count. Other runs are
      // counted separately, so a word still open at the end of a run is closed there.
      words += run.format == QLatin1String("url") ? 1 : count_run_words(run.text);
    }
  }
}

QString TStatisticsForm::reading_time(quint32 words, int words_per_minute) {
  // 500 words at 300 per minute are 100 seconds, shown as "01:40". A speed of zero or less is
  // taken as 1, which avoids a division by zero.
  const qint64 seconds = std::llrint(double(words) / (double(std::max(1, words_per_minute)) / 60.0));  // halves to even
  const qint64 hours = seconds / 3600;
  const qint64 minutes = (seconds - hours * 3600) / 60;
  const qint64 secs = seconds - hours * 3600 - minutes * 60;
  QString s;
  // Hours appear only when there are any, without padding: 20000 words at 200 per minute are 6000
  // seconds, shown as "1:40:00".
  if (hours > 0) s = QString::number(hours) + QLatin1Char(':');
  return s + QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(secs, 2, 10, QLatin1Char('0'));
}

QRect TStatisticsForm::usable_stored_rect(const QRect& r, const QRect& work) {
  // Left and top must be above 0, and the corner must lie more than 50 pixels before the right and
  // bottom edges. In a work area of 1920 by 1080 at the origin, left may be at most 1869 and top
  // at most 1029.
  if (r.left() > 0 && r.top() > 0 && r.width() > 0 && r.height() > 0 && r.left() < work.left() + work.width() - 50 &&
      r.top() < work.top() + work.height() - 50)
    return r;
  return QRect();
}

// ---------------------------------------------------------------- the window

TStatisticsForm::TStatisticsForm(QWidget* owner) : TznBaseForm(owner) {
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  // Without tracking, Qt sends move events only while a button is held, and the corner buttons
  // would not light up under the pointer.
  setMouseTracking(true);
}

QLabel* TStatisticsForm::new_label() {
  auto* l = new QLabel(this);
  l->setTextFormat(Qt::PlainText);
  l->setFont(ui_font(10, this));
  l->installEventFilter(this);  // a press on a label drags the window like one on its surface
  return l;
}

void TStatisticsForm::do_init() {
  set_show_close(false);
  // do_ppi_changed and show_result test only this label, so the six must be made and dropped
  // together.
  m_lbl_word_count = new_label();
  m_lbl_words = new_label();
  m_lbl_char_count = new_label();
  m_lbl_chars = new_label();
  m_lbl_time = new_label();
  m_lbl_readingtime = new_label();
  m_ontop = info_store()->load_info_bool(kOntopKey, true);
  // The captions are there before the first count returns.
  m_lbl_words->setText(lang_res()->get(QStringLiteral("statistics_words")));
  m_lbl_chars->setText(lang_res()->get(QStringLiteral("statistics_chars")));
  m_lbl_readingtime->setText(lang_res()->get(QStringLiteral("reading_time")));
  // Comes last because it measures the label texts to size the window.
  do_ppi_changed();
}

void TStatisticsForm::do_uninit() {
  for (QLabel* l : {m_lbl_word_count, m_lbl_words, m_lbl_char_count, m_lbl_chars, m_lbl_time, m_lbl_readingtime})
    delete l;
  // The pointers must become null: a count still under way can call show_result afterwards, and
  // that test is what stops it.
  m_lbl_word_count = m_lbl_words = m_lbl_char_count = m_lbl_chars = m_lbl_time = m_lbl_readingtime = nullptr;
}

void TStatisticsForm::do_theme_changed() {
  TznColors* c = colors();
  m_color = c->statistics_background();
  QPalette pal = palette();
  pal.setColor(QPalette::Window, m_color);
  setPalette(pal);
  auto paint = [](QLabel* l, const QColor& color) {
    // The colours may be set while the labels do not exist.
    if (!l) return;
    QPalette lp = l->palette();
    lp.setColor(QPalette::WindowText, color);
    l->setPalette(lp);
  };
  for (QLabel* l : {m_lbl_word_count, m_lbl_char_count, m_lbl_time}) paint(l, c->statistics_number());
  for (QLabel* l : {m_lbl_words, m_lbl_chars, m_lbl_readingtime}) paint(l, c->statistics_text());
  update();
}

void TStatisticsForm::do_ppi_changed() {
  // Without labels there is nothing to lay out.
  if (!m_lbl_word_count) return;
  const QList<QLabel*> numbers{m_lbl_word_count, m_lbl_char_count, m_lbl_time};
  const QList<QLabel*> captions{m_lbl_words, m_lbl_chars, m_lbl_readingtime};
  for (QLabel* l : numbers) l->setFont(ui_font(14, this));
  for (QLabel* l : captions) l->setFont(ui_font(10, this));
  int widest = 0;
  for (QLabel* l : numbers + captions) {
    l->adjustSize();
    widest = std::max(widest, l->width());
  }
  // At least 120 units wide, else the widest label with 15 on each side: at scale 1, a label of
  // 100 gives 130 and one of 60 gives 120.
  const int w = std::max(scale(120), widest + scale(30));
  set_client_size(w, scale(215));
  int y = scale(18);
  const QList<QLabel*> order{m_lbl_word_count, m_lbl_words, m_lbl_char_count, m_lbl_chars, m_lbl_time, m_lbl_readingtime};
  for (int i = 0; i < order.size(); ++i) {
    QLabel* l = order[i];
    if (i == 2 || i == 4) y += scale(22);
    l->move((w - l->width()) / 2, y);
    y += l->height();
  }
  // The close button sits in the top right corner and so depends on the new width. Painting and
  // mouse handling both use these two rectangles.
  m_close_rect = QRectF(w - scale(18), 0, scale(18), scale(18));
  m_ontop_rect = QRectF(0, 0, scale(18), scale(18));
  update();
}

// The recount ends in show_result, which fetches the captions in the new language and adapts the
// layout to them.
void TStatisticsForm::do_language_changed() { update_statistics(m_sheets); }

void TStatisticsForm::do_message(int msg, qintptr, qintptr) {
  switch (msg) {
    case MSG_READING_SPEED_CHANGED:
    case MSG_SHEET_RELOADED:
    case MSG_SHEET_SET:
    case MSG_SHEET_CONTENT_SAVED:
      update_statistics(m_sheets);
      break;
    default:
      break;
  }
}

void TStatisticsForm::update_statistics(const TznStringArray& sheet_guids) {
  m_sheets = sheet_guids;
  // Raised on the calling thread before the worker starts, so every count already under way is
  // outdated from here on.
  const quint64 generation = ++m_generation;
  QPointer<TStatisticsForm> self(this);
  // The worker gets its own copy of the list and must not touch the window; self is tested and
  // used only in the inner function, on the main thread.
  TznThread::execute_in_thread([self, generation, sheet_guids] {
    TznSheets* model = sheet_model();
    // Without a model or sheets an empty text is counted, so old figures do not stay on display.
    const QString content = model && !sheet_guids.isEmpty() ? model->get_sheets_content(sheet_guids) : QString();
    quint32 chars = 0, words = 0;
    count_content(content, chars, words);
    const QString time_str = reading_time(words, option()->reading_speed());
    TznThread::dispatch_to_main_thread(nullptr, [self, generation, chars, words, time_str] {
      if (self) self->show_result(generation, chars, words, time_str);
    });
  });
}

void TStatisticsForm::show_result(quint64 generation, quint32 char_count, quint32 word_count, const QString& time_str) {
  // An older count that finishes after a newer one was started would show stale figures.
  if (generation != m_generation || !m_lbl_word_count) return;
  const QLocale locale;
  m_lbl_word_count->setText(locale.toString(qulonglong(word_count)));
  m_lbl_words->setText(lang_res()->get(word_count == 1 ? QStringLiteral("statistics_1_word") : QStringLiteral("statistics_words")));
  m_lbl_char_count->setText(locale.toString(qulonglong(char_count)));
  m_lbl_chars->setText(lang_res()->get(char_count == 1 ? QStringLiteral("statistics_1_char") : QStringLiteral("statistics_chars")));
  m_lbl_time->setText(time_str);
  m_lbl_readingtime->setText(lang_res()->get(QStringLiteral("reading_time")));
  // The new texts may be wider or narrower, so sizes and positions are worked out again.
  do_ppi_changed();
}

void TStatisticsForm::apply_ontop(bool ontop) {
  // Nothing to do when the flag already matches; this avoids hiding and showing the window
  // needlessly.
  if (bool(windowFlags() & Qt::WindowStaysOnTopHint) == ontop) return;
  // Changing the flag re-creates the native window, which hides it: show it again, unactivated.
  const bool shown = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, ontop);
  // A window that was hidden stays hidden and only takes the new flag.
  if (shown) {
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    show();
  }
}

void TStatisticsForm::show_noactive() {
  // Read again on every showing, so a value stored in the meantime takes effect; the flag is set
  // before the window appears.
  m_ontop = info_store()->load_info_bool(kOntopKey, true);
  apply_ontop(m_ontop);
  show_modeless(m_ontop, false);
  update();
}

void TStatisticsForm::update_ontop() {
  m_ontop = info_store()->load_info_bool(kOntopKey, true);
  apply_ontop(m_ontop);
  if (isVisible()) plat::raise_window(this);
  update();
}

void TStatisticsForm::toggle_ontop() {
  m_ontop = !m_ontop;
  // Stored at once, because show_noactive and update_ontop reload the value and would otherwise
  // bring the old state back.
  info_store()->save_info(kOntopKey, m_ontop);
  apply_ontop(m_ontop);
  update();
}

void TStatisticsForm::show_statistics_form_body() {
  const QScreen* screen = QGuiApplication::screenAt(geometry().center());
  if (!screen) screen = this->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  // With no screen at all, the huge area lets practically any stored position with positive
  // coordinates pass.
  const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 20, 1 << 20);
  const QRect stored = usable_stored_rect(str_to_rect(info_store()->load_info(kPosKey)), work);
  if (stored.isValid()) {
    // Only the position is restored; the size comes from do_ppi_changed.
    move(stored.topLeft());
  } else if (QWidget* m = main_form()) {
    const QRect mg = m->frameGeometry();
    // Lines up the right edges: a main window at 100 and 1000 wide puts a window 120 wide at 980.
    // Without a main window the position is left as it is.
    move(mg.left() + mg.width() - width(), mg.top());
  }
  show_noactive();
}

void TStatisticsForm::closeEvent(QCloseEvent* e) {
  // This is where the position is stored, for show_statistics_form_body to read at the next
  // showing.
  info_store()->save_info(kPosKey, rect_to_str(geometry()));
  info_store()->save_info(kOntopKey, m_ontop);
  TznBaseForm::closeEvent(e);  // the window hides; it lives until the registry goes
}

void TStatisticsForm::keyPressEvent(QKeyEvent* e) {
  // Ctrl with the 6 key, whatever else is held: with Shift a US layout reports "^", so the key
  // is also recognised by its scan code (the 6 key of an evdev keyboard).
  const bool six = e->key() == Qt::Key_6 || (e->key() == Qt::Key_AsciiCircum && (e->modifiers() & Qt::ShiftModifier)) ||
                   e->nativeScanCode() == 15;
  if (six && (e->modifiers() & Qt::ControlModifier)) {
    close();
    return;
  }
  TznBaseForm::keyPressEvent(e);
}

bool TStatisticsForm::eventFilter(QObject* obj, QEvent* e) {
  if (e->type() == QEvent::MouseButtonPress && qobject_cast<QLabel*>(obj) && obj->parent() == this) {
    auto* me = static_cast<QMouseEvent*>(e);
    if (me->button() == Qt::LeftButton) {
      begin_caption_drag(this, me);
      // The press is consumed here, so the label does not handle it as well.
      return true;
    }
  }
  return TznBaseForm::eventFilter(obj, e);
}

void TStatisticsForm::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPointF p = e->position();
  // A press on a corner button only marks it; the action follows on release over the same button.
  // A press anywhere else drags the window.
  if (m_ontop_rect.contains(p)) {
    m_down_ontop = true;
    update();
  } else if (m_close_rect.contains(p)) {
    m_down_close = true;
    update();
  } else {
    begin_caption_drag(this, e);
  }
}

void TStatisticsForm::mouseMoveEvent(QMouseEvent* e) {
  const QPointF p = e->position();
  const bool in_close = m_close_rect.contains(p), in_ontop = m_ontop_rect.contains(p);
  // Repaints only when the pointer crosses a button's edge or the window did not yet know that the
  // pointer is inside.
  if (in_close != m_in_close || in_ontop != m_in_ontop || !m_mousein) {
    m_in_close = in_close;
    m_in_ontop = in_ontop;
    m_mousein = true;
    update();
  }
}

void TStatisticsForm::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPointF p = e->position();
  if (m_ontop_rect.contains(p) && m_down_ontop) {
    // The mark is cleared before toggle_ontop, which may re-create the native window.
    m_down_ontop = false;
    update();
    toggle_ontop();
  } else if (m_close_rect.contains(p) && m_down_close) {
    m_down_close = false;
    update();
    close_clicked();
  }
}

void TStatisticsForm::enterEvent(QEnterEvent*) {
  m_mousein = true;
  update();
}

void TStatisticsForm::leaveEvent(QEvent*) {
  // Leaving the window also gives up a press that was begun, so a later release does nothing.
  m_in_close = m_down_close = m_in_ontop = m_down_ontop = false;
  m_mousein = false;
  update();
}

void TStatisticsForm::paintEvent(QPaintEvent* e) {
  TznBaseForm::paintEvent(e);
  TznColors* c = colors();
  QPainter p(this);
  p.setPen(QPen(c->statistics_line(), scale(1)));
  for (QLabel* l : {m_lbl_words, m_lbl_chars}) {
    // QRect::bottom() is the last row inside the label, hence the 1 to get below it.
    const int y = l->geometry().bottom() + 1 + scale(10);
    p.drawLine(scale(15), y, width() - scale(15), y);
  }
  // The dividing lines above are always drawn, the two buttons only while the pointer is inside.
  if (!m_mousein) return;
  p.setRenderHint(QPainter::Antialiasing, true);
  auto overlay = [&](const QRectF& r, bool down) {
    int alpha = 255;
    QColor col = down ? c->group_button_mousedown_background(alpha) : c->group_button_highlight_background(alpha);
    col.setAlpha(alpha);
    p.fillRect(r, col);
  };
  // At most one button is highlighted, a pressed one in preference to one merely under the
  // pointer.
  if (m_down_close) overlay(m_close_rect, true);
  else if (m_in_close) overlay(m_close_rect, false);
  else if (m_down_ontop) overlay(m_ontop_rect, true);
  else if (m_in_ontop) overlay(m_ontop_rect, false);

  const int g = scale(6);
  auto box = [&](const QRectF& r) {
    // Centres the glyph and rounds to whole pixels: at scale 1, a button of 18 at x 0 and a glyph
    // of 6 start it at 6.
    return QRectF(std::lround((r.width() - g) / 2 + r.x()), std::lround((r.height() - g) / 2 + r.y()), g, g);
  };
  const QPen glyph(c->button_line(), scale_f(this, 1.0));
  p.setPen(glyph);
  const QRectF cb = box(m_close_rect);
  p.drawLine(cb.topLeft(), cb.bottomRight());
  p.drawLine(cb.topRight(), cb.bottomLeft());
  const QRectF pb = box(m_ontop_rect);
  // While the window is pinned, a filled shape reaching 3 units beyond the glyph on each side lies
  // behind it.
  if (m_ontop) {
    int alpha = 255;
    QColor bg = c->statistics_ontop_background(alpha);
    bg.setAlpha(alpha);
    fill_round_node(p, pb.adjusted(-scale(3), -scale(3), scale(3), scale(3)), bg, scale(6));
  }
  // Set again because the fill worked with the same painter.
  p.setPen(glyph);
  // A bar with a peak below it, whose two strokes meet at the centre of the box.
  p.drawLine(pb.topLeft(), pb.topRight());
  p.drawLine(pb.bottomLeft(), pb.center());
  p.drawLine(pb.bottomRight(), pb.center());
}

// ---------------------------------------------------------------- module functions

void register_statistics_window() {
  QMutexLocker lock(&g_factory_mutex);
  if (g_factory_installed) return;
  g_factory_installed = true;
  TznNaviMgr::set_statistics_factory([]() -> std::unique_ptr<IznStatisticsWindow> {
    return std::unique_ptr<IznStatisticsWindow>(TznBaseForm::create<TStatisticsForm>());
  });
}

TStatisticsForm* statistics_window() {
  // Comes before the registry is asked for the window, since the registry needs the factory to
  // make it.
  register_statistics_window();
  TznNaviMgr* mgr = navi_mgr();
  // Null without a registry or when its window is of another type; the callers below test for
  // that.
  return mgr ? dynamic_cast<TStatisticsForm*>(mgr->statistics_form()) : nullptr;
}

void show_statistics_form(const TznStringArray& sheet_guids) {
  TStatisticsForm* form = statistics_window();
  if (!form) return;
  // The count is started before the window is shown, so its figures may arrive before or after it
  // appears.
  form->update_statistics(sheet_guids);
  form->set_show_close(false);
  // The window could be destroyed before either of the two nested dispatches runs, so each tests
  // the pointer first.
  QPointer<TStatisticsForm> f(form);
  TznThread::dispatch_to_main_thread(form, [f] {
    if (!f) return;
    TznThread::dispatch_to_main_thread(f, [f] {
      if (f) f->show_statistics_form_body();
    });
  });
}

void refresh_statistics_form(const TznStringArray& sheet_guids) {
  TStatisticsForm* form = statistics_window();
  // A hidden window is not recounted; show_statistics_form starts a new count anyway.
  if (form && form->isVisible()) form->update_statistics(sheet_guids);
}

void bring_statistics_form_to_front() {
  if (TStatisticsForm* form = statistics_window(); form && form->isVisible()) plat::raise_window(form);
}

void close_statistics_form() {
  // Goes through closeEvent, which stores the position and the on-top state.
  if (TStatisticsForm* form = statistics_window()) form->close();
}
