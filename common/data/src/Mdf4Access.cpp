/*
 * Reads and writes MDF4 files through the mdf library's C interface, with times in milliseconds on
 * this side and in seconds in the master channel. The reader walks the groups, reads a group's
 * channels together and hands them to a visitor one at a time. The writer needs a fixed order:
 * create, the groups with their channels, init, start, the records, stop, finalize. Failing
 * library calls leave their reason in m_error, and the writer keeps errno beside it.
 */
#include "Mdf4Access.h"

#include "data/HugePages.h"
#include "data/Mdf4Messages.h"

#include "foundation/Logger.h"
#include "mdf4/mdfaccess.h"

#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Levels the switch does not know go to the debug log, and a null text is logged as an empty
// message.
void logLibraryMessage(const QString& tag, int level, const char* text)
{
    const QString message = tag + QString::fromUtf8(text ? text : "");
    switch (level) {
    case MDF_LOG_INFO: Logger::logInfo(message); break;
    case MDF_LOG_WARNING: Logger::logWarning(message); break;
    case MDF_LOG_ERROR: Logger::logError(message); break;
    default: Logger::logDebug(message); break;
    }
}

void mdfSaveLogCallback(int level, const char* text) { logLibraryMessage(QStringLiteral("[MDFLIB-SAVE] "), level, text); }

} // namespace

void mdfLogCallback(int level, const char* text) { logLibraryMessage(QStringLiteral("[MDFLIB] "), level, text); }

// The callback is not tied to a file: the last one installed receives the library's messages. That
// is why Mdf4FileReader::open() and Mdf4FileWriter::create() each install their own.
void installMdfSaveLogCallback() { mdfSetLogCallback(mdfSaveLogCallback); }

QString mdfLastErrorText()
{
    // The library's log keeps its own words; what reaches the user is told
    // in Chinese.
    const char* text = mdfGetLastError();
    return text ? Mdf4Messages::toChinese(QString::fromUtf8(text)) : QStringLiteral("未知错误");
}

// ---- reading ----------------------------------------------------------------

bool Mdf4FileReader::open(const QString& path)
{
    // Lets one reader be used for several files in turn without leaking the previous handle.
    close();
    mdfSetLogCallback(mdfLogCallback);
    m_file = mdfOpenFile(path.toUtf8().constData());
    if (!m_file) {
        m_error = mdfLastErrorText();
        return false;
    }
    uint64_t start = 0;
    // A file without a readable start time still opens; its start counts as 0.
    m_startTimeNs = mdfGetStartTime(m_file, &start) == 0 ? start : 0;
    return true;
}

void Mdf4FileReader::close()
{
    mdfCloseFile(m_file);
    m_file = nullptr;
}

int Mdf4FileReader::dataGroupCount()
{
    const int count = mdfGetDataGroupCount(m_file);
    // The negative count is returned as it is, so the caller has to check for it before using the
    // result.
    if (count < 0)
        m_error = mdfLastErrorText();
    return count;
}

void Mdf4FileReader::forEachChannel(const std::function<void(const Mdf4ChannelSamples&)>& visit, int maxSamples)
{
    const int groups = mdfGetDataGroupCount(m_file);
    for (int g = 0; g < groups; ++g) {
        _TMdfDataGroup* dataGroup = mdfGetDataGroup(m_file, g);
        if (!dataGroup)
            continue;
        const int channelGroups = mdfGetChannelGroupCount(dataGroup);
        // visitGroup() sets m_boundPassed when the memory bound would be exceeded. Groups before
        // that point have already been visited, so a caller can end up with part of the file.
        for (int c = 0; c < channelGroups && !m_boundPassed; ++c) {
            if (_TMdfChannelGroup* group = mdfGetChannelGroup(dataGroup, c))
                visitGroup(g, group, maxSamples, visit);
        }
        if (m_boundPassed)
            return;
    }
}

