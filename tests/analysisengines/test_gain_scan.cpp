// The observer gain scan on the steady state of a PMSM modelled here in the
// test (not by the algorithm library), with its true flux angle.
#include "TestSupport.h"
#include "analysis/AlgorithmBroker.h"
#include "analysisengines/GainScanner.h"

#include <QSemaphore>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// A PMSM in steady state in its rotor frame: dq voltages from the machine
// equations for constant currents and speed, and the true angle of the
// stator flux, atan2(Lq iq, Ld id + psiF).
TGainScanConfig steadyState(int samples)
{
    TGainScanConfig c;
    c.Rs = 0.05;
    c.Ld = c.Lq = 0.0005;
    c.psiF = 0.01;
    c.polePairs = 4;
    c.sampleTime = 1e-4;
    const double id = 0.0, iq = 10.0, omegaM = 100.0, omegaE = c.polePairs * omegaM;
    const double ud = c.Rs * id - omegaE * c.Lq * iq;
    const double uq = c.Rs * iq + omegaE * (c.Ld * id + c.psiF);
    const double angle = std::atan2(c.Lq * iq, c.Ld * id + c.psiF);
    c.ud.fill(ud, samples);
    c.uq.fill(uq, samples);
    c.id.fill(id, samples);
    c.iq.fill(iq, samples);
    c.omegaM.fill(omegaM, samples);
    c.referenceAngle.fill(angle, samples);
    c.k1Min = c.k2Min = 0;
    c.k1Max = c.k2Max = 1000;
    c.k1Step = c.k2Step = 100;
    return c;
}

TGainScanResult scan(GainScanner& scanner, const TGainScanConfig& config)
{
    QSignalSpy finished(&scanner, &GainScanner::finished);
    scanner.setConfig(config);
    scanner.start();
    EXPECT_TRUE(testsupport::waitFor([&] { return !finished.isEmpty(); }, 60000));
    return finished.isEmpty() ? TGainScanResult{} : finished.first().at(0).value<TGainScanResult>();
}

// The RMS angle error in degrees of one observer run, computed here.
double directRms(const TGainScanConfig& c, double k1, double k2)
{
    AlgorithmBroker* broker = AlgorithmBroker::instance();
    EXPECT_TRUE(broker->initialize());
    FluxObserverConfig oc;
    oc.Rs = c.Rs;
    oc.Ld = c.Ld;
    oc.Lq = c.Lq;
    oc.psiF = c.psiF;
    oc.polePairs = c.polePairs;
    oc.K1 = k1;
    oc.K2 = k2;
    oc.sampleTime = c.sampleTime;
    unsigned long long handle = 0;
    EXPECT_TRUE(broker->createFluxObserver(oc, handle));
    broker->resetFluxObserver(handle);
    FluxObserverResultArray out;
    EXPECT_TRUE(broker->updateFluxObserverBatch(handle, c.ud, c.uq, c.id, c.iq, c.omegaM, c.sampleTime, out));
    broker->destroyFluxObserver(handle);
    double sum = 0;
    for (int i = 0; i < out.thetaE.size(); ++i) {
        double d = (out.thetaE[i] - c.referenceAngle[i]) * 180.0 / M_PI;
        d = std::remainder(d, 360.0);
        sum += d * d;
    }
    return std::sqrt(sum / out.thetaE.size());
}

TEST(GainScan, GridsAndValidation)
{
    EXPECT_EQ(GainScanner::generateGrid(0, 1, 0.4), QVector<double>({0, 0.4, 1}));
    EXPECT_EQ(GainScanner::generateGrid(0, 1, 0.3), QVector<double>({0, 0.3, 0.6, 1}));
    EXPECT_EQ(GainScanner::generateGrid(2, 2, 1), QVector<double>({2}));
    EXPECT_EQ(GainScanner::generateGrid(0, 1, 0.1).size(), 11);
    EXPECT_TRUE(GainScanner::generateGrid(1, 0, 0.1).isEmpty());
    TGainScanConfig c = steadyState(10);
    QString message;
    EXPECT_TRUE(c.validate(message));
    struct Case {
        std::function<void(TGainScanConfig&)> change;
        const char* message;
    };
    const Case cases[] = {
        {[](TGainScanConfig& x) { x.k1Step = 0; }, "K1 步长必须 > 0"},
        {[](TGainScanConfig& x) { x.k2Min = 5; x.k2Max = 1; }, "K2 最大值不能小于最小值"},
        {[](TGainScanConfig& x) { x.iq.removeLast(); }, "5 路算法输入数据必须等长"},
        {[](TGainScanConfig& x) { x.referenceAngle.clear(); }, "参考真值数据不能为空"},
        {[](TGainScanConfig& x) { x.topN = 0; }, "Top N 必须 >= 1"},
        {[](TGainScanConfig& x) { x.k1Max = x.k2Max = 10; x.k1Step = x.k2Step = 0.1; },
         "扫描点数过多（10201），请增大步长或缩小范围（上限 10000）"},
    };
    for (const Case& k : cases) {
        TGainScanConfig x = c;
        k.change(x);
        EXPECT_FALSE(x.validate(message));
        EXPECT_EQ(message, QString::fromUtf8(k.message));
    }
    c.k1Min = c.k2Min = 1;
    c.k1Max = c.k2Max = 100;
    c.k1Step = c.k2Step = 1;
    EXPECT_TRUE(c.validate(message)); // exactly 10000 points
}

