// The watch window on the offscreen platform without a target: rows and their
// data, the watch list in a temporary project (full form, a single save per
// load, stored-data rows never stored), saved lists kept in the project file,
// export read back by python's csv module, imported addresses that never
// become writable, drops from foreign sources, the checks of the write column,
// the DAQ display of parameter rows and the fixed-point dialog.
#include "ModalDriver.h"
#include "WatchTestSupport.h"
#include "data/DataService.h"
#include "TextFits.h"
#include "theme/ThemeManager.h"
#include "watch/IqFormatDialog.h"
#include "watch/WatchWindow.h"
#include "windowfit/CachedTextDelegate.h"

#include <QPushButton>
#include <QCheckBox>
#include <QDataStream>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QPaintEvent>
#include <QProcess>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <deque>
#include <memory>

using namespace watchtest;

namespace {

QCheckBox* checkBox(QWidget* dialog, const QString& text)
{
    for (QCheckBox* box : dialog->findChildren<QCheckBox*>())
        if (box->text() == text) return box;
    return nullptr;
}

// Answers the windows a command opens, in turn, from a timer of its own:
// message boxes are recorded as "title|text" and closed with OK.
class LaterAnswers : public QObject {
public:
    LaterAnswers()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start(10);
    }
    void answerBox()
    {
        answers.push_back([this](QWidget* shown) {
            auto* box = qobject_cast<QMessageBox*>(shown);
            ASSERT_NE(box, nullptr) << testsupport::ModalDriver::windowDescription(shown).toStdString();
            this->shown << box->windowTitle() + '|' + box->text();
            box->accept();
        });
    }
    std::deque<std::function<void(QWidget*)>> answers;
    QStringList shown;

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal == m_last || answers.empty()) return;
        m_last = modal;
        auto answer = std::move(answers.front());
        answers.pop_front();
        answer(modal);
    }
    QTimer m_timer;
    QPointer<QWidget> m_last;
};

class WatchWindowTest : public WatchProjectFixture {
protected:
    void SetUp() override
    {
        WatchProjectFixture::SetUp();
        if (HasFatalFailure()) return;
        for (const char* path : {"g_testS16", "g_testU8", "g_testFloat", "g_testIq15", "g_motor", "g_testS32"})
            registerVar(path);
        window = new WatchWindow;
        window->setGlobalVariableManager(&index);
        window->setProjectName("Motor");
    }
    void TearDown() override
    {
        delete window;
        WatchProjectFixture::TearDown();
    }

    void typeWriteValue(const QString& id, const QString& text)
    {
        QTreeWidgetItem* row = window->findRow(id);
        ASSERT_NE(row, nullptr) << id.toStdString();
        row->setText(3, text);
    }

    int savesLogged(const projecttest::LogCapture& log)
    {
        int saves = 0;
        for (const QString& line : log.lines)
            if (line.contains("[WatchWindow] Watch list of project")) ++saves;
        return saves;
    }

    WatchWindow* window = nullptr;
};

TEST_F(WatchWindowTest, RowsKeepTheirDataAndRemovalsForgetEverythingBelow)
{
    QSignalSpy changed(window, &WatchWindow::variablesChanged);
    ASSERT_NE(window->addVariable("g_testS16", "0x1", "int16_t"), nullptr);
    EXPECT_EQ(window->addVariable("g_testS16", "0x1", "int16_t"), nullptr);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(window->getVariableAddress("g_testS16"), addressTextOf("g_testS16")) << "the registry's address wins";
    EXPECT_EQ(window->addVariable("g_unknown", "0x1234", "float")->text(2), "0x1234");

    QTreeWidgetItem* param = window->addVariable("g_testS32", "", "int", Qt::blue, "Kp", 1, "firmware.elf");
    EXPECT_EQ(param->text(0), "Kp [g_testS32]");
    EXPECT_EQ(window->getVariableIndex("g_testS32"), -1);
    EXPECT_FALSE(window->getVariableAddress("g_testS32").isEmpty());

    QTreeWidgetItem* motor = window->addVariable("g_motor", "", "MotorControl_t");
    ASSERT_EQ(motor->childCount(), 1);
    EXPECT_EQ(motor->child(0)->text(0), "加载中...");
    motor->setExpanded(true);
    ASSERT_GT(motor->childCount(), 3);
    EXPECT_TRUE(motor->data(0, WatchWindow::ChildrenLoadedRole).toBool());
    QTreeWidgetItem* member = window->findRow("g_motor.state");
    ASSERT_NE(member, nullptr);
    const int members = motor->childCount();
    motor->setExpanded(false);
    motor->setExpanded(true);
    EXPECT_EQ(motor->childCount(), members) << "members are created once";

    window->variableTree()->setCurrentItem(member);
    QMetaObject::invokeMethod(window, "onRemoveVariable");
    EXPECT_EQ(window->variableCount(), 4) << "a member row is not removed by 删除";
    window->removeVariable(-1);
    window->removeVariable(window->variableCount());
    EXPECT_EQ(window->variableCount(), 4);
    window->removeVariable(window->getVariableIndex("g_motor"));
    EXPECT_EQ(window->findRow("g_motor.state"), nullptr);
    EXPECT_EQ(window->findRow("g_motor"), nullptr);

    QSignalSpy cleared(window, &WatchWindow::allVariablesCleared);
    window->clearAllVariables();
    window->clearAllVariables();
    EXPECT_EQ(cleared.count(), 2);
}