namespace {

// The group's time master channel, or null.
_TMdfChannel* masterOf(_TMdfChannelGroup* group, int channels)
{
    // The first master found wins.
    for (int i = 0; i < channels; ++i) {
        _TMdfChannel* channel = mdfGetChannel(group, i);
        if (channel && mdfGetChannelType(channel) == MDF_CHANNEL_MASTER)
            return channel;
    }
    return nullptr;
}

QString tooManySamples(int count, int maxSamples)
{
    return QStringLiteral("%1 个采样点超过上限 %2").arg(count).arg(maxSamples);
}

// Why a channel the group read could not be read on its own: the library
// tells it without reading anything.
QString channelError(_TMdfChannel* channel, bool times)
{
    int64_t got = 0;
    const int result = times ? mdfReadChannelTimes(channel, nullptr, 0, &got) : mdfReadChannelSamples(channel, nullptr, 0, &got);
    return result == 0 ? QStringLiteral("未知错误") : mdfLastErrorText();
}

// One channel group as asked of the library: slot 0 its times, then its
// channels in file order; a slot without room is not read.
struct GroupRequest {
    // One slot more than there are channels, so channel i of the file sits in slot i + 1. A count
    // of -1 means that nothing was read for the slot.
    explicit GroupRequest(int channels)
        : handles(channels + 1, nullptr), buffers(channels + 1, nullptr), values(channels + 1),
          counts(channels + 1, -1), samples(channels + 1), wanted(channels + 1, 0), handed(channels + 1, false)
    {
    }

    // Makes room for the samples wanted (memory fresh from the kernel, taken
    // in huge pages, cleared on several threads when it is large).
    void makeRoom()
    {
        // The buffers are set only after the resize, which may move the arrays; the arrays must
        // then stay as they are until read() has filled them. A slot with nothing wanted keeps its
        // null buffer. `count` ends up as the size of the last wanted slot, which relies on the
        // channels of one group having equal sample counts, as a record holds one value of each.
        hugepages::resizeAll(values, wanted);
        for (int i = 0; i < wanted.size(); ++i) {
            if (wanted[i] > 0) {
                buffers[i] = values[i].data();
                count = wanted[i];
            }
        }
    }

    // Reads the slots with room in one pass over the group's records (with
    // no room, only whether the group can be read); the reason when it
    // cannot be read.
    QString read()
    {
        const int result = mdfReadChannelsSamples(handles.data(), buffers.data(), handles.size(), 0, count, counts.data());
        return result == 0 ? QString() : mdfLastErrorText();
    }

    QVector<_TMdfChannel*> handles;
    QVector<double*> buffers;
    // Owns the memory that `buffers` points into.
    QVector<QVector<double>> values;
    // Samples read per slot; negative when the slot could not be read.
    QVector<int64_t> counts;
    QVector<Mdf4ChannelSamples> samples;
    QVector<int> wanted; // samples to read per slot
    QVector<bool> handed; // slots handed to the visitor
    int count = 0;
};

} // namespace

