// The import dialogs over real data files of a temporary project.
#include "ModalDriver.h"
#include "TempProject.h"
#include "TestSupport.h"
#include "data/XcpData.h"
#include "datadialogs/ImportDataDialog.h"
#include "datadialogs/ImportSourceDataDialog.h"
#include "project/Project.h"
#include "theme/ThemeManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

using testsupport::ModalDriver;
using testsupport::TempProject;

namespace {

// Drives two import dialogs through their widgets and checks what they show and return. The
// ImportDataDialog tests write real data files with channel() and writeDataFile(), put the path
// into the dialog's field and read the match table, info label and button state. The fixture
// supplies the project whose watch variables the channels are compared with. The
// ImportSourceDataDialog tests need only file names, so they create empty files in a project's
// data folder and check how these are listed.
XcpChannelData channel(const QString& name, const QColor& color, int points = 3)
{
    XcpChannelData c;
    c.name = name;
    c.color = color;
    // With the default of 3 points the times are 1000, 1001, 1002 and the values 0, 1, 2.
    for (int i = 0; i < points; ++i) c.points.append({1000.0 + i, double(i), QVariant()});
    return c;
}

// Writes a data file with these channels; returns its path.
QString writeDataFile(const QString& path, const QString& name, const QList<XcpChannelData>& channels,
                      XcpDataType type = XcpDataType::Main, const QString& mainDataId = QString())
{
    XcpData data(nullptr);
    data.setName(name);
    data.setType(type);
    data.setMainDataId(mainDataId);
    for (const XcpChannelData& c : channels) data.addChannelData(c.name, c);
    // save() takes no path here, so the path must be set first.
    data.setFilePath(path);
    // EXPECT, because a fatal ASSERT needs a function returning void; after a failed save the path
    // is still returned and the test runs on.
    EXPECT_TRUE(data.save()) << path.toStdString();
    return path;
}

class ImportDataDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs without
        // its project.
        ASSERT_TRUE(temp.ok());
        temp.project()->setWatchVariables({{{QStringLiteral("path"), QStringLiteral("Motor.speed")}},
                                           {{QStringLiteral("path"), QStringLiteral("Motor.torque")}}});
    }
    // item() returns null for a cell that doesn't exist, so check the row count before calling
    // this.
    QString cell(ImportDataDialog& d, int row, int column) { return d.matchTable()->item(row, column)->text(); }

    TempProject temp;
};

TEST_F(ImportDataDialogTest, ChannelsMatchWatchPathsExactly)
{
    // Only the first name equals a watch path; the others differ by case or by a trailing space,
    // which must not be ignored.
    const QString path = writeDataFile(temp.root() + "/in.xcpdata", "history",
                                       {channel("Motor.speed", Qt::red), channel("motor.speed", Qt::green),
                                        channel("Motor.speed ", Qt::blue), channel("EventCoordinates", Qt::black)});
    ImportDataDialog dialog(temp.project());
    // Setting the text is enough: the file is read before setText() returns, so the checks need no
    // event loop.
    dialog.filePathEdit()->setText(path);
    ASSERT_EQ(dialog.matchTable()->rowCount(), 3) << "EventCoordinates is no variable";
    // Rows in name order: "Motor.speed", "Motor.speed ", "motor.speed".
    EXPECT_EQ(cell(dialog, 0, 0), "Motor.speed");
    EXPECT_EQ(cell(dialog, 0, 1), "✓ 匹配");
    EXPECT_EQ(dialog.matchTable()->item(0, 1)->foreground().color(), QColor("green"));
    EXPECT_EQ(cell(dialog, 0, 2), "Motor.speed");
    // The colour stored with the channel in the file appears as the cell's background.
    EXPECT_EQ(dialog.matchTable()->item(0, 3)->background().color(), QColor(Qt::red));
    EXPECT_EQ(cell(dialog, 1, 1), "✗ 缺失");
    EXPECT_EQ(dialog.matchTable()->item(1, 1)->foreground().color(), QColor("orange"));
    EXPECT_EQ(cell(dialog, 1, 2), "--");
    EXPECT_EQ(cell(dialog, 2, 1), "✗ 缺失");
    EXPECT_EQ(dialog.nameEdit()->text(), "history");
    EXPECT_TRUE(dialog.importButton()->isEnabled());
    // The label counts 4 channels, EventCoordinates included, while the table above has 3 rows.
    EXPECT_TRUE(dialog.infoLabel()->text().contains("数据类型: 主波形\n通道数量: 4"))
        << dialog.infoLabel()->text().toStdString();
    EXPECT_EQ(dialog.selectedFilePath(), path);
    EXPECT_EQ(dialog.variableMatchInfos().size(), 3);
}

