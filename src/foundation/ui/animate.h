// Timer-driven tweens of a control's geometry or a window's opacity, a sequence of tweens on one
// control, a set of tweens on several controls that run together, and a frame animation over
// an image list. Every timer runs on the interface timer driver (timer_driver.h), so tests step
// them in virtual time. Main thread only.
//
// The group runs wait for their end by pumping the message loop (TznTimerDriver::pump_once):
// timers, deferred calls and queued closures run meanwhile, and a second run may begin inside
// the first. A control destroyed during a run (a sign-out or a close handled in the pump) ends
// its tween without being touched again, and run() reports it by returning false: the caller,
// which may have been destroyed with the control, must then touch nothing of its own.
#pragma once

#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "foundation/images.h"
#include "foundation/ui/timer_driver.h"

class TznAnimate;

// Raised when a tween completes, with its tag.
using TznAnimateEvent = std::function<void(TznAnimate* sender, int tag)>;
// Raised on every step before the values are applied; may change progress (0 … 1) and so
// give the tween an easing curve.
using TznAnimateProgressEvent = std::function<void(TznAnimate* sender, int tag, double& progress)>;

// The alpha-blend value (0 … 255) of a top-level window: its opacity.
int form_alpha(const QWidget* form);
void set_form_alpha(QWidget* form, int alpha);

class TznAnimate {
 public:
  static constexpr int timer_interval_ms = 5;

  explicit TznAnimate(QWidget* control);
  ~TznAnimate();
  TznAnimate(const TznAnimate&) = delete;
  TznAnimate& operator=(const TznAnimate&) = delete;

  // Each of these takes the control's current geometry as the start, sets the target and the
  // duration and stamps the start time; none starts the timer.
  void change_to(int x, int y, int w, int h, unsigned duration, int tag = 0);
  void move_to(int x, int y, unsigned duration, int tag = 0);
  // With keep_center the centre stays: left = left − (w − width) div 2 (truncated toward zero),
  // top likewise.
  void size_to(int w, int h, bool keep_center, unsigned duration, int tag = 0);
  // The right edge stays.
  void expand_to_left(int w, unsigned duration, int tag = 0);
  // Only for a top-level window (its opacity); for any other control nothing changes.
  void alpha_to(int alpha, unsigned duration, int tag = 0);
  void start();

  void set_on_animate_complete(TznAnimateEvent handler) { m_on_animate_complete = std::move(handler); }
  void set_on_animate_progress(TznAnimateProgressEvent handler) { m_on_animate_progress = std::move(handler); }

  bool running() const { return m_timer.is_active(); }
  QWidget* control() const { return m_control.data(); }
  // True once the control was destroyed while a tween of it ran; that tween ended there.
  bool control_lost() const { return m_control_lost; }
  bool is_alpha() const { return m_start_a >= 0 && m_target_a >= 0; }
  int tag() const { return m_cur_tag; }

  // One step of the tween (the 5 ms timer's handler).
  void on_timer();

 private:
  friend class TznAnimateGroup;
  friend class TznAnimateAsyncGroup;

  QPointer<QWidget> m_control;
  bool m_had_control = false;
  bool m_control_lost = false;
  TznUiTimer m_timer;
  TznAnimateEvent m_on_animate_complete;
  TznAnimateProgressEvent m_on_animate_progress;
  // The groups learn of a lost control through this, not through the completion event.
  std::function<void(TznAnimate*)> m_on_control_lost;
  int m_cur_tag = 0;
  qint64 m_start_tc = 0;
  unsigned m_duration = 0;
  int m_start_x = 0, m_start_y = 0, m_start_w = 0, m_start_h = 0, m_start_a = -1;
  int m_target_x = 0, m_target_y = 0, m_target_w = 0, m_target_h = 0, m_target_a = -1;
};

struct TznAnimateStep {
  enum Kind : int { change = 0, move = 1, size = 2 };
  int x = 0, y = 0, w = 0, h = 0;
  unsigned duration = 0;
  int kind = change;
  bool keep_center = false;
};

