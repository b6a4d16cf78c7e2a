#pragma once

// Helpers of the stored-data tests of the waveform view: a shown view in a
// temporary project with a queued modal driver, stand-ins for the detail
// window and the variable table (their subsystem is not built yet), data
// sets written into the project, and live samples through the real data bus.

#include "ModalDriver.h"
#include "TempProject.h"
#include "TestSupport.h"
#include "WaveformTestSupport.h"
#include "data/AnalysisConfig.h"
#include "data/DataService.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "datadialogs/SaveDataDialog.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "waveform/IDetailView.h"
#include "waveform/IMultiVarSelection.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace storedtest {

// Records what the view hands the detail window; answers with a set range.
class FakeDetailView : public IDetailView {
public:
    void setDetailData(const QMap<QString, QVector<double>>& t, const QMap<QString, QVector<double>>& v,
                       const QMap<QString, QColor>& c, double centerTime, double centerValue, double span, double yMin,
                       double yMax, qint64 base) override
    {
        times = t;
        values = v;
        colors = c;
        center = centerTime;
        this->centerValue = centerValue;
        this->span = span;
        lower = yMin;
        upper = yMax;
        baseTimeValue = double(base);
        ++setCount;
    }
    void clearDetailData() override
    {
        times.clear();
        values.clear();
        ++clearCount;
    }
    void getCurrentViewRange(double& x1, double& x2, double& y1, double& y2) const override
    {
        x1 = rangeX1;
        x2 = rangeX2;
        y1 = 0;
        y2 = 1;
    }
    QMap<QString, QVector<double>> getTimeData() const override { return times; }
    QMap<QString, QVector<double>> getValueData() const override { return values; }
    double baseTime() const override { return baseTimeValue; }
    void setDetailVisible(bool shown) override { visible = shown; }

    QMap<QString, QVector<double>> times, values;
    QMap<QString, QColor> colors;
    double center = 0, centerValue = 0, span = 0, lower = 0, upper = 0;
    double baseTimeValue = 0;
    double rangeX1 = 0, rangeX2 = 0;
    bool visible = false;
    int setCount = 0, clearCount = 0;
};

// The variable table beside the view.
class FakeVariableTable : public IMultiVarSelection {
public:
    struct Row {
        QColor color;
        bool selected = false;
    };
    QStringList getSelectedVariableNames() const override
    {
        QStringList names;
        for (auto it = rows.constBegin(); it != rows.constEnd(); ++it)
            if (it->selected) names << it.key();
        return names;
    }
    QColor getVariableColor(const QString& name) const override { return rows.value(name, {Qt::blue, false}).color; }
    bool isVariableSelected(const QString& name) const override { return rows.value(name).selected; }
    int variableCount() const override { return rows.size(); }
    void addVariable(const QString& name, const QString&, const QString&, const QColor& color, bool selected) override
    {
        rows.insert(name, {color.isValid() ? color : QColor(Qt::darkCyan), selected});
        added << name;
    }
    void clearAllVariables() override { rows.clear(); }

    QMap<QString, Row> rows;
    QStringList added;
};

// Every line the program logs while it lives.
class LogLines : public QObject {
public:
    LogLines()
    {
        connect(Logger::instance(), &Logger::messageLogged, this, [this](const QString& line, LogLevel) { lines << line; });
    }
    bool contains(const QString& text) const
    {
        for (const QString& line : lines)
            if (line.contains(text)) return true;
        return false;
    }
    void clear() { lines.clear(); }
    QStringList lines;
};

// One channel of a data set: `count` samples from `first`, `step` apart,
// value f(i).
inline XcpChannelData makeChannel(const QString& name, double first, double step, int count,
                                  std::function<double(int)> f, const QColor& color = Qt::red, bool visible = true)
{
    XcpChannelData channel;
    channel.name = name;
    channel.color = color;
    channel.visible = visible;
    channel.points.reserve(count);
    for (int i = 0; i < count; ++i) channel.points.append({first + i * step, f(i), QVariant()});
    return channel;
}

// Live acquisition of `count` cycles of the channels through the real data
// bus: sample i of every channel at base + first + i * step, value
// f(channel, i). Returns the absolute time of sample 0.
inline double feedLive(WaveformWidget& view, const QString& projectName, const QStringList& channels, int count,
                       double first, double step, std::function<double(int, int)> f)
{
    for (const QString& name : channels)
        if (!view.hasWaveform(name)) view.addWaveform(name, QString(), Qt::darkGreen);
    const ChannelSamples* held = view.channelSamples(channels.last());
    const int before = held ? held->size() : 0;
    view.startAcquisition(true);
    const double base = view.baseTimeMs();
    for (int i = 0; i < count; ++i) {
        DataPacket packet;
        packet.projectName = projectName;
        for (int c = 0; c < channels.size(); ++c) {
            DataPoint point;
            point.name = channels[c];
            point.time = base + first + i * step;
            point.value = f(c, i);
            point.rawValue = point.value;
            packet.points.append(point);
        }
        DataService::instance()->publishDataBatch(packet);
    }
    EXPECT_TRUE(testsupport::waitFor([&] {
        const ChannelSamples* s = view.channelSamples(channels.last());
        return s && s->size() >= before + count;
    }));
    view.stopAcquisition();
    return base + first;
}

