/*
 * Tries pairs of two gains over a rectangular grid and ranks them by how far the observer's angle
 * lies from a reference angle. start() checks the configuration, copies it to a worker thread and
 * runs it; doScan walks the grid, scores each pair through a scan function and stores one result,
 * which onWorkerFinished hands out once the thread has ended. Setters are ignored while a scan
 * runs, so the worker's copy and the scanner's settings agree until then. Smaller scores are
 * better, and points without a finite score stay in the grids but are not ranked.
 */
#include "analysisengines/GainScanner.h"

#include "analysis/AlgorithmBroker.h"
#include "analysis/ErrorAnalysis.h"
#include "foundation/Logger.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The message in validate() spells this limit out as text, so both have to change together.
constexpr int kMaxPoints = 10000;
constexpr double kDegreesPerRadian = 180.0 / M_PI;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// These flags belong to the whole program and are not reset between scans, so each kind of failure
// is logged once rather than for thousands of grid points.
std::atomic<bool> g_warnedInit{false}, g_warnedCreate{false}, g_warnedBatch{false}, g_warnedNonFinite{false};

void warnOnce(std::atomic<bool>& flag, const QString& text)
{
    // exchange() sets the flag and returns its old value in one step, so only one caller logs even
    // when two threads arrive together.
    if (!flag.exchange(true)) Logger::logWarning(text);
}

} // namespace

// Stops at the first rule that is broken and puts its text into `message`; on success the message
// is left untouched. The length of ud is the measure for the other series.
bool TGainScanConfig::validate(QString& message) const
{
    const int n = ud.size();
    const auto fail = [&message](const QString& text) {
        message = text;
        return false;
    };
    if (k1Step <= 0) return fail(QStringLiteral("K1 步长必须 > 0"));
    if (k2Step <= 0) return fail(QStringLiteral("K2 步长必须 > 0"));
    if (k1Min > k1Max) return fail(QStringLiteral("K1 最大值不能小于最小值"));
    if (k2Min > k2Max) return fail(QStringLiteral("K2 最大值不能小于最小值"));
    if (ud.isEmpty() || uq.isEmpty() || id.isEmpty() || iq.isEmpty() || omegaM.isEmpty())
        return fail(QStringLiteral("算法输入数据（ud/uq/id/iq/omegaM）不能为空"));
    if (uq.size() != n || id.size() != n || iq.size() != n || omegaM.size() != n)
        return fail(QStringLiteral("5 路算法输入数据必须等长"));
    if (referenceAngle.isEmpty()) return fail(QStringLiteral("参考真值数据不能为空"));
    if (referenceAngle.size() != n) return fail(QStringLiteral("参考真值数据长度必须与算法输入一致"));
    if (sampleTime <= 0) return fail(QStringLiteral("采样时间必须 > 0"));
    if (topN < 1) return fail(QStringLiteral("Top N 必须 >= 1"));
    // Counting builds both grids, so it comes after the checks of steps and ranges. Two ranges of
    // 0 to 1000 with step 10 give 101 values each, 10201 points in all, which is over the limit.
    const int points = GainScanner::calculateGridPoints(*this);
    if (points > kMaxPoints)
        return fail(QStringLiteral("扫描点数过多（%1），请增大步长或缩小范围（上限 10000）").arg(points));
    return true;
}

GainScanner::GainScanner(QObject* parent) : QObject(parent), m_worker(new Worker)
{
    // Registering the type lets the result travel through queued signal connections, where Qt has
    // to copy it by its type name.
    qRegisterMetaType<TGainScanResult>("TGainScanResult");
    connect(m_worker, &Worker::pointCompleted, this, &GainScanner::pointCompleted);
    connect(m_worker, &Worker::progressChanged, this, &GainScanner::progressChanged);
    connect(m_worker, &QThread::finished, this, &GainScanner::onWorkerFinished);
}

// A running scan is cancelled and waited for to its end: a point cannot be
// interrupted, and a thread deleted while it runs would end the program.
GainScanner::~GainScanner()
{
    m_worker->cancelRequested = true;
    // Without this the end of the thread could still call onWorkerFinished on a scanner that is
    // being destroyed.
    disconnect(m_worker, &QThread::finished, this, &GainScanner::onWorkerFinished);
    m_worker->wait();
    m_worker->takeResult(); // the worker's last write is seen before it goes
    delete m_worker;
}

void GainScanner::setConfig(const TGainScanConfig& config)
{
    if (!m_running) m_config = config;
}

void GainScanner::setScanFunction(const GainScanFunction& function)
{
    if (!m_running) m_scanFunction = function;
}

