#pragma once

#include <QList>
#include <QtGlobal>

// The power-on recorder's records of the XCP session (XcpMasterWrapperPoweron.cpp).

// The power-on recorder flow as the session runs it. The numbers are reported
// by poweronRecorderStateChanged and shown by the power-on window.
enum class PoweronRecMasterState : int {
    Idle = 0,                 // nothing running (initial, and after an abort)
    Connecting = 1,           // waiting for the target to answer CONNECT
    PreRecordCheck = 2,       // pre-recording configuration requested
    ConfigSent = 3,           // recording configuration sent
    PreRecordConfigReady = 4, // pre-recording configuration received; the user starts the upload
    PreRecordUploadStart = 5, // start upload sent after a pre-recording configuration
    Recording = 6,            // the target records
    Uploading = 7,            // the upload runs
    Complete = 8,             // the data were handed over
    Error = 9,                // the flow failed
};

struct PoweronPreRecVarInfo {
    quint32 address = 0;
    quint8 size = 0;
};

// The target's answer to the pre-recording request, as last decoded.
struct PoweronPreRecConfig {
    quint8 flags = 0;
    quint8 varCount = 0;
    quint16 durationMs = 0;
    quint8 storage = 0;
    quint16 periodUs = 0;
    QList<PoweronPreRecVarInfo> vars;
};

// The flow's waits, in milliseconds. Tests shorten them; the program keeps
// the defaults.
struct PoweronTimings {
    int retryMs = 100;              // connection attempts while the target is off
    int statusCheckMs = 500;        // look at the upload's progress
    int stageTimeoutMs = 5000;      // configuration, pre-recording request, start upload
    int recordingMarginMs = 5000;   // recording: its duration plus this
    int uploadMsPer100Bytes = 1000; // upload: this per 100 bytes of data ...
    int uploadMinMs = 10000;        // ... but at least this
    int uploadMaxMs = 120000;       // ... and at most this
};