TEST_F(ImportDataDialogTest, OnlyEventCoordinatesLeavesImportDisabled)
{
    // The file is readable and its one channel is counted, but without a table row there is
    // nothing to import.
    const QString path = writeDataFile(temp.root() + "/ev.xcpdata", "ev", {channel("EventCoordinates", Qt::black)});
    ImportDataDialog dialog(temp.project());
    dialog.filePathEdit()->setText(path);
    EXPECT_TRUE(dialog.infoLabel()->text().contains("通道数量: 1"));
    EXPECT_EQ(dialog.matchTable()->rowCount(), 0);
    EXPECT_FALSE(dialog.importButton()->isEnabled());
}

TEST_F(ImportDataDialogTest, UnreadableFileIsReportedInRedAndNamesStay)
{
    QFile junk(temp.root() + "/junk.xcpdata");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("this is no data file at all");
    // QFile buffers writes; closing puts the bytes on disk before the dialog opens the file.
    junk.close();
    const QString good = writeDataFile(temp.root() + "/a.xcpdata", "first", {channel("Motor.speed", Qt::red)});
    const QString second = writeDataFile(temp.root() + "/b.xcpdata", "second", {channel("Motor.torque", Qt::red)});
    ImportDataDialog dialog(temp.project());
    dialog.filePathEdit()->setText(junk.fileName());
    EXPECT_TRUE(dialog.infoLabel()->text().contains("无法解析数据文件"));
    // A red that reads far past the mark for body text: small text's thin
    // strokes blend into the ground at their edges.
    EXPECT_EQ(dialog.infoLabel()->styleSheet(),
              QString("color: %1;").arg(ThemeManager::instance()->readableInk(Qt::red, 7.0).name()));
    EXPECT_FALSE(dialog.importButton()->isEnabled());
    // A CSV file names why it is refused: its bytes, or its time column's unit.
    const struct {
        const char* file;
        // The NUL case needs its explicit length: 11 bytes of header line, then "0", the comma,
        // NUL and newline make 15. Without it the array would end before the NUL, at 13 bytes.
        QByteArray bytes;
        QString why;
    } csvCases[] = {
        {"minutes.csv", "time(min),Motor.speed\n0,1\n", "时间列的单位 \"min\" 无法识别（可用的单位：s、ms、us、ns）"},
        {"nul.csv", QByteArray("time(ms),x\n0,\0\n", 15), "不是文本文件（含有NUL字节）"},
        {"no time.csv", "time(s),Motor.speed\n0,1\n,2\n", "第 3 行没有时间"},
        {"semicolons.csv", "time(ms);Motor.speed\n0;1\n", "分隔符是分号（;），只能读取以逗号分隔的 CSV"},
    };
    // One dialog goes through all the cases, so each also shows that the message before it is
    // replaced.
    for (const auto& c : csvCases) {
        SCOPED_TRACE(c.file);
        QFile csv(temp.root() + "/" + c.file);
        ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
        csv.write(c.bytes);
        csv.close();
        dialog.filePathEdit()->setText(csv.fileName());
        EXPECT_EQ(dialog.infoLabel()->text(), "无法解析数据文件：" + c.why);
        EXPECT_FALSE(dialog.importButton()->isEnabled());
    }
    dialog.filePathEdit()->setText(good);
    EXPECT_EQ(dialog.nameEdit()->text(), "first");
    dialog.nameEdit()->setText("mine");
    dialog.filePathEdit()->setText(second);
    EXPECT_EQ(dialog.nameEdit()->text(), "mine") << "a typed name stays";
    // An emptied name field is filled again from the next file.
    dialog.nameEdit()->clear();
    dialog.filePathEdit()->setText(good);
    EXPECT_EQ(dialog.nameEdit()->text(), "first");
}

