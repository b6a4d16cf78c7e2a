#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// Every text of the programs that says something is done (成功, 完成, 已停止,
// 已保存, 已写入, 已确认, "done"): each is a Claim with one entry in the
// catalog, which names the answer it rests on (of the target, the disk or
// the service) and says what is known when the answer refused it or never
// came. Code says such a text only through say(), with what it heard.
namespace done {

enum class Basis { Target, Disk, Service };

enum class Heard {
    Confirmed, // the answer says it is done
    Refused,   // the answer says it is not (its reason is the caller's to add)
    NoAnswer,  // no answer came: only what is known may be said
};

enum class Claim {
    // Claims are added here, each with its entry in DoneTexts.cpp.
    // The XCP link (the session, the project's link, the window's link commands).
    TargetDaqStopped,           // the target stopped what the master started there
    TargetDisconnected,         // the target answered DISCONNECT
    TargetDaqStoppedAndDisconnected,
    DeviceDisconnected,         // 断开连接 of the tool bar
    SerialDeviceDisconnected,   // the project manager's disconnect
    SerialDeviceConnected,      // CONNECT and SYNCH answered
    ProjectDaqStopped,          // 停止DAQ of the window
    SessionDaqStopped,          // the session's log of a stop
    ProjectDaqEndedOnTarget,    // the target ended a run (a late answer, its status)
    // Data sets, exports, screenshots and reports: the disk's answer is the
    // userfile::Result of the write.
    DataSetSaved,            // a data set saved from the view (%1 name; refused: %2 reason, %3 file)
    DataFileWritten,         // a data file written (%1 file; refused: %2 reason)
    AnalysisConfigSaved,     // the analysis section of a data file (%1 file, %2 reason)
    AnnotationSegmentSaved,  // %1 segment, %2 data file; refused: %3 reason
    AnnotationSegmentRemoved,// %1 segment; refused: %2 what the write said
    ScreenshotSaved,         // %1 file, %2 reason
    ReportGenerated,         // the report command's outcome
    ReportSavedTo,           // %1 report file, %2 reason
    ReportWritten,           // %1 report file, %2 bytes (refused: reason)
    ReportPictureSaved,      // the picture beside a Markdown report (%1 file, %2 reason)
    FileExported,            // an export of data or a configuration
    DataImported,            // %1 data set, %2 matched, %3 missing variables
    DataImportedUnderName,   // %1 the name asked for, %2 the name the data set got
    SourceDataImported,      // %1 project, %2 source project, %3 copied, %4 failed
    ExternalDataOpened,      // the analysis service's handle: %1 file, %2 handle
    ExternalDataReopened,    // %1 file, %2 old handle, %3 the service's new handle
    // Firmware conversions, CRC stamping, map files (the disk's answer).
    FwConverted,            // the converted BIN (and map) are in place
    FwConversionDone,       // the conversion log's summary; %1 "" or "HEX"
    FwImageConverted,       // %1 "ELF" or "HEX"
    FwConvertedAskDownload, // the toolbox's question after a conversion
    FwCrcWritten,           // the CRC-32 stamped into the BIN that was written
    FwBinWritten,           // the BIN in place (when its map was not)
    FwMapParsed,            // a linker map read and parsed
    // Program load and the toolbox's download (the bootloader's, OpenOCD's
    // or the XCP link's answer).
    FwLoaded,
    FwFlashed,
    FwFlashVerified,
    FwFlashWritten,
    FwFlashOutcome,
    FwDownloaded,
    FwDownloadedShort,
    FwDownloadedLog,
    FwDownloadedStatus,
    FwTransferDone,
    FwEraseDone,
    FwStatusQueried,
    FwRolledBack,
    FwXcpReconnected,
    FwXcpReconnectedLog,
    FwXcpConnectedForLoad,
    FwReconnectSeenDone,
    FwReconnectDaqRestart,
    FwReconnectAsyncConnected,
    FwReconnectSyncConnected,
    // A2L files and variable lists (the disk's answer).
    A2lGeneratedTitle,
    A2lGenerated,
    A2lExportedTitle,
    A2lListExportedTitle,
    A2lListExported,
    RecorderStarted,
    RecorderTriggered,
    RecorderStopped,
    RecorderEnded,
    RecorderCommand,
    RecorderParams,
    RecorderTargetReset,
    RecorderCaptureKept,
    RecorderIncompleteKept,
    RecorderCaptureComplete,
    RecorderSavedToProject,
    RecordingStatus,
    RecordingListStatus,
    RecordingListFooter,
    RecordingsDeleted,
    PoweronConnected,
    PoweronUploadComplete,
    PoweronRecordKept,
    PoweronCutKept,
    PoweronSavedToProject,
    // Workspaces and projects: the disk took (or refused) the file.
    WorkspaceCreated,
    WorkspaceSaved,
    WorkspaceSavedAs,
    ProjectSaved,
    ProjectChangesWritten,
    HardwareConfigExported,
    // Analysis configurations and comparison schemes: the project file that
    // holds them was written (the disk's answer).
    AlgorithmConfigSaved,          // %1 the configuration's name
    AlgorithmConfigSavedNotApplied, // %1 the name, %2 why the apply did not finish
    ComparisonSchemeSaved,         // %1 the scheme's name, %2 its data set count
    // The watch window: writes the target confirmed, pointer reads it
    // answered, watch lists the disk took.
    WatchSyncWriteRun,      // %1 written, %2 failed (or unanswered)
    WatchSyncWriteItem,     // one line of a run's report: %1 the variable, address and value
    WatchSyncWriteAddress,  // the queue's log line: %1 the address (hex)
    WatchSyncWriteRunLog,   // the window's log line of a run: %1 written, %2 failed
    WatchWriteItemLog,      // the window's log line of one write: %1 the variable, %2 its address
    WatchWriteCellWritten,  // the tip of a value the target took
    WatchPointerValueRead,  // %1 the pointer's value (hex), %2 why it was not read
    WatchAddressBatch,      // %1 resolved, %2 failed, %3 null pointers, %4 not tried
    WatchConfigSaved,       // %1 the configuration, %2 why the project file was not written
    WatchListExported,      // %1 variables, %2 the reason, %3 the file
    WatchListBoxTitle,      // the title of the watch lists' boxes
    // The analysis service.
    ServicePluginRegistered, // %1 the plugin's id
    ServiceHandshakeWritten, // %1 the port, %2 the handshake file
};

struct Entry {
    Claim claim;
    Basis basis;
    QString confirmed;
    QString refused;
    QString noAnswer;
};

const QVector<Entry>& entries();
const Entry& entry(Claim claim);

// The entry's text for what was heard, with %1 … %9 replaced by `args`
// (a placeholder a text does not use is simply left out).
QString say(Claim claim, Heard heard, const QStringList& args = {});

// Whether a text holds a word that says something is done.
bool saysDone(const QString& text);

} // namespace done
