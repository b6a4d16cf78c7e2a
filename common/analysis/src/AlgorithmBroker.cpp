/*
 * Loads the C library "kealgorithm" from one folder at run time and forwards computations to it
 * through a table of function pointers. A successful initialize comes first: it loads, resolves
 * and starts the library and raises the ready flag last, while shutdown lowers the flag first and
 * then takes the rest down. Filters, FFT plans and flux observers are library objects that callers
 * hold as integer handles, which they create, use and destroy through the broker. Failures come
 * back as false, with the out-parameters for handles and single results left alone. The mutex
 * covers binding, shutdown and the version text; the forwarding methods do not lock it, so
 * shutdown belongs after their last call has returned.
 */
#include "analysis/AlgorithmBroker.h"

#include "analysis/LibraryPath.h"
#include "foundation/Logger.h"

#include <QDebug>
#include <QLibrary>
#include <QMutexLocker>

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

const QString LIBRARY_BASE_NAME = QStringLiteral("kealgorithm");
constexpr int VERSION_BUFFER_SIZE = 32;

// The step through quintptr brings the 64-bit handle to the platform's pointer width before it
// becomes a pointer. T has to be the type the handle was made from: nothing in the number tells a
// filter from an FFT plan.
template <typename T>
T* fromHandle(unsigned long long handle)
{
    return reinterpret_cast<T*>(static_cast<quintptr>(handle));
}

// A null object gives 0, the value the handle methods refuse or ignore as "no object".
template <typename T>
unsigned long long toHandle(T* object)
{
    return static_cast<unsigned long long>(reinterpret_cast<quintptr>(object));
}

quint32 countOf(const QVector<double>& v) { return static_cast<quint32>(v.size()); }

} // namespace

// The shared broker is built on the first call, which C++ makes thread-safe for a local static,
// and destroyed at program exit. Building it loads nothing; a caller still has to call initialize.
AlgorithmBroker* AlgorithmBroker::instance()
{
    static AlgorithmBroker broker(LibraryPath::programFolder());
    return &broker;
}

AlgorithmBroker::AlgorithmBroker(const QString& libraryFolder) : m_libraryFolder(libraryFolder) {}

// Does nothing when the library was never bound or has already been shut down.
AlgorithmBroker::~AlgorithmBroker() { shutdown(); }

// True when the library is bound, by this call or an earlier one. A failed attempt leaves nothing
// behind, so a later call tries again from the start.
bool AlgorithmBroker::initialize()
{
    if (isInitialized()) return true;
    // One thread binds; a caller arriving meanwhile waits and finds it bound.
    QMutexLocker lock(&m_mutex);
    // Checked again under the lock, because another thread may have finished binding between the
    // first check and the lock; binding twice would replace a library in use.
    if (isInitialized()) return true;
    return bindLibrary();
}

// Runs with m_mutex held by initialize. Each failure path puts the broker back to its unbound
// state before it returns.
bool AlgorithmBroker::bindLibrary()
{
    const QString path = LibraryPath::inFolder(m_libraryFolder, LIBRARY_BASE_NAME);
    m_library = std::make_unique<QLibrary>(path);
    if (!m_library->load()) {
        // The message is built before the reset below, since the error text comes from the
        // QLibrary object.
        failInitialize(QStringLiteral("Failed to load %1: %2")
                           .arg(LibraryPath::fileName(LIBRARY_BASE_NAME), m_library->errorString()));
        m_library.reset();
        return false;
    }
    resolveFunctions();
    // Only these two entry points are required. Any other may be missing from the library, and
    // then just the operations that need it are refused.
    if (!m_fn.init || !m_fn.statsCalculate) {
        failInitialize(QStringLiteral("Failed to resolve algorithm functions"));
        unloadLibrary();
        return false;
    }
    // When init fails the library is unloaded without calling its exit function, which is kept for
    // a library that did start.
    if (m_fn.init() != KE_OK) {
        failInitialize(QStringLiteral("Failed to initialize algorithm library"));
        unloadLibrary();
        return false;
    }
    // Emptied first, so that a library without a version function does not show the version of one
    // bound earlier.
    m_version.clear();
    if (m_fn.getVersion) {
        char buffer[VERSION_BUFFER_SIZE] = {};
        // strnlen stops at the 32 bytes of the buffer, so a version text that fills it without a
        // terminating zero is still read within bounds.
        if (m_fn.getVersion(buffer, sizeof buffer) == KE_OK)
            m_version = QString::fromUtf8(buffer, static_cast<int>(strnlen(buffer, sizeof buffer)));
    }
    // Stored last and with release order: a thread that reads true with an acquire load also sees
    // the function table and the version written above.
    m_initialized.store(true, std::memory_order_release);
    qDebug() << "Algorithm library initialized, version:" << m_version;
    return true;
}

