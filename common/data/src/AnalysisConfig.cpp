/*
 * Holds the analyses of one recording, with their annotations, channel view settings and current
 * selection, and stores them as JSON in a side file next to the data. Annotation and channel edits
 * go to the current analysis, stamp its update time, raise the dirty flag and then emit a signal.
 * toJson() and fromJson() convert the whole state through the records' own conversions, and load()
 * and save() wrap them with file access. Loading also raises the two id counters past the ids it
 * finds, so new annotations do not reuse them. A remembered path and stamp link a save to the file
 * last read or written.
 */
#include "data/AnalysisConfig.h"

#include "data/XcpData.h"
#include "foundation/ConfigBackup.h"
#include "foundation/Logger.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUuid>

#include <climits>

const QString AnalysisConfig::DEFAULT_ANALYSIS_ID = QStringLiteral("default");
const QString AnalysisConfig::DEFAULT_ANALYSIS_NAME = QStringLiteral("默认分析");

namespace {

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// The reading rules of the document: a value of the wrong JSON type reads like
// a missing one.
QString readString(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

double readDouble(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isDouble() ? value.toDouble() : 0.0;
}

// The caller picks the fallback: a channel without "visible" counts as shown, while an analysis
// without "isDefault" counts as not default.
bool readBool(const QJsonObject& object, const char* key, bool missing)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isBool() ? value.toBool() : missing;
}

// Through a variant, so that a numeric string gives its number.
qint64 readInt64(const QJsonObject& object, const char* key)
{
    // A missing key turns into an invalid variant, which converts to 0, so absent time stamps read
    // as 0.
    return object.value(QLatin1String(key)).toVariant().toLongLong();
}

QJsonArray readArray(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isArray() ? value.toArray() : QJsonArray();
}

QJsonObject readObject(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isObject() ? value.toObject() : QJsonObject();
}

// A missing or malformed colour text gives a QColor whose isValid() is false.
QColor readColor(const QJsonObject& object, const char* key) { return QColor(readString(object, key)); }

// The number after the first four characters of an id ("ann_7" -> 7), 0 when
// there is none.
int idNumber(const QString& id)
{
    // The prefix is skipped, not compared. Short ids and ids with other text after it fail the
    // conversion and give 0, which leaves a counter that starts at 1 where it is.
    bool ok = false;
    const int number = id.mid(4).toInt(&ok);
    return ok ? number : 0;
}

// Moves a counter past a number taken from an id; never lowers it.
void raisePast(int& counter, int number)
{
    // With the counter at 3, number 7 moves it to 8 and number 2 leaves it at 3. The INT_MAX case
    // avoids a signed overflow in number + 1.
    if (number >= counter)
        counter = number == INT_MAX ? INT_MAX : number + 1;
}

// The position of the first record with that id, or -1.
template <class Record>
int indexOfId(const QList<Record>& records, const QString& id)
{
    for (int i = 0; i < records.size(); ++i) {
        if (records.at(i).id == id)
            return i;
    }
    return -1;
}

// A copy of the first record with that id in the analysis, else the default record.
template <class Record>
Record recordWithId(const AnalysisEntry* entry, QList<Record> AnalysisEntry::*records, const QString& id)
{
    // The member pointer lets points and segments share this lookup. A null entry is treated like
    // an unknown id, so callers need no check of their own.
    const int index = entry ? indexOfId(entry->*records, id) : -1;
    return index >= 0 ? (entry->*records).at(index) : Record();
}

QString takeNumber(const char* prefix, int& counter)
{
    // The id uses the counter before it moves on: a counter at 1 yields "ann_1" and is left at 2.
    const QString id = QLatin1String(prefix) + QString::number(counter);
    if (counter < INT_MAX)
        ++counter;
    return id;
}

} // namespace

// ---- records -------------------------------------------------------------

QJsonObject AnnotationPoint::toJson() const
{
    // The colour is stored as #rrggbb, the form that readColor() parses; its alpha is not part of
    // that text.
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("time"), time},
                       {QStringLiteral("description"), description},
                       {QStringLiteral("color"), color.name()},
                       {QStringLiteral("createdAt"), createdAt}};
}

