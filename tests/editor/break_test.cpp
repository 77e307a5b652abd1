// Adversarial checks of the sheet editor: random key sequences compared with a fresh load of
// the same text, undo and redo round trips, hostile input. Faults found are kept as disabled
// cases until they are mended. BREAK_SEEDS and BREAK_FROM widen or move the random runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QRandomGenerator>
#include <QTest>
#include <functional>

#include "editor_fixture.h"
#include "platform/clock.h"

using namespace edtest;

namespace {

// Every paragraph as "para style|id suffix|runs(text:style ...)"; the GUID of an id is dropped
// since a load makes new ones.
QStringList snapshot(const TznRVEditor& e) {
  QStringList out;
  const auto& d = e.doc();
  for (int p = 0; p < d.para_count(); ++p) {
    QString tag = para_tag(e, p);
    const int us = int(tag.indexOf(QLatin1Char('_')));
    tag = us >= 0 ? tag.mid(us) : tag;
    QString s = QString::number(d.para_style(p)) + QLatin1Char('|') + tag + QLatin1Char('|');
    for (auto& [text, style] : merged_runs(e, p)) s += text + QLatin1Char(':') + QString::number(style) + QLatin1Char(' ');
    out << s;
  }
  return out;
}

QStringList fresh(const QString& text) {
  TestEditor f;
  load(f, text);
  return snapshot(f);
}

// The snapshot of an edited editor with a pending closing mark's characters styled as a load
// styles them (a load knows no pending marks); a pending style anywhere else stays and shows.
QStringList snapshot_aside_pending(const TestEditor& e) {
  if (e.nd_pos() < 0) return snapshot(e);
  TestEditor f;
  load(f, e.get_content());
  const int from = e.nd_pos() - 1, to = from + int(e.pending_mark().size());
  QStringList out = snapshot(e);
  for (int p = 0; p < e.doc().para_count(); ++p) {
    const int start = e.doc().para_start_index(p);
    if (from < start || from > start + e.doc().para_length(p)) continue;
    Runs have = para_runs(e, p), want = para_runs(f, p);
    std::vector<int> styles;
    for (auto& [text, style] : have) styles.insert(styles.end(), size_t(text.size()), style);
    std::vector<int> load_styles;
    for (auto& [text, style] : want) load_styles.insert(load_styles.end(), size_t(text.size()), style);
    if (styles.size() != load_styles.size()) continue;
    for (int i = std::max(0, from - start); i < std::min(int(styles.size()), to - start); ++i)
      if (styles[size_t(i)] == TS_PENDING_FLAG) styles[size_t(i)] = load_styles[size_t(i)];
    const QString text = e.doc().para_text(p);
    QString s = out[p].left(int(out[p].indexOf(QLatin1Char('|'), out[p].indexOf(QLatin1Char('|')) + 1)) + 1);
    for (int i = 0; i < text.size();) {
      int j = i;
      while (j < text.size() && styles[size_t(j)] == styles[size_t(i)]) ++j;
      s += text.mid(i, j - i) + QLatin1Char(':') + QString::number(styles[size_t(i)]) + QLatin1Char(' ');
      i = j;
    }
    out[p] = s;
  }
  return out;
}

// What the random sequences paste: lines with marks open across the line break, block and
// list prefixes, a trailing LF.
const QStringList kClips = {QStringLiteral("- p\n\tq"), QStringLiteral("`\n###### (#"), QStringLiteral("a **b\nc** d\n"),
                            QStringLiteral("x `y\n> z` ~~w\n1. v"), QStringLiteral("_i\n\n::m"),
                            QStringLiteral("1. - `\n`` c\n%% *e")};

const QStringList kOpeners = {QStringLiteral("*"), QStringLiteral("**"), QStringLiteral("`"), QStringLiteral("~~"),
                               QStringLiteral("::"), QStringLiteral("++"), QStringLiteral("_"), QStringLiteral("__")};

}  // namespace

