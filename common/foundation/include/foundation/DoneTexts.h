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
    Example,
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
