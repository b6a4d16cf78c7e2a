#include "plot/TKelWaveCurve.h"

#include "plot/TKelWavePlot.h"

#include "foundation/Logger.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace KelDecimate;

namespace {

QString numberText(double v)
{
    return QString::number(v, 'g', 6);
}

} // namespace

TKelWaveCurve::TKelWaveCurve(const QString& name, int yAxis, QObject* plot)
    : m_name(name), m_pen(Qt::black, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin), m_yAxis(yAxis), m_plot(plot)
{
}

TKelWaveCurve::~TKelWaveCurve()
{
    reportUnloggedRejects();
}

void TKelWaveCurve::setData(const QVector<double>& x, const QVector<double>& y)
{
    m_x = x;
    m_y = y;
    keepYAligned();
    invalidateLods();
    // Arrays that a removed curve of the plot held bring their levels along.
    if (TKelWavePlot* plot = wavePlot())
        m_lods = plot->takeRetiredLevels(m_x, m_y);
    bumpVersion();
}

void TKelWaveCurve::addData(double x, double y)
{
    if (!std::isfinite(x)) {
        rejectSamples(1, QStringLiteral("[TKelWaveCurve] addData 非有限时间点被丢弃: %1 曲线 %2").arg(numberText(x), m_name));
        return;
    }
    if (!m_x.isEmpty() && !(x > m_x.constLast())) {
        rejectSamples(1, QStringLiteral("[TKelWaveCurve] addData 非递增时间点被丢弃: %1（末点 %2）曲线 %3")
                             .arg(numberText(x), numberText(m_x.constLast()), m_name));
        return;
    }
    m_x.append(x);
    m_y.append(y);
    extendLods();
    bumpVersion();
    noteAccepted();
}

void TKelWaveCurve::appendData(const QVector<double>& x, const QVector<double>& y)
{
    // A non-finite last x would make every later sample "not above" it.
    if (!x.isEmpty() && (!std::isfinite(x.first()) || !std::isfinite(x.last()))) {
        rejectSamples(x.size(), QStringLiteral("[TKelWaveCurve] appendData 批次首末点含非有限时间 %1 / %2，整批丢弃（曲线 %3）")
                                    .arg(numberText(x.first()), numberText(x.last()), m_name));
        return;
    }
    if (!x.isEmpty() && !m_x.isEmpty() && !(x.first() > m_x.constLast())) {
        rejectSamples(x.size(), QStringLiteral("[TKelWaveCurve] appendData 首点 %1 不大于末点 %2，整批丢弃（曲线 %3）")
                                    .arg(numberText(x.first()), numberText(m_x.constLast()), m_name));
        return;
    }
    takeBatch(x);
    m_y += y;
    keepYAligned();
    extendLods();
    bumpVersion();
    noteAccepted();
}

// Appends the batch's times: those of another curve of the plot when it had
// the same times and took the same batch just before (curves of one time
// axis then hold one array), else its own.
void TKelWaveCurve::takeBatch(const QVector<double>& x)
{
    TKelWavePlot* plot = wavePlot();
    if (plot && plot->timesAfterAppend(m_x, x, m_x))
        return;
    // Times that other curves hold are noted for them; times of this curve
    // alone are appended in place (no one else can have taken them).
    const bool shared = !m_x.isDetached();
    const QVector<double> before = shared ? m_x : QVector<double>();
    m_x += x;
    if (plot && shared)
        plot->noteAppend(before, x, m_x);
}

void TKelWaveCurve::clearData()
{
    m_x.clear();
    m_y.clear();
    invalidateLods();
    bumpVersion();
}

void TKelWaveCurve::removeDataBefore(double x)
{
    if (std::isnan(x))
        return; // no sample is "before" NaN; never empty the curve for it
    const int first = lowerBound(m_x, x);
    if (m_x.isEmpty() || first == 0)
        return;
    TKelWavePlot* plot = wavePlot();
    if (!plot || !plot->timesAfterCut(m_x, first, m_x)) {
        if (m_x.isDetached()) {
            m_x.remove(0, first);
        } else {
            // Times other curves hold: the rest in an array of this curve's
            // own, noted for the others that make the same cut.
            const QVector<double> before = m_x;
            m_x = m_x.mid(first);
            if (plot)
                plot->noteCut(before, first, m_x);
        }
    }
    m_y.remove(0, std::min(first, m_y.size()));
    // A live window cut in whole buckets keeps its levels: a sliding window
    // then only ever extends them instead of rebuilding them from every sample.
    for (int i = m_lods.size() - 1; i >= 0; --i) {
        if (!dropLeadingSamples(m_lods[i], first))
            m_lods.removeAt(i);
    }
    bumpVersion();
}