// An invalid configuration is reported through error() and no scan begins, so finished() does not
// follow. While a scan runs, a further call does nothing.
void GainScanner::start()
{
    if (m_running) return;
    QString message;
    if (!m_config.validate(message)) {
        emit error(message);
        return;
    }
    m_worker->wait(); // the previous run has reported its end, so this returns at once
    m_worker->config = m_config;
    // A cancel request from the run before would otherwise end this scan ahead of its first point.
    m_worker->cancelRequested = false;
    m_worker->scanFunction = m_scanFunction ? m_scanFunction : GainScanFunction(&GainScanner::defaultScanFunction);
    m_running = true;
    m_worker->start(QThread::InheritPriority);
}

// Only raises a flag that doScan reads before each point. The point in progress is completed, and
// finished() still comes, with the points scored so far.
void GainScanner::cancel()
{
    if (m_running) m_worker->cancelRequested = true;
}

void GainScanner::onWorkerFinished()
{
    // The flag falls before the signal, so a slot connected to finished() may change the
    // configuration and call start() again.
    m_running = false;
    emit finished(m_worker->takeResult());
}

// Lists the values from min to max, both ends included. When the step does not divide the range,
// the last value is moved onto max: 0 to 10 with step 3 gives 0, 3, 6, 10, and with step 4 it
// gives 0, 4, 10. A step that is not positive or a reversed range gives an empty grid; equal ends
// give one value.
QVector<double> GainScanner::generateGrid(double min, double max, double step)
{
    QVector<double> grid;
    if (step <= 0 || min > max) return grid;
    const double n = std::floor((max - min) / step + 0.5);
    if (n < 0) return grid;
    for (int i = 0; i <= int(n); ++i) {
        // Each value is computed from min rather than from the one before, so rounding errors do
        // not add up along the grid. The tolerance of a hundredth of a step keeps a value that
        // overshoots max by rounding alone.
        const double value = min + i * step;
        if (value > max + 0.01 * step) break;
        grid.append(value);
    }
    if (!grid.isEmpty() && std::fabs(grid.last() - max) > 0.01 * step) grid.last() = max;
    return grid;
}

int GainScanner::calculateGridPoints(const TGainScanConfig& c)
{
    return generateGrid(c.k1Min, c.k1Max, c.k1Step).size() * generateGrid(c.k2Min, c.k2Max, c.k2Step).size();
}

// Collects the rankable points and sorts them with the smallest metric first. Fewer than n come
// back when there are not enough of them, and a negative n gives none.
QList<TGainScanResult::TOptimalPoint> GainScanner::extractTopN(const TGainScanResult& result, int n)
{
    QList<TGainScanResult::TOptimalPoint> points;
    for (int i = 0; i < result.metricGrid.size(); ++i) {
        for (int j = 0; j < result.metricGrid[i].size(); ++j) {
            const double metric = result.metricGrid[i][j];
            // Points that a cancelled scan never reached are not marked as diverged; it is their
            // NaN metric that keeps them out. NaN must not reach the sort either, since it has no
            // place in an ordering by "less than".
            if (result.divergedGrid.value(i).value(j) || !std::isfinite(metric)) continue;
            points.append({result.k1Values.value(i), result.k2Values.value(j), metric, false});
        }
    }
    std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.metric < b.metric; });
    if (n < points.size()) points = points.mid(0, std::max(0, n));
    return points;
}

void GainScanWorker::doScan()
{
    TGainScanResult r;
    r.k1Values = GainScanner::generateGrid(config.k1Min, config.k1Max, config.k1Step);
    r.k2Values = GainScanner::generateGrid(config.k2Min, config.k2Max, config.k2Step);
    r.k1Count = r.k1Values.size();
    r.k2Count = r.k2Values.size();
    r.totalPoints = r.k1Count * r.k2Count;
    r.startTime = QDateTime::currentDateTime();
    // NaN marks a point as not scored yet, so after a cancelled scan the untouched cells cannot be
    // mistaken for a perfect score of 0.
    r.metricGrid = QVector<QVector<double>>(r.k1Count, QVector<double>(r.k2Count, kNaN));
    r.divergedGrid = QVector<QVector<bool>>(r.k1Count, QVector<bool>(r.k2Count, false));
    if (r.totalPoints == 0) {
        storeResult(r);
        return;
    }
    QElapsedTimer clock;
    clock.start();
    emit progressChanged(0, r.totalPoints, -1);
    // The break below leaves only the inner loop, so the outer one tests the cancelled flag as
    // well.
    for (int i = 0; i < r.k1Count && !r.cancelled; ++i) {
        for (int j = 0; j < r.k2Count; ++j) {
            if (cancelRequested) {
                r.cancelled = true;
                break;
            }
            // A point counts as diverged until the scan function says otherwise. An exception has
            // the same outcome, for if it left the thread it would end the program.
            std::pair<double, bool> point{kNaN, true};
            if (scanFunction) {
                try {
                    point = scanFunction(r.k1Values[i], r.k2Values[j], config);
                } catch (...) {
                    point = {kNaN, true};
                }
            }
            r.metricGrid[i][j] = point.first;
            r.divergedGrid[i][j] = point.second;
            if (point.second) ++r.divergedPoints;
            ++r.completedPoints;
            emit pointCompleted(i, j, point.first, point.second);
            // The remaining time is in seconds, from the average time per point so far: 10 of 50
            // points in 2000 ms make 200 ms each, so 40 more take 8 s. Until five points are done
            // the average is too rough and -1 stands for unknown.
            const int remaining = r.completedPoints > 4 ? int(double(clock.elapsed()) / r.completedPoints
                                                              * (r.totalPoints - r.completedPoints) / 1000.0)
                                                        : -1;
            emit progressChanged(r.completedPoints, r.totalPoints, remaining);
        }
    }
    // This also runs after a cancel, so a partial scan still gives the best of the points it
    // reached.
    r.topPoints = GainScanner::extractTopN(r, config.topN);
    storeResult(r);
}

