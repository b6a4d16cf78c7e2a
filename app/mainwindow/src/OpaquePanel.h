#pragma once

class QWidget;

// Makes a panel paint its own style-sheet background and count as opaque.
// The application style sheet gives every widget a background, which turns
// off Qt's automatic fill, so no widget counts as opaque: a table cell that
// changes then repaints every widget beneath it, up to the dock's title and
// the main window. An opaque panel stops that at its own edge, so live
// values repaint only the panel. The flag is kept through the style
// sheet's polish, which would clear it.
void makePanelOpaque(QWidget* panel);

// Keeps a widget that paints all of itself and marks itself opaque marked so:
// the style sheet's polish clears the flag, and it is set again once the
// polish is done, as the widget had it before.
void keepOpaqueFlag(QWidget* widget);