// Reads the group's times and every channel's values in one pass over its
// records, then hands the channels over in file order. A group that cannot
// be read gets no memory for its samples (its counts are not backed by data).
void Mdf4FileReader::visitGroup(int dataGroup, _TMdfChannelGroup* group, int maxSamples,
                                const std::function<void(const Mdf4ChannelSamples&)>& visit)
{
    const int channels = mdfGetChannelCount(group);
    if (channels <= 0)
        return;
    _TMdfChannel* master = masterOf(group, channels);
    const int masterCount = master ? mdfGetChannelSampleCount(master) : -1;
    // The text is fetched right after the failing call, because it is the library's last error and
    // a later call may replace it.
    const QString masterCountError = master && masterCount < 0 ? mdfLastErrorText() : QString();
    _TMdfChannel* timeChannel = master ? mdfGetTimeChannel(group) : nullptr;

    GroupRequest request(channels);
    // Slot 0 needs some handle even without a time channel. The group's first channel fills it
    // then, and since nothing is wanted for the slot, none of its samples are read.
    request.handles[0] = timeChannel ? timeChannel : mdfGetChannel(group, 0);
    if (timeChannel && masterCount >= 0 && masterCount <= maxSamples)
        request.wanted[0] = masterCount;
    for (int i = 1; i <= channels; ++i) {
        _TMdfChannel* channel = mdfGetChannel(group, i - 1);
        request.handles[i] = channel ? channel : request.handles[0];
        // The master is delivered as the group's times, not as a channel of its own. Missing and
        // nameless channels are not handed over either, but their slots remain so that the
        // numbering holds.
        if (!channel || channel == master || !mdfGetChannelName(channel))
            continue;
        const int n = mdfGetChannelSampleCount(channel);
        if (n < 0)
            continue;
        request.handed[i] = true;
        request.samples[i].name = QString::fromUtf8(mdfGetChannelName(channel));
        request.samples[i].dataGroup = dataGroup;
        // A channel over the limit is still handed to the visitor, with an error and its claimed
        // count but no values. With a limit of 1000 and 5000 samples, wanted stays 0 and
        // samplesBeyondLimit becomes 5000.
        if (n > maxSamples) {
            request.samples[i].valuesError = tooManySamples(n, maxSamples);
            request.samples[i].samplesBeyondLimit = n;
        } else {
            request.wanted[i] = n;
        }
    }
    // The bound is checked on what the file claims, before anything is
    // taken for it: a small file of compressed blocks may claim far more.
    qint64 wantedBytes = 0;
    // Widened before multiplying: 300000000 samples take 2400000000 bytes, more than an int holds.
    for (const int n : request.wanted)
        wantedBytes += qint64(n) * qint64(sizeof(double));
    // A negative bound means no limit. m_sampleBytes adds up over the groups, so with a bound of
    // 100 MB and 80 MB counted, a group wanting 30 MB ends the walk.
    if (m_sampleBound >= 0 && m_sampleBytes + wantedBytes > m_sampleBound) {
        m_boundPassed = true;
        return;
    }
    m_sampleBytes += wantedBytes;
    // The first read has no buffers and only tests the group; memory is taken once it succeeds.
    // The second read can still fail, and its reason then replaces the empty one.
    QString groupError = request.handles[0] ? request.read() : mdfLastErrorText();
    if (groupError.isEmpty()) {
        request.makeRoom();
        groupError = request.read();
    }

    // The group's times, once for all its channels.
    QVector<double> timesMs;
    QString timesError;
    // Stays true in the failing branches below, which makes the sample index stand in for the
    // time.
    bool timesFromIndex = true;
    if (!groupError.isEmpty()) {
        timesError = groupError;
    } else if (!master) {
        timesError = QStringLiteral("没有时间通道");
    } else if (masterCount < 0) {
        timesError = masterCountError;
    } else if (masterCount > maxSamples) {
        timesError = tooManySamples(masterCount, maxSamples);
    } else if (request.counts[0] < 0) {
        timesError = channelError(master, true);
    } else {
        timesMs = request.values[0];
        // Cut to what was really read, which may be less than the file claimed. The loop then
        // turns seconds into milliseconds, 0.25 into 250.
        timesMs.resize(int(request.counts[0]));
        for (double& t : timesMs)
            t *= 1000.0;
        timesFromIndex = false;
    }

    for (int i = 1; i <= channels; ++i) {
        if (!request.handed[i])
            continue;
        Mdf4ChannelSamples& out = request.samples[i];
        out.groupError = groupError;
        if (!groupError.isEmpty()) {
            out.valuesError = groupError;
        } else if (request.buffers[i] && request.counts[i] < 0) {
            out.valuesError = channelError(request.handles[i], false);
        } else if (request.buffers[i]) {
            out.values = request.values[i];
            out.values.resize(int(request.counts[i]));
        }
        request.values[i] = QVector<double>(); // handed over, or not needed
        // The index times grow with the longest channel so far: 3 values give 0, 1, 2, and a
        // following channel of 5 extends them to 0 to 4. A shorter channel after that sees more
        // times than it has values.
        if (timesFromIndex && timesMs.size() < out.values.size()) {
            const int from = timesMs.size();
            timesMs.resize(out.values.size());
            for (int k = from; k < timesMs.size(); ++k)
                timesMs[k] = double(k);
        }
        // Points to a vector local to this method and shared by the group's channels, so a visitor
        // that wants to keep the times must copy them.
        out.timesMs = &timesMs;
        out.timesFromIndex = timesFromIndex;
        out.timesError = timesError;
        visit(out);
        // Drops this channel's samples before the next one is handed over, which lowers the peak
        // memory of a large group.
        out = Mdf4ChannelSamples();
    }
}

// ---- writing ----------------------------------------------------------------

