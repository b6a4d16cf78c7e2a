// The serial device dialog (its lists, reading and filling its editors, the
// simulated target, a stored port that is not present, a typed port path) and
// the device manager with its list file "devices.json" (reading what other
// versions wrote, writing crash-safely, a folder it cannot write into).
#include "ExplorerTestSupport.h"

#include "TestSupport.h"
#include "devices/DeviceManagerDialog.h"
#include "devices/SerialDeviceConfigDialog.h"
#include "devices/SimulatedTarget.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace explorertest;

namespace {

// Drives the two dialogs through their real widgets, found by object name or button text, and
// compares what they show, return and save with fixed values. ConfigDialogTest covers one device's
// editors: setConfig fills them, getConfig reads them back, and the simulated target comes in
// through an environment variable that the fixture controls. DeviceManagerTest covers the list
// around them, redirecting the data folder to a temporary one so that the list file is the test's
// own. Nested dialogs and message boxes block the click that opens them, so their answers are
// queued on the ModalDriver before the click. TearDown then checks that nothing unexpected
// appeared and that no answer was left over.
QStringList entries(QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
    return texts;
}

// A file that cannot be opened reads as empty bytes, the same as a file of zero length, so a
// comparison with non-empty content also proves that the file is there.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    // The data folder of a fresh temporary directory does not exist yet, and opening a file for
    // writing does not create folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Truncation keeps the tail of a longer earlier file from surviving behind shorter content,
    // which matters where one test writes the same path several times. A short or failed write
    // gives a count other than the size and so returns false.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The simulated target's variable, set for one test and restored after it.
class SimulatedTargetVariable {
public:
    // Construction only remembers the value; the variable changes when a test calls set() or
    // unset(). As a fixture member the object lives for one test, so the destructor runs after the
    // dialogs of the test body are gone.
    SimulatedTargetVariable() : m_saved(qgetenv(SimulatedTarget::ENVIRONMENT_VARIABLE)) {}
    ~SimulatedTargetVariable() { qputenv(SimulatedTarget::ENVIRONMENT_VARIABLE, m_saved); }
    void set(const QString& path) { qputenv(SimulatedTarget::ENVIRONMENT_VARIABLE, path.toLocal8Bit()); }
    void unset() { qunsetenv(SimulatedTarget::ENVIRONMENT_VARIABLE); }

private:
    QByteArray m_saved;
};

// GoogleTest builds a new fixture for each test, so the temporary folder, the variable and the
// hardware check start afresh and no test depends on what another one left.
class ConfigDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // A simulator that is running while the tests run would otherwise put its own entry into
        // the port list and change the expected defaults.
        simulated.unset();
        // The machine may have real serial ports. Expectations that hold only for an otherwise
        // empty port list are guarded by this flag, the others run everywhere.
        hardwareFree = QSerialPortInfo::availablePorts().isEmpty();
    }
    QComboBox* box(SerialDeviceConfigDialog& dialog, const char* name) { return dialog.findChild<QComboBox*>(name); }
    // A link such as the run script makes, to a character device.
    QString simulatedLink()
    {
        const QString link = dir.filePath("kelta-target");
        // QFile::link does not replace an existing name, so an older link has to go first.
        // /dev/null serves as the target because it is a character device that exists without any
        // hardware or simulator.
        QFile::remove(link);
        EXPECT_TRUE(QFile::link("/dev/null", link));
        return link;
    }

    QTemporaryDir dir;
    SimulatedTargetVariable simulated;
    bool hardwareFree = true;
};