// Fills the function table from the loaded library. A symbol that is not found leaves a null entry
// and is no error here; bindLibrary decides which ones are required.
void AlgorithmBroker::resolveFunctions()
{
    QLibrary* lib = m_library.get();
    auto bind = [lib](auto& entry, const char* name) {
        // The cast takes its target type from the table field, so the field's declaration must
        // match the C function's signature; neither the compiler nor the loader compares the two.
        // The reference has to be stripped because decltype of a reference parameter is itself a
        // reference.
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(lib->resolve(name));
    };
    bind(m_fn.init, "ke_algorithm_init");
    bind(m_fn.exit, "ke_algorithm_exit");
    bind(m_fn.getVersion, "ke_algorithm_get_version");
    bind(m_fn.statsCalculate, "ke_stats_calculate");
    bind(m_fn.filterCreate, "ke_filter_create");
    bind(m_fn.filterDestroy, "ke_filter_destroy");
    bind(m_fn.filterProcess, "ke_filter_process");
    bind(m_fn.filterReset, "ke_filter_reset");
    bind(m_fn.fftCreate, "ke_fft_create");
    bind(m_fn.fftDestroy, "ke_fft_destroy");
    bind(m_fn.fftExecute, "ke_fft_execute");
    bind(m_fn.fftFreeResult, "ke_fft_free_result");
    bind(m_fn.integrate, "ke_transform_integrate");
    bind(m_fn.differentiate, "ke_transform_differentiate");
    bind(m_fn.windowGenerate, "ke_window_generate");
    bind(m_fn.windowApply, "ke_window_apply");
    bind(m_fn.arrayFunction, "ke_math_array_function");
    bind(m_fn.arrayOperation, "ke_math_array_operation");
    bind(m_fn.scalarOperation, "ke_math_scalar_operation");
    bind(m_fn.nextPowerOfTwo, "ke_util_next_power_of_two");
    bind(m_fn.isPowerOfTwo, "ke_util_is_power_of_two");
    bind(m_fn.observerCreate, "ke_flux_observer_create");
    bind(m_fn.observerDestroy, "ke_flux_observer_destroy");
    bind(m_fn.observerReset, "ke_flux_observer_reset");
    bind(m_fn.observerUpdate, "ke_flux_observer_update");
    bind(m_fn.observerUpdateBatch, "ke_flux_observer_update_batch");
    bind(m_fn.observerSetGains, "ke_flux_observer_set_gains");
    bind(m_fn.observerTorque, "ke_flux_observer_compute_torque");
    bind(m_fn.observerFluxMagnitude, "ke_flux_observer_compute_flux_magnitude");
}

// Called while initialize holds m_mutex, so slots connected directly to the signal run under that
// lock too.
void AlgorithmBroker::failInitialize(const QString& message)
{
    // Also in the program's log: nobody listens to the signal, and without
    // the library every algorithm run of the program fails.
    Logger::logWarning(QStringLiteral("[AlgorithmBroker] ") + message);
    emit errorOccurred(message);
}

// The explicit unload is needed because destroying a QLibrary does not unload it. Clearing the
// table afterwards leaves no pointer into code that may be gone.
void AlgorithmBroker::unloadLibrary()
{
    if (m_library) m_library->unload();
    m_library.reset();
    m_fn = Functions();
}