// Random real keys and markup commands on random starting sheets, pastes of several lines
// among them: after every key the editor's paragraphs equal a fresh load of its text, a
// pending closing mark's characters aside.
TEST(EditorBreak, FuzzAgainstFreshLoad) {
  const QStringList starts = {"", "- a\n\t- b\n- c", "# H\n1. x\n2. y", "> q\n`` c\n%% m", "**b** _i_ `c` ~~d~~ ::m:: ++c++",
                              "a\\*b [l](http://x.y) mail@x.org", "---", "1. a\n\t- b\n2. c", "a1. - `###### (#"};
  const QStringList keys = {"a", " ", "-", "*", "#", "1", ".", ">", "`", "%", "~", ":", "+", "[", "(", "_", "\\", "\t", "x",
                            "Enter", "BS", "Del", "Left", "Right", "Up", "Down", "Home", "End", "SLeft", "SRight",
                            "SUp", "Tab", "BackTab", "Undo", "Redo", "Paste", "Cut", "Copy", "All",
                            "Strong", "Code", "H6", "OList", "UList", "CodeBlock", "Quote", "Clear", "Escape", "Divider"};
  const int len = 40;
  fuzz_seeds({.salt = 0, .seeds = 200, .max_failures = 5, .starts = starts, .clips = kClips}, [&](FuzzRun& r) {
    TestEditor& e = r.e;
    for (int i = 0; i < len; ++i) {
      const QString k = r.draw(keys);
      r.done << k;
      if (qEnvironmentVariableIsSet("BREAK_TRACE"))
        fprintf(stderr, "seed %d start %s sel %d-%d keys %s\n", r.seed, qPrintable(QString(r.start).replace(QLatin1Char('\n'), QLatin1String("\\n"))), r.sa, r.sz, r.done.join(QLatin1Char(',')).toUtf8().constData());
      send_key(e, k);
      const QString text = e.get_content();
      if (text.isEmpty()) continue;
      e.resync_nd();  // the editor finds a moved pending mark again when it next needs it
      const QStringList a = snapshot_aside_pending(e), b = fresh(text);
      if (a != b) {
        ADD_FAILURE() << r.where() << "\ntext " << text.toStdString() << "\nhave " << a.join(QLatin1String("\n     ")).toStdString()
                      << "\nload " << b.join(QLatin1String("\n     ")).toStdString();
        return false;
      }
    }
    return true;
  });
}

// A few Undos and as many Redos give the final text back; then Undo of everything gives the
// starting text back, redo of everything the final text, also when the keys end with a closing
// mark pending (about half the sequences do).
TEST(EditorBreak, FuzzUndoRedoRoundTrip) {
  const QStringList starts = {"", "- a\n\t- b\n- c", "# H\n1. x\n2. y", "> q\n`` c\n%% m", "**b** _i_ `c`"};
  const QStringList keys = {"a", " ", "-", "*", "#", "1", ".", ">", "`", "%", "~", ":", "[", "(", "_", "\t",
                            "Enter", "BS", "Del", "Left", "Right", "Up", "Down", "Home", "End", "SLeft", "SRight",
                            "Tab", "BackTab", "Paste", "Cut"};
  int runs = 0, ended_pending = 0;
  fuzz_seeds({.salt = 7777u, .seeds = 200, .max_failures = 5, .starts = starts, .clips = {QStringLiteral("- p\n\tq")}}, [&](FuzzRun& r) {
    TestEditor& e = r.e;
    const int len = 1 + int(r.rng.bounded(25));
    for (int i = 0; i < len; ++i) {
      const QString k = r.draw(keys);
      r.done << k;
      send_key(e, k);
    }
    // Half the sequences end with an opening mark and a letter typed at the end of a line,
    // which leaves the closing mark pending.
    if (r.rng.bounded(2)) {
      for (const QString& k : {QStringLiteral("End"), r.draw(kOpeners), QStringLiteral("w")}) {
        r.done << k;
        send_key(e, k);
      }
    }
    const QString final_text = e.get_content();
    if (!e.pending_mark().isEmpty()) ++ended_pending;
    // A few Undos, then as many Redos, first: the last Redo must give back the final text, the
    // closing mark that was pending included, before everything is taken back.
    const int n = 1 + int(r.rng.bounded(4));
    int undos = 0;
    for (; undos < n && e.doc().can_undo(); ++undos) send_key(e, "Undo");
    for (int i = 0; i < undos; ++i) send_key(e, "Redo");
    const QString partly = e.get_content();
    for (int i = 0; i < 200 && e.doc().can_undo(); ++i) send_key(e, "Undo");
    const QString undone = e.get_content();
    for (int i = 0; i < 200 && e.doc().can_redo(); ++i) send_key(e, "Redo");
    const QString redone = e.get_content();
    ++runs;
    if (partly != final_text || undone != r.start || redone != final_text) {
      ADD_FAILURE() << r.where() << "\nfinal  " << final_text.toStdString() << "\n" << undos << " undos and redos " << partly.toStdString()
                    << "\nundone " << undone.toStdString() << "\nredone " << redone.toStdString();
      return false;
    }
    return true;
  });
  // The sequences that end with a closing mark still pending are a good part of all.
  EXPECT_GE(ended_pending * 5, runs) << ended_pending << " of " << runs;
}

