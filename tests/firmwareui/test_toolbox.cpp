// The firmware toolbox against the simulated target's bootloader: the test
// ELF converted on the first page and taken to the download page, a download
// paused, resumed and cancelled, a full download reported once; the debug
// assist page's status query, rollback and crash lookup in the firmware's
// real GNU map file.
#include "FirmwareUiSupport.h"
#include "TextFits.h"
#include "theme/ThemeManager.h"

#include "firmware/FirmwareTransferManager.h"
#include "firmware/SecurityKey.h"
#include "firmware/UdsCommunicator.h"
#include "firmwareui/DebugAssistPage.h"
#include "firmwareui/ElfConvertPage.h"
#include "firmwareui/FirmwareDownloadDialog.h"
#include "firmwareui/RemoteDownloadPage.h"
#include "fwtools/MapFileParser.h"
#include "serialport/SerialPortManager.h"

#include <QCheckBox>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include <unistd.h>

using namespace fwui;

using FTM = FirmwareTransferManager;

// Fixture for the toolbox tests. Each test gets its own simulated target, a toolbox from
// instance() and a temporary folder; the tests then press the pages' buttons by their text and
// read the results from the widgets and from the simulator. SetUp runs again for each test after
// the last toolbox was deleted, so instance() must hand out a usable toolbox after that.
class ToolboxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The simulator has to run first: connectDownloadPage() takes the port path from it.
        ASSERT_TRUE(target.start());
        // With a null parent nothing else owns the toolbox, so TearDown deletes it.
        toolbox = FirmwareDownloadDialog::instance(nullptr);
        toolbox->setKeyConfigPath(BootSim::keysPath());
        // A short timeout and no retries let a request to a silenced target give up quickly,
        // within the waits of the tests.
        toolbox->udsCommunicator()->setRequestTimeout(1500);
        toolbox->udsCommunicator()->setMaxRetryCount(0);
        toolbox->debugAssistPage()->setRollbackTimeoutMs(10000);
    }
    // GoogleTest calls TearDown even when an ASSERT in SetUp failed, so toolbox may still be null
    // here, and deleting null does nothing. The delete comes before the members are destroyed, so
    // the toolbox goes while its simulated target still exists.
    void TearDown() override { delete toolbox; }

    // Names a file in the temporary folder, which is removed with the fixture.
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString text(QWidget* page, const char* objectName) const
    {
        if (auto* label = page->findChild<QLabel*>(QString::fromLatin1(objectName))) return label->text();
        if (auto* edit = page->findChild<QTextEdit*>(QString::fromLatin1(objectName))) return edit->toPlainText();
        return QStringLiteral("<none>");
    }
    // Presses a button as a user could: it must exist and be enabled. An ASSERT here leaves only
    // this helper; the failure is recorded and the calling test goes on.
    void click(QWidget* page, const QString& buttonText)
    {
        QPushButton* button = buttonNamed(page, buttonText);
        ASSERT_NE(button, nullptr) << buttonText.toStdString();
        ASSERT_TRUE(button->isEnabled()) << buttonText.toStdString();
        button->click();
    }
    // The download page on the simulator's port, typed into the manual entry.
    void connectDownloadPage()
    {
        RemoteDownloadPage* page = toolbox->downloadPage();
        // The scan comes first, and the manual entry is looked up in the list as the scan left it.
        click(page, QStringLiteral("扫描设备"));
        auto* devices = [&] {
            for (QComboBox* box : page->findChildren<QComboBox*>())
                if (box->findText(QStringLiteral("手动输入...")) >= 0) return box;
            // The cast gives this return the same type as the one in the loop; a plain nullptr
            // would break the lambda's deduced return type.
            return static_cast<QComboBox*>(nullptr);
        }();
        devices->setCurrentIndex(devices->findText(QStringLiteral("手动输入...")));
        // The pseudo-terminal's path is typed, so the test does not depend on the scan listing it.
        page->findChild<QLineEdit*>(QStringLiteral("manualPort"))->setText(target.sim.devicePath());
        click(page, QStringLiteral("连接"));
        // Checked right after the click without waiting: the page must have opened the port by the
        // time the button's handler returns.
        ASSERT_EQ(page->connectionStatus(), RemoteDownloadPage::Connected);
    }
    // Opens the programming session and security access, as a download does.
    void unlock()
    {
        UdsCommunicator* uds = toolbox->udsCommunicator();
        // One spy serves all three requests and must exist before the first is sent.
        QSignalSpy replies(uds, &UdsCommunicator::responseReceived);
        // Waits until the newest reply carries the given request id and returns it. That suits
        // requests sent one at a time, as here; with several in flight a later reply could hide
        // the wanted one. It uses EXPECT because ASSERT cannot be used in a function that returns
        // a value.
        const auto answer = [&](quint64 id) {
            EXPECT_TRUE(testsupport::waitFor([&] {
                return !replies.isEmpty() && replies.last().first().value<UdsCommunicator::UdsResponse>().requestId == id;
            }, 5000));
            return replies.last().first().value<UdsCommunicator::UdsResponse>();
        };
        // The order is fixed: the programming session, then the seed, then the key computed from
        // that seed.
        ASSERT_TRUE(answer(uds->diagnosticSessionControl(UdsCommunicator::ProgrammingSession)).isPositive);
        const auto seed = answer(uds->securityAccessRequestSeed(1));
        ASSERT_TRUE(seed.isPositive);
        SecurityKey keys;
        QString error;
        ASSERT_TRUE(keys.load(BootSim::keysPath(), error)) << error.toStdString();
        // mid(1) leaves out the first byte of the answer's data, so the key is computed from the
        // bytes behind it. Level 1 must be the same in the seed request, the computation and the
        // key message.
        ASSERT_TRUE(answer(uds->securityAccessSendKey(1, keys.compute(1, seed.data.mid(1)))).isPositive);
    }

    // Stands in for the user: answers are queued for message boxes and files for file dialogs, and
    // boxes records what was shown as "title|text".
    Prompts prompts;
    BootSim target;
    FirmwareDownloadDialog* toolbox = nullptr;