int TKelWaveCurve::dataCount() const
{
    return std::min(m_x.size(), m_y.size());
}

QString TKelWaveCurve::name() const
{
    return m_name;
}

void TKelWaveCurve::setPen(const QPen& pen)
{
    m_pen = pen;
}

QPen TKelWaveCurve::pen() const
{
    return m_pen;
}

void TKelWaveCurve::setSelectedPen(const QPen& pen)
{
    m_selectedPen = pen;
    m_hasSelectedPen = true;
}

void TKelWaveCurve::setLineStyle(EKelLineStyle style)
{
    m_lineStyle = style;
}

void TKelWaveCurve::setScatterStyle(EKelScatterStyle style)
{
    m_scatterStyle = style;
}

void TKelWaveCurve::setVisible(bool visible)
{
    m_visible = visible;
}

bool TKelWaveCurve::isVisible() const
{
    return m_visible;
}

void TKelWaveCurve::setAdaptiveSampling(bool enabled)
{
    m_adaptiveSampling = enabled;
}

void TKelWaveCurve::setSelected(bool selected)
{
    m_selected = selected;
}

bool TKelWaveCurve::isSelected() const
{
    return m_selected;
}

bool TKelWaveCurve::sampleY(double q, bool interpolate, double& value) const
{
    const int n = dataCount();
    if (n == 0 || std::isnan(q))
        return false;
    if (q <= m_x[0]) {
        value = m_y[0];
        return true;
    }
    if (q >= m_x[n - 1]) {
        value = m_y[n - 1];
        return true;
    }
    const int i = std::clamp(upperBound(m_x, q) - 1, 0, n - 2);
    const double x0 = m_x[i], x1 = m_x[i + 1];
    if (!(x1 > x0)) {
        value = m_y[i];
    } else if (interpolate) {
        value = m_y[i] + (m_y[i + 1] - m_y[i]) * (q - x0) / (x1 - x0);
    } else {
        value = (q - x0 > x1 - q) ? m_y[i + 1] : m_y[i];
    }
    return true;
}

const TColumnResult& TKelWaveCurve::columnCache(double lower, double upper, int columns)
{
    TColumnJob job;
    if (prepareColumnCache(lower, upper, columns, job))
        computeColumnCache(job);
    return m_cache;
}

bool TKelWaveCurve::prepareColumnCache(double lower, double upper, int columns, TColumnJob& job)
{
    if (m_cacheValid && lower == m_cacheLower && upper == m_cacheUpper && columns == m_cacheColumns &&
        m_version == m_cacheVersion)
        return false;
    const int count = countInRange(m_x, lower, upper);
    const int stride = pickStride(count, columns);
    job.chain = stride > 0 ? lodChain(stride) : QList<const TLodLevel*>();
    const int n = dataCount();
    // The columns' sample spans are the x array's: curves that share it (one
    // time axis) have them found once a rendering.
    if (TKelWavePlot* plot = wavePlot())
        job.spans = plot->columnSpansFor(m_x, n, lower, upper, columns);
    else
        columnSpans(m_x, n, lower, upper, columns, job.spans);
    job.lower = lower;
    job.upper = upper;
    job.columns = columns;
    return true;
}

void TKelWaveCurve::computeColumnCache(const TColumnJob& job)
{
    decimateSpans(m_y, dataCount(), job.spans, job.chain, m_cache);
    m_cacheLower = job.lower;
    m_cacheUpper = job.upper;
    m_cacheColumns = job.columns;
    m_cacheVersion = m_version;
    m_cacheValid = true;
    ++m_cacheBuilds;
}

// The levels from 16 up to `stride`, each a factor of 4 coarser; empty when
// one of them cannot be had (the caller then decimates the raw samples).
QList<const TLodLevel*> TKelWaveCurve::lodChain(int stride)
{
    QList<int> strides;
    for (qint64 s = std::min(stride, 16); s <= stride; s *= 4)
        strides.append(int(s));
    for (int s : strides)
        ensureLod(s);
    QList<const TLodLevel*> chain;
    for (int s : strides) {
        const auto found = std::find_if(m_lods.cbegin(), m_lods.cend(),
                                        [s](const TLodLevel& level) { return level.isUsable() && level.stride == s; });
        if (found == m_lods.cend())
            return {};
        chain.append(&*found);
    }
    return chain;
}