// PROBE_START (marked text), PROBE_KEYS (comma separated); prints what happens.
TEST(EditorBreak, DISABLED_Probe) {
  TestEditor e;
  e.show();
  e.setFocus();
  if (qEnvironmentVariableIsSet("PROBE_FOLDP")) {
    start(e, qEnvironmentVariable("PROBE_START").replace(QLatin1String("\\r"), QLatin1String("\r")).replace(QLatin1String("\\n"), QLatin1String("\n")).replace(QLatin1String("\\t"), QLatin1String("\t")), qEnvironmentVariableIntValue("PROBE_FOLDP"));
  } else
  start(e, qEnvironmentVariable("PROBE_START").replace(QLatin1String("\\r"), QLatin1String("\r")).replace(QLatin1String("\\n"), QLatin1String("\n")).replace(QLatin1String("\\t"), QLatin1String("\t")));
  if (qEnvironmentVariableIsSet("PROBE_SEL")) {
    const QStringList ab = qEnvironmentVariable("PROBE_SEL").split(QLatin1Char('-'));
    e.set_sel_bounds(ab[0].toInt(), ab[1].toInt(), false);
  }
  QGuiApplication::clipboard()->setText(qEnvironmentVariable("PROBE_CLIP", QStringLiteral("- p\n\tq")));
  auto show = [&](const QString& what) {
    int s = 0, z = 0;
    bool inv = false;
    e.get_sel_bounds(s, z, inv);
    printf("%-8s sel %d-%d pending '%s' text:\n%s\n  have %s\n  load %s\n", what.toUtf8().constData(), s, z,
           e.pending_mark().toUtf8().constData(), e.get_content().toUtf8().constData(),
           snapshot(e).join(QLatin1String("\n       ")).toUtf8().constData(),
           fresh(e.get_content()).join(QLatin1String("\n       ")).toUtf8().constData());
  };
  show("start");
  for (QString k : qEnvironmentVariable("PROBE_KEYS").split(QLatin1Char(','))) {
    if (k == QLatin1String("TAB")) k = QStringLiteral("\t");
    if (k == QLatin1String("COMMA")) k = QStringLiteral(",");
    send_key(e, k);
    show(k);
  }
  if (qEnvironmentVariableIsSet("PROBE_UNFOLD")) {
    e.unfold_all();
    show(QStringLiteral("unfold"));
    printf("UNFOLD_SAME<<%d>>\n", int(snapshot(e) == fresh(e.get_content())));
  }
  if (qEnvironmentVariableIsSet("PROBE_ROUNDTRIP")) {
    const QString fin = e.get_content();
    const QString pend = e.pending_mark();
    for (int i = 0; i < 200 && e.doc().can_undo(); ++i) send_key(e, QStringLiteral("Undo"));
    const QString undone = e.get_content();
    for (int i = 0; i < 200 && e.doc().can_redo(); ++i) send_key(e, QStringLiteral("Redo"));
    printf("FINAL<<%s>>\nPENDING<<%s>>\nUNDONE<<%s>>\nREDONE<<%s>>\n", qPrintable(fin), qPrintable(pend), qPrintable(undone),
           qPrintable(e.get_content()));
  }
}