QVector<Mdf4TimeBase> groupByTimeBase(QVector<Mdf4Series> series)
{
    // Sorting by name makes the groups and their channels independent of the input order. If A and
    // C have times {0, 10, 20} and B has {0, 20}, the result is one base with A and C and a second
    // with B.
    std::sort(series.begin(), series.end(),
              [](const Mdf4Series& a, const Mdf4Series& b) { return a.name < b.name; });
    QVector<Mdf4TimeBase> bases;
    QMultiHash<uint, int> byHash; // hash of the time vector -> index in bases
    for (Mdf4Series& one : series) {
        const uint hash = qHashBits(one.timesMs.constData(), size_t(one.timesMs.size()) * sizeof(double));
        int index = -1;
        for (auto it = byHash.constFind(hash); it != byHash.constEnd() && it.key() == hash; ++it) {
            // Equal hashes are only a hint; the full comparison keeps two different time vectors
            // with the same hash apart.
            if (bases[it.value()].timesMs == one.timesMs) {
                index = it.value();
                break;
            }
        }
        if (index < 0) {
            index = bases.size();
            bases.append(Mdf4TimeBase{one.timesMs, {}});
            byHash.insert(hash, index);
        }
        bases[index].channels.append(Mdf4WriteChannel{one.name, one.values});
    }
    return bases;
}

bool Mdf4FileWriter::fail()
{
    // Read first, since building the error text may change errno. It tells something only if errno
    // was set to 0 before the library was called, as writeMdf4File() does.
    m_errorNumber = errno; // what the library's failing call left
    m_error = mdfLastErrorText();
    return false;
}

bool Mdf4FileWriter::create(const QString& path)
{
    // Also clears m_groups, so group numbers start at 0 again for the new file.
    close();
    installMdfSaveLogCallback();
    m_file = mdfCreateFile(path.toUtf8().constData());
    return m_file || fail();
}

bool Mdf4FileWriter::createDataGroup()
{
    m_dataGroup = mdfCreateDataGroup(m_file);
    return m_dataGroup || fail();
}

bool Mdf4FileWriter::createChannelGroup()
{
    _TMdfChannelGroup* group = mdfCreateChannelGroup(m_dataGroup);
    if (!group)
        return fail();
    // The position in m_groups is the group number writeRecords() expects, so groups must be
    // created in the order of the time bases.
    m_groups.append(Group{group, nullptr, {}});
    return true;
}

bool Mdf4FileWriter::createMasterChannel()
{
    if (m_groups.isEmpty())
        return false;
    _TMdfChannel* channel = mdfCreateChannel(m_groups.last().channelGroup, "Time", MDF_DATA_FLOAT64);
    if (!channel || mdfSetChannelType(channel, MDF_CHANNEL_MASTER) != 0)
        return fail();
    // Set only once the channel has its type, so after a failure writeRecords() sees no master and
    // writes none.
    m_groups.last().master = channel;
    return true;
}

bool Mdf4FileWriter::createValueChannel(const QString& name)
{
    if (m_groups.isEmpty())
        return false;
    _TMdfChannel* channel = mdfCreateChannel(m_groups.last().channelGroup, name.toUtf8().constData(), MDF_DATA_FLOAT64);
    if (!channel || mdfSetChannelType(channel, MDF_CHANNEL_VALUE) != 0)
        return fail();
    // writeRecords() pairs channels and values by position, so this order must match that of the
    // time base's channels.
    m_groups.last().channels.append(channel);
    return true;
}

bool Mdf4FileWriter::hasMaster(int group) const
{
    return group >= 0 && group < m_groups.size() && m_groups[group].master;
}

bool Mdf4FileWriter::init() { return mdfInitMeasurement(m_file) == 0 || fail(); }

bool Mdf4FileWriter::start(qint64 startMs)
{
    // Checked before the conversion to nanoseconds: the largest accepted start is 9223372036854
    // ms, which still fits a signed 64-bit count.
    if (startMs < 0 || startMs > std::numeric_limits<qint64>::max() / 1000000) {
        m_error = QStringLiteral("起始时间无效: %1").arg(startMs);
        return false;
    }
    m_startNs = quint64(startMs) * 1000000u;
    return mdfStartMeasurement(m_file, m_startNs) == 0 || fail();
}

