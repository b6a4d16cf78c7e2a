// The data side of the in-process analysis service: loading, handles,
// windows, statistics, measurements, formulas, derived channels and export.
#include "analysis/LocalAnalysisService.h"

#include "PluginSlot.h"
#include "analysis/AlgorithmBroker.h"
#include "analysis/ErrorAnalysis.h"
#include "data/CsvExporter.h"
#include "data/CsvLoader.h"
#include "data/Mdf4DataFile.h"
#include "data/XcpDataReader.h"
#include "formula/CompiledFormula.h"
#include "formula/FormulaEngine.h"
#include "formula/FormulaMessages.h"
#include "foundation/Logger.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QUuid>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace {

// Logs a warning under the name of the service method that raised it. Both texts go in with a
// single arg call, so a "%1" inside a path or a formula is not taken for a placeholder.
void warn(const char* operation, const QString& text)
{
    Logger::logWarning(QStringLiteral("LocalAnalysisService::%1: %2").arg(QLatin1String(operation), text));
}

void inform(const QString& text) { Logger::logInfo(QStringLiteral("[LocalAnalysisService] ") + text); }

// The samples [i0, i1) of ascending time stamps inside a bounded range
// (both ends included); false when the range selects none.
bool windowOf(const QVector<double>& times, const TTimeRange& range, int& i0, int& i1)
{
    // A NaN bound has no place in an ordered search, so it selects nothing instead of handing the
    // binary searches a comparison that is never true.
    if (std::isnan(range.startMs) || std::isnan(range.endMs))
        return false;
    // The first stamp not below startMs opens the window and the first stamp above endMs closes
    // it. For stamps 0, 10, 20, 30 and the range 10 to 20 this gives i0 = 1 and i1 = 3, so the
    // samples at 10 and 20. A range between two stamps, such as 12 to 18, gives 2 and 2, hence
    // false, and so does a range whose start lies after its end.
    i0 = int(std::lower_bound(times.cbegin(), times.cend(), range.startMs) - times.cbegin());
    i1 = int(std::upper_bound(times.cbegin(), times.cend(), range.endMs) - times.cbegin());
    return i0 < i1;
}

// The part [from, to) of a vector, as far as it reaches.
QVector<double> slice(const QVector<double>& values, int from, int to)
{
    // The indexes usually come from the time stamps, and the values may be fewer. With 5 values
    // and the part [3, 8) the end drops to 5 and two values remain; a start at or past the end
    // gives an empty vector.
    to = std::min(to, values.size());
    // Returning the vector itself shares its buffer through Qt's implicit sharing, where mid would
    // have to be asked for a copy of the same samples.
    if (from == 0 && to == values.size())
        return values;
    return from < to ? values.mid(from, to - from) : QVector<double>();
}

// The two sample vectors are implicitly shared, so this costs little even for a long channel. The
// channel's name and data type are not carried over: a formula or algorithm knows an input by its
// mapping key.
TSeries seriesOf(const TChannel& channel)
{
    TSeries series;
    series.timeStampsMs = channel.timeStampsMs;
    series.values = channel.values;
    series.unit = channel.unit;
    return series;
}

// Lower case makes "Run.MF4" and "run.mf4" the same format. Only the part after the last dot
// counts, so "a.b.csv" gives "csv", and a name without a dot gives an empty suffix.
QString suffixOf(const QString& uri) { return QFileInfo(uri).suffix().toLower(); }

} // namespace

LocalAnalysisService::LocalAnalysisService(QObject* parent) : QObject(parent) {}

LocalAnalysisService::~LocalAnalysisService()
{
    // Declared outside the locked block so that the list outlives the lock: the sessions are taken
    // out under the mutex, but an instance whose last reference is here is destroyed with the
    // mutex free.
    QList<SlotPtr> sessions;
    {
        QMutexLocker lock(&m_mutex);
        sessions = takePluginSessions(QString(), QString());
    }
    sessions.clear(); // session instances go here (or when a run that pins one ends)
}

// ---- handles and storage ------------------------------------------------

QString LocalAnalysisService::generateHandle() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Stores a dataset under a fresh handle and returns that handle. A dataset without channels is not
// stored and yields a handle with an empty id, which is how the loading methods report failure to
// their callers.
TDataHandle LocalAnalysisService::insertDataset(const TAnalysisDataset& dataset)
{
    TDataHandle handle;
    if (dataset.channels.isEmpty())
        return handle;
    handle.id = generateHandle();
    // The copy shares the samples with the caller's dataset and exists so that a missing info id
    // can be filled with the handle's id. It is made before the lock is taken, which leaves just
    // the insertion under the mutex.
    TAnalysisDataset copy = dataset;
    if (copy.info.id.isEmpty())
        copy.info.id = handle.id;
    QMutexLocker lock(&m_mutex);
    m_datasets.insert(handle.id, copy);
    return handle;
}

const TAnalysisDataset* LocalAnalysisService::findDataset(const TDataHandle& handle) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_datasets.constFind(handle.id);
    return handle.id.isEmpty() || it == m_datasets.constEnd() ? nullptr : &it.value();
}

TAnalysisDataset* LocalAnalysisService::findDataset(const TDataHandle& handle)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_datasets.find(handle.id);
    return handle.id.isEmpty() || it == m_datasets.end() ? nullptr : &it.value();
}

int LocalAnalysisService::datasetCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_datasets.size();
}