TEST_F(WatchWindowTest, WatchListPersistsInFullFormAndLoadsWithOneSave)
{
    IqFormatConfig iq;
    iq.enabled = true;
    iq.physicalBase = 10.0;
    iq.physicalUnit = "A";
    ASSERT_TRUE(SuperVarManager::instance()->setIqFormat("g_testIq15", iq));
    window->addVariable("g_testS16", "", "");
    window->addVariable("g_testIq15", "", "");
    window->addVariable("g_testS32", "", "", Qt::blue, "Kp", 1, "firmware.elf");

    // The main window stores what getAllVariables gives: the setting survives.
    project->setWatchVariables(window->getAllVariables());
    const QJsonArray stored = projecttest::readJson(project->projectFilePath()).value("watchVariables").toArray();
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored[1].toObject().value("symbolName").toString(), "g_testIq15");
    EXPECT_EQ(stored[1].toObject().value("iqConfig").toObject().value("physicalBase").toDouble(), 10.0);
    EXPECT_EQ(stored[2].toObject().value("symbolName").toString(), "g_testS32");
    EXPECT_EQ(stored[2].toObject().value("sourceType").toInt(), 1);

    // A fresh registry and a fresh window read the project file back.
    const QString projectFile = project->projectFilePath();
    delete window;
    window = nullptr;
    SuperVarManager::instance()->setIqFormat("g_testIq15", IqFormatConfig());
    Project reread("Motor");
    reread.setProjectDir(QFileInfo(projectFile).absolutePath());
    ASSERT_TRUE(reread.loadAllData());
    window = new WatchWindow;
    window->setGlobalVariableManager(&index);
    projecttest::LogCapture log;
    window->loadProjectWatchVariables(reread.watchVariables(), "Motor");
    EXPECT_EQ(window->variableCount(), 3);
    EXPECT_EQ(window->getVariableName(2), "Kp [g_testS32]");
    EXPECT_TRUE(SuperVarManager::instance()->getVar("g_testIq15")->iqFormat == iq);
    EXPECT_LE(savesLogged(log), 1) << "a load stores the list once, not after each row";

    // Same count, other entries: rebuilt. Same entries: skipped.
    QList<QVariantMap> other = reread.watchVariables();
    other[0]["symbolName"] = "g_testU8";
    window->loadProjectWatchVariables(other, "Motor");
    EXPECT_EQ(window->getVariableName(0), "g_testU8");
    log.lines.clear();
    window->loadProjectWatchVariables(other, "Motor");
    EXPECT_TRUE(log.contains("Skip loading: project 'Motor' already loaded with 3 variables"));

    // Rows filled from stored data into the empty list are the list like
    // any other: listed and stored, with the rows added after them.
    for (QPushButton* button : window->findChildren<QPushButton*>())
        if (button->text() == "清除全部") button->click();
    ASSERT_TRUE(project->watchVariables().isEmpty());
    window->applyChannelState({{"g_testFloat", {Qt::red, true}}, {"g_hidden", {Qt::red, false}}});
    EXPECT_EQ(window->variableCount(), 1);
    window->addVariable("g_testU8", "", "");
    ASSERT_EQ(project->watchVariables().size(), 2);
    EXPECT_EQ(project->watchVariables()[0].value("symbolName").toString(), "g_testFloat");
    EXPECT_EQ(project->watchVariables()[1].value("symbolName").toString(), "g_testU8");
    EXPECT_EQ(window->getAllVariables().size(), 2);
    // A list with rows is not filled.
    window->applyChannelState({{"g_testS16", {Qt::red, true}}});
    EXPECT_EQ(window->variableCount(), 2);
    // A row shown for this session only is counted as such, not as kept.
    log.lines.clear();
    window->addTemporaryVariable("g_testS16", "", "");
    EXPECT_TRUE(log.contains("Watch list of project Motor set: 2 variables kept in the project, 1 shown for this "
                             "session only"))
        << log.lines.filter("Watch list").join("\n").toStdString();
}

