// Which of two top-level windows lies above the other on screen.
//
// On X11 the X server knows: the window manager's stacking list ("_NET_CLIENT_LIST_STACKING",
// bottom to top) when one runs, else the order of the root window's children. Elsewhere (the
// offscreen platform of the tests, or when the server cannot be asked) the answer comes from
// what this process did: the order in which its windows were shown, activated or raised through
// raise_window, windows that stay on top above all others.
#pragma once

#include <optional>

class QWidget;

namespace plat {

// Starts recording the order of showing, activation and raising of top-level windows; call
// once after the QApplication exists (later calls do nothing).
void track_window_stacking();

// Brings a top-level window to the front without activating it, and records that.
void raise_window(QWidget* w);

// True when top-level window `lower` lies below `upper`, false when above. Empty when it cannot
// be told: a window hidden or not yet made, or neither source knows both windows.
std::optional<bool> stacked_below(const QWidget* lower, const QWidget* upper);

// The answer from the recorded order only (what stacked_below falls back to).
std::optional<bool> tracked_stacked_below(const QWidget* lower, const QWidget* upper);

// The answer from the X server only; empty when not on X11 or the server cannot tell.
std::optional<bool> x11_stacked_below(const QWidget* lower, const QWidget* upper);

}  // namespace plat