// ---- loading --------------------------------------------------------------

TDataHandle LocalAnalysisService::loadData(const QString& uri, const TLoadOptions& options)
{
    return loadDataFrom(uri, uri, options);
}

// Reads the file at readPath but treats it as uri: the format is chosen by the suffix of uri, and
// the log, the refusal and the stored source name uri as well. This lets a file be read through
// another path whose name need not carry the suffix. A failure returns an empty handle; bound and
// refusal may both be null.
TDataHandle LocalAnalysisService::loadDataFrom(const QString& readPath, const QString& uri, const TLoadOptions& options,
                                               LoadBound* bound, QString* refusal)
{
    const QString suffix = suffixOf(uri);
    TAnalysisDataset dataset;
    QString why;
    if (suffix == QLatin1String("mf4")) {
        dataset = loadMdf4(readPath, options, bound, &why);
    } else if (suffix == QLatin1String("xcpdata")) {
        dataset = loadXcpData(readPath, options, &why);
    } else if (suffix == QLatin1String("csv")) {
        dataset = loadCsv(readPath, options, &why);
    } else {
        warn("loadData", QStringLiteral("unsupported format '%1' (uri=%2)").arg(suffix, uri));
        if (refusal)
            *refusal = QStringLiteral("不支持的文件格式%1（可打开 .xcpdata、.mf4 和 .csv 文件）")
                           .arg(suffix.isEmpty() ? QStringLiteral("（没有扩展名）") : QStringLiteral(" .") + suffix);
        return TDataHandle();
    }
    // Checks the sample size after loading, which covers the loaders that are not given the bound.
    // A negative sampleBytes switches the check off. The limit itself is still allowed: with a
    // bound of 1000 bytes, 1000 pass through and 1001 are too many.
    if (bound && bound->sampleBytes >= 0 && !bound->passed && dataset.sampleBytes() > bound->sampleBytes)
        bound->passed = true;
    // Must come before the test for missing channels. An MDF4 load that stops at the bound returns
    // an empty dataset, which would otherwise be reported as an unreadable file. In this case
    // refusal is left untouched and the caller learns the cause from bound->passed.
    if (bound && bound->passed) {
        warn("loadData", QStringLiteral("dataset passes the bound of %1 bytes of samples (uri=%2)").arg(bound->sampleBytes).arg(uri));
        return TDataHandle();
    }
    if (dataset.channels.isEmpty()) {
        warn("loadData", QStringLiteral("failed to load dataset (uri=%1)").arg(uri));
        // The reason names the file the caller asked for, not the path it was read through.
        if (readPath != uri)
            why.replace(readPath, uri);
        if (refusal)
            *refusal = why.isEmpty() ? QStringLiteral("文件中没有可读取的数据通道") : why;
        return TDataHandle();
    }
    // A loader may have stored the path it read from. When that differs from uri it is replaced,
    // so that the dataset shows the file the caller asked for.
    if (dataset.info.source.isEmpty() || readPath != uri)
        dataset.info.source = uri;
    // The suffix stands in when a loader has not named its format; a name already set, as loadMdf4
    // does, is kept.
    if (dataset.info.format.isEmpty())
        dataset.info.format = suffix;
    return insertDataset(dataset);
}

