#pragma once

#include <QRect>

class QWidget;

namespace WindowFit {

// The area windows may use on the screen that holds the window's centre
// (the primary screen when none does): the screen less task bars and docks.
QRect availableArea(const QWidget* window);
// The frame of the given size and place, made no larger than the area and
// moved inside it.
QRect fitted(const QRect& frame, const QRect& area);
// Makes a top-level window fit its screen's available area: no larger, and
// wholly inside it; a minimum size larger than the area is lowered to it, as
// far as the window's layout lets its contents shrink. A window that fits
// already is left as it is.
void fitToScreen(QWidget* window);
// Fits the window each time it is shown, once its frame (title bar and
// borders, known only when shown) is part of what must fit.
void fitWhenShown(QWidget* window);

} // namespace WindowFit
