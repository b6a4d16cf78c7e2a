#pragma once

#include "acquisition/AcquisitionConfig.h"
#include "foundation/UserFile.h"

#include <QColor>
#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QVector>

class Project;
class QFileInfo;

class XcpData;

// One temporary recording of the triggered recorder. An empty item (empty
// id) reports a failure.
struct TempDataItem {
    QString id;   // UUID without braces: key of the recording and base name of its file
    QString name; // "Recorder_yyyyMMdd_hhmmss_NNN"
    QDateTime recordTime;
    int variableCount = 0;
    int durationMs = 0;
    bool isSaved = false;
    QString tempFilePath;
    QString savedFilePath;
    // False when the target's upload ended before all its samples arrived.
    bool isComplete = true;
    // The recording file as it was written or listed here (not stored): the
    // program's own clean-up removes it only while it is so.
    userfile::Stamp fileStamp;
};

// One uploaded capture as the recorder controller hands it over.
struct RecordingResult {
    QDateTime triggerTime; // the trigger sample's time
    qint64 durationMs = 0;
    int samplePeriodUs = 0;
    int preTriggerMs = 0;
    int postTriggerMs = 0;
    // Samples before the trigger sample as the target recorded them; -1 when
    // unknown (then the configured pre-trigger span counts).
    int preTriggerSamples = -1;
    bool complete = true;
    // Per variable the (time in ms since the first sample, value) pairs.
    QMap<QString, QVector<QPair<double, double>>> channelData;
};

// One configured recorder variable.
struct VariableConfigInfo {
    QString name;
    QString address;
    QString type;
    QColor color = QColor(Qt::blue);
    QString unit;
};

// The temporary recordings of one project: each capture as a data-set file
// in the project's hidden folder "Data/.temp/recorder" (the system's
// temporary folder without project), listed in "temp_data_index.json", until
// it is previewed, saved into the project or deleted. Files are only ever
// named from that folder and a recording's UUID, never from what the index
// says, so an edited index cannot make the manager touch another file. When
// a manager starts, the folder and the index are reconciled: recordings the
// index does not name are listed when they can be read (kept unlisted when
// not), and what an interrupted save left behind is removed. Every file goes
// through userfile: a recording under a name the program made up, the index
// as the manager's own document, a deletion the user asked for. The project may go
// first: the manager then keeps to the folder it had and saves no recording
// into the project.
class RecorderTempDataManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char* INDEX_FILE_NAME = "temp_data_index.json";
    static constexpr int DEFAULT_KEEP_COUNT = 50;

    explicit RecorderTempDataManager(Project* project, QObject* parent = nullptr);
    ~RecorderTempDataManager() override;

    // The folder used instead of the project's (tests, tools); empty: the default.
    static void setTemporaryRootOverride(const QString& folder);

    void setRecorderConfig(RecorderConfig* config) { m_recorderConfig = config; }
    RecorderConfig* recorderConfig() const { return m_recorderConfig; }

    TempDataItem createTempData(const RecordingResult& result, const QVector<VariableConfigInfo>& infos);
    QList<TempDataItem> getTempDataList() const;
    const TempDataItem* getTempDataItem(const QString& id) const;
    bool tempDataExists(const QString& id) const { return m_items.contains(id); }
    QString getProjectDataId(const QString& id) const;
    XcpData* loadTempData(const QString& id);
    bool saveToProject(const QString& id, const QString& format, const QString& name);
    bool deleteTempData(const QString& id);
    int cleanupUnsavedData();
    int cleanupOldData(int keep);

    QString getTempDirectory() const;
    bool ensureTempDirectoryExists() const;
    QString generateTempDataId() const;
    QString generateTempDataName() const;
    QString indexFilePath() const;
    // The recording's file: the temporary folder and the id, nothing else.
    QString tempFilePathOf(const QString& id) const;
    static bool isRecordingId(const QString& id);
    // The reason of the last failure, as errorOccurred gave it.
    QString lastError() const { return m_lastError; }

    // Writes a data set's channels as an MDF4 file at `path` (start time =
    // the data set's base time); false with the reason in `error`.
    static bool writeMdf4(const XcpData& data, const QString& path, QString* error);

signals:
    void tempDataCreated(const TempDataItem& item);
    void tempDataSaved(const QString& tempDataId, const QString& projectDataId);
    void tempDataDeleted(const QString& tempDataId);
    void tempDataListChanged();
    void errorOccurred(const QString& message);

private:
    bool fail(const QString& message);
    bool saveIndexFile();
    void loadIndexFile();
    bool readIndex(const QString& path);
    void reconcileWithFolder();
    bool readRecording(const QFileInfo& file, TempDataItem& item) const;
    void addChannels(XcpData& data, const RecordingResult& result, const QVector<VariableConfigInfo>& infos) const;
    QString uniqueTarget(const QString& folder, const QString& baseName, const QString& extension) const;
    bool writeProjectCopy(const TempDataItem& item, const QString& format, const QString& baseName,
                          const QString& target, const QString& newId, QString* reason);
    bool removeRecording(const QString& id, const userfile::Leave& leave);
    bool removeLeftover(const QString& path);
    void registerProjectCopy(const QString& target, const QString& newId, const QString& baseName);

    QPointer<Project> m_project;
    // The project's folder as last seen: its recordings stay there on disk
    // after the project went, and the index is written there.
    mutable QString m_projectFolder;
    QPointer<RecorderConfig> m_recorderConfig;
    QMap<QString, TempDataItem> m_items;
    QString m_lastError;
    // The index as it was last read or written here: it is replaced only
    // while it is so.
    userfile::Stamp m_indexStamp;
};

Q_DECLARE_METATYPE(TempDataItem)
