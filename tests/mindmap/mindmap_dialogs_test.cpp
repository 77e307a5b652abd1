// The mind map's two small windows: the topic editor (prefix split and put back, Enter,
// Escape, losing the activation, unchanged text, its layout) and the style picker (a new style
// reported, the current one not, closed by a lost activation, by its window's close and at the
// end of the program). Real keys and clicks on the real windows.
#include <gtest/gtest.h>

#include <vector>

#include <QApplication>
#include <QFontMetrics>
#include <QPointer>
#include <QTest>

#include "foundation/images.h"
#include "foundation/messages.h"
#include "foundation/options.h"
#include "foundation/ui/controls.h"
#include "foundation/ui/rv_single_line_editor.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"
#include "foundation/theme.h"
#include "mindmap/mindmap_form.h"
#include "mindmap/mindmap_node_editor_form.h"
#include "mindmap/mindmap_panel.h"
#include "mindmap/mindmap_style_form.h"
#include "mindmap_fixture.h"
#include "panel_delegate_stub.h"

using namespace mindmap_fixture;

namespace {

void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Another window of the program: activating it takes the activation from the small windows.
struct OtherWindow {
  OtherWindow() {
    w.resize(300, 200);
    w.show();
  }
  void activate() {
    w.activateWindow();
    settle();
  }
  QWidget w;
};

struct EditRecorder : IznEditMindmapNodeFormDelegate {
  QStringList calls;
  void edit_node_done(const QString& para_id, const QString& text, int item_no) override {
    calls << QStringLiteral("done %1 %2 [%3]").arg(para_id).arg(item_no).arg(text);
  }
  void edit_node_cancelled() override { calls << QStringLiteral("cancelled"); }
};

TznMindmapNodeRec topic(const QString& text, const QString& id = QStringLiteral("p_1_unorderlist"), int item_no = 7) {
  TznMindmapNodeRec n;
  n.para_id = id;
  n.item_no = item_no;
  n.origial_text = text;
  return n;
}

struct NodeEditorTest : ::testing::Test {
  void SetUp() override {
    install_edit_mindmap_node_form();
    other.activate();
  }
  void TearDown() override { free_edit_mindmap_node_form(); }
  // Opens the editor through the panels' entry point, as a double click does.
  TEditMindmapNodeForm* open(const QString& text, bool select_all = false, QSize size = QSize(250, 30)) {
    show_edit_mindmap_node_form(topic(text), QRect(QPoint(100, 100), size), 13, &rec, select_all);
    settle();
    return edit_mindmap_node_form_window_if_made();
  }
  void type(const QString& text) { QTest::keyClicks(form()->editor(), text); }
  void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(form()->editor(), k, mods); }
  TEditMindmapNodeForm* form() const { return edit_mindmap_node_form_window_if_made(); }

  OtherWindow other;
  EditRecorder rec;
};

TEST_F(NodeEditorTest, MadeOnFirstUseAndShownOverTheTopic) {
  EXPECT_EQ(form(), nullptr);
  cancel_edit_mindmap_node_form();  // nothing to cancel, nothing made
  EXPECT_EQ(form(), nullptr);
  TEditMindmapNodeForm* f = open(QStringLiteral("- a"));
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->isVisible());
  EXPECT_TRUE(f->isActiveWindow());
  EXPECT_EQ(f->geometry(), QRect(100, 100, 250, 30));
  EXPECT_EQ(edit_mindmap_node_form()->editing_delegate(), &rec);
  // Another panel going away leaves this edit alone; this panel's cancels it.
  EditRecorder stranger;
  cancel_edit_mindmap_node_form_of(&stranger);
  EXPECT_TRUE(f->isVisible());
  cancel_edit_mindmap_node_form_of(&rec);
  EXPECT_FALSE(f->isVisible());
  EXPECT_EQ(rec.calls, QStringList{"cancelled"});
  // The same window serves the next edit.
  EXPECT_EQ(open(QStringLiteral("- b")), f);
}

