#pragma once

#include <QtGlobal>

// The platform's view of a serial device's output: how many bytes the driver
// still holds after the program handed them over. -1 when the platform cannot
// tell (the caller then relies on the program-side buffer alone).
namespace linedrain {
qint64 driverPendingBytes(qintptr handle);
// Whether the other end of the device has hung up (a pseudo-terminal whose
// peer closed, a USB adapter pulled): reads then end without data.
bool peerHungUp(qintptr handle);
}