TEST(GainScan, FindsGainsThatTrackTheTrueAngle)
{
    GainScanner scanner;
    const TGainScanConfig config = steadyState(10000);
    const TGainScanResult r = scan(scanner, config);
    ASSERT_EQ(r.totalPoints, 121);
    EXPECT_EQ(r.completedPoints, 121);
    ASSERT_FALSE(r.topPoints.isEmpty());
    EXPECT_LT(r.topPoints.first().metric, 5.0);
    EXPECT_EQ(r.topPoints.size(), 5);
    // A sampled point equals the error of a direct observer run computed here.
    EXPECT_NEAR(r.metricGrid[5][3], directRms(config, 500, 300), 1e-9);
    // Without correction the observer does not follow: a much larger error.
    EXPECT_GT(r.metricGrid[0][0], 10.0);

    // The same reference given in degrees scores the same.
    TGainScanConfig degrees = config;
    degrees.referenceInDegrees = true;
    for (double& a : degrees.referenceAngle) a *= 180.0 / M_PI;
    const TGainScanResult d = scan(scanner, degrees);
    EXPECT_NEAR(d.metricGrid[5][3], r.metricGrid[5][3], 1e-9);
    EXPECT_NEAR(d.topPoints.first().metric, r.topPoints.first().metric, 1e-9);
}

TEST(GainScan, NoFiniteReferenceRanksNothingAndBadMotorsDiverge)
{
    GainScanner scanner;
    TGainScanConfig config = steadyState(200);
    config.referenceAngle.fill(std::nan(""), 200);
    TGainScanResult r = scan(scanner, config);
    EXPECT_TRUE(r.topPoints.isEmpty());
    EXPECT_TRUE(std::isnan(r.metricGrid[3][3]));
    EXPECT_EQ(r.divergedPoints, 0);

    config = steadyState(200);
    config.Rs = 0;
    r = scan(scanner, config);
    EXPECT_EQ(r.divergedPoints, 121);
    EXPECT_TRUE(r.topPoints.isEmpty());
}

TEST(GainScan, CancelStopsBeforeTheNextPoint)
{
    GainScanner scanner;
    QSemaphore release;
    int calls = 0;
    scanner.setScanFunction([&](double k1, double k2, const TGainScanConfig&) {
        if (++calls == 6) release.acquire(); // held until the test has cancelled
        return std::make_pair(k1 + k2, false);
    });
    QSignalSpy points(&scanner, &GainScanner::pointCompleted);
    QSignalSpy progress(&scanner, &GainScanner::progressChanged);
    QSignalSpy finished(&scanner, &GainScanner::finished);
    TGainScanConfig config = steadyState(10);
    config.k1Max = config.k2Max = 1;
    config.k1Step = config.k2Step = 0.1;
    scanner.setConfig(config);
    scanner.start();
    ASSERT_TRUE(testsupport::waitFor([&] { return points.size() == 5; }));
    scanner.cancel();
    release.release();
    ASSERT_TRUE(testsupport::waitFor([&] { return !finished.isEmpty(); }));
    const auto r = finished.first().at(0).value<TGainScanResult>();
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.completedPoints, 6);
    EXPECT_TRUE(std::isnan(r.metricGrid[0][6]));
    ASSERT_EQ(r.topPoints.size(), 5);
    EXPECT_DOUBLE_EQ(r.topPoints.first().metric, 0.0);
    // The exact sequence: K2 runs inside K1; the estimate starts at the fifth point.
    EXPECT_EQ(points.at(5).at(1).toInt(), 5);
    EXPECT_EQ(progress.at(4).at(2).toInt(), -1);
    EXPECT_GE(progress.at(5).at(2).toInt(), 0);
    EXPECT_FALSE(scanner.isRunning());
}

TEST(GainScan, DestroyedWhileRunningWaitsForTheWorker)
{
    auto scanner = std::make_unique<GainScanner>();
    QSemaphore started;
    scanner->setScanFunction([&](double, double, const TGainScanConfig&) {
        started.release();
        QThread::msleep(2); // a point of some length, so the scan is still running below
        return std::make_pair(1.0, false);
    });
    scanner->setConfig(steadyState(10));
    scanner->start();
    ASSERT_TRUE(started.tryAcquire(1, 10000));
    EXPECT_TRUE(scanner->isRunning());
    scanner.reset(); // cancels and waits; deleting a running thread would abort
    SUCCEED();
}

} // namespace
