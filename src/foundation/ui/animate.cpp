/*
 * Animates widgets by timer ticks and cycles a view through an image list. A tween stores its
 * target, duration and start time when set up; each tick computes the values afresh from the
 * elapsed time, so late ticks cost smoothness but not accuracy. The sequence group reuses one
 * tween, whose completion sets up the next step, while the parallel group owns one tween per entry
 * and counts them down. Both block in run(), pumping the timer driver until their handlers bring
 * m_running down.
 */
#include "foundation/ui/animate.h"

#include <QPainter>
#include <cmath>

#include "foundation/utils.h"

int form_alpha(const QWidget* form) {
  // No form counts as opaque. Rounding undoes the division in set_form_alpha: a product just under
  // 128 still gives 128, where a plain cast would give 127.
  if (!form) return 255;
  return static_cast<int>(std::lround(form->windowOpacity() * 255.0));
}

void set_form_alpha(QWidget* form, int alpha) {
  if (!form) return;
  form->setWindowOpacity(std::clamp(alpha, 0, 255) / 255.0);
}

// ---------------------------------------------------------------- TznAnimate

TznAnimate::TznAnimate(QWidget* control)
    : m_control(control), m_had_control(control != nullptr), m_timer(nullptr, timer_interval_ms) {
  m_timer.set_on_timer([this] { on_timer(); });
}

TznAnimate::~TznAnimate() = default;

// Clearing both alpha values makes is_alpha() false, so a tween that faded before now changes
// geometry. A call during a run starts over from the current geometry with a new start time; the
// timer is left as it is.
void TznAnimate::change_to(int x, int y, int w, int h, unsigned duration, int tag) {
  m_cur_tag = tag;
  if (QWidget* c = m_control.data()) {
    m_start_x = c->x();
    m_start_y = c->y();
    m_start_w = c->width();
    m_start_h = c->height();
  }
  m_target_x = x;
  m_target_y = y;
  m_target_w = w;
  m_target_h = h;
  m_start_a = -1;
  m_target_a = -1;
  m_duration = duration;
  m_start_tc = tick_count_ms();
}

void TznAnimate::move_to(int x, int y, unsigned duration, int tag) {
  QWidget* c = m_control.data();
  change_to(x, y, c ? c->width() : 0, c ? c->height() : 0, duration, tag);
}

void TznAnimate::size_to(int w, int h, bool keep_center, unsigned duration, int tag) {
  QWidget* c = m_control.data();
  int x = c ? c->x() : 0;
  int y = c ? c->y() : 0;
  // Growing from x = 50, width 100 to width 151 gives 50 - 51 / 2 = 25; shrinking to 49 gives 50 -
  // (-51 / 2) = 75, the same distance the other way.
  if (keep_center && c) {
    // C++ integer division truncates toward zero, as the centring rule wants.
    x -= (w - c->width()) / 2;
    y -= (h - c->height()) / 2;
  }
  change_to(x, y, w, h, duration, tag);
}

void TznAnimate::expand_to_left(int w, unsigned duration, int tag) {
  QWidget* c = m_control.data();
  if (!c) {
    change_to(0, 0, w, 0, duration, tag);
    return;
  }
  change_to(c->x() + c->width() - w, c->y(), w, c->height(), duration, tag);
}

void TznAnimate::alpha_to(int alpha, unsigned duration, int tag) {
  QWidget* c = m_control.data();
  if (!c || !c->isWindow()) return;
  m_cur_tag = tag;
  m_start_a = form_alpha(c);
  m_target_a = alpha;
  m_duration = duration;
  m_start_tc = tick_count_ms();
}

void TznAnimate::start() { m_timer.start(); }