// A repeated call returns at once. The version text survives a shutdown and is replaced only by
// the next binding that gets that far.
void AlgorithmBroker::shutdown()
{
    QMutexLocker lock(&m_mutex);
    if (!isInitialized()) return;
    // Lowered before exit and unload, so the broker no longer counts as initialised while the
    // library closes down.
    m_initialized.store(false, std::memory_order_release);
    if (m_fn.exit) m_fn.exit();
    unloadLibrary();
    qDebug() << "Algorithm library shutdown";
}

QString AlgorithmBroker::version() const
{
    QMutexLocker lock(&m_mutex);
    return m_version;
}

// Refuses empty data, for which minimum, maximum and mean have no value. The result is written
// only after the library reported success.
bool AlgorithmBroker::calculateStats(const QVector<double>& data, AlgorithmStatsResult& result)
{
    if (!usable(m_fn.statsCalculate) || data.isEmpty()) return false;
    // One slot for each KE_STAT_ index; the fields are picked by index below, so the order of the
    // result struct does not matter.
    double out[KE_STAT_COUNT] = {};
    if (m_fn.statsCalculate(data.constData(), countOf(data), out) != KE_OK) return false;
    result.min = out[KE_STAT_MIN];
    result.max = out[KE_STAT_MAX];
    result.mean = out[KE_STAT_MEAN];
    result.stdDev = out[KE_STAT_STDDEV];
    result.rms = out[KE_STAT_RMS];
    result.peakToPeak = out[KE_STAT_RANGE];
    return true;
}

// On success the caller owns the filter behind the handle and gives it back with destroyFilter; on
// failure the handle keeps its old value.
bool AlgorithmBroker::createFilter(const FilterConfig& config, unsigned long long& handle)
{
    // A negative window would reach the library as a window of four billion.
    if (!usable(m_fn.filterCreate) || config.windowSize < 0) return false;
    _TKeFilterConfig native = {};
    native.type = toNativeFilterType(config.type);
    native.f1 = config.cutoffFreq;
    native.f2 = config.cutoffFreqHigh;
    native.fs = config.sampleRate;
    native.windowLength = static_cast<uint32_t>(config.windowSize);
    native.alpha = config.alpha;
    _TKeFilter* filter = nullptr;
    if (m_fn.filterCreate(&native, &filter) != KE_OK) return false;
    handle = toHandle(filter);
    return true;
}

// Returns an empty string when the cutoff can be used, otherwise the reason in the user's words.
// It needs no loaded library, so settings can be checked before a filter is created.
QString AlgorithmBroker::lowPassProblem(double cutoffHz, double sampleRateHz)
{
    if (!std::isfinite(sampleRateHz) || sampleRateHz <= 0)
        return QStringLiteral("采样率 %1 Hz 无效，须大于 0").arg(sampleRateHz);
    const double nyquist = sampleRateHz / 2.0;
    // The cutoff must lie strictly below half the rate: at 1000 Hz, 499 passes and 500 is refused.
    // The isfinite test is needed for NaN, which would pass both comparisons because each is false
    // for it.
    if (!std::isfinite(cutoffHz) || cutoffHz <= 0 || cutoffHz >= nyquist)
        return QStringLiteral("截止频率 %1 Hz 须大于 0 且低于采样率 %2 Hz 的一半（%3 Hz）")
            .arg(cutoffHz)
            .arg(sampleRateHz)
            .arg(nyquist);
    return QString();
}

// Ignores handle 0. The handle is passed by value, so the caller's variable still holds the old
// number and must not be used again.
void AlgorithmBroker::destroyFilter(unsigned long long handle)
{
    if (usable(m_fn.filterDestroy) && handle) m_fn.filterDestroy(fromHandle<_TKeFilter>(handle));
}

bool AlgorithmBroker::resetFilter(unsigned long long handle)
{
    return usable(m_fn.filterReset) && handle && m_fn.filterReset(fromHandle<_TKeFilter>(handle)) == KE_OK;
}

