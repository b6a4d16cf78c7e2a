#pragma once

class QWidget;

namespace WindowFit {

// The least height of a panel's scroll area (both functions below): a few
// lines of the panel between the scroll bars.
constexpr int SCROLLING_PANEL_MIN_HEIGHT = 48;

// Fills `panel` with a frameless scroll area and returns the widget inside
// it, which takes the panel's own layout and children: a panel taller than
// the room its dock gets on a small screen scrolls rather than holding its
// column (and the docks beside it) at its full height.
QWidget* scrollingContent(QWidget* panel);
// A frameless scroll area, a child of `parent`, that holds `panel` and lets
// it fill its room: a dock that holds the area can get less room than the
// panel's minimum size (the panel then scrolls), so that the panel does not
// hold the window's dock column, and the window with it, above that size.
QWidget* scrollingHolder(QWidget* panel, QWidget* parent);

} // namespace WindowFit