AnnotationPoint AnnotationPoint::fromJson(const QJsonObject& object)
{
    AnnotationPoint point;
    point.id = readString(object, "id");
    point.time = readDouble(object, "time");
    point.description = readString(object, "description");
    point.color = readColor(object, "color");
    point.createdAt = readInt64(object, "createdAt");
    return point;
}

QJsonObject AnnotationSegment::toJson() const
{
    QJsonArray channels;
    for (const QString& channel : visibleChannels)
        channels.append(channel);
    const QJsonObject rect{{QStringLiteral("x"), viewRect.x()},
                           {QStringLiteral("y"), viewRect.y()},
                           {QStringLiteral("width"), viewRect.width()},
                           {QStringLiteral("height"), viewRect.height()}};
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("description"), description},
                       {QStringLiteral("startTime"), startTime},
                       {QStringLiteral("endTime"), endTime},
                       {QStringLiteral("baseTime"), baseTime},
                       {QStringLiteral("viewRect"), rect},
                       {QStringLiteral("visibleChannels"), channels}};
}

AnnotationSegment AnnotationSegment::fromJson(const QJsonObject& object)
{
    AnnotationSegment segment;
    segment.id = readString(object, "id");
    segment.name = readString(object, "name");
    segment.description = readString(object, "description");
    segment.startTime = readDouble(object, "startTime");
    segment.endTime = readDouble(object, "endTime");
    segment.baseTime = readInt64(object, "baseTime");
    // The rectangle is nested under its own key. If neither key holds an object, the four reads
    // below find nothing and the result is a zero rectangle.
    QJsonObject rect = readObject(object, "viewRect");
    if (rect.isEmpty())
        rect = readObject(object, "eventRect"); // the key of earlier files
    segment.viewRect = QRectF(readDouble(rect, "x"), readDouble(rect, "y"), readDouble(rect, "width"),
                              readDouble(rect, "height"));
    for (const QJsonValue& channel : readArray(object, "visibleChannels"))
        segment.visibleChannels << channel.toString();
    return segment;
}

QJsonObject ChannelViewConfig::toJson() const
{
    return QJsonObject{{QStringLiteral("visible"), visible}, {QStringLiteral("color"), color.name()}};
}

ChannelViewConfig ChannelViewConfig::fromJson(const QJsonObject& object)
{
    ChannelViewConfig config;
    config.visible = readBool(object, "visible", true);
    config.color = readColor(object, "color");
    return config;
}

QJsonObject AnalysisEntry::toJson() const
{
    QJsonArray points;
    for (const AnnotationPoint& point : annotationPoints)
        points.append(point.toJson());
    QJsonArray segments;
    for (const AnnotationSegment& segment : annotationSegments)
        segments.append(segment.toJson());
    // Keyed by channel name instead of listed in an array, so a channel has at most one setting
    // and the names need no field inside the value.
    QJsonObject channels;
    for (auto it = channelConfigs.cbegin(); it != channelConfigs.cend(); ++it)
        channels.insert(it.key(), it.value().toJson());
    // "annotations" and "events" repeat the arrays under the keys that earlier
    // versions read.
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("isDefault"), isDefault},
                       {QStringLiteral("createdAt"), createdAt},
                       {QStringLiteral("updatedAt"), updatedAt},
                       {QStringLiteral("annotationPoints"), points},
                       {QStringLiteral("annotations"), points},
                       {QStringLiteral("annotationSegments"), segments},
                       {QStringLiteral("events"), segments},
                       {QStringLiteral("channelConfigs"), channels}};
}

