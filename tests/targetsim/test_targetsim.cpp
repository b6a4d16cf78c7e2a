// The simulated target controller, driven over its pseudo-terminal with an
// independent frame writer and reader.
#include "TargetSimFixture.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstring>


// The two ignored commands are the uploads sent before CONNECT and after DISCONNECT. Silence can
// only be shown by a timeout, so these waits are cut to 300 ms.
TEST_F(TargetSimTest, ConnectAnswersOneByteAndNothingIsAnsweredBeforeIt)
{
    auto [address, size] = symbol("g_testU32");
    link.send(shortUpload(address, 4));
    EXPECT_TRUE(link.nextAnswer(300).empty()) << "a target that is not connected stays silent";

    EXPECT_EQ(link.transact(CONNECT), RES);
    // 0xFF marks a positive answer; the value 0xDEADBEEF follows with its lowest byte first.
    EXPECT_EQ(link.transact(shortUpload(address, 4)), (Packet{0xFF, 0xEF, 0xBE, 0xAD, 0xDE}));
    EXPECT_EQ(link.transact({0xFE}), RES) << "DISCONNECT";
    link.send(shortUpload(address, 4));
    EXPECT_TRUE(link.nextAnswer(300).empty());
    EXPECT_EQ(stat("ignored_commands"), 2);
}