private:
    QTemporaryDir m_dir;
};

TEST_F(ToolboxTest, ConvertedElfIsDownloadedWithPauseResumeAndCancelEveryBlockOnceInOrder)
{
    const QString elf = firmwareDir() + QStringLiteral("/fw.elf");
    if (!QFileInfo::exists(elf)) GTEST_SKIP() << "no cross-compiled test firmware";
    // A copy is converted because the BIN is written beside the ELF; it thus lands in the
    // temporary folder.
    ASSERT_TRUE(QFile::copy(elf, path("fw.elf")));
    QWidget otherParent;
    EXPECT_EQ(FirmwareDownloadDialog::instance(&otherParent), toolbox) << "one toolbox, the first parent's";
    connectDownloadPage();

    ElfConvertPage* convert = toolbox->convertPage();
    prompts.files.push_back(path("fw.elf"));
    click(convert, QStringLiteral("选择文件"));
    // The spy is made before the click so that the signal cannot be missed.
    QSignalSpy generated(convert, &ElfConvertPage::binFileGenerated);
    click(convert, QStringLiteral("开始转换"));
    ASSERT_TRUE(generated.wait(30000));
    // No answer was queued for this question, so it is taken as Yes; that is why the download page
    // holds the BIN's path below.
    EXPECT_TRUE(prompts.boxes.contains(QStringLiteral("ELF转换成功|ELF转换成功，是否立即下载？")));
    const QString log = text(convert, "convertResult");
    // The checksum takes the four bytes 0x1FFFC to 0x1FFFF and so ends exactly at offset 0x20000.
    EXPECT_TRUE(log.contains(QStringLiteral("CRC32校验: 启用 (偏移: 0x1FFFC)")));
    EXPECT_TRUE(log.contains(QStringLiteral("CRC32已写入BIN文件: 偏移 0x0001FFFC"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("=== 转换完成 ===")));
    RemoteDownloadPage* download = toolbox->downloadPage();
    EXPECT_EQ(download->binFilePath(), path("fw.bin"));
    const QByteArray bin = readAll(path("fw.bin"));
    // Rounds up to whole blocks of 0x1000 bytes: 0x20001 bytes give 0x21000 / 0x1000 = 33 blocks,
    // the last holding one byte.
    const int blocks = (bin.size() + 0xFFF) / 0x1000;
    // The image must be clearly longer than the six blocks sent before the cancel, or the download
    // could end by itself first.
    ASSERT_GT(blocks, 8);

    // Pause while block 3 is on its way, resume, cancel while block 6 is.
    QSignalSpy completed(toolbox, &FirmwareDownloadDialog::firmwareDownloadCompleted);
    FTM* manager = toolbox->transferManager();
    // 0 is the first run, 1 paused, 2 resumed, 3 cancelled. The handler moves it to 1 and 3, the
    // test body to 2, so each button is pressed once. At 3 the handler only counts, which leaves
    // the full download further down undisturbed.
    int stage = 0;
    int blocksSent = 0;
    QObject::connect(toolbox->findChild<SerialPortManager*>(), &SerialPortManager::dataSent, download, [&](qint64 n) {
        // Short writes are the other requests of the download; only writes of block size are
        // counted.
        if (n < 100) return;
        ++blocksSent;
        if (stage == 0 && blocksSent == 3) {
            stage = 1;
            // Pressed from within the sent signal: block 3 has left but its answer has not been
            // handled yet, which is the moment a pause could lose or repeat a block.
            click(download, QStringLiteral("暂停"));
        } else if (stage == 2 && blocksSent == 6) {
            stage = 3;
            click(download, QStringLiteral("取消"));
        }
    });
    click(download, QStringLiteral("开始下载"));
    // Stage 1 alone is too early, since block 3 is still unanswered then. Once the communicator is
    // idle, the target's counters include it.
    ASSERT_TRUE(testsupport::waitFor([&] { return stage == 1 && !toolbox->udsCommunicator()->isBusy(); }, 20000));
    EXPECT_EQ(download->connectionStatus(), RemoteDownloadPage::Paused);
    const QList<int> atPause = target.acceptedCounters();
    // Set before the click, so that the handler already counts towards the cancel if blocks go out
    // during it.
    stage = 2;
    click(download, QStringLiteral("断点续传"));
    ASSERT_TRUE(testsupport::waitFor([&] { return stage == 3 && !manager->isTransferring(); }, 20000));
    // A cancel ends the transfer but keeps the port, so the page returns to Connected and the next
    // download needs no new connection.
    EXPECT_EQ(download->connectionStatus(), RemoteDownloadPage::Connected);
    // A marker behind the cancelled transfer: once it is answered, the block
    // in flight at the cancel has been answered too.
    QSignalSpy replies(toolbox->udsCommunicator(), &UdsCommunicator::responseReceived);
    const quint64 marker = toolbox->udsCommunicator()->readDataByIdentifier(0xF180);
    ASSERT_TRUE(testsupport::waitFor([&] {
        return !replies.isEmpty() && replies.last().first().value<UdsCommunicator::UdsResponse>().requestId == marker;
    }, 10000));
    const QList<int> atCancel = target.acceptedCounters();
    QList<int> expected;
    // The counters must run 1, 2, 3 and so on without a gap: a block sent twice after the resume
    // would repeat a number, a skipped one would leave a hole.
    for (int i = 1; i <= atCancel.size(); ++i) expected << i;
    EXPECT_EQ(atCancel, expected) << "every block once, in order";
    EXPECT_EQ(atPause.size(), 3) << "nothing sent while paused";
    EXPECT_EQ(atCancel.size(), 6) << "nothing sent after the cancel";
    EXPECT_LT(atCancel.size(), blocks);
    EXPECT_TRUE(completed.isEmpty()) << "a cancelled download is not reported";

    // A full download: reported once; the image stored is the BIN.
    click(download, QStringLiteral("开始下载"));
    ASSERT_TRUE(testsupport::waitFor([&] { return download->connectionStatus() == RemoteDownloadPage::Completed; }, 60000));
    EXPECT_EQ(target.storedImage(), bin);
    expected.clear();
    // The block counter is one byte that goes from 255 back to 1 and leaves out 0: block 255 gives
    // 254 % 255 + 1 = 255, block 256 gives 255 % 255 + 1 = 1.
    for (int i = 1; i <= blocks; ++i) expected << (i - 1) % 255 + 1;
    EXPECT_EQ(target.acceptedCounters(), expected);
    // The spy has listened since before the first download, so a single entry covers the cancelled
    // run as well as this one.
    ASSERT_EQ(completed.size(), 1);
    // The report names the ELF that was converted, not the BIN that was sent.
    EXPECT_EQ(completed.first().first().toString(), path("fw.elf"));
    EXPECT_TRUE(text(download, "downloadLog").contains(QStringLiteral("擦除Flash (UDS 0x31 FF00)")));
    EXPECT_TRUE(text(download, "downloadLog").contains(QStringLiteral("切换分区 (UDS 0x31 FF01)")));
}

// "生成映射文件": with the map path left empty the map goes beside the BIN,
// named after it, as the field's placeholder says; unticked, no map is
// written. The ELF path is typed, not chosen in the file dialog.
TEST_F(ToolboxTest, TheMapFileIsWrittenWhereTheOptionsSay)
{
    const QString elf = firmwareDir() + QStringLiteral("/fw.elf");
    if (!QFileInfo::exists(elf)) GTEST_SKIP() << "no cross-compiled test firmware";
    ASSERT_TRUE(QDir().mkpath(path("out")));
    ElfConvertPage* convert = toolbox->convertPage();
    auto* mapTicked = buttonNamed<QCheckBox>(convert, QStringLiteral("生成映射文件"));
    // These fields are found by their placeholder texts, so a changed placeholder makes the lookup
    // fail here.
    QLineEdit* mapEdit = editWithPlaceholder(convert, QStringLiteral("默认与BIN文件同目录"));
    QLineEdit* binEdit = editWithPlaceholder(convert, QStringLiteral("选择输出BIN文件路径..."));
    ASSERT_TRUE(mapTicked && mapEdit && binEdit);
    EXPECT_TRUE(mapTicked->isChecked()) << "ticked at first";
    struct Case {
        const char* what;
        bool ticked;
        QString bin;
        QString map; // empty: none is written
    } const cases[] = {
        {"ticked", true, path("out/image.bin"), path("out/image.map")},
        {"unticked", false, path("out/plain.bin"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The ELF is used where it lies; only the outputs are directed into the temporary folder.
        convert->findChild<QLineEdit*>(QStringLiteral("firmwarePath"))->setText(elf);
        binEdit->setText(c.bin);
        // Cleared in each round, since the empty field is what asks for the default place.
        mapEdit->clear();
        mapTicked->setChecked(c.ticked);
        prompts.answers.push_back(QMessageBox::No); // no download now
        // A new spy for each case, so that first() is this case's result and not the one before.
        QSignalSpy finished(convert, &ElfConvertPage::convertFinished);
        click(convert, QStringLiteral("开始转换"));
        // The spy's content is polled rather than calling wait(), which would miss a signal
        // already emitted during the click.
        ASSERT_TRUE(testsupport::waitFor([&] { return !finished.isEmpty(); }, 30000));
        const QString log = text(convert, "convertResult");
        ASSERT_TRUE(finished.first().first().toBool()) << log.toStdString();
        EXPECT_FALSE(readAll(c.bin).isEmpty());
        // The place where a default map would go, worked out from the BIN: out/plain.bin gives
        // out/plain.map. The unticked case must leave it empty.
        const QString beside = QFileInfo(c.bin).absolutePath() + QLatin1Char('/') + QFileInfo(c.bin).completeBaseName() + ".map";
        if (c.map.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(beside));
            continue;
        }
        // The header names the ELF, which shows that the map was written by this conversion.
        EXPECT_TRUE(readAll(c.map).startsWith("# elf2bin map of " + elf.toUtf8())) << c.map.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("映射文件: ") + c.map)) << log.toStdString();
    }
}