AnalysisEntry AnalysisEntry::fromJson(const QJsonObject& object)
{
    AnalysisEntry entry;
    entry.id = readString(object, "id");
    entry.name = readString(object, "name");
    entry.isDefault = readBool(object, "isDefault", false);
    entry.createdAt = readInt64(object, "createdAt");
    entry.updatedAt = readInt64(object, "updatedAt");
    // The older key is read only when the newer one is missing or empty. The two arrays are never
    // merged, because toJson() writes the same points under both and merging would double them.
    QJsonArray points = readArray(object, "annotationPoints");
    if (points.isEmpty())
        points = readArray(object, "annotations");
    // An element that is not an object becomes an empty one and still yields a record, filled with
    // the fallback values of the readers.
    for (const QJsonValue& point : points)
        entry.annotationPoints.append(AnnotationPoint::fromJson(point.toObject()));
    // Same rule as for the points: "events" serves only as a substitute for a missing or empty
    // "annotationSegments".
    QJsonArray segments = readArray(object, "annotationSegments");
    if (segments.isEmpty())
        segments = readArray(object, "events");
    for (const QJsonValue& segment : segments)
        entry.annotationSegments.append(AnnotationSegment::fromJson(segment.toObject()));
    const QJsonObject channels = readObject(object, "channelConfigs");
    for (auto it = channels.constBegin(); it != channels.constEnd(); ++it)
        entry.channelConfigs.insert(it.key(), ChannelViewConfig::fromJson(it.value().toObject()));
    return entry;
}

// ---- the configuration ----------------------------------------------------

AnalysisConfig::AnalysisConfig(QObject* parent) : QObject(parent), m_currentAnalysisId(DEFAULT_ANALYSIS_ID)
{
    // So that the records travel through queued connections and signal spies.
    static const bool registered = (qRegisterMetaType<AnnotationPoint>("AnnotationPoint"),
                                    qRegisterMetaType<AnnotationSegment>("AnnotationSegment"), true);
    Q_UNUSED(registered)
    ensureDefaultAnalysis();
}

AnalysisConfig::~AnalysisConfig() = default;

void AnalysisConfig::setDirty(bool dirty)
{
    // Listeners hear of real changes only; setting the present value again is silent.
    if (m_dirty == dirty)
        return;
    m_dirty = dirty;
    emit dirtyChanged(dirty);
}

// Meant for edits of an entry that is already in the list; the pointer is used unchecked, so
// callers look the entry up first.
void AnalysisConfig::touch(AnalysisEntry* entry)
{
    entry->updatedAt = nowMs();
    markDirty();
}

void AnalysisConfig::markDirty()
{
    // The signal marks the step from clean to dirty, so a series of edits emits it once until the
    // flag is cleared again.
    if (m_dirty)
        return;
    m_dirty = true;
    emit dirtyChanged(true);
}

// The entries are held through unique_ptr, so the returned pointer stays valid while other
// analyses are added or removed. It ends with its own entry, and with clear() or fromJson(), which
// drop the whole list.
AnalysisEntry* AnalysisConfig::findAnalysis(const QString& id)
{
    for (const auto& entry : m_analyses) {
        if (entry->id == id)
            return entry.get();
    }
    return nullptr;
}

const AnalysisEntry* AnalysisConfig::findAnalysis(const QString& id) const
{
    // Casting const away is sound here because the other overload only reads the list; the result
    // becomes const again on return.
    return const_cast<AnalysisConfig*>(this)->findAnalysis(id);
}

bool AnalysisConfig::setCurrentAnalysis(const QString& id)
{
    // An unknown id leaves the selection alone. A known one is announced even if it was already
    // current, and the dirty flag is not raised by a mere switch.
    if (!findAnalysis(id))
        return false;
    m_currentAnalysisId = id;
    emit currentAnalysisChanged(id);
    return true;
}

// The list is a snapshot, but its pointers refer to the live entries, which this object still
// owns.
QList<AnalysisEntry*> AnalysisConfig::allAnalyses()
{
    QList<AnalysisEntry*> result;
    for (const auto& entry : m_analyses)
        result << entry.get();
    return result;
}

QList<const AnalysisEntry*> AnalysisConfig::allAnalyses() const
{
    QList<const AnalysisEntry*> result;
    for (const auto& entry : m_analyses)
        result << entry.get();
    return result;
}

QStringList AnalysisConfig::analysisNames() const
{
    QStringList names;
    for (const auto& entry : m_analyses)
        names << entry->name;
    return names;
}

QString AnalysisConfig::generateAnalysisId()
{
    // The first eight characters of a UUID's text are its first group of hex digits, so the cut
    // falls just before the first hyphen.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
}