// The editor shows the text without its block prefix and sends the prefix back with the new
// text; the prefix comes back in its plain spelling.
TEST_F(NodeEditorTest, PrefixIsSplitOffAndPutBack) {
  struct Case {
    const char* text;
    const char* shown;
    bool select_all;
    const char* typed;
    const char* sent;
  };
  const Case cases[] = {
      {"\t- item", "item", false, "2", "\t- item2"},
      {"\t\t- deep", "deep", true, "new", "\t\t- new"},
      {"- top", "top", false, " **b**", "- top **b**"},
      {"* star", "star", false, "s", "- stars"},
      {"# Root", "Root", false, "!", "# Root!"},
      {"Plain root", "Plain root", false, "?", "Plain root?"},
      {"- ", "", false, "x", "- x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    rec.calls.clear();
    TEditMindmapNodeForm* f = open(QString::fromUtf8(c.text), c.select_all);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->editor()->get_content(), QString::fromUtf8(c.shown));
    type(QString::fromUtf8(c.typed));
    key(Qt::Key_Return);
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(rec.calls, QStringList{QStringLiteral("done p_1_unorderlist 7 [%1]").arg(QString::fromUtf8(c.sent))});
    // Idle again: no topic, no prefix, no text.
    EXPECT_EQ(f->item_no(), -1);
    EXPECT_TRUE(f->para_id().isEmpty());
    EXPECT_TRUE(f->para_flag().isEmpty());
    EXPECT_TRUE(f->editor()->get_content().isEmpty());
    EXPECT_EQ(f->delegate(), nullptr);
  }
}

