// Stored data sets in the real main window, handled through the tree's menus
// as a user does: CSV files whose time column is in seconds, imported into
// the project and opened as external data, drawn on their times in
// milliseconds, with no absolute time in the readout when the file tells
// none; another project's recording opened while this project's Scope
// configuration is active, drawn in the colours its file stores; a CSV
// file's channels imported in colours far apart; recordings
// removed from the project while they are shown; a recording renamed; and an
// overlay of two recordings saved, each keeping its times as recorded.
#include "FullDisk.h"
#include "MainWindowCommandSupport.h"
#include "RecordingSupport.h"
#include "TestSupport.h"
#include "TreeClick.h"
#include "acquisition/AcquisitionConfigInstance.h"
#include "acquisition/AcquisitionConfigManager.h"
#include "analysisengines/AnalysisSession.h"
#include "data/AnalysisConfig.h"
#include "data/DataAnnotation.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "datadialogs/ImportDataDialog.h"
#include "datadialogs/SaveDataDialog.h"
#include "explorer/NodeTypeHelper.h"
#include "panels/MultiVarParamWindow.h"
#include "plot/TKelPlotView.h"
#include "waveform/WaveformWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

#include <cstdio>

using commandtest::CommandTest;
using recordingtest::addRecording;
using recordingtest::numbered;

