// The whole program on a private X server with a folder of 4,000 sheets, keys typed by xdotool
// immediately after each command that changes the sheet the editor holds: every key acts, in its
// order, on the sheet the command led to (a paste goes into it, an undo finds its own empty undo
// list), and the sheet that was left keeps what it held. A seeded random run mixes the commands
// with typing and compares every sheet with a model of the folder.
//
// VELLO_SWITCH_SEEDS sets how many seeds the random run takes (a few by default).
#include <gtest/gtest.h>

#include <QProcess>
#include <QRandomGenerator>
#include <QHash>
#include <algorithm>

#include "common/test_support.h"
#include "shell/switch_library.h"
#include "shell/xvfb_fixture.h"
#include "store/db.h"
#include "store/library_ids.h"

namespace {

using namespace xvfbtest;

constexpr int kManySheets = 4000;

// The keys typed right after each command, and what they add to the sheet they reach when the
// clipboard holds "x": the undo finds nothing of that sheet's to take back.
const QStringList kKeys = {"ctrl+z", "a", "ctrl+v", "b", "Return", "c"};
const QString kAdded = QStringLiteral("axb\nc");

// Window coordinates of the library's parts (the window is 1200 wide, the library 480): the
// cards, and the row of the folder "Other" in the tree.
QPoint card_centre(int index) { return QPoint(349, 70 + 132 * index); }
const QPoint kOtherRow(100, 266);

struct Switching : WorkspaceOnX {
  // The program over the folder of many sheets with its first sheet in the editor, an "x" typed
  // at its end and copied. Call with ASSERT_NO_FATAL_FAILURE.
  void open() {
    write_library = [this] {
      switchlib::write(kManySheets);
      lib.selected_sheet = switchlib::many_sheet(0);
      lib.contents[lib.selected_sheet] = switchlib::content_of_sheet(lib.selected_sheet);
    };
    ASSERT_NO_FATAL_FAILURE(start());
    const QString library = pixel(100, 600);
    ASSERT_NO_FATAL_FAILURE(click_below_text());
    ASSERT_EQ(keys({"x", "shift+Left", "ctrl+c", "End"}), 0);
    ASSERT_TRUE(stored_becomes(left(), left_text()));
    // The library dims itself a second after the editor took the focus, under a layer that the
    // next move of the mouse takes away. Dimming when the commands' clicks come, it would take a
    // click for itself: it is let begin first.
    testsupport::wait_until([&] { return pixel(100, 600) != library; }, 5000);
  }
  QString left() const { return switchlib::many_sheet(0); }
  QString left_text() const { return switchlib::content_of_sheet(left()) + QStringLiteral("x"); }
  int keys(const QStringList& names) { return xdo(QStringList{"key", "--delay", "20"} + names); }
  // A click at a point of the main window, as part of one xdotool command line.
  QStringList click(QPoint p) const {
    return {"mousemove", "--window", window, QString::number(p.x() + 20), QString::number(p.y() + 20),
            "mousemove", "--window", window, QString::number(p.x()), QString::number(p.y()), "click", "1"};
  }
  QStringList click_editor() const { return click(QPoint(1100, 700)); }
  QStringList type_keys() const { return QStringList{"key", "--delay", "20"} + kKeys; }
  ::testing::AssertionResult stored_becomes(const QString& guid, const QString& expected, int wait_ms = kWaitMs) {
    QString now;
    if (testsupport::wait_until([&] { return (now = stored(guid)) == expected; }, wait_ms))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << guid.toStdString() << " stored:\n" << now.toStdString() << "\nexpected:\n"
                                         << expected.toStdString();
  }
  QStringList ids_of(const QString& folder) {
    return store_rows(db_file_path(), QStringLiteral("SELECT guid FROM sheets WHERE folder = '%1' ORDER BY rank").arg(folder));
  }
  QString new_sheet_since(const QStringList& before) {
    QString added;
    testsupport::wait_until([&] {
      for (const QString& id : sheet_ids())
        if (!before.contains(id)) added = id;
      return !added.isEmpty();
    }, kWaitMs);
    return added;
  }
};

enum class Command { new_sheet, trash, next_by_key, card_click, folder_click, move_away };

void keys_after(Command command, const char* picture_name) {
  Switching v;
  ASSERT_NO_FATAL_FAILURE(v.open());
  const QStringList before = v.sheet_ids();
  QString target;
  QStringList line;
  switch (command) {
    case Command::new_sheet:
      line = QStringList{"key", "--delay", "20", "ctrl+n"} + kKeys;
      break;
    case Command::trash:
      line = QStringList{"key", "--delay", "20", "ctrl+Delete"} + kKeys;
      target = switchlib::many_sheet(1);
      break;
    case Command::next_by_key:
      line = QStringList{"key", "--delay", "20", "ctrl+Down"} + kKeys;
      target = switchlib::many_sheet(1);
      break;
    case Command::card_click:
      // The third card, then back into the editor, and the keys at once.
      line = v.click(card_centre(2)) + v.click_editor() + v.type_keys();
      target = switchlib::many_sheet(2);
      break;
    case Command::folder_click:
      line = v.click(kOtherRow) + v.click_editor() + v.type_keys();
      target = switchlib::other_sheet(0);
      break;
    case Command::move_away:
      // The shown card dragged onto the folder "Other" at a hand's pace (the keys follow the
      // drop at once).
      line = QStringList{"mousemove", "--window", v.window, "349", "70", "mousedown", "1", "sleep", "0.2",
                         "mousemove", "--window", v.window, "330", "100", "sleep", "0.2",
                         "mousemove", "--window", v.window, "200", "200", "sleep", "0.2",
                         "mousemove", "--window", v.window, QString::number(kOtherRow.x()), QString::number(kOtherRow.y()),
                         "sleep", "0.2", "mouseup", "1"} +
             v.click_editor() + v.type_keys();
      target = switchlib::many_sheet(1);
      break;
  }
  ASSERT_EQ(v.xdo(line), 0);
  if (target.isEmpty()) {
    target = v.new_sheet_since(before);
    ASSERT_FALSE(target.isEmpty()) << "no new sheet";
  }
  const QString expected =
      (command == Command::new_sheet ? QString() : switchlib::content_of_sheet(target)) + kAdded;
  EXPECT_TRUE(v.stored_becomes(target, expected));
  v.picture(QLatin1String(picture_name));
  EXPECT_TRUE(v.stored_becomes(v.left(), v.left_text(), 0));
  if (command == Command::move_away)
    EXPECT_EQ(store_rows(db_file_path(), QStringLiteral("SELECT folder FROM sheets WHERE guid = '%1'").arg(v.left())).value(0),
              switchlib::kOther);
  v.end();
}

#define VELLO_SWITCH_TEST(Name, command)                          \
  TEST(VelloXvfbSwitch, KeysTypedRightAfter##Name##GoIntoItsSheet) { \
    if (tools_missing()) GTEST_SKIP() << "no Xvfb or xdotool";   \
    keys_after(command, "whole_program_keys_after_" #Name);        \
  }
VELLO_SWITCH_TEST(ANewSheet, Command::new_sheet)
VELLO_SWITCH_TEST(TheTrash, Command::trash)
VELLO_SWITCH_TEST(TheNextSheetByKey, Command::next_by_key)
VELLO_SWITCH_TEST(AClickOnACard, Command::card_click)
VELLO_SWITCH_TEST(AClickOnAFolder, Command::folder_click)
VELLO_SWITCH_TEST(ACardMovedToAFolder, Command::move_away)
#undef VELLO_SWITCH_TEST

// ---------------------------------------------------------------- the seeded random run

// The folder of many sheets as the keys leave it: the sheets in display order (new ones named
// "new1", "new2"... until the store names them), the text of each, the trashed ones.
struct FolderModel {
  QStringList order;
  int cur = 0;
  QHash<QString, QString> text;
  QStringList trashed;
  int news = 0;

  explicit FolderModel(int shown) {
    for (int i = 0; i < shown; ++i) {
      order << switchlib::many_sheet(i);
      text.insert(order.last(), switchlib::content_of_sheet(order.last()));
    }
  }
  QString& current() { return text[order[cur]]; }
};

// One step: maybe a command, then at once a few keys; answers the xdotool key names.
QStringList random_step(QRandomGenerator& rng, FolderModel& m, QString& log) {
  QStringList keys;
  bool switched = false;
  switch (rng.bounded(5)) {
    case 0:
      keys << "ctrl+n";
      m.order.insert(m.cur + 1, QStringLiteral("new%1").arg(++m.news));
      m.text.insert(m.order[m.cur + 1], QString());
      ++m.cur;
      switched = true;
      break;
    case 1:
      keys << "ctrl+Delete";
      m.trashed << m.order.takeAt(m.cur);
      m.cur = std::min(m.cur, int(m.order.size()) - 1);
      switched = true;
      break;
    case 2:
      keys << "ctrl+Down";
      ++m.cur;
      switched = true;
      break;
    case 3:
      keys << "ctrl+Up";
      switched = m.cur > 0;
      m.cur = std::max(m.cur - 1, 0);
      break;
    default:
      break;
  }
  // The undo right after the editor took another sheet finds that sheet's empty undo list.
  if (switched && rng.bounded(2) == 0) keys << "ctrl+z";
  const int n = 1 + int(rng.bounded(5));
  for (int i = 0; i < n; ++i) {
    const int kind = int(rng.bounded(8));
    if (kind == 0) {
      keys << "Return";
      m.current() += QLatin1Char('\n');
    } else if (kind == 1) {
      keys << "ctrl+v";
      m.current() += QLatin1Char('x');
    } else {
      const QChar c = QChar(u'a' + char16_t(rng.bounded(26)));
      keys << QString(c);
      m.current() += c;
    }
  }
  log += keys.join(QLatin1Char(' ')) + QLatin1Char('\n');
  return keys;
}

// What the store holds against the model: empty when they agree, else the differences.
QString differences(Switching& v, const FolderModel& m) {
  const QStringList rows = store_rows(
      db_file_path(), QStringLiteral("SELECT guid || '|' || content FROM sheets WHERE folder = '%1' AND need_sync >= 0 "
                                     "ORDER BY rank LIMIT %2")
                          .arg(switchlib::kMany)
                          .arg(m.order.size()));
  if (rows.isEmpty()) return QStringLiteral("the store was busy");
  QString out;
  // The rows are joined by "|" again by the reader: the id is the first field, the text the rest.
  QStringList stored;
  for (const QString& r : rows) stored << r.section(QLatin1Char('|'), 1);
  if (stored.size() != m.order.size()) out += QStringLiteral("%1 rows for %2 sheets\n").arg(stored.size()).arg(m.order.size());
  for (int i = 0; i < std::min(stored.size(), m.order.size()); ++i) {
    const QString want = m.text.value(m.order[i]);
    if (stored[i] != want)
      out += QStringLiteral("#%1 %2: stored \"%3\", model \"%4\"\n").arg(i).arg(m.order[i], stored[i], want);
  }
  for (const QString& t : m.trashed) {
    if (t.startsWith(QLatin1String("new"))) continue;
    const QString in_trash =
        store_rows(db_file_path(), QStringLiteral("SELECT folder || '|' || content FROM sheets WHERE guid = '%1'").arg(t)).value(0);
    const QString want = QString(GROUP_TRASH) + QLatin1Char('|') + m.text.value(t);
    if (in_trash != want) out += QStringLiteral("trashed %1: \"%2\", model \"%3\"\n").arg(t, in_trash, want);
  }
  return out;
}

int env_int(const char* name, int fallback) {
  bool ok = false;
  const int n = qEnvironmentVariableIntValue(name, &ok);
  return ok ? n : fallback;
}

// Real keys that mix the commands with typing, each command followed at once by keys, and the
// next command among them: every sheet of the folder, and every sheet sent to the trash, ends as
// the model says. VELLO_SWITCH_SEEDS runs that many seeds (3 unless set), from
// VELLO_SWITCH_FIRST_SEED (1 unless set).
TEST(VelloXvfbSwitch, RandomCommandsAmongTypedKeysLeaveEverySheetAsTheModelSays) {
  if (tools_missing()) GTEST_SKIP() << "no Xvfb or xdotool";
  const int seeds = env_int("VELLO_SWITCH_SEEDS", 3);
  const int first = env_int("VELLO_SWITCH_FIRST_SEED", 1);
  for (int seed = first; seed < first + seeds; ++seed) {
    SCOPED_TRACE(QStringLiteral("seed %1").arg(seed).toStdString());
    QRandomGenerator rng{quint32(seed)};
    allow_db_reopen();  // the last seed's program had the store
    Switching v;
    ASSERT_NO_FATAL_FAILURE(v.open());
    FolderModel m(40);
    m.current() += QLatin1Char('x');
    QString log;
    for (int step = 0; step < 12; ++step) ASSERT_EQ(v.keys(random_step(rng, m, log)), 0);
    QString diff;
    EXPECT_TRUE(testsupport::wait_until([&] { return (diff = differences(v, m)).isEmpty(); }, 20000))
        << "keys:\n" << log.toStdString() << "differences:\n" << diff.toStdString();
    v.picture(QStringLiteral("whole_program_keys_random_seed_%1").arg(seed));
    v.end();
  }
}

}  // namespace