TEST_F(ConfigDialogTest, ListsAndDefaults)
{
    SerialDeviceConfigDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "添加串口设备");
    EXPECT_TRUE(dialog.isModal());
    EXPECT_EQ(dialog.size(), QSize(400, 420));
    // The title is checked in both directions, so switching edit mode off must bring the adding
    // title back and not just leave the last one.
    dialog.setEditMode(true);
    EXPECT_EQ(dialog.windowTitle(), "编辑串口设备");
    dialog.setEditMode(false);
    EXPECT_EQ(dialog.windowTitle(), "添加串口设备");

    // These comparisons fix the order as well as the content. For parity and flow control the
    // order carries meaning: the stored number is the position in the list, so 0 is the first
    // entry and 2 the last.
    EXPECT_EQ(entries(box(dialog, "baudRateCombo")),
              QStringList({"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200", "230400", "460800",
                           "921600"}));
    EXPECT_EQ(entries(box(dialog, "dataBitsCombo")), QStringList({"5", "6", "7", "8"}));
    EXPECT_EQ(entries(box(dialog, "stopBitsCombo")), QStringList({"1", "2"}));
    EXPECT_EQ(entries(box(dialog, "parityCombo")), QStringList({"无校验", "奇校验", "偶校验"}));
    EXPECT_EQ(entries(box(dialog, "flowControlCombo")), QStringList({"无流控", "硬件流控", "软件流控"}));
    EXPECT_EQ(dialog.findChild<QLineEdit*>("deviceNameEdit")->placeholderText(), "例如：串口设备A");
    auto* refresh = dialog.findChild<QToolButton*>("refreshPortsButton");
    EXPECT_EQ(refresh->toolTip(), "刷新串口列表");
    EXPECT_EQ(refresh->size(), QSize(28, 28));
    if (hardwareFree) {
        EXPECT_EQ(entries(box(dialog, "portCombo")), QStringList{"无可用串口"});
    }

    const SerialDeviceConfig config = dialog.getConfig();
    EXPECT_TRUE(config.name.isEmpty());
    // The box shows a notice when there are no ports; that text must not come back as if it were a
    // port name.
    if (hardwareFree) {
        EXPECT_TRUE(config.port.isEmpty());
    }
    EXPECT_EQ(config.baudRate, 115200);
    EXPECT_EQ(config.dataBits, 8);
    EXPECT_EQ(config.stopBits, 1);
    EXPECT_EQ(config.parity, 0);
    EXPECT_EQ(config.flowControl, 0);
    EXPECT_EQ(config.usageFlags, 7);
    // Null and empty are different states of a QString: the field must hold an empty string that
    // was set, not a default-constructed one.
    EXPECT_FALSE(config.lastUsedFor.isNull());
    EXPECT_TRUE(config.lastUsedFor.isEmpty());
}

TEST_F(ConfigDialogTest, OkNeedsANameAndReturnsItTrimmed)
{
    SerialDeviceConfigDialog dialog;
    dialog.show();
    // QApplication::focusWidget() reports a widget only while the application has an active
    // window, so the focus check below depends on this.
    QApplication::setActiveWindow(&dialog);
    auto* name = dialog.findChild<QLineEdit*>("deviceNameEdit");
    QPushButton* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    name->setText("   ");
    // Focus is moved away from the name editor first; otherwise the later check would pass even if
    // the refused OK did nothing to the focus.
    dialog.findChild<QCheckBox*>()->setFocus();
    ok->click();
    EXPECT_TRUE(dialog.isVisible()) << "a blank name keeps the dialog open";
    // QDialog::Rejected is also 0, so this value alone does not tell an open dialog from a
    // cancelled one; the visibility check above does.
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_TRUE(testsupport::waitFor([&] { return QApplication::focusWidget() == name; }, 2000));

    // Spaces and a tab surround the name, so trimming must cover both ends and more than the space
    // character.
    name->setText("  串口设备A \t");
    ok->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
    EXPECT_EQ(dialog.getDeviceName(), "串口设备A");
    EXPECT_EQ(dialog.getConfig().name, "串口设备A");
}

