#pragma once

// The acquisition modes are the project model's: Watch 0, Scope 1, Recorder 2,
// PoweronRecorder 3; values outside the four are modes without configurations.
#include "project/AcquisitionMode.h"