// The output gets the input's length before the library runs, so it may have changed even when the
// call returns false.
bool AlgorithmBroker::processFilter(unsigned long long handle, const QVector<double>& input, QVector<double>& output)
{
    if (!usable(m_fn.filterProcess) || !handle) return false;
    output.resize(input.size());
    return m_fn.filterProcess(fromHandle<_TKeFilter>(handle), input.constData(), output.data(), countOf(input)) ==
           KE_OK;
}

// The size goes to the library unchecked, which accepts or refuses it; nextPowerOfTwo and
// isPowerOfTwo help a caller choose one.
bool AlgorithmBroker::createFft(quint32 size, WindowType window, double sampleRate, unsigned long long& handle)
{
    if (!usable(m_fn.fftCreate)) return false;
    _TKeFftConfig native = {};
    native.size = size;
    native.windowType = static_cast<uint32_t>(toNativeWindowType(window));
    native.fs = sampleRate;
    _TKeFftPlan* plan = nullptr;
    if (m_fn.fftCreate(&native, &plan) != KE_OK) return false;
    handle = toHandle(plan);
    return true;
}

void AlgorithmBroker::destroyFft(unsigned long long handle)
{
    if (usable(m_fn.fftDestroy) && handle) m_fn.fftDestroy(fromHandle<_TKeFftPlan>(handle));
}

bool AlgorithmBroker::executeFft(unsigned long long handle, const QVector<double>& input, AlgorithmFftResult& result)
{
    // Without the library's release the result's arrays could not be given back.
    if (!usable(m_fn.fftExecute) || !m_fn.fftFreeResult || !handle) return false;
    _TKeFftResult native = {};
    if (m_fn.fftExecute(fromHandle<_TKeFftPlan>(handle), input.constData(), countOf(input), &native) != KE_OK)
        return false;
    // The library owns the three arrays, each read here for binCount values. They are copied into
    // the result first, as the release below ends their life.
    const int bins = static_cast<int>(native.binCount);
    result.count = bins;
    result.magnitude = QVector<double>(native.magnitude, native.magnitude + bins);
    result.phase = QVector<double>(native.phase, native.phase + bins);
    result.frequency = QVector<double>(native.frequency, native.frequency + bins);
    m_fn.fftFreeResult(&native);
    return true;
}

bool AlgorithmBroker::integrate(const QVector<double>& input, double sampleRate, TransformMethod method,
                                QVector<double>& output)
{
    if (!usable(m_fn.integrate)) return false;
    output.resize(input.size());
    return m_fn.integrate(input.constData(), countOf(input), sampleRate, toNativeTransformMethod(method),
                          output.data()) == KE_OK;
}

bool AlgorithmBroker::differentiate(const QVector<double>& input, double sampleRate, TransformMethod method,
                                    QVector<double>& output)
{
    if (!usable(m_fn.differentiate)) return false;
    output.resize(input.size());
    return m_fn.differentiate(input.constData(), countOf(input), sampleRate, toNativeTransformMethod(method),
                              output.data()) == KE_OK;
}

bool AlgorithmBroker::generateWindow(WindowType type, quint32 size, QVector<double>& window)
{
    // QVector sizes are handled as int here: a size of 3000000000 would turn negative in the cast
    // below, so anything above the int range is refused.
    if (!usable(m_fn.windowGenerate) || size > static_cast<quint32>(std::numeric_limits<int>::max())) return false;
    window.resize(static_cast<int>(size));
    return m_fn.windowGenerate(toNativeWindowType(type), size, window.data()) == KE_OK;
}

bool AlgorithmBroker::applyWindow(const QVector<double>& signal, const QVector<double>& window,
                                  QVector<double>& output)
{
    // The library reads as many window values as there are samples.
    if (!usable(m_fn.windowApply) || window.size() != signal.size()) return false;
    output.resize(signal.size());
    return m_fn.windowApply(signal.constData(), countOf(signal), window.constData(), output.data()) == KE_OK;
}

bool AlgorithmBroker::arrayMathFunction(const QVector<double>& input, _EKeMathFunction function,
                                        QVector<double>& output)
{
    if (!usable(m_fn.arrayFunction)) return false;
    output.resize(input.size());
    return m_fn.arrayFunction(input.constData(), countOf(input), function, nullptr, output.data()) == KE_OK;
}

