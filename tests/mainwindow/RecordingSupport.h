#pragma once

// What the main window shows of recordings and computed curves, as a user
// reads it: a project's recordings written into its data folder, a formula
// entered through the tool bar, the shown data saved through 保存数据 and
// read back from its file, the absolute time the value readout gives
// over the samples, the colour a variable-table row's swatch shows in a
// grab, and the pixels a curve draws where its samples lie.
#include "ModalDriver.h"
#include "StoredTestSupport.h"
#include "WaveformTestSupport.h"
#include "algorithms/FormulaConfigDialog.h"
#include "data/XcpData.h"
#include "datadialogs/SaveDataDialog.h"
#include "data/XcpDataManager.h"
#include "mainwindow/MainWindow.h"
#include "panels/MultiVarParamWindow.h"
#include "project/Project.h"
#include "waveform/WaveformTooltip.h"
#include "waveform/WaveformWidget.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace recordingtest {

// A recording of the project in its data folder: 400 samples of each
// channel, 1 ms apart from `base`, channel c around 100 * c + `offset`. The
// program records absolute times; files of older versions count from the
// base time (`relative`).
inline XcpData* addRecording(Project* project, const QString& dataDir, const QString& id, const QString& name,
                             qint64 base, const QStringList& channels, double offset = 0, bool relative = false)
{
    auto* data = new XcpData(project, project->dataManager());
    data->setId(id);
    data->setName(name);
    data->setBaseTime(base);
    for (int c = 0; c < channels.size(); ++c)
        data->addChannelData(channels[c], storedtest::makeChannel(channels[c], relative ? 0 : base, 1, 400,
                                                                  [=](int i) { return offset + 100 * c + i % 7; }));
    data->analysisConfig();
    QDir().mkpath(dataDir);
    data->setFilePath(dataDir + "/" + id + ".xcpdata");
    EXPECT_TRUE(data->save());
    project->dataManager()->addData(data);
    project->addDataNode(id, name, id + ".xcpdata");
    return data;
}

// A formula variable accepted in the dialog of the tool bar's formula button.
inline void addFormula(testsupport::ModalDriver& driver, MainWindow* window, const QString& name,
                       const QString& formula)
{
    driver.onDialog<FormulaConfigDialog>([=](FormulaConfigDialog* dialog) {
        dialog->button("添加公式")->click();
        dialog->nameEdit()->setText(name);
        dialog->formulaEdit()->setPlainText(formula);
        dialog->button("确定")->click();
    });
    window->findChild<QAction*>("actionFormula")->trigger();
    ASSERT_TRUE(driver.idle());
}

// The shown data saved as a new data set named `name` through the dialog of
// the view's "保存数据"; the data set's id, empty when none was saved.
inline QString saveShownData(testsupport::ModalDriver& driver, WaveformWidget* view, const QString& name)
{
    QSignalSpy saved(view, &WaveformWidget::dataSetSaved);
    driver.onDialog<SaveDataDialog>([name](SaveDataDialog* dialog) {
        dialog->nameEdit()->setText(name);
        dialog->okButton()->click();
    });
    emit view->saveDataRequested();
    EXPECT_TRUE(driver.idle());
    return saved.count() == 1 ? saved.first().at(2).toString() : QString();
}

// The channels of a project's data set as its file holds them, read anew.
inline QMap<QString, XcpChannelData> channelsOnDisk(Project* project, const QString& id)
{
    XcpData* data = project->dataManager()->getData(id);
    XcpData reread;
    if (!data || !reread.load(data->filePath())) return {};
    return reread.channelData();
}

inline QStringList numbered(const QString& prefix, int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i) names << QString("%1%2").arg(prefix).arg(i, 2, 10, QChar('0'));
    return names;
}

// The colour a row's swatch shows on screen, read from a grab of the table.
inline QColor swatchShown(MultiVarParamWindow* table, const QString& name)
{
    QTableWidget* grid = table->tableWidget();
    const int row = table->findVariableRow(name);
    if (row < 0) return QColor();
    grid->scrollToItem(grid->item(row, MultiVarParamWindow::ColName));
    const QRect cell = grid->visualRect(grid->model()->index(row, MultiVarParamWindow::ColColor));
    const QImage image = grid->viewport()->grab(cell).toImage();
    return image.pixelColor(image.rect().center());
}

// Pixels of about that colour where the channel's samples lie: the band of
// rows between its smallest and largest value, over the left half of the
// plot (the legend covers the right).
inline int curvePixels(WaveformWidget* view, const QString& name, const QColor& colour)
{
    const ChannelSamples* samples = view->channelSamples(name);
    if (!samples || samples->isEmpty()) return 0;
    double low = samples->value(0), high = low;
    for (int i = 0; i < samples->size(); ++i) {
        low = std::min(low, samples->value(i));
        high = std::max(high, samples->value(i));
    }
    QWidget* plot = waveformtest::target(*view);
    const QImage image = plot->grab().toImage();
    const int top = qRound(view->getPlotView()->yToPixel(high, 0)) - 2;
    const int bottom = qRound(view->getPlotView()->yToPixel(low, 0)) + 2;
    const auto near = [&](QRgb pixel) {
        return std::abs(qRed(pixel) - colour.red()) + std::abs(qGreen(pixel) - colour.green()) +
                   std::abs(qBlue(pixel) - colour.blue()) <=
               40;
    };
    int count = 0;
    for (int y = std::max(0, top); y <= std::min(image.height() - 1, bottom); ++y)
        for (int x = 0; x < image.width() / 2; ++x) count += near(image.pixel(x, y)) ? 1 : 0;
    return count;
}

// The readout's absolute time over a sample of the channel, and the time it
// should read: when the data set's first shown sample was recorded plus the
// sample's relative time.
struct Readout {
    qint64 shown = 0;
    qint64 expected = 0;
};
// The time lines of the readout with the pointer over the plot at each of
// `times` in turn (ms on the view's axis) until it shows, at heights where
// no ruler stands (the pointer would take the ruler); empty when it never
// shows.
inline QStringList readoutLines(WaveformWidget* view, const QVector<double>& times)
{
    QEvent leave(QEvent::Leave);
    QStringList lines;
    const int height = waveformtest::target(*view)->height();
    for (int i = 0; i < 5 * times.size() && lines.isEmpty(); ++i) {
        const double x = waveformtest::pixelOf(*view, times.at(i % times.size()), 0).x();
        QCoreApplication::sendEvent(waveformtest::target(*view), &leave);
        waveformtest::moveTo(*view, QPointF(x, height * (0.2 + 0.15 * (i / times.size()))));
        if (view->tooltip()->isVisible()) lines = view->tooltip()->timeText().split('\n');
    }
    // The pointer leaves the plot again, and the readout with it.
    QCoreApplication::sendEvent(waveformtest::target(*view), &leave);
    return lines;
}

inline Readout readoutOver(WaveformWidget* view, const QString& channel, qint64 recorded)
{
    const ChannelSamples* samples = view->channelSamples(channel);
    if (!samples || samples->size() < 400) return {};
    QVector<double> times;
    for (int k = 0; k < 5; ++k) times << samples->time(130 + 35 * k);
    const QStringList lines = readoutLines(view, times);
    const double relative = lines.value(0).section(' ', 1, 1).toDouble();
    const QDateTime shown =
        QDateTime::fromString(lines.value(1).section(": ", 1), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    return {shown.isValid() ? shown.toMSecsSinceEpoch() : 0, recorded + qint64(std::llround(relative))};
}

} // namespace recordingtest