// Auto-paired brackets typed at the start of an ordered line are one step: Undo restores "2. y".
TEST(EditorBreak, UndoOfPairAtOrderedLineStartRestoresLine) {
  TestEditor e;
  e.show();
  e.setFocus();
  start(e, QStringLiteral("|2. y"));
  press(e, QStringLiteral("["));
  ASSERT_EQ(e.get_content(), QStringLiteral("[]2. y"));
  press(e, QStringLiteral("{Undo}"));
  EXPECT_EQ(e.get_content(), QStringLiteral("2. y"));
}

// Select All after that undo must not crash.
TEST(EditorBreak, SelectAllAfterUndoOfPairAtOrderedLineStartDoesNotCrash) {
  TestEditor e;
  e.show();
  e.setFocus();
  start(e, QStringLiteral("|1. y"));
  press(e, QStringLiteral("[{Undo}"));
  QTest::keyClick(&e, Qt::Key_A, Qt::ControlModifier);
  SUCCEED();
}

// The auto-paired "()" typed inside a bullet is undone as one step, as it is on a plain line.
TEST(EditorBreak, UndoOfPairInsideBulletRemovesBothMarks) {
  TestEditor e;
  e.show();
  e.setFocus();
  start(e, QStringLiteral("a|b"));
  press(e, QStringLiteral("({Undo}"));
  ASSERT_EQ(e.get_content(), QStringLiteral("ab"));  // the plain line behaves
  start(e, QStringLiteral("- |b"));
  press(e, QStringLiteral("({Undo}"));
  EXPECT_EQ(e.get_content(), QStringLiteral("- b"));
}

// Undo of every step then Redo of every step gives the edited text back, though the pending
// mark that the paste was typed before is no longer pending when it comes back.
TEST(EditorBreak, RedoAllAfterUndoAllGivesTheEditedTextBack) {
  TestEditor e;
  e.show();
  e.setFocus();
  load(e, QStringLiteral("**b** _i_ `c`"));
  e.set_sel_bounds(11, 4, false);
  e.doc().clear_undo();
  QGuiApplication::clipboard()->setText(QStringLiteral("- p\n\tq"));
  for (const char* k : {"1", "Down", " ", "Up", "1", "`", "Paste", "(", "End"}) send_key(e, QString::fromLatin1(k));
  const QString edited = e.get_content();
  ASSERT_EQ(edited, QStringLiteral("1`- p\n\tq()**b1`c` **"));
  ASSERT_TRUE(e.pending_mark().isEmpty());
  while (e.doc().can_undo()) send_key(e, QStringLiteral("Undo"));
  EXPECT_EQ(e.get_content(), QStringLiteral("**b** _i_ `c`"));
  while (e.doc().can_redo()) send_key(e, QStringLiteral("Redo"));
  EXPECT_EQ(e.get_content(), edited);
  EXPECT_EQ(snapshot(e), fresh(edited));
}

// Redo of "[" typed over a selection that joins a bullet to its child gives the joined line
// back once. The selection cannot end inside the child's bullet (the caret rule moves it
// after it), so the bullet goes whole.
TEST(EditorBreak, RedoOfPairOverSelectionAcrossBulletsDuplicatesNoLine) {
  TestEditor e;
  e.show();
  e.setFocus();
  start(e, QStringLiteral("- a[\n\t-] b\n- c"));
  int a = 0, z = 0;
  bool inverted = false;
  e.get_sel_bounds(a, z, inverted);
  ASSERT_EQ(z, 8);
  press(e, QStringLiteral("["));
  ASSERT_EQ(e.get_content(), QStringLiteral("- a[]b\n- c"));
  press(e, QStringLiteral("{Undo}"));
  ASSERT_EQ(e.get_content(), QStringLiteral("- a\n\t- b\n- c"));
  press(e, QStringLiteral("{Redo}"));
  EXPECT_EQ(e.get_content(), QStringLiteral("- a[]b\n- c"));
  EXPECT_EQ(snapshot(e), fresh(e.get_content()));
}

