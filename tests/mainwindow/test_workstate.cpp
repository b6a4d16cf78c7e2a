// The work-state file "workstates.dat": round trips of both formats, the
// order of its records, damaged, truncated and unknown files refused without
// a crash (whole records kept), and a writer killed while it saves never
// leaving a damaged file.
#include "TestSupport.h"
#include "workstate/WorkStateManager.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The shift moves only the main X range: 1.0 gives -11.5 to 1235.75. Tests pass a different shift
// or id so that records mixed up with one another compare unequal. The second style carries an
// invalid colour and a zero width, which must survive the round trip as well.
ProjectWorkState sampleState(const QString& dataId, double shift)
{
    ProjectWorkState state;
    state.dataId = dataId;
    state.mainXMin = -12.5 + shift;
    state.mainXMax = 1234.75 + shift;
    state.mainYMin = -3.0;
    state.mainYMax = 7.25;
    state.detailVisible = true;
    state.detailXMin = 100.0;
    state.detailXMax = 200.0;
    state.detailYMin = -1.0;
    state.detailYMax = 1.0;
    state.waveformStyles.insert(QStringLiteral("g_motor.idq.q"), WorkStateStyle{QColor(10, 20, 30), Qt::DashLine, 2.5});
    state.waveformStyles.insert(QStringLiteral("g_busVoltage"), WorkStateStyle{QColor(), Qt::DotLine, 0.0});
    return state;
}

// Captures the program's warnings (the manager reports through qWarning).
class WarningCapture {
public:
    // The lines are shared by all instances, so a new capture starts by dropping those of an
    // earlier one, before its handler can receive anything.
    WarningCapture() { s_lines.clear(); m_previous = qInstallMessageHandler(&WarningCapture::handle); }
    ~WarningCapture() { qInstallMessageHandler(m_previous); }
    bool contains(const QString& text) const { return s_lines.join(QLatin1Char('\n')).contains(text); }

private:
    // Static, as is the list, because Qt takes a plain function pointer that cannot carry an
    // object. Messages of every type are kept and none is passed on to the previous handler.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) { s_lines << message; }
    static QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};
QStringList WarningCapture::s_lines;

// Each test runs on its own fixture object and so in its own temporary folder. Managers local to a
// test body are destroyed before the folder is, so they can still reach their file while they go.
class WorkStateFileTest : public ::testing::Test {
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("workstates.dat")); }
    // An empty result stands for a file that cannot be opened as well as for one without content.
    QByteArray fileBytes() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Opening with WriteOnly truncates, so nothing of a longer earlier file remains behind the new
    // bytes. The file is closed on return, before a manager reads it.
    void writeBytes(const QByteArray& bytes) const
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QTemporaryDir m_dir;
};

TEST_F(WorkStateFileTest, Format2RoundTripWritesProjectsInNameOrder)
{
    {
        WorkStateManager manager(path());
        // Saved first but expected second: "A" sorts before it, so a file in the order of saving
        // would fail the check of the first key.
        manager.saveProjectWorkState(QStringLiteral("电机B"), sampleState(QStringLiteral("{b}"), 1.0));
        manager.saveProjectWorkState(QStringLiteral("A"), sampleState(QStringLiteral("{a}"), 0.0));
        manager.saveProjectWorkState(QStringLiteral("C"), sampleState(QStringLiteral("{c}"), 0.0));
        manager.clearProjectWorkState(QStringLiteral("C"));
    }
    QByteArray bytes = fileBytes();
    QDataStream in(&bytes, QIODevice::ReadOnly);
    // Must match the stream version the file is written with, as it fixes how the fields are
    // encoded.
    in.setVersion(QDataStream::Qt_5_13);
    qint32 version = 0, count = 0;
    QString firstKey;
    in >> version >> count >> firstKey;
    EXPECT_EQ(version, 2);
    EXPECT_EQ(count, 2) << "a cleared record is gone from the file";
    EXPECT_EQ(firstKey, QStringLiteral("A"));

    WorkStateManager reread(path());
    EXPECT_EQ(reread.projectKeys(), (QStringList{QStringLiteral("A"), QStringLiteral("电机B")}));
    EXPECT_EQ(reread.loadProjectWorkState(QStringLiteral("A")), sampleState(QStringLiteral("{a}"), 0.0));
    EXPECT_EQ(reread.loadProjectWorkState(QStringLiteral("电机B")), sampleState(QStringLiteral("{b}"), 1.0));
    EXPECT_EQ(reread.loadProjectWorkState(QStringLiteral("none")), ProjectWorkState()) << "a default record";
}

// A file of the first format: the same fields without styles.
QByteArray format1File(const QStringList& keys)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_13);
    out << qint32(1) << qint32(keys.size());
    // The literals must stay doubles, since an int would take four bytes instead of eight and
    // shift all that follows. The four numbers are X min, X max, Y min and Y max, in that order.
    for (const QString& key : keys)
        out << key << QStringLiteral("id-") + key << 1.0 << 2.0 << 3.0 << 4.0 << false << 0.0 << 0.0 << 0.0 << 0.0;
    return bytes;
}