QString AnalysisConfig::createAnalysis(const QString& name, bool makeCurrent)
{
    auto entry = std::make_unique<AnalysisEntry>();
    entry->id = generateAnalysisId();
    entry->name = name;
    // One clock reading serves both fields, so a new analysis has equal creation and update times.
    entry->createdAt = entry->updatedAt = nowMs();
    // Copied before the move below, which leaves entry null.
    const QString id = entry->id;
    m_analyses.push_back(std::move(entry));
    markDirty();
    // The selection changes before analysisCreated goes out, so a slot on that signal already
    // finds the new analysis current.
    if (makeCurrent)
        m_currentAnalysisId = id;
    emit analysisCreated(id, name);
    logInfo(QStringLiteral("[AnalysisConfig] Created analysis: %1 (%2)").arg(id, name));
    return id;
}

bool AnalysisConfig::deleteAnalysis(const QString& id)
{
    // The default analysis has to stay, because deleting the current analysis falls back to its
    // id.
    if (id == DEFAULT_ANALYSIS_ID) {
        logWarning(QStringLiteral("[AnalysisConfig] Cannot delete default analysis"));
        return false;
    }
    for (auto it = m_analyses.begin(); it != m_analyses.end(); ++it) {
        if ((*it)->id != id)
            continue;
        // Kept for the log line, since the erase destroys the entry.
        const QString name = (*it)->name;
        m_analyses.erase(it);
        markDirty();
        // The selection moves to the default before analysisDeleted is emitted, so its listeners
        // no longer find the deleted id as the current one.
        if (m_currentAnalysisId == id) {
            m_currentAnalysisId = DEFAULT_ANALYSIS_ID;
            emit currentAnalysisChanged(DEFAULT_ANALYSIS_ID);
        }
        emit analysisDeleted(id);
        logInfo(QStringLiteral("[AnalysisConfig] Deleted analysis: %1 (%2)").arg(id, name));
        return true;
    }
    return false;
}

bool AnalysisConfig::renameAnalysis(const QString& id, const QString& newName)
{
    AnalysisEntry* entry = findAnalysis(id);
    if (!entry)
        return false;
    entry->name = newName;
    touch(entry);
    emit analysisRenamed(id, newName);
    return true;
}

// Also selects the new entry, replacing whatever current id was set. It does not raise the dirty
// flag, so a fresh configuration starts clean.
void AnalysisConfig::appendDefaultAnalysis()
{
    auto entry = std::make_unique<AnalysisEntry>();
    entry->id = DEFAULT_ANALYSIS_ID;
    entry->name = DEFAULT_ANALYSIS_NAME;
    entry->isDefault = true;
    entry->createdAt = entry->updatedAt = nowMs();
    m_analyses.push_back(std::move(entry));
    m_currentAnalysisId = DEFAULT_ANALYSIS_ID;
}

void AnalysisConfig::ensureDefaultAnalysis()
{
    // Acts on an empty list only; existing analyses and the selection are left as they are.
    if (m_analyses.empty())
        appendDefaultAnalysis();
}

void AnalysisConfig::clear()
{
    // The analyses go first, because ensureDefaultAnalysis() adds its entry only to an empty list.
    // The source fields, the side file path and the remembered stamp are kept.
    m_analyses.clear();
    m_currentAnalysisId = DEFAULT_ANALYSIS_ID;
    m_dirty = false;
    m_nextPointNumber = 1;
    m_nextSegmentNumber = 1;
    m_configReference = QJsonObject();
    m_derivedChannels = QJsonObject();
    ensureDefaultAnalysis();
}

// The counter belongs to the whole configuration, not to one analysis, so points in different
// analyses draw from the same sequence. Removing a point does not give its number back.
QString AnalysisConfig::generateAnnotationPointId() { return takeNumber("ann_", m_nextPointNumber); }

QString AnalysisConfig::generateAnnotationSegmentId() { return takeNumber("seg_", m_nextSegmentNumber); }

// ---- annotation points -----------------------------------------------------