// Steps that run one after another on one control; each starts from the control's state at the
// moment it begins. Created for one run, freed by the caller after run() returns.
class TznAnimateGroup {
 public:
  explicit TznAnimateGroup(QWidget* control);
  ~TznAnimateGroup();
  TznAnimateGroup(const TznAnimateGroup&) = delete;
  TznAnimateGroup& operator=(const TznAnimateGroup&) = delete;

  void add_size_animate(int w, int h, bool keep_center, unsigned duration);
  void add_move_animate(int x, int y, unsigned duration);
  void add_change_animate(int x, int y, int w, int h, unsigned duration);
  // For tests and callers that build steps themselves (a step of an unknown kind completes at
  // once).
  void add_step(const TznAnimateStep& step) { m_animate_list.append(step); }

  // Runs every step and pumps messages until the last has completed (no steps: returns at once).
  // False when the control was destroyed meanwhile.
  bool run();
  bool run(TznAnimateProgressEvent progress_callback);

  bool running() const { return m_running; }
  const QList<TznAnimateStep>& steps() const { return m_animate_list; }
  TznAnimate& animate() { return m_animate; }

 private:
  void start_step(int n);
  void on_step_done(TznAnimate* sender, int tag);

  QList<TznAnimateStep> m_animate_list;
  TznAnimate m_animate;
  bool m_running = false;
  bool m_lost = false;
};

// Tweens of several controls that run together. Start values and start time are taken when a
// tween is added. Created for one run, freed by the caller after run() returns.
class TznAnimateAsyncGroup {
 public:
  TznAnimateAsyncGroup() = default;
  ~TznAnimateAsyncGroup();
  TznAnimateAsyncGroup(const TznAnimateAsyncGroup&) = delete;
  TznAnimateAsyncGroup& operator=(const TznAnimateAsyncGroup&) = delete;

  // Each creates a tween of the control with the matching operation, tagged with its index.
  void add_size_animate(QWidget* control, int w, int h, bool keep_center, unsigned duration);
  void add_move_animate(QWidget* control, int x, int y, unsigned duration);
  void add_change_animate(QWidget* control, int x, int y, int w, int h, unsigned duration);
  void add_expand_to_left_animate(QWidget* control, int w, unsigned duration);
  void add_alpha_animate(QWidget* form, int a, unsigned duration);

  // Starts every tween and pumps messages until all have completed. False when a control was
  // destroyed meanwhile.
  bool run();
  bool run(TznAnimateProgressEvent progress_callback);

  int running() const { return m_running; }
  const QList<TznAnimate*>& animates() const { return m_animate_list; }

 private:
  TznAnimate* add(QWidget* control);
  void on_one_done(TznAnimate* sender, int tag);

  QList<TznAnimate*> m_animate_list;
  int m_running = 0;
  bool m_lost = false;
};

// Shows one picture at (0, 0).
class TznAnimateImagesView : public QWidget {
 public:
  explicit TznAnimateImagesView(QWidget* parent = nullptr);
  // A non-empty picture is copied and the control takes its size; an empty one keeps the
  // current picture. Repaints in every case.
  void set_image(const QImage& image);
  const QImage& image() const { return m_image; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage m_image;
};

// Shows the pictures of an image list one after another, cycling every `duration` ms.
class TznAnimateImages {
 public:
  // The list (not owned) must hold at least one picture; the timer interval is
  // duration div count div 2, at least 1 ms.
  TznAnimateImages(TznAnimateImagesView* image, const TznImageArray* image_list, unsigned duration);
  ~TznAnimateImages() = default;
  TznAnimateImages(const TznAnimateImages&) = delete;
  TznAnimateImages& operator=(const TznAnimateImages&) = delete;

  void start_animate();
  void stop_animate();

  int cur_idx() const { return m_cur_idx; }
  int interval() const { return m_timer.interval(); }
  bool animating() const { return m_timer.is_active(); }

  // One step (the timer's handler).
  void on_timer();

 private:
  QPointer<TznAnimateImagesView> m_image;
  const TznImageArray* m_image_list;
  unsigned m_duration;
  TznUiTimer m_timer;
  qint64 m_start_tc = 0;
  int m_cur_idx = -1;
};
