/*
 * Exercises the preferences object behind option() through three views of its state: the getters,
 * the text rows in the database, and the messages on the bus. Some tests write rows and call
 * reset() to load them; others call setters and then compare memory, row and recorded messages.
 * Messages are delivered later than they are posted, so a test calls bus.settle() before it looks
 * at the recorder. Further tests run setters or the first use on several threads, and the last
 * ones cover the locale rule and the static dialog hooks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bus_recorder.h"
#include "foundation/langres.h"
#include "foundation/options.h"
#include "foundation/theme.h"
#include "platform/settings.h"
#include "store/db.h"

namespace {

// Used to show that loading leaves the rows of these keys empty. A new preference is covered by
// that check once its key is added here.
const char* const kPreferenceKeys[] = {
    "custom_footer", "def_fontname", "def_fontsize", "def_fontsize_heading1", "def_fontsize_heading2",
    "def_fontsize_heading3", "def_linewidth", "def_lineheight", "def_autoindent", "reading_speed", "show_intro",
    "show_mindmapbtn", "show_insight", "complete_quotes", "show_avatar_when_export", "lang", "autoupdate", "theme_mode"};

// QString::isEmpty() is true for null and empty text alike, so a check through this helper cannot
// tell a missing row from a blank one.
QString info(const char* key) { return db()->load_info(QString::fromLatin1(key)); }
// Writes the row directly, past the setters, so out-of-range or unparseable text can be planted
// for the loader.
void store(const char* key, const char* value) { db()->save_info(QString::fromLatin1(key), QString::fromUtf8(value)); }

// Theme mode and language are left out because their defaults depend on the machine: the callers
// expect mode 2 with dark_mode "1" and mode 0 with "0", and the language follows the system
// locale.
void expect_defaults(TznOption* o) {
  EXPECT_EQ(o->font_name(), QStringLiteral("霞鹜文楷"));
  EXPECT_EQ(o->font_size(), 14);
  EXPECT_EQ(o->font_size_heading1(), 14);
  EXPECT_EQ(o->font_size_heading2(), 14);
  EXPECT_EQ(o->font_size_heading3(), 14);
  EXPECT_EQ(o->line_width(), 64);
  EXPECT_EQ(o->line_height(), 160);
  EXPECT_EQ(o->firstline_indent(), 0);
  EXPECT_EQ(o->reading_speed(), 284);
  EXPECT_EQ(o->show_avatar_when_export(), 0);
  EXPECT_TRUE(o->show_introduction());
  EXPECT_TRUE(o->show_mindmapbtn());
  EXPECT_TRUE(o->show_insight());
  EXPECT_TRUE(o->complete_quotes());
  EXPECT_TRUE(o->autoupdate());
  EXPECT_EQ(o->get_export_footer(), QStringLiteral("创作于 Vello"));
  EXPECT_EQ(o->fixed_width_font_name(), QStringLiteral("Source Code Pro"));
}

TEST(Option, FreshStoreGivesEveryDefaultAndWritesNothing) {
  plat::reg_write(QStringLiteral("dark_mode"), QStringLiteral("1"));
  // The recorder must exist before option() is called, or a message posted while loading would be
  // missed.
  BusRecorder bus;
  TznOption* o = option();
  expect_defaults(o);
  EXPECT_EQ(o->theme_mode(), 2);
  EXPECT_EQ(o->language(), default_language_for(QLocale::system()));
  for (const char* k : kPreferenceKeys) EXPECT_TRUE(info(k).isEmpty()) << k;
  bus.settle();
  // Loading announces nothing itself; only the theme manager tells that the theme was set.
  EXPECT_EQ(bus.all(), QList<int>{MSG_THEME_CHANGED});
}

TEST(Option, StoredValuesLoadWithTheirBounds) {
  struct Case {
    const char* key;
    const char* stored;
    // A member pointer lets one loop serve every row of the table. It fits int getters alone, so
    // the switches and texts are checked after the loop.
    int (TznOption::*getter)() const;
    int expected;
  };
  // Numbers outside the range move to the nearest bound ("40" gives 30, "5" gives 8), while text
  // that is no number gives the default ("abc" gives 14). The avatar choice differs: "7" falls
  // back to 0, not to the highest choice.
  const Case cases[] = {
      {"def_fontsize", "40", &TznOption::font_size, 30},
      {"def_fontsize", "5", &TznOption::font_size, 8},
      {"def_fontsize", "abc", &TznOption::font_size, 14},
      {"def_fontsize", "", &TznOption::font_size, 14},
      {"def_fontsize_heading1", "31", &TznOption::font_size_heading1, 30},
      {"def_fontsize_heading3", "7", &TznOption::font_size_heading3, 8},
      {"def_linewidth", "19", &TznOption::line_width, 20},
      {"def_linewidth", "250", &TznOption::line_width, 200},
      {"def_lineheight", "100", &TznOption::line_height, 120},
      {"def_lineheight", "x1", &TznOption::line_height, 160},
      {"def_autoindent", "20", &TznOption::firstline_indent, 20},  // no bound on load
      {"reading_speed", "5", &TznOption::reading_speed, 10},
      {"reading_speed", "5000", &TznOption::reading_speed, 2000},
      {"reading_speed", "fast", &TznOption::reading_speed, 284},
      {"show_avatar_when_export", "7", &TznOption::show_avatar_when_export, 0},
      {"show_avatar_when_export", "-1", &TznOption::show_avatar_when_export, 0},
      {"show_avatar_when_export", "2", &TznOption::show_avatar_when_export, 2},
      {"theme_mode", "1", &TznOption::theme_mode, 1},
  };
  for (const Case& c : cases) {
    store(c.key, c.stored);
    option()->reset();
    EXPECT_EQ((option()->*c.getter)(), c.expected) << c.key << "=" << c.stored;
    // A blank row counts as not set, as the empty def_fontsize case shows, so this keeps one case
    // from leaking into the next.
    store(c.key, "");
  }
  store("show_intro", "0");
  store("autoupdate", "maybe");  // not a number: the default
  store("def_fontname", "");
  store("lang", "");
  option()->reset();
  EXPECT_FALSE(option()->show_introduction());
  EXPECT_TRUE(option()->autoupdate());
  EXPECT_EQ(option()->font_name(), QStringLiteral("霞鹜文楷"));
  EXPECT_EQ(option()->language(), default_language_for(QLocale::system()));
}

TEST(Option, SettersStoreTheBoundedValueAndAnnounceOnce) {
  struct Case {
    void (TznOption::*setter)(int);
    int value;
    const char* key;
    const char* stored;
    int msg;
    bool deferred;  // announced only after the events pending at the call
  };
  // The setter bounds the indent more tightly than loading does: 20 is saved as 15 here, though a
  // stored "20" loads unchanged. The indent is announced with the font size message.
  const Case cases[] = {
      {&TznOption::set_font_size, 31, "def_fontsize", "30", MSG_FONT_SIZE_CHANGED, true},
      {&TznOption::set_font_size_heading1, 2, "def_fontsize_heading1", "8", MSG_HEADING1_SIZE_CHANGED, true},
      {&TznOption::set_font_size_heading2, 16, "def_fontsize_heading2", "16", MSG_HEADING2_SIZE_CHANGED, true},
      {&TznOption::set_font_size_heading3, 99, "def_fontsize_heading3", "30", MSG_HEADING3_SIZE_CHANGED, true},
      {&TznOption::set_line_width, 10, "def_linewidth", "20", MSG_LINE_WIDTH_CHANGED, true},
      {&TznOption::set_line_height, 201, "def_lineheight", "200", MSG_LINE_HEIGHT_CHANGED, true},
      {&TznOption::set_firstline_indent, 20, "def_autoindent", "15", MSG_FONT_SIZE_CHANGED, true},
      {&TznOption::set_firstline_indent, -3, "def_autoindent", "0", MSG_FONT_SIZE_CHANGED, true},
      {&TznOption::set_reading_speed, 9, "reading_speed", "10", MSG_READING_SPEED_CHANGED, false},
      {&TznOption::set_reading_speed, 2001, "reading_speed", "2000", MSG_READING_SPEED_CHANGED, false},
      {&TznOption::set_show_avatar_when_export, 1, "show_avatar_when_export", "1", MSG_SHOW_AVATAR_WHEN_EXPORT_CHANGED,
       false},
  };
  option();
  BusRecorder bus;
  // A message posted right after the setter shows whether the setter's own came before it.
  const int marker = MSG_LANGUAGE_CHANGED;
  for (const Case& c : cases) {
    // Settling before clearing delivers what the previous case left pending, so it is dropped here
    // and not counted for this case.
    bus.settle();
    bus.clear();
    (option()->*c.setter)(c.value);
    message_bus().post_message(marker);
    // Checked before the bus settles: the row must be written within the setter call, even when
    // the message is deferred.
    EXPECT_EQ(info(c.key), QString::fromLatin1(c.stored)) << c.key;
    bus.settle();
    // The lists must match in order and length, which also proves a single announcement. Font size
    // expects the marker first, reading speed its own message first.
    EXPECT_EQ(bus.all(), c.deferred ? (QList<int>{marker, c.msg}) : (QList<int>{c.msg, marker})) << c.key;
  }
  // The same value again is saved and announced again.
  bus.clear();
  option()->set_reading_speed(300);
  option()->set_reading_speed(300);
  bus.settle();
  EXPECT_EQ(bus.count(MSG_READING_SPEED_CHANGED), 2);
}

TEST(Option, SwitchesAndTexts) {
  // Loading makes the theme manager announce the theme. Creating the instance before the recorder
  // keeps that message out of the lists below.
  option();
  BusRecorder bus;
  option()->set_show_avatar_when_export(3);  // refused: nothing stored, nothing posted
  option()->set_show_insight(false);          // the three quiet switches are never announced
  option()->set_complete_quotes(false);
  option()->set_autoupdate(false);
  bus.settle();
  EXPECT_TRUE(bus.all().isEmpty());
  EXPECT_TRUE(info("show_avatar_when_export").isEmpty());
  EXPECT_EQ(info("show_insight"), QStringLiteral("0"));
  EXPECT_EQ(info("complete_quotes"), QStringLiteral("0"));
  EXPECT_EQ(info("autoupdate"), QStringLiteral("0"));

  option()->set_show_introduction(false);
  option()->set_show_mindmapbtn(false);
  // A null name selects the default font, and that resolved name is what gets saved, not an empty
  // text.
  option()->set_font_name(QString());
  bus.settle();
  EXPECT_EQ(bus.all(), (QList<int>{MSG_SHOW_INTRODUCTION_CHANGED, MSG_SHOW_MINDMAPBTN_CHANGED, MSG_FONT_NAME_CHANGED}));
  EXPECT_EQ(info("show_intro"), QStringLiteral("0"));
  EXPECT_EQ(option()->font_name(), QStringLiteral("霞鹜文楷"));
  EXPECT_EQ(info("def_fontname"), QStringLiteral("霞鹜文楷"));
}

// The footer has three states: a blank row gives the text of the current language, a tab means the
// user wants no footer, and other text is used as it is. The tab is needed because a blank row
// already means "not set".
TEST(Option, ExportFooterTabMeansNone) {
  store("lang", "en_us");
  EXPECT_EQ(option()->get_export_footer(), lang_res()->get(QStringLiteral("vello_footer")));
  BusRecorder bus;
  option()->set_export_footer(QString());
  EXPECT_EQ(info("custom_footer"), QStringLiteral("\t"));
  EXPECT_EQ(option()->get_export_footer(), QString());
  option()->set_export_footer(QStringLiteral("Written by me"));
  EXPECT_EQ(option()->get_export_footer(), QStringLiteral("Written by me"));
  bus.settle();
  EXPECT_EQ(bus.count(MSG_EXPORT_FOOTER_CHANGED), 2);
}

TEST(Option, WorkerSettersAreSafeAgainstReaders) {
  option();
  std::thread writer([] {
    for (int i = 0; i < 200; ++i) {
      option()->set_export_footer(QStringLiteral("footer %1").arg(i));
      option()->set_reading_speed(100 + i % 50);
    }
  });
  for (int i = 0; i < 200; ++i) {
    const QString f = option()->get_export_footer();
    // The default is allowed because the reader may run before the first write. Otherwise the
    // footer must be one of the written texts, and the speed must lie in 100 to 149, from 100 + i
    // % 50.
    EXPECT_TRUE(f.startsWith(QLatin1String("footer ")) || f == QStringLiteral("创作于 Vello"));
    const int speed = option()->reading_speed();
    EXPECT_TRUE(speed == 284 || (speed >= 100 && speed < 150));
  }
  writer.join();
  // Holds only after the join: the last pass has i = 199.
  EXPECT_EQ(info("custom_footer"), QStringLiteral("footer 199"));
}

// A worker (the settings download) and the main thread (the preferences dialog) set one value
// at the same moment, round after round: whichever setter runs last, memory and store must hold
// its value, or the next start brings back the loser's.
TEST(Option, ConcurrentSettersLeaveMemoryAndStoreAgreeing) {
  option();
  constexpr int kRounds = 300;
  // Both counters start at -1, so the worker waits for round 0 and the main thread waits for the
  // worker to finish it.
  std::atomic<int> round{-1};
  std::atomic<int> worker_done{-1};
  std::thread worker([&] {
    for (int r = 0; r < kRounds; ++r) {
      while (round.load() < r) std::this_thread::yield();
      // The two sides never write the same number: in round 3 the worker sets 101 and the main
      // thread 201. The change between rounds also exposes a row left over from the round before.
      option()->set_reading_speed(100 + r % 2);
      // Set after the setter has returned, so the main thread compares memory and row when neither
      // setter is still running.
      worker_done = r;
    }
  });
  int disagreements = 0;
  for (int r = 0; r < kRounds; ++r) {
    round = r;  // releases the worker's setter together with this one
    option()->set_reading_speed(200 + r % 2);
    while (worker_done.load() < r) std::this_thread::yield();
    if (option()->reading_speed() != info("reading_speed").toInt()) ++disagreements;
  }
  worker.join();
  EXPECT_EQ(disagreements, 0);
}

// The first use may come from a worker and the main thread at once: one instance each.
TEST(Option, FirstUseFromSeveralThreadsMakesOneInstance) {
  // Opening the database first limits the race to the creation of the two objects under test.
  db();
  std::atomic<bool> go{false};
  // Each thread fills its own slot and the slots are read after the joins, so the arrays need no
  // lock.
  TznOption* seen_option[4] = {};
  TznLangRes* seen_lang[4] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      seen_lang[i] = lang_res();
      seen_option[i] = option();
    });
  // Releases the waiting threads together, to make their first calls overlap.
  go = true;
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(seen_option[i], option());
    EXPECT_EQ(seen_lang[i], lang_res());
  }
}

TEST(Option, ResetAfterTheStoreWasEmptiedBringsTheDefaultsBack) {
  plat::reg_write(QStringLiteral("dark_mode"), QStringLiteral("0"));
  option()->set_font_size(20);
  option()->set_theme_mode(2);
  option()->set_export_footer(QString());
  EXPECT_EQ(theme_mgr()->cur_theme(), QStringLiteral("dark"));
  // Emptying the rows is followed by reset(), which must replace the values set above: font size
  // 20 becomes 14 again, and the footer's tab gives way to the default text.
  db()->clear();
  option()->reset();
  expect_defaults(option());
  EXPECT_EQ(option()->theme_mode(), 0);
  EXPECT_EQ(theme_mgr()->cur_theme(), QStringLiteral("light"));
}

// The language alone does not decide: Chinese with China gives zh_cn, but Chinese with Taiwan
// gives en_us, as does German.
TEST(Option, LanguageDefaultFollowsTheLocale) {
  EXPECT_EQ(default_language_for(QLocale(QLocale::Chinese, QLocale::China)), QStringLiteral("zh_cn"));
  EXPECT_EQ(default_language_for(QLocale(QLocale::Chinese, QLocale::Taiwan)), QStringLiteral("en_us"));
  EXPECT_EQ(default_language_for(QLocale(QLocale::English, QLocale::UnitedStates)), QStringLiteral("en_us"));
  EXPECT_EQ(default_language_for(QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("en_us"));
}

TEST(Option, SettingsDialogHooks) {
  QList<QString> calls;
  TznOption::set_need_sync_settings_hook([&] { calls << QStringLiteral("sync"); });
  TznOption::set_settings_form_hook([&](int page) { calls << QStringLiteral("form %1").arg(page); });
  option()->show_settings_form(2);
  // The order matters: the sync hook runs before the form opens, and the page number reaches the
  // form hook unchanged.
  EXPECT_EQ(calls, (QList<QString>{QStringLiteral("sync"), QStringLiteral("form 2")}));
  // The hooks are static and capture the local list by reference, so they must be removed before
  // this test returns, or a later call would write to a dead object.
  TznOption::set_need_sync_settings_hook(nullptr);
  TznOption::set_settings_form_hook(nullptr);
  option()->show_settings_form(0);  // without hooks nothing happens
}

}  // namespace
