#pragma once

// Reading and writing MDF4 files through the mdf4 library, for the data-set
// import, the waveform saver and the MDF4 file facade. Times here are
// milliseconds relative to the file's start time; the file keeps them as its
// time master channel, in seconds.

#include <QHash>
#include <QString>
#include <QVector>

#include <functional>

struct _TMdfFile;
struct _TMdfDataGroup;
struct _TMdfChannelGroup;
struct _TMdfChannel;

// The log functions handed to the library: its messages while reading go to
// the log as "[MDFLIB] ...", while writing as "[MDFLIB-SAVE] ...".
void mdfLogCallback(int level, const char* text);
void installMdfSaveLogCallback();

// The library's last error on this thread, or "未知错误" when it gives none.
QString mdfLastErrorText();

// One value channel of a file being read, handed to the visitor of
// Mdf4FileReader::forEachChannel. The vectors are valid during the call.
struct Mdf4ChannelSamples {
    QString name;
    int dataGroup = 0;
    // Milliseconds since the file's start, from the group's time master
    // channel; the sample index when the group has no readable time channel
    // (timesFromIndex).
    const QVector<double>* timesMs = nullptr;
    bool timesFromIndex = false;
    QString timesError;         // why the times are the sample index
    QVector<double> values;     // empty when they cannot be read
    QString valuesError;        // why not
    int samplesBeyondLimit = 0; // the samples the file claims, when more than a channel may hold
    QString groupError;         // why the group's records cannot be read (empty when they can)
};

// An MDF4 file open for reading; closed by the destructor.
class Mdf4FileReader {
public:
    Mdf4FileReader() = default;
    ~Mdf4FileReader() { close(); }
    Mdf4FileReader(const Mdf4FileReader&) = delete;
    Mdf4FileReader& operator=(const Mdf4FileReader&) = delete;

    // Installs mdfLogCallback and opens the file; false with the library's
    // error in error().
    bool open(const QString& path);
    void close();
    QString error() const { return m_error; }

    // The start time in nanoseconds since 1970 UTC (0 when unknown).
    quint64 startTimeNs() const { return m_startTimeNs; }
    // Negative on failure (error() tells why).
    int dataGroupCount();
    // Reading stops before a channel group whose samples (its times and
    // values, 8 bytes each) would take what was read past `bytes` (below 0:
    // no bound); boundPassed() then tells that the file was not read whole.
    // Nothing is taken for the samples of that group.
    void setSampleBound(qint64 bytes) { m_sampleBound = bytes; }
    bool boundPassed() const { return m_boundPassed; }
    // Calls visit for every value channel in file order; time master channels
    // are the times of their group's channels, not channels of their own.
    // Channels without a name or a sample count are skipped. Each channel
    // group is read in one pass over its records (never held whole in
    // memory), and only up to maxSamples per channel: a channel with more is
    // handed over without values. A group whose records cannot be read hands
    // its channels over without values, with the reason.
    void forEachChannel(const std::function<void(const Mdf4ChannelSamples&)>& visit, int maxSamples);

private:
    void visitGroup(int dataGroup, _TMdfChannelGroup* group, int maxSamples,
                    const std::function<void(const Mdf4ChannelSamples&)>& visit);

    _TMdfFile* m_file = nullptr;
    quint64 m_startTimeNs = 0;
    QString m_error;
    qint64 m_sampleBound = -1;
    qint64 m_sampleBytes = 0; // of the groups read so far
    bool m_boundPassed = false;
};

// One channel to write, and the channels that share one time axis.
struct Mdf4WriteChannel {
    QString name;
    QVector<double> values; // one per time of its time base
};
struct Mdf4TimeBase {
    QVector<double> timesMs; // relative to the start time
    QVector<Mdf4WriteChannel> channels;
};

// A named series of samples, before it is sorted into time bases.
struct Mdf4Series {
    QString name;
    QVector<double> timesMs;
    QVector<double> values; // as many as timesMs
};

// Puts series whose time vectors are equal into one time base each; bases
// are ordered by their first channel, channels by name.
QVector<Mdf4TimeBase> groupByTimeBase(QVector<Mdf4Series> series);

// Writes an MDF4 file step by step: one data group with one channel group
// per time base, its time master channel "Time" (seconds since the start)
// first. Nothing reaches the target path before finalize(); closing or
// destroying the writer before that leaves an earlier file there untouched.
class Mdf4FileWriter {
public:
    Mdf4FileWriter() = default;
    ~Mdf4FileWriter() { close(); }
    Mdf4FileWriter(const Mdf4FileWriter&) = delete;
    Mdf4FileWriter& operator=(const Mdf4FileWriter&) = delete;

    // Installs the save log callback and starts the file.
    bool create(const QString& path);
    // Per time base: its data group, then its channel group, then its
    // channels (the master first, then the value channels in the order of
    // the time base's channels). Each works on the group created last.
    bool createDataGroup();
    bool createChannelGroup();
    bool createMasterChannel();
    bool createValueChannel(const QString& name);
    bool init();
    // startMs: milliseconds since 1970 UTC, not negative.
    bool start(qint64 startMs);
    // Writes the records of the time base whose groups were created as
    // number `group`; false tells the record that failed (failedRecord()).
    bool writeRecords(int group, const Mdf4TimeBase& base);
    bool stop(double stopMsRelative);
    bool finalize();
    void close();

    QString error() const { return m_error; }
    // The system's error number behind the last failure (0 when none was set).
    int errorNumber() const { return m_errorNumber; }
    qint64 failedRecord() const { return m_failedRecord; }
    // Whether the group's master channel was created.
    bool hasMaster(int group) const;
    // The record time stamp of a time (nanoseconds since 1970) once started.
    quint64 stampNs(double relativeMs) const;

private:
    bool fail();

    struct Group {
        _TMdfChannelGroup* channelGroup = nullptr;
        _TMdfChannel* master = nullptr;
        QVector<_TMdfChannel*> channels;
    };

    _TMdfFile* m_file = nullptr;
    _TMdfDataGroup* m_dataGroup = nullptr;
    QVector<Group> m_groups;
    quint64 m_startNs = 0;
    qint64 m_failedRecord = -1;
    QString m_error;
    int m_errorNumber = 0;
};

// Writes whole time bases to a file in one go (for callers that need no
// step of their own); false with the reason in error.
// `errorNumber` (when given) gets the system's error behind a failure (0
// when the library gave none).
bool writeMdf4File(const QString& path, qint64 startMs, const QVector<Mdf4TimeBase>& bases, QString& error,
                   int* errorNumber = nullptr);