void TznAnimate::on_timer() {
  QWidget* c = m_control.data();
  if (!c) {
    m_timer.stop();
    // Tells a destroyed control from one that was null at construction. The latter completes
    // normally on its first tick, whatever the duration, so a group does not wait for it.
    if (m_had_control) {
      // Destroyed while the tween ran: nothing of it is touched, and the owner is told.
      m_control_lost = true;
      if (m_on_control_lost) m_on_control_lost(this);
      return;
    }
    if (m_on_animate_complete) m_on_animate_complete(this, m_cur_tag);
    return;
  }
  const qint64 elapsed = tick_count_ms() - m_start_tc;
  // With a duration of 0 this test fails at once: the first tick sets the target and the division
  // below is not reached.
  if (elapsed < static_cast<qint64>(m_duration)) {
    double progress = static_cast<double>(elapsed) / m_duration;
    if (m_on_animate_progress) {
      QPointer<QWidget> guard(c);
      m_on_animate_progress(this, m_cur_tag, progress);
      if (!guard) return;  // the next tick reports the lost control
    }
    // Halfway from 255 to 0 the change is trunc(-127.5) = -127, so the alpha is 128. If the
    // handler pushes progress above 1, alpha is clamped but geometry overshoots.
    if (is_alpha()) {
      set_form_alpha(c, m_start_a + static_cast<int>(std::trunc(progress * (m_target_a - m_start_a))));
    } else {
      auto step = [progress](int from, int to) { return from + round_half_even(progress * (to - from)); };
      c->setGeometry(step(m_start_x, m_target_x), step(m_start_y, m_target_y), step(m_start_w, m_target_w),
                     step(m_start_h, m_target_h));
      c->update();
    }
    return;
  }
  // The end values are set directly, not through progress, so the tween lands exactly on its
  // target whatever rounding or easing did before.
  if (is_alpha()) {
    set_form_alpha(c, m_target_a);
  } else {
    c->setGeometry(m_target_x, m_target_y, m_target_w, m_target_h);
    c->update();
  }
  // The timer stops before the completion event because the sequence group's handler sets up the
  // next step and starts this same timer again; stopping afterwards would halt that step.
  m_timer.stop();
  if (m_on_animate_complete) m_on_animate_complete(this, m_cur_tag);
}

// ---------------------------------------------------------------- TznAnimateGroup

TznAnimateGroup::TznAnimateGroup(QWidget* control) : m_animate(control) {
  m_animate.set_on_animate_complete([this](TznAnimate* sender, int tag) { on_step_done(sender, tag); });
  // Ends the wait without going through on_step_done, which would start the next step on a control
  // that is gone.
  m_animate.m_on_control_lost = [this](TznAnimate*) {
    m_lost = true;
    m_running = false;
  };
}

TznAnimateGroup::~TznAnimateGroup() = default;

void TznAnimateGroup::add_size_animate(int w, int h, bool keep_center, unsigned duration) {
  TznAnimateStep s;
  s.w = w;
  s.h = h;
  s.keep_center = keep_center;
  s.duration = duration;
  s.kind = TznAnimateStep::size;
  m_animate_list.append(s);
}

void TznAnimateGroup::add_move_animate(int x, int y, unsigned duration) {
  TznAnimateStep s;
  s.x = x;
  s.y = y;
  s.duration = duration;
  s.kind = TznAnimateStep::move;
  m_animate_list.append(s);
}

void TznAnimateGroup::add_change_animate(int x, int y, int w, int h, unsigned duration) {
  TznAnimateStep s;
  s.x = x;
  s.y = y;
  s.w = w;
  s.h = h;
  s.duration = duration;
  s.kind = TznAnimateStep::change;
  m_animate_list.append(s);
}

bool TznAnimateGroup::run() { return run(TznAnimateProgressEvent{}); }

bool TznAnimateGroup::run(TznAnimateProgressEvent progress_callback) {
  m_animate.set_on_animate_progress(std::move(progress_callback));
  if (m_animate_list.isEmpty()) return true;
  m_lost = false;
  // Set before start_step(0): a list holding nothing but unknown kinds runs to its end inside that
  // call and clears the flag, so the loop below is not entered.
  m_running = true;
  start_step(0);
  while (m_running) ui_timers().pump_once();
  return !m_lost;
}

// n is both list index and tween tag; on_step_done adds one to it. The geometry is read here, so a
// step begins where the previous one left the control.
void TznAnimateGroup::start_step(int n) {
  if (n >= m_animate_list.size()) {
    m_running = false;
    return;
  }
  const TznAnimateStep& s = m_animate_list.at(n);
  switch (s.kind) {
    case TznAnimateStep::change:
      m_animate.change_to(s.x, s.y, s.w, s.h, s.duration, n);
      break;
    case TznAnimateStep::move:
      m_animate.move_to(s.x, s.y, s.duration, n);
      break;
    case TznAnimateStep::size:
      m_animate.size_to(s.w, s.h, s.keep_center, s.duration, n);
      break;
    default:
      on_step_done(&m_animate, n);
      return;
  }
  m_animate.start();
}

void TznAnimateGroup::on_step_done(TznAnimate*, int tag) { start_step(tag + 1); }

// ---------------------------------------------------------------- TznAnimateAsyncGroup

TznAnimateAsyncGroup::~TznAnimateAsyncGroup() { qDeleteAll(m_animate_list); }

TznAnimate* TznAnimateAsyncGroup::add(QWidget* control) {
  auto* a = new TznAnimate(control);
  m_animate_list.append(a);
  return a;
}