TEST_F(TargetSimTest, UploadsReturnTheFirmwareGlobalsExactly)
{
    connect();
    struct Case
    {
        const char* name;
        int size;
        Packet littleEndian;
    };
    const float f = -1.5f;
    const double d = 3.25;
    // The floating-point expectations are copied from the host's own representation, so they match
    // only where the host stores floats little-endian like the simulator.
    Packet floatBytes(4), doubleBytes(8);
    std::memcpy(floatBytes.data(), &f, 4);
    std::memcpy(doubleBytes.data(), &d, 8);
    // The integer bytes are two's complement, lowest byte first: 2E FB is 0xFB2E or -1234, C0 1D
    // FE FF is -123456, and FB followed by seven FF is -5.
    const Case cases[] = {
        {"g_testS8", 1, {0xFF}},
        {"g_testS16", 2, {0x2E, 0xFB}},
        {"g_testS32", 4, {0xC0, 0x1D, 0xFE, 0xFF}},
        {"g_testU32", 4, {0xEF, 0xBE, 0xAD, 0xDE}},
        {"g_testFloat", 4, floatBytes},
        {"g_testDouble", 8, doubleBytes},
        {"g_testS64", 8, {0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [address, size] = symbol(c.name);
        ASSERT_EQ(size, c.size);
        // Reading the same memory over the control line first separates a wrong variable value
        // from a wrong XCP upload.
        EXPECT_EQ(peek(address, size), c.littleEndian);
        // Values of up to 7 bytes in one SHORT_UPLOAD; longer ones through the
        // MTA and two UPLOADs, which move the MTA on.
        Packet got;
        if (size <= 7) {
            Packet answer = link.transact(shortUpload(address, uint8_t(size)));
            // This has to be an ASSERT: on an empty answer, begin() + 1 in the next line would
            // step past the end.
            ASSERT_EQ(answer.size(), size_t(size) + 1);
            got.assign(answer.begin() + 1, answer.end());
        } else {
            // The MTA is set once. The first UPLOAD of 4 bytes leaves it at address + 4, so the
            // second fetches the upper half of the 8-byte value.
            ASSERT_EQ(link.transact(setMta(address)), RES);
            for (int half = 0; half < 2; ++half) {
                Packet answer = link.transact({0xF5, 4});
                ASSERT_EQ(answer.size(), 5u);
                got.insert(got.end(), answer.begin() + 1, answer.end());
            }
        }
        EXPECT_EQ(got, c.littleEndian);
    }
}

TEST_F(TargetSimTest, DownloadWritesMemoryThroughTheMta)
{
    connect();
    auto [address, size] = symbol("g_testArray");
    ASSERT_EQ(size, 32);
    // The writes start 4 bytes into the array. The first download fills offsets 4 to 7 and the
    // second 8 and 9, which the 6-byte peek then shows as one run.
    ASSERT_EQ(link.transact(setMta(address + 4)), RES);
    EXPECT_EQ(link.transact(download({0x11, 0x22, 0x33, 0x44})), RES);
    EXPECT_EQ(link.transact(download({0x55, 0x66})), RES) << "the MTA moved on by 4";
    EXPECT_EQ(peek(address + 4, 6), (Packet{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
    EXPECT_EQ(link.transact(shortUpload(address + 4, 6)), (Packet{0xFF, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
    // The control line writes the same memory.
    EXPECT_EQ(sim.command(QString("poke 0x%1 01 02").arg(address, 0, 16)), "OK");
    EXPECT_EQ(link.transact(shortUpload(address, 2)), (Packet{0xFF, 0x01, 0x02}));
}

TEST_F(TargetSimTest, AccessOutsideTheFirmwareVariablesIsRefused)
{
    connect();
    auto [u8Address, u8Size] = symbol("g_testU8");
    auto [arrayAddress, arraySize] = symbol("g_testArray");
    // For the 32-byte array this is offset 30. A 4-byte access there covers offsets 30 to 33, so
    // it begins inside the variable and ends 2 bytes beyond it.
    const uint32_t pastArray = arrayAddress + uint32_t(arraySize) - 2;
    struct Case
    {
        const char* what;
        Packet command;
        Packet answer;
    };
    // The second answer byte tells the refusals apart: 0x24 for an address range, 0x22 for a size,
    // 0x21 for a command that is too short and 0x20 for an unknown command. Eight data bytes are
    // refused because the 0xFF in front of them would make a 9-byte answer.
    const Case cases[] = {
        {"null page", shortUpload(0x10, 4), {0xFE, 0x24}},
        {"unmapped", shortUpload(0xFFFFFFF0u, 4), {0xFE, 0x24}},
        {"past a one-byte global", shortUpload(u8Address, 2), {0xFE, 0x24}},
        {"past the end of an array", shortUpload(pastArray, 4), {0xFE, 0x24}},
        {"size 0", shortUpload(u8Address, 0), {0xFE, 0x22}},
        {"size beyond the CTO", shortUpload(arrayAddress, 8), {0xFE, 0x22}},
        {"truncated SHORT_UPLOAD", {0xF4, 4, 0}, {0xFE, 0x21}},
        {"unknown command", {0xC9}, {0xFE, 0x20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(link.transact(c.command), c.answer);
    }
    // Setting the MTA succeeds because the address itself lies in the array. The range is checked
    // when the download tries to use it.
    ASSERT_EQ(link.transact(setMta(pastArray)), RES);
    EXPECT_EQ(link.transact(download({1, 2, 3, 4})), (Packet{0xFE, 0x24})) << "write across the end";
    // The peek covers offsets 28 to 31. Had the download written the part that fits, the last two
    // bytes would read 01 02 instead of zero.
    EXPECT_EQ(peek(pastArray - 2, 4), (Packet{0x07, 0x00, 0x00, 0x00})) << "nothing was written";

    // The control line keeps the same bounds as XCP: 2 bytes from a one-byte global are refused,
    // and so is the poke whose data is not valid hex.
    EXPECT_TRUE(sim.command("peek 0x10 4").startsWith("ERR"));
    EXPECT_TRUE(sim.command(QString("peek 0x%1 2").arg(u8Address, 0, 16)).startsWith("ERR"));
    EXPECT_TRUE(sim.command("poke 0x10 00").startsWith("ERR"));
    EXPECT_TRUE(sim.command(QString("poke 0x%1 0g").arg(u8Address, 0, 16)).startsWith("ERR"));
    // Still alive and serving.
    EXPECT_EQ(link.transact(shortUpload(u8Address, 1)), (Packet{0xFF, 0xA5}));
}

TEST_F(TargetSimTest, DaqListStreamsItsEntriesAtThePrescaler)
{
    connect();
    auto [u32, u32Size] = symbol("g_testU32");
    auto [s16, s16Size] = symbol("g_testS16");
    auto [arr, arrSize] = symbol("g_testArray");
    // Gives the first array element four distinct bytes, so that the second ODT's payload can be
    // recognised and its byte order checked.
    ASSERT_EQ(sim.command(QString("poke 0x%1 0a0b0c0d").arg(arr, 0, 16)), "OK");
    // The master's order: FREE, ALLOC_DAQ, ALLOC_ODT, ALLOC_ODT_ENTRY per ODT,
    // SET_DAQ_PTR and WRITE_DAQ per entry, SET_DAQ_LIST_MODE, START.
    auto writeDaq = [](uint8_t size, uint32_t address) {
        Packet p{0xE1, 0x00, size, 0x00};
        Packet a = le32(address);
        p.insert(p.end(), a.begin(), a.end());
        return p;
    };
    // One DAQ list with two ODTs: ODT 0 holds g_testU32 and g_testS16, 4 + 2 = 6 bytes, and ODT 1
    // holds 4 bytes of the array. The last command binds the list to event channel 0 with
    // prescaler 8. The order matters, since entries can only be written into ODTs that have been
    // allocated.
    const std::vector<Packet> setup = {
        {0xD6},
        {0xD5, 0, 1, 0},
        {0xD4, 0, 0, 0, 2, 0},
        {0xD3, 0, 0, 0, 0, 2},
        {0xD3, 0, 0, 0, 1, 1},
        {0xE2, 0, 0, 0, 0, 0},
        writeDaq(4, u32),
        {0xE2, 0, 0, 0, 0, 1},
        writeDaq(2, s16),
        {0xE2, 0, 0, 0, 1, 0},
        writeDaq(4, arr),
        {0xE0, 0, 0, 0, 0, 0, 8, 8},
    };
    for (const Packet& command : setup)
        ASSERT_EQ(link.transact(command), RES) << int(command[0]);
    // Entries that do not fit the 7 payload bytes of an ODT are refused.
    EXPECT_EQ(link.transact({0xE2, 0, 0, 0, 0, 1}), RES);
    EXPECT_EQ(link.transact(writeDaq(4, s16 - 2)), (Packet{0xFE, 0x24})) << "outside memory";
    // Entry 0 already uses 4 of the 7 payload bytes, so another 4 would make 8. The 2 bytes
    // written below bring it to 6 and fit.
    EXPECT_EQ(link.transact(writeDaq(4, u32)), (Packet{0xFE, 0x2A})) << "ODT overflow";
    // Entry 1 is set up again with its proper variable, so the streaming part does not depend on
    // what the two refused writes left behind.
    ASSERT_EQ(link.transact({0xE2, 0, 0, 0, 0, 1}), RES);
    ASSERT_EQ(link.transact(writeDaq(2, s16)), RES);

    ASSERT_EQ(link.transact({0xDE, 1, 0, 0}), (Packet{0xFF, 0x00})) << "start answers the first PID";
    // A DTO begins with its PID, here the ODT number, followed by the entries in the order they
    // were written. The two ODTs of a cycle arrive as PID 0, then PID 1.
    for (int cycle = 0; cycle < 5; ++cycle) {
        EXPECT_EQ(link.nextDto(), (Packet{0x00, 0xEF, 0xBE, 0xAD, 0xDE, 0x2E, 0xFB}));
        EXPECT_EQ(link.nextDto(), (Packet{0x01, 0x0A, 0x0B, 0x0C, 0x0D}));
    }
    // The list is stopped before the counters are read, otherwise they would move on between the
    // two stat calls. DTOs still queued do not disturb the answer, as they go into their own
    // queue.
    EXPECT_EQ(link.transact({0xDE, 0, 0, 0}), (Packet{0xFF, 0x00}));
    const qint64 events = stat("daq_events");
    const qint64 dtos = stat("dtos_sent");
    ASSERT_EQ(dtos % 2, 0) << "cycles are sent whole";
    EXPECT_GE(dtos / 2, 5);
    // Both divisions round down. With 47 events, for example, 47 / 8 gives 5 cycles, which is 10
    // DTOs.
    EXPECT_EQ(dtos / 2, events / 8) << "one cycle every 8 events of channel 0";
    EXPECT_EQ(stat("daq_running"), 0);
    // A stopped list sends nothing more.
    link.clearReceived();
    EXPECT_TRUE(link.nextDto(200).empty());
}

TEST_F(TargetSimTest, FaultSwitchesShapeTheAnswers)
{
    connect();
    auto [address, size] = symbol("g_testS16");
    const Packet expected{0xFF, 0x2E, 0xFB};

    // Chunking: the 7-byte frame leaves in 7 separate writes, and still decodes.
    ASSERT_EQ(sim.command("chunk 1"), "OK");
    // The counter runs from the start of the simulator, so the difference is compared. The frame
    // has 3 header bytes, 3 payload bytes and 1 end byte, which makes 7 writes of one byte.
    qint64 writes = stat("write_calls");
    EXPECT_EQ(link.transact(shortUpload(address, 2)), expected);
    EXPECT_EQ(stat("write_calls") - writes, 7);
    ASSERT_EQ(sim.command("chunk 0"), "OK");

    // Noise between frames.
    ASSERT_EQ(sim.command("garbage on"), "OK");
    // Empties the raw log, so that anything beyond the 7 bytes of the answer frame must be noise.
    link.clearReceived();
    EXPECT_EQ(link.transact(shortUpload(address, 2)), expected);
    EXPECT_GT(link.rawReceived().size(), 7);
    ASSERT_EQ(sim.command("garbage off"), "OK");

    // Dropped answers.
    ASSERT_EQ(sim.command("drop 1"), "OK");
    // Sent without transact, whose default wait of 3 s would be spent in full on an answer that
    // never comes. The next upload is answered, so the count of 1 has been used up.
    link.send(shortUpload(address, 2));
    EXPECT_TRUE(link.nextAnswer(300).empty());
    EXPECT_EQ(link.transact(shortUpload(address, 2)), expected);
    EXPECT_EQ(stat("answers_dropped"), 1);

    // Forced error answers, per command byte, until switched off.
    ASSERT_EQ(sim.command("err F4 22"), "OK");
    EXPECT_EQ(link.transact(shortUpload(address, 2)), (Packet{0xFE, 0x22}));
    EXPECT_EQ(link.transact({0xF6, 0, 0, 0, 0, 0, 0, 0}), RES) << "other commands unaffected";
    ASSERT_EQ(sim.command("err off"), "OK");
    EXPECT_EQ(link.transact(shortUpload(address, 2)), expected);

    // A refusal for the next N commands of that byte only.
    ASSERT_EQ(sim.command("err F4 10 2"), "OK");
    EXPECT_EQ(link.transact(shortUpload(address, 2)), (Packet{0xFE, 0x10}));
    EXPECT_EQ(link.transact(shortUpload(address, 2)), (Packet{0xFE, 0x10}));
    EXPECT_EQ(link.transact(shortUpload(address, 2)), expected);
    // A count of 0 is refused rather than taken as "no limit" or "off".
    EXPECT_EQ(sim.command("err F4 10 0").left(3), "ERR");

    // Delayed answers (only a lower bound is checked).
    ASSERT_EQ(sim.command("delay 300"), "OK");
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(link.transact(shortUpload(address, 2), 5000), expected);
    // The answer is held back 300 ms; the bound of 250 leaves room for timer differences. No upper
    // bound is set, as a loaded machine may take longer.
    EXPECT_GE(timer.elapsed(), 250);

    // Answers keep their order when the delay is shortened meanwhile: the
    // command sent first is answered first, as by any serial slave.
    auto [address32, size32] = symbol("g_testS32");
    Packet expected32 = RES;
    for (uint8_t b : peek(address32, 4))
        expected32.push_back(b);
    // The first upload is sent under the 300 ms delay and the second after it was set to 0. The
    // answers differ in length, 3 bytes against 5, so a swapped order fails both comparisons.
    link.send(shortUpload(address, 2));
    ASSERT_EQ(sim.command("delay 0"), "OK");
    link.send(shortUpload(address32, 4));
    EXPECT_EQ(link.nextAnswer(5000), expected);
    EXPECT_EQ(link.nextAnswer(5000), expected32);
}

TEST_F(TargetSimTest, PowerOffSilencesAndPowerOnComesBackFromReset)
{
    connect();
    auto [address, size] = symbol("g_testS32");
    // Changes the variable from its initial value. Without this, the last check could not tell a
    // reset from memory that was simply kept.
    ASSERT_EQ(sim.command(QString("poke 0x%1 01000000").arg(address, 0, 16)), "OK");
    ASSERT_EQ(sim.command("power off"), "OK");
    // The CONNECT sent while the power is off must leave no trace: the upload after power-on still
    // finds the target unconnected.
    link.send(CONNECT);
    link.send(shortUpload(address, 4));
    EXPECT_TRUE(link.nextAnswer(400).empty());
    EXPECT_TRUE(sim.command("stats").contains(" power=off"));
    ASSERT_EQ(sim.command("power on"), "OK");
    link.send(shortUpload(address, 4));
    EXPECT_TRUE(link.nextAnswer(300).empty()) << "not connected after a reset";
    connect();
    EXPECT_EQ(link.transact(shortUpload(address, 4)), (Packet{0xFF, 0xC0, 0x1D, 0xFE, 0xFF})) << "initial value back";
}

TEST_F(TargetSimTest, GarbledInputIsSkippedAndTheNextFrameAnswered)
{
    connect();
    auto [address, size] = symbol("g_testU8");
    const Packet expected{0xFF, 0xA5};
    // The lengths are passed explicitly because some of the strings contain zero bytes, at which
    // append would otherwise stop.
    QByteArray noise;
    noise.append("\x01\x02\x55\x55", 4);                          // bytes without a start byte
    noise.append("\xAA\x00\x02\xF4\x01\x77", 6);                  // wrong end byte
    noise.append("\xAA\x00\x00\x55", 4);                          // empty frame
    noise.append("\xAA\xFF\xFF", 3);                              // impossible length
    link.sendRaw(noise);
    EXPECT_EQ(link.transact(shortUpload(address, 1)), expected);
    // A start byte whose frame never completes holds the line only briefly.
    link.sendRaw(QByteArray("\xAA\x01\x00\x12", 4));
    EXPECT_EQ(link.transact(shortUpload(address, 1), 5000), expected);
    // Four bad frames are certain: the wrong end byte, the empty frame, the impossible length and
    // the one that never completed. The lower bound leaves open how stray bytes are counted.
    EXPECT_GE(stat("bad_frames"), 4);
    // A payload split over many writes is put together again.
    QByteArray frame("\xAA\x00\x08", 3);
    for (uint8_t b : shortUpload(address, 1))
        frame.append(char(b));
    frame.append(char(0x55));
    for (char c : frame)
        link.sendRaw(QByteArray(1, c));
    EXPECT_EQ(link.nextAnswer(), expected);
}

// Starts its own simulator instead of using the fixture, because it needs the --link option and
// ends the process itself.
TEST(TargetSimControl, ControlLinesAndLinkLifecycle)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString linkPath = dir.filePath("ttyTarget");
    TargetSimProcess sim;
    ASSERT_TRUE(sim.start({"--link", linkPath}));
    EXPECT_EQ(QFileInfo(linkPath).symLinkTarget(), sim.devicePath());

    // The bad lines cover an unknown symbol, a negative number, a wrong keyword, a command byte
    // that is not hex, missing arguments and an unknown command. The simulator must refuse them
    // and go on answering.
    for (const char* bad : {"sym g_noSuchThing", "chunk -1", "garbage maybe", "err ZZ 22", "peek 0x10", "power up",
             "frobnicate", "poke 0x10"}) {
        EXPECT_TRUE(sim.command(bad).startsWith("ERR")) << bad;
    }
    const QString stats = sim.command("stats");
    for (const char* key : {"frames_received=", "answers_sent=", "dtos_sent=", "error_answers=", "connected="})
        EXPECT_TRUE(stats.contains(key)) << key;
    EXPECT_EQ(sim.command("freeze on"), "OK");
    EXPECT_EQ(sim.command("quit"), "OK");
    // The OK to quit comes before the process has ended, so the exit, and with it the removal of
    // the link, is waited for.
    EXPECT_TRUE(testsupport::waitFor([&] { return !sim.isRunning(); }, 5000));
    EXPECT_FALSE(QFileInfo(linkPath).isSymLink()) << "the link is removed on exit";
}

// Runs the program through QProcess directly, which gives access to the signal, the input channel
// and the exit status.
TEST(TargetSimControl, EndsCleanlyOnTerminationAndOnEndOfInput)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (bool bySignal : {true, false}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "end of input");
        // A separate name per round keeps a link left over from the first round from satisfying
        // the check in the second.
        const QString linkPath = dir.filePath(bySignal ? "ttyA" : "ttyB");
        QProcess process;
        process.start(QDir(testsupport::binDir()).filePath("targetsim"), {"--link", linkPath});
        ASSERT_TRUE(process.waitForStarted(10000));
        // The DEVICE line is the sign that the simulator is ready: the link must exist by the time
        // it has been printed, and nothing is sent to the process before that.
        ASSERT_TRUE(testsupport::waitFor([&] { return process.canReadLine(); }, 10000));
        EXPECT_TRUE(process.readLine().startsWith("DEVICE /dev/"));
        EXPECT_TRUE(QFileInfo(linkPath).isSymLink());
        if (bySignal)
            process.terminate();
        else
            process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(10000));
        // An unhandled SIGTERM would be reported as a crash exit. A normal exit with code 0
        // therefore shows that the simulator caught the signal and shut down in order.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_FALSE(QFileInfo(linkPath).isSymLink());
    }
}
