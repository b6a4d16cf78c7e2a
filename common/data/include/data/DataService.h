#pragma once

#include "data/DataPacket.h"
#include "data/SaveFileFormat.h"
#include "data/XcpData.h"
#include "plotmodel/TPlotModel.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QRectF>
#include <QVector>

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>

class IDataProject;
class QTimer;

// What the saver of the main view takes from outside the data library.
struct TWaveformSaveContext {
    // Units by acquisition variable key (the project's active configuration).
    QMap<QString, QString> units;
    // The acquisition configuration that produced the data ({"configId",
    // "configType", "configName", "matchRate"}); empty for none.
    QJsonObject configReference;
    // The saved channels that an analysis configuration computed, each with
    // what computed it (AnalysisConfig::derivedChannels); kept with the data
    // set, so that a later apply knows them for what they are.
    QJsonObject derivedChannels;
    // When the variable table lists any variable, it decides colour and
    // visibility of every channel (a channel it lacks: blue and hidden).
    bool useTableStyles = false;
    QMap<QString, TPlotChannelStyle> tableStyles;
};

// How the bus shows variables with an enabled fixed-point setting.
enum IqDisplayMode {
    IqPhysicalValue = 0, // integer / 2^Q * physical base
    IqPerUnitValue = 1,  // integer / 2^Q
    IqRawValue = 2,      // as acquired
};

// The process-wide live data bus. The XCP session publishes one packet per
// complete DAQ cycle from its protocol thread; the bus applies the fixed-point
// display transform and hands the packet to its subscribers on their threads.
class DataService : public QObject {
    Q_OBJECT
public:
    static DataService* instance();

    // Transforms a copy of the packet and emits batchDataReceived with it on
    // the bus's thread, in publishing order, through that thread's event
    // queue (one queued call per packet, whatever the count of subscribers).
    // The caller's packet is not changed. Callable from any thread.
    void publishDataBatch(const DataPacket& packet);
    // Publishes one cycle of a live stream (the XCP session's DAQ cycles),
    // transformed the same way. Cycles that come less than
    // STREAM_HANDOVER_MS after the stream's last hand-over wait and travel to
    // the bus's thread together in one queued call, each still emitted as its
    // own batchDataReceived: that thread wakes some 13 times a second instead
    // of once per cycle, about twice per refresh of the live displays (every
    // 150 ms).
    // Whatever is published, in either way, reaches the subscribers in
    // publishing order. Waiting cycles leave with the next hand-over, ahead
    // of a packet of publishDataBatch, on flushStream(), or at the latest
    // STREAM_SWEEP_MS after the last hand-over when the stream stops.
    // Callable from any thread.
    void publishStreamBatch(const DataPacket& packet);
    // Sends the waiting stream cycles now: whatever the calling thread posts
    // to the bus's thread afterwards (a report that the stream stopped)
    // arrives after them. Callable from any thread.
    void flushStream();
    static constexpr int STREAM_HANDOVER_MS = 75;
    // Longer than a hand-over's interval: a running stream is never swept.
    static constexpr int STREAM_SWEEP_MS = 100;
    void publishData(const QString& projectName, const QString& varName, double time, double value);

    void setIqDisplayMode(IqDisplayMode mode);
    IqDisplayMode iqDisplayMode() const;

    // `slot` is a SLOT(...) text; every subscriber gets every project's packets
    // on its own thread and filters by itself.
    void subscribeBatchData(const QString& projectName, QObject* receiver, const char* slot);
    void subscribeData(const QString& projectName, const QString& varName, QObject* receiver, const char* slot);
    void unsubscribeData(QObject* receiver);

    // The display transform of one packet, in place (rawValue set from value).
    static void applyDisplayTransform(DataPacket& packet, IqDisplayMode mode);

