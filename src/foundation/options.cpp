#include "foundation/options.h"

#include <QCoreApplication>
#include <QObject>
#include <algorithm>
#include <atomic>
#include <mutex>

#include "foundation/langres.h"
#include "foundation/messages.h"
#include "foundation/theme.h"
#include "foundation/thread.h"
#include "foundation/utils.h"
#include "foundation/info_store.h"

namespace {

// Workers read preferences: the first call may come from any thread.
std::atomic<TznOption*> g_option{nullptr};
std::function<void(int)> g_settings_form_hook;
std::function<void()> g_need_sync_settings_hook;
// Held by a setter from writing its field to the end of its save (see VELLO_SET_AND_SAVE).
std::mutex g_setter_order;

const QString kDefaultFont = QStringLiteral("霞鹜文楷");
const QString kNoFooter = QStringLiteral("\t");

// Bounds of the editor layout values, shared by loading and the setters.
constexpr int kMinFontSize = 8, kMaxFontSize = 30;
constexpr int kMinLineWidth = 20, kMaxLineWidth = 200;
constexpr int kMinLineHeight = 120, kMaxLineHeight = 200;
constexpr int kMinReadingSpeed = 10, kMaxReadingSpeed = 2000;
constexpr int kMaxFirstlineIndent = 15;

int font_size_in_bounds(int v) { return std::clamp(v, kMinFontSize, kMaxFontSize); }
bool valid_avatar_position(int v) { return v >= 0 && v <= 2; }

QString key(const char* k) { return QString::fromLatin1(k); }

}  // namespace

QString default_language_for(const QLocale& locale) {
  if (locale.language() == QLocale::Chinese && locale.territory() == QLocale::China) return QStringLiteral("zh_cn");
  return QStringLiteral("en_us");
}

TznOption::TznOption() : m_context(new QObject()) {
  // The deferred announcements run on the main thread also when a worker made this object.
  if (QCoreApplication* app = QCoreApplication::instance()) m_context->moveToThread(app->thread());
  load();
}

TznOption::~TznOption() = default;

// ---------------------------------------------------------------- loading

void TznOption::load() {
  IznInfoStore* store = info_store();
  const QString footer = store->load_info(key("custom_footer"));
  QString font = store->load_info_def(key("def_fontname"), kDefaultFont);
  const int size = font_size_in_bounds(store->load_info_int(key("def_fontsize"), 14));
  const int h1 = font_size_in_bounds(store->load_info_int(key("def_fontsize_heading1"), 14));
  const int h2 = font_size_in_bounds(store->load_info_int(key("def_fontsize_heading2"), 14));
  const int h3 = font_size_in_bounds(store->load_info_int(key("def_fontsize_heading3"), 14));
  const int width = std::clamp(store->load_info_int(key("def_linewidth"), 64), kMinLineWidth, kMaxLineWidth);
  const int height = std::clamp(store->load_info_int(key("def_lineheight"), 160), kMinLineHeight, kMaxLineHeight);
  // The first-line indent has no bound on load: only its setter limits it.
  const int indent = store->load_info_int(key("def_autoindent"), 0);
  const int speed = std::clamp(store->load_info_int(key("reading_speed"), 284), kMinReadingSpeed, kMaxReadingSpeed);
  const bool intro = store->load_info_bool(key("show_intro"), true);
  const bool mindmapbtn = store->load_info_bool(key("show_mindmapbtn"), true);
  const bool insight = store->load_info_bool(key("show_insight"), true);
  const bool quotes = store->load_info_bool(key("complete_quotes"), true);
  int avatar = store->load_info_int(key("show_avatar_when_export"), 0);
  if (!valid_avatar_position(avatar)) avatar = 0;
  const QString lang = store->load_info_def(key("lang"), default_language_for(QLocale::system()));
  const bool autoupdate = store->load_info_bool(key("autoupdate"), true);
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_export_footer = footer;
    m_font_name = font;
    m_font_size = size;
    m_font_size_heading1 = h1;
    m_font_size_heading2 = h2;
    m_font_size_heading3 = h3;
    m_line_width = width;
    m_line_height = height;
    m_firstline_indent = indent;
    m_reading_speed = speed;
    m_show_introduction = intro;
    m_show_mindmapbtn = mindmapbtn;
    m_show_insight = insight;
    m_complete_quotes = quotes;
    m_show_avatar_when_export = avatar;
    m_language = lang;
    m_autoupdate = autoupdate;
  }
  reset_theme_mode();
}

