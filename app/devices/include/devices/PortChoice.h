#pragma once

#include <QString>

class QComboBox;

// What every box in which the user chooses a serial port shares with the
// device dialog: the simulated target that the run script started is offered
// by name, and a port that no scan lists (a pseudo-terminal, a port plugged
// in later) can be typed.
namespace PortChoice {

// The entry text of the simulated target at `path`: "<path> (模拟目标机)".
QString simulatedTargetText(const QString& path);
// Inserts an entry for the port at `row` (-1: at the end) unless the box
// already lists the port (its item data); returns whether it did.
bool offerPort(QComboBox* box, const QString& port, const QString& text, int row = -1);
// Offers the simulated target when one is running; returns whether it did.
bool offerSimulatedTarget(QComboBox* box, int row = 0);
// Makes the box take a typed port: editable, and nothing typed is added to
// its list.
void acceptTypedPort(QComboBox* box);
// The port the box names: the data of the entry shown, or the typed text.
QString chosenPort(const QComboBox* box);

} // namespace PortChoice
