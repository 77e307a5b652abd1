/*
 * Yields the pointer position from a replaceable function held in one static, or from Qt.
 */
#include "foundation/ui/cursor.h"

#include <QCursor>

namespace {
std::function<QPoint()>& source() {
  static std::function<QPoint()> s;
  return s;
}
}  // namespace

QPoint ui_cursor_pos() { return source() ? source()() : QCursor::pos(); }

void set_ui_cursor_source(std::function<QPoint()> s) { source() = std::move(s); }