// Opens the file, copies each readable channel into a dataset and derives the dataset's info from
// the first channel kept. An empty dataset means failure, with the reason in *why, which must not
// be null. The load options have no effect here.
TAnalysisDataset LocalAnalysisService::loadMdf4(const QString& path, const TLoadOptions& /*options*/, LoadBound* bound,
                                                QString* why)
{
    // The data library's MDF4 file gives the channels in name order with
    // their time stamps in milliseconds since the file's start time, the
    // same time base the other formats use.
    TAnalysisDataset dataset;
    Mdf4DataFile file;
    QString reason;
    // The file reports problems by signal, not by return value. The handler keeps the latest
    // message so that it can be handed on as the reason when open fails.
    connect(&file, &Mdf4DataFile::errorOccurred, [&reason](const QString& message) { reason = message; });
    if (bound)
        file.setSampleBound(bound->sampleBytes);
    if (!file.open(path, Mdf4OpenMode::ReadOnly)) {
        // Tells a file given up for its size from one that cannot be opened; loadDataFrom reads
        // this flag to choose between the two outcomes.
        if (bound)
            bound->passed = file.sampleBoundPassed();
        warn("loadMdf4", QStringLiteral("failed to open file %1").arg(path));
        warn("loadMdf4", reason);
        *why = reason;
        return dataset;
    }
    const QStringList names = file.channelNames();
    if (names.isEmpty()) {
        warn("loadMdf4", QStringLiteral("no channels in file %1").arg(path));
        *why = QStringLiteral("MDF4 文件中没有通道");
        return dataset;
    }
    // Channels the file lists but that hold nothing to analyse, each with
    // its reason, so that a window can name what it does not show.
    QVariantList skipped;
    // One unreadable channel does not fail the load. It is noted in the skipped list and the loop
    // goes on, so the load fails only when no channel at all is left.
    for (const QString& name : names) {
        const Mdf4ChannelInfo channelInfo = file.channelInfo(name);
        TChannel channel;
        // A channel whose values cannot be read (texts, structures) is
        // listed by the file without samples, like one that has none:
        // nothing to analyse in either.
        if (!file.readChannelData(name, channel.timeStampsMs, channel.values) || channel.values.isEmpty()) {
            const QString problem = file.channelProblem(name);
            warn("loadMdf4", QStringLiteral("failed to read channel '%1'").arg(name));
            // Keeps the first channel that has samples beyond the limit, together with its count,
            // and leaves later ones out. The name and the number therefore belong to the same
            // channel.
            if (bound && bound->oversizedChannel.isEmpty() && file.samplesBeyondLimit(name) > 0) {
                bound->oversizedChannel = name;
                bound->oversizedSamples = file.samplesBeyondLimit(name);
            }
            skipped.append(QVariantMap{{QStringLiteral("name"), name},
                                       {QStringLiteral("reason"), problem.isEmpty() ? QStringLiteral("没有样本") : problem}});
            continue;
        }
        // The name under which the file listed the channel is the fallback, so a channel whose
        // info carries no name can still be found by findChannel.
        channel.name = channelInfo.name.isEmpty() ? name : channelInfo.name;
        channel.unit = channelInfo.unit;
        channel.dataType = channelInfo.dataType;
        dataset.channels.append(channel);
    }
    if (dataset.channels.isEmpty()) {
        warn("loadMdf4", QStringLiteral("no valid channels loaded from %1").arg(path));
        *why = QStringLiteral("MDF4 文件中没有可读取的通道");
        return dataset;
    }
    // This reference points into dataset.channels, so nothing may be added to or removed from that
    // vector while it is in use below.
    const TChannel& first = dataset.channels.first();
    TDatasetInfo& info = dataset.info;
    info.source = path;
    info.format = QStringLiteral("mf4");
    info.startTime = file.creationTime();
    if (!skipped.isEmpty())
        info.metadata.insert(QLatin1String(TDatasetInfo::SKIPPED_CHANNELS_KEY), skipped);
    info.channelCount = dataset.channels.size();
    // A point needs both a time stamp and a value, so the shorter of the two vectors sets the
    // count.
    info.pointCount = std::min(first.timeStampsMs.size(), first.values.size());
    // The span of the channel the point count is taken from (the file's
    // first channel may be one that was skipped).
    const double durationMs = first.timeStampsMs.isEmpty() ? 0.0 : first.timeStampsMs.last() - first.timeStampsMs.first();
    // The rate counts intervals, not points: 101 points over 1000 ms are 100 intervals in one
    // second, hence 100 per second. With a single point or no time span there is nothing to divide
    // by, and the rate keeps its initial value.
    if (durationMs > 0.0 && info.pointCount > 1)
        info.sampleRate = double(info.pointCount - 1) / (durationMs / 1000.0);
    return dataset;
}

TAnalysisDataset LocalAnalysisService::loadXcpData(const QString& path, const TLoadOptions& /*options*/, QString* why)
{
    TAnalysisDataset dataset = XcpDataReader::loadFromFile(path, why);
    // A result without channels is replaced by a default dataset, so that no half-filled info
    // leaves this method. The reader has been given why for its reason, and loadDataFrom turns the
    // empty dataset into a refusal.
    if (dataset.channels.isEmpty()) {
        warn("loadXcpData", QStringLiteral("failed to load file %1").arg(path));
        return TAnalysisDataset();
    }
    return dataset;
}

// Reads with fixed settings, UTF-8 text, comma as delimiter and a detected time column; the
// caller's load options are not used. An empty dataset means failure, as in the other loaders.
TAnalysisDataset LocalAnalysisService::loadCsv(const QString& path, const TLoadOptions& /*options*/, QString* why)
{
    TCsvLoadOptions csv;
    csv.encoding = QStringLiteral("utf-8");
    csv.delimiter = QLatin1Char(',');
    csv.detectTimeColumn = true;
    TAnalysisDataset dataset = CsvLoader::loadFromFile(path, csv, why);
    if (dataset.channels.isEmpty()) {
        warn("loadCsv", QStringLiteral("CsvLoader failed for %1").arg(path));
        return TAnalysisDataset();
    }
    return dataset;
}

// Removes the dataset and the plugin sessions tied to its handle in one locked step, so no other
// thread finds one without the other. Closing an unknown or already closed handle does no harm to
// the other datasets, and an empty one returns at once.
void LocalAnalysisService::closeData(const TDataHandle& handle)
{
    if (handle.id.isEmpty())
        return;
    // Lives longer than the lock below, so that the session references are dropped after the mutex
    // is released, as in the destructor.
    QList<SlotPtr> sessions;
    {
        QMutexLocker lock(&m_mutex);
        sessions = takePluginSessions(QString(), handle.id);
        m_datasets.remove(handle.id);
    }
}

// ---- reading ----------------------------------------------------------------

QStringList LocalAnalysisService::listHandles() const
{
    QMutexLocker lock(&m_mutex);
    return m_datasets.keys();
}

// Gives a default info for an unknown handle, since value() returns a default dataset for a
// missing key. A caller that must tell the two apart has to check the handle by other means, such
// as listHandles.
TDatasetInfo LocalAnalysisService::getDatasetInfo(const TDataHandle& handle) const
{
    QMutexLocker lock(&m_mutex);
    return m_datasets.value(handle.id).info;
}

QVector<TChannelInfo> LocalAnalysisService::getChannelList(const TDataHandle& handle) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_datasets.constFind(handle.id);
    return it == m_datasets.constEnd() ? QVector<TChannelInfo>() : it->channelInfos();
}