TEST_F(WatchWindowTest, SavedListsLastInTheProjectFile)
{
    window->addVariable("g_testS16", "", "");
    window->addVariable("g_testU8", "", "");
    ModalCloser closer([](QWidget* dialog) {
        if (auto* input = qobject_cast<QInputDialog*>(dialog)) {
            if (input->comboBoxItems().isEmpty()) input->setTextValue("Tuning");
            input->accept();
        }
    });
    window->onSaveCurrentConfig();
    ASSERT_TRUE(closer.texts.contains("配置 'Tuning' 已保存"));
    const QJsonArray configs = projecttest::readJson(project->projectFilePath()).value("watchConfigs").toArray();
    ASSERT_EQ(configs.size(), 1);
    EXPECT_EQ(configs[0].toObject().value("variables").toArray().size(), 2);

    Project reread("Motor");
    reread.setProjectDir(project->projectDir());
    ASSERT_TRUE(reread.loadAllData());
    ASSERT_EQ(reread.watchConfigs().size(), 1);
    window->clearAllVariables();
    window->onLoadConfig();
    EXPECT_EQ(window->variableCount(), 2);
    EXPECT_EQ(window->getVariableName(1), "g_testU8");
}

TEST_F(WatchWindowTest, CsvExportIsReadBackByPythonWithEveryIdAndAddress)
{
    window->addVariable("g_testS16", "", "");
    window->addVariable("odd,\"name\"", "0x10", "int, \"quoted\"");
    window->addVariable("g_testS32", "", "int", Qt::blue, "Kp", 1, "");
    ModalCloser closer;
    const QString csvPath = dir.filePath("list.csv");
    ASSERT_TRUE(window->exportVariablesTo(csvPath));
    QProcess python;
    python.start("/usr/bin/python3",
                 {"-c", "import csv,json,sys\nwith open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                        "    print(json.dumps(list(csv.reader(f))))",
                  csvPath});
    ASSERT_TRUE(python.waitForFinished(30000));
    const QJsonArray rows = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    ASSERT_EQ(rows.size(), 4) << python.readAllStandardError().toStdString();
    EXPECT_EQ(rows[0].toArray()[0].toString(), "变量名");
    for (int i = 0; i < 3; ++i) {
        const QJsonArray row = rows[i + 1].toArray();
        ASSERT_EQ(row.size(), 3);
        QTreeWidgetItem* item = window->variableTree()->topLevelItem(i);
        EXPECT_EQ(row[0].toString(), item->data(0, WatchWindow::VarIdRole).toString()) << "the id, not the shown name";
        EXPECT_EQ(row[1].toString(), item->data(0, WatchWindow::AddressRole).toString());
        EXPECT_EQ(row[2].toString(), item->data(0, WatchWindow::TypeNameRole).toString());
    }

    // Both forms come back with the same ids and addresses.
    for (const QString& name : {QString("list.JSON"), QString("list.csv")}) {
        const QString path = dir.filePath(name);
        ASSERT_TRUE(window->exportVariablesTo(path));
        WatchWindow other;
        EXPECT_EQ(other.importVariablesFrom(path), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(other.variableTree()->topLevelItem(i)->data(0, WatchWindow::VarIdRole),
                      window->variableTree()->topLevelItem(i)->data(0, WatchWindow::VarIdRole));
            EXPECT_EQ(other.getVariableAddress(i), window->getVariableAddress(i));
        }
    }
}