// Only a changed text is sent: Escape, an unchanged Enter and an unchanged deactivation send
// no edit (an unchanged "* " line would otherwise be rewritten as "- ").
TEST_F(NodeEditorTest, OnlyAChangedTextIsSent) {
  struct Case {
    const char* name;
    const char* typed;
    int end;  // 0 Enter, 1 Escape, 2 another window activated, 3 closed from outside
    const char* expected;
  };
  const Case cases[] = {
      {"unchanged Enter", "", 0, "cancelled"},
      {"unchanged deactivation", "", 2, "cancelled"},
      {"typed, then removed", "x\b", 0, "cancelled"},
      {"Escape after typing", "x", 1, "cancelled"},
      {"deactivation after typing", "x", 2, "done p_1_unorderlist 7 [- starx]"},
      {"closed from outside after typing", "x", 3, "done p_1_unorderlist 7 [- starx]"},
      {"closed from outside unchanged", "", 3, "cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec.calls.clear();
    TEditMindmapNodeForm* f = open(QStringLiteral("* star"));
    ASSERT_TRUE(f->isActiveWindow());
    for (const QChar ch : QString::fromUtf8(c.typed)) {
      if (ch == QLatin1Char('\b')) key(Qt::Key_Backspace);
      else type(ch);
    }
    if (c.end == 0) key(Qt::Key_Return);
    else if (c.end == 1) key(Qt::Key_Escape);
    else if (c.end == 2) other.activate();
    else f->close();
    settle();
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(rec.calls, QStringList{QString::fromUtf8(c.expected)});
    // The deactivation that follows a key's close sends nothing more.
    other.activate();
    EXPECT_EQ(rec.calls.size(), 1);
  }
}

TEST_F(NodeEditorTest, CtrlASelectsAllAndALineFeedCommits) {
  TEditMindmapNodeForm* f = open(QStringLiteral("- words here"));
  key(Qt::Key_A, Qt::ControlModifier);
  type(QStringLiteral("one"));
  key(Qt::Key_J, Qt::ControlModifier);
  EXPECT_FALSE(f->isVisible());
  EXPECT_EQ(rec.calls, QStringList{"done p_1_unorderlist 7 [- one]"});
}

TEST_F(NodeEditorTest, TheEndOfTheProgramClosesItAsCancelled) {
  TEditMindmapNodeForm* f = open(QStringLiteral("- a"));
  type(QStringLiteral("typed"));
  message_bus().post_message(MSG_APP_TERMINATING);
  settle();
  EXPECT_FALSE(f->isVisible());
  EXPECT_EQ(rec.calls, QStringList{"cancelled"});
  other.activate();
  EXPECT_EQ(rec.calls.size(), 1);
}

// A window lower than twice the line height of "gH我😋" holds one centred line, a taller one a
// box with a margin of 5.
TEST_F(NodeEditorTest, LayoutFollowsTheHeightOfTheSampleText) {
  QFont font(option()->font_name());
  set_font_points(font, 20, nullptr);
  const int h = QFontMetrics(font).boundingRect(QStringLiteral("gH我😋")).height();
  ASSERT_GT(h, 0);
  for (const int height : {2 * h - 1, 2 * h}) {
    SCOPED_TRACE(height);
    show_edit_mindmap_node_form(topic(QStringLiteral("- a")), QRect(50, 50, 300, height), 20, &rec, false);
    TEditMindmapNodeForm* f = form();
    EXPECT_EQ(f->line_height(), h);
    const QRect r = f->editor_area();
    if (height < 2 * h) {
      EXPECT_TRUE(f->one_line());
      EXPECT_EQ(r, QRect(5, (height - h) / 2, 290, h));
    } else {
      EXPECT_FALSE(f->one_line());
      EXPECT_EQ(r, QRect(5, 5, 290, height - 10));
      EXPECT_EQ(f->editor()->geometry(), QRect(0, 0, 290, height - 10));  // wraps at the box's width
    }
    cancel_edit_mindmap_node_form();
  }
}

// A line longer than the window does not wrap: it slides so that the caret stays in view.
// Over the topic's box the editor is the page colour from edge to edge: no border line along
// its top, active or not.
TEST_F(NodeEditorTest, NoLineRunsAlongTheTop) {
  TEditMindmapNodeForm* f = open(QStringLiteral("- a"), false, QSize(200, 40));
  ASSERT_TRUE(f->isActiveWindow());
  const QImage img = f->grab().toImage();
  const QRgb page = colors()->editor_background().rgb();
  for (int y = 0; y < 3; ++y)
    for (int x : {0, 1, img.width() / 2, img.width() - 1})
      EXPECT_EQ(img.pixel(x, y) | 0xFF000000u, page | 0xFF000000u) << x << "," << y;
  key(Qt::Key_Escape);
}

TEST_F(NodeEditorTest, ALongLineSlidesWithTheCaret) {
  // Opened on a long line (the window made for it), the end shows with the caret.
  TEditMindmapNodeForm* f = open(QStringLiteral("- a long line of text that cannot fit"), false, QSize(120, 30));
  ASSERT_TRUE(f->one_line());
  const int view = f->editor_area().width();
  auto caret_in_area = [f] { return f->editor()->x() + f->editor()->caret_rect().left(); };
  EXPECT_LT(f->editor()->x(), 0);
  EXPECT_LT(f->editor()->doc_height(), 2 * f->line_height());  // one line, unwrapped
  EXPECT_LT(caret_in_area(), view);
  EXPECT_GT(caret_in_area(), view / 2);
  key(Qt::Key_Escape);

  f = open(QStringLiteral("- short"), false, QSize(120, 30));
  EXPECT_EQ(f->editor()->x(), 0);
  type(QStringLiteral(" and a much longer text than fits"));
  EXPECT_LT(f->editor()->x(), 0);
  EXPECT_GE(caret_in_area(), 0);
  EXPECT_LT(caret_in_area(), view);
  EXPECT_LT(f->editor()->doc_height(), 2 * f->line_height());  // still one line
  key(Qt::Key_Home);
  EXPECT_EQ(f->editor()->x(), 0);
  key(Qt::Key_End);
  EXPECT_LT(f->editor()->x(), 0);
  // Deleting the end brings the hidden start back into view.
  for (int i = 0; i < 40; ++i) key(Qt::Key_Backspace);
  EXPECT_EQ(f->editor()->x(), 0);
  key(Qt::Key_Return);
}

// ---------------------------------------------------------------- the editor from the panel

struct PanelHost : QWidget, MindmapPanelDelegateStub {
  QStringList updates;
  void mindmap_panel_update_para(const QString& id, int item, const QString& text) override {
    updates << QStringLiteral("%1 %2 [%3]").arg(id).arg(item).arg(text);
  }
};

TEST_F(NodeEditorTest, ADoubleClickedTopicIsRenamedThroughThePanel) {
  set_monitor_work_area_override(QRect(0, 0, 1920, 1080));
  PanelHost host;
  host.resize(800, 600);
  auto* panel = new TznMindmapPanel(&host, &host);
  panel->setGeometry(0, 0, 800, 600);
  panel->mindmap()->set_measure(fake_measure);
  panel->set_delegate(&host);
  host.show();
  panel->set_mindmap(std::make_unique<TznMindmapParaList>(para_list({{"h_heading", "# 120x30", -1},
                                                                     {"a_0_unorderlist", "- 80x20", 0},
                                                                     {"b_1_unorderlist", "\t- 60x20", 1}})),
                     true);
  PTznMindmapNodeRec b = nullptr;
  for (PTznMindmapNodeRec n : panel->mindmap()->all_nodes())
    if (n->para_id == QLatin1String("b_1_unorderlist")) b = n;
  ASSERT_NE(b, nullptr);
  const QPoint at = panel->to_panel(b->rect.center()).toPoint();
  QTest::mouseDClick(panel, Qt::LeftButton, Qt::NoModifier, at);
  settle();
  TEditMindmapNodeForm* f = form();
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->isVisible());
  EXPECT_EQ(f->editor()->get_content(), "60x20");
  EXPECT_EQ(f->cur_fontsize(), 13);  // deeper topics
  type(QStringLiteral("y"));
  key(Qt::Key_Return);
  EXPECT_EQ(host.updates, QStringList{"b_1_unorderlist 2 [\t- 60x20y]"});
  set_monitor_work_area_override(QRect());
}