QString AnalysisConfig::addAnnotationPoint(double time, const QString& description, const QColor& color)
{
    // Without a current analysis nothing is stored, no number is used up, and the caller gets an
    // empty id.
    AnalysisEntry* entry = currentAnalysis();
    if (!entry)
        return QString();
    AnnotationPoint point;
    point.id = generateAnnotationPointId();
    point.time = time;
    point.description = description;
    point.color = color;
    point.createdAt = nowMs();
    entry->annotationPoints.append(point);
    // Set from the point's own time instead of through touch(), so that creation of the point and
    // update of the analysis carry the same value.
    entry->updatedAt = point.createdAt;
    markDirty();
    emit annotationPointAdded(point);
    logDebug(QStringLiteral("[AnalysisConfig] Added annotation point: %1 at time %2").arg(point.id).arg(time));
    return point.id;
}

bool AnalysisConfig::removeAnnotationPoint(const QString& id)
{
    AnalysisEntry* entry = currentAnalysis();
    // The search covers the current analysis only; an id that belongs to another analysis returns
    // false and changes nothing.
    const int index = entry ? indexOfId(entry->annotationPoints, id) : -1;
    if (index < 0)
        return false;
    entry->annotationPoints.removeAt(index);
    touch(entry);
    emit annotationPointRemoved(id);
    return true;
}

bool AnalysisConfig::updateAnnotationPoint(const QString& id, const QString& description)
{
    AnalysisEntry* entry = currentAnalysis();
    const int index = entry ? indexOfId(entry->annotationPoints, id) : -1;
    if (index < 0)
        return false;
    // A reference into the stored list, so the assignment edits the record in place. Only the
    // description changes; time, colour and creation time stay.
    AnnotationPoint& point = entry->annotationPoints[index];
    point.description = description;
    touch(entry);
    emit annotationPointUpdated(point);
    return true;
}

AnnotationPoint AnalysisConfig::getAnnotationPoint(const QString& id) const
{
    // An unknown id gives a default record, not an error, so a caller that must tell the two apart
    // compares the id of the result.
    return recordWithId(currentAnalysis(), &AnalysisEntry::annotationPoints, id);
}

QList<AnnotationPoint> AnalysisConfig::getAllAnnotationPoints() const
{
    const AnalysisEntry* entry = currentAnalysis();
    // Returned by value: changing the returned list does not reach the stored points, so edits
    // have to go through the add, update and remove methods.
    return entry ? entry->annotationPoints : QList<AnnotationPoint>();
}

int AnalysisConfig::annotationPointCount() const
{
    const AnalysisEntry* entry = currentAnalysis();
    return entry ? entry->annotationPoints.size() : 0;
}

// ---- annotation segments ---------------------------------------------------

QString AnalysisConfig::addAnnotationSegment(const QString& name, double startTime, double endTime,
                                             const QRectF& viewRect, const QStringList& visibleChannels,
                                             qint64 baseTime)
{
    AnalysisEntry* entry = currentAnalysis();
    if (!entry) {
        logError(QStringLiteral("[AnalysisConfig::addAnnotationSegment] currentAnalysis() returned nullptr"));
        return QString();
    }
    logDebug(QStringLiteral("[AnalysisConfig::addAnnotationSegment] entry=%1, currentAnalysisId=%2, existingSegments=%3")
                 .arg(quintptr(entry))
                 .arg(m_currentAnalysisId)
                 .arg(entry->annotationSegments.size()));
    AnnotationSegment segment;
    segment.id = generateAnnotationSegmentId();
    segment.name = name;
    segment.startTime = startTime;
    segment.endTime = endTime;
    // Zero or a negative value means that the caller has no base time, and the present moment is
    // used.
    segment.baseTime = baseTime > 0 ? baseTime : nowMs();
    segment.viewRect = viewRect;
    segment.visibleChannels = visibleChannels;
    entry->annotationSegments.append(segment);
    entry->updatedAt = segment.baseTime;
    markDirty();
    logDebug(QStringLiteral("[AnalysisConfig::addAnnotationSegment] After append, segments count=%1")
                 .arg(entry->annotationSegments.size()));
    // Emitted after the append, so a slot that asks for the segments already finds the new one
    // among them.
    emit annotationSegmentAdded(segment);
    logInfo(QStringLiteral("[AnalysisConfig] Added annotation segment: %1 (%2)").arg(segment.id, name));
    return segment.id;
}

