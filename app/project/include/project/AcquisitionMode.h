#pragma once

#include <QMetaType>

// What a project acquires with: the watch list, the scope (DAQ), the
// target's recorder or its power-on recorder. The numbers are stored.
enum class AcquisitionMode : int {
    Watch = 0,
    Scope = 1,
    Recorder = 2,
    PoweronRecorder = 3,
};

Q_DECLARE_METATYPE(AcquisitionMode)