// Copies the channel under the lock and cuts the window after it. The copy shares its samples, and
// a change to the stored dataset detaches from it, so the work outside the lock sees unchanging
// data. An unknown handle or channel gives a default series.
TSeries LocalAnalysisService::getChannelData(const TDataHandle& handle, const QString& channelName,
                                             const TTimeRange& range) const
{
    TChannel channel;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_datasets.constFind(handle.id);
        if (handle.id.isEmpty() || it == m_datasets.constEnd())
            return TSeries();
        const TChannel* found = it->findChannel(channelName);
        if (!found)
            return TSeries();
        channel = *found; // shares the samples
    }
    TSeries series;
    // Set before the window is looked for, so a range that selects no sample still returns the
    // channel's unit with its empty vectors.
    series.unit = channel.unit;
    if (range.fullRange) {
        series.timeStampsMs = channel.timeStampsMs;
        series.values = channel.values;
        return series;
    }
    int i0 = 0;
    int i1 = 0;
    if (windowOf(channel.timeStampsMs, range, i0, i1)) {
        series.timeStampsMs = slice(channel.timeStampsMs, i0, i1);
        series.values = slice(channel.values, i0, i1);
    }
    return series;
}

// ---- computations -----------------------------------------------------------

TStats LocalAnalysisService::computeStats(const TSeries& series, const TTimeRange& range) const
{
    TStats stats;
    QVector<double> taken;
    if (range.fullRange) {
        // The full range needs no time stamps, so a series that has only values can still be
        // measured here; a bounded range needs stamps to search in.
        taken = series.values;
    } else {
        int i0 = 0;
        int i1 = 0;
        if (!windowOf(series.timeStampsMs, range, i0, i1))
            return stats;
        taken = slice(series.values, i0, i1);
    }
    if (taken.isEmpty())
        return stats;
    int finite = 0;
    for (double value : taken)
        finite += std::isfinite(value) ? 1 : 0;
    // Both counts are filled before the early return, so a caller can tell a range full of NaN
    // from an empty one. The values 1, NaN, 3 give a total of 3 and 2 valid; NaN, NaN give 2 and
    // 0.
    stats.totalCount = taken.size();
    stats.validCount = finite;
    if (finite == 0)
        return stats; // samples, but none to count: not valid, every figure 0
    const ErrorStats figures = ErrorAnalysis::computeStats(taken);
    stats.min = figures.min;
    stats.max = figures.max;
    stats.mean = figures.mean;
    stats.stdDev = figures.stdDev;
    stats.rms = figures.rms;
    stats.peakToPeak = figures.peakToPeak;
    stats.valid = true;
    return stats;
}

// Computes the line y = k*x + b through two points. The series serves only to check that both
// points lie within its time span; its values are not read, and a series without time stamps skips
// the check.
TMeasurement LocalAnalysisService::computeMeasurement(const TSeries& series, const TPoint& p1, const TPoint& p2) const
{
    TMeasurement measurement;
    if (!series.timeStampsMs.isEmpty()) {
        const double tFirst = series.timeStampsMs.first();
        const double tLast = series.timeStampsMs.last();
        // Both ends belong to the span, so a point exactly on the first or last stamp is accepted.
        // The test relies on ascending stamps.
        const auto outside = [&](double x) { return x < tFirst || x > tLast; };
        if (outside(p1.x) || outside(p2.x)) {
            Logger::logWarning(
                QStringLiteral("[LocalAnalysisService] computeMeasurement: p1.x=%1 p2.x=%2 超出数据范围 [%3, %4]")
                    .arg(QString::number(p1.x, 'g', 6), QString::number(p2.x, 'g', 6),
                         QString::number(tFirst, 'g', 6), QString::number(tLast, 'g', 6)));
            return measurement;
        }
    }
    measurement.deltaX = p2.x - p1.x;
    measurement.deltaY = p2.y - p1.y;
    // The threshold keeps a nearly vertical segment from being divided by almost zero. For p1 =
    // (0, 1) and p2 = (2, 5) the differences are 2 and 4, so k = 2 and b = 1 - 2*0 = 1.
    if (std::abs(measurement.deltaX) > 1e-12) {
        measurement.k = measurement.deltaY / measurement.deltaX;
        measurement.b = p1.y - measurement.k * p1.x;
        measurement.valid = true;
    } else if (std::abs(measurement.deltaY) > 1e-12) {
        measurement.b = p1.y; // a vertical segment
        measurement.valid = true;
    }
    // Two points that coincide within the threshold in both directions reach this line with valid
    // unset, although the differences have been stored.
    return measurement;
}

TSeries LocalAnalysisService::computeFormula(const QString& expression, const QMap<QString, TSeries>& inputs,
                                             const QMap<QString, double>& params)
{
    return computeFormula(expression, inputs, params, RunBound(), nullptr);
}

namespace {

// Whether a bounded computation must end now, and why.
LocalAnalysisService::RunEnd boundPassed(const LocalAnalysisService::RunBound& bound)
{
    if (bound.stop && bound.stop->load())
        return LocalAnalysisService::RunEnd::Stopped;
    if (bound.deadline != std::chrono::steady_clock::time_point::max() && std::chrono::steady_clock::now() >= bound.deadline)
        return LocalAnalysisService::RunEnd::TimeUp;
    return LocalAnalysisService::RunEnd::Finished;
}

// How many formula steps are evaluated between two looks at the bound: a
// few milliseconds of work, whatever the formula's size.
constexpr qint64 STEPS_BETWEEN_LOOKS = qint64(1) << 20;

} // namespace