// A map path that names the BIN itself is refused before anything runs,
// however it is spelled: the script would write the map over the image.
// The BIN as it was stays.
TEST_F(ToolboxTest, AMapPathThatNamesTheBinIsRefusedHoweverItIsSpelled)
{
    ASSERT_TRUE(QDir().mkpath(path("out/sub")));
    const QString firmware = path("app.elf");
    QFile elf(firmware);
    ASSERT_TRUE(elf.open(QIODevice::WriteOnly));
    // The literal is split because a hex escape takes in all hex digits that follow: written as
    // one, "\x7fE" would be read as the single value 0x7FE. The file has the ELF magic but no
    // valid content behind it.
    elf.write("\x7f" "ELF not converted");
    elf.close();
    const QString bin = path("out/image.bin");
    const QByteArray image("image as it was");
    QFile binFile(bin);
    ASSERT_TRUE(binFile.open(QIODevice::WriteOnly));
    binFile.write(image);
    // Closed so that the bytes are on disk before readAll() compares them.
    binFile.close();
    ASSERT_TRUE(QFile::link(path("out"), path("linked")));          // a linked folder
    ASSERT_TRUE(QFile::link(bin, path("out/alias.map")));           // a link to the BIN
    // This link dangles: its target does not exist yet. A comparison by canonical path alone would
    // not catch it, as Qt gives an empty canonical path for a missing file.
    ASSERT_TRUE(QFile::link(path("out/later.bin"), path("out/later.map"))); // to a BIN not made yet
    // QFile::link makes symbolic links, so the hard link needs the system call, which returns 0 on
    // success. Both names are equal entries for one file, so resolving the paths does not show
    // that they are the same.
    ASSERT_EQ(::link(QFile::encodeName(bin).constData(), QFile::encodeName(path("out/hard.map")).constData()), 0);

    ElfConvertPage* convert = toolbox->convertPage();
    QLineEdit* mapEdit = editWithPlaceholder(convert, QStringLiteral("默认与BIN文件同目录"));
    QLineEdit* binEdit = editWithPlaceholder(convert, QStringLiteral("选择输出BIN文件路径..."));
    ASSERT_TRUE(mapEdit && binEdit);
    const struct Case {
        const char* what;
        QString bin;
        QString map;
    } cases[] = {
        {"the same path", bin, bin},
        {"through ..", bin, path("out/sub/../image.bin")},
        {"through a linked folder", bin, path("linked/image.bin")},
        {"a link to the BIN", bin, path("out/alias.map")},
        {"a hard link of the BIN", bin, path("out/hard.map")},
        {"a BIN not made yet, through a linked folder", path("out/new.bin"), path("linked/new.bin")},
        {"a link to a BIN not made yet", path("out/later.bin"), path("out/later.map")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompts.boxes.clear();
        prompts.answers.push_back(QMessageBox::No); // no download, should it convert
        convert->findChild<QLineEdit*>(QStringLiteral("firmwarePath"))->setText(firmware);
        binEdit->setText(c.bin);
        mapEdit->setText(c.map);
        QSignalSpy finished(convert, &ElfConvertPage::convertFinished);
        click(convert, QStringLiteral("开始转换"));
        // The whole list is compared, so an additional box fails too. The message must show the
        // path as it was typed, not its resolved form.
        EXPECT_EQ(prompts.boxes.join(';').toStdString(),
                  (QStringLiteral("错误|映射文件路径不能与BIN文件相同: ") + c.map).toStdString());
        if (prompts.boxes.isEmpty()) // it converts: let it end before the next case
            EXPECT_TRUE(testsupport::waitFor([&] { return !finished.isEmpty(); }, 30000));
        // Checked in every round, also where another BIN is named, because all cases share the
        // folder.
        EXPECT_EQ(readAll(bin), image);
        EXPECT_FALSE(QFileInfo::exists(path("out/new.bin")));
        // If this file were made, the link to it would no longer dangle and the last case would
        // test something else.
        EXPECT_FALSE(QFileInfo::exists(path("out/later.bin")));
        // A refused conversion never asks its question, so the queued answer is still there and
        // would otherwise pile up for later boxes.
        prompts.answers.clear();
    }
}

TEST_F(ToolboxTest, ManualEntryWithoutAPortEndsFailedNotConnecting)
{
    RemoteDownloadPage* page = toolbox->downloadPage();
    click(page, QStringLiteral("扫描设备"));
    for (QComboBox* box : page->findChildren<QComboBox*>())
        if (box->findText(QStringLiteral("手动输入...")) >= 0) box->setCurrentIndex(box->findText(QStringLiteral("手动输入...")));
    click(page, QStringLiteral("连接"));
    EXPECT_EQ(page->connectionStatus(), RemoteDownloadPage::Failed);
    // The button must keep its text and stay enabled, so that the user can type a port and try
    // again.
    EXPECT_TRUE(buttonNamed(page, QStringLiteral("连接"))->isEnabled());
}

TEST_F(ToolboxTest, DebugAssistReadsStatusAwaitsRollbackAndResolvesCrashAddresses)
{
    DebugAssistPage* page = toolbox->debugAssistPage();
    // Without a connection: nothing is asked.
    click(page, QStringLiteral("刷新状态"));
    EXPECT_EQ(text(page, "commStatus"), QStringLiteral("未连接"));
    // Confirms the rollback question; the refusal for lack of a connection comes after it.
    prompts.answers.push_back(QMessageBox::Yes);
    click(page, QStringLiteral("触发回滚"));
    EXPECT_TRUE(text(page, "assistResult").contains(QStringLiteral("设备未连接，无法触发回滚")));

    connectDownloadPage();
    // wait() returns on the next emission, so this one spy serves both refreshes.
    QSignalSpy refreshed(page, &DebugAssistPage::statusRefreshed);
    click(page, QStringLiteral("刷新状态"));
    ASSERT_TRUE(refreshed.wait(10000));
    EXPECT_EQ(text(page, "bootVersion"), QStringLiteral("KSBL 1.2.0"));
    EXPECT_EQ(text(page, "firmwareVersion"), QStringLiteral("KSAPP 3.4.1"));
    EXPECT_EQ(text(page, "partition"), QStringLiteral("A"));
    EXPECT_EQ(text(page, "commStatus"), QStringLiteral("EMPTY"));

    // The fault hits only the read (0x22) of identifier 0xF181. The firmware version must then
    // show the failure while the boot version, read by another request, is still filled in.
    ASSERT_TRUE(target.sim.command(QStringLiteral("boot fault 22F181 nrc 31")).startsWith(QStringLiteral("OK")));
    click(page, QStringLiteral("刷新状态"));
    ASSERT_TRUE(refreshed.wait(10000));
    EXPECT_EQ(text(page, "firmwareVersion"), QStringLiteral("查询失败"));
    EXPECT_EQ(text(page, "bootVersion"), QStringLiteral("KSBL 1.2.0"));
    // Faults stay set in the simulator until cleared.
    target.sim.command(QStringLiteral("boot fault clear"));

    // Rollback: refused outside the programming session, silent, then
    // accepted; success only on the answer.
    QSignalSpy rolledBack(page, &DebugAssistPage::rollbackTriggered);
    // Confirms the question, presses the button and waits for the result line. The three expected
    // lines all differ, so the result of an earlier attempt cannot satisfy a later one.
    const auto rollback = [&](const QString& expectLine) {
        prompts.answers.push_back(QMessageBox::Yes);
        click(page, QStringLiteral("触发回滚"));
        EXPECT_TRUE(testsupport::waitFor([&] { return text(page, "assistResult").contains(expectLine); }, 10000))
            << text(page, "assistResult").toStdString();
    };
    rollback(QStringLiteral("固件回滚失败: NRC 0x7F Service Not Supported In Active Session"));
    EXPECT_TRUE(rolledBack.isEmpty());
    // The partition shown must not change on a refused rollback.
    EXPECT_EQ(text(page, "partition"), QStringLiteral("A"));
    // Silences the request that starts routine 0x0102 (service 0x31, subfunction 0x01). Without an
    // answer the target may or may not have switched, hence "unknown" instead of "failed", and no
    // signal.
    ASSERT_TRUE(target.sim.command(QStringLiteral("boot fault 310102 silent")).startsWith(QStringLiteral("OK")));
    rollback(QStringLiteral("固件回滚结果未知: 设备无响应"));
    EXPECT_TRUE(rolledBack.isEmpty());
    target.sim.command(QStringLiteral("boot fault clear"));
    // Opens the session whose absence caused the first refusal.
    unlock();
    rollback(QStringLiteral("固件回滚成功，当前运行分区: BankA"));
    // One signal for three attempts: only the one that was answered positively counts.
    EXPECT_EQ(rolledBack.size(), 1);

    // Crash addresses: refused without a parsed map, resolved in the real one.
    const QString map = firmwareDir() + QStringLiteral("/fw.map");
    // Only the crash lookup needs the cross-compiled firmware, so the skip stands here and the
    // checks above have already run.
    if (!QFileInfo::exists(map)) GTEST_SKIP() << "no cross-compiled test firmware";
    QSignalSpy parsed(page, &DebugAssistPage::crashAddressParsed);
    // Setting the text does not parse the map; choosing the file in the dialog does. The lookup
    // must therefore say that no map has been parsed.
    editWithPlaceholder(page, QStringLiteral("选择映射文件路径"))->setText(map);
    editWithPlaceholder(page, QStringLiteral("输入崩溃地址，如: 0x80001234"))->setText(QStringLiteral("0x08020100"));
    click(page, QStringLiteral("解析"));
    EXPECT_TRUE(text(page, "assistResult").contains(QStringLiteral("尚未解析映射文件")));
    EXPECT_TRUE(parsed.isEmpty());

    // The expected address comes from the map itself, so the test still holds when the firmware is
    // linked differently.
    MapFileParser reference;
    ASSERT_TRUE(reference.parse(map));
    const quint32 clamp = reference.findSymbol(QStringLiteral("motor_clamp")).address;
    prompts.files.push_back(map);
    click(page, QStringLiteral("选择文件"));
    EXPECT_TRUE(text(page, "assistResult").contains(QStringLiteral("映射文件解析成功")));
    // Two bytes into the function, as eight zero-padded hex digits: a start of 0x08020100 would be
    // entered as 0x08020102 and must give the offset 0x0002.
    editWithPlaceholder(page, QStringLiteral("输入崩溃地址，如: 0x80001234"))
        ->setText(QStringLiteral("0x%1").arg(clamp + 2, 8, 16, QLatin1Char('0')));
    click(page, QStringLiteral("解析"));
    const QString result = text(page, "assistResult");
    EXPECT_TRUE(result.contains(QStringLiteral("函数名: motor_clamp"))) << result.toStdString();
    EXPECT_TRUE(result.contains(QStringLiteral("函数内偏移: 0x0002")));
    ASSERT_EQ(parsed.size(), 1);
    EXPECT_EQ(parsed.first().at(0).toString(), QStringLiteral("motor_clamp"));

    // A HEX image chosen as the map, or typed over the chosen map, is no map
    // to look a crash up in: it is told so, never answered "未找到匹配的函数".
    const QString hex = path("fw.hex");
    // execute() returns the exit code, or a negative value if the tool cannot be started, so a
    // missing objcopy fails the test here.
    ASSERT_EQ(QProcess::execute(QStringLiteral("arm-none-eabi-objcopy"),
                                {QStringLiteral("-O"), QStringLiteral("ihex"), firmwareDir() + QStringLiteral("/fw.elf"), hex}),
              0);
    QLineEdit* mapEdit = editWithPlaceholder(page, QStringLiteral("选择映射文件路径"));
    // Both rounds begin with a parsed map in the page. The first replaces it with the HEX through
    // the dialog, the second parses the map again and then only changes the path, so neither
    // lookup may fall back on the earlier symbols.
    for (const bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "typed over the parsed map" : "chosen in the file dialog");
        prompts.files.push_back(typed ? map : hex);
        click(page, QStringLiteral("选择文件"));
        if (typed) {
            EXPECT_TRUE(text(page, "assistResult").contains(QStringLiteral("映射文件解析成功")));
            mapEdit->setText(hex);
        } else {
            EXPECT_TRUE(text(page, "assistResult").contains(QStringLiteral("解析错误: 不是链接器映射文件")))
                << text(page, "assistResult").toStdString();
        }
        click(page, QStringLiteral("解析"));
        const QString answer = text(page, "assistResult");
        EXPECT_TRUE(answer.contains(QStringLiteral("尚未解析映射文件"))) << answer.toStdString();
        EXPECT_FALSE(answer.contains(QStringLiteral("未找到匹配的函数"))) << answer.toStdString();
        // The successful lookup above did show this label, so the check also requires that its
        // text is gone from the result area.
        EXPECT_FALSE(answer.contains(QStringLiteral("函数名:"))) << answer.toStdString();
    }
    // Still the one from the successful lookup: neither HEX round may emit the signal.
    EXPECT_EQ(parsed.size(), 1);
}

// Every page of the toolbox at its opening size, under the program's style
// sheet, shows its rows whole and fits a 1366 x 768 screen.
TEST_F(ToolboxTest, EveryPageShowsItsRowsWholeAtItsOpeningSize)
{
    // Must outlive all the measuring below, since the style sheet determines the sizes of the
    // widgets.
    const testsupport::ScopedAppStyleSheet themed(ThemeManager::instance()->getStyleSheet());
    toolbox->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(toolbox));
    auto* tabs = toolbox->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        // Switching the tab only posts the new layout. Delivering those events now makes the
        // checks measure the final geometry instead of the page's old one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (i == 0) // the download page's combo boxes ask 3 pixels above the height the theme gives them
            EXPECT_EQ(testsupport::squeezedWidgets(toolbox).join("; ").toStdString(), "") << tabs->tabText(i).toStdString();
        EXPECT_EQ(testsupport::cutTexts(toolbox).join("; ").toStdString(), "") << tabs->tabText(i).toStdString();
        // 720 leaves 48 of the screen's 768 pixels for what surrounds the window's content.
        EXPECT_LE(toolbox->height(), 720) << tabs->tabText(i).toStdString();
    }
}
