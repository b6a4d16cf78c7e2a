// The window's connections to its components: for each, the test drives the
// sender and sees the receiver act.
#include "MainWindowTestSupport.h"
#include "explorer/ResourceExplorer.h"
#include "output/OutputWindow.h"
#include "xcp/XcpMasterWrapper.h"

#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QThread>
#include <QRegularExpression>
#include <QUuid>

namespace {

using shelltest::MainWindowTest;

// Tests reach the XCP session through the ProjectManager singleton, not through the window, and
// emit its signals themselves, so a lost link or failed connect needs no device.
class WiringTest : public MainWindowTest {
protected:
    XcpMasterWrapper* session() const { return ProjectManager::instance()->xcpMasterWrapper(); }
};

// Walks the view's document one text block at a time, so the result holds what the filter lets
// through, in display order. An empty document still has one block and gives one empty string.
QStringList shownLogLines(const OutputWindow* output)
{
    QStringList lines;
    for (QTextBlock block = output->logView()->document()->begin(); block.isValid(); block = block.next())
        lines << block.text();
    return lines;
}

// A substring match, because a shown line may carry more than the logged message; an empty list
// gives false.
bool anyContains(const QStringList& lines, const QString& text)
{
    for (const QString& line : lines)
        if (line.contains(text)) return true;
    return false;
}

// Logger::messageLogged -> OutputWindow::onMessageLogged, from any thread.
TEST_F(WiringTest, LogLinesFromAWorkerThreadReachTheOutputFiltered)
{
    MainWindow window(false, QString());
    OutputWindow* output = window.outputWindow();
    // A random tag per run keeps these lines apart from whatever else is logged to the same
    // output.
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QThread* worker = QThread::create([tag] {
        Logger::logDebug(QStringLiteral("worker debug %1").arg(tag));
        Logger::logWarning(QStringLiteral("worker warning %1").arg(tag));
        Logger::logInfo(QStringLiteral("worker info %1").arg(tag));
    });
    worker->start();
    // Blocks this thread without running its event loop, so lines queued for the window are
    // handled only in waitFor below. The worker must also have finished before it is deleted.
    ASSERT_TRUE(worker->wait(5000));
    delete worker;
    // The info line is logged last, so once it is shown the two earlier lines have arrived as
    // well. Without this wait the check that the debug line is absent could pass merely because it
    // was still on its way.
    ASSERT_TRUE(testsupport::waitFor([&] { return anyContains(shownLogLines(output), "worker info " + tag); }));
    // At the information filter the debug line is kept but not shown.
    QStringList shown = shownLogLines(output);
    EXPECT_TRUE(anyContains(shown, "worker warning " + tag));
    EXPECT_FALSE(anyContains(shown, "worker debug " + tag));
    // Nothing is logged again here: the debug line has to come back from the kept lines, and in
    // its old place before the warning rather than at the end.
    output->onFilterChanged(3);
    shown = shownLogLines(output);
    EXPECT_TRUE(anyContains(shown, "worker debug " + tag));
    // With a regular expression indexOf must match the whole string, so the leading .* takes up
    // whatever precedes the message.
    const int debugAt = shown.indexOf(QRegularExpression(".*worker debug " + tag));
    const int warningAt = shown.indexOf(QRegularExpression(".*worker warning " + tag));
    EXPECT_LT(debugAt, warningAt) << "arrival order";
    output->onFilterChanged(2);
    EXPECT_FALSE(anyContains(shownLogLines(output), "worker warning " + tag));
}

// ProjectManager::workspaceOpened -> the current and most recent workspace.
TEST_F(WiringTest, AnOpenedWorkspaceBecomesCurrentAndRecent)
{
    const QString older = makeWorkspace(QStringLiteral("older"));
    const QString path = makeWorkspace(QStringLiteral("ws20"));
    // Both paths are in the list beforehand, so an opening has to move its entry to the front
    // without adding a duplicate: opening older and then path must end with {path, older}, two
    // entries and not four.
    ConfigManager::instance()->saveRecentWorkspaces({path, older});
    // The window has to exist before the workspaces are opened, or its connections would miss the
    // signals.
    MainWindow window(false, QString());
    ASSERT_TRUE(ProjectManager::instance()->openWorkspace(older));
    ASSERT_TRUE(ProjectManager::instance()->openWorkspace(path));
    EXPECT_EQ(ConfigManager::instance()->loadCurrentWorkspacePath(), path);
    EXPECT_EQ(ConfigManager::instance()->loadRecentWorkspaces(), (QStringList{path, older}));
    // Written to storage at once.
    EXPECT_EQ(QSettings(QStringLiteral("KeltaStudio"), QStringLiteral("Config"))
                  .value(QStringLiteral("Workspace/CurrentPath"))
                  .toString(),
              path);
}

// ProjectManager::activeDeviceChanged -> a log line.
TEST_F(WiringTest, TheActiveDeviceIsLogged)
{
    MainWindow window(false, QString());
    shelltest::LogCapture log;
    // The log is checked with no event loop run in between, so the handler must act inside the
    // emit.
    emit ProjectManager::instance()->activeDeviceChanged(QStringLiteral("电机板"));
    EXPECT_TRUE(log.contains(QStringLiteral("[INFO] [MainWindow] 激活设备已切换: 电机板")));
}

// ResourceExplorer::activeDeviceChanged -> the device activated and its
// settings kept in the session.
TEST_F(WiringTest, ADeviceNodeMadeActiveIsActivatedAndKeptInTheSession)
{
    MainWindow window(false, QString());
    shelltest::LogCapture log;
    SerialDeviceConfig device;
    device.name = QStringLiteral("台架");
    // Nothing was created at this path in the test's own folder, so opening it fails whatever
    // ports the machine has.
    device.port = m_dir.filePath(QStringLiteral("no-such-tty"));
    device.baudRate = 921600;
    device.stopBits = 2;
    device.parity = 2;
    device.flowControl = 1;
    // The port does not exist: the user is told so in a box.
    const auto box = shelltest::answerNextBox();
    // The box opens and is answered inside this emit: its own event loop lets the prepared answer
    // run, and the emit returns once the box is closed. That is why box->seen can be checked
    // without waiting.
    emit window.resourceExplorer()->activeDeviceChanged(device.name, device);
    EXPECT_TRUE(box->seen);
    EXPECT_EQ(box->title, QStringLiteral("连接失败"));
    EXPECT_TRUE(box->text.startsWith(QStringLiteral("无法打开串口 ") + device.port)) << qPrintable(box->text);
    // The two log lines show the chain: the explorer's signal makes ProjectManager activate the
    // device, and the window then logs the change of active device.
    EXPECT_TRUE(log.contains(QStringLiteral("[ProjectManager] 激活并连接设备: 台架")));
    EXPECT_TRUE(log.contains(QStringLiteral("[MainWindow] 激活设备已切换: 台架"))) << "through connection 31";
    // The session must hold the chosen settings even though the port could not be opened.
    const XcpDeviceInfo info = session()->deviceInfo();
    EXPECT_EQ(QString::fromUtf8(info.name), device.name);
    EXPECT_EQ(QString::fromUtf8(info.port), device.port);
    EXPECT_EQ(info.baudRate, 921600);
    EXPECT_EQ(info.stopBits, 2);
    EXPECT_EQ(info.parity, 2);
    EXPECT_EQ(info.flowControl, 1);
}

// ProjectManager::serialDeviceConnectionChanged(false) -> the XCP label.
TEST_F(WiringTest, ADisconnectedDeviceShowsInTheStatusBar)
{
    MainWindow window(false, QString());
    // Puts the label in the connected state first, so that the later change to disconnected can be
    // seen. The signal with true must leave this text alone.
    window.updateConnectionStatus(true, QStringLiteral("dev"), QStringLiteral("/dev/ttyX"));
    emit ProjectManager::instance()->serialDeviceConnectionChanged(QStringLiteral("dev"), true);
    EXPECT_EQ(window.xcpStatusLabel()->text(), QStringLiteral(" dev (/dev/ttyX) 已连接 ")) << "connected: nothing";
    emit ProjectManager::instance()->serialDeviceConnectionChanged(QStringLiteral("dev"), false);
    EXPECT_EQ(window.xcpStatusLabel()->text(), QStringLiteral(" XCP未连接 "));
    EXPECT_EQ(window.xcpStatusLabel()->property("status").toString(), QStringLiteral("disconnected"));
}

// XcpMasterWrapper::connectionLost -> a warning box, queued; none without a reason.
TEST_F(WiringTest, ALostLinkWithAReasonIsReported)
{
    // The emits below would dereference a null session, so the test stops here if there is none.
    ASSERT_NE(session(), nullptr);
    MainWindow window(false, QString());
    // The answer has to be in place before the event loop runs, since an open box holds up the
    // test until something closes it.
    auto box = shelltest::answerNextBox();
    emit session()->connectionLost(QStringLiteral("串口被拔出"));
    EXPECT_FALSE(box->seen) << "queued: never inside the sender's call";
    ASSERT_TRUE(testsupport::waitFor([&] { return box->seen; }));
    EXPECT_EQ(box->title, QStringLiteral("连接断开"));
    EXPECT_EQ(box->text, QStringLiteral("XCP连接已断开，原因：串口被拔出\n请检查设备状态后重新连接。"));

    // Without a reason nothing opens: the next box is the one that follows it.
    box = shelltest::answerNextBox();
    // Both signals are queued in this order. Had the empty reason opened a box, the prepared
    // answer would have met it first and the title would be 连接断开.
    emit session()->connectionLost(QString());
    emit session()->connectFailed(QStringLiteral("x"));
    ASSERT_TRUE(testsupport::waitFor([&] { return box->seen; }));
    EXPECT_EQ(box->title, QStringLiteral("连接失败"));
}

// XcpMasterWrapper::connectFailed -> the XCP label and a warning box, queued.
TEST_F(WiringTest, AFailedConnectIsShownAndReported)
{
    ASSERT_NE(session(), nullptr);
    MainWindow window(false, QString());
    // With an empty name and port the label shows only the plain connected text, which is compared
    // right after the emit to prove that the handler has not run yet.
    window.updateConnectionStatus(true, QString(), QString());
    auto box = shelltest::answerNextBox();
    emit session()->connectFailed(QStringLiteral("XCP协议握手超时，设备未响应CONNECT命令"));
    EXPECT_EQ(window.xcpStatusLabel()->text(), QStringLiteral(" XCP已连接 ")) << "queued";
    ASSERT_TRUE(testsupport::waitFor([&] { return box->seen; }));
    EXPECT_EQ(window.xcpStatusLabel()->text(), QStringLiteral(" XCP未连接 "));
    EXPECT_EQ(box->title, QStringLiteral("连接失败"));
    EXPECT_EQ(box->text, QStringLiteral("XCP连接失败：XCP协议握手超时，设备未响应CONNECT命令\n请检查设备状态和连接参数。"));
}

// The first constructor argument, false in the other tests, is true here: the label must still
// turn to disconnected, but neither signal may open a box.
TEST_F(WiringTest, ALostLinkAndAFailedConnectOpenNoBoxInAutomaticMode)
{
    MainWindow window(true, QString());
    window.updateConnectionStatus(true, QString(), QString());
    // Kept ready although no box is expected, so that a wrongly opened one is recorded in seen.
    auto anyBox = shelltest::answerNextBox();
    emit session()->connectionLost(QStringLiteral("r"));
    emit session()->connectFailed(QStringLiteral("r"));
    // Posted after both: a box opened by either handler would still be open
    // when this runs (inside its own event loop).
    bool markerRan = false;
    QWidget* modalAtMarker = nullptr;
    // Queued to the window itself, behind the two signals, so the marker runs after their handlers
    // have started. It captures locals by reference, which works because waitFor keeps this scope
    // alive until it has run.
    QMetaObject::invokeMethod(
        &window,
        [&] {
            markerRan = true;
            modalAtMarker = QApplication::activeModalWidget();
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(testsupport::waitFor([&] { return markerRan; }));
    EXPECT_EQ(modalAtMarker, nullptr);
    EXPECT_FALSE(anyBox->seen);
    EXPECT_EQ(window.xcpStatusLabel()->text(), QStringLiteral(" XCP未连接 "));
}

} // namespace