const TLodLevel& TKelWaveCurve::ensureLod(int stride)
{
    static const TLodLevel EMPTY_LEVEL;
    if (stride <= 0)
        return EMPTY_LEVEL;
    const int n = dataCount();
    for (int i = 0; i < m_lods.size(); ++i) {
        TLodLevel& level = m_lods[i];
        if (!level.isUsable() || level.stride != stride)
            continue;
        if (level.sampleCount > n)
            level = buildLod(m_x, m_y, stride); // its last bucket would hold samples that are gone
        else
            extendLod(level, m_x, m_y);
        m_lods.move(i, m_lods.size() - 1);
        return m_lods.last();
    }
    while (m_lods.size() > MAX_KEPT_LODS)
        m_lods.removeFirst();

    int base = -1;
    for (int i = 0; i < m_lods.size(); ++i) {
        const TLodLevel& level = m_lods[i];
        if (level.isUsable() && level.stride < stride && stride % level.stride == 0 && level.sampleCount == n &&
            (base < 0 || level.stride < m_lods[base].stride))
            base = i;
    }
    if (base >= 0) {
        extendLod(m_lods[base], m_x, m_y);
        m_lods.append(coarsenLod(m_lods[base], stride));
        return m_lods.last();
    }

    qint64 b = std::min(stride, 16);
    m_lods.append(buildLod(m_x, m_y, int(b)));
    while (b < stride) {
        b *= 4;
        if (b > std::numeric_limits<int>::max())
            break;
        m_lods.append(coarsenLod(m_lods.last(), int(b)));
    }
    return m_lods.last();
}

void TKelWaveCurve::extendLods()
{
    for (TLodLevel& level : m_lods)
        extendLod(level, m_x, m_y);
}

void TKelWaveCurve::invalidateLods()
{
    m_lods.clear();
}

void TKelWaveCurve::bumpVersion()
{
    ++m_version;
    if (TKelWavePlot* plot = wavePlot())
        plot->scheduleReplot();
}

TKelWavePlot* TKelWaveCurve::wavePlot() const
{
    return qobject_cast<TKelWavePlot*>(m_plot.data());
}

qint64 TKelWaveCurve::renderCacheBytes() const
{
    qint64 bytes = 24 * qint64(m_cache.columns);
    for (const TLodLevel& level : m_lods)
        bytes += 24 * qint64(level.bucketCount());
    return bytes;
}

// Every operation leaves y exactly as long as x: a short y is padded with
// zeros and values beyond the last x (never read) are cut, so that samples
// appended later pair with their own x.
void TKelWaveCurve::keepYAligned()
{
    if (m_y.size() != m_x.size())
        m_y.resize(m_x.size());
}

void TKelWaveCurve::rejectSamples(int count, const QString& message)
{
    m_rejectedSamples += count;
    if (m_rejectLogClock.isValid() && m_rejectLogClock.elapsed() < REJECT_LOG_INTERVAL_MS) {
        m_unloggedRejects += count;
        return;
    }
    QString line = message;
    if (m_unloggedRejects > 0)
        line += QStringLiteral("；此前另有 %1 个样本被丢弃未逐条记录").arg(m_unloggedRejects);
    Logger::logWarning(line);
    m_unloggedRejects = 0;
    m_rejectLogClock.start();
}

void TKelWaveCurve::reportUnloggedRejects()
{
    if (m_unloggedRejects == 0)
        return;
    Logger::logWarning(QStringLiteral("[TKelWaveCurve] 曲线 %1 另有 %2 个样本因时间点不递增或非有限被丢弃（未逐条记录）")
                           .arg(m_name)
                           .arg(m_unloggedRejects));
    m_unloggedRejects = 0;
    m_rejectLogClock.start();
}

// Once the stream is in order again, the count of the last silent drops is
// logged without waiting for the next rejection.
void TKelWaveCurve::noteAccepted()
{
    if (m_unloggedRejects > 0 && m_rejectLogClock.elapsed() >= REJECT_LOG_INTERVAL_MS)
        reportUnloggedRejects();
}