// 导出变量列表 through the window's menu and its save dialog. A file the
// dialog names is replaced only once the dialog's own question got Yes (a
// link keeps being a link, its target gets the list); a write that fails (a
// full disk, a folder in the file's place) is told at once with its reason,
// leaves the old file as it was and is never said as exported.
TEST_F(WatchWindowTest, ExportReplacesOnlyWithTheDialogsYesAndTellsAFailedWrite)
{
    window->addVariable("g_testS16", "", "");
    window->addVariable("g_testU8", "", "");
    window->variableTree()->clearSelection();
    const QByteArray old = "the user's list\n";
    enum class Place { None, File, Link };
    struct Case {
        const char* name;
        Place place;
        int dialogAnswer;   // the save dialog's own question (when a file is there)
        qint64 sizeLimit;   // 0: room enough
        bool replaced;
        QString box;        // "title|text" start of the box after the dialog; empty: none
    };
    const QList<Case> cases = {
        {"new file", Place::None, 0, 0, true, "成功|成功导出 2 个变量"},
        {"file there, dialog's Yes", Place::File, QMessageBox::Yes, 0, true, "成功|成功导出 2 个变量"},
        {"file there, dialog's No", Place::File, QMessageBox::No, 0, false, ""},
        {"link there, dialog's Yes", Place::Link, QMessageBox::Yes, 0, true, "成功|成功导出 2 个变量"},
        {"full disk", Place::File, QMessageBox::Yes, 64, false, "保存失败|变量列表未保存：文件超过了允许的大小"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString("export%1.json").arg(++n));
        const QString real = dir.filePath(QString("real%1.json").arg(n));
        if (c.place == Place::File) ASSERT_TRUE(projecttest::writeBytes(path, old));
        if (c.place == Place::Link) {
            ASSERT_TRUE(projecttest::writeBytes(real, old));
            ASSERT_TRUE(QFile::link(real, path));
        }
        // The menu's entry runs its command inside the driver's answer: the
        // windows the command opens are answered from a timer of their own.
        testsupport::ModalDriver driver;
        LaterAnswers later;
        driver.chooseMenu("导出变量列表...");
        later.answers.push_back([&](QWidget* shown) {
            auto* dialog = qobject_cast<QFileDialog*>(shown);
            ASSERT_NE(dialog, nullptr) << testsupport::ModalDriver::windowDescription(shown).toStdString();
            dialog->selectFile(path);
            if (c.dialogAnswer) driver.answerNestedBox(c.dialogAnswer);
            static_cast<QDialog*>(dialog)->accept();
            if (dialog->isVisible()) dialog->reject(); // its question got No: the user leaves the dialog
        });
        if (!c.box.isEmpty()) later.answerBox();
        std::unique_ptr<testsupport::FileSizeLimit> limit;
        if (c.sizeLimit) limit = std::make_unique<testsupport::FileSizeLimit>(c.sizeLimit);
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), window->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(window, &menuEvent);
        limit.reset();
        ASSERT_TRUE(testsupport::waitFor([&] { return driver.idle() && later.answers.empty(); }, 10000));
        EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join('\n').toStdString();
        QStringList boxes = driver.shown.filter("|");
        boxes << later.shown;
        if (c.box.isEmpty()) {
            EXPECT_TRUE(boxes.filter("已导出").isEmpty()) << boxes.join('\n').toStdString();
        } else {
            ASSERT_FALSE(boxes.isEmpty());
            EXPECT_TRUE(boxes.last().startsWith(c.box)) << boxes.last().toStdString();
        }
        const QString written = c.place == Place::Link ? real : path;
        const QByteArray content = projecttest::readBytes(written);
        if (c.replaced) {
            EXPECT_TRUE(content.contains("g_testS16") && content.contains("g_testU8")) << content.toStdString();
        } else if (c.place != Place::None) {
            EXPECT_EQ(content, old) << "the old file stays as it was";
        }
        if (c.place == Place::Link) EXPECT_TRUE(QFileInfo(path).isSymLink()) << "the link stays a link";
        EXPECT_EQ(QDir(dir.path()).entryList({"*.json.*", ".*.json*"}, QDir::Files | QDir::Hidden), QStringList())
            << "no temporary file left";
    }

    // A folder where the file should go: said with its reason, nothing written.
    const QString folder = dir.filePath("folder.json");
    ASSERT_TRUE(QDir().mkpath(folder));
    testsupport::ModalDriver driver;
    driver.answerBox(QMessageBox::Ok);
    EXPECT_FALSE(window->exportVariablesTo(folder));
    ASSERT_TRUE(driver.idle());
    ASSERT_FALSE(driver.shown.isEmpty());
    EXPECT_TRUE(driver.shown.last().startsWith("保存失败|变量列表未保存：该位置是一个文件夹"))
        << driver.shown.last().toStdString();
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST_F(WatchWindowTest, ImportedAddressesNeverBecomeWritable)
{
    const QString path = dir.filePath("foreign.json");
    const QJsonArray entries{
        QJsonObject{{"name", "g_notInElf"}, {"address", "0x00001000"}, {"type", "float"}},
        QJsonObject{{"name", "g_testU8"}, {"address", "0x00000010"}, {"type", "uint8_t"}},
        QJsonObject{{"name", "g_testS16"}, {"address", 4096}, {"type", "int16_t"}},
    };
    ASSERT_TRUE(projecttest::writeBytes(path, QJsonDocument(entries).toJson()));
    ModalCloser closer;
    EXPECT_EQ(window->importVariablesFrom(path), 2) << "the numeric address counts as empty";

    typeWriteValue("g_notInElf", "1.5");
    EXPECT_TRUE(window->writeValueCache().isEmpty()) << "unknown variable: not confirmed by the ELF symbols";
    EXPECT_TRUE(window->warningText().contains("g_notInElf"));
    EXPECT_TRUE(window->findRow("g_notInElf")->text(3).isEmpty()) << "the refused value does not stay in the cell";

    // A known variable shows the ELF address, not the file's.
    EXPECT_EQ(window->getVariableAddress("g_testU8"), addressTextOf("g_testU8"));
    QTreeWidgetItem* row = window->findRow("g_testU8");
    row->setData(0, WatchWindow::AddressRole, "0x00000010"); // a row that disagrees with the symbols
    typeWriteValue("g_testU8", "5");
    EXPECT_TRUE(window->writeValueCache().isEmpty());
    EXPECT_TRUE(window->warningText().contains("不一致"));
}