void TznOption::reset() { load(); }

void TznOption::reset_theme_mode() {
  const int mode = info_store()->load_info_int(key("theme_mode"), system_uses_dark_theme() ? 2 : 0);
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_theme_mode = mode;
  }
  // The theme belongs to the windows: a worker that happens to make the preferences first (the
  // program makes them on the main thread at start-up) leaves it to the main thread.
  if (TznThread::is_in_main_thread()) apply_theme_mode();
}

void TznOption::apply_theme_mode() {
  theme_mgr()->set_cur_theme(theme_mode() == 2 ? QStringLiteral("dark") : QStringLiteral("light"));
}

// ---------------------------------------------------------------- readers

#define VELLO_OPTION_READER(type, name) \
  type TznOption::name() const {        \
    std::lock_guard<std::mutex> g(m_lock); \
    return m_##name;                    \
  }
VELLO_OPTION_READER(QString, font_name)
VELLO_OPTION_READER(int, font_size)
VELLO_OPTION_READER(int, font_size_heading1)
VELLO_OPTION_READER(int, font_size_heading2)
VELLO_OPTION_READER(int, font_size_heading3)
VELLO_OPTION_READER(int, line_height)
VELLO_OPTION_READER(int, line_width)
VELLO_OPTION_READER(bool, autoupdate)
VELLO_OPTION_READER(int, theme_mode)
VELLO_OPTION_READER(QString, language)
VELLO_OPTION_READER(int, reading_speed)
VELLO_OPTION_READER(bool, show_introduction)
VELLO_OPTION_READER(int, show_avatar_when_export)
VELLO_OPTION_READER(bool, show_mindmapbtn)
VELLO_OPTION_READER(bool, show_insight)
VELLO_OPTION_READER(bool, complete_quotes)
VELLO_OPTION_READER(int, firstline_indent)
#undef VELLO_OPTION_READER

QString TznOption::get_export_footer() const {
  QString stored;
  {
    std::lock_guard<std::mutex> g(m_lock);
    stored = m_export_footer;
  }
  if (stored.isEmpty()) return lang_res()->get(QStringLiteral("vello_footer"));
  if (stored == kNoFooter) return QString();
  return stored;
}

// ---------------------------------------------------------------- setters

// The editor re-lays itself out on these messages; announcing them only after the pending
// events (the preferences dialog's own, while the user drags a control) keeps it smooth.
void TznOption::post_deferred(int msg) {
  tsan_handoff_release();
  QMetaObject::invokeMethod(
      m_context.get(),
      [msg] {
        tsan_handoff_acquire();
        QCoreApplication::processEvents();
        message_bus().post_message(msg);
      },
      Qt::QueuedConnection);
}

// Stores a value in its field and saves it. One lock orders the setters across both steps, so two
// threads setting one value save in the order in which they wrote the field: memory and store end
// up with the same, last value. The field's own lock is taken inside it and only briefly, so that
// readers never wait for the disk.
#define VELLO_SET_AND_SAVE(field, info_key, v)               \
  do {                                                         \
    std::lock_guard<std::mutex> saving(g_setter_order);        \
    const auto new_value = (v);                                \
    {                                                          \
      std::lock_guard<std::mutex> g(m_lock);                   \
      field = new_value;                                       \
    }                                                          \
    info_store()->save_info(key(info_key), new_value);         \
  } while (0)

void TznOption::set_font_name(const QString& value) {
  const QString v = value.isEmpty() ? kDefaultFont : value;
  VELLO_SET_AND_SAVE(m_font_name, "def_fontname", v);
  message_bus().post_message(MSG_FONT_NAME_CHANGED);
}

void TznOption::set_font_size(int value) {
  VELLO_SET_AND_SAVE(m_font_size, "def_fontsize", font_size_in_bounds(value));
  post_deferred(MSG_FONT_SIZE_CHANGED);
}

void TznOption::set_font_size_heading1(int value) {
  VELLO_SET_AND_SAVE(m_font_size_heading1, "def_fontsize_heading1", font_size_in_bounds(value));
  post_deferred(MSG_HEADING1_SIZE_CHANGED);
}

