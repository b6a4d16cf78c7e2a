#pragma once

#include <QMetaType>

// What a project acquires with: the polled watch list, live DAQ (Scope), the
// target's triggered recorder, or the target's power-on recorder. Values
// outside the four are modes without configurations.
enum class AcquisitionMode : qint32 { Watch = 0, Scope = 1, Recorder = 2, PoweronRecorder = 3 };

Q_DECLARE_METATYPE(AcquisitionMode)