// Evaluates the formula once per sample, pairing the inputs by index and not by time. An empty
// series stands for failure, and end, if given, tells an interrupted run from a refused one: it
// stays Finished when the arguments are at fault.
TSeries LocalAnalysisService::computeFormula(const QString& expression, const QMap<QString, TSeries>& inputs,
                                             const QMap<QString, double>& params, const RunBound& bound, RunEnd* end)
{
    if (end)
        *end = RunEnd::Finished;
    if (expression.isEmpty() || inputs.isEmpty()) {
        warn("computeFormula", QStringLiteral("expression or inputs is empty"));
        return TSeries();
    }
    const QString badParameter = AnalysisParameters::firstNonFinite(params);
    if (!badParameter.isEmpty()) {
        warn("computeFormula", AnalysisParameters::nonFiniteMessage(badParameter));
        return TSeries();
    }
    // The shortest input sets the length, so that no column is read past its end. Inputs of 100
    // and 80 values give 80 samples. Time stamps count too when an input has them; an input
    // without them is limited by its values alone. The map is known to be non-empty here, so n
    // falls below its starting value.
    int n = std::numeric_limits<int>::max();
    for (const TSeries& input : inputs) {
        n = std::min(n, input.values.size());
        if (!input.timeStampsMs.isEmpty())
            n = std::min(n, input.timeStampsMs.size());
    }
    if (n <= 0) {
        warn("computeFormula", QStringLiteral("input series have no data"));
        return TSeries();
    }
    // A formula that fails whatever its inputs hold gives no series, not
    // one of nothing but NaN.
    const QString error = FormulaEngine::structuralError(expression, inputs.keys() + params.keys());
    if (!error.isEmpty()) {
        warn("computeFormula", QStringLiteral("formula '%1' cannot be evaluated: %2").arg(expression, error));
        return TSeries();
    }
    // Read once; each sample only evaluates the steps. An input's name
    // hides a parameter of the same name.
    const CompiledFormula formula = CompiledFormula::compile(expression, inputs.keys() + params.keys());
    std::vector<const double*> columns;
    // These pointers reach into the buffers that inputs holds. They stay valid because inputs is
    // const and outlives the loop.
    for (const TSeries& input : inputs)
        columns.push_back(input.values.constData());
    std::vector<double> row;
    row.resize(columns.size());
    // Parameters are the same for every sample, so they are placed once behind the input slots.
    // With inputs a, b and a parameter g the row is a[i], b[i], g, and the sample loop rewrites
    // the first two.
    for (double value : params)
        row.push_back(value);

    inform(QStringLiteral("computeFormula: expr='%1', inputs=%2, samples=%3").arg(expression).arg(inputs.size()).arg(n));
    TSeries result;
    result.values.resize(n);
    double* out = result.values.data();
    qint64 stepsSinceLook = 0;
    for (int i = 0; i < n; ++i) {
        stepsSinceLook += formula.stepCount();
        // The look comes before the sample is evaluated. A run whose total work stays below the
        // limit ends without any look: 1000 samples of 10 steps are 10000 steps, and such a run
        // finishes even if a stop was asked for.
        if (stepsSinceLook >= STEPS_BETWEEN_LOOKS) {
            stepsSinceLook = 0;
            const RunEnd passed = boundPassed(bound);
            if (passed != RunEnd::Finished) {
                warn("computeFormula", QStringLiteral("formula given up at sample %1 of %2 (%3)")
                                           .arg(i).arg(n).arg(passed == RunEnd::TimeUp ? QStringLiteral("time limit")
                                                                                     : QStringLiteral("stop")));
                if (end)
                    *end = passed;
                // The samples already computed are dropped, so a caller never receives a series
                // that ends early without notice.
                return TSeries();
            }
        }
        for (size_t k = 0; k < columns.size(); ++k)
            row[k] = columns[k][i];
        CompiledFormula::Fault fault = CompiledFormula::Fault::None;
        out[i] = formula.evaluate(row.data(), &fault);
        // A fault is logged for the first sample alone, since one that recurs would otherwise fill
        // the log with a line per sample. The value that evaluate returned is stored either way.
        if (fault != CompiledFormula::Fault::None && i == 0)
            warn("computeFormula", QStringLiteral("evaluation failed at sample 0: %1").arg(CompiledFormula::faultText(fault)));
    }
    // The first input in key order lends its time stamps, cut to n so that they match the values.
    // If it has none, the result has none, even when another input does.
    const TSeries& first = inputs.first();
    if (!first.timeStampsMs.isEmpty())
        result.timeStampsMs = slice(first.timeStampsMs, 0, n);
    return result;
}

// ---- derived channels ---------------------------------------------------------

namespace {

using DerivedCause = LocalAnalysisService::DerivedRefusal::Cause;

// Logs why a derived channel is not made and tells the caller; an empty name.
QString refuseDerived(LocalAnalysisService::DerivedRefusal* refusal, DerivedCause cause, const QString& reason,
                      const QString& logText)
{
    warn("createDerivedChannel", logText);
    if (refusal) {
        refusal->cause = cause;
        refusal->reason = reason;
    }
    return QString();
}

bool isAlgorithmListed(const QVector<TAlgorithmInfo>& algorithms, const QString& id)
{
    return std::any_of(algorithms.cbegin(), algorithms.cend(), [&](const TAlgorithmInfo& info) { return info.id == id; });
}

} // namespace