TEST_F(WatchWindowTest, WriteColumnRefusesWhatTheVariableCannotHold)
{
    for (const char* id : {"g_testU8", "g_testS16", "g_testFloat", "g_testIq15", "g_testS32"}) window->addVariable(id, "", "");
    IqFormatConfig q15;
    q15.enabled = true;
    SuperVarManager::instance()->setIqFormat("g_testIq15", q15);
    const struct {
        const char* id;
        const char* text;
        bool cached;
        double value;
    } cases[] = {
        {"g_testU8", "300", false, 0},      {"g_testU8", "-1", false, 0},   {"g_testU8", "200", true, 200},
        {"g_testS16", "1.5", false, 0},     {"g_testS16", "-1.9", false, 0}, {"g_testS16", "-2", true, -2},
        {"g_testS16", "0x10", false, 0},    {"g_testFloat", "1.5", true, 1.5},
        {"g_testIq15", "0.5", true, 16384}, {"g_testIq15", "-1", true, -32768},
        // Q15 in four bytes holds up to about 65536, 1.0 included.
        {"g_testIq15", "1.0", true, 32768}, {"g_testIq15", "65536", false, 0},
        {"g_testS32", "1e3", true, 1000},
    };
    for (const auto& c : cases) {
        window->findRow(c.id)->setText(3, QString());
        typeWriteValue(c.id, c.text);
        EXPECT_EQ(window->writeValueCache().contains(c.id), c.cached) << c.id << " " << c.text;
        if (c.cached) {
            EXPECT_EQ(window->writeValueCache().value(c.id), c.value) << c.id << " " << c.text;
        } else {
            EXPECT_TRUE(window->findRow(c.id)->text(3).isEmpty()) << c.id << " " << c.text;
        }
    }
    // Emptying a cell and removing a row drop the value.
    typeWriteValue("g_testS32", "");
    EXPECT_FALSE(window->writeValueCache().contains("g_testS32"));
    window->removeVariable(window->getVariableIndex("g_testFloat"));
    EXPECT_FALSE(window->writeValueCache().contains("g_testFloat"));
}