    // Saves the listed channels of the plot model, cut to the window from
    // startTime to endTime (plot milliseconds after baseTime, inclusive), as
    // "<name>.mf4" in the project's data folder, and registers a data set that
    // refers to the file. Channels with equal times share one group of the
    // file; channels with other times get a group of their own. Returns the
    // new data set's id; empty on failure (errorOccurred tells why), when an
    // earlier file of that name stays as it was. The style map is not used.
    QString saveAsMdf4Format(IDataProject* project, const QString& name, double startTime, double endTime,
                             const TPlotModel& model, const QMap<QString, QMap<QString, QVariant>>& styles,
                             const QStringList& variables, qint64 baseTime);

    // Saves the listed channels of the model (all, in name order, when the
    // list is empty), cut to [startTime, endTime] (plot milliseconds after
    // baseTime), as a new data set of the project in the format. The name is
    // checked (DataNameRules) and made unique in the project: an earlier
    // recording is never overwritten. Returns the new data set's id (its name
    // may carry a suffix), or empty (errorOccurred tells why).
    QString saveMainWaveformData(IDataProject* project, const QString& name, double startTime, double endTime,
                                 const TPlotModel& model, const QList<QMap<QString, QVariant>>& channelStyles,
                                 const QStringList& variables, qint64 baseTime, SaveFileFormat format,
                                 const TWaveformSaveContext& context = TWaveformSaveContext());
    QString saveAsXcpDataFormat(IDataProject* project, const QString& name, double startTime, double endTime,
                                const TPlotModel& model, const QMap<QString, QMap<QString, QVariant>>& styles,
                                const QStringList& variables, qint64 baseTime,
                                const TWaveformSaveContext& context = TWaveformSaveContext());
    // One channel of a saved data set: colour and visibility from the
    // variable table, else the style map ("color", "isSelected"), else the
    // plot style; the samples inside the window at absolute times; the unit
    // of the acquisition configuration or of the variable's fixed-point
    // setting, with that setting as properties.
    XcpChannelData createChannelData(const QString& name, const QVector<double>& times, const QVector<double>& values,
                                     const TPlotChannelStyle& plotStyle,
                                     const QMap<QString, QMap<QString, QVariant>>& styles, double startTime,
                                     double endTime, qint64 baseTime, const TWaveformSaveContext& context);
    // Records the window of a stored .xcpdata data set as an annotation
    // segment of it (left edge and width of viewRect); the samples stay in the
    // parent. Returns the segment's id, or empty when the parent is missing,
    // an MDF4 file, or its file could not be rewritten (the segment is then
    // not kept either).
    QString saveAnnotationSegment(IDataProject* project, const QString& name, const QString& parentDataId,
                                  const QRectF& viewRect, const TPlotModel& model,
                                  const QList<QMap<QString, QVariant>>& channelStyles, const QStringList& variables,
                                  qint64 baseTime);
    // Removes a data set from the project's registry and data nodes; the file stays.
    bool deleteData(IDataProject* project, const QString& dataId);
    // Reloads a registered data set from its file.
    bool loadData(IDataProject* project, const QString& dataId, const QString& unused = QString());
    QString getDataFilePath(IDataProject* project, const QString& dataId) const;

signals:
    void dataSaved(const QString& dataId, const QString& dataName);
    void dataLoaded(const QString& dataId);
    void dataDeleted(const QString& dataId);
    void errorOccurred(const QString& message);
    void dataReceived(const QString& projectName, const QString& varName, double time, double value);
    void batchDataReceived(const DataPacket& packet);

private:
    DataService();
    QString failMdf4Save(const QString& logText, const QString& message);
    QString failSave(const QString& logText, const QString& message);

    // Hands the packets to the bus's thread in one queued call; m_streamMutex
    // is held, so hand-overs keep their order whichever thread makes them.
    void handOverLocked(QVector<DataPacket> packets);
    // On the bus's thread: emits each packet, then re-arms the sweep.
    void deliver(const QVector<DataPacket>& packets);

    std::atomic<int> m_iqDisplayMode{IqPhysicalValue};
    QMutex m_streamMutex;
    QVector<DataPacket> m_waitingCycles;  // guarded by m_streamMutex
    QElapsedTimer m_sinceStreamHandOver;  // guarded by m_streamMutex
    QTimer* m_streamSweep = nullptr;      // the bus's thread only
};