// Scores one pair of gains by running a fresh observer over the whole recording. The result is the
// metric and whether the point diverged; failures of the library count as diverged too, so one bad
// point does not stop the scan.
std::pair<double, bool> GainScanner::defaultScanFunction(double k1, double k2, const TGainScanConfig& c)
{
    AlgorithmBroker* broker = AlgorithmBroker::instance();
    if (!broker->initialize()) {
        warnOnce(g_warnedInit, QStringLiteral("[GainScan] 算法库 kealgorithm 初始化失败，所有扫描点按发散处理（请确认 exe 目录下存在 kealgorithm.dll）"));
        return {kNaN, true};
    }
    FluxObserverConfig oc;
    oc.Rs = c.Rs;
    oc.Ld = c.Ld;
    oc.Lq = c.Lq;
    oc.psiF = c.psiF;
    oc.polePairs = c.polePairs;
    oc.K1 = k1;
    oc.K2 = k2;
    oc.sampleTime = c.sampleTime;
    oc.initialPsiD = c.initialPsiD;
    oc.initialPsiQ = c.initialPsiQ;
    unsigned long long handle = 0;
    if (!broker->createFluxObserver(oc, handle) || handle == 0) {
        warnOnce(g_warnedCreate, QStringLiteral("[GainScan] 磁链观测器创建失败（算法库返回错误），该扫描点按发散处理"));
        return {kNaN, true};
    }
    broker->resetFluxObserver(handle);
    // Kept per thread and reused from point to point: fresh output arrays for
    // every point cost more in page faults than the observer run itself.
    thread_local FluxObserverResultArray out;
    const bool ok = broker->updateFluxObserverBatch(handle, c.ud, c.uq, c.id, c.iq, c.omegaM, c.sampleTime, out);
    broker->destroyFluxObserver(handle);
    if (!ok || out.thetaE.isEmpty()) {
        warnOnce(g_warnedBatch, QStringLiteral("[GainScan] 观测器批量更新失败或无输出（ok=%1, thetaE 点数=%2），该扫描点按发散处理")
                                    .arg(ok ? 1 : 0)
                                    .arg(out.thetaE.size()));
        return {kNaN, true};
    }
    // One angle that is not finite condemns the whole point, since a score over the remaining
    // samples would make an unstable pair look good.
    for (double theta : out.thetaE) {
        if (!std::isfinite(theta)) {
            warnOnce(g_warnedNonFinite, QStringLiteral("[GainScan] 观测器输出角度含 NaN/Inf，该扫描点按发散处理（请检查通道映射是否为 "
                                                       "ud/uq/id/iq/omega_m 物理数据、电机参数是否匹配）"));
            return {kNaN, true};
        }
    }
    // Without a reference of equal length the run itself is still valid, so the point is not
    // diverged; its NaN metric merely keeps it out of the ranking.
    if (c.referenceAngle.isEmpty() || c.referenceAngle.size() != out.thetaE.size()) return {kNaN, false};
    // The angle comparison of the error analysis (estimated - actual, wrapped
    // into [-180, 180] degrees), summed here without building its arrays.
    const double referenceScale = c.referenceInDegrees ? 1.0 : kDegreesPerRadian;
    double sumOfSquares = 0.0, largest = 0.0;
    int finite = 0;
    for (int i = 0; i < out.thetaE.size(); ++i) {
        // Both angles are brought to degrees before they are subtracted. Wrapping matters near the
        // turn: an estimate of 1 against a reference of 359 gives -358, which wraps to an error of
        // 2.
        const double e = ErrorAnalysis::wrapAngle(out.thetaE[i] * kDegreesPerRadian - c.referenceAngle[i] * referenceScale);
        if (!std::isfinite(e)) continue;
        sumOfSquares += e * e;
        largest = std::max(largest, std::fabs(e));
        ++finite;
    }
    if (finite == 0) return {kNaN, false}; // nothing to compare is no score, least of all the best one
    // Objective 0 is the root mean square error, and any other value is the largest absolute
    // error. Errors of 3 and -4 degrees give about 3.54 and 4. Samples skipped as not finite count
    // in neither.
    return {c.objective == 0 ? std::sqrt(sumOfSquares / finite) : largest, false};
}