namespace {

const qint64 kBase = 1700000000000LL;

QStandardItem* childWhere(QStandardItem* parent, const std::function<bool(QStandardItem*)>& wanted)
{
    for (int row = 0; parent && row < parent->rowCount(); ++row) {
        if (wanted(parent->child(row))) return parent->child(row);
        if (QStandardItem* inner = childWhere(parent->child(row), wanted)) return inner;
    }
    return nullptr;
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// 400 rows 5 ms apart, in the time column's unit: 0 ... 1.995 for seconds.
QByteArray csvRows(const QString& timeHeader, double first, double step)
{
    QByteArray text = (timeHeader + ",speed(V)\n").toUtf8();
    for (int i = 0; i < 400; ++i) text += QString("%1,%2\n").arg(QString::number(first + step * i, 'g', 15)).arg(i % 9).toUtf8();
    return text;
}

class StoredDataWindowTest : public CommandTest {
protected:
    ResourceExplorer* tree() const { return window->resourceExplorer(); }
    WaveformWidget* view() const { return window->waveformWidget(); }
    QStandardItem* projectNode(const QString& project) const { return tree()->findProjectItem(project); }
    QStandardItem* dataNode(const QString& project, const QString& id) const
    {
        return tree()->findDataItemById(projectNode(project), id);
    }
    QStandardItem* rootNamed(const QString& project, const QString& text) const
    {
        QStandardItem* node = projectNode(project);
        for (int row = 0; node && row < node->rowCount(); ++row)
            if (node->child(row)->text() == text) return node->child(row);
        return nullptr;
    }
    // The entry of the node's menu, the windows it opens answered by `answers`.
    void chooseOnNode(QStandardItem* node, const QString& entry, const std::function<void()>& answers = {})
    {
        ASSERT_NE(node, nullptr) << entry.toStdString();
        driver.chooseMenu(entry);
        if (answers) answers();
        testsupport::rightClickNode(tree(), node);
        ASSERT_TRUE(driver.idle()) << entry.toStdString();
        ASSERT_TRUE(driver.menuEntries.contains(entry))
            << "entry disabled or missing: " << driver.menuEntries.join(", ").toStdString();
    }
    // A double click on the node, and the view's report that it shows it.
    void openNode(QStandardItem* node)
    {
        ASSERT_NE(node, nullptr);
        QSignalSpy loaded(view(), &WaveformWidget::dataLoaded);
        QPoint pos;
        ASSERT_NO_FATAL_FAILURE(testsupport::showNode(tree()->treeView(), node, &pos));
        QWidget* viewport = tree()->treeView()->viewport();
        // While a node opens the tree takes no click, as a user sees: a click
        // once it is open selects the node.
        ASSERT_TRUE(testsupport::waitFor([&] {
            QTest::mouseClick(viewport, Qt::LeftButton, {}, pos);
            return tree()->treeView()->currentIndex() == node->index();
        }));
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, pos);
        ASSERT_TRUE(testsupport::waitFor([&] { return !loaded.isEmpty(); }));
    }
    // "导入数据" on the project's data root: the file, the name, "导入", and the success box.
    void importIntoProject(const QString& path, const QString& name)
    {
        driver.chooseMenu("导入数据");
        driver.onDialog<ImportDataDialog>([path, name](ImportDataDialog* dialog) {
            dialog->filePathEdit()->setText(path);
            dialog->nameEdit()->setText(name);
            dialog->importButton()->click();
        });
        driver.answerBox(QMessageBox::Ok);
        testsupport::rightClickNode(tree(), rootNamed("P1", "数据"));
        ASSERT_TRUE(driver.idle());
    }
    // "导入外部数据…" on the project's external-data root with the file chosen.
    void openAsExternalData(const QString& path)
    {
        driver.chooseMenu("导入外部数据…");
        driver.expect([path](QWidget* window) {
            auto* dialog = qobject_cast<QFileDialog*>(window);
            ASSERT_NE(dialog, nullptr);
            dialog->setDirectory(QFileInfo(path).absolutePath());
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(QFileInfo(path).fileName());
            static_cast<QDialog*>(dialog)->accept();
        });
        testsupport::rightClickNode(tree(), rootNamed("P1", "外部数据"));
        ASSERT_TRUE(driver.idle());
    }
    QStandardItem* externalNode(const QString& fileName) const
    {
        return childWhere(rootNamed("P1", "外部数据"), [&](QStandardItem* item) { return item->text().startsWith(fileName); });
    }
    // The id of the project's data set of that name, "" when none.
    QString idOfDataNamed(const QString& name) const
    {
        for (const QVariantMap& record : temp.project()->dataNodes())
            if (record.value("name").toString() == name) return record.value("id").toString();
        return QString();
    }
    // A right click on the plot, as the user opens the view's menu; the
    // windows the entry opens answered by `answers`.
    void viewMenu(const QString& entry, const std::function<void()>& answers)
    {
        QWidget* plot = waveformtest::target(*view());
        driver.chooseMenu(entry);
        answers();
        const QPoint pos(plot->width() / 3, plot->height() / 2);
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, plot->mapToGlobal(pos));
        QCoreApplication::sendEvent(plot, &event);
        ASSERT_TRUE(driver.idle()) << entry.toStdString();
    }
    QColor curveColour(const QString& name) const { return view()->getChannelStyles().value(name).color; }
};

