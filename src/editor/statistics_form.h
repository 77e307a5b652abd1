// The floating statistics window: words, characters and the reading time of a set of sheets.
// One per process, made by the navigation registry; the count runs on a worker from the stored
// contents, and the window recounts by itself when the contents, the reading speed or the
// language change.
#pragma once

#include <QRectF>

#include "foundation/types.h"
#include "foundation/ui/base_form.h"
#include "store/navi_mgr.h"

class QLabel;

class TStatisticsForm : public TznBaseForm, public IznStatisticsWindow {
  Q_OBJECT
 public:
  // Counts the sheets on a worker and shows the figures when it is done. Returns at once.
  void update_statistics(const TznStringArray& sheet_guids);
  void show_noactive();
  // Pins the window on top or not, as stored.
  void update_ontop() override;
  bool is_window_visible() const override { return isVisible(); }
  // Places the window (stored position or beside the main window's top right) and shows it.
  void show_statistics_form_body();
  void toggle_ontop();

  // The counting rules for the text of all counted sheets joined with line feeds.
  static void count_content(const QString& text, quint32& chars, quint32& words);
  // The reading time of a number of words at words per minute: "mm:ss" or "h:mm:ss".
  static QString reading_time(quint32 words, int words_per_minute);
  // The stored position when it is usable within that work area, else an invalid rect.
  static QRect usable_stored_rect(const QRect& stored, const QRect& work_area);

  // The figures of a count; only the newest count's (by its number) are shown.
  void show_result(quint64 generation, quint32 char_count, quint32 word_count, const QString& time_str);
  quint64 generation() const { return m_generation; }

  bool ontop() const { return m_ontop; }
  bool mouse_in() const { return m_mousein; }
  const TznStringArray& sheets() const { return m_sheets; }
  QRectF close_rect() const { return m_close_rect; }
  QRectF ontop_rect() const { return m_ontop_rect; }
  QLabel* word_count_label() const { return m_lbl_word_count; }
  QLabel* words_label() const { return m_lbl_words; }
  QLabel* char_count_label() const { return m_lbl_char_count; }
  QLabel* chars_label() const { return m_lbl_chars; }
  QLabel* time_label() const { return m_lbl_time; }
  QLabel* readingtime_label() const { return m_lbl_readingtime; }

  void do_ppi_changed() override;

 protected:
  explicit TStatisticsForm(QWidget* owner = nullptr);
  template <class T>
  friend class TznFormImpl;

  void do_init() override;
  void do_uninit() override;
  void do_theme_changed() override;
  void do_language_changed() override;
  void do_message(int msg, qintptr wparam, qintptr lparam) override;

  bool eventFilter(QObject* obj, QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void apply_ontop(bool ontop);
  QLabel* new_label();

  TznStringArray m_sheets;
  QLabel* m_lbl_word_count = nullptr;
  QLabel* m_lbl_words = nullptr;
  QLabel* m_lbl_char_count = nullptr;
  QLabel* m_lbl_chars = nullptr;
  QLabel* m_lbl_time = nullptr;
  QLabel* m_lbl_readingtime = nullptr;
  QRectF m_close_rect;
  QRectF m_ontop_rect;
  bool m_in_close = false;
  bool m_down_close = false;
  bool m_in_ontop = false;
  bool m_down_ontop = false;
  bool m_mousein = false;
  bool m_ontop = true;
  // Every count is numbered; only the newest one's figures are shown, whichever finishes last.
  quint64 m_generation = 0;
};

// Installs the window's maker in the navigation registry (done by the functions below too).
void register_statistics_window();
// The window of the registry (made on first use).
TStatisticsForm* statistics_window();

void show_statistics_form(const TznStringArray& sheet_guids);
void refresh_statistics_form(const TznStringArray& sheet_guids);
void bring_statistics_form_to_front();
void close_statistics_form();
