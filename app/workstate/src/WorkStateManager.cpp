/*
 * Holds the work states in a map, loads them in the constructor and rewrites the complete map
 * after every save or clear. Each write passes along the stamp of the file as last seen; when the
 * disk no longer matches it, the file is read again, the keys changed or removed here are applied
 * on top and the write gets a second try. Reader and writer share one field order, so a change to
 * one needs the same change in the other and a new format version.
 */
#include "workstate/WorkStateManager.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QBuffer>
#include <QStandardPaths>

#include <cmath>

namespace {

// Set on both the writing and the reading stream, because the encoding of Qt types depends on the
// stream version; changing it could make existing files unreadable.
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_5_13;

// Pen styles a file may name; anything else (a damaged byte) draws solid.
Qt::PenStyle penStyleOf(qint32 number)
{
    // Relies on the pen styles being numbered without gaps from NoPen (0) to CustomDashLine (6): 7
    // or -1 becomes a solid line, 2 stays DashLine.
    if (number < Qt::NoPen || number > Qt::CustomDashLine) return Qt::SolidLine;
    return static_cast<Qt::PenStyle>(number);
}

void writeEntry(QDataStream& out, const QString& key, const ProjectWorkState& state)
{
    out << key << state.dataId << state.mainXMin << state.mainXMax << state.mainYMin << state.mainYMax
        << state.detailVisible << state.detailXMin << state.detailXMax << state.detailYMin << state.detailYMax;
    out << qint32(state.waveformStyles.size());
    for (auto it = state.waveformStyles.constBegin(); it != state.waveformStyles.constEnd(); ++it)
        out << it.key() << it.value().color << qint32(it.value().lineStyle) << it.value().width;
}

// One entry; false when the stream failed inside it (the entry is then not whole).
bool readEntry(QDataStream& in, qint32 version, QString* key, ProjectWorkState* state)
{
    in >> *key >> state->dataId >> state->mainXMin >> state->mainXMax >> state->mainYMin >> state->mainYMax
        >> state->detailVisible >> state->detailXMin >> state->detailXMax >> state->detailYMin >> state->detailYMax;
    // A version 1 entry ends here, so its style map stays empty; reading on would take the next
    // project's name for a style count.
    if (version < 2 || in.status() != QDataStream::Ok) return in.status() == QDataStream::Ok;
    quint32 styleCount = 0;
    in >> styleCount;
    // The status test bounds a damaged count: the loop ends at the first read past the data,
    // however large the number.
    for (quint32 i = 0; i < styleCount && in.status() == QDataStream::Ok; ++i) {
        QString channel;
        QColor color;
        qint32 penStyle = Qt::SolidLine;
        double width = 0.0;
        in >> channel >> color >> penStyle >> width;
        if (in.status() != QDataStream::Ok) break;
        state->waveformStyles.insert(channel, WorkStateStyle{color, penStyleOf(penStyle), width});
    }
    return in.status() == QDataStream::Ok;
}

} // namespace

const char* const WorkStateManager::FILE_NAME = "workstates.dat";
WorkStateManager* WorkStateManager::s_instance = nullptr;

bool ProjectWorkState::operator==(const ProjectWorkState& other) const
{
    return dataId == other.dataId && mainXMin == other.mainXMin && mainXMax == other.mainXMax &&
           mainYMin == other.mainYMin && mainYMax == other.mainYMax && detailVisible == other.detailVisible &&
           detailXMin == other.detailXMin && detailXMax == other.detailXMax && detailYMin == other.detailYMin &&
           detailYMax == other.detailYMax && waveformStyles == other.waveformStyles;
}

bool isValidWorkStateRange(double lower, double upper)
{
    return std::isfinite(lower) && std::isfinite(upper) && lower < upper;
}

WorkStateManager* WorkStateManager::instance()
{
    if (!s_instance) s_instance = new WorkStateManager;
    return s_instance;
}

WorkStateManager::WorkStateManager(QObject* parent) : QObject(parent)
{
    loadFromFile();
}

WorkStateManager::WorkStateManager(const QString& filePath, QObject* parent) : QObject(parent), m_filePath(filePath)
{
    loadFromFile();
}

WorkStateManager::~WorkStateManager()
{
    saveToFile();
    // Lets a later instance() create a new manager instead of returning the deleted one.
    if (s_instance == this) s_instance = nullptr;
}