// Random keys on a sheet with a folded bullet: once everything is unfolded the paragraphs
// equal a fresh load of the text.
TEST(EditorBreak, DISABLED_FuzzFoldedAgainstFreshLoad) {
  const QStringList keys = {"a", " ", "-", "(", "Enter", "BS", "Del", "Left", "Right", "Up", "Down", "Home", "End",
                            "SLeft", "SRight", "SUp", "Tab", "BackTab", "Undo", "Redo", "Paste", "Cut"};
  fuzz_seeds({.salt = 555u, .seeds = 150, .max_failures = 3, .clips = {QStringLiteral("- p\n\tq")}}, [&](FuzzRun& r) {
    TestEditor& e = r.e;
    const QString st = QStringLiteral("- a\n\t- b\n\t\t- c\n- d\n\t- e");
    const int fold = int(r.rng.bounded(5));
    start(e, st + QLatin1Char('|'), fold);
    // A caret inside the hidden children is none a user can place (nor the editor's commands).
    int sa = 1;
    for (int tries = 0; tries < 20; ++tries) {
      sa = int(r.rng.bounded(int(st.size()) + 1)) + 1;
      e.set_sel_bounds(sa, sa, false);
      if (e.get_item_style(e.cur_item()) != TS_HIDDEN) break;
    }
    for (int i = 0; i < 12; ++i) {
      const QString k = r.draw(keys);
      r.done << k;
      send_key(e, k);
    }
    if (!e.pending_mark().isEmpty()) return true;
    e.unfold_all();
    const QString text = e.get_content();
    if (text.isEmpty()) return true;
    const QStringList a = snapshot(e), b = fresh(text);
    if (a != b) {
      ADD_FAILURE() << "seed " << r.seed << " fold " << fold << " caret " << sa << "\nkeys " << r.done.join(QLatin1Char(',')).toStdString()
                    << "\ntext " << text.toStdString() << "\nhave " << a.join(QLatin1String("\n     ")).toStdString()
                    << "\nload " << b.join(QLatin1String("\n     ")).toStdString();
      return false;
    }
    return true;
  });
}

// Enter at the end of a folded last bullet makes a visible level-0 bullet "- " with its own id.
TEST(EditorBreak, EnterAfterFoldedLastBulletMakesAVisibleBullet) {
  TestEditor e;
  e.show();
  e.setFocus();
  start(e, QStringLiteral("- d|\n\t- e"), 0);
  e.set_sel_bounds(4, 4, false);
  press(e, QStringLiteral("{Enter}"));
  ASSERT_EQ(e.get_content(), QStringLiteral("- d\n\t- e\n- "));
  e.unfold_all();
  EXPECT_EQ(snapshot(e), fresh(e.get_content()));  // the new "- " stays hidden, para style 14, no id
  EXPECT_EQ(merged_runs(e, 2), (Runs{{QStringLiteral("- "), TS_ULIST_FLAG}}));
}

// Down on the last line shown, Ctrl+End and a click below the text keep the caret out of the
// hidden children of a fold at the end of the sheet: what is typed then shows.
TEST(EditorBreak, CaretMovesToTheEndStayOutOfAFoldAtTheEnd) {
  TestEditor e;
  e.show();
  e.setFocus();
  for (int way = 0; way < 3; ++way) {
    start(e, QStringLiteral("- |a\n\t- b\n\t\t- c"), 0);
    e.set_sel_bounds(3, 3, false);
    if (way == 0) press(e, QStringLiteral("{Down}"));
    else if (way == 1) QTest::keyClick(&e, Qt::Key_End, Qt::ControlModifier);
    else QTest::mouseClick(e.viewport(), Qt::LeftButton, {}, QPoint(200, e.viewport()->height() - 5));
    press(e, QStringLiteral("x"));
    EXPECT_EQ(e.get_content(), QStringLiteral("- ax\n\t- b\n\t\t- c")) << way;
    e.unfold_all();
    EXPECT_EQ(snapshot(e), fresh(e.get_content())) << way;
  }
}

