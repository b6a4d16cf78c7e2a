#pragma once

#include "kealgorithm/kealgorithm.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>

class QLibrary;

// The program's enumerations carry the library's numbers.
enum class FilterType : qint32 {
    MovingAverage = 0,
    LowPass = 1,
    HighPass = 2,
    BandPass = 3,
    BandStop = 4,
    Exponential = 5,
    Median = 6
};

enum class WindowType : qint32 { Rectangular = 0, Hann = 1, Hamming = 2, Blackman = 3, FlatTop = 4 };

enum class TransformMethod : qint32 {
    Trapezoidal = 0, // integration
    Simpson = 1,     // integration
    Central = 2,     // differentiation
    Forward = 3,     // differentiation
    Backward = 4     // differentiation
};

struct AlgorithmStatsResult {
    double min = 0.0;
    double max = 0.0;
    double mean = 0.0;
    double stdDev = 0.0; // population standard deviation (divisor n)
    double rms = 0.0;
    double peakToPeak = 0.0;
};

struct FilterConfig {
    FilterType type = FilterType::MovingAverage;
    double cutoffFreq = 0.0;     // Hz: low- and high-pass cutoff, lower band edge
    double cutoffFreqHigh = 0.0; // Hz: upper band edge
    double sampleRate = 0.0;     // Hz
    qint32 windowSize = 5;       // moving average and median
    double alpha = 0.5;          // exponential smoothing
};

struct AlgorithmFftResult {
    QVector<double> magnitude;
    QVector<double> phase;     // radians
    QVector<double> frequency; // Hz
    qint32 count = 0;          // bins
};

struct FluxObserverConfig {
    double Rs = 0.0;
    double Ld = 0.0;
    double Lq = 0.0;
    double psiF = 0.0;
    qint32 polePairs = 1;
    double K1 = 100.0;
    double K2 = 100.0;
    double sampleTime = 0.0001; // s
    double initialPsiD = 0.0;
    double initialPsiQ = 0.0;
};

struct ObserverInput {
    double ud = 0.0;
    double uq = 0.0;
    double id = 0.0;
    double iq = 0.0;
    double omegaM = 0.0; // mechanical speed, rad/s
};

struct ObserverGains {
    double K1 = 0.0;
    double K2 = 0.0;
};

struct FluxObserverResult {
    double psiD = 0.0;
    double psiQ = 0.0;
    double thetaE = 0.0; // rad, within [-pi, pi]
    double omegaE = 0.0;
    double torque = 0.0;
    double fluxMagnitude = 0.0;
};

struct FluxObserverResultArray {
    QVector<double> psiD;
    QVector<double> psiQ;
    QVector<double> thetaE;
    QVector<double> omegaE;
    QVector<double> torque;
};

// The program's binding of the signal-algorithm library kealgorithm, loaded
// at run time from the program's folder. Each operation returns true exactly
// when the library reported success; it refuses (false) before initialize,
// after shutdown, without its library function or with a handle of 0.
// Filters, FFT plans and flux observers are opaque handles (0 = none) owned
// by whoever created them.
//
// initialize may be called from any thread: the first call binds the library
// under a lock, later calls return at once. Once bound, operations on
// different handles may run on different threads at the same time.
class AlgorithmBroker : public QObject {
    Q_OBJECT
public:
    static AlgorithmBroker* instance();

    // A broker bound to the library in libraryFolder; instance() uses the
    // program's folder.
    explicit AlgorithmBroker(const QString& libraryFolder);
    ~AlgorithmBroker() override;

    bool initialize();
    void shutdown();
    bool isInitialized() const { return m_initialized.load(std::memory_order_acquire); }
    QString version() const;

    bool calculateStats(const QVector<double>& data, AlgorithmStatsResult& result);

    bool createFilter(const FilterConfig& config, unsigned long long& handle);
    // Why a low-pass filter of that cutoff cannot run at that sample rate,
    // in the user's words (the cutoff must lie above 0 and below half the
    // rate, where the filter design no longer holds); empty when it can.
    static QString lowPassProblem(double cutoffHz, double sampleRateHz);
    void destroyFilter(unsigned long long handle);
    bool resetFilter(unsigned long long handle);
    bool processFilter(unsigned long long handle, const QVector<double>& input, QVector<double>& output);

    bool createFft(quint32 size, WindowType window, double sampleRate, unsigned long long& handle);
    void destroyFft(unsigned long long handle);
    bool executeFft(unsigned long long handle, const QVector<double>& input, AlgorithmFftResult& result);