// A time column in seconds, its unit in brackets as other tools write it,
// is drawn on its times in milliseconds wherever the file is opened from; a
// file that counts from its own start gives no absolute time in the
// readout, one of wall-clock times gives its own.
TEST_F(StoredDataWindowTest, ACsvTimeColumnIsReadInItsUnitAndTellsItsOwnTime)
{
    open();
    const QString folder = temp.root() + "/bench";
    ASSERT_TRUE(writeBytes(folder + "/seconds.csv", csvRows("time[s]", 0, 0.005)));
    ASSERT_TRUE(writeBytes(folder + "/external.csv", csvRows("Time [s]", 0, 0.005)));
    ASSERT_TRUE(writeBytes(folder + "/clock.csv", csvRows("time(ms)", double(kBase), 5)));
    struct Case {
        const char* what;
        std::function<void()> show;
        qint64 recorded; // when the first sample was taken; 0: the file tells no time of day
    };
    const QList<Case> cases = {
        {"imported into the project",
         [&] {
             importIntoProject(folder + "/seconds.csv", "seconds");
             ASSERT_FALSE(idOfDataNamed("seconds").isEmpty());
             openNode(dataNode("P1", idOfDataNamed("seconds")));
         },
         0},
        {"opened as external data",
         [&] {
             openAsExternalData(folder + "/external.csv");
             chooseOnNode(externalNode("external.csv"), "加载到波形");
         },
         0},
        {"a file of wall-clock times imported",
         [&] {
             importIntoProject(folder + "/clock.csv", "clock");
             openNode(dataNode("P1", idOfDataNamed("clock")));
         },
         kBase},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        ASSERT_NO_FATAL_FAILURE(c.show());
        const ChannelSamples* samples = view()->channelSamples("speed");
        ASSERT_NE(samples, nullptr);
        ASSERT_EQ(samples->size(), 400);
        EXPECT_EQ(samples->time(96), 480.0);
        EXPECT_EQ(samples->time(399), 1995.0);
        EXPECT_TRUE(log.contains("数据加载: 总时间范围 0 - 1995 ms")) << log.lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_GE(view()->getXAxisRange().upper, 1995.0) << "the whole file in sight";
        const QStringList lines = recordingtest::readoutLines(view(), {samples->time(96)});
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_NEAR(lines.value(0).section(' ', 1, 1).toDouble(), 480.0, 5.0) << lines.join('|').toStdString();
        if (c.recorded == 0) {
            EXPECT_EQ(lines.size(), 1) << "no absolute time: " << lines.join('|').toStdString();
            continue;
        }
        const QDateTime shown =
            QDateTime::fromString(lines.value(1).section(": ", 1), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
        ASSERT_TRUE(shown.isValid()) << lines.join('|').toStdString();
        EXPECT_LE(std::abs(shown.toMSecsSinceEpoch() - c.recorded - qint64(std::llround(lines.value(0).section(' ', 1, 1).toDouble()))), 1);
    }
}

// A CSV file imported through 导入数据 (使用历史数据的颜色配置 ticked, as
// it comes) draws its channels in colours far apart: "a" and "b", whose
// names lie close, are told apart on the plot and in the table.
TEST_F(StoredDataWindowTest, ImportedCsvChannelsAreDrawnInColoursFarApart)
{
    open();
    const QString file = temp.root() + "/bench/pair.csv";
    QByteArray text = "time(ms),a,b\n";
    for (int i = 0; i < 100; ++i) text += QString("%1,%2,%3\n").arg(i).arg(i % 7).arg(10 + i % 5).toUtf8();
    ASSERT_TRUE(writeBytes(file, text));
    ASSERT_NO_FATAL_FAILURE(importIntoProject(file, "pair"));
    ASSERT_NO_FATAL_FAILURE(openNode(dataNode("P1", idOfDataNamed("pair"))));
    ASSERT_EQ(view()->getChannelNames(), (QStringList{"a", "b"}));
    const QColor a = curveColour("a"), b = curveColour("b");
    const int apart = std::abs(a.hsvHue() - b.hsvHue());
    EXPECT_GE(std::min(apart, 360 - apart), 60) << a.name().toStdString() << " " << b.name().toStdString();
    MultiVarParamWindow* table = window->multiVarParamWindow();
    EXPECT_EQ(table->getVariableColor("a").name(), a.name());
    EXPECT_EQ(table->getVariableColor("b").name(), b.name());
}

// Another project's recording opened from the tree while this project's
// Scope configuration is active is drawn in the colours its file stores,
// also the variables it shares with the configuration, and the table's
// swatches show them.
TEST_F(StoredDataWindowTest, AnotherProjectsRecordingIsDrawnInItsOwnColours)
{
    Project* other = temp.addProject("P2");
    ASSERT_NE(other, nullptr);
    const QStringList channels = numbered("ch", 3);
    const auto measure = [](const QString& project, const QStringList& paths) {
        QList<QVariantMap> measured;
        for (const QString& path : paths) measured << QVariantMap{{"path", path}, {"name", path}};
        ProjectManager::instance()->setProjectVariables(project, measured);
    };
    measure("P1", channels.mid(0, 2));
    measure("P2", channels);
    AcquisitionConfigManager* configs = AcquisitionProjectBinding::acquisitionConfigManager(temp.project());
    ScopeConfigInstance* scope = configs->createDefaultScopeConfigInstance();
    const QList<QColor> configured = {QColor("#e41a1c"), QColor("#4daf4a")};
    for (int c = 0; c < 2; ++c) {
        ScopeVariable variable;
        variable.symbolName = variable.path = variable.name = channels[c];
        variable.color = configured[c];
        variable.isVisible = true;
        scope->variables.append(variable);
    }
    ASSERT_TRUE(configs->addConfigInstance(AcquisitionMode::Scope, scope));
    XcpData* recording = addRecording(other, other->projectDir() + "/Data", "p2run-1", "p2run", kBase, channels);
    const QList<QColor> stored = {QColor("#377eb8"), QColor("#ff7f00"), QColor("#984ea3")};
    for (int c = 0; c < channels.size(); ++c) {
        XcpChannelData channel = recording->channelData().value(channels[c]);
        channel.color = stored[c];
        recording->addChannelData(channels[c], channel);
    }
    ASSERT_TRUE(recording->save());
    open();
    tree()->createDataNodes("P2", other->dataManager()->getAllData());
    MultiVarParamWindow* table = window->multiVarParamWindow();

    chooseOnNode(childWhere(projectNode("P1"), [&](QStandardItem* item) { return item->data(ItemRole::Id) == scope->id; }),
                 "激活配置");
    ASSERT_EQ(table->variableOrder(), channels.mid(0, 2));
    ASSERT_EQ(table->getVariableColor(channels[0]).name(), configured[0].name());

    openNode(dataNode("P2", "p2run-1"));
    ASSERT_EQ(view()->getChannelNames(), channels);
    for (int c = 0; c < channels.size(); ++c) {
        SCOPED_TRACE(channels[c].toStdString());
        EXPECT_EQ(curveColour(channels[c]).name(), stored[c].name());
        EXPECT_EQ(table->getVariableColor(channels[c]).name(), stored[c].name());
    }
}

// A recording removed from the project leaves the view wherever it is shown
// from: overlaid on another (which is shown alone again), its file kept or
// moved to the trash as the user chose; shown alone (the view is emptied).
TEST_F(StoredDataWindowTest, ARecordingRemovedFromTheProjectLeavesTheView)
{
    open();
    const QStringList channels = numbered("ch", 2);
    for (const char* id : {"run-1", "run-2", "run-3"})
        addRecording(temp.project(), temp.dataDir(), id, QString(id).remove("-"), kBase, channels);
    tree()->createDataNodes("P1", temp.project()->dataManager()->getAllData());
    // The question, answered with "移除"; its text in `asked`.
    QString asked;
    const auto answerRemove = [&](bool withFile) {
        driver.expect([&asked, withFile](QWidget* window) {
            ASSERT_EQ(window->windowTitle(), "确认删除");
            asked = window->findChild<QLabel*>()->text();
            window->findChild<QCheckBox*>("deleteFilesCheck")->setChecked(withFile);
            for (QPushButton* button : window->findChildren<QPushButton*>())
                if (button->text() == "移除") button->click();
        });
    };
    const auto labelled = [&](const QStringList& runs) {
        QStringList names;
        for (const QString& run : runs)
            for (const QString& channel : channels) names << QString("[%1] %2").arg(run, channel);
        return names;
    };
    struct Case {
        const char* what;
        std::function<void()> show;
        QStringList before; // the curves
        QString removed;
        bool withFile;
        QStringList after;
    };
    const QList<Case> cases = {
        {"overlaid on another, its file kept",
         [&] {
             chooseOnNode(dataNode("P1", "run-1"), "替换为唯一波形");
             chooseOnNode(dataNode("P1", "run-2"), "叠加到对比");
         },
         labelled({"run1", "run2"}), "run-2", false, channels},
        {"overlaid on another, its file to the trash", [&] { chooseOnNode(dataNode("P1", "run-3"), "叠加到对比"); },
         labelled({"run1", "run3"}), "run-3", true, channels},
        {"shown alone", [&] { openNode(dataNode("P1", "run-1")); }, channels, "run-1", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(c.show());
        ASSERT_EQ(view()->getChannelNames(), c.before);
        const QString file = temp.dataDir() + "/" + c.removed + ".xcpdata";
        chooseOnNode(dataNode("P1", c.removed), "删除", [&] { answerRemove(c.withFile); });
        EXPECT_EQ(asked, QString("确定要从工程中移除数据 \"%1\" 吗？").arg(QString(c.removed).remove("-")));
        EXPECT_EQ(dataNode("P1", c.removed), nullptr);
        EXPECT_EQ(view()->getChannelNames(), c.after);
        EXPECT_LE(window->analysisSession()->comparisonSourceCount(), 1);
        EXPECT_EQ(QFileInfo::exists(file), !c.withFile);
        EXPECT_EQ(QFileInfo::exists(temp.trashFilesDir() + "/" + c.removed + ".xcpdata"), c.withFile);
    }
}

// A renamed recording goes by its new name everywhere: the tree, the label
// of its curves in an overlay, the window title, the remove question, the
// project file and its own file; the name another data set of the project
// has is refused with a box and changes nothing.
TEST_F(StoredDataWindowTest, ARenamedRecordingGoesByItsNewNameEverywhere)
{
    open();
    const QStringList channels = numbered("ch", 2);
    for (const char* id : {"run-1", "run-2"})
        addRecording(temp.project(), temp.dataDir(), id, QString(id).remove("-"), kBase, channels);
    tree()->createDataNodes("P1", temp.project()->dataManager()->getAllData());
    const auto storedName = [&](const QString& id) {
        XcpData file;
        return file.load(temp.dataDir() + "/" + id + ".xcpdata") ? file.name() : QString("(unreadable)");
    };
    const auto recordedName = [&](const QString& id) {
        QFile file(temp.project()->projectFilePath());
        if (!file.open(QIODevice::ReadOnly)) return QString("(no project file)");
        for (const QJsonValue& node : QJsonDocument::fromJson(file.readAll()).object().value("rawData").toArray())
            if (node.toObject().value("id").toString() == id) return node.toObject().value("name").toString();
        return QString();
    };
    const auto rename = [&](const QString& id, const QString& name) {
        chooseOnNode(dataNode("P1", id), "重命名", [&] { driver.enterText(name); });
    };

    chooseOnNode(dataNode("P1", "run-1"), "替换为唯一波形");
    chooseOnNode(dataNode("P1", "run-2"), "叠加到对比");
    rename("run-2", "bench");
    EXPECT_EQ(dataNode("P1", "run-2")->text(), "bench");
    EXPECT_EQ(view()->getChannelNames(), (QStringList{"[bench] ch00", "[bench] ch01", "[run1] ch00", "[run1] ch01"}));
    EXPECT_EQ(recordedName("run-2"), "bench");
    EXPECT_EQ(storedName("run-2"), "bench");

    openNode(dataNode("P1", "run-2"));
    EXPECT_EQ(window->windowTitle(), "KeltaStudio - P1 - bench");
    rename("run-2", "bench 2");
    EXPECT_EQ(window->windowTitle(), "KeltaStudio - P1 - bench 2");
    QString asked;
    chooseOnNode(dataNode("P1", "run-2"), "删除", [&] {
        driver.expect([&asked](QWidget* window) {
            asked = window->findChild<QLabel*>()->text();
            for (QPushButton* button : window->findChildren<QPushButton*>())
                if (button->text() == "取消") button->click();
        });
    });
    EXPECT_EQ(asked, "确定要从工程中移除数据 \"bench 2\" 吗？");

    // Another data set's name: refused, and nothing changes.
    driver.shown.clear();
    chooseOnNode(dataNode("P1", "run-1"), "重命名", [&] {
        driver.enterText("bench 2");
        driver.answerBox(QMessageBox::Ok);
    });
    EXPECT_EQ(driver.shown.last(), "重命名|工程中已有名为 \"bench 2\" 的数据，请使用其他名称。");
    EXPECT_EQ(dataNode("P1", "run-1")->text(), "run1");
    EXPECT_EQ(temp.project()->dataManager()->getData("run-1")->name(), "run1");
    EXPECT_EQ(recordedName("run-1"), "run1");
    EXPECT_EQ(storedName("run-1"), "run1");

    // Its file replaced on disk since it was read (a longer recording): the
    // rename is refused naming the change, and the file keeps what was put there.
    const QString runFile = temp.dataDir() + "/run-1.xcpdata";
    {
        XcpData replacement(nullptr);
        replacement.setId("run-1");
        replacement.setName("run1");
        for (const QString& channel : channels)
            replacement.addChannelData(channel, storedtest::makeChannel(channel, 0, 1, 900, [](int i) { return i * 0.5; }));
        replacement.setFilePath(runFile + ".new");
        ASSERT_TRUE(replacement.save());
    }
    ASSERT_EQ(std::rename(QFile::encodeName(runFile + ".new").constData(), QFile::encodeName(runFile).constData()), 0);
    QFile replacedFile(runFile);
    ASSERT_TRUE(replacedFile.open(QIODevice::ReadOnly));
    const QByteArray replaced = replacedFile.readAll();
    replacedFile.close();
    driver.shown.clear();
    chooseOnNode(dataNode("P1", "run-1"), "重命名", [&] {
        driver.enterText("fresh");
        driver.answerBox(QMessageBox::Ok);
    });
    ASSERT_FALSE(driver.shown.isEmpty());
    EXPECT_TRUE(driver.shown.last().startsWith("重命名|数据文件在程序读取后已被更改：文件已被另一个文件替换，大小 "))
        << driver.shown.last().toStdString();
    ASSERT_TRUE(replacedFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(replacedFile.readAll(), replaced);
    EXPECT_EQ(dataNode("P1", "run-1")->text(), "run1");
    EXPECT_EQ(recordedName("run-1"), "run1");
}

// A data file replaced on disk since the program read it (a longer
// recording of the same id put in its place by another program): the
// bytes that are there now.
QByteArray replaceOnDisk(const QString& path, const QStringList& channels)
{
    XcpData replacement(nullptr);
    replacement.setId("run-1");
    replacement.setName("run1");
    replacement.setBaseTime(kBase);
    for (const QString& channel : channels)
        replacement.addChannelData(channel, storedtest::makeChannel(channel, kBase, 1, 900, [](int i) { return i * 0.5; }));
    replacement.setFilePath(path + ".new");
    EXPECT_TRUE(replacement.save());
    EXPECT_EQ(std::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()), 0);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// 添加标注 on a shown recording whose file was replaced on disk since it
// was read: the file is the program's document only as it read it, so
// nothing is written, the user is told at once what changed, and the mark
// is not shown as kept.
TEST_F(StoredDataWindowTest, AMarkOnARecordingReplacedOnDiskIsRefusedNamingTheChange)
{
    open();
    const QStringList channels = numbered("ch", 2);
    addRecording(temp.project(), temp.dataDir(), "run-1", "run1", kBase, channels);
    tree()->createDataNodes("P1", temp.project()->dataManager()->getAllData());
    openNode(dataNode("P1", "run-1"));
    const QString path = temp.dataDir() + "/run-1.xcpdata";

    // As read, a mark is written into the file.
    viewMenu("添加标注", [&] { driver.enterText("first"); });
    EXPECT_EQ(view()->annotations()->getAllAnnotations().size(), 1);
    {
        XcpData reread;
        ASSERT_TRUE(reread.load(path));
        ASSERT_TRUE(reread.hasAnalysisConfig());
        EXPECT_EQ(static_cast<const XcpData&>(reread).analysisConfig()->annotationPointCount(), 1);
    }

    const QByteArray replaced = replaceOnDisk(path, channels);
    driver.shown.clear();
    viewMenu("添加标注", [&] {
        driver.enterText("second");
        driver.answerBox(QMessageBox::Ok);
    });
    ASSERT_FALSE(driver.shown.isEmpty());
    EXPECT_TRUE(driver.shown.last().startsWith("保存失败|分析配置未保存：文件在读取之后已在磁盘上被修改（文件已被另一个文件替换，大小 "))
        << driver.shown.last().toStdString();
    EXPECT_TRUE(driver.shown.last().endsWith("\n" + QDir::toNativeSeparators(path))) << driver.shown.last().toStdString();
    EXPECT_EQ(bytesOf(path), replaced) << "the file keeps what was put there";
    EXPECT_EQ(view()->annotations()->getAllAnnotations().size(), 1) << "the refused mark is not shown";
}

// 保存数据 of the shown data to a full disk: the dialog's OK is answered
// at once by a box with the reason, no data set appears in the tree or the
// project, and nothing is left in the data folder.
TEST_F(StoredDataWindowTest, ASaveToAFullDiskIsToldAtOnceAndNotShownAsSaved)
{
    open();
    testsupport::FullDisk disk(temp.dataDir());
    const QStringList channels = numbered("ch", 2);
    addRecording(temp.project(), temp.dataDir(), "run-1", "run1", kBase, channels);
    tree()->createDataNodes("P1", temp.project()->dataManager()->getAllData());
    openNode(dataNode("P1", "run-1"));
    disk.fill();
    const int records = temp.project()->dataNodes().size();
    for (const int format : {0, 1}) {
        SCOPED_TRACE(format == 0 ? "xcpdata" : "mdf4");
        driver.shown.clear();
        const QString name = format == 0 ? "kept" : "kept_mdf";
        {
            const testsupport::FullDisk::Writing writing(disk);
            viewMenu("保存数据", [&] {
                driver.onDialog<SaveDataDialog>([&](SaveDataDialog* dialog) {
                    dialog->nameEdit()->setText(name);
                    dialog->formatCombo()->setCurrentIndex(format);
                    dialog->okButton()->click();
                });
                driver.answerBox(QMessageBox::Ok);
            });
        }
        const QString file = temp.dataDir() + "/" + name + (format == 0 ? ".xcpdata" : ".mf4");
        ASSERT_EQ(driver.shown.size(), 2) << driver.shown.join("; ").toStdString();
        EXPECT_EQ(driver.shown.last(), QStringLiteral("保存失败|数据 %1 未保存：%2\n%3").arg(name, disk.reason(), file));
        EXPECT_EQ(temp.project()->dataNodes().size(), records);
        EXPECT_TRUE(idOfDataNamed(name).isEmpty());
        EXPECT_EQ(QDir(temp.dataDir()).entryList(QDir::Files | QDir::Hidden), disk.filesBesides({"run-1.xcpdata"}));
    }
}

// An overlay of two recordings, the second made 40.9 s after the first,
// saved from the view's menu (as .xcpdata and as MDF4, over the whole view
// and over a window of it): each recording's samples keep the times they
// were recorded at, and the saved data set draws them so when opened.
TEST_F(StoredDataWindowTest, ASavedOverlayKeepsEachRecordingsTimes)
{
    open();
    const QStringList channels = numbered("ch", 2);
    const qint64 later = 40900;
    addRecording(temp.project(), temp.dataDir(), "run-1", "first", kBase, channels);
    addRecording(temp.project(), temp.dataDir(), "run-2", "second", kBase + later, channels, 50);
    tree()->createDataNodes("P1", temp.project()->dataManager()->getAllData());
    struct Case {
        const char* what;
        QString name;
        int format;          // of the dialog's format list: 0 .xcpdata, 1 MDF4
        double from, to;     // the window chosen, on the view's axis; to < 0: the whole view
        int firstKept;       // the first sample of each recording in the window
        QString savedAs;     // a name in use: the one offered instead, taken at the second "确定"
        QString heldBy;      // what the question says holds the name
    };
    // A file in the data folder that no data set of the project is.
    QFile stray(QDir(temp.dataDir()).filePath("stray.xcpdata"));
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.close();
    const QString dataSetHolds = "工程中已有名为 \"overlay\" 的数据。";
    const Case cases[] = {
        {"the whole view as .xcpdata", "overlay", 0, 0, -1, 0, QString(), QString()},
        {"the whole view as MDF4", "overlay_mdf", 1, 0, -1, 0, QString(), QString()},
        {"a window of the view", "overlay_part", 0, 100, 300, 100, QString(), QString()},
        {"under a name in use", "overlay", 0, 0, -1, 0, "overlay_1", dataSetHolds},
        {"under a name only a stray file holds", "stray", 0, 0, -1, 0, "stray_1",
         "工程的数据文件夹中已有名为 \"stray.xcpdata\" 的文件。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chooseOnNode(dataNode("P1", "run-1"), "替换为唯一波形");
        chooseOnNode(dataNode("P1", "run-2"), "叠加到对比");
        ASSERT_EQ(view()->channelSamples("[second] ch00")->time(0), 0.0) << "the overlay starts both at 0";
        QSignalSpy saved(view(), &WaveformWidget::dataSetSaved);
        bool keptOpen = false;
        driver.shown.clear();
        viewMenu("保存数据", [&] {
            driver.onDialog<SaveDataDialog>([&](SaveDataDialog* dialog) {
                dialog->nameEdit()->setText(c.name);
                dialog->formatCombo()->setCurrentIndex(c.format);
                if (c.to >= 0) {
                    dialog->startSpin()->setValue(c.from);
                    dialog->endSpin()->setValue(c.to);
                }
                if (!c.savedAs.isEmpty()) {
                    // "否" keeps the dialog open for another name; "是" takes the one offered.
                    driver.answerNestedBox(QMessageBox::No);
                    dialog->okButton()->click();
                    keptOpen = dialog->isVisible();
                    driver.answerNestedBox(QMessageBox::Yes);
                }
                dialog->okButton()->click();
            });
        });
        ASSERT_EQ(saved.count(), 1);
        const QString id = saved.first().at(2).toString();
        XcpData* data = temp.project()->dataManager()->getData(id);
        ASSERT_NE(data, nullptr);
        if (!c.savedAs.isEmpty()) {
            const QString asked = QString("名称已被使用|%1\n是否保存为 \"%2\"？\n\n选择“否”可修改名称。")
                                      .arg(c.heldBy, c.savedAs);
            EXPECT_EQ(driver.shown, (QStringList{"保存波形数据", asked, asked}));
            EXPECT_TRUE(keptOpen);
        }
        EXPECT_EQ(data->name(), c.savedAs.isEmpty() ? c.name : c.savedAs);
        XcpData file;
        ASSERT_TRUE(file.load(data->filePath()));
        const QMap<QString, XcpChannelData> stored = file.channelData();
        const auto firstTime = [&](const QString& channel) {
            const XcpChannelData ch = stored.value(channel);
            const double t = ch.points.isEmpty() ? -1.0 : ch.points.first().time;
            // MDF4 files hold times from their start time, the data set's base time.
            return t < double(file.baseTime()) ? t + double(file.baseTime()) : t;
        };
        EXPECT_EQ(qint64(firstTime("[first] ch00")), kBase + c.firstKept);
        EXPECT_EQ(qint64(firstTime("[second] ch01")), kBase + later + c.firstKept);

        openNode(dataNode("P1", id));
        const ChannelSamples* first = view()->channelSamples("[first] ch00");
        const ChannelSamples* second = view()->channelSamples("[second] ch00");
        ASSERT_TRUE(first && second && !first->isEmpty() && !second->isEmpty());
        EXPECT_DOUBLE_EQ(second->time(0) - first->time(0), double(later));
    }
}

} // namespace
