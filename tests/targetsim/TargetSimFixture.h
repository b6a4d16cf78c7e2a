#pragma once

// A started simulator with a raw XCP link to its device, and helpers for its
// control lines.
#include "RawXcpLink.h"
#include "TargetSimProcess.h"
#include "TestSupport.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <utility>

using Packet = RawXcpLink::Packet;
using namespace rawxcp;

inline const Packet RES{0xFF};
inline const Packet CONNECT{0xFF, 0x00};

class TargetSimTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.start());
        ASSERT_TRUE(link.open(sim.devicePath())) << sim.devicePath().toStdString();
    }

    // Address and size of a firmware global as the simulator reports them.
    std::pair<uint32_t, int> symbol(const QString& name)
    {
        QStringList reply = sim.command("sym " + name).split(' ');
        EXPECT_EQ(reply.value(0), "OK") << name.toStdString();
        bool ok = false;
        uint32_t address = reply.value(1).toUInt(&ok, 16);
        EXPECT_TRUE(ok);
        return {address, reply.value(2).toInt()};
    }

    Packet peek(uint32_t address, int size)
    {
        QString reply = sim.command(QString("peek 0x%1 %2").arg(address, 0, 16).arg(size));
        EXPECT_TRUE(reply.startsWith("OK ")) << reply.toStdString();
        QByteArray bytes = QByteArray::fromHex(reply.mid(3).toLatin1());
        return Packet(bytes.begin(), bytes.end());
    }

    // One number of a "key=value ..." reply line.
    qint64 field(const QString& command, const QString& key)
    {
        const QStringList words = sim.command(command).split(' ');
        for (const QString& word : words) {
            if (word.startsWith(key + "="))
                return word.mid(key.size() + 1).toLongLong();
        }
        ADD_FAILURE() << "no " << key.toStdString() << " in the reply to " << command.toStdString();
        return -1;
    }
    qint64 stat(const QString& key) { return field("stats", key); }

    // Waits until the control loop has run `n` more events (1 ms each):
    // the target's own time, also on a loaded machine.
    bool waitTargetEvents(qint64 n)
    {
        const qint64 from = stat("events");
        return testsupport::waitFor([&] { return stat("events") >= from + n; }, 20000);
    }

    void connect() { ASSERT_EQ(link.transact(CONNECT), RES); }

    TargetSimProcess sim;
    RawXcpLink link;
};