TEST_F(WatchWindowTest, DropsAreReadAsDataAndCheckedEntryByEntry)
{
    auto drop = [this](const QByteArray& payload) {
        auto* data = new QMimeData;
        data->setData("application/x-kelta-variables", payload);
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        static_cast<QObject*>(window)->event(&event);
        delete data;
        return event.isAccepted();
    };
    window->addVariable("g_testS16", "", "");
    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        out << qint32(4);
        out << QString("g_testU8") << QString("0x1") << QString("uint8_t") << QVariant(qulonglong(0xdeadbeef)) << QString("fw.elf");
        out << QString("g_testS16") << QString("0x2") << QString("int16_t") << QVariant() << QString("fw.elf");
        out << QString("g_folder") << QString() << QString("") << QVariant() << QString();
        out << QString("bad\nname") << QString("0x3") << QString("int") << QVariant() << QString();
    }
    projecttest::LogCapture log;
    EXPECT_TRUE(drop(payload));
    EXPECT_EQ(window->variableCount(), 2);
    EXPECT_TRUE(log.contains("Added 2 variables via drag & drop")) << "the one already present counts";

    // Damaged payloads: a count far beyond the data, truncated entries, noise.
    QByteArray lying;
    {
        QDataStream out(&lying, QIODevice::WriteOnly);
        out << qint32(1 << 30) << QString("g_testS32") << QString("0x4") << QString("int") << QVariant() << QString();
    }
    EXPECT_TRUE(drop(lying));
    EXPECT_TRUE(drop(lying.left(lying.size() - 7)));
    EXPECT_TRUE(drop(QByteArray("\xff\xff\xff\x7f garbage", 13)));
    EXPECT_TRUE(drop(QByteArray()));
    EXPECT_EQ(window->variableCount(), 3);

    // Variables dragged from the ELF file's tree are known by the ELF's facts:
    // an 8-byte integer is read as 8 bytes, a bit field as its own bits.
    QByteArray fromElf;
    {
        QDataStream out(&fromElf, QIODevice::WriteOnly);
        out << qint32(2);
        out << QString("g_testU64") << QString("0x10") << QString("uint64_t") << QVariant() << elfPath;
        out << QString("g_motor.faults.faultCount") << QString("0x20") << QString("unsigned int") << QVariant()
            << elfPath;
    }
    ASSERT_EQ(SuperVarManager::instance()->getVar("g_testU64"), nullptr);
    EXPECT_TRUE(drop(fromElf));
    EXPECT_EQ(window->findRow("g_testU64")->data(0, WatchWindow::SizeRole).toInt(), 8);
    const SuperVarNode* field = SuperVarManager::instance()->getVar("g_motor.faults.faultCount");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->bitOffset, 8);
    EXPECT_EQ(field->bitSize, 8);
    EXPECT_EQ(window->findRow("g_motor.faults.faultCount")->text(2), addressTextOf("g_motor.faults.faultCount"));
}

TEST_F(WatchWindowTest, DaqSamplesReachParameterRowsByTheirId)
{
    window->addVariable("g_testS32", "", "", Qt::blue, "Kp", 1, "");
    window->addVariable("g_testS16", "", "");
    DataPacket packet;
    packet.projectName = "Other";
    packet.points = {{"g_testS32", 0, 7, 7}};
    window->onBatchDataReceived(packet);
    packet.projectName = "Motor";
    packet.points = {{"g_testS32", 0, 42.5, 42.5}, {"g_testS16", 0, -3, -3}, {"g_none", 0, 1, 1}};
    window->onBatchDataReceived(packet);
    ASSERT_TRUE(testsupport::waitFor([&] { return window->getVariableValue("Kp [g_testS32]") == "42.5"; }));
    EXPECT_EQ(window->getVariableValue("g_testS16"), "-3");
}

// A poll right after 停止DAQ beats the run's late samples: once the target's
// value was read, a sample of the run that reaches the window afterwards (the
// data bus hands cycles over in groups, also after the stop) or that waited
// for the display's next tick never replaces it. A row that was not polled
// shows the same late samples: they would be seen.
TEST_F(WatchWindowTest, APollAfterTheStopBeatsTheRunsLateSamples)
{
    window->addVariable("g_testS32", "", "");
    window->addVariable("g_testS16", "", "");
    const auto sample = [](double s32, double s16) {
        DataPacket packet;
        packet.projectName = "Motor";
        packet.points = {{"g_testS32", 0, s32, s32}, {"g_testS16", 0, s16, s16}};
        return packet;
    };
    // A sample waiting for the display's tick when the poll answers.
    window->onBatchDataReceived(sample(8, 8));
    window->onVariableValueReceived("g_testS32", 99, 4);
    ASSERT_TRUE(testsupport::waitFor([&] { return window->getVariableValue("g_testS16") == "8"; }));
    EXPECT_EQ(window->getVariableValue("g_testS32"), "99") << "a pending sample replaced the polled value";

    // A sample of the run delivered by the data bus after the poll.
    DataService::instance()->publishStreamBatch(sample(9, 9));
    DataService::instance()->flushStream();
    ASSERT_TRUE(testsupport::waitFor([&] { return window->getVariableValue("g_testS16") == "9"; }));
    EXPECT_EQ(window->getVariableValue("g_testS32"), "99") << "a late sample replaced the polled value";
}

