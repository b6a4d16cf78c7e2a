#pragma once

#include "data/DataPacket.h"
#include "plotmodel/TPlotModel.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>

class IDataProject;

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

    // Transforms a copy of the packet and emits batchDataReceived with it; the
    // caller's packet is not changed. Callable from any thread.
    void publishDataBatch(const DataPacket& packet);
    void publishData(const QString& projectName, const QString& varName, double time, double value);

    void setIqDisplayMode(IqDisplayMode mode);
    IqDisplayMode iqDisplayMode() const;

    // `slot` is a SLOT(...) text; every subscriber gets every project's packets
    // through a queued connection and filters by itself.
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

    std::atomic<int> m_iqDisplayMode{IqPhysicalValue};
};