void TznOption::set_font_size_heading2(int value) {
  VELLO_SET_AND_SAVE(m_font_size_heading2, "def_fontsize_heading2", font_size_in_bounds(value));
  post_deferred(MSG_HEADING2_SIZE_CHANGED);
}

void TznOption::set_font_size_heading3(int value) {
  VELLO_SET_AND_SAVE(m_font_size_heading3, "def_fontsize_heading3", font_size_in_bounds(value));
  post_deferred(MSG_HEADING3_SIZE_CHANGED);
}

void TznOption::set_line_width(int value) {
  VELLO_SET_AND_SAVE(m_line_width, "def_linewidth", std::clamp(value, kMinLineWidth, kMaxLineWidth));
  post_deferred(MSG_LINE_WIDTH_CHANGED);
}

void TznOption::set_line_height(int value) {
  VELLO_SET_AND_SAVE(m_line_height, "def_lineheight", std::clamp(value, kMinLineHeight, kMaxLineHeight));
  post_deferred(MSG_LINE_HEIGHT_CHANGED);
}

void TznOption::set_firstline_indent(int value) {
  // The indent changes the paragraph layout like a font size does.
  VELLO_SET_AND_SAVE(m_firstline_indent, "def_autoindent", std::clamp(value, 0, kMaxFirstlineIndent));
  post_deferred(MSG_FONT_SIZE_CHANGED);
}

void TznOption::set_reading_speed(int value) {
  VELLO_SET_AND_SAVE(m_reading_speed, "reading_speed", std::clamp(value, kMinReadingSpeed, kMaxReadingSpeed));
  message_bus().post_message(MSG_READING_SPEED_CHANGED);
}

void TznOption::set_show_introduction(bool value) {
  VELLO_SET_AND_SAVE(m_show_introduction, "show_intro", value);
  message_bus().post_message(MSG_SHOW_INTRODUCTION_CHANGED);
}

void TznOption::set_show_mindmapbtn(bool value) {
  VELLO_SET_AND_SAVE(m_show_mindmapbtn, "show_mindmapbtn", value);
  message_bus().post_message(MSG_SHOW_MINDMAPBTN_CHANGED);
}

void TznOption::set_show_insight(bool value) { VELLO_SET_AND_SAVE(m_show_insight, "show_insight", value); }

void TznOption::set_complete_quotes(bool value) { VELLO_SET_AND_SAVE(m_complete_quotes, "complete_quotes", value); }

void TznOption::set_autoupdate(bool value) { VELLO_SET_AND_SAVE(m_autoupdate, "autoupdate", value); }

void TznOption::set_show_avatar_when_export(int value) {
  if (!valid_avatar_position(value)) return;
  VELLO_SET_AND_SAVE(m_show_avatar_when_export, "show_avatar_when_export", value);
  message_bus().post_message(MSG_SHOW_AVATAR_WHEN_EXPORT_CHANGED);
}

void TznOption::set_language(const QString& value) {
  VELLO_SET_AND_SAVE(m_language, "lang", value);
  lang_res()->apply_lang();
  message_bus().post_message(MSG_LANGUAGE_CHANGED);
}

void TznOption::set_export_footer(const QString& value) {
  VELLO_SET_AND_SAVE(m_export_footer, "custom_footer", value.isEmpty() ? kNoFooter : value);
  message_bus().post_message(MSG_EXPORT_FOOTER_CHANGED);
}

void TznOption::set_theme_mode(int value) {
  VELLO_SET_AND_SAVE(m_theme_mode, "theme_mode", value);
  apply_theme_mode();
}

#undef VELLO_SET_AND_SAVE

// ---------------------------------------------------------------- preferences dialog

void TznOption::show_settings_form(int page) {
  if (g_need_sync_settings_hook) g_need_sync_settings_hook();
  if (g_settings_form_hook) g_settings_form_hook(page);
}

void TznOption::set_settings_form_hook(std::function<void(int)> hook) { g_settings_form_hook = std::move(hook); }
void TznOption::set_need_sync_settings_hook(std::function<void()> hook) { g_need_sync_settings_hook = std::move(hook); }

// ---------------------------------------------------------------- accessor

TznOption* option() { return made_once(g_option); }

void free_option() { delete g_option.exchange(nullptr, std::memory_order_acq_rel); }
