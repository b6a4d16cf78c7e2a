#pragma once

#include <QString>

// The simulated target that scripts/run.sh starts beside the workbench. The
// script names its device (a stable link to the simulator's pseudo-terminal)
// in the environment, so that the device dialog can offer it next to the
// system's serial ports, which never list a pseudo-terminal.
namespace SimulatedTarget {

// The environment variable that names the simulated target's device.
extern const char* const ENVIRONMENT_VARIABLE;

// The device the environment names, when it exists as a character device
// (the link followed); empty otherwise.
QString devicePath();

} // namespace SimulatedTarget