// ---------------------------------------------------------------- style picker

struct StyleRecorder : IznMindmapSelectStyleFormDelegate {
  QList<int> styles;
  void style_selected(int style) override { styles << style; }
};

struct StylePickerTest : ::testing::Test {
  void SetUp() override { other.activate(); }
  void TearDown() override { free_select_style_form(); }
  TMindmapSelectStyleForm* open(int cur, QWidget* owner = nullptr) {
    show_select_style_form(cur, QRect(400, 300, 34, 29), &rec, owner);
    settle();
    return select_style_form_if_made();
  }
  OtherWindow other;
  StyleRecorder rec;
};

TEST_F(StylePickerTest, PlacedBelowTheAnchorWithTheCurrentStyleMarked) {
  EXPECT_EQ(select_style_form_if_made(), nullptr);
  TMindmapSelectStyleForm* f = open(2);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->isVisible());
  EXPECT_TRUE(f->isActiveWindow());
  const int g = 10, s = 29, top = f->client_top();
  EXPECT_EQ(f->size(), QSize(g + s + g, top + 5 * s + 6 * g));
  EXPECT_EQ(f->pos(), QPoint(400 + 34 / 2 - f->width() / 2, 300 + 29 + 2));
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(f->button(i)->geometry(), QRect(g, top + g + i * (s + g), s, s));
    // The current style's picture is the highlighted one.
    EXPECT_EQ(f->button(i)->image(), TznImages::load_image(TMindmapSelectStyleForm::image_name(i, i == 2, false), f));
  }
}

TEST(StylePickerImages, NamesAndPictures) {
  EXPECT_EQ(TMindmapSelectStyleForm::image_name(0, true, false), "mindmap_style1");
  EXPECT_EQ(TMindmapSelectStyleForm::image_name(2, false, false), "mindmap_style3n");
  EXPECT_EQ(TMindmapSelectStyleForm::image_name(4, false, true), "mindmap_style5n_w");
  EXPECT_EQ(TMindmapSelectStyleForm::image_name(3, true, true), "mindmap_style4_w");
  for (int i = 0; i < 5; ++i)
    for (const bool cur : {false, true})
      for (const bool dark : {false, true})
        EXPECT_FALSE(TznImages::load_image_original(TMindmapSelectStyleForm::image_name(i, cur, dark)).isNull()) << i;
}

