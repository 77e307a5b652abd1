// What the sheet editor needs of its "/" markup popup. The popup window implements it and
// applies a chosen cell through its own delegate; the editor only routes keys to it and shows
// or hides it at the caret.
#pragma once

#include <QRect>

class IznInsightPopup {
 public:
  virtual ~IznInsightPopup() = default;
  virtual bool insight_visible() const = 0;
  // Shows the popup below the caret (screen coordinates of the caret's rectangle).
  virtual void insight_show_at(const QRect& caret_rect) = 0;
  virtual void insight_hide() = 0;
  // Moves the highlight: Qt::Key_Up, Key_Down, Key_Left or Key_Right.
  virtual void insight_move(int key) = 0;
  // Whether a cell is highlighted, and whether a whole row is (digits pick a cell in it).
  virtual bool insight_has_highlight() const = 0;
  virtual bool insight_row_highlighted() const = 0;
  // Applies the highlighted cell, or the cell of a digit 1 to 5 in the highlighted row.
  virtual void insight_apply() = 0;
  virtual void insight_digit(int digit) = 0;
};
