// Where the pointer is, in global coordinates. The interface's hover checks that run on timers
// (scroll-bar fading, the auto-hiding menu bar) read it here, so tests can place the pointer
// without a window system.
#pragma once

#include <QPoint>
#include <functional>

QPoint ui_cursor_pos();
// Tests replace the source (an empty function restores QCursor::pos()).
void set_ui_cursor_source(std::function<QPoint()> source);