bool AnalysisConfig::removeAnnotationSegment(const QString& id)
{
    AnalysisEntry* entry = currentAnalysis();
    const int index = entry ? indexOfId(entry->annotationSegments, id) : -1;
    if (index < 0)
        return false;
    entry->annotationSegments.removeAt(index);
    touch(entry);
    emit annotationSegmentRemoved(id);
    return true;
}

bool AnalysisConfig::updateAnnotationSegment(const QString& id, const AnnotationSegment& segment)
{
    AnalysisEntry* entry = currentAnalysis();
    const int index = entry ? indexOfId(entry->annotationSegments, id) : -1;
    if (index < 0)
        return false;
    // The whole record is replaced, its id included. The passed segment must therefore carry the
    // same id, or later lookups by the old one will not find it.
    entry->annotationSegments[index] = segment;
    touch(entry);
    emit annotationSegmentUpdated(segment);
    return true;
}

AnnotationSegment AnalysisConfig::getAnnotationSegment(const QString& id) const
{
    return recordWithId(currentAnalysis(), &AnalysisEntry::annotationSegments, id);
}

QList<AnnotationSegment> AnalysisConfig::getAllAnnotationSegments() const
{
    const AnalysisEntry* entry = currentAnalysis();
    return entry ? entry->annotationSegments : QList<AnnotationSegment>();
}

int AnalysisConfig::annotationSegmentCount() const
{
    const AnalysisEntry* entry = currentAnalysis();
    return entry ? entry->annotationSegments.size() : 0;
}

// ---- channel view settings -------------------------------------------------

void AnalysisConfig::setChannelConfig(const QString& channel, const ChannelViewConfig& config)
{
    AnalysisEntry* entry = currentAnalysis();
    if (!entry)
        return;
    // Inserting under an existing name replaces the earlier setting as a whole, visibility and
    // colour together.
    entry->channelConfigs.insert(channel, config);
    touch(entry);
    emit channelConfigChanged(channel);
}

ChannelViewConfig AnalysisConfig::getChannelConfig(const QString& channel) const
{
    const AnalysisEntry* entry = currentAnalysis();
    // A channel without a stored setting gets the default one, and the lookup does not add it to
    // the map.
    return entry ? entry->channelConfigs.value(channel, ChannelViewConfig()) : ChannelViewConfig();
}

void AnalysisConfig::setAllChannelConfigs(const QMap<QString, ChannelViewConfig>& configs)
{
    AnalysisEntry* entry = currentAnalysis();
    if (!entry)
        return;
    // Replaces the map instead of merging into it: channels absent from configs lose their stored
    // settings.
    entry->channelConfigs = configs;
    touch(entry);
}

QMap<QString, ChannelViewConfig> AnalysisConfig::getAllChannelConfigs() const
{
    const AnalysisEntry* entry = currentAnalysis();
    return entry ? entry->channelConfigs : QMap<QString, ChannelViewConfig>();
}

// ---- configuration reference -----------------------------------------------

void AnalysisConfig::setConfigReference(const QJsonObject& reference)
{
    m_configReference = reference;
    // Announced like every other change, so that the data set knows its
    // analysis section must be written again.
    markDirty();
}

void AnalysisConfig::setDerivedChannels(const QJsonObject& channels)
{
    // Setting equal content is not a change, so handing over the same derived channels repeatedly
    // does not make a clean configuration dirty.
    if (channels == m_derivedChannels)
        return;
    m_derivedChannels = channels;
    markDirty();
}

bool AnalysisConfig::hasConfigReference() const
{
    // Other keys alone do not count as a reference; "configId" has to be present.
    return !m_configReference.isEmpty() && m_configReference.contains(QStringLiteral("configId"));
}

// ---- JSON --------------------------------------------------------------------

