#pragma once

class QWidget;

namespace WindowFit {

// Fills `panel` with a frameless scroll area and returns the widget inside
// it, which takes the panel's own layout and children: a panel taller than
// the room its dock gets on a small screen scrolls rather than holding its
// column (and the docks beside it) at its full height.
QWidget* scrollingContent(QWidget* panel);

} // namespace WindowFit
