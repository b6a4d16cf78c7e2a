#pragma once

#include "Framing.h"
#include "PtyLink.h"
#include "TargetRecorders.h"
#include "UdsBootloader.h"
#include "XcpSlave.h"

#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <string>

namespace targetsim {

// The simulated target controller: its serial line, its XCP slave, its
// recorders, the firmware's control loop, and the fault switches and control
// lines through which tests steer it.
class TargetSim : public PacketSink, private BootloaderHost
{
public:
    // Wall time of one control-loop event (changed by "period"), and the
    // loop's simulated step.
    static constexpr int64_t EVENT_PERIOD_US = 1000;
    static constexpr int64_t MIN_EVENT_PERIOD_US = 10;
    static constexpr int STEPS_PER_EVENT = 10;
    static constexpr double STEP_SECONDS = 100e-6;

    TargetSim();

    bool open(const std::string& linkPath, std::string& error);
    void close();
    const std::string& devicePath() const { return m_link.devicePath(); }
    int lineFd() const { return m_link.fd(); }
    // Output waits for room on the line (not for a paced piece's time).
    bool waitsForLine() const { return m_chunk == 0 && m_link.queuedBytes() > 0; }

    // Reads and handles everything the master sent.
    void serviceLine(int64_t nowUs);
    // Runs the control loop and the output up to `nowUs`; returns the time
    // (µs) by which it wants to be called again.
    int64_t advance(int64_t nowUs);
    // Handles one control line; returns the one-line reply.
    std::string control(const std::string& line, bool& quit);

    // The serial UDS bootloader, entered on USER_CMD 0x20, by "boot enter"
    // or at start; it leaves on ECU reset. A hang-up closes the line for good.
    bool configureBootloader(const UdsBootloader::Options& options, std::string& error);
    void enterBootloader();
    bool inBootloader() const { return m_bootMode; }
    bool hungUp() const { return m_hungUp; }

    // PacketSink
    void sendAnswer(const Bytes& packet) override;
    void sendDto(const Bytes& packet) override;
    void sendUnasked(const Bytes& packet) override;

private:
    struct Delayed
    {
        int64_t dueUs;
        Bytes packet;
    };

    void runEvent();
    // BootloaderHost
    void writeLine(const Bytes& bytes) override;
    void hangUp() override;
    void leaveBootloader() override;

    void writeFrame(const Bytes& packet);
    void powerOff();
    void powerOn();
    std::string stats() const;

    PtyLink m_link;
    FrameDecoder m_decoder;
    XcpSlave m_slave;
    TargetRecorders m_recorders;
    UdsBootloader m_boot;
    bool m_bootMode = false;
    bool m_hungUp = false;
    std::mt19937 m_noise{12345};

    // Fault switches.
    size_t m_chunk = 0;
    int64_t m_delayUs = 0;
    bool m_garbage = false;
    uint64_t m_dropAnswers = 0;
    uint64_t m_discardDtos = 0;
    int m_discardDtoPid = -1; // -1: any DAQ packet
    int64_t m_eventPeriodUs = EVENT_PERIOD_US;
    // Refused commands: the error code, how many more times (0: until
    // switched off), and how many occurrences pass before the first refusal.
    struct ForcedError
    {
        uint8_t code = 0;
        uint64_t remaining = 0;
        uint64_t skip = 0; // occurrences still answered as usual first
        bool silent = false; // the command is lost: neither carried out nor answered
    };
    std::map<uint8_t, ForcedError> m_forcedErrors;
    bool m_powered = true;
    bool m_frozen = false;
    bool m_eventPaused = false; // the event channel does not fire (a conditional event)

    std::deque<Delayed> m_delayed;
    int64_t m_nowUs = 0;
    int64_t m_nextEventUs = 0;
    int64_t m_nextPieceUs = 0;

    // Counters for `stats`.
    uint64_t m_framesReceived = 0;
    uint64_t m_answersSent = 0;
    uint64_t m_errorAnswers = 0;
    uint64_t m_answersDropped = 0;
    uint64_t m_dtosSent = 0;
    uint64_t m_dtosDropped = 0;
    uint64_t m_dtosDiscarded = 0;
    uint64_t m_unaskedSent = 0;
    uint64_t m_events = 0;
    uint64_t m_lateEvents = 0;
    uint64_t m_restarts = 0;
};

} // namespace targetsim
