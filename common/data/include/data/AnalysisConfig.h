#pragma once

#include "foundation/UserFile.h"

#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

struct XcpChannelData;

// A mark at one time of a data set, with a note and a colour.
struct AnnotationPoint {
    QString id; // "ann_<n>"
    double time = 0.0;
    QString description;
    QColor color = Qt::red;
    qint64 createdAt = 0;

    QJsonObject toJson() const;
    static AnnotationPoint fromJson(const QJsonObject& object);
};

// A saved time window of a data set, listed as an event under it.
struct AnnotationSegment {
    QString id; // "seg_<n>"
    QString name;
    QString description;
    double startTime = 0.0;
    double endTime = 0.0;
    qint64 baseTime = 0;
    QRectF viewRect;
    QStringList visibleChannels;

    QJsonObject toJson() const;
    static AnnotationSegment fromJson(const QJsonObject& object);
};

Q_DECLARE_METATYPE(AnnotationPoint)
Q_DECLARE_METATYPE(AnnotationSegment)

struct ChannelViewConfig {
    bool visible = true;
    QColor color = Qt::blue;

    QJsonObject toJson() const;
    static ChannelViewConfig fromJson(const QJsonObject& object);
};

// One named analysis of a data set.
struct AnalysisEntry {
    QString id;
    QString name;
    bool isDefault = false;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    QList<AnnotationPoint> annotationPoints;
    QList<AnnotationSegment> annotationSegments;
    QMap<QString, ChannelViewConfig> channelConfigs;

    QJsonObject toJson() const;
    static AnalysisEntry fromJson(const QJsonObject& object);
};

// What a user adds on top of one stored data set without touching its
// samples: named analyses (one current) with annotation points, annotation
// segments and channel view settings, and a reference to the acquisition
// configuration that describes the data set. Its JSON document is kept in the
// data file's analysis section, or as an indented side file.
class AnalysisConfig : public QObject {
    Q_OBJECT
public:
    static const QString DEFAULT_ANALYSIS_ID;
    static const QString DEFAULT_ANALYSIS_NAME;

    explicit AnalysisConfig(QObject* parent = nullptr);
    ~AnalysisConfig() override;