// Both operands need the same length, because the library is given a single count for the two
// arrays. The operator character is passed on unchecked.
bool AlgorithmBroker::arrayOperation(const QVector<double>& a, const QVector<double>& b, char op,
                                     QVector<double>& output)
{
    if (!usable(m_fn.arrayOperation) || a.size() != b.size()) return false;
    output.resize(a.size());
    return m_fn.arrayOperation(a.constData(), b.constData(), countOf(a), op, output.data()) == KE_OK;
}

bool AlgorithmBroker::scalarOperation(const QVector<double>& input, double scalar, char op, QVector<double>& output)
{
    if (!usable(m_fn.scalarOperation)) return false;
    output.resize(input.size());
    return m_fn.scalarOperation(input.constData(), countOf(input), scalar, op, output.data()) == KE_OK;
}

quint32 AlgorithmBroker::nextPowerOfTwo(quint32 n)
{
    if (usable(m_fn.nextPowerOfTwo)) return m_fn.nextPowerOfTwo(n);
    // Subtracting one keeps a power of two as it is, and the shifts set every bit below the
    // highest one. For 5: 4 is binary 100, filled to 111, plus one gives 8. For 8: 7 is already
    // filled and gives 8 again.
    quint32 v = n - 1; // 0 gives 0 here, where the library gives 1
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1;
}

bool AlgorithmBroker::isPowerOfTwo(quint32 n)
{
    if (usable(m_fn.isPowerOfTwo)) return m_fn.isPowerOfTwo(n) != 0;
    // n & (n - 1) clears the lowest set bit, so only a single-bit number leaves 0: 8 & 7 is 0,
    // while 6 & 5 is 4. Zero would pass that test and is excluded first.
    return n != 0 && (n & (n - 1)) == 0;
}

// Values in the library's range go through by number, so FilterType has to keep the numbering of
// the KE_FILTER_ constants. Anything outside becomes a moving average instead of an error.
qint32 AlgorithmBroker::toNativeFilterType(FilterType type)
{
    const auto v = static_cast<qint32>(type);
    return v >= KE_FILTER_LOWPASS && v <= KE_FILTER_MEDIAN ? v : KE_FILTER_MOVING_AVERAGE;
}

// The same mapping by number for windows; a value outside the range becomes the rectangular
// window.
qint32 AlgorithmBroker::toNativeWindowType(WindowType type)
{
    const auto v = static_cast<qint32>(type);
    return v >= KE_WINDOW_HANN && v <= KE_WINDOW_FLATTOP ? v : KE_WINDOW_RECTANGULAR;
}

// The same mapping by number for integration and differentiation; a value outside the range
// becomes the trapezoid method.
qint32 AlgorithmBroker::toNativeTransformMethod(TransformMethod method)
{
    const auto v = static_cast<qint32>(method);
    return v >= KE_TRANSFORM_SIMPSON && v <= KE_TRANSFORM_BACKWARD ? v : KE_TRANSFORM_TRAPEZOID;
}

// Negative pole pairs are refused because the library takes them unsigned, where -1 would arrive
// as 4294967295. The other parameters are left for the library to judge.
bool AlgorithmBroker::createFluxObserver(const FluxObserverConfig& config, unsigned long long& handle)
{
    if (!usable(m_fn.observerCreate) || config.polePairs < 0) return false;
    _TKeFluxObserverConfig native = {};
    native.Rs = config.Rs;
    native.Ld = config.Ld;
    native.Lq = config.Lq;
    native.psiF = config.psiF;
    native.polePairs = static_cast<uint32_t>(config.polePairs);
    native.K1 = config.K1;
    native.K2 = config.K2;
    native.Ts = config.sampleTime;
    native.initialPsiD = config.initialPsiD;
    native.initialPsiQ = config.initialPsiQ;
    _TKeFluxObserver* observer = nullptr;
    if (m_fn.observerCreate(&native, &observer) != KE_OK) return false;
    handle = toHandle(observer);
    return true;
}

