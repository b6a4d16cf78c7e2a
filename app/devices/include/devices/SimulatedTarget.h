#pragma once

#include <QString>

// The simulated target that scripts/run.sh starts beside the workbench. The
// script names its device (a stable link to the simulator's pseudo-terminal)
// in the environment, so that the device dialog can offer it next to the
// system's serial ports, which never list a pseudo-terminal; and it names the
// simulated bootloader's own key file, so that a program load into the
// simulator works without a real target's keys.
namespace SimulatedTarget {

// The environment variable that names the simulated target's device.
extern const char* const ENVIRONMENT_VARIABLE;
// The environment variable that names the simulated bootloader's key file.
extern const char* const BOOT_KEYS_VARIABLE;

// The device the environment names, when it exists as a character device
// (the link followed); empty otherwise.
QString devicePath();

// Whether `port` is the simulated target's device: the same device as
// devicePath(), reached by that link or by the device's own path.
bool isDevice(const QString& port);

// The simulated bootloader's key file the environment names, when it is a
// file; empty otherwise. Meant for loads to isDevice() ports only: a real
// target's bootloader never gets the simulator's keys.
QString bootKeysPath();

} // namespace SimulatedTarget