TEST_F(ImportDataDialogTest, EventDataShowsItsMainData)
{
    // An id is cut to its first 8 characters, brace included: "{1234567" and then dots.
    const struct {
        QString mainId;
        QString shown;
    } table[] = {{QString(), "关联主数据: 无"}, {"{12345678-aaaa-bbbb-cccc-0123456789ab}", "关联主数据: {1234567..."}};
    for (const auto& row : table) {
        // For event data the label counts variables only: 1 of the 2 channels, as EventCoordinates
        // is left out.
        const QString path = writeDataFile(temp.root() + "/event.xcpdata", "event",
                                           {channel("Motor.speed", Qt::red), channel("EventCoordinates", Qt::red)},
                                           XcpDataType::Detail, row.mainId);
        // A new dialog per row, because both rows use the same path and QLineEdit emits no
        // textChanged when the text stays equal.
        ImportDataDialog dialog(temp.project());
        dialog.filePathEdit()->setText(path);
        EXPECT_TRUE(dialog.infoLabel()->text().contains("数据类型: 事件\n变量通道数: 1\n" + row.shown))
            << dialog.infoLabel()->text().toStdString();
    }
}

TEST_F(ImportDataDialogTest, ValidationWarnsAndKeepsTheDialogOpen)
{
    // With no watch variables the file's only channel is bound to be missing, which the first
    // warning needs.
    temp.project()->setWatchVariables({});
    const QString path = writeDataFile(temp.root() + "/c.xcpdata", "c", {channel("Motor.speed", Qt::red)});
    ImportDataDialog dialog(temp.project());
    ModalDriver driver;
    driver.ignore(&dialog);
    // One answer for each of the three refused clicks; the fourth click must raise no box.
    driver.answerBox(QMessageBox::Ok);
    driver.answerBox(QMessageBox::Ok);
    driver.answerBox(QMessageBox::Ok);
    // Runs once exec() has started its event loop. Each refused click returns only after its
    // warning box is closed, so the steps stay in order.
    QTimer::singleShot(0, &dialog, [&] {
        dialog.filePathEdit()->setText(path);
        EXPECT_EQ(dialog.matchTable()->item(0, 1)->text(), "✗ 缺失") << "no watch variables";
        dialog.addMissingCheck()->setChecked(false);
        dialog.importButton()->click();
        // Ticking the box gets past the first warning, so the next clicks reach the name checks.
        dialog.addMissingCheck()->setChecked(true);
        dialog.nameEdit()->setText("../outside");
        dialog.importButton()->click();
        dialog.nameEdit()->clear();
        dialog.importButton()->click();
        dialog.nameEdit()->setText(" kept ");
        dialog.importButton()->click();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    // Fatal, because the lines below index the three entries, each holding a box's title and text
    // joined by "|".
    ASSERT_EQ(driver.shown.size(), 3);
    EXPECT_EQ(driver.shown[0], "警告|没有匹配的变量，且未选择添加缺失变量。\n请勾选\"将缺失变量临时添加到Watch窗口\"选项，"
                               "或选择其他数据文件。");
    EXPECT_TRUE(driver.shown[1].startsWith("警告|名称无效："));
    EXPECT_EQ(driver.shown[2], "警告|请输入数据名称");
    EXPECT_EQ(dialog.importedDataName(), "kept");
    EXPECT_TRUE(driver.unexpected.isEmpty());
}

TEST(ImportSourceDataDialog, DisplayNamesAndUuids)
{
    // An empty project list is valid and gives empty widgets and a count of 0.
    ImportSourceDataDialog dialog({});
    // A UUID prefix and the extension are removed, the latter in either case. If nothing would
    // remain, as with "{abc}_", the whole file name is kept; a prefix that isn't hexadecimal stays
    // too.
    const struct {
        QString file, display;
    } table[] = {
        {"{0f1e2d3c-aaaa-bbbb-cccc-0123456789ab}_run1.xcpdata", "run1"},
        {"run2.XCPDATA", "run2"},
        {"{abc}_.xcpdata", "{abc}_.xcpdata"},
        {"{xyz!}_r.xcpdata", "{xyz!}_r"},
    };
    for (const auto& row : table) EXPECT_EQ(dialog.extractDisplayName(row.file), row.display) << row.file.toStdString();
    EXPECT_EQ(dialog.projectCombo()->count(), 0);
    EXPECT_EQ(dialog.fileList()->count(), 0);
    EXPECT_EQ(dialog.countLabel()->text(), "共 0 个数据文件");
}

TEST(ImportSourceDataDialog, ListsTheDataFilesOfTheChosenProject)
{
    TempProject temp;
    ASSERT_TRUE(temp.ok());
    Project* other = temp.addProject("Bench");
    ASSERT_NE(other, nullptr);
    QDir().mkpath(temp.dataDir());
    for (const QString& name : {QStringLiteral("{0f1e2d3c-aaaa-bbbb-cccc-0123456789ab}_run1.xcpdata"),
                                QStringLiteral("run2.XCPDATA"), QStringLiteral("{xyz!}_r.xcpdata"),
                                QStringLiteral("notes.txt")}) {
        QFile file(temp.dataDir() + "/" + name);
        // Opening for writing creates an empty file; listing goes by name, so no content is
        // needed.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // A folder with a matching suffix must not be counted as a data file.
    QDir().mkpath(temp.dataDir() + "/folder.xcpdata");
    // The null project is skipped, leaving two entries with "Motor" at index 0 and "Bench" at
    // index 1.
    ImportSourceDataDialog dialog({temp.project(), nullptr, other});
    ASSERT_EQ(dialog.projectCombo()->count(), 2);
    EXPECT_EQ(dialog.selectedDaqProjectName(), "Motor");
    EXPECT_EQ(dialog.countLabel()->text(), "共 3 个数据文件");
    // Keyed by display name so that the checks don't depend on the list's order; QMap sorts its
    // keys, and "{" comes after the letters.
    QMap<QString, DataFileInfo> byDisplay;
    for (const DataFileInfo& info : dialog.dataFiles()) byDisplay.insert(info.displayName, info);
    ASSERT_EQ(byDisplay.keys(), (QStringList{"run1", "run2", "{xyz!}_r"}));
    EXPECT_EQ(byDisplay["run1"].uuid, "0f1e2d3c-aaaa-bbbb-cccc-0123456789ab");
    EXPECT_EQ(byDisplay["run2"].uuid, "");
    // The text in braces is reported as the UUID even though the display name keeps this prefix.
    EXPECT_EQ(byDisplay["{xyz!}_r"].uuid, "xyz!");
    EXPECT_EQ(byDisplay["run2"].filePath, temp.dataDir() + "/run2.XCPDATA");
    const QListWidgetItem* first = dialog.fileList()->item(0);
    EXPECT_TRUE(first->toolTip().startsWith("数据名称: " + first->text() + "\nUUID: "));
    EXPECT_TRUE(dialog.copyConfigAndBindings());

    // Every click toggles an item: two clicks, two files.
    for (int row : {0, 2}) dialog.fileList()->item(row)->setSelected(true);
    QStringList chosen = dialog.selectedDataFiles();
    // Both lists are sorted because the order of the selected files is not part of the check.
    chosen.sort();
    QStringList expected = {dialog.fileList()->item(0)->data(Qt::UserRole).toString(),
                            dialog.fileList()->item(2)->data(Qt::UserRole).toString()};
    expected.sort();
    EXPECT_EQ(chosen, expected);

    dialog.projectCombo()->setCurrentIndex(1);
    EXPECT_EQ(dialog.countLabel()->text(), "共 0 个数据文件") << "a project without a data folder";
    EXPECT_EQ(dialog.fileList()->count(), 0);
}

} // namespace