QString WorkStateManager::getWorkStateFilePath() const
{
    if (!m_filePath.isEmpty()) return m_filePath;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + QLatin1String(FILE_NAME);
}

ProjectWorkState WorkStateManager::loadProjectWorkState(const QString& projectKey) const
{
    // An unknown project gives a default state with an empty data id and 0 to 0 ranges, which
    // isValidWorkStateRange rejects.
    return m_states.value(projectKey);
}

bool WorkStateManager::saveProjectWorkState(const QString& projectKey, const ProjectWorkState& state)
{
    m_states.insert(projectKey, state);
    m_changedKeys.insert(projectKey);
    // A key is in one of the two sets at most: mergeFromDisk applies removals last, so a stale
    // entry here would delete the state just saved.
    m_removedKeys.remove(projectKey);
    return saveToFile();
}

bool WorkStateManager::clearProjectWorkState(const QString& projectKey)
{
    m_states.remove(projectKey);
    // Recorded even when the key is unknown here, since another instance may have written it and a
    // merge must drop it as well.
    m_removedKeys.insert(projectKey);
    m_changedKeys.remove(projectKey);
    return saveToFile();
}

void WorkStateManager::write(QIODevice* device, const QMap<QString, ProjectWorkState>& states)
{
    QDataStream out(device);
    out.setVersion(kStreamVersion);
    out << FORMAT_VERSION << qint32(states.size());
    for (auto it = states.constBegin(); it != states.constEnd(); ++it) writeEntry(out, it.key(), it.value());
}

bool WorkStateManager::read(QIODevice* device, QMap<QString, ProjectWorkState>* states)
{
    QDataStream in(device);
    in.setVersion(kStreamVersion);
    qint32 version = 0;
    in >> version;
    if (in.status() != QDataStream::Ok) return false;
    if (version < OLDEST_FORMAT_VERSION || version > FORMAT_VERSION) {
        qWarning() << "Unsupported work state file version:" << version;
        return false;
    }
    quint32 count = 0;
    in >> count;
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QString key;
        ProjectWorkState state;
        if (!readEntry(in, version, &key, &state)) break;
        states->insert(key, state);
    }
    // With a count of 3 and data ending inside the third entry, two records are in `states` and
    // the result is false.
    return in.status() == QDataStream::Ok;
}

bool WorkStateManager::saveToFile()
{
    const QString path = getWorkStateFilePath();
    // At most two writes; problems other than a changed, vanished or newly appeared file end the
    // loop at once, since merging would not cure them.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        write(&buffer, m_states);
        m_lastWrite = userfile::write(path, buffer.data(), userfile::Leave::document(m_stamp));
        if (m_lastWrite.ok()) {
            // Without the new stamp, the next save would take this write for another instance's.
            m_stamp = m_lastWrite.stamp;
            return true;
        }
        if (m_lastWrite.problem != userfile::Problem::Changed && m_lastWrite.problem != userfile::Problem::Gone
            && m_lastWrite.problem != userfile::Problem::Exists)
            break;
        // Another instance wrote the file: its records are taken, this one's
        // own changes laid over them, and the write tried once more.
        mergeFromDisk();
    }
    qWarning() << "Failed to write work state file:" << m_lastWrite.describe() << m_lastWrite.systemText;
    return false;
}

void WorkStateManager::mergeFromDisk()
{
    const QString path = getWorkStateFilePath();
    m_stamp = userfile::stampOf(path);
    QMap<QString, ProjectWorkState> onDisk;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) read(&file, &onDisk);
    // With A and B on disk, C saved here and A cleared here, the result is B and C; keys untouched
    // here take the disk's version.
    for (const QString& key : qAsConst(m_changedKeys)) onDisk.insert(key, m_states.value(key));
    for (const QString& key : qAsConst(m_removedKeys)) onDisk.remove(key);
    m_states = onDisk;
}

void WorkStateManager::loadFromFile()
{
    if (m_loaded) return;
    m_loaded = true;
    // Stamped before it is read: a change made meanwhile counts as a change on disk.
    m_stamp = userfile::stampOf(getWorkStateFilePath());
    QFile file(getWorkStateFilePath());
    if (!file.open(QIODevice::ReadOnly)) return;
    if (!read(&file, &m_states) && !m_states.isEmpty())
        qWarning() << "Failed to load work state file" << file.fileName() << "completely; whole records kept:"
                   << m_states.size();
}