// What setConfig shows and getConfig returns for stored values, also those
// the lists do not hold.
TEST_F(ConfigDialogTest, FillingAndReadingTheEditors)
{
    struct Case {
        const char* what;
        int baud, dataBits, stopBits, parity, flow, usage;
        int wantBaud, wantDataBits, wantStopBits, wantParity, wantFlow;
        int parityIndex; // -1: the box has no current entry
    };
    // In the second row 12345 baud, 9 data bits and 3 stop bits match no entry, so the boxes stay
    // at their defaults and read back as 115200, 8 and 1, while parity 1 and flow control 2 are
    // listed and survive. In the third row parity 5 leaves the box without a current entry (index
    // -1), which reads as 0, and flow control -1 reads as 0 as well. The usage flags have no list
    // to match and must return unchanged, 0 included.
    const Case cases[] = {
        {"listed values", 9600, 7, 2, 2, 1, 5, 9600, 7, 2, 2, 1, 2},
        {"unlisted numbers keep the boxes' entries", 12345, 9, 3, 1, 2, 2, 115200, 8, 1, 1, 2, 1},
        {"parity and flow control outside 0..2", 115200, 8, 1, 5, -1, 0, 115200, 8, 1, 0, 0, -1},
    };
    for (const Case& c : cases) {
        // A new dialog per case matters: "keeps the boxes' entries" means the constructor's
        // defaults, and a reused dialog would still hold the values of the case before.
        SerialDeviceConfigDialog dialog;
        SerialDeviceConfig stored;
        stored.name = " 带空格 ";
        stored.baudRate = c.baud;
        stored.dataBits = c.dataBits;
        stored.stopBits = c.stopBits;
        stored.parity = c.parity;
        stored.flowControl = c.flow;
        stored.usageFlags = c.usage;
        // Set to some text on purpose, so that the empty value read back below shows a clearing
        // and not a field that was empty from the start.
        stored.lastUsedFor = "固件下载";
        dialog.setConfig(stored);
        // The editor shows the stored name with its spaces; trimming happens when the
        // configuration is read, not when it is filled in.
        EXPECT_EQ(dialog.findChild<QLineEdit*>("deviceNameEdit")->text(), " 带空格 ") << c.what;
        EXPECT_EQ(box(dialog, "parityCombo")->currentIndex(), c.parityIndex) << c.what;
        const SerialDeviceConfig read = dialog.getConfig();
        EXPECT_EQ(read.name, "带空格") << c.what;
        EXPECT_EQ(read.baudRate, c.wantBaud) << c.what;
        EXPECT_EQ(read.dataBits, c.wantDataBits) << c.what;
        EXPECT_EQ(read.stopBits, c.wantStopBits) << c.what;
        EXPECT_EQ(read.parity, c.wantParity) << c.what;
        EXPECT_EQ(read.flowControl, c.wantFlow) << c.what;
        EXPECT_EQ(read.usageFlags, c.usage) << c.what;
        EXPECT_TRUE(read.lastUsedFor.isEmpty()) << c.what << ": editing clears the last use";
    }
}

TEST_F(ConfigDialogTest, TheSimulatedTargetIsOfferedFirstWhileItsDeviceIsThere)
{
    const QString link = simulatedLink();
    // The variable has to be set before the dialog is constructed, since the first look at the
    // ports is expected without any refresh.
    simulated.set(link);
    {
        SerialDeviceConfigDialog dialog;
        QComboBox* ports = box(dialog, "portCombo");
        ASSERT_GE(ports->count(), 1);
        // The entry's text carries a label behind the path, but the port returned below is the
        // bare path. Code that took the port from the visible text without removing the label
        // would fail here.
        EXPECT_EQ(ports->itemText(0), link + " (模拟目标机)");
        EXPECT_EQ(ports->currentIndex(), 0);
        EXPECT_EQ(dialog.getConfig().port, link);
        if (hardwareFree) {
            EXPECT_EQ(ports->count(), 1) << "no \"无可用串口\" beside a port that is there";
        }
    }
    // A link left behind by a simulator that is gone, or no variable: not offered.
    for (const QString& value : {dir.filePath("gone"), QString()}) {
        if (value.isEmpty()) simulated.unset();
        else simulated.set(value);
        SerialDeviceConfigDialog dialog;
        EXPECT_FALSE(entries(box(dialog, "portCombo")).join("|").contains("模拟目标机")) << value.toStdString();
    }
    // Unlike the missing path in the loop, the link itself exists here and only its target does
    // not, so looking for the link alone would wrongly offer it.
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(dir.filePath("nothing-here"), link));
    simulated.set(link);
    SerialDeviceConfigDialog dialog;
    EXPECT_FALSE(entries(box(dialog, "portCombo")).join("|").contains("模拟目标机")) << "a dangling link";
}