TEST_F(WorkStateFileTest, Format1LoadsWithoutStylesAndAnUnknownFormatIsIgnored)
{
    writeBytes(format1File({QStringLiteral("P1"), QStringLiteral("P2")}));
    {
        WorkStateManager manager(path());
        ASSERT_EQ(manager.projectKeys().size(), 2);
        // The second record is the one checked: it reads correctly only if the first was consumed
        // to its exact length, without looking for a style count.
        const ProjectWorkState p2 = manager.loadProjectWorkState(QStringLiteral("P2"));
        EXPECT_EQ(p2.dataId, QStringLiteral("id-P2"));
        EXPECT_EQ(p2.mainXMin, 1.0);
        EXPECT_EQ(p2.mainYMax, 4.0);
        EXPECT_TRUE(p2.waveformStyles.isEmpty());
    }
    // Nothing above saves explicitly, so the manager itself rewrites the file, at the latest when
    // its scope ends. The stream is big-endian, hence the 2 in the fourth byte.
    EXPECT_EQ(fileBytes().left(4), QByteArray::fromHex("00000002")) << "written back in the current format";

    QByteArray unknown = format1File({QStringLiteral("P1")});
    // The lowest byte of the big-endian version: 00 00 00 01 becomes 00 00 00 03.
    unknown[3] = 3;
    writeBytes(unknown);
    // Installed before the manager, because the warning comes while the file is loaded.
    WarningCapture warnings;
    WorkStateManager manager(path());
    EXPECT_TRUE(manager.projectKeys().isEmpty());
    EXPECT_TRUE(warnings.contains(QStringLiteral("Unsupported work state file version: 3")));
}

TEST_F(WorkStateFileTest, DamagedAndTruncatedFilesKeepOnlyWholeRecords)
{
    QMap<QString, ProjectWorkState> states;
    for (const QString& key : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")})
        states.insert(key, sampleState(QStringLiteral("{") + key + QStringLiteral("}"), 0.0));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    WorkStateManager::write(&buffer, states);
    const QByteArray whole = buffer.data();
    // Eight bytes are the version and the count. Keys and ids of equal length make the records
    // equally long, so record n, from 0, starts at 8 + n * recordSize.
    const int recordSize = (whole.size() - 8) / 3;
    ASSERT_EQ(whole.size(), 8 + 3 * recordSize) << "three records of one size";

    // 0x7ffffffe is even, as a UTF-16 length in bytes has to be, so QDataStream does not reject it
    // as odd and goes on to read that many bytes.
    QByteArray hugeString = whole;
    // The second record's key claims two gigabytes.
    hugeString.replace(8 + recordSize, 4, QByteArray::fromHex("7ffffffe"));
    QByteArray hugeCount = whole;
    hugeCount.replace(4, 4, QByteArray::fromHex("ffffffff"));
    // The count lies at 8 + 6 + 10 + 64 + 1 = 89. Once it is wrong the end of the first record is
    // unknown, so the intact records behind it are lost too.
    QByteArray hugeStyles = whole;
    // The style count of the first record (after its key, id, 8 doubles and a bool).
    const int styleCountAt = 8 + (4 + 2) + (4 + 2 * 3) + 8 * 8 + 1;
    hugeStyles.replace(styleCountAt, 4, QByteArray::fromHex("7fffffff"));
    struct Row {
        const char* what;
        QByteArray bytes;
        QStringList kept;
    };
    // Reading stops at the first record that is not whole and keeps those before it. The count
    // does not decide alone: ffffffff still yields all three. The random bytes begin with a valid
    // version 2 and a count of 5, then claim a key of 0x12345678 bytes.
    const Row rows[] = {
        {"empty file", QByteArray(), {}},
        {"version only", whole.left(3), {}},
        {"cut inside the first record", whole.left(8 + recordSize / 2), {}},
        {"cut inside the second record", whole.left(8 + recordSize + 5), {QStringLiteral("A")}},
        {"cut before the last double of the third", whole.left(whole.size() - 3), {"A", "B"}},
        {"a key of two gigabytes", hugeString, {QStringLiteral("A")}},
        {"a count beyond the records", hugeCount, {"A", "B", "C"}},
        {"a style count beyond the file", hugeStyles, {}},
        {"random bytes", QByteArray::fromHex("000000020000000512345678deadbeef"), {}},
        {"whole file", whole, {"A", "B", "C"}},
    };
    // Each manager is gone before the next row is written, so nothing it may write on destruction
    // reaches the following case.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        writeBytes(row.bytes);
        WorkStateManager manager(path());
        EXPECT_EQ(manager.projectKeys(), row.kept);
        for (const QString& key : row.kept) EXPECT_EQ(manager.loadProjectWorkState(key), states.value(key));
    }
}

