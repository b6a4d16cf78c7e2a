// The serial terminal over a real pseudo-terminal whose other side is a
// separate writer process: received chunks become lines on screen and in
// "slave.log" byte for byte, typed text goes out as is, and the connection's
// end (by the user or by the line going away) closes the log.
#include "ShellTestSupport.h"
#include "output/SerialTerminalWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QPlainTextEdit>

namespace {

// The initializer registers the environment before main starts, because googletest has to know it
// before the tests run. Googletest owns and deletes the object, so nothing here does.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new shelltest::IsolatedSettings);

// Drives the writer process by a line protocol: a command goes to its standard input and one
// answer line is read back. Answers and the "r" reports share one stream, so reports must be taken
// with received() before the next send() or hangUp() reads its answer.
class Writer {
public:
    Writer()
    {
        m_process.setProgram(testsupport::binDir() + QStringLiteral("/pty_writer"));
        m_process.start();
        if (!m_process.waitForStarted(10000)) return;
        const QString first = readLine();
        // Drops the four characters "pty ": "pty /dev/pts/5" gives "/dev/pts/5". With no such line
        // device stays empty, and SetUp() fails the test.
        if (first.startsWith("pty ")) device = first.mid(4);
    }
    ~Writer()
    {
        // End of input comes first to let the process leave by itself; it is killed only after
        // five seconds, and the last wait collects it before QProcess is destroyed.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool send(const QByteArray& chunk)
    {
        // Hex keeps line breaks and NULs in the data out of the line protocol: "de\n" travels as
        // "w 64650a".
        m_process.write("w " + chunk.toHex() + "\n");
        return readLine() == "ok";
    }
    bool hangUp()
    {
        m_process.write("close\n");
        return readLine() == "closed";
    }
    // What the terminal sent, as reported by the writer ("r <hex>" lines).
    QByteArray received(int count)
    {
        QByteArray bytes;
        // One report may carry fewer bytes than asked for or more, so the result can be longer
        // than count; a time-out yields an empty line, which ends the loop with what came so far.
        while (bytes.size() < count) {
            const QString line = readLine();
            if (!line.startsWith("r ")) break;
            bytes += QByteArray::fromHex(line.mid(2).toLatin1());
        }
        return bytes;
    }
    QString device;

private:
    // Runs the event loop meanwhile, so the terminal drains the line while
    // the writer waits for room in it.
    QString readLine()
    {
        if (!QTest::qWaitFor([this] { return m_process.canReadLine(); }, 10000)) return QString();
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }
    QProcess m_process;
};

QByteArray logBytes()
{
    QFile file(SerialTerminalWidget::logFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The displayed lines without their time stamps.
QStringList shownLines(QPlainTextEdit* display)
{
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] "));
    QStringList lines;
    // Even an empty document has one block, so this list is never empty; tests for an empty
    // display ask displayedLines() instead.
    for (QTextBlock block = display->document()->begin(); block.isValid(); block = block.next())
        lines << block.text().remove(stamp);
    return lines;
}

// The log's lines without time stamps, as raw bytes.
QList<QByteArray> loggedLines(const QByteArray& bytes)
{
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] "));
    QList<QByteArray> lines;
    for (const QByteArray& line : bytes.split('\n')) {
        if (line.isEmpty()) continue;
        // A stamp such as "[12:34:56.789] " takes 15 bytes, with its closing bracket at index 13.
        // Cutting by position leaves the line's other bytes untouched, valid UTF-8 or not.
        lines << (line.size() > 15 && line.at(0) == '[' && line.at(13) == ']' ? line.mid(15) : line);
    }
    return lines;
}

// Members are destroyed in reverse order, so the terminal goes before the writer at the other end
// of its line. The log may already hold lines of earlier tests, hence logBefore marks where this
// test's part begins.
class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(writer.device.isEmpty()) << "pty_writer did not start";
        SerialTerminalWidget::setExtraPorts({writer.device});
        terminal = std::make_unique<SerialTerminalWidget>();
        terminal->show();
        logBefore = logBytes().size();
    }
    void TearDown() override { SerialTerminalWidget::setExtraPorts({}); }

    void connectToWriter()
    {
        QSignalSpy changed(terminal.get(), &SerialTerminalWidget::connectionChanged);
        terminal->portBox()->setCurrentIndex(terminal->portBox()->findData(writer.device));
        QTest::mouseClick(terminal->connectButton(), Qt::LeftButton);
        // No waiting here: the signal has to come within the click itself. ASSERT macros return
        // from the function, which is why this helper is void.
        ASSERT_EQ(changed.count(), 1);
        ASSERT_TRUE(changed.at(0).at(0).toBool());
        ASSERT_EQ(terminal->connectButton()->text(), "断开");
    }
    bool waitForPending(int bytes)
    {
        return QTest::qWaitFor([&] { return terminal->pendingLineBytes() == bytes; }, 5000);
    }
    bool waitForLines(int count, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return terminal->displayedLines() >= count; }, timeoutMs);
    }
    QList<QByteArray> newLogLines() { return loggedLines(logBytes().mid(logBefore)); }

    Writer writer;
    std::unique_ptr<SerialTerminalWidget> terminal;
    int logBefore = 0;
};

