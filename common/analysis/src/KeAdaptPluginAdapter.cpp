/*
 * Loads an algorithm from a shared library at run time and offers it as an analysis plug-in.
 * Construction resolves the exports, checks the API version, creates a handle and copies the
 * output schema; m_ready keeps the outcome, and a run is refused without it. A run sends the
 * parameters as JSON, packs the named series into fixed-layout points, has the library process
 * them as one batch and matches the returned values to the schema by position. The handle is
 * shared by successive runs and nothing here locks it, so the caller has to serialize calls on one
 * adapter.
 */
#include "analysis/KeAdaptPluginAdapter.h"

#include "analysis/LibraryPath.h"
#include "foundation/Logger.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The id under which info() publishes this adapter; the analysis service uses it as the registry
// key, so callers have to ask for exactly this text.
const QString ALGORITHM_ID = QStringLiteral("keadapt.current_loop_pi");
constexpr int ERROR_BUFFER_SIZE = 512;

// Logs the reason only. It changes no state, so the caller still has to return false itself.
void failInit(const QString& text) { Logger::logError(QStringLiteral("[KeAdaptPluginAdapter] ") + text); }

// Channel codes of the input names, by alias.
enum ChannelCode {
    // Lies outside POSITION_OF_CODE on purpose: a code has to be tested against it before it is
    // used as an index.
    CHANNEL_NONE = -1,
    // From here on the codes are indexes: the rows of the alias table in mapChannelName and the
    // entries of POSITION_OF_CODE have to stay in this same order.
    CHANNEL_CURRENT_A = 0,
    CHANNEL_CURRENT_B = 1,
    CHANNEL_CURRENT_C = 2,
    CHANNEL_BUS_VOLTAGE = 3,
    CHANNEL_SPEED = 4,
    CHANNEL_DUTY = 5,
};

// Where each code's value goes in an input point.
constexpr int POSITION_OF_CODE[] = {KEADAPT_VALUE_CURRENT_A, KEADAPT_VALUE_CURRENT_B, KEADAPT_VALUE_CURRENT_C,
                                    KEADAPT_VALUE_BUS_VOLTAGE, KEADAPT_VALUE_SPEED, KEADAPT_VALUE_DUTY};

// Finds the channel by trimming and lower-casing the name and searching the alias rows in order.
// For example " I_A " becomes "i_a", which stands in row 0, so the result is CHANNEL_CURRENT_A; a
// name in no row gives CHANNEL_NONE.
int mapChannelName(const QString& name)
{
    // The row number is the channel code. Aliases have to be written in lower case, because the
    // key they are compared with is lower-cased first.
    static const QVector<QStringList> aliases = {
        {"phasecurrenta", "ia", "i_a", "phase_a_current", "current_a"},
        {"phasecurrentb", "ib", "i_b", "phase_b_current", "current_b"},
        {"phasecurrentc", "ic", "i_c", "phase_c_current", "current_c"},
        {"busvoltage", "udc", "u_dc", "vbus", "dc_bus"},
        {"speed", "omega", "n", "rpm", "rotor_speed"},
        {"dutycyclea", "dutya", "duty_a", "duty", "dutycycle"},
    };
    const QString key = name.trimmed().toLower();
    for (int code = 0; code < aliases.size(); ++code) {
        if (aliases.at(code).contains(key))
            return code;
    }
    return CHANNEL_NONE;
}

// Compared by channel code and not by spelling, so an input called "udc" satisfies "busVoltage".
// The list has to agree with the entries marked as required in inputRequirements.
const QStringList kRequired = {"phaseCurrentA", "phaseCurrentB", "phaseCurrentC", "busVoltage"};

// A null text from the library becomes an empty string, so a schema field may leave out its unit
// or description.
QString fromLibraryText(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

// The index of the first point holding a NaN or an infinity, else -1.
int firstNonFinitePoint(const QVector<TKeAdaptInputPoint>& points)
{
    // Looks at the whole value array of a point, so a bad time stamp is found as well as a bad
    // measurement.
    for (int i = 0; i < points.size(); ++i) {
        const double* values = points.at(i).values;
        if (!std::all_of(values, values + KEADAPT_VALUE_COUNT, [](double v) { return std::isfinite(v); }))
            return i;
    }
    return -1;
}

} // namespace