// An edited device keeps its port when that port is not present now: the
// port is shown, marked, and OK returns it; refreshing does not lose it.
TEST_F(ConfigDialogTest, AStoredPortThatIsNotPresentIsKept)
{
    SerialDeviceConfigDialog dialog;
    SerialDeviceConfig stored;
    stored.name = "Bench";
    stored.port = "/dev/ttyUSB7";
    // The port goes in before edit mode is switched on, so setEditMode must not disturb what
    // setConfig chose.
    dialog.setConfig(stored);
    dialog.setEditMode(true);
    QComboBox* ports = box(dialog, "portCombo");
    EXPECT_EQ(ports->currentText(), "/dev/ttyUSB7 (未检测到)");
    EXPECT_EQ(dialog.getConfig().port, "/dev/ttyUSB7");
    // The refresh looks for ports again and still does not find this one; the marker must appear
    // once, not be appended a second time, and the port returned stays free of it.
    dialog.findChild<QToolButton*>("refreshPortsButton")->click();
    EXPECT_EQ(ports->currentText(), "/dev/ttyUSB7 (未检测到)");
    EXPECT_EQ(dialog.getConfig().port, "/dev/ttyUSB7");
}

TEST_F(ConfigDialogTest, APortPathCanBeTyped)
{
    const QString link = simulatedLink();
    simulated.set(link);
    SerialDeviceConfigDialog dialog;
    QComboBox* ports = box(dialog, "portCombo");
    // Setting the edit text does not by itself move the combo box's current index, which was on
    // the simulated target. The result therefore has to follow the text, not the entry that
    // happens to be current.
    ports->setEditText("/dev/pts/42");
    EXPECT_EQ(dialog.getConfig().port, "/dev/pts/42");
    ports->setEditText("  /dev/pts/43 ");
    EXPECT_EQ(dialog.getConfig().port, "/dev/pts/43");
    // The text of a listed entry typed again stands for that entry's port.
    ports->setEditText(link + " (模拟目标机)");
    EXPECT_EQ(dialog.getConfig().port, link);
    // The 1 is the simulated target; the rest are the ports the system reports, so the sum holds
    // with or without hardware.
    EXPECT_EQ(ports->count(), 1 + QSerialPortInfo::availablePorts().size()) << "typing adds no entries";
}

TEST_F(ConfigDialogTest, RefreshKeepsThePortThatIsStillThere)
{
    const QString link = simulatedLink();
    simulated.set(link);
    SerialDeviceConfigDialog dialog;
    QComboBox* ports = box(dialog, "portCombo");
    auto* refresh = dialog.findChild<QToolButton*>("refreshPortsButton");
    refresh->click();
    EXPECT_EQ(ports->currentText(), link + " (模拟目标机)");
    // A refresh that appended to the old list instead of replacing it would show the simulated
    // target twice and give one entry too many.
    EXPECT_EQ(ports->count(), 1 + QSerialPortInfo::availablePorts().size());
    // The simulator stopped: its port stays chosen, marked as not present.
    QFile::remove(link);
    // The variable still names the link, only the link is gone. The same port must change its
    // label from the simulated target's to the one for an undetected port, while getConfig goes on
    // returning the same path.
    refresh->click();
    EXPECT_EQ(ports->currentText(), link + " (未检测到)");
    EXPECT_EQ(dialog.getConfig().port, link);
}

// ---- the device manager -----------------------------------------------------------------------

class DeviceManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        m_savedDataHome = qgetenv("XDG_DATA_HOME");
        // This must come before the path is asked for and before a dialog is built, because
        // QStandardPaths derives the data location from the variable at the time of the call.
        qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
        listFile = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath("devices.json");
        // Guards the user's own device list: if the redirection did not take effect, the test
        // stops here, before anything is written.
        ASSERT_TRUE(listFile.startsWith(dir.path()));
    }
    void TearDown() override
    {
        qputenv("XDG_DATA_HOME", m_savedDataHome);
        EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join("; ").toStdString();
        // An unused answer means that a dialog or box the test counted on did not appear, which
        // the other expectations might not notice.
        EXPECT_TRUE(driver.idle()) << "answers left unused";
    }

    QStringList rows(DeviceManagerDialog& dialog)
    {
        QStringList texts;
        auto* list = dialog.findChild<QListWidget*>("deviceList");
        for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
        return texts;
    }
    // Finds a button by its exact visible text and returns null if there is none. Callers use the
    // result directly, so a changed label has to be changed in the tests too.
    QPushButton* button(DeviceManagerDialog& dialog, const QString& text)
    {
        for (QPushButton* each : dialog.findChildren<QPushButton*>())
            if (each->text() == text) return each;
        return nullptr;
    }
    // Choosing a row is what enables the edit, delete and connect buttons; a click on a disabled
    // button does nothing, so tests call this before using them.
    void choose(DeviceManagerDialog& dialog, int row) { dialog.findChild<QListWidget*>("deviceList")->setCurrentRow(row); }
    QPushButton* ok(DeviceManagerDialog& dialog)
    {
        return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    }

    QTemporaryDir dir;
    QString listFile;
    ModalDriver driver;

private:
    QByteArray m_savedDataHome;
};

// Files of other versions and damaged files: absent keys read with their
// defaults, anything that is no list gives an empty list, without a message.
TEST_F(DeviceManagerTest, ReadsWhatTheListFileHolds)
{
    // The four elements are a complete device, one with only a port, a bare number and one with
    // only a name. None is dropped: the number 5 becomes a row with empty name and port, and an
    // absent baud rate shows as 0, not as the 115200 a new device gets.
    ASSERT_TRUE(writeBytes(listFile, R"([{"name":"A","port":"/dev/ttyUSB0","baudRate":9600,"dataBits":7,
        "stopBits":2,"parity":1,"flowControl":2,"usageFlags":3,"lastUsedFor":"XCP通信"},
        {"port":"/dev/ttyS1"}, 5, {"name":"A"}])"));
    {
        DeviceManagerDialog dialog;
        EXPECT_EQ(dialog.windowTitle(), "设备管理");
        EXPECT_EQ(dialog.size(), QSize(500, 400));
        EXPECT_EQ(dialog.deviceListPath(), listFile);
        EXPECT_EQ(rows(dialog), QStringList({"A (/dev/ttyUSB0, 9600)", " (/dev/ttyS1, 0)", " (, 0)", "A (, 0)"}));
        dialog.show();
        ok(dialog)->click();
        EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
    }
    // An independent JSON parser reads the saved file. After OK the four elements are objects with
    // the full set of nine keys; absent usage flags were written as 7, absent numbers as 0 and an
    // absent last use as an empty text, which explains the space before the line breaks below.
    const QString read = runPython("import json,sys\n"
                                   "for d in json.load(open(sys.argv[1])):\n"
                                   "    print(sorted(d.keys()) == sorted(['name','port','baudRate','dataBits','stopBits',"
                                   "'parity','flowControl','usageFlags','lastUsedFor']), d['usageFlags'], d['baudRate'],"
                                   " d['dataBits'], d['lastUsedFor'])\n",
                                   {listFile});
    EXPECT_EQ(read, "True 3 9600 7 XCP通信\nTrue 7 0 0 \nTrue 7 0 0 \nTrue 7 0 0 \n");

    // Three ways of not being a list: text that is no JSON, valid JSON whose top level is an
    // object, and a file of no bytes.
    for (const QByteArray& damaged : {QByteArray("not json"), QByteArray(R"({"name":"A"})"), QByteArray()}) {
        ASSERT_TRUE(writeBytes(listFile, damaged));
        DeviceManagerDialog dialog;
        EXPECT_TRUE(rows(dialog).isEmpty()) << damaged.constData();
    }
    QFile::remove(listFile);
    DeviceManagerDialog dialog;
    EXPECT_TRUE(rows(dialog).isEmpty());
}