TEST_F(WorkStateFileTest, AnUnwritableFileKeepsTheRecordsInMemory)
{
    // A plain file where a folder is needed makes the path below it impossible to create, whatever
    // rights the user running the test has.
    QFile blocker(m_dir.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    WarningCapture warnings;
    WorkStateManager manager(m_dir.filePath(QStringLiteral("not-a-folder/workstates.dat")));
    manager.saveProjectWorkState(QStringLiteral("P"), sampleState(QStringLiteral("{p}"), 0.0));
    EXPECT_FALSE(manager.saveToFile());
    EXPECT_TRUE(warnings.contains(QStringLiteral("Failed to write work state file:")));
    EXPECT_EQ(manager.loadProjectWorkState(QStringLiteral("P")).dataId, QStringLiteral("{p}"));
}

// Two instances of the program keep the file: neither writes over what the
// other wrote since it read the file. Each one's own records are laid over
// the file as the other left it; a record one cleared stays cleared; and a
// save that changes nothing writes nothing.
TEST_F(WorkStateFileTest, TwoInstancesKeepEachOthersRecords)
{
    // Both managers start before the file exists, so neither has read the other's records at the
    // outset.
    WorkStateManager first(path());
    WorkStateManager second(path());
    ASSERT_TRUE(first.saveProjectWorkState(QStringLiteral("A"), sampleState(QStringLiteral("{a}"), 0.0)));
    ASSERT_TRUE(first.saveProjectWorkState(QStringLiteral("Gone"), sampleState(QStringLiteral("{g}"), 0.0)));
    // The second instance has to pick up "A" and "Gone" from the file here, and the first has to
    // pick up "B" when it clears and saves next.
    ASSERT_TRUE(second.saveProjectWorkState(QStringLiteral("B"), sampleState(QStringLiteral("{b}"), 1.0)));
    ASSERT_TRUE(first.clearProjectWorkState(QStringLiteral("Gone")));
    ASSERT_TRUE(first.saveProjectWorkState(QStringLiteral("A"), sampleState(QStringLiteral("{a2}"), 2.0)));
    WorkStateManager reread(path());
    EXPECT_EQ(reread.projectKeys(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(reread.loadProjectWorkState(QStringLiteral("A")).dataId, QStringLiteral("{a2}"));
    EXPECT_EQ(reread.loadProjectWorkState(QStringLiteral("B")).dataId, QStringLiteral("{b}"));

    // Saving without a change still reports success; the status and the equal stamp show that the
    // file was not touched.
    const userfile::Stamp before = userfile::stampOf(path());
    ASSERT_TRUE(first.saveToFile());
    EXPECT_EQ(first.lastWrite().status, userfile::Status::Unchanged);
    EXPECT_EQ(userfile::stampOf(path()), before);
}

// A writer that saves without pause is killed after it has saved at least
// once more than there are records, at several points: every time the file
// holds every record whole.
TEST_F(WorkStateFileTest, AWriterKilledWhileSavingNeverLeavesADamagedFile)
{
    const int records = 30;
    // All rounds use the same path, so the later writers start on the file that a killed one left.
    // The rounds wait for 31, 68 and 105 saves.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QProcess writer;
        writer.setProgram(QDir(testsupport::binDir()).filePath(QStringLiteral("workstate_writer")));
        writer.setArguments({path(), QString::number(records)});
        writer.start();
        ASSERT_TRUE(writer.waitForStarted(10000));
        // Past the first round of records, and a little further each time.
        const qint64 wanted = records + 1 + round * 37;
        qint64 seen = 0;
        ASSERT_TRUE(testsupport::waitFor(
            [&] {
                // Takes all lines that have arrived and keeps the latest number: "saved 31" gives
                // 31.
                while (writer.canReadLine()) {
                    const QByteArray line = writer.readLine().trimmed();
                    if (line.startsWith("saved ")) seen = line.mid(6).toLongLong();
                }
                return seen >= wanted;
            },
            30000));
        writer.kill();
        // The process must be gone before the file is read and before the next writer starts on
        // it.
        ASSERT_TRUE(writer.waitForFinished(10000));

        WorkStateManager reread(path());
        ASSERT_EQ(reread.projectKeys().size(), records);
        for (const QString& key : reread.projectKeys()) {
            const ProjectWorkState state = reread.loadProjectWorkState(key);
            // Id and mainXMax have to name the same save, such as "save-57" with 57.0, so a record
            // pieced together from two saves is noticed.
            EXPECT_EQ(state.dataId, QStringLiteral("save-%1").arg(qint64(state.mainXMax))) << key.toStdString();
            EXPECT_EQ(state.waveformStyles.size(), 16) << key.toStdString();
        }
    }
}

} // namespace