// The endpoint is written only when it is set, so the library can tell an absent endpoint from a
// given one. The text is handed to the library's create call.
QString KeAdaptDeployConfig::toJson() const
{
    QJsonObject json; // QJsonObject keeps its members in name order
    json.insert(QStringLiteral("deployMode"), deployMode);
    if (!cloudEndpoint.isEmpty())
        json.insert(QStringLiteral("cloudEndpoint"), cloudEndpoint);
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

KeAdaptPluginAdapter::KeAdaptPluginAdapter(const KeAdaptDeployConfig& config, QObject* parent)
    : KeAdaptPluginAdapter(config, LibraryPath::programFolder(), parent)
{
}

// A failed initialization does not throw: the object exists but stays not ready. Its info() then
// has an empty id, which registerPlugin refuses, and execute returns a failed result.
KeAdaptPluginAdapter::KeAdaptPluginAdapter(const KeAdaptDeployConfig& config, const QString& libraryFolder,
                                           QObject* parent)
    : QObject(parent), m_config(config), m_libraryFolder(libraryFolder)
{
    m_ready = initialize();
    if (m_ready) {
        Logger::logInfo(QStringLiteral("[KeAdaptPluginAdapter] initialized successfully (deployMode=%1, schemaFields=%2)")
                            .arg(m_config.deployMode)
                            .arg(m_schema.size()));
    } else {
        Logger::logWarning(QStringLiteral("[KeAdaptPluginAdapter] initialization failed, adapter not ready (deployMode=%1)")
                               .arg(m_config.deployMode));
    }
}

KeAdaptPluginAdapter::~KeAdaptPluginAdapter()
{
    // The handle has to go first, while the library's code is still loaded; the function pointers
    // are dropped next, because they point into that code and would dangle after the unload.
    if (m_fn) {
        if (m_handle && m_fn->destroy)
            m_fn->destroy(m_handle);
        m_handle = nullptr;
        m_fn.reset();
    }
    if (m_library)
        m_library->unload(); // only when no other adapter holds it
}

QString KeAdaptPluginAdapter::shellDllPath() { return QStringLiteral("keadaptshell"); }

std::function<IAnalysisPlugin*()> KeAdaptPluginAdapter::sessionFactory() const
{
    // The lambda captures copies and not this, so the factory stays usable after this adapter is
    // deleted. Each call makes an adapter with a handle of its own, and the caller takes over the
    // raw pointer. The pointer is non-null even when loading failed; such an instance reports "not
    // ready" from execute.
    const KeAdaptDeployConfig config = m_config;
    const QString folder = m_libraryFolder;
    return [config, folder]() -> IAnalysisPlugin* { return new KeAdaptPluginAdapter(config, folder); };
}

// The steps depend on each other: load, resolve, compare versions, create, read the schema. A step
// that fails after the load returns at once and leaves what was acquired to the destructor, which
// copes with a missing handle.
bool KeAdaptPluginAdapter::initialize()
{
    // By absolute path in the program's folder: no search path can supply
    // another library of that name.
    const QString path = LibraryPath::inFolder(m_libraryFolder, shellDllPath());
    m_library = std::make_unique<QLibrary>(path);
    if (!m_library->load()) {
        failInit(QStringLiteral("failed to load shell DLL '%1': %2").arg(path, m_library->errorString()));
        // Dropped after errorString() was read, so that the destructor does not try to unload a
        // library that never loaded.
        m_library.reset();
        return false;
    }
    m_fn = std::make_unique<Functions>();
    // resolve gives a null pointer for a missing export, so nothing may be called before the check
    // below.
    const auto resolve = [this](const char* name) { return m_library->resolve(name); };
    m_fn->getLibInfo = reinterpret_cast<KeAdaptGetLibInfoFn>(resolve("KeAdaptGetLibInfo"));
    m_fn->getApiVersion = reinterpret_cast<KeAdaptGetApiVersionFn>(resolve("KeAdaptGetApiVersion"));
    m_fn->create = reinterpret_cast<KeAdaptCreateFn>(resolve("KeAdaptCreate"));
    m_fn->destroy = reinterpret_cast<KeAdaptDestroyFn>(resolve("KeAdaptDestroy"));
    m_fn->reset = reinterpret_cast<KeAdaptResetFn>(resolve("KeAdaptReset"));
    m_fn->updateConfig = reinterpret_cast<KeAdaptUpdateConfigFn>(resolve("KeAdaptUpdateConfig"));
    m_fn->getOutputSchema = reinterpret_cast<KeAdaptGetOutputSchemaFn>(resolve("KeAdaptGetOutputSchema"));
    m_fn->freeSchema = reinterpret_cast<KeAdaptFreeSchemaFn>(resolve("KeAdaptFreeSchema"));
    m_fn->processBatch = reinterpret_cast<KeAdaptProcessBatchFn>(resolve("KeAdaptProcessBatch"));
    m_fn->getLastError = reinterpret_cast<KeAdaptGetLastErrorFn>(resolve("KeAdaptGetLastError"));
    // Without these five no run is possible. Resetting, updating the configuration, freeing the
    // schema and reading the error text are optional, and the code that calls them tests the
    // pointer first.
    if (!m_fn->create || !m_fn->destroy || !m_fn->processBatch || !m_fn->getOutputSchema || !m_fn->getApiVersion) {
        failInit(QStringLiteral("shell DLL missing required exports"));
        return false;
    }
    // Asked before any structure crosses the boundary, since both sides have to agree on layouts
    // and signatures. The match is exact: a newer library is refused just like an older one.
    const int32_t version = m_fn->getApiVersion();
    if (version != KEADAPT_API_VERSION) {
        failInit(QStringLiteral("API version mismatch: shell=%1, expected=%2").arg(version).arg(KEADAPT_API_VERSION));
        return false;
    }
    // The temporary byte array lives until the call returns, so the pointer is valid during create
    // but not afterwards.
    m_handle = m_fn->create(m_config.toJson().toUtf8().constData());
    if (!m_handle) {
        failInit(QStringLiteral("KeAdaptCreate returned NULL"));
        return false;
    }
    const TKeAdaptOutputFieldMeta* fields = nullptr;
    int32_t count = 0;
    const int32_t rc = m_fn->getOutputSchema(m_handle, &fields, &count);
    // An empty schema counts as a failure too: execute sizes its output buffer from the schema,
    // and no values could be returned.
    if (rc != KEADAPT_OK || !fields || count <= 0) {
        failInit(QStringLiteral("KeAdaptGetOutputSchema failed: rc=%1, count=%2").arg(rc).arg(count));
        return false;
    }
    m_schema.reserve(count);
    // Copies every text into a QString, so that m_schema does not depend on the library's array
    // once that is freed. The order is kept, because the library's output values are matched to
    // the fields by index.
    for (int32_t i = 0; i < count; ++i) {
        SchemaField field;
        field.key = fromLibraryText(fields[i].key);
        field.displayName = fromLibraryText(fields[i].displayName);
        field.unit = fromLibraryText(fields[i].unit);
        field.description = fromLibraryText(fields[i].description);
        field.intermediate = fields[i].intermediate != 0;
        m_schema.append(field);
    }
    // Has to follow the copying loop; fields must not be read after this call.
    if (m_fn->freeSchema)
        m_fn->freeSchema(fields);
    return true;
}

// ---- descriptors -------------------------------------------------------------

TAlgorithmInfo KeAdaptPluginAdapter::info() const
{
    TAlgorithmInfo info;
    // The empty id of this default result is what tells registerPlugin that the adapter cannot be
    // used.
    if (!m_ready)
        return info;
    info.id = ALGORITHM_ID;
    info.name = QStringLiteral("电流环 PI 适配 (KeAdapt)");
    info.description = QStringLiteral("基于实时工况数据自动适配电流环 PI 参数，输出最终参数与中间过程量（开环截止频率/"
                                      "相位裕度/等效电感）");
    info.inputs = QStringList{"phaseCurrentA", "phaseCurrentB", "phaseCurrentC", "busVoltage", "speed", "dutyCycle"};
    // The keys listed here are the ones toAlgorithmResult uses for its output series, as both take
    // them from m_schema.
    for (const SchemaField& field : m_schema)
        info.outputs << field.key;
    info.extra.insert(QStringLiteral("deployMode"), m_config.deployMode);
    info.extra.insert(QStringLiteral("algorithmType"), QStringLiteral("keadapt"));
    return info;
}

QList<TChannelRequirement> KeAdaptPluginAdapter::inputRequirements() const
{
    // These descriptors do not depend on the library, so they are available even when the adapter
    // is not ready.
    const auto requirement = [](const char* name, const char* unit, bool required, const QString& description) {
        TChannelRequirement r;
        r.name = QLatin1String(name);
        r.unit = QLatin1String(unit);
        r.required = required;
        r.description = description;
        return r;
    };
    return {requirement("phaseCurrentA", "A", true, QStringLiteral("A 相电流")),
            requirement("phaseCurrentB", "A", true, QStringLiteral("B 相电流")),
            requirement("phaseCurrentC", "A", true, QStringLiteral("C 相电流")),
            requirement("busVoltage", "V", true, QStringLiteral("母线电压")),
            requirement("speed", "rpm", false, QStringLiteral("转速（可选）")),
            requirement("dutyCycle", "", false, QStringLiteral("占空比（可选）"))};
}

QList<TParamDefinition> KeAdaptPluginAdapter::paramDefinitions() const
{
    // Descriptions for the caller: execute neither fills in a default nor clamps to a range. A
    // parameter left out of a run is simply not sent to the library.
    const auto definition = [](const char* name, const QString& displayName, const QString& unit, double value,
                               double minimum, double maximum, const QString& description) {
        TParamDefinition d;
        d.name = QLatin1String(name);
        d.displayName = displayName;
        d.unit = unit;
        d.defaultValue = value;
        d.minValue = minimum;
        d.maxValue = maximum;
        d.description = description;
        return d;
    };
    return {definition("Ld", QStringLiteral("d 轴电感"), QStringLiteral("H"), 0.005, 1e-6, 1.0,
                       QStringLiteral("d 轴电感（H）")),
            definition("Lq", QStringLiteral("q 轴电感"), QStringLiteral("H"), 0.005, 1e-6, 1.0,
                       QStringLiteral("q 轴电感（H）")),
            definition("Rs", QStringLiteral("定子电阻"), QStringLiteral("Ω"), 0.5, 1e-4, 100, QStringLiteral("定子电阻（Ω）")),
            definition("bandwidthHz", QStringLiteral("电流环带宽"), QStringLiteral("Hz"), 2000, 10, 20000,
                       QStringLiteral("期望电流环带宽（Hz）")),
            definition("polePairs", QStringLiteral("极对数"), QString(), 4, 1, 50, QStringLiteral("电机极对数"))};
}

QList<TChannelDefinition> KeAdaptPluginAdapter::outputDefinitions() const
{
    QList<TChannelDefinition> definitions;
    if (!m_ready)
        return definitions;
    // Follows the schema order, so the definition at index i describes the library's output value
    // i.
    for (const SchemaField& field : m_schema) {
        TChannelDefinition d;
        d.name = field.key;
        d.displayName = field.displayName;
        d.unit = field.unit;
        d.description = field.description;
        d.isIntermediate = field.intermediate;
        definitions << d;
    }
    return definitions;
}

// ---- runs -----------------------------------------------------------------------

QByteArray KeAdaptPluginAdapter::buildConfigJson(const QMap<QString, double>& params) const
{
    // Passes every parameter through under its own name, including names that paramDefinitions
    // does not list. The values have to be finite, which execute checks beforehand.
    QJsonObject json;
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        json.insert(it.key(), it.value());
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

// Turns the named series into one point per sample and returns the number of points; 0 means that
// the inputs cannot be used. The points are cut to the shortest series, so with lengths 100, 100,
// 80 and 100 the batch has 80 points.
int KeAdaptPluginAdapter::toInputBatch(const QMap<QString, TSeries>& inputs, QVector<TKeAdaptInputPoint>* points,
                                       double* sampleRateHz) const
{
    if (!points || !sampleRateHz)
        return 0;
    points->clear();
    *sampleRateHz = 0.0;
    // Checks for presence by code before anything is packed, since a missing channel would
    // otherwise stay at zero and look like a measurement.
    for (const QString& required : kRequired) {
        const int code = mapChannelName(required);
        const bool present = std::any_of(inputs.keyBegin(), inputs.keyEnd(),
                                         [code](const QString& name) { return mapChannelName(name) == code; });
        if (!present) {
            Logger::logWarning(QStringLiteral("[KeAdaptPluginAdapter] missing required channel '%1'").arg(required));
            return 0;
        }
    }
    int n = std::numeric_limits<int>::max();
    const TSeries* reference = nullptr;
    // A series counts with the shorter of its time stamps and its values, so indexes below n are
    // valid in both vectors of every input. The shortest series also supplies the time stamps of
    // the batch; among equals the first in key order does.
    for (const TSeries& input : inputs) {
        const int length = std::min(input.timeStampsMs.size(), input.values.size());
        if (length < n) {
            n = length;
            reference = &input;
        }
    }
    if (!reference || n < 1)
        return 0;
    const QVector<double>& times = reference->timeStampsMs;
    // Derived from the first two time stamps alone: 0.1 ms apart gives 1000 / 0.1 = 10000 Hz. With
    // a single sample, or a step that is not positive, the rate stays 0.
    if (times.size() >= 2 && times.at(1) - times.at(0) > 0.0)
        *sampleRateHz = 1000.0 / (times.at(1) - times.at(0));

    points->resize(n);
    // Zeroes every slot first, so the optional speed and duty read as 0 when no input supplies
    // them.
    std::memset(points->data(), 0, sizeof(TKeAdaptInputPoint) * size_t(n));
    for (int i = 0; i < n; ++i)
        (*points)[i].values[KEADAPT_VALUE_TIME_MS] = times.at(i);
    // The map is walked in key order. If both "ia" and "phaseCurrentA" are given, "phaseCurrentA"
    // comes later and its values stay.
    for (auto it = inputs.cbegin(); it != inputs.cend(); ++it) {
        const int code = mapChannelName(it.key());
        if (code == CHANNEL_NONE)
            continue;
        const int position = POSITION_OF_CODE[code];
        const QVector<double>& values = it.value().values;
        for (int i = 0; i < n; ++i)
            (*points)[i].values[position] = values.at(i); // a later alias of the same channel wins
    }
    return n;
}

QString KeAdaptPluginAdapter::libraryErrorText() const
{
    // The text is optional: without the export the message built around it just ends empty.
    if (!m_fn || !m_fn->getLastError)
        return QString();
    // Starts out zeroed, so a call that writes nothing yields an empty text; the terminator set
    // after the call bounds the read even if the library fills the whole buffer.
    char buffer[ERROR_BUFFER_SIZE] = {};
    int32_t length = 0;
    m_fn->getLastError(m_handle, buffer, ERROR_BUFFER_SIZE, &length);
    buffer[ERROR_BUFFER_SIZE - 1] = '\0';
    return QString::fromUtf8(buffer);
}

TAlgorithmResult KeAdaptPluginAdapter::execute(const QMap<QString, TSeries>& inputs,
                                               const QMap<QString, double>& params)
{
    if (!m_ready || !m_fn || !m_handle)
        return failedAlgorithmResult(QStringLiteral("KeAdapt adapter not ready"));
    if (inputs.isEmpty())
        return failedAlgorithmResult(QStringLiteral("KeAdapt execute: inputs is empty"));
    // A NaN or an infinity would reach the library as JSON null, which it
    // skips: the run would silently keep the previous value.
    const QString badParameter = AnalysisParameters::firstNonFinite(params);
    if (!badParameter.isEmpty())
        return failedAlgorithmResult(QStringLiteral("KeAdapt execute: parameter '%1' is not a finite number").arg(badParameter));
    // With no parameters the call is skipped and the handle keeps its configuration. The update
    // comes before the inputs are converted, so it has already been passed on when a batch is
    // refused further down.
    if (!params.isEmpty()) {
        if (!m_fn->updateConfig)
            return failedAlgorithmResult(QStringLiteral("KeAdapt execute: the library takes no parameters (KeAdaptUpdateConfig missing)"));
        const int32_t rc = m_fn->updateConfig(m_handle, buildConfigJson(params).constData());
        if (rc != KEADAPT_OK)
            return failedAlgorithmResult(QStringLiteral("KeAdaptUpdateConfig failed (rc=%1): %2").arg(rc).arg(libraryErrorText()));
    }
    QVector<TKeAdaptInputPoint> points;
    double sampleRate = 0.0;
    const int count = toInputBatch(inputs, &points, &sampleRate);
    if (count == 0)
        return failedAlgorithmResult(
            QStringLiteral("KeAdapt execute: input conversion failed (no valid points or missing required channels)"));

    // A gap in a recording (NaN) or an overflowed value would reach the
    // library's closed-form formulas and come back as NaN gains reported as
    // a success: such a batch is refused instead.
    const int badPoint = firstNonFinitePoint(points);
    if (badPoint >= 0)
        return failedAlgorithmResult(
            QStringLiteral("KeAdapt execute: input sample %1 holds a value that is not a finite number").arg(badPoint));

    // The batch only borrows the memory of points, and output below borrows that of values. Both
    // vectors have to stay alive and keep their size until toAlgorithmResult has read the output.
    const TKeAdaptInputBatch batch = {points.constData(), uint32_t(count), sampleRate};
    // One slot per schema field; valueCount tells the library how many it may fill.
    QVector<double> values(m_schema.size(), 0.0);
    TKeAdaptOutputPoint output = {0.0, uint32_t(values.size()), values.data()};
    const int32_t rc = m_fn->processBatch(m_handle, &batch, &output);
    if (rc != KEADAPT_OK)
        return failedAlgorithmResult(QStringLiteral("KeAdaptProcessBatch failed (rc=%1): %2").arg(rc).arg(libraryErrorText()));
    return toAlgorithmResult(output);
}

TAlgorithmResult KeAdaptPluginAdapter::toAlgorithmResult(const TKeAdaptOutputPoint& output) const
{
    if (output.valueCount == 0 || !output.values)
        return failedAlgorithmResult(QStringLiteral("KeAdapt output is empty"));
    TAlgorithmResult result;
    // The count is read back from the structure the library was given, so it is capped by the
    // schema, which is also the size of the buffer. A smaller count yields the first fields only.
    const int count = int(std::min<uint32_t>(output.valueCount, uint32_t(m_schema.size())));
    for (int i = 0; i < count; ++i) {
        const SchemaField& field = m_schema.at(i);
        const double value = output.values[i];
        // A run yields one value per field, so each output is a series of a single sample at the
        // time the library reported. The same value goes into extra, next to its description under
        // suffixed keys.
        TSeries series;
        series.timeStampsMs = {output.timestampMs};
        series.values = {value};
        series.unit = field.unit;
        result.outputs.insert(field.key, series);
        result.extra.insert(field.key, value);
        result.extra.insert(field.key + QStringLiteral("_isIntermediate"), field.intermediate);
        result.extra.insert(field.key + QStringLiteral("_displayName"), field.displayName);
        result.extra.insert(field.key + QStringLiteral("_unit"), field.unit);
    }
    result.success = true;
    return result;
}

void KeAdaptPluginAdapter::reset()
{
    // Does nothing when the adapter is not ready or the library has no reset export. The handle
    // itself is kept, so the adapter can run again at once.
    if (!m_ready || !m_fn || !m_fn->reset || !m_handle)
        return;
    m_fn->reset(m_handle);
    Logger::logInfo(QStringLiteral("[KeAdaptPluginAdapter] reset: state cleared (re-converge from zero)"));
}