TEST_F(WatchWindowTest, FixedPointDialogAndSameTypeSpread)
{
    IqFormatDialog small("g_testS8", 1, IqFormatConfig());
    EXPECT_EQ(small.findChild<QSpinBox*>()->value(), 7) << "Q15 clamped to a byte";
    EXPECT_EQ(small.qRangeText(), "(范围: 1~7)");
    EXPECT_EQ(small.arithmeticBaseText(), "算术标幺值: 128");
    checkBox(&small, "启用IQ格式转换")->setChecked(true);
    EXPECT_EQ(small.previewText(), "预览:\n  IQ值 57 → 浮点值 0.44531 → 物理值 0.445");

    IqFormatConfig start;
    start.enabled = true;
    start.physicalBase = 10.0;
    start.physicalUnit = "A";
    IqFormatDialog two("g_testS16", 2, start);
    EXPECT_EQ(two.rangeText(), "有效范围: -10.000 A ~ 9.9996 A") << "the top cut, never rounded up past it";
    EXPECT_EQ(two.previewText(), "预览:\n  IQ值 12345 → 浮点值 0.37674 → 物理值 3.767 A");

    registerVar("g_testU16");
    registerVar("g_speedDirection");
    for (const char* id : {"g_testS16", "g_testU16", "g_testFloat"}) window->addVariable(id, "", "");
    ModalCloser closer([](QWidget* dialog) {
        if (auto* iq = qobject_cast<IqFormatDialog*>(dialog)) {
            checkBox(iq, "启用IQ格式转换")->setChecked(true);
            checkBox(iq, "应用到同类型变量（相同C类型和字节大小）")->setChecked(true);
            iq->accept();
        }
    });
    window->onConfigureIqFormat({window->findRow("g_testS16"), window->findRow("g_testFloat")});
    SuperVarManager* registry = SuperVarManager::instance();
    EXPECT_TRUE(registry->getVar("g_testS16")->iqFormat.enabled);
    EXPECT_FALSE(registry->getVar("g_testFloat")->iqFormat.enabled) << "a float never qualifies";
    EXPECT_FALSE(registry->getVar("g_testU16")->iqFormat.enabled) << "unsigned short is another type";
    const QJsonArray stored = projecttest::readJson(project->projectFilePath()).value("watchVariables").toArray();
    EXPECT_TRUE(stored[0].toObject().contains("iqConfig"));
}

} // namespace

// A value is never cut short in its column: the column widens to the longest
// value shown, and a shorter value later does not narrow it again.
TEST_F(WatchWindowTest, TheValueColumnFitsTheLongestValue)
{
    window->resize(420, 300);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->addVariable("g_testFloat", "", "");
    window->addVariable("g_testS32", "", "");
    auto* tree = window->findChild<QTreeWidget*>("variableTree");
    ASSERT_NE(tree, nullptr);
    tree->setColumnWidth(1, 40); // narrower than any of the values below
    DataPacket packet;
    packet.projectName = "Motor";
    packet.points = {{"g_testFloat", 0, -123456.7890625, -123456.7890625}, {"g_testS32", 0, -2147483000, -2147483000}};
    window->onBatchDataReceived(packet);
    ASSERT_TRUE(testsupport::waitFor([&] {
        return !window->getVariableValue("g_testFloat").isEmpty() && !window->getVariableValue("g_testS32").isEmpty();
    }));
    const QFontMetrics metrics(tree->font());
    int widest = 0;
    for (const char* id : {"g_testFloat", "g_testS32"})
        widest = std::max(widest, metrics.horizontalAdvance(window->getVariableValue(id)));
    EXPECT_GT(widest, 40);
    EXPECT_GE(tree->columnWidth(1), widest + 8) << "the longest value is shown whole";
    const int fitted = tree->columnWidth(1);
    packet.points = {{"g_testS32", 0, 1, 1}, {"g_testFloat", 0, 2, 2}};
    window->onBatchDataReceived(packet);
    ASSERT_TRUE(testsupport::waitFor([&] { return window->getVariableValue("g_testS32") == "1"; }));
    EXPECT_EQ(tree->columnWidth(1), fitted);
    // A value wider than any before widens it again.
    packet.points = {{"g_testFloat", 0, -1.17549435e-38, -1.17549435e-38}}; // "-1.1754944e-38"
    window->onBatchDataReceived(packet);
    ASSERT_TRUE(testsupport::waitFor([&] { return window->getVariableValue("g_testFloat") != "2"; }));
    const int wider = metrics.horizontalAdvance(window->getVariableValue("g_testFloat"));
    ASSERT_GT(wider, widest);
    EXPECT_GE(tree->columnWidth(1), wider + 8) << "the wider value is shown whole";
}