TEST_F(DeviceManagerTest, AddEditDeleteAndTheButtons)
{
    DeviceManagerDialog dialog;
    dialog.show();
    // No list file exists yet, so there is no device to act on and only adding is possible.
    for (const char* text : {"编辑", "删除", "连接"}) EXPECT_FALSE(button(dialog, text)->isEnabled()) << text;
    EXPECT_TRUE(button(dialog, "添加")->isEnabled());
    EXPECT_EQ(button(dialog, "添加")->height(), 26);

    QStringList titles;
    // The click does not return until the device dialog is closed, so the filling has to be queued
    // first.
    driver.expect(fillDeviceDialog({"Bench", "/dev/ttyUSB0", "9600"}, &titles));
    button(dialog, "添加")->click();
    // The null baud rate leaves that editor as it is, hence 115200 in the second row. In the edit
    // further down a null port keeps /dev/ttyUSB1 in the same way.
    driver.expect(fillDeviceDialog({"Bench", "/dev/ttyUSB1", QString()}, &titles));
    button(dialog, "添加")->click();
    EXPECT_EQ(rows(dialog), QStringList({"Bench (/dev/ttyUSB0, 9600)", "Bench (/dev/ttyUSB1, 115200)"}))
        << "two devices may carry one name";
    // Adding a device does not select it, so the buttons that need a selection stay disabled
    // although the list is no longer empty.
    for (const char* text : {"编辑", "删除", "连接"}) EXPECT_FALSE(button(dialog, text)->isEnabled()) << text;

    choose(dialog, 1);
    for (const char* text : {"编辑", "删除", "连接"}) EXPECT_TRUE(button(dialog, text)->isEnabled()) << text;
    driver.expect(fillDeviceDialog({"Spare", QString(), "57600"}, &titles));
    button(dialog, "编辑")->click();
    EXPECT_EQ(rows(dialog).value(1), "Spare (/dev/ttyUSB1, 57600)") << "the stored port kept";
    // The manager gives its adding dialog a title of its own, different from the one the dialog
    // sets by itself; for editing, the dialog's title is used.
    EXPECT_EQ(titles, QStringList({"添加设备", "添加设备", "编辑串口设备"}));

    choose(dialog, 0);
    driver.answerBox(QMessageBox::No);
    button(dialog, "删除")->click();
    EXPECT_EQ(rows(dialog).size(), 2) << "No keeps the device";
    choose(dialog, 0);
    driver.answerBox(QMessageBox::Yes);
    button(dialog, "删除")->click();
    EXPECT_EQ(rows(dialog), QStringList{"Spare (/dev/ttyUSB1, 57600)"});
    // Both questions name the same device because No left row 0 in place. With two devices called
    // "Bench" at first, the edit of row 1 has to have renamed only that one.
    EXPECT_EQ(driver.shown, QStringList({"确认删除|确定要删除设备 'Bench' 吗？", "确认删除|确定要删除设备 'Bench' 吗？"}));

    ok(dialog)->click();
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
    // The whole file is compared byte for byte, so key order (alphabetical, as QJsonObject keeps
    // its keys), the indentation and the final line break are part of the format. A new field in
    // the stored device changes this text.
    EXPECT_EQ(QString::fromUtf8(readBytes(listFile)), "[\n"
                                                      "    {\n"
                                                      "        \"baudRate\": 57600,\n"
                                                      "        \"dataBits\": 8,\n"
                                                      "        \"flowControl\": 0,\n"
                                                      "        \"lastUsedFor\": \"\",\n"
                                                      "        \"name\": \"Spare\",\n"
                                                      "        \"parity\": 0,\n"
                                                      "        \"port\": \"/dev/ttyUSB1\",\n"
                                                      "        \"stopBits\": 1,\n"
                                                      "        \"usageFlags\": 7\n"
                                                      "    }\n"
                                                      "]\n");
}