TEST_F(TerminalTest, ChunksBecomeLinesOnScreenAndInTheLog)
{
    connectToWriter();
    struct Case {
        const char* name;
        QList<QByteArray> chunks;
        QStringList shown;     // lines that must appear, in order
        QList<QByteArray> logged;
    };
    // In the second case 中 is the three bytes E4 B8 AD, cut after the first, so decoding each
    // chunk by itself would spoil it. The third gives its length of 4 because a plain literal
    // would end at the NUL; the screen shows that byte as \0 while the log keeps it.
    const QList<Case> cases = {
        {"line across two chunks", {"ab", "c\r\nde\n"}, {"abc", "de"}, {"abc", "de"}},
        {"character split over chunks", {"x\xE4", "\xB8\xAD\n"}, {"x中"}, {"x\xE4\xB8\xAD"}},
        {"NUL inside a line", {QByteArray("a\0b\n", 4)}, {"a\\0b"}, {QByteArray("a\0b", 3)}},
        {"double CR keeps one", {"cr\r\r\n"}, {"cr\\r"}, {"cr\r"}},
        {"tags stay text", {"<b>bold</b> &lt;\n"}, {"<b>bold</b> &lt;"}, {"<b>bold</b> &lt;"}},
    };
    for (const Case& c : cases) {
        // The cases share one connection, so each looks only at what came after its own start; for
        // the first, the log already holds the mark written on connecting.
        const int before = terminal->displayedLines();
        const int logBeforeCase = newLogLines().size();
        for (const QByteArray& chunk : c.chunks) ASSERT_TRUE(writer.send(chunk)) << c.name;
        ASSERT_TRUE(waitForLines(before + c.shown.size())) << c.name;
        const QStringList shown = shownLines(terminal->display()).mid(before);
        EXPECT_EQ(shown, c.shown) << c.name;
        EXPECT_EQ(newLogLines().mid(logBeforeCase), c.logged) << c.name;
    }
}

TEST_F(TerminalTest, UnfinishedLineShowsAfterSilenceOrAtTheCap)
{
    connectToWriter();
    ASSERT_TRUE(writer.send("partial"));
    EXPECT_EQ(terminal->displayedLines(), 0) << "nothing before the pause";
    ASSERT_TRUE(waitForLines(1, 3000));
    EXPECT_EQ(shownLines(terminal->display()), QStringList{"partial"});

    // A line that never ends is cut at the cap instead of growing without bound.
    ASSERT_TRUE(writer.send(QByteArray(SerialTerminalWidget::MAX_LINE_BYTES + 10, 'z')));
    ASSERT_TRUE(waitForLines(2, 3000));
    EXPECT_EQ(shownLines(terminal->display()).at(1).size(), SerialTerminalWidget::MAX_LINE_BYTES);
    ASSERT_TRUE(waitForLines(3, 3000));
    EXPECT_EQ(shownLines(terminal->display()).at(2), QString(10, 'z'));
}

TEST_F(TerminalTest, KeepsTheNewestTenThousandLines)
{
    connectToWriter();
    QByteArray many;
    for (int i = 0; i < SerialTerminalWidget::MAX_DISPLAY_LINES + 50; ++i) many += "line " + QByteArray::number(i) + "\n";
    // Sent a pseudo-terminal's buffer at a time: each answer of the writer
    // tells that the terminal took some 400 more lines, so its deadline waits
    // for progress, not for the whole ten thousand.
    const int chunk = 4000;
    for (int at = 0; at < many.size(); at += chunk) ASSERT_TRUE(writer.send(many.mid(at, chunk)));
    // Waits for the last text, as the line count stops rising at its maximum and can't tell when
    // the input is through.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shownLines(terminal->display()).constLast() == QStringLiteral("line 10049"); }, 10000));
    EXPECT_EQ(terminal->displayedLines(), SerialTerminalWidget::MAX_DISPLAY_LINES);
    EXPECT_EQ(terminal->display()->document()->blockCount(), SerialTerminalWidget::MAX_DISPLAY_LINES);
    EXPECT_EQ(shownLines(terminal->display()).constFirst(), "line 50");

    QTest::mouseClick(terminal->clearButton(), Qt::LeftButton);
    EXPECT_EQ(terminal->displayedLines(), 0);
    ASSERT_TRUE(writer.send("after\n"));
    ASSERT_TRUE(waitForLines(1));
    EXPECT_EQ(shownLines(terminal->display()), QStringList{"after"});
}