QJsonObject AnalysisConfig::toJson() const
{
    QJsonArray analyses;
    for (const auto& entry : m_analyses)
        analyses.append(entry->toJson());
    // "updatedAt" is the moment of this call, so two conversions of the same state can differ in
    // that field. fromJson() reads neither it nor "version".
    QJsonObject object{{QStringLiteral("version"), 1},
                       {QStringLiteral("sourceDataId"), m_sourceDataId},
                       {QStringLiteral("sourceFile"), m_sourceFilePath},
                       {QStringLiteral("updatedAt"), nowMs()},
                       {QStringLiteral("analyses"), analyses},
                       {QStringLiteral("currentAnalysisId"), m_currentAnalysisId}};
    // Empty objects are left out; fromJson() reads the missing key as an empty object, so the
    // result after loading is the same.
    if (!m_configReference.isEmpty())
        object.insert(QStringLiteral("configReference"), m_configReference);
    if (!m_derivedChannels.isEmpty())
        object.insert(QStringLiteral("derivedChannels"), m_derivedChannels);
    return object;
}

// With the point counter at 1 and the ids "ann_3" and "ann_9", it goes to 4 and then 10, so the
// next new point is "ann_10". The order of the ids does not matter.
void AnalysisConfig::raiseCounters(const AnalysisEntry& entry)
{
    for (const AnnotationPoint& point : entry.annotationPoints)
        raisePast(m_nextPointNumber, idNumber(point.id));
    for (const AnnotationSegment& segment : entry.annotationSegments)
        raisePast(m_nextSegmentNumber, idNumber(segment.id));
}

// Replaces the analyses and reads missing values as fallbacks, so it has no failing case and
// returns true. The id counters are only raised, not reset; clear() is what sets them back to 1.
bool AnalysisConfig::fromJson(const QJsonObject& object)
{
    m_analyses.clear();
    m_sourceDataId = readString(object, "sourceDataId");
    m_sourceFilePath = readString(object, "sourceFile");
    for (const QJsonValue& value : readArray(object, "analyses")) {
        auto entry = std::make_unique<AnalysisEntry>(AnalysisEntry::fromJson(value.toObject()));
        // Has to run before the move, after which entry is null.
        raiseCounters(*entry);
        m_analyses.push_back(std::move(entry));
    }
    m_currentAnalysisId = readString(object, "currentAnalysisId");
    // An empty list gets the default analysis, which also overrides the id just read. With
    // analyses present, an empty id selects the first of them.
    if (m_analyses.empty())
        appendDefaultAnalysis();
    else if (m_currentAnalysisId.isEmpty())
        m_currentAnalysisId = m_analyses.front()->id;
    m_configReference = readObject(object, "configReference");
    m_derivedChannels = readObject(object, "derivedChannels");
    // The state now matches its source, so there is nothing to save yet.
    m_dirty = false;
    return true;
}

// ---- side file ---------------------------------------------------------------

QString AnalysisConfig::configFilePathForData(const QString& dataFilePath)
{
    static const QString suffix = QStringLiteral(".xcpdata");
    // "run1.xcpdata" and "run1.XCPDATA" both lead to "run1.json", while "run1.csv" keeps its
    // ending and becomes "run1.csv.json".
    if (dataFilePath.endsWith(suffix, Qt::CaseInsensitive))
        return dataFilePath.left(dataFilePath.size() - suffix.size()) + QStringLiteral(".json");
    return dataFilePath + QStringLiteral(".json");
}

bool AnalysisConfig::hasConfigFile(const QString& dataFilePath)
{
    return QFileInfo::exists(configFilePathForData(dataFilePath));
}

bool AnalysisConfig::exists() const { return !m_configFilePath.isEmpty() && QFileInfo::exists(m_configFilePath); }

