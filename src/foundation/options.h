// The user's preferences. Each one is a text value in the store's key/value table, saved at
// once by its setter and announced on the message bus; loading brings back the defaults of
// every key that is not stored (after a sign-out the store is empty).
#pragma once

#include <QLocale>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

class TznOption {
 public:
  TznOption();  // loads every preference
  ~TznOption();
  TznOption(const TznOption&) = delete;
  TznOption& operator=(const TznOption&) = delete;

  // Readers may run on any thread.
  QString font_name() const;
  int font_size() const;
  int font_size_heading1() const;
  int font_size_heading2() const;
  int font_size_heading3() const;
  int line_height() const;
  int line_width() const;
  bool autoupdate() const;
  int theme_mode() const;
  QString language() const;
  QString get_export_footer() const;
  int reading_speed() const;
  bool show_introduction() const;
  int show_avatar_when_export() const;
  bool show_mindmapbtn() const;
  bool show_insight() const;
  bool complete_quotes() const;
  int firstline_indent() const;
  QString fixed_width_font_name() const { return QStringLiteral("Source Code Pro"); }
  QString quoteflag_font_name() const { return QStringLiteral("Source Code Pro"); }

  // Setters save at once and announce. set_export_footer and set_reading_speed may also run
  // on worker threads; the others on the main thread.
  void set_font_name(const QString& value);
  void set_font_size(int value);
  void set_font_size_heading1(int value);
  void set_font_size_heading2(int value);
  void set_font_size_heading3(int value);
  void set_line_height(int value);
  void set_line_width(int value);
  void set_firstline_indent(int value);
  void set_reading_speed(int value);
  void set_show_introduction(bool value);
  void set_show_mindmapbtn(bool value);
  void set_show_insight(bool value);
  void set_complete_quotes(bool value);
  void set_show_avatar_when_export(int value);  // a value other than 0, 1, 2 is ignored
  void set_language(const QString& value);
  void set_autoupdate(bool value);
  void set_export_footer(const QString& value);  // the empty text means "no footer"
  void set_theme_mode(int value);

  // Theme modes: 2 is dark, every other value light (1 chosen, 0 unchosen: follows the system).
  void apply_theme_mode();
  // Reads "theme_mode" again with the system-dependent default and applies it.
  void reset_theme_mode();
  // Loads every preference again (after the store was emptied the defaults return).
  void reset();

  // Opens the preferences dialog on a page. The dialog and the request for the account
  // settings live in the shell and the scheduler, which install these hooks.
  void show_settings_form(int page);
  static void set_settings_form_hook(std::function<void(int page)> hook);
  static void set_need_sync_settings_hook(std::function<void()> hook);

 private:
  void load();
  void save_int(const char* key, int value);
  void post_deferred(int msg);

  mutable std::mutex m_lock;  // guards every field: workers read and write some of them
  QString m_font_name;
  int m_font_size = 14;
  int m_font_size_heading1 = 14;
  int m_font_size_heading2 = 14;
  int m_font_size_heading3 = 14;
  int m_line_height = 160;
  int m_line_width = 64;
  bool m_autoupdate = true;
  int m_theme_mode = 0;
  QString m_language;
  QString m_export_footer;  // the stored text; empty when nothing is stored, a TAB for "none"
  int m_reading_speed = 284;
  bool m_show_introduction = true;
  int m_show_avatar_when_export = 0;
  bool m_show_mindmapbtn = true;
  bool m_show_insight = true;
  bool m_complete_quotes = true;
  int m_firstline_indent = 0;
  std::unique_ptr<QObject> m_context;  // deferred announcements die with the instance
};

TznOption* option();
void free_option();

// "zh_cn" for Chinese as used in mainland China, "en_us" for every other locale.
QString default_language_for(const QLocale& locale);