// Fills inputs with one series per mapping, keyed by the formula's variable or the algorithm's
// input name. It takes no lock itself: the caller must keep the dataset alive and unchanged, which
// checkDerivedConfig does by holding the mutex. On failure inputs may already hold the mappings
// before the missing one.
bool LocalAnalysisService::derivedInputs(const TAnalysisDataset& dataset, const TDerivedChannelConfig& config,
                                         const char* inputKind, QMap<QString, TSeries>& inputs,
                                         DerivedRefusal* refusal) const
{
    for (auto it = config.inputMappings.cbegin(); it != config.inputMappings.cend(); ++it) {
        if (it.key().startsWith(QLatin1Char('_')))
            continue; // an option, not an input
        const TChannel* channel = dataset.findChannel(it.value());
        if (!channel) {
            refuseDerived(refusal, DerivedCause::UnknownInput, QStringLiteral("输入通道不存在: %1").arg(it.value()),
                          QStringLiteral("input channel '%1' not found (%2 '%3')").arg(it.value(), QLatin1String(inputKind), it.key()));
            return false;
        }
        inputs.insert(it.key(), seriesOf(*channel));
    }
    return true;
}

QString LocalAnalysisService::createDerivedChannel(const TDataHandle& handle, const TDerivedChannelConfig& config)
{
    return createDerivedChannel(handle, config, nullptr);
}

// Decides whether a derived channel can be made and collects its input series on the way. The
// first failed check sets the refusal. It changes nothing in the dataset, so its answer holds only
// for the moment of the call; appendChannel repeats the checks that can go out of date.
bool LocalAnalysisService::checkDerivedConfig(const TDataHandle& handle, const TDerivedChannelConfig& config,
                                              QMap<QString, TSeries>& inputs, DerivedRefusal* refusal) const
{
    const bool formula = config.type == QLatin1String("formula");
    const bool algorithm = config.type == QLatin1String("algorithm");
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_datasets.constFind(handle.id);
        if (handle.id.isEmpty() || it == m_datasets.constEnd()) {
            refuseDerived(refusal, DerivedCause::UnknownInput, QStringLiteral("数据集不存在"), QStringLiteral("invalid dataset handle"));
            return false;
        }
        if (config.name.isEmpty()) {
            refuseDerived(refusal, DerivedCause::Request, QStringLiteral("通道名称为空"), QStringLiteral("empty channel name"));
            return false;
        }
        if (it->findChannel(config.name)) {
            refuseDerived(refusal, DerivedCause::Request, QStringLiteral("通道名称 %1 已被数据集中的通道占用").arg(config.name),
                          QStringLiteral("channel name '%1' already exists").arg(config.name));
            return false;
        }
        if (!formula && !algorithm) {
            refuseDerived(refusal, DerivedCause::Request,
                          QStringLiteral("不支持的派生通道类型 \"%1\"（可用：formula、algorithm）").arg(config.type),
                          QStringLiteral("unsupported type '%1'").arg(config.type));
            return false;
        }
        if (algorithm && config.algorithmId.isEmpty()) {
            refuseDerived(refusal, DerivedCause::Request, QStringLiteral("没有指定算法"),
                          QStringLiteral("empty algorithmId for algorithm type"));
            return false;
        }
        // The collected series share the samples of the stored channels, so the computation that
        // follows can run without the mutex and without the dataset having to stay open.
        if (!derivedInputs(*it, config, formula ? "variable" : "algorithm input", inputs, refusal))
            return false;
    }
    // Reached with an empty map when there were no mappings or when all of them were options such
    // as "_output_field", which derivedInputs passes over.
    if (inputs.isEmpty()) {
        refuseDerived(refusal, DerivedCause::Request, QStringLiteral("没有输入映射"),
                      QStringLiteral("no input mappings provided for %1 type").arg(config.type));
        return false;
    }
    const QString badParameter = AnalysisParameters::firstNonFinite(config.parameters);
    if (!badParameter.isEmpty()) {
        refuseDerived(refusal, DerivedCause::Request, AnalysisParameters::nonFiniteMessage(badParameter),
                      AnalysisParameters::nonFiniteMessage(badParameter));
        return false;
    }
    if (formula) {
        // The names are the same inputs and parameters that computeFormula will use, so a formula
        // that cannot work is refused here with a reason, before any sample is computed.
        const QString error = FormulaEngine::structuralError(config.expression, inputs.keys() + config.parameters.keys());
        if (!error.isEmpty()) {
            refuseDerived(refusal, DerivedCause::Request, QStringLiteral("公式无法计算：%1").arg(FormulaMessages::toChinese(error)),
                          QStringLiteral("formula '%1' cannot be evaluated: %2").arg(config.expression, error));
            return false;
        }
    } else if (!isAlgorithmListed(listAlgorithms(), config.algorithmId)) {
        refuseDerived(refusal, DerivedCause::Request, QStringLiteral("未知算法: %1").arg(config.algorithmId),
                      QStringLiteral("unknown algorithm '%1'").arg(config.algorithmId));
        return false;
    }
    return true;
}