bool AnalysisConfig::load(const QString& path)
{
    // A side file damaged by an interrupted write is put back from its backup.
    if (QFileInfo::exists(path) || QFileInfo::exists(ConfigBackup::bakFilePath(path)))
        ConfigBackup::checkAndRepair(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logWarning(QStringLiteral("[AnalysisConfig] Cannot open file: %1").arg(path));
        return false;
    }
    // Taken before the content is read, so the stamp cannot describe a later state of the file
    // than the one loaded. save() passes it on when it writes to the same path.
    const userfile::Stamp stamp = userfile::stampOf(path);
    const QByteArray content = file.readAll();
    file.close();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    // Up to here no member has changed, so a file that cannot be opened or parsed leaves the
    // configuration in memory as it was.
    if (error.error != QJsonParseError::NoError) {
        logError(QStringLiteral("[AnalysisConfig] JSON parse error: %1").arg(error.errorString()));
        return false;
    }
    m_configFilePath = path;
    m_knownPath = path;
    m_knownStamp = stamp;
    // A valid document whose root is not an object gives an empty object here, and so a
    // configuration with just the default analysis.
    fromJson(document.object());
    logInfo(QStringLiteral("[AnalysisConfig] Loaded: %1, analyses=%2, annotationPoints=%3, annotationSegments=%4")
                .arg(path)
                .arg(analysisCount())
                .arg(annotationPointCount())
                .arg(annotationSegmentCount()));
    return true;
}

bool AnalysisConfig::save(const QString& path)
{
    if (m_readOnly) {
        logWarning(QStringLiteral("[AnalysisConfig] Cannot save: config is read-only"));
        return false;
    }
    // Written beside the old file and renamed into place, so that a failed
    // write leaves the old side file as it was.
    const userfile::Leave leave = m_knownStamp.exists && m_knownPath == path ? userfile::Leave::document(m_knownStamp)
                                                                              : userfile::Leave::newFile();
    // After loading a.json, a save to a.json passes the remembered stamp, while a save to b.json
    // asks for a new file. Once that has succeeded, b.json is the known path and the next save
    // there passes its stamp.
    const userfile::Result written = ConfigBackup::safeWriteJson(path, QJsonDocument(toJson()), leave);
    if (!written.ok()) {
        logError(QStringLiteral("[AnalysisConfig] Cannot save: %1").arg(written.describe()));
        return false;
    }
    // Updated only after a successful write: a failed one keeps the old path and stamp and leaves
    // the dirty flag set, so the save can be tried again.
    m_knownPath = path;
    m_knownStamp = written.stamp;
    m_configFilePath = path;
    m_dirty = false;
    logInfo(QStringLiteral("[AnalysisConfig] Saved: %1").arg(path));
    return true;
}

bool AnalysisConfig::save()
{
    // The path comes from an earlier load or save, or from loadForData(); a configuration without
    // one has to use the overload that takes a path.
    if (m_configFilePath.isEmpty()) {
        logError(QStringLiteral("[AnalysisConfig] Cannot save: no file path set"));
        return false;
    }
    return save(m_configFilePath);
}

AnalysisConfig* AnalysisConfig::loadForData(const QString& dataFilePath, QObject* parent)
{
    const QString sidePath = configFilePathForData(dataFilePath);
    auto* config = new AnalysisConfig(parent);
    // Both paths are set before loading, so a configuration whose side file is absent or
    // unreadable still knows where save() should write. When a side file loads, its "sourceFile"
    // value replaces the path given here.
    config->setSourceFilePath(dataFilePath);
    config->setConfigFilePath(sidePath);
    if (QFileInfo::exists(sidePath)) {
        if (!config->load(sidePath))
            logWarning(QStringLiteral("[AnalysisConfig] Failed to load config, using default: %1").arg(sidePath));
    } else {
        logInfo(QStringLiteral("[AnalysisConfig] No config file found, using default: %1").arg(dataFilePath));
    }
    // Returned even if loading failed, then with the default analysis from the constructor. The
    // parent owns the object; with a null parent the caller has to delete it.
    return config;
}

// Takes just visibility and colour from the channels, under the same map keys, in the form that
// setAllChannelConfigs() accepts.
QMap<QString, ChannelViewConfig> AnalysisConfig::channelConfigsOf(const QMap<QString, XcpChannelData>& channels)
{
    QMap<QString, ChannelViewConfig> configs;
    for (auto it = channels.constBegin(); it != channels.constEnd(); ++it) {
        ChannelViewConfig config;
        config.visible = it->visible;
        config.color = it->color;
        configs.insert(it.key(), config);
    }
    return configs;
}
