#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class IDataProject;
class XcpData;

// One variable of a power-on recording as it is decoded: its place in a
// sample is given by the order of the list and the sizes before it.
struct PoweronVarEntry {
    QString name;
    QString displayName; // channel name; `name` when empty
    quint32 address = 0; // target address (sent when preparing; not used for decoding)
    quint8 size = 0;     // bytes inside one sample: 1, 2 or 4
    QString type;        // base C type (typedefs resolved): decides float, signed or unsigned
    QString key;         // the variable's registry id, to resolve `type` by (not stored in record files)

    QString channelName() const { return displayName.isEmpty() ? name : displayName; }
};

// One received upload of the power-on recorder.
struct PoweronRecDataRecord {
    QString name; // "poweron_" + reception time "yyyyMMdd_HHmmss" (+ "_NNN" when taken); the file's base name
    QDateTime captureTime;
    quint16 sampleCount = 0;
    quint32 dataSize = 0;
    QByteArray data;
    // The variables and the sample period the bytes were recorded with;
    // absent in files written before the layout was kept.
    bool hasLayout = false;
    QList<PoweronVarEntry> layout;
    quint16 periodUs = 0;
    // The upload ended before all its bytes came (a power loss, a lost
    // link); the size the target had announced (0: not known).
    bool incomplete = false;
    quint32 expectedSize = 0;
};

// The record files of a project: "poweron_*.bin" in
// "<project>/Data/.temp/poweron_recorder". A file holds, as a big-endian
// QDataStream (version 19): the capture time in ms since the epoch (qint64),
// the sample count (qint16), the data size (qint32) and the data (byte array:
// quint32 length, bytes); then the layout block: "KPLY", version (quint16),
// period in µs (quint16), variable count (quint16) and per variable its name
// and type (QString), size (quint8) and address (quint32); for an upload that
// ended early, then "KPIC" and the size announced (quint32). Readers of the
// first four fields ignore what follows, so files without the blocks load
// too, and readers of the layout ignore the block after it.
namespace PoweronRecordStore {

constexpr char LAYOUT_MAGIC[] = "KPLY";
constexpr char INCOMPLETE_MAGIC[] = "KPIC";
constexpr quint16 LAYOUT_VERSION = 1;
constexpr int STREAM_VERSION = 19;

QString dataDir(const QString& projectDir);
// A record name for `time` that no file in `dir` carries yet.
QString uniqueName(const QString& dir, const QDateTime& time);
// Writes the record's file whole or not at all; never replaces a file (the
// record takes a free name instead). False with the reason in the user's
// words in `error`.
bool save(const QString& dir, PoweronRecDataRecord& record, QString* error);
// The records of the folder, newest first; damaged files are skipped and
// named in `warnings`.
QList<PoweronRecDataRecord> load(const QString& dir, QStringList* warnings);
// Removes a record's file, which the user asked to delete; false, with the
// reason in the user's words in `error`, when it was not removed.
bool remove(const QString& dir, const QString& name, QString* error = nullptr);
// One record file's content; false for a damaged or short file.
bool read(const QString& path, PoweronRecDataRecord& record);

} // namespace PoweronRecordStore

// Turns raw power-on samples into channels. A sample holds the variables in
// list order, each `size` bytes, little-endian; values are read by their
// type as the session reads measured values (float, signed or unsigned).
namespace PoweronDecoder {

// The sample size: the sum of the sizes (0 without variables).
int sampleSize(const QList<PoweronVarEntry>& vars);
double decodeValue(const char* bytes, const PoweronVarEntry& var);

// A new data set of the decoded samples (times i × period, in ms from the
// first sample, which lies at the base time `recordedAtMs`, milliseconds
// since the epoch); null when nothing can be decoded. `unitOf` gives a
// channel's unit (may be empty). The caller owns the result.
XcpData* build(const QByteArray& data, const QString& name, IDataProject* project,
               const QList<PoweronVarEntry>& vars, quint16 periodUs, qint64 recordedAtMs,
               const std::function<QString(const QString&)>& unitOf = {});

} // namespace PoweronDecoder