TEST_F(DeviceManagerTest, CancelLeavesTheFileAsItWas)
{
    // Written in compact form, while saving writes indented text with all keys. Even a save of the
    // unchanged device would therefore alter the bytes and be noticed.
    const QByteArray before = R"([{"name":"A","port":"/dev/ttyUSB0","baudRate":9600}])";
    ASSERT_TRUE(writeBytes(listFile, before));
    DeviceManagerDialog dialog;
    dialog.show();
    choose(dialog, 0);
    // The deletion and the addition both happen in the open dialog first, so Cancel has two
    // different pending changes to discard.
    driver.answerBox(QMessageBox::Yes);
    button(dialog, "删除")->click();
    driver.expect(fillDeviceDialog({"B", "/dev/ttyUSB3", QString()}));
    button(dialog, "添加")->click();
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(dialog.result(), int(QDialog::Rejected));
    EXPECT_EQ(readBytes(listFile), before);
}

// The list cannot be written (its folder is read-only): the old file stays
// as it was, the user is told, and the dialog stays open with the changes,
// so that they can be written once the folder can take them.
TEST_F(DeviceManagerTest, AListThatCannotBeWrittenIsReportedAndNothingIsLost)
{
    const QByteArray before = R"([{"name":"A","port":"/dev/ttyUSB0","baudRate":9600}])";
    ASSERT_TRUE(writeBytes(listFile, before));
    DeviceManagerDialog dialog;
    dialog.show();
    // The change is made while the folder is still writable; only the saving is to meet the
    // obstacle.
    driver.expect(fillDeviceDialog({"B", "/dev/ttyUSB3", QString()}));
    button(dialog, "添加")->click();
    {
        ReadOnlyFolder readOnly(QFileInfo(listFile).absolutePath());
        // If the folder still accepted files, the save would succeed and the expectations below
        // would fail for a misleading reason.
        ASSERT_TRUE(readOnly.ok()) << "the folder could not be made read-only";
        driver.answerBox(QMessageBox::Ok);
        ok(dialog)->click();
        EXPECT_TRUE(dialog.isVisible()) << "the dialog stays open";
        EXPECT_EQ(dialog.result(), 0);
        // Stops the test if no message came, since first() on an empty list is not allowed.
        ASSERT_EQ(driver.shown.size(), 1);
        EXPECT_TRUE(driver.shown.first().startsWith("设备管理|设备列表未能保存：没有写入权限")) << driver.shown.first().toStdString();
        EXPECT_EQ(readBytes(listFile), before);
        // Connecting saves first: refused the same way.
        choose(dialog, 1);
        driver.answerBox(QMessageBox::Ok);
        button(dialog, "连接")->click();
        EXPECT_TRUE(dialog.isVisible());
        // A null name stands for no device: a refused save must not leave one behind for the
        // caller to connect to.
        EXPECT_TRUE(dialog.deviceToConnect().name.isNull());
    }
    // The block above has ended and the folder takes files again. No answer is queued this time,
    // because the save is expected to go through without a message.
    ok(dialog)->click();
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
    EXPECT_TRUE(readBytes(listFile).contains("/dev/ttyUSB3"));
}

// The list file changed on disk while the dialog was open (another instance
// of the program, the user), or damaged when it was read: OK does not
// write over it, says why naming the file, and the dialog stays open.
TEST_F(DeviceManagerTest, AListChangedOnDiskOrDamagedIsNotWrittenOver)
{
    // Each case gives the file when the dialog reads it, an optional later content, and the start
    // of the expected message in the form "title|text". Only the start is compared, so details
    // that follow may vary.
    struct Case {
        const char* name;
        QByteArray atOpen;
        QByteArray later; // written while the dialog is open; empty: none
        QString told;
    };
    const QByteArray list = R"([{"name":"A","port":"/dev/ttyUSB0","baudRate":9600}])";
    const QByteArray otherList = R"([{"name":"Other","port":"/dev/ttyUSB9","baudRate":115200}])";
    const QList<Case> cases{
        {"changed on disk", list, otherList, "设备管理|设备列表未能保存：文件在读取之后已在磁盘上被修改"},
        {"damaged", R"([{"name":"A",)", QByteArray(), "设备管理|设备列表文件无法读取，未写入，以免覆盖它：\n" + listFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeBytes(listFile, c.atOpen));
        DeviceManagerDialog dialog;
        dialog.show();
        driver.expect(fillDeviceDialog({"B", "/dev/ttyUSB3", QString()}));
        button(dialog, "添加")->click();
        // Comes after the dialog has read the file and holds a change of its own, so there are two
        // diverging lists: the dialog's A and B against "Other" on disk.
        if (!c.later.isEmpty()) ASSERT_TRUE(writeBytes(listFile, c.later));
        // Taken after the outside change, so it is the other list in the first case and the
        // damaged text in the second; OK has to leave exactly these bytes.
        const QByteArray onDisk = readBytes(listFile);
        // The driver is shared by both cases and collects the messages; without this the second
        // case would count the first one's box too.
        driver.shown.clear();
        driver.answerBox(QMessageBox::Ok);
        ok(dialog)->click();
        EXPECT_TRUE(dialog.isVisible()) << "the dialog stays open";
        ASSERT_EQ(driver.shown.size(), 1);
        EXPECT_TRUE(driver.shown.first().startsWith(c.told)) << driver.shown.first().toStdString();
        EXPECT_EQ(readBytes(listFile), onDisk);
        dialog.reject();
    }
}