void AlgorithmBroker::destroyFluxObserver(unsigned long long handle)
{
    if (usable(m_fn.observerDestroy) && handle) m_fn.observerDestroy(fromHandle<_TKeFluxObserver>(handle));
}

bool AlgorithmBroker::resetFluxObserver(unsigned long long handle)
{
    return usable(m_fn.observerReset) && handle &&
           m_fn.observerReset(fromHandle<_TKeFluxObserver>(handle)) == KE_OK;
}

bool AlgorithmBroker::updateFluxObserver(unsigned long long handle, const ObserverInput& input,
                                         FluxObserverResult& result)
{
    if (!usable(m_fn.observerUpdate) || !handle) return false;
    // Filled by position, so the order must follow the fields of the library's struct; two swapped
    // doubles would compile without a message.
    const _TKeObserverInput native = {input.ud, input.uq, input.id, input.iq, input.omegaM};
    _TKeObserverOutput out = {};
    if (m_fn.observerUpdate(fromHandle<_TKeFluxObserver>(handle), &native, &out) != KE_OK) return false;
    result.psiD = out.psiD;
    result.psiQ = out.psiQ;
    result.thetaE = out.thetaE;
    result.omegaE = out.omegaE;
    result.torque = out.torque;
    result.fluxMagnitude = out.fluxMagnitude;
    return true;
}

// Steps the observer through n samples in one library call. Unlike the single update, it delivers
// no flux magnitude.
bool AlgorithmBroker::updateFluxObserverBatch(unsigned long long handle, const QVector<double>& ud,
                                              const QVector<double>& uq, const QVector<double>& id,
                                              const QVector<double>& iq, const QVector<double>& omegaM,
                                              double sampleTime, FluxObserverResultArray& result)
{
    if (!usable(m_fn.observerUpdateBatch) || !handle) return false;
    const int n = ud.size();
    // The library receives one count for all five inputs, so a shorter series would be read past
    // its end. The check comes before the result is touched.
    if (uq.size() != n || id.size() != n || iq.size() != n || omegaM.size() != n) return false;
    result.psiD.resize(n);
    result.psiQ.resize(n);
    result.thetaE.resize(n);
    result.omegaE.resize(n);
    result.torque.resize(n);
    if (n == 0) return true; // nothing to step
    const _TKeObserverBatchInput in = {ud.constData(), uq.constData(), id.constData(), iq.constData(),
                                       omegaM.constData(), static_cast<uint32_t>(n), sampleTime};
    // The pointers are taken after the resizes above, which may move the arrays. The library
    // writes straight into the result, so its contents count only when the call returns true.
    _TKeObserverBatchOutput out = {result.psiD.data(), result.psiQ.data(), result.thetaE.data(),
                                   result.omegaE.data(), result.torque.data(), static_cast<uint32_t>(n)};
    return m_fn.observerUpdateBatch(fromHandle<_TKeFluxObserver>(handle), &in, &out) == KE_OK;
}

// Changes the gains of an existing observer, so its handle stays valid and it need not be created
// again.
bool AlgorithmBroker::setFluxObserverGains(unsigned long long handle, const ObserverGains& gains)
{
    if (!usable(m_fn.observerSetGains) || !handle) return false;
    const _TKeObserverGains native = {gains.K1, gains.K2};
    return m_fn.observerSetGains(fromHandle<_TKeFluxObserver>(handle), &native) == KE_OK;
}

// The library writes directly into the caller's variable, so the torque may be read only after a
// true return.
bool AlgorithmBroker::computeTorque(unsigned long long handle, double id, double iq, double& torque)
{
    return usable(m_fn.observerTorque) && handle &&
           m_fn.observerTorque(fromHandle<_TKeFluxObserver>(handle), id, iq, &torque) == KE_OK;
}

bool AlgorithmBroker::computeFluxMagnitude(unsigned long long handle, double& magnitude)
{
    return usable(m_fn.observerFluxMagnitude) && handle &&
           m_fn.observerFluxMagnitude(fromHandle<_TKeFluxObserver>(handle), &magnitude) == KE_OK;
}