QString LocalAnalysisService::createDerivedChannel(const TDataHandle& handle, const TDerivedChannelConfig& config,
                                                   DerivedRefusal* refusal)
{
    return createDerivedChannel(handle, config, refusal, RunBound());
}

// Checks first, then hands the collected inputs to one of two ways of computing.
// checkDerivedConfig lets no type but "formula" and "algorithm" through, so the second branch can
// only be an algorithm. The bound is passed on to the formula branch.
QString LocalAnalysisService::createDerivedChannel(const TDataHandle& handle, const TDerivedChannelConfig& config,
                                                   DerivedRefusal* refusal, const RunBound& bound)
{
    QMap<QString, TSeries> inputs;
    if (!checkDerivedConfig(handle, config, inputs, refusal))
        return QString();
    return config.type == QLatin1String("formula") ? createFormulaDerivedChannel(handle, config, inputs, refusal, bound)
                                                   : createAlgorithmDerivedChannel(handle, config, inputs, refusal);
}

QString LocalAnalysisService::createFormulaDerivedChannel(const TDataHandle& handle,
                                                          const TDerivedChannelConfig& config,
                                                          const QMap<QString, TSeries>& inputs, DerivedRefusal* refusal,
                                                          const RunBound& bound)
{
    RunEnd end = RunEnd::Finished;
    const TSeries result = computeFormula(config.expression, inputs, config.parameters, bound, &end);
    // Must be tested before the result's length: an interrupted formula also gives an empty series
    // and would otherwise be reported as inputs without data.
    if (end != RunEnd::Finished) {
        if (refusal)
            refusal->end = end;
        return refuseDerived(refusal, DerivedCause::Interrupted, QStringLiteral("公式计算未完成"),
                             QStringLiteral("formula '%1' given up before its end").arg(config.expression));
    }
    const int n = std::min(result.timeStampsMs.size(), result.values.size());
    if (n == 0)
        return refuseDerived(refusal, DerivedCause::Request, QStringLiteral("输入通道没有数据"),
                             QStringLiteral("formula '%1' produced empty result").arg(config.expression));
    TChannel channel;
    channel.name = config.name;
    channel.unit = config.unit;
    channel.dataType = QStringLiteral("derived");
    channel.timeStampsMs = slice(result.timeStampsMs, 0, n);
    channel.values = slice(result.values, 0, n);
    if (!appendChannel(handle, channel, refusal))
        return QString();
    inform(QStringLiteral("createDerivedChannel: name='%1', type=formula, points=%2").arg(config.name).arg(n));
    return config.name;
}

QString LocalAnalysisService::createAlgorithmDerivedChannel(const TDataHandle& handle,
                                                            const TDerivedChannelConfig& config,
                                                            const QMap<QString, TSeries>& inputs, DerivedRefusal* refusal)
{
    // Runs without this method holding the mutex, on the inputs collected earlier. The dataset may
    // change or be closed meanwhile, which appendChannel deals with afterwards.
    const TAlgorithmResult result = runAlgorithm(config.algorithmId, inputs, config.parameters, QString());
    if (!result.success) {
        const DerivedRefusal why = refusalOfRun(config.algorithmId, result);
        return refuseDerived(refusal, why.cause, why.reason,
                             QStringLiteral("algorithm '%1' failed: %2").arg(config.algorithmId, result.errorMessage));
    }
    if (result.outputs.isEmpty())
        return refuseDerived(refusal, DerivedCause::Request, QStringLiteral("算法 %1 没有输出").arg(config.algorithmId),
                             QStringLiteral("algorithm produced no outputs"));
    // The wanted output comes as an option among the input mappings and is put in lower case
    // before the lookup, so "RMS" asks for "rms". Without the option the first output in key order
    // is taken, which exists because an empty result was refused above.
    QString outputName = config.inputMappings.value(QStringLiteral("_output_field")).toLower();
    if (outputName.isEmpty())
        outputName = result.outputs.firstKey();
    const auto output = result.outputs.constFind(outputName);
    if (output == result.outputs.constEnd()) {
        const QString available = QStringList(result.outputs.keys()).join(QStringLiteral(", "));
        return refuseDerived(refusal, DerivedCause::Request,
                             QStringLiteral("算法 %1 没有输出 %2（可用：%3）").arg(config.algorithmId, outputName, available),
                             QStringLiteral("algorithm output '%1' not found (available: %2)").arg(outputName, available));
    }
    // Stamps and values are cut to their common length, so the stored channel has one stamp per
    // value: 500 stamps and 498 values make 498 points.
    const int n = std::min(output->timeStampsMs.size(), output->values.size());
    if (n == 0)
        return refuseDerived(refusal, DerivedCause::Request, QStringLiteral("算法输出 %1 为空").arg(outputName),
                             QStringLiteral("algorithm output '%1' is empty").arg(outputName));
    TChannel channel;
    channel.name = config.name;
    channel.unit = config.unit;
    channel.dataType = QStringLiteral("derived_algorithm");
    channel.timeStampsMs = slice(output->timeStampsMs, 0, n);
    channel.values = slice(output->values, 0, n);
    if (!appendChannel(handle, channel, refusal))
        return QString();
    inform(QStringLiteral("createDerivedChannel: name='%1', type=algorithm(%2), output=%3, points=%4")
               .arg(config.name, config.algorithmId, outputName)
               .arg(n));
    return config.name;
}