// The list check pulls a folded child up a level; the checks after later edits read its new
// level and leave its text alone.
TEST(EditorBreak, ListChecksLeaveAFoldedChildTheyPulledUpAlone) {
  TestEditor e;
  e.show();
  e.setFocus();
  start(e, QStringLiteral("- |a\n\t- b\n\t\t- c"), 1);
  press(e, QStringLiteral("{Backspace}"));
  ASSERT_EQ(e.get_content(), QStringLiteral("a\n- b\n\t- c"));
  press(e, QStringLiteral("xy"));
  EXPECT_EQ(e.get_content(), QStringLiteral("xya\n- b\n\t- c"));
  e.unfold_all();
  EXPECT_EQ(snapshot(e), fresh(e.get_content()));
}

// Backspace at the start of the line after a fold, and Delete at the end of a folded item,
// delete a paragraph break next to hidden children: the fold opens first, so that nothing
// typed afterwards goes into hidden text.
TEST(EditorBreak, DeletingABreakNextToHiddenChildrenOpensTheFold) {
  TestEditor e;
  e.show();
  e.setFocus();
  start(e, QStringLiteral("- a\n- d\n\t- e\n|"), 1);
  press(e, QStringLiteral("{Backspace}x"));
  EXPECT_EQ(e.get_content(), QStringLiteral("- a\n- d\n\t- ex"));
  EXPECT_EQ(snapshot(e), fresh(e.get_content()));
  start(e, QStringLiteral("- a\n- d|\n\t- e"), 1);
  press(e, QStringLiteral("{Delete}x"));
  EXPECT_EQ(e.get_content(), QStringLiteral("- a\n- dx\t- e"));
  EXPECT_EQ(snapshot(e), fresh(e.get_content()));
  // Delete joining a folded item to the line above keeps no child hidden under no fold.
  start(e, QStringLiteral("x|\n- d\n\t- e"), 1);
  press(e, QStringLiteral("{Delete}"));
  EXPECT_EQ(e.get_content(), QStringLiteral("x- d\n- e"));  // the list check pulls the child up
  EXPECT_EQ(snapshot(e), fresh(e.get_content()));
}