    QString sourceDataId() const { return m_sourceDataId; }
    void setSourceDataId(const QString& id) { m_sourceDataId = id; }
    QString sourceFilePath() const { return m_sourceFilePath; }
    void setSourceFilePath(const QString& path) { m_sourceFilePath = path; }
    QString configFilePath() const { return m_configFilePath; }
    void setConfigFilePath(const QString& path) { m_configFilePath = path; }
    bool isDirty() const { return m_dirty; }
    void setDirty(bool dirty);
    // The configuration as it is now, put back by restore() when a change
    // of it was not written into its data file.
    struct Snapshot {
        QJsonObject json;
        bool dirty = false;
    };
    Snapshot snapshot() const { return {toJson(), m_dirty}; }
    void restore(const Snapshot& kept)
    {
        fromJson(kept.json);
        setDirty(kept.dirty);
    }
    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }

    // Analyses.
    AnalysisEntry* findAnalysis(const QString& id);
    const AnalysisEntry* findAnalysis(const QString& id) const;
    AnalysisEntry* currentAnalysis() { return findAnalysis(m_currentAnalysisId); }
    const AnalysisEntry* currentAnalysis() const { return findAnalysis(m_currentAnalysisId); }
    QString currentAnalysisId() const { return m_currentAnalysisId; }
    bool setCurrentAnalysis(const QString& id);
    QList<AnalysisEntry*> allAnalyses();
    QList<const AnalysisEntry*> allAnalyses() const;
    int analysisCount() const { return int(m_analyses.size()); }
    QStringList analysisNames() const;
    QString createAnalysis(const QString& name, bool makeCurrent = true);
    bool deleteAnalysis(const QString& id);
    bool renameAnalysis(const QString& id, const QString& newName);
    void ensureDefaultAnalysis();
    void clear();

    // Annotation points of the current analysis.
    QString addAnnotationPoint(double time, const QString& description, const QColor& color);
    bool removeAnnotationPoint(const QString& id);
    bool updateAnnotationPoint(const QString& id, const QString& description);
    AnnotationPoint getAnnotationPoint(const QString& id) const;
    QList<AnnotationPoint> getAllAnnotationPoints() const;
    int annotationPointCount() const;

    // Annotation segments of the current analysis.
    QString addAnnotationSegment(const QString& name, double startTime, double endTime, const QRectF& viewRect,
                                 const QStringList& visibleChannels, qint64 baseTime);
    bool removeAnnotationSegment(const QString& id);
    bool updateAnnotationSegment(const QString& id, const AnnotationSegment& segment);
    AnnotationSegment getAnnotationSegment(const QString& id) const;
    QList<AnnotationSegment> getAllAnnotationSegments() const;
    int annotationSegmentCount() const;

    // Channel view settings of the current analysis.
    void setChannelConfig(const QString& channel, const ChannelViewConfig& config);
    ChannelViewConfig getChannelConfig(const QString& channel) const;
    void setAllChannelConfigs(const QMap<QString, ChannelViewConfig>& configs);
    // The view settings a data set's channels carry (visible flag and colour).
    static QMap<QString, ChannelViewConfig> channelConfigsOf(const QMap<QString, XcpChannelData>& channels);
    QMap<QString, ChannelViewConfig> getAllChannelConfigs() const;

    // The channels of the data set that an analysis configuration computed,
    // each with what computed it: channel name -> {"configId", "configName",
    // "algorithmId", "inputs", "parameters"} (a formula: {"formula"}). A
    // channel it does not name was measured, or came from a tool that told
    // nothing of its origin.
    QJsonObject derivedChannels() const { return m_derivedChannels; }
    void setDerivedChannels(const QJsonObject& channels);

    // The acquisition configuration that describes the data set.
    QJsonObject configReference() const { return m_configReference; }
    void setConfigReference(const QJsonObject& reference);
    bool hasConfigReference() const;

    // The JSON document.
    QJsonObject toJson() const;
    QJsonObject toJsonObject() const { return toJson(); }
    bool fromJson(const QJsonObject& object);
    bool fromJsonObject(const QJsonObject& object) { return fromJson(object); }

    // The side file beside a data file. It is the configuration's document:
    // save(path) replaces the file it loaded or last saved there as it left
    // it, and takes no other existing file.
    static QString configFilePathForData(const QString& dataFilePath);
    static bool hasConfigFile(const QString& dataFilePath);
    bool exists() const;
    bool load(const QString& path);
    bool save(const QString& path);
    bool save();
    static AnalysisConfig* loadForData(const QString& dataFilePath, QObject* parent = nullptr);

    QString generateAnnotationPointId();
    QString generateAnnotationSegmentId();
    static QString generateAnalysisId();

signals:
    void analysisCreated(const QString& id, const QString& name);
    void analysisDeleted(const QString& id);
    void analysisRenamed(const QString& id, const QString& newName);
    void currentAnalysisChanged(const QString& id);
    void annotationPointAdded(const AnnotationPoint& point);
    void annotationPointRemoved(const QString& id);
    void annotationPointUpdated(const AnnotationPoint& point);
    void annotationSegmentAdded(const AnnotationSegment& segment);
    void annotationSegmentRemoved(const QString& id);
    void annotationSegmentUpdated(const AnnotationSegment& segment);
    void channelConfigChanged(const QString& channel);
    void dirtyChanged(bool dirty);

private:
    void markDirty();
    void touch(AnalysisEntry* entry); // a change of that analysis: its time, then the dirty flag
    void appendDefaultAnalysis();
    void raiseCounters(const AnalysisEntry& entry);

    QString m_sourceDataId;
    QString m_sourceFilePath;
    QString m_configFilePath;
    QString m_knownPath;         // the side file as loaded or last saved here
    userfile::Stamp m_knownStamp;
    bool m_dirty = false;
    bool m_readOnly = false;
    QJsonObject m_configReference;
    QJsonObject m_derivedChannels;
    std::vector<std::unique_ptr<AnalysisEntry>> m_analyses;
    QString m_currentAnalysisId;
    int m_nextPointNumber = 1;
    int m_nextSegmentNumber = 1;
};