    bool integrate(const QVector<double>& input, double sampleRate, TransformMethod method, QVector<double>& output);
    bool differentiate(const QVector<double>& input, double sampleRate, TransformMethod method,
                       QVector<double>& output);

    bool generateWindow(WindowType type, quint32 size, QVector<double>& window);
    // Refuses a window whose length differs from the signal's.
    bool applyWindow(const QVector<double>& signal, const QVector<double>& window, QVector<double>& output);

    bool arrayMathFunction(const QVector<double>& input, _EKeMathFunction function, QVector<double>& output);
    bool arrayOperation(const QVector<double>& a, const QVector<double>& b, char op, QVector<double>& output);
    bool scalarOperation(const QVector<double>& input, double scalar, char op, QVector<double>& output);

    quint32 nextPowerOfTwo(quint32 n);
    bool isPowerOfTwo(quint32 n);

    static qint32 toNativeFilterType(FilterType type);
    static qint32 toNativeWindowType(WindowType type);
    static qint32 toNativeTransformMethod(TransformMethod method);

    bool createFluxObserver(const FluxObserverConfig& config, unsigned long long& handle);
    void destroyFluxObserver(unsigned long long handle);
    bool resetFluxObserver(unsigned long long handle);
    bool updateFluxObserver(unsigned long long handle, const ObserverInput& input, FluxObserverResult& result);
    bool updateFluxObserverBatch(unsigned long long handle, const QVector<double>& ud, const QVector<double>& uq,
                                 const QVector<double>& id, const QVector<double>& iq,
                                 const QVector<double>& omegaM, double sampleTime, FluxObserverResultArray& result);
    bool setFluxObserverGains(unsigned long long handle, const ObserverGains& gains);
    bool computeTorque(unsigned long long handle, double id, double iq, double& torque);
    bool computeFluxMagnitude(unsigned long long handle, double& magnitude);

signals:
    // Why initialize failed; emitted by initialize only.
    void errorOccurred(const QString& message);

private:
    // The library's functions, resolved by name; null where missing.
    struct Functions {
        decltype(&ke_algorithm_init) init = nullptr;
        decltype(&ke_algorithm_exit) exit = nullptr;
        decltype(&ke_algorithm_get_version) getVersion = nullptr;
        decltype(&ke_stats_calculate) statsCalculate = nullptr;
        decltype(&ke_filter_create) filterCreate = nullptr;
        decltype(&ke_filter_destroy) filterDestroy = nullptr;
        decltype(&ke_filter_process) filterProcess = nullptr;
        decltype(&ke_filter_reset) filterReset = nullptr;
        decltype(&ke_fft_create) fftCreate = nullptr;
        decltype(&ke_fft_destroy) fftDestroy = nullptr;
        decltype(&ke_fft_execute) fftExecute = nullptr;
        decltype(&ke_fft_free_result) fftFreeResult = nullptr;
        decltype(&ke_transform_integrate) integrate = nullptr;
        decltype(&ke_transform_differentiate) differentiate = nullptr;
        decltype(&ke_window_generate) windowGenerate = nullptr;
        decltype(&ke_window_apply) windowApply = nullptr;
        decltype(&ke_math_array_function) arrayFunction = nullptr;
        decltype(&ke_math_array_operation) arrayOperation = nullptr;
        decltype(&ke_math_scalar_operation) scalarOperation = nullptr;
        decltype(&ke_util_next_power_of_two) nextPowerOfTwo = nullptr;
        decltype(&ke_util_is_power_of_two) isPowerOfTwo = nullptr;
        decltype(&ke_flux_observer_create) observerCreate = nullptr;
        decltype(&ke_flux_observer_destroy) observerDestroy = nullptr;
        decltype(&ke_flux_observer_reset) observerReset = nullptr;
        decltype(&ke_flux_observer_update) observerUpdate = nullptr;
        decltype(&ke_flux_observer_update_batch) observerUpdateBatch = nullptr;
        decltype(&ke_flux_observer_set_gains) observerSetGains = nullptr;
        decltype(&ke_flux_observer_compute_torque) observerTorque = nullptr;
        decltype(&ke_flux_observer_compute_flux_magnitude) observerFluxMagnitude = nullptr;
    };

    bool bindLibrary();
    void resolveFunctions();
    void failInitialize(const QString& message);
    void unloadLibrary();
    // The function may be called: bound and resolved.
    template <typename F>
    bool usable(F function) const
    {
        return isInitialized() && function != nullptr;
    }

    const QString m_libraryFolder;
    mutable QMutex m_mutex; // initialize, shutdown and the version text
    std::unique_ptr<QLibrary> m_library;
    Functions m_fn;
    QString m_version;
    std::atomic<bool> m_initialized{false};
};
