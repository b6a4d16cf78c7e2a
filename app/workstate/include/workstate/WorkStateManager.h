#pragma once

#include "foundation/UserFile.h"

#include <QColor>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

class QIODevice;

// A channel's line style as the work state keeps it: an invalid colour keeps
// the curve's colour, a width of 0 or less means the default width.
struct WorkStateStyle {
    QColor color;
    Qt::PenStyle lineStyle = Qt::SolidLine;
    double width = 0.0;

    bool operator==(const WorkStateStyle& other) const
    {
        return color == other.color && lineStyle == other.lineStyle && width == other.width;
    }
};

// How the user last looked at a project's data: the shown data set, the
// waveform view's visible ranges (ms relative to the data set's base time),
// the detail window and the per-channel line styles.
struct ProjectWorkState {
    QString dataId;
    double mainXMin = 0.0;
    double mainXMax = 0.0;
    double mainYMin = 0.0;
    double mainYMax = 0.0;
    bool detailVisible = false;
    double detailXMin = 0.0;
    double detailXMax = 0.0;
    double detailYMin = 0.0;
    double detailYMax = 0.0;
    QMap<QString, WorkStateStyle> waveformStyles;

    bool operator==(const ProjectWorkState& other) const;
    bool operator!=(const ProjectWorkState& other) const { return !(*this == other); }
};

// A range is usable when both ends are finite and the lower one is below the upper one.
bool isValidWorkStateRange(double lower, double upper);

// The work states of all projects by project name, kept in "workstates.dat"
// in the application configuration folder. Every change is written at once;
// the file is replaced as a whole (a temporary file renamed into place), so a
// crash or a full disk leaves the previous file intact, and nothing is
// written when it already holds the records. A file another instance of the
// program wrote since this one read it is not written over: it is read
// again and this instance's own changes are laid over it.
//
// File: a big-endian data stream (stream version Qt 5.13): format version
// (int32, 2 when written; 1 and 2 are read), entry count, then per project in
// ascending name order the name, data id, the four main range values, the
// detail flag and its four range values, and (format 2) the style count and
// per channel, in ascending name order, name, colour, pen style and width.
class WorkStateManager : public QObject {
    Q_OBJECT
public:
    static constexpr qint32 FORMAT_VERSION = 2;
    static constexpr qint32 OLDEST_FORMAT_VERSION = 1;
    static const char* const FILE_NAME;

    // The one manager of the program; created (and its file read) on first use.
    static WorkStateManager* instance();

    // A manager of the file in the application configuration folder.
    explicit WorkStateManager(QObject* parent = nullptr);
    // A manager of the given file (for tools and tests that keep their own).
    explicit WorkStateManager(const QString& filePath, QObject* parent = nullptr);
    ~WorkStateManager() override;

    // The file's path; creates the configuration folder when it is missing.
    QString getWorkStateFilePath() const;
    ProjectWorkState loadProjectWorkState(const QString& projectKey) const;
    bool hasProjectWorkState(const QString& projectKey) const { return m_states.contains(projectKey); }
    QStringList projectKeys() const { return m_states.keys(); }
    // Both write the file at once; false when it could not be written (the
    // records stay in memory for the next save).
    bool saveProjectWorkState(const QString& projectKey, const ProjectWorkState& state);
    bool clearProjectWorkState(const QString& projectKey);

    // Writes every record; false (with a warning, the records kept in
    // memory for the next save) when the file could not be written.
    bool saveToFile();
    // The disk's answer to the last write.
    const userfile::Result& lastWrite() const { return m_lastWrite; }
    // Reads the file once per manager: records read whole are kept, a
    // damaged or truncated rest is dropped, an unknown format is ignored.
    void loadFromFile();

    // The stream form of a set of records, and back. `read` keeps the records
    // read whole before the stream failed and reports whether it got them all.
    static void write(QIODevice* device, const QMap<QString, ProjectWorkState>& states);
    static bool read(QIODevice* device, QMap<QString, ProjectWorkState>* states);

private:
    void mergeFromDisk();

    QString m_filePath; // empty: the application configuration folder
    QMap<QString, ProjectWorkState> m_states;
    // The file as read or last written here, and what this instance changed since.
    userfile::Stamp m_stamp;
    QSet<QString> m_changedKeys;
    QSet<QString> m_removedKeys;
    userfile::Result m_lastWrite;
    bool m_loaded = false;

    static WorkStateManager* s_instance;
};