// The tree's cells keep their laid-out texts and are drawn as the style draws
// them: short, elided and Chinese names, values, a selected cell, in the
// light and the dark theme, pixel for pixel; a value that changes is drawn
// anew.
TEST_F(WatchWindowTest, CellsFromKeptTextsLookAsTheStyleDrawsThem)
{
    ThemeManager* theme = ThemeManager::instance();
    const ThemeType was = theme->currentTheme();
    window->resize(560, 260);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->addVariable("g_testS32", "", "", Qt::blue, QStringLiteral("电机转速"), 1, "");
    window->addVariable("g_testS16", "", "", Qt::blue, "motorControllerCurrentLoopIntegratorStateFiltered", 1, "");
    window->addVariable("g_testFloat", "", "");
    auto* tree = window->findChild<QTreeWidget*>("variableTree");
    ASSERT_NE(tree, nullptr);
    const auto* delegate = qobject_cast<const CachedTextDelegate*>(tree->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    DataPacket packet;
    packet.projectName = "Motor";
    packet.points = {{"g_testS32", 0, 42, 42}, {"g_testS16", 0, -3, -3}, {"g_testFloat", 0, 0.125, 0.125}};
    window->onBatchDataReceived(packet);
    ASSERT_TRUE(testsupport::waitFor([&] { return window->getVariableValue("g_testFloat") == "0.125"; }));
    QTreeWidgetItem* chinese = window->findRow("g_testS32");
    tree->selectionModel()->select(tree->model()->index(tree->indexOfTopLevelItem(chinese), 1),
                                   QItemSelectionModel::Select);
    for (const ThemeType type : {ThemeType::Light, ThemeType::Dark}) {
        theme->setTheme(type);
        const testsupport::ScopedAppStyleSheet themed(theme->getStyleSheet());
        const int before = delegate->cachedPaints();
        EXPECT_EQ(testsupport::cellsDifferFromPlainDelegate(tree).toStdString(), "") << int(type);
        EXPECT_GT(delegate->cachedPaints(), before) << "the cells were drawn from kept texts";
    }
    theme->setTheme(was);
    packet.points = {{"g_testFloat", 0, -98765.5, -98765.5}};
    window->onBatchDataReceived(packet);
    ASSERT_TRUE(testsupport::waitFor([&] { return window->getVariableValue("g_testFloat") == "-98765.5"; }));
    EXPECT_EQ(testsupport::cellsDifferFromPlainDelegate(tree).toStdString(), "") << "a new value";
}

namespace {
// The regions the viewport of a view is asked to paint, each with what
// `now` told at the time.
class PaintLog : public QObject {
public:
    PaintLog(QWidget* viewport, std::function<QString()> now) : m_now(std::move(now))
    {
        viewport->installEventFilter(this);
    }
    QList<QPair<QRegion, QString>> regions;

    QRegion paintedAt(const QString& now) const
    {
        QRegion painted;
        for (const auto& entry : regions)
            if (entry.second == now) painted += entry.first;
        return painted;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) regions.append({static_cast<QPaintEvent*>(event)->region(), m_now()});
        return false;
    }

private:
    std::function<QString()> m_now;
};
} // namespace

// A DAQ step paints again only the value cells whose text changed: both of
// two changed values are painted, then of the two only the one that changed.
TEST_F(WatchWindowTest, DaqStepPaintsOnlyChangedValues)
{
    window->resize(560, 260);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->addVariable("g_testS32", "", "");
    window->addVariable("g_testS16", "", "");
    auto* tree = window->findChild<QTreeWidget*>("variableTree");
    ASSERT_NE(tree, nullptr);
    const QRect values(tree->header()->sectionViewportPosition(1), 0, tree->header()->sectionSize(1),
                       tree->viewport()->height());
    const QRect s32 = tree->visualItemRect(window->findRow("g_testS32")) & values;
    const QRect s16 = tree->visualItemRect(window->findRow("g_testS16")) & values;
    // Each step's paints are told apart by the value g_testS16 then shows.
    PaintLog log(tree->viewport(), [&] { return window->getVariableValue("g_testS16"); });
    DataPacket packet;
    packet.projectName = "Motor";
    const auto step = [&](double a, double b) {
        packet.points = {{"g_testS32", 0, a, a}, {"g_testS16", 0, b, b}};
        window->onBatchDataReceived(packet);
        const QString shown = QString::number(b);
        EXPECT_TRUE(testsupport::waitFor([&] { return log.paintedAt(shown).intersects(s16); })) << b;
        return log.paintedAt(shown);
    };
    step(1, 2);
    EXPECT_TRUE(step(3, 4).intersects(s32)) << "both changed values are painted";
    EXPECT_FALSE(step(3, 5).intersects(s32)) << "the value that stayed is not painted again";
}
