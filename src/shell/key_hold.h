// The keys typed while the editor moves to another sheet. A command that changes which sheet the
// editor holds (a new sheet, the trash, a deletion, a move to another folder, another card by
// click or key, a search, another folder, the workspace opening after a sign-in) starts the
// hold at once; from then on every key of the main window, shortcuts included, waits in order.
// When the editor holds the sheet the command led to and nothing of the command is on its way
// any more, the keys are handed, in their order, to whatever has the focus then, as if typed
// after the command had finished: the new sheet gets them, the sheet that was left none. Where the
// command led to no sheet (the last sheet of a folder erased), they go nowhere. A key that starts
// another such command holds the keys after it again.
//
// Whether the command has settled is asked of the caller (the workspace); it is looked at every
// few milliseconds, and confirmed once more after the events already posted (a list loaded, a
// selection queued) have been delivered. A command that never settles (a store that stopped
// answering) gives up after kGiveUpMs: its keys go nowhere rather than into the sheet left.
// Mouse buttons pressed in the window wait among the keys, in order: the keys typed before a
// click reach the sheet they were typed for, the click acts after them. A handed-on event that
// opens a window with a loop of its own (a dialog) does not stop the rest: they are handed on
// from within that loop, to what has the focus there. While another program has the keyboard,
// the keys go to the window's own focus widget, which takes them back when it is active again.
// Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>
#include <memory>

class QEvent;
class QWidget;
class TznUiTimer;

class TznKeyHold : public QObject {
 public:
  // window: the window whose keys are held; settled: the editor holds the sheet the last command
  // led to (or none, when it led to none) and no work of the command is on its way.
  TznKeyHold(QWidget* window, std::function<bool()> settled);
  ~TznKeyHold() override;

  // A command that changes the editor's sheet was given. into_editor: the keys are meant for the
  // sheet even where the focus rests elsewhere (the workspace opening with the list focused).
  void begin(bool into_editor = false);
  // Runs before held keys are handed on (into_editor: the editor is to take the focus first),
  // so that they meet the states, the menu items' too, that the command left.
  void set_before_delivery(std::function<void(bool into_editor)> before) { m_before_delivery = std::move(before); }
  // Whether the editor holds a sheet: keys of a command that left a sheet and led to none are
  // dropped.
  void set_holds_sheet(std::function<bool()> holds_sheet) { m_holds_sheet = std::move(holds_sheet); }
  bool holding() const { return m_holding; }
  int waiting_keys() const { return static_cast<int>(m_keys.size()); }
  // Releases the keys when the command has settled (the poll calls it; callers may too).
  void check();
  // The program ends while keys wait: they are handed on now, into the editor, where the sheet
  // the command led to is already in it (deliver), and dropped otherwise; waiting clicks are
  // dropped either way, the commands they would give have no time left.
  void finish(bool deliver);

  static constexpr int kPollMs = 10;
  static constexpr int kGiveUpMs = 10000;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void confirm();
  void release(bool deliver);
  void hand_on();
  void resume_in_window();
  QWidget* key_target() const;

  QPointer<QWidget> m_window;
  std::function<bool()> m_settled;
  std::function<void(bool)> m_before_delivery;
  std::function<bool()> m_holds_sheet;
  // A key goes to whatever has the focus when it is handed on; a mouse button to the widget it
  // was pressed on (the list under it may have changed: the view finds the item at the position).
  struct Waiting {
    std::unique_ptr<QEvent> event;
    QPointer<QWidget> widget;
  };
  std::deque<Waiting> m_keys;
  // The last focus change: a press moves the focus before any filter sees it, and a held press
  // gives it back so that the keys before the click go where they were typed.
  QPointer<QWidget> m_focus_old;
  QPointer<QWidget> m_focus_now;
  Qt::MouseButtons m_held_buttons;  // pressed while held: their releases wait behind the presses
  bool m_holding = false;
  bool m_into_editor = false;
  bool m_left_a_sheet = false;  // the editor held a sheet when the hold began
  bool m_confirm_posted = false;
  bool m_delivering = false;  // keys arriving while the held ones are handed on queue behind them
  qint64 m_since = 0;
  QEvent* m_replaying = nullptr;
  TznUiTimer* m_poll = nullptr;
  TznUiTimer* m_resume = nullptr;  // runs while one handed-on event is inside a window's own loop
};