// Connecting is a save followed by an accepted close with the chosen device set. There is no list
// file at the start, so the save also has to create it.
TEST_F(DeviceManagerTest, ConnectSavesAndHandsTheDeviceToTheCaller)
{
    DeviceManagerDialog dialog;
    dialog.show();
    driver.expect(fillDeviceDialog({"Sim", "/dev/pts/9", "921600"}));
    button(dialog, "添加")->click();
    choose(dialog, 0);
    button(dialog, "连接")->click();
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
    EXPECT_EQ(dialog.deviceToConnect().name, "Sim");
    EXPECT_EQ(dialog.deviceToConnect().port, "/dev/pts/9");
    EXPECT_EQ(dialog.deviceToConnect().baudRate, 921600);
    EXPECT_TRUE(readBytes(listFile).contains("/dev/pts/9"));
}

} // namespace

// A port path is read from its start: whether the simulated target is offered
// first, a stored port is chosen or the list is refreshed, the port box shows
// the whole entry, its first character included.
TEST_F(ConfigDialogTest, ThePortIsShownWholeFromItsFirstCharacter)
{
    const QString link = simulatedLink();
    simulated.set(link);
    SerialDeviceConfigDialog dialog;
    dialog.show();
    // The sizes compared below are meaningful only once the window is really on screen and its
    // layout has been applied.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QComboBox* ports = box(dialog, "portCombo");
    QLineEdit* edit = ports->lineEdit();
    // A combo box has a line edit only while it is editable, and the checks below read from it.
    ASSERT_NE(edit, nullptr);
    auto shownWhole = [&](const char* step) {
        SCOPED_TRACE(step);
        // Lets pending layout and resize events run, so that the width measured belongs to the
        // text now shown.
        QApplication::processEvents();
        // A line edit scrolls to keep its cursor visible, and setting a text puts the cursor at
        // the end. With a long path that would hide the beginning, so the cursor has to be moved
        // back to 0 after each change.
        EXPECT_EQ(edit->cursorPosition(), 0) << "the start of " << ports->currentText().toStdString();
        // The text is measured in the editor's own font, including the label behind the path, and
        // the editor must be at least that wide.
        const int textWidth = edit->fontMetrics().horizontalAdvance(ports->currentText());
        EXPECT_GE(edit->width(), textWidth) << ports->currentText().toStdString();
    };
    EXPECT_EQ(ports->currentText(), link + " (模拟目标机)");
    shownWhole("the simulated target");

    SerialDeviceConfig stored;
    stored.name = "Bench";
    // None of these folders exist, so the port is shown with the undetected label, which makes the
    // long text longer still.
    stored.port = dir.filePath("a/rather/long/folder/of/pseudo/terminals/ttyBench0");
    dialog.setConfig(stored);
    EXPECT_EQ(ports->currentText(), stored.port + " (未检测到)");
    shownWhole("a stored port");

    dialog.findChild<QToolButton*>("refreshPortsButton")->click();
    shownWhole("after a refresh");
}