// Adds the finished channel to the stored dataset. The mutex was free during the computation, so
// the handle and the name are checked again here, in the same locked step as the append. Of two
// runs that make the same name at once, the second is refused.
bool LocalAnalysisService::appendChannel(const TDataHandle& handle, const TChannel& channel, DerivedRefusal* refusal)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_datasets.find(handle.id);
    if (it == m_datasets.end()) {
        refuseDerived(refusal, DerivedCause::Failed, QStringLiteral("计算期间数据集已关闭"), QStringLiteral("invalid dataset handle"));
        return false;
    }
    if (it->findChannel(channel.name)) {
        refuseDerived(refusal, DerivedCause::Request, QStringLiteral("通道名称 %1 已被数据集中的通道占用").arg(channel.name),
                      QStringLiteral("channel name '%1' already exists").arg(channel.name));
        return false;
    }
    // A copy of the dataset taken earlier, as exportData does, does not see the new channel,
    // because appending detaches the vector from any copy that shares it.
    it->channels.append(channel);
    return true;
}

bool LocalAnalysisService::removeDerivedChannel(const TDataHandle& handle, const QString& channelName)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_datasets.find(handle.id);
    if (handle.id.isEmpty() || it == m_datasets.end()) {
        warn("removeDerivedChannel", QStringLiteral("invalid dataset handle"));
        return false;
    }
    if (channelName.isEmpty())
        return false;
    QVector<TChannel>& channels = it->channels;
    for (int i = 0; i < channels.size(); ++i) {
        if (channels.at(i).name == channelName) {
            // Removing shifts the later channels down by one, which is harmless because the method
            // returns at once and never uses the index again.
            channels.remove(i);
            inform(QStringLiteral("removeDerivedChannel: removed '%1'").arg(channelName));
            return true;
        }
    }
    warn("removeDerivedChannel", QStringLiteral("channel '%1' not found").arg(channelName));
    return false;
}

// ---- export -------------------------------------------------------------------

bool LocalAnalysisService::exportData(const TDataHandle& handle, const TExportConfig& config)
{
    // The export works on a copy taken under the lock, so the mutex is not held while the file is
    // written, and channels added or removed meanwhile do not change what is exported.
    TAnalysisDataset dataset;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_datasets.constFind(handle.id);
        if (handle.id.isEmpty() || it == m_datasets.constEnd()) {
            warn("exportData", QStringLiteral("invalid dataset handle"));
            return false;
        }
        dataset = *it; // shares the samples
    }
    if (config.format.toLower() != QLatin1String("csv")) {
        warn("exportData", QStringLiteral("unsupported format '%1' (batch 1 only supports csv)").arg(config.format));
        return false;
    }
    if (config.filePath.isEmpty()) {
        warn("exportData", QStringLiteral("empty file path"));
        return false;
    }
    // An empty selection means all channels in the dataset's order; otherwise the columns follow
    // the order of the request. Names that are not found are skipped with a warning, and the
    // export fails only when none is left.
    const QStringList names = config.channelNames.isEmpty() ? dataset.channelNames() : config.channelNames;
    QVector<TCsvChannel> columns;
    QVector<double> times;
    for (const QString& name : names) {
        const TChannel* channel = dataset.findChannel(name);
        if (!channel) {
            warn("exportData", QStringLiteral("channel '%1' not found, skipped").arg(name));
            continue;
        }
        // The first channel that exists gives the time column, so a missing
        // first name never leaves a file with a header and no rows.
        if (columns.isEmpty())
            times = channel->timeStampsMs;
        columns.append(TCsvChannel{channel->name, channel->unit, channel->values, {}});
    }
    if (columns.isEmpty()) {
        warn("exportData", QStringLiteral("no valid channels to export"));
        return false;
    }
    TCsvExportOptions options;
    options.downsampleStep = config.downsampleStep;
    options.includeTime = config.includeTimeColumn;
    options.timeUnit = config.timeUnit;
    // The time column holds the unit its header names (the reader takes it
    // so): milliseconds turned into seconds, microseconds or nanoseconds.
    // A unit the reader does not know is written as milliseconds, and the
    // file is refused when read, never read on a wrong scale.
    TCsvTimeScale scale;
    if (!CsvLoader::timeScaleOf(config.timeUnit.trimmed().toLower(), &scale))
        scale = TCsvTimeScale();
    // Equal multiplier and divisor leave milliseconds as they are, so the loop is skipped.
    // Otherwise writing through the reference detaches times from the channel, whose own stamps
    // stay in milliseconds. With seconds, 1500 becomes 1.5.
    if (scale.multiplier != scale.divisor)
        for (double& t : times)
            t = scale.fromMs(t);
    // The limits are put on the same scale as the time column, since they are given in
    // milliseconds: 500 to 2000 becomes 0.5 to 2 for seconds. Without this they would be compared
    // with stamps of another unit. A full range, or one whose start is not below its end, leaves
    // the options without limits from here.
    if (!config.timeRange.fullRange && config.timeRange.startMs < config.timeRange.endMs) {
        options.startTime = scale.fromMs(config.timeRange.startMs);
        options.endTime = scale.fromMs(config.timeRange.endMs);
    }
    // A new file: an export never takes a file that is already there.
    return CsvExporter::toFile(config.filePath, times, columns, options, userfile::Leave::newFile()).ok();
}