// A click on a button: a new style is reported, the current one is not; the picker closes
// either way and forgets its delegate.
TEST_F(StylePickerTest, AClickReportsOnlyANewStyle) {
  struct Case {
    int cur;
    int clicked;
    QList<int> reported;
  };
  const Case cases[] = {{0, 0, {}}, {0, 3, {3}}, {4, 4, {}}, {4, 1, {1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clicked);
    rec.styles.clear();
    TMindmapSelectStyleForm* f = open(c.cur);
    QTest::mouseClick(f->button(c.clicked), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    settle();
    // As vectors: comparing two empty QLists passes a null pointer to memcmp.
    EXPECT_EQ(std::vector<int>(rec.styles.begin(), rec.styles.end()), std::vector<int>(c.reported.begin(), c.reported.end()));
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(f->delegate(), nullptr);
  }
}

TEST_F(StylePickerTest, ClosedByALostActivationAndTheEndOfTheProgram) {
  TMindmapSelectStyleForm* f = open(1);
  other.activate();
  EXPECT_FALSE(f->isVisible());
  EXPECT_EQ(f->delegate(), nullptr);

  open(1);
  message_bus().post_message(MSG_APP_TERMINATING);
  settle();
  EXPECT_FALSE(f->isVisible());
  EXPECT_EQ(f->delegate(), nullptr);
  EXPECT_TRUE(rec.styles.isEmpty());
}

// The window it was opened for closes or goes away: the picker must not call it any more.
TEST_F(StylePickerTest, ClosedWithTheWindowItWasOpenedFor) {
  auto owner = std::make_unique<QWidget>();
  owner->show();
  TMindmapSelectStyleForm* f = open(0, owner.get());
  owner->close();
  EXPECT_FALSE(f->isVisible());
  EXPECT_EQ(f->delegate(), nullptr);

  owner->show();
  open(0, owner.get());
  owner.reset();
  EXPECT_FALSE(f->isVisible());
  EXPECT_EQ(f->owner_window(), nullptr);
  EXPECT_TRUE(rec.styles.isEmpty());
}

// The mind-map window: its style button opens the picker below it; a chosen style lays the
// map out anew and checks its menu item; closing the window closes the picker.
TEST_F(StylePickerTest, TheMindmapWindowOpensItAndTakesTheStyle) {
  set_monitor_work_area_override(QRect(0, 0, 1920, 1080));
  QPointer<TMindmapForm> form = new TMindmapForm();
  form->init_with_mindmap(std::make_unique<TznMindmapParaList>(
      para_list({{"w_heading", "# Root", -1}, {"a_0_unorderlist", "- a", 0}, {"b_0_unorderlist", "- b", 0}})));
  form->show();
  form->activateWindow();
  settle();
  form->mindmap_panel_show_style_picker();
  settle();
  TMindmapSelectStyleForm* f = select_style_form_if_made();
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->isVisible());
  const int s = scale(29, form.data());
  const QPoint anchor = form->mapToGlobal(QPoint(form->width() - 2 * s, s));
  EXPECT_EQ(f->y(), anchor.y() + s + 2);
  EXPECT_EQ(f->x() + f->width() / 2, anchor.x() + (s + scale(5, form.data())) / 2);
  QTest::mouseClick(f->button(2), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_EQ(form->mindmap_panel()->style(), 2);
  EXPECT_TRUE(form->menu_style(2)->isChecked());
  EXPECT_FALSE(f->isVisible());

  form->mindmap_panel_show_style_picker();
  settle();
  EXPECT_EQ(f->cur_style(), 2);
  form->close();
  EXPECT_FALSE(f->isVisible());
  EXPECT_EQ(f->delegate(), nullptr);
  delete form.data();
  set_monitor_work_area_override(QRect());
}

}  // namespace