// Key sequences the random checks found on a folded sheet: once everything is unfolded the
// paragraphs equal a fresh load (an undone list check brought a child back hidden outside the
// range Undo re-styles).
TEST(EditorBreak, FoldedSheetRepros) {
  struct Case {
    int fold, caret;
    const char* keys;
  };
  const Case cases[] = {{1, 3, "SLeft,SRight,Del,Paste,SUp,Redo,Redo,Down,Del,Undo,(,Home"},
                        {1, 1, "Cut,Right,Undo,SLeft,Del,Paste,SRight,SUp, ,Del,Redo,SLeft"},
                        // a paste over a selection that ends inside a folded item's bullet
                        {3, 10, " ,Left,SLeft,Redo,Cut,Paste,Down,SLeft,Paste,-,Down,Cut"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    TestEditor e;
    e.show();
    e.setFocus();
    start(e, QStringLiteral("- a\n\t- b\n\t\t- c\n- d\n\t- e|"), c.fold);
    e.set_sel_bounds(c.caret, c.caret, false);
    QGuiApplication::clipboard()->setText(QStringLiteral("- p\n\tq"));
    for (const QString& k : QString::fromLatin1(c.keys).split(QLatin1Char(','))) send_key(e, k);
    e.unfold_all();
    EXPECT_EQ(snapshot(e), fresh(e.get_content()));
  }
}

// Text typed in the line above a pending closing mark moves the mark: Delete still removes
// exactly the mark, and no pending styling stays behind.
TEST(EditorBreak, APendingMarkMovedByTextAboveIsStillFound) {
  TestEditor e;
  e.show();
  e.setFocus();
  start(e, QString());
  press(e, QStringLiteral("**w"));
  ASSERT_EQ(e.pending_mark(), QStringLiteral("**"));
  press(e, QStringLiteral("{Home}{Enter}{Up}ab"));
  ASSERT_EQ(e.get_content(), QStringLiteral("ab\n**w**"));
  EXPECT_EQ(e.pending_mark(), QStringLiteral("**"));
  EXPECT_EQ(e.nd_pos(), 7);
  press(e, QStringLiteral("{Delete}"));
  EXPECT_EQ(e.get_content(), QStringLiteral("ab\n**w"));
  EXPECT_EQ(snapshot(e), fresh(e.get_content()));
}

// Undo ends a pending mark whose insertion it does not take back: the mark's characters stay
// as ordinary markup, not styled as pending.
TEST(EditorBreak, UndoLeavesNoPendingStylingBehind) {
  TestEditor e;
  e.show();
  e.setFocus();
  qint64 now = 0;
  plat::set_tick_source([&now] { return now; });
  start(e, QString());
  press(e, QStringLiteral("**w{Home}{Enter}{Up}"));
  now = 10000;
  press(e, QStringLiteral("a"));
  ASSERT_EQ(e.pending_mark(), QStringLiteral("**"));
  press(e, QStringLiteral("{Undo}"));
  plat::set_tick_source(nullptr);
  EXPECT_EQ(e.get_content(), QStringLiteral("\n**w**"));
  EXPECT_TRUE(e.pending_mark().isEmpty());
  EXPECT_EQ(snapshot(e), fresh(e.get_content()));
}

// Edits that make or change several lines at once leave every line styled as a load styles
// it: a block command over a selection of several lines (its last line was left with its old
// style when the prefixes before it changed length, and a divider among them kept its divider
// style), pastes of lines with marks open across the breaks, Enter inside marked text.
TEST(EditorBreak, EditsOfSeveralLinesStyleEachLineAsALoad) {
  struct Case {
    const char* start;
    const char* clip;
    const char* keys;
  };
  const Case cases[] = {
      {"# [H\n1. x\n]2. y", "", "UList"},
      {"# [H\n1. x\n]2. y", "", "Quote"},
      {"[a\n---\n]b", "", "Quote"},
      {"[1. a\n---\n]b", "", "CodeBlock"},
      {"[12. a\n- b\n]c", "", "H6"},
      {"a1. - |", "`\n###### (#", "Paste"},
      {"a1. - `|", "###### (#\nx", "Paste"},
      {"x **a|b** y", "c `d\ne` f\n", "Paste"},
      {"- a `b|c` d", "", "Enter"},
      {"> q **w|v** ~~s~~", "", "Enter"},
      {"1. _i|t_", "", "Enter,Enter"},
      {"**a|", "", "Enter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " / " + c.keys);
    TestEditor e;
    e.show();
    e.setFocus();
    start(e, QString::fromUtf8(c.start));
    QGuiApplication::clipboard()->setText(QString::fromUtf8(c.clip));
    for (const QString& k : QString::fromUtf8(c.keys).split(QLatin1Char(','))) send_key(e, k);
    e.resync_nd();
    EXPECT_EQ(snapshot_aside_pending(e), fresh(e.get_content()));
  }
  // Lines committed by the input method in front of a pending closing mark carry the mark to
  // the last line; the caret leaving the mark's line accepts it, and the line the commit
  // started in is still styled anew (it kept its link style).
  TestEditor e;
  e.show();
  e.setFocus();
  start(e, QStringLiteral("::\thttp:|//a.b/c  ::"));
  e.set_pending_mark(QStringLiteral("::"), 18);
  e.rescan_para(0);
  ASSERT_EQ(e.get_item_style(e.get_line_count() - 1), TS_PENDING_FLAG);
  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("_\n12. "));
  QApplication::sendEvent(&e, &commit);
  ASSERT_EQ(e.get_content(), QStringLiteral("::\thttp:_\n12. //a.b/c  ::"));
  e.resync_nd();
  EXPECT_EQ(snapshot_aside_pending(e), fresh(e.get_content()));
}
