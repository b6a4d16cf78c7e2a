/*
 * Each test gets a fresh simulator process and session, and the session's signals are logged into
 * plain members that the tests poll. SetUp also asks the simulator for every variable's address,
 * so prepare() can pass the session matching address and size lists. The wait helpers read the
 * signal log, while simField() and simRecording() query the simulator directly, giving a test an
 * independent side to compare uploads with.
 */
#pragma once

// The XCP session's power-on recorder against the simulated target over a
// pseudo-terminal: the simulator starts switched off, the session prepares,
// and the test switches the target on as a user would.

#include "TargetSimProcess.h"
#include "TestSupport.h"
#include "xcp/XcpMasterWrapper.h"
#include "xcp/XcpModeManager.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace poweron {

// One variable of the simulated firmware: name, size, type text.
struct SimVar {
    const char* name;
    quint8 size;
    const char* type;
};

// Float, negative and unsigned values of every size.
const QList<SimVar> SIM_VARS = {
    {"g_testFloat", 4, "float"},   {"g_testS16", 2, "int16_t"}, {"g_testU8", 1, "uint8_t"},
    {"g_testS32", 4, "int32_t"},   {"g_testU16", 2, "uint16_t"}, {"g_testS8", 1, "int8_t"},
    {"g_testU32", 4, "uint32_t"},
};

class PoweronSimFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        XcpModeManager::instance()->reset();
        ASSERT_TRUE(sim.start());
        // Must come before any prepare(), or the first connection attempt could already find a
        // running target.
        ASSERT_EQ(sim.command("power off"), "OK");
        session = std::make_unique<XcpMasterWrapper>();
        session->init();
        PoweronTimings timings;
        timings.retryMs = 20;
        timings.statusCheckMs = 50;
        session->setPoweronTimings(timings);
        // With `context` as receiver, a signal emitted from another thread is queued to the
        // fixture's thread, so the lists need no lock.
        QObject::connect(session.get(), &XcpMasterWrapper::poweronRecorderStateChanged, &context,
                         [this](int s) { states << s; });
        QObject::connect(session.get(), &XcpMasterWrapper::poweronRecorderError, &context,
                         [this](int code) { errors << code; });
        QObject::connect(session.get(), &XcpMasterWrapper::poweronRecorderDataReady, &context,
                         [this](const QByteArray& data) { uploads << data; });
        QObject::connect(session.get(), &XcpMasterWrapper::poweronRecorderConnecting, &context,
                         [this](int attempt) { lastAttempt = attempt; });
        for (const SimVar& var : SIM_VARS) {
            const QStringList reply = sim.command(QString("sym ") + var.name).split(' ');
            // Guards the index below: a failed lookup ends SetUp before reply[1] is read.
            ASSERT_EQ(reply.value(0), "OK") << var.name;
            addresses << reply[1].toUInt(nullptr, 16);
            sizes << var.size;
        }
    }

    void TearDown() override
    {
        // TearDown also runs when an assertion ended SetUp early, and then there may be no session
        // yet. Otherwise the session goes before the simulator whose device it uses.
        if (session) {
            session->poweronRecorderAbort();
            session.reset();
        }
        sim.stop();
        XcpModeManager::instance()->reset();
    }

    // Takes the first `count` entries of SIM_VARS, at most 7: a count of 3 records the float, the
    // int16_t and the uint8_t, 4 + 2 + 1 = 7 bytes a sample.
    bool prepare(int count, bool preRecord = false, unsigned short durationMs = 50, unsigned short periodUs = 500)
    {
        return session->poweronRecorderPrepare(sim.devicePath(), 115200, addresses.mid(0, count), sizes.mid(0, count),
                                               static_cast<unsigned char>(count), durationMs, 0, periodUs, preRecord);
    }
    // Waits until the session tried to connect `n` more times while the target is off.
    bool waitAttempts(int n)
    {
        // Counts from the latest attempt seen: at attempt 3, n = 2 waits for attempt 5.
        const int from = lastAttempt;
        return testsupport::waitFor([&] { return lastAttempt >= from + n; }, 10000);
    }
    bool waitState(int state, int timeoutMs = 20000)
    {
        // `states` keeps its history, so a state reached earlier satisfies this at once; clear the
        // list to wait for a repeat.
        return testsupport::waitFor([&] { return states.contains(state); }, timeoutMs);
    }
    QString simField(const QString& command, const QString& key)
    {
        // The word boundary keeps key "count" from matching inside "precount=5". A missing key
        // gives an empty string.
        const QRegularExpressionMatch m = QRegularExpression(QString("\\b%1=(\\S+)").arg(key)).match(sim.command(command));
        return m.captured(1);
    }
    QByteArray simRecording()
    {
        const QString reply = sim.command("por dump");
        // "OK 0a1b" gives the two bytes 0A 1B; any reply without the "OK " prefix gives an empty
        // array.
        return reply.startsWith("OK ") ? QByteArray::fromHex(reply.mid(3).toLatin1()) : QByteArray();
    }

    TargetSimProcess sim;
    std::unique_ptr<XcpMasterWrapper> session;
    QObject context;
    QList<int> states;
    QList<int> errors;
    QList<QByteArray> uploads;
    int lastAttempt = 0;
    // Parallel to `sizes`, both in SIM_VARS order.
    QList<unsigned int> addresses;
    QList<unsigned char> sizes;
};

} // namespace poweron