quint64 Mdf4FileWriter::stampNs(double relativeMs) const
{
    // The master channel holds the exact time; the stamp only needs to be
    // near it, so it is kept inside the unsigned range.
    if (std::isnan(relativeMs))
        return m_startNs;
    // From a start of 1000 ms, 2.5 ms becomes 2500000 ns and the stamp 1002500000.
    const double offset = relativeMs * 1e6;
    // 9.2e18 lies just below 2^63, so what passes these two checks can be rounded to a qint64
    // without overflow.
    if (offset >= 9.2e18)
        return UINT64_MAX;
    if (offset <= -9.2e18)
        return 0;
    const qint64 whole = std::llround(offset);
    // A time before the zero point gives 0 instead of wrapping round: with a start of 1 ms, -2 ms
    // would be -1000000 ns.
    if (whole < 0)
        return quint64(-whole) > m_startNs ? 0 : m_startNs - quint64(-whole);
    return UINT64_MAX - m_startNs < quint64(whole) ? UINT64_MAX : m_startNs + quint64(whole);
}

bool Mdf4FileWriter::writeRecords(int group, const Mdf4TimeBase& base)
{
    // With unequal counts, values would land in the wrong channels or be read past the end of the
    // list.
    if (group < 0 || group >= m_groups.size() || m_groups[group].channels.size() != base.channels.size()) {
        m_error = QStringLiteral("时间基准与通道不符");
        return false;
    }
    const Group& target = m_groups[group];
    // The values are set on the channels first and then saved as one record, so the save must come
    // last. A series shorter than the times is filled up with NaN, so the missing samples do not
    // read as zeros.
    for (int s = 0; s < base.timesMs.size(); ++s) {
        const double t = base.timesMs[s];
        if (target.master)
            mdfSetChannelValue(target.master, t / 1000.0);
        for (int c = 0; c < target.channels.size(); ++c)
            mdfSetChannelValue(target.channels[c], base.channels[c].values.value(s, std::nan("")));
        if (mdfSaveSampleRecord(m_file, target.channelGroup, stampNs(t)) != 0) {
            m_failedRecord = s;
            return fail();
        }
    }
    return true;
}

// The stop time is relative to the start, like the sample times, and gets the same clamping.
bool Mdf4FileWriter::stop(double stopMsRelative) { return mdfStopMeasurement(m_file, stampNs(stopMsRelative)) == 0 || fail(); }

bool Mdf4FileWriter::finalize() { return mdfFinalizeMeasurement(m_file) == 0 || fail(); }

void Mdf4FileWriter::close()
{
    mdfCloseFile(m_file);
    m_file = nullptr;
    // These handles came from the file just closed, so they must not outlive it.
    m_dataGroup = nullptr;
    m_groups.clear();
}

// Writes a complete file in one call. The `ok &&` chains skip further library calls after the
// first failure, so the error reported is that of the failing step. `error` and `errorNumber` are
// touched only on failure, and `errorNumber` may be null.
bool writeMdf4File(const QString& path, qint64 startMs, const QVector<Mdf4TimeBase>& bases, QString& error,
                   int* errorNumber)
{
    Mdf4FileWriter writer;
    double stopMs = 0.0;
    errno = 0; // a failure's errno is the library's own, never an earlier one
    bool ok = writer.create(path);
    for (const Mdf4TimeBase& base : bases) {
        ok = ok && writer.createDataGroup() && writer.createChannelGroup() && writer.createMasterChannel();
        for (const Mdf4WriteChannel& channel : base.channels)
            ok = ok && writer.createValueChannel(channel.name);
        // The measurement stops at the latest last time of the bases, which assumes ascending
        // times: bases ending at 400 and 950 give 950. Empty bases and non-finite ends do not
        // count, and the result does not go below 0.
        if (!base.timesMs.isEmpty() && std::isfinite(base.timesMs.last()))
            stopMs = std::max(stopMs, base.timesMs.last());
    }
    ok = ok && writer.init() && writer.start(startMs);
    for (int g = 0; ok && g < bases.size(); ++g)
        ok = writer.writeRecords(g, bases[g]);
    ok = ok && writer.stop(stopMs) && writer.finalize();
    if (!ok) {
        error = writer.error();
        if (errorNumber)
            *errorNumber = writer.errorNumber();
    }
    return ok;
}
