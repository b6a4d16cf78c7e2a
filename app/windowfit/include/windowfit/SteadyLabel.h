#pragma once

class QLabel;
class QWidget;

namespace WindowFit {

// Puts `label` into a holder of its own and returns the holder, to be laid
// out where the label would be. Each new text of a label asks for a layout
// pass of every widget up to the window, even when the text takes the same
// room as the one before; the holder passes that request on only when the
// label's size hints, size limits or size policy changed, so a label that
// shows a live value every tick costs no layout while its values fit. The
// holder takes the label's size limits and policy, fills itself with the
// label, shows and hides with it and paints nothing of its own. Call it
// while the label's parent is being built, before it is shown.
QWidget* steadyLabel(QLabel* label);

} // namespace WindowFit