void TznAnimateAsyncGroup::add_size_animate(QWidget* control, int w, int h, bool keep_center, unsigned duration) {
  const int tag = static_cast<int>(m_animate_list.size());
  add(control)->size_to(w, h, keep_center, duration, tag);
}

void TznAnimateAsyncGroup::add_move_animate(QWidget* control, int x, int y, unsigned duration) {
  const int tag = static_cast<int>(m_animate_list.size());
  add(control)->move_to(x, y, duration, tag);
}

void TznAnimateAsyncGroup::add_change_animate(QWidget* control, int x, int y, int w, int h, unsigned duration) {
  const int tag = static_cast<int>(m_animate_list.size());
  add(control)->change_to(x, y, w, h, duration, tag);
}

void TznAnimateAsyncGroup::add_expand_to_left_animate(QWidget* control, int w, unsigned duration) {
  const int tag = static_cast<int>(m_animate_list.size());
  add(control)->expand_to_left(w, duration, tag);
}

void TznAnimateAsyncGroup::add_alpha_animate(QWidget* form, int a, unsigned duration) {
  const int tag = static_cast<int>(m_animate_list.size());
  add(form)->alpha_to(a, duration, tag);
}

bool TznAnimateAsyncGroup::run() { return run(TznAnimateProgressEvent{}); }

bool TznAnimateAsyncGroup::run(TznAnimateProgressEvent progress_callback) {
  m_lost = false;
  // The full count is set before any tween starts. A tween stops its timer before it reports, so
  // it counts down once per run, whether it completed or lost its control.
  m_running = static_cast<int>(m_animate_list.size());
  for (TznAnimate* a : m_animate_list) {
    a->set_on_animate_progress(progress_callback);
    a->set_on_animate_complete([this](TznAnimate* sender, int tag) { on_one_done(sender, tag); });
    a->m_on_control_lost = [this](TznAnimate* sender) {
      m_lost = true;
      on_one_done(sender, sender->tag());
    };
    a->start();
  }
  while (m_running > 0) ui_timers().pump_once();
  return !m_lost;
}

void TznAnimateAsyncGroup::on_one_done(TznAnimate*, int) { --m_running; }

// ---------------------------------------------------------------- TznAnimateImagesView

TznAnimateImagesView::TznAnimateImagesView(QWidget* parent) : QWidget(parent) {}

void TznAnimateImagesView::set_image(const QImage& image) {
  if (!image.isNull()) {
    m_image = image.copy();
    resize(image.width(), image.height());
  }
  update();
}

void TznAnimateImagesView::paintEvent(QPaintEvent*) {
  if (m_image.isNull()) return;
  QPainter p(this);
  p.drawImage(0, 0, m_image);
}

// ---------------------------------------------------------------- TznAnimateImages

TznAnimateImages::TznAnimateImages(TznAnimateImagesView* image, const TznImageArray* image_list, unsigned duration)
    : m_image(image), m_image_list(image_list), m_duration(duration) {
  const int count = image_list ? static_cast<int>(image_list->size()) : 0;
  // Half of one picture's share: 400 ms for 4 pictures gives 50 ms, two ticks per picture. An
  // empty list skips the division and ends up at 1 ms.
  const int interval = count > 0 ? static_cast<int>(duration / static_cast<unsigned>(count) / 2) : 0;
  m_timer.set_interval(std::max(1, interval));
  m_timer.set_on_timer([this] { on_timer(); });
}

void TznAnimateImages::start_animate() {
  m_start_tc = tick_count_ms();
  m_timer.start();
}

void TznAnimateImages::stop_animate() {
  m_start_tc = 0;
  m_timer.stop();
}

void TznAnimateImages::on_timer() {
  const int count = m_image_list ? static_cast<int>(m_image_list->size()) : 0;
  if (!m_image || count == 0) {
    stop_animate();  // nothing left to show
    return;
  }
  const qint64 now = tick_count_ms();
  const qint64 elapsed = now - m_start_tc;
  int index;
  if (elapsed < static_cast<qint64>(m_duration)) {
    // With 4 pictures in 400 ms, 250 ms gives 4 * 250 / 400 - 1 = 1. During the first 100 ms the
    // index is -1: set_image gets an empty picture and keeps the current one, so the last picture
    // stays into the next cycle.
    index = static_cast<int>(count * elapsed / static_cast<qint64>(m_duration)) - 1;
  } else {
    index = count - 1;
    m_start_tc = now;  // the next cycle begins
  }
  if (index == m_cur_idx) return;
  m_image->set_image(index >= 0 ? m_image_list->at(index) : QImage());
  m_cur_idx = index;
}