// The unsaved-data question as a table: the user's answer (and what the save
// dialog and the save then do) and whether the guarded action goes on.
enum class UnsavedAnswer { SaveOk, SaveDialogCancelled, SaveFails, Discard, Cancel };
struct UnsavedRow {
    bool autoMode;
    UnsavedAnswer answer;
    bool proceeds;
};
inline QList<UnsavedRow> unsavedRows()
{
    using A = UnsavedAnswer;
    return {{false, A::SaveOk, true},  {false, A::SaveDialogCancelled, false}, {false, A::SaveFails, false},
            {false, A::Discard, true}, {false, A::Cancel, false},              {true, A::SaveOk, true},
            {true, A::SaveFails, false}};
}

// Queues the answers of one row: the question (none in automatic mode), then
// the save dialog with this name, or its cancellation; a failed save is told
// in a box.
inline void queueUnsavedAnswers(testsupport::ModalDriver& driver, const UnsavedRow& row, const QString& saveName)
{
    if (row.autoMode) return;
    using A = UnsavedAnswer;
    driver.answerBox(row.answer == A::Discard  ? QMessageBox::Discard
                     : row.answer == A::Cancel ? QMessageBox::Cancel
                                               : QMessageBox::Save);
    if (row.answer == A::SaveOk || row.answer == A::SaveFails) {
        driver.onDialog<SaveDataDialog>([saveName](SaveDataDialog* dialog) {
            dialog->nameEdit()->setText(saveName);
            dialog->okButton()->click();
        });
    }
    if (row.answer == A::SaveFails) driver.answerBox(QMessageBox::Ok);
    if (row.answer == A::SaveDialogCancelled)
        driver.onDialog<SaveDataDialog>([](SaveDataDialog* dialog) { dialog->reject(); });
}

// Every save into the project fails while its data folder is a file.
inline void breakDataFolder(const QString& dataDir)
{
    QDir().rename(dataDir, dataDir + ".moved");
    QFile blocker(dataDir);
    EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
}
inline void repairDataFolder(const QString& dataDir)
{
    QFile::remove(dataDir);
    QDir().rename(dataDir + ".moved", dataDir);
}

class StoredViewTest : public ::testing::Test {
protected:
    void SetUp() override { makeView(false); }
    void TearDown() override
    {
        view.reset();
        EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join("; ").toStdString();
        EXPECT_TRUE(driver.idle()) << "answers left unused";
    }

    void makeView(bool autoMode)
    {
        ASSERT_TRUE(temp.ok());
        view.reset();
        view = std::make_unique<WaveformWidget>(autoMode);
        view->resize(900, 600);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->setDetailViewSource([this]() -> IDetailView* { return &detail; });
        view->setMultiVarSelectionSource([this]() -> IMultiVarSelection* { return &table; });
    }

    Project* project() const { return temp.project(); }
    XcpDataManager* registry() const { return temp.project()->dataManager(); }

    // A data set saved into the project's data folder and registered there.
    QString addDataSet(const QString& name, const QList<XcpChannelData>& channels, qint64 baseTime,
                       XcpDataType type = XcpDataType::Main)
    {
        auto* data = new XcpData(project());
        data->setName(name);
        data->setType(type);
        data->setBaseTime(baseTime);
        for (const XcpChannelData& channel : channels) data->addChannelData(channel.name, channel);
        EXPECT_TRUE(data->save());
        const QString id = data->id();
        registry()->addData(data);
        project()->addDataNode(id, name, QFileInfo(data->filePath()).fileName());
        return id;
    }

    double feedLive(const QStringList& channels, int count, double first, double step,
                    std::function<double(int, int)> f)
    {
        return storedtest::feedLive(*view, project()->name(), channels, count, first, step, std::move(f));
    }

    // The view's absolute sample times of a channel.
    QVector<double> absoluteTimes(const QString& name) const
    {
        QVector<double> times = view->getTimeData().value(name);
        for (double& t : times) t += view->baseTimeMs();
        return times;
    }

    testsupport::TempProject temp;
    testsupport::ModalDriver driver;
    FakeDetailView detail;
    FakeVariableTable table;
    LogLines log;
    std::unique_ptr<WaveformWidget> view;
};

} // namespace storedtest