TEST_F(TerminalTest, SendsTypedTextAndEchoesIt)
{
    QTest::keyClicks(terminal->sendField(), "AB");
    QTest::keyClick(terminal->sendField(), Qt::Key_Return);
    EXPECT_EQ(shownLines(terminal->display()), QStringList{"[错误] 串口未连接"});

    connectToWriter();
    terminal->hexBox()->setChecked(true);
    // The "AB" refused earlier is still in the field. The hex box changes the echo only: the
    // letters go out as the bytes 0x41 and 0x42, not as one byte 0xAB.
    QTest::keyClick(terminal->sendField(), Qt::Key_Return);
    EXPECT_EQ(writer.received(2), "AB") << "no line ending added";
    EXPECT_EQ(shownLines(terminal->display()).constLast(), "TX: 41 42");
    EXPECT_TRUE(terminal->sendField()->text().isEmpty());

    terminal->hexBox()->setChecked(false);
    QTest::keyClicks(terminal->sendField(), "hi");
    QTest::mouseClick(terminal->sendButton(), Qt::LeftButton);
    EXPECT_EQ(writer.received(2), "hi");
    EXPECT_EQ(shownLines(terminal->display()).constLast(), "TX: hi");
    EXPECT_FALSE(loggedLines(logBytes().mid(logBefore)).join('\n').contains("TX")) << "sent data is not logged";
}

TEST_F(TerminalTest, EachConnectionIsFramedInTheLog)
{
    connectToWriter();
    ASSERT_TRUE(writer.send("one\n"));
    ASSERT_TRUE(waitForLines(1));
    ASSERT_TRUE(writer.send("pending"));
    // Disconnecting before these 7 bytes have arrived could lose them; once held, they must be
    // logged as a line ahead of the closing mark.
    ASSERT_TRUE(waitForPending(7));
    QSignalSpy changed(terminal.get(), &SerialTerminalWidget::connectionChanged);
    QTest::mouseClick(terminal->connectButton(), Qt::LeftButton);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_FALSE(changed.at(0).at(0).toBool());
    connectToWriter();
    ASSERT_TRUE(writer.send("two\n"));
    // Three lines are "one", "pending" and "two"; the connection marks go to the log and not to
    // the display.
    ASSERT_TRUE(waitForLines(3));
    QTest::mouseClick(terminal->connectButton(), Qt::LeftButton);
    EXPECT_EQ(newLogLines(), (QList<QByteArray>{"=== 串口连接已建立 ===", "one", "pending", "=== 串口连接已断开 ===",
                                                "=== 串口连接已建立 ===", "two", "=== 串口连接已断开 ==="}));
}

TEST_F(TerminalTest, LineGoingAwayDisconnectsAndClosesTheLog)
{
    connectToWriter();
    ASSERT_TRUE(writer.send("last words"));
    ASSERT_TRUE(waitForPending(10));
    QSignalSpy changed(terminal.get(), &SerialTerminalWidget::connectionChanged);
    ASSERT_TRUE(writer.hangUp());
    // The event loop already runs while hangUp() reads its answer, so the signal may have come
    // before wait() starts; the count then decides.
    ASSERT_TRUE(changed.wait(5000) || changed.count() == 1);
    EXPECT_FALSE(changed.at(0).at(0).toBool());
    EXPECT_EQ(terminal->connectButton()->text(), "连接");
    EXPECT_FALSE(terminal->isConnected());
    const QStringList shown = shownLines(terminal->display());
    EXPECT_TRUE(shown.contains("last words"));
    EXPECT_TRUE(shown.filter(QRegularExpression("^\\[串口错误\\] ")).size() == 1) << shown.join('|').toStdString();
    EXPECT_EQ(newLogLines().mid(1), (QList<QByteArray>{"last words", "=== 串口连接已断开 ==="}));
}

TEST_F(TerminalTest, PortThatCannotOpenIsReportedInOrder)
{
    SerialTerminalWidget::setExtraPorts({QStringLiteral("/nonexistent/ttyKELTA")});
    // A widget of its own, made after the port list was replaced; the fixture's terminal was made
    // with the writer's device.
    SerialTerminalWidget other;
    other.portBox()->setCurrentIndex(other.portBox()->findData(QStringLiteral("/nonexistent/ttyKELTA")));
    QTest::mouseClick(other.connectButton(), Qt::LeftButton);
    const QStringList shown = shownLines(other.display());
    // The port's own error comes first, then the summary that names the device.
    ASSERT_EQ(shown.size(), 2) << shown.join('|').toStdString();
    EXPECT_TRUE(shown.at(0).startsWith("[串口错误] "));
    EXPECT_TRUE(shown.at(1).startsWith("[错误] 无法连接 /nonexistent/ttyKELTA: "));
    EXPECT_EQ(other.connectButton()->text(), "连接");
}

} // namespace
