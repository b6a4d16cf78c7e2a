/*
 * Drives a simulated controller on a serial line from three entry points. The line service decodes
 * incoming bytes into packets, runs them past the forced refusals and hands them to the slave,
 * whose replies come back through the sink methods and may be dropped, delayed or queued. The time
 * step runs due control-loop events, releases delayed answers and reports when it is next needed.
 * Control lines only set switches or state that those two paths consult. In bootloader mode,
 * incoming bytes go to the bootloader and the control loop stands still. Both timed paths store
 * the current time first, because the sink methods take no time argument.
 */
#include "TargetSim.h"

#include "TargetMemory.h"
#include "TextUtil.h"
#include "firmware.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace targetsim {

namespace {
// DAQ packets are dropped while this much output still waits for the line, so
// that a slow or absent reader cannot make the queue grow without bound.
constexpr size_t DTO_BACKLOG_LIMIT = 4096;
constexpr size_t OUTPUT_BACKLOG_LIMIT = 1u << 20;
// Events further behind than this are skipped instead of caught up.
constexpr int64_t MAX_CATCH_UP_US = 100000;
constexpr size_t PEEK_LIMIT = 4096;
} // namespace

// The three members get a reference to this object while it is still being built. Their
// constructors must not call back through it, since the switches, queues and counters declared
// after them are not yet initialised.
TargetSim::TargetSim()
    : m_slave(*this)
    , m_recorders(*this)
    , m_boot(*this)
{
    m_slave.setVendorHandler(&m_recorders);
}

bool TargetSim::open(const std::string& linkPath, std::string& error)
{
    fw_capture_initial_image();
    return m_link.open(linkPath, error);
}

void TargetSim::close()
{
    m_link.close();
}

void TargetSim::serviceLine(int64_t nowUs)
{
    m_nowUs = nowUs;
    uint8_t buffer[4096];
    std::vector<Bytes> packets;
    // At most 16 reads of 4096 bytes, 65536 in all, are taken per call, so a busy sender cannot
    // keep the event loop from its turn; the rest waits for the next call.
    for (int round = 0; round < 16; ++round) {
        size_t n = m_link.readAvailable(buffer, sizeof(buffer));
        if (n == 0)
            break;
        // The bytes are still read and thrown away, otherwise they would wait in the line and
        // reach the controller after power returns.
        if (!m_powered)
            continue; // a switched-off controller hears nothing
        // Tested again for each chunk, because the mode can change between two reads.
        if (m_bootMode) {
            m_boot.feed(buffer, n, nowUs);
            continue;
        }
        m_decoder.feed(buffer, n, nowUs / 1000, packets);
    }
    // Runs even when nothing was read, since a stall shows only through the passing of time.
    if (m_powered)
        m_decoder.checkStall(nowUs / 1000, packets);
    for (const Bytes& packet : packets) {
        if (!m_powered)
            break;
        ++m_framesReceived;
        const uint8_t cmd = packet[0];
        auto forced = m_forcedErrors.find(cmd);
        // Until a master connects, only CONNECT can use up a forced refusal; other commands go to
        // the slave and leave the counts alone.
        bool listening = m_slave.isConnected() || cmd == xcp::CMD_CONNECT;
        // With skip 2 and remaining 1, the first two occurrences are handled as usual, the third
        // is refused and the entry is then erased.
        if (forced != m_forcedErrors.end() && listening && forced->second.skip > 0) {
            --forced->second.skip;
            m_slave.handleCommand(packet);
        } else if (forced != m_forcedErrors.end() && listening) {
            if (!forced->second.silent)
                sendAnswer(xcp::error(forced->second.code));
            // A remaining count of 0 fails the first test and is never decremented, so such a
            // refusal lasts until it is switched off.
            if (forced->second.remaining > 0 && --forced->second.remaining == 0)
                m_forcedErrors.erase(forced);
        } else
            m_slave.handleCommand(packet);
        if (m_slave.takeRestartRequest()) {
            // The target restarts into its bootloader after answering; the
            // answer already on its way is kept.
            ++m_restarts;
            fw_reset();
            m_slave.reset();
            // Off and on in a row drops the volatile recorder state and starts a configured
            // power-on recording. It follows the firmware reset, so the recording does not begin
            // on values from before the restart.
            m_recorders.powerOff();
            m_recorders.powerOn();
            enterBootloader();
            // Packets decoded after the restart command are discarded, because the application
            // they were meant for no longer runs.
            break;
        }
    }
}

int64_t TargetSim::advance(int64_t nowUs)
{
    m_nowUs = nowUs;
    // Zero means no event has been scheduled yet; starting from the current time avoids counting
    // the whole clock value as lateness.
    if (m_nextEventUs == 0)
        m_nextEventUs = nowUs;
    if (nowUs - m_nextEventUs > MAX_CATCH_UP_US) {
        // At 250000 µs behind and a period of 1000, 250 events are counted as late and just one
        // runs below. A lag of exactly 100000 is still caught up, with 101 events.
        m_lateEvents += static_cast<uint64_t>((nowUs - m_nextEventUs) / m_eventPeriodUs);
        m_nextEventUs = nowUs;
    }
    while (nowUs >= m_nextEventUs) {
        runEvent();
        m_nextEventUs += m_eventPeriodUs;
    }
    // Looking at the front is enough, because sendAnswer keeps the due times in ascending order.
    while (!m_delayed.empty() && m_delayed.front().dueUs <= nowUs) {
        if (m_powered)
            writeFrame(m_delayed.front().packet);
        m_delayed.pop_front();
    }
    if (m_chunk > 0) {
        // With chunking on, flushes are at least 1000 µs apart, and the return value below asks
        // for a call at the next piece's time.
        if (nowUs >= m_nextPieceUs && m_link.queuedBytes() > 0) {
            m_link.flush(true);
            m_nextPieceUs = nowUs + 1000;
        }
    } else {
        m_link.flush(false);
    }

    int64_t next = m_nextEventUs;
    if (m_bootMode && m_powered)
        next = std::min(next, m_boot.advance(nowUs));
    if (!m_delayed.empty() && m_delayed.front().dueUs < next)
        next = m_delayed.front().dueUs;
    if (m_chunk > 0 && m_link.queuedBytes() > 0 && m_nextPieceUs < next)
        next = m_nextPieceUs;
    return next;
}

// One event is ten steps of 100 µs, so 1 ms of simulated time whatever the wall-clock period.
// Setting the period to 500 therefore runs the simulation at double speed.
void TargetSim::runEvent()
{
    if (!m_powered)
        return;
    ++m_events;
    if (m_bootMode)
        return; // the application does not run under the bootloader
    for (int i = 0; i < STEPS_PER_EVENT; ++i) {
        // Freezing stops only the firmware; recorder time, DAQ events and uploads go on with
        // unchanged values.
        if (!m_frozen)
            fw_step(STEP_SECONDS);
        // Adding 0.5 rounds to 100, where plain truncation could give 99 if the product fell just
        // below it.
        m_recorders.onStep(static_cast<uint32_t>(STEP_SECONDS * 1e6 + 0.5), m_slave.isConnected());
    }
    if (!m_eventPaused)
        m_slave.onEvent(0);
    m_recorders.onEvent(m_slave.isConnected());
}

void TargetSim::sendAnswer(const Bytes& packet)
{
    if (!m_powered || packet.empty())
        return;
    // Counted before the drop test, so error answers that are then dropped are included.
    if (packet[0] == xcp::PID_ERR)
        ++m_errorAnswers;
    if (m_dropAnswers > 0) {
        --m_dropAnswers;
        ++m_answersDropped;
        return;
    }
    ++m_answersSent;
    // A serial slave answers in order: an answer never overtakes one that is
    // still held back, also when the delay has just been shortened.
    if (m_delayUs > 0 || !m_delayed.empty()) {
        // If an answer is due at 50000 µs and the delay is set to 0 at 10000, the next answer is
        // also given 50000 and stays behind it.
        int64_t due = m_nowUs + m_delayUs;
        if (!m_delayed.empty() && m_delayed.back().dueUs > due)
            due = m_delayed.back().dueUs;
        m_delayed.push_back(Delayed{due, packet});
    } else {
        writeFrame(packet);
    }
}

void TargetSim::sendDto(const Bytes& packet)
{
    if (!m_powered)
        return;
    // Checked before the discard switch, so packets lost to a full line do not use up the
    // requested number of discards.
    if (m_link.queuedBytes() > DTO_BACKLOG_LIMIT) {
        ++m_dtosDropped;
        return;
    }
    if (m_discardDtos > 0 && (m_discardDtoPid < 0 || packet[0] == m_discardDtoPid)) {
        --m_discardDtos;
        ++m_dtosDiscarded;
        return;
    }
    ++m_dtosSent;
    writeFrame(packet);
}

// Skips the drop and delay switches, so an unasked packet can go out ahead of answers that are
// still held back.
void TargetSim::sendUnasked(const Bytes& packet)
{
    if (!m_powered)
        return;
    ++m_unaskedSent;
    writeFrame(packet);
}

void TargetSim::writeFrame(const Bytes& packet)
{
    if (m_link.queuedBytes() > OUTPUT_BACKLOG_LIMIT) {
        ++m_answersDropped;
        return;
    }
    // The generator has a fixed seed, so the sequence of noise bytes, one to four before each
    // frame, repeats from run to run.
    if (m_garbage) {
        // Line noise between frames; it never holds a start byte, so a sound
        // receiver skips it without losing the frame that follows.
        Bytes noise(1 + m_noise() % 4);
        for (uint8_t& b : noise) {
            do {
                b = static_cast<uint8_t>(m_noise());
            } while (b == FRAME_START);
        }
        m_link.queue(noise, m_chunk);
    }
    m_link.queue(encodeFrame(packet), m_chunk);
}

void TargetSim::powerOff()
{
    m_powered = false;
    m_slave.reset();
    m_recorders.powerOff();
    m_link.discardQueued();
    m_delayed.clear();
    m_decoder.clear();
}

void TargetSim::powerOn()
{
    // Switching on twice must not reset a running firmware.
    if (m_powered)
        return;
    fw_reset();
    m_slave.reset();
    m_decoder.clear();
    m_powered = true;
    // Time spent switched off is not caught up; the first event is due at once.
    m_nextEventUs = m_nowUs;
    m_recorders.powerOn();
}

std::string TargetSim::stats() const
{
    char text[1024];
    // The arguments must follow the order and types of the format: PRIu64 needs 64-bit counters,
    // and the flags are turned into int or text.
    std::snprintf(text, sizeof(text),
        "frames_received=%" PRIu64 " answers_sent=%" PRIu64 " error_answers=%" PRIu64 " answers_dropped=%" PRIu64
        " dtos_sent=%" PRIu64 " dtos_dropped=%" PRIu64 " dtos_discarded=%" PRIu64 " unasked_sent=%" PRIu64 " bad_frames=%" PRIu64
        " skipped_bytes=%" PRIu64 " ignored_commands=%" PRIu64 " write_calls=%" PRIu64 " events=%" PRIu64
        " late_events=%" PRIu64 " daq_events=%" PRIu64 " restarts=%" PRIu64 " connected=%d daq_running=%d test_mode=%d power=%s frozen=%d"
        " cycles_after_stop=%" PRIu64 " event_paused=%d status_daqbit=%s",
        m_framesReceived, m_answersSent, m_errorAnswers, m_answersDropped, m_dtosSent, m_dtosDropped, m_dtosDiscarded, m_unaskedSent,
        m_decoder.badFrames(), m_decoder.skippedBytes(), m_slave.ignoredCommands(), m_link.writeCalls(), m_events,
        m_lateEvents, m_slave.daqEvents(), m_restarts, m_slave.isConnected() ? 1 : 0, m_slave.isDaqRunning() ? 1 : 0,
        m_slave.isTestMode() ? 1 : 0, m_powered ? "on" : "off", m_frozen ? 1 : 0, m_slave.cyclesAfterStop(),
        m_eventPaused ? 1 : 0, m_slave.statusDaqBitKept() ? "true" : "clear");
    return text;
}

// Each command is matched together with its argument count and range. A known command with a bad
// value, such as a chunk of 5000, mostly falls through to the last line and is reported as
// malformed.
std::string TargetSim::control(const std::string& line, bool& quit)
{
    std::vector<std::string> args = splitWords(line);
    if (args.empty())
        return "ERR empty command";
    const std::string& cmd = args[0];
    uint64_t a = 0;
    uint64_t b = 0;

    if (cmd == "quit") {
        quit = true;
        return "OK";
    }
    if (cmd == "stats")
        return "OK " + stats();
    if (cmd == "chunk" && args.size() == 2 && parseNumber(args[1], a) && a <= 4100) {
        m_chunk = static_cast<size_t>(a);
        return "OK";
    }
    if (cmd == "delay" && args.size() == 2 && parseNumber(args[1], a) && a <= 600000) {
        m_delayUs = static_cast<int64_t>(a) * 1000;
        return "OK";
    }
    if (cmd == "garbage" && args.size() == 2 && parseSwitch(args[1], m_garbage))
        return "OK";
    if (cmd == "freeze" && args.size() == 2 && parseSwitch(args[1], m_frozen))
        return "OK";
    if (cmd == "event" && args.size() == 2 && (args[1] == "pause" || args[1] == "run")) {
        m_eventPaused = args[1] == "pause";
        return "OK";
    }
    if (cmd == "status" && args.size() == 3 && args[1] == "daqbit" && (args[2] == "clear" || args[2] == "true")) {
        m_slave.setStatusDaqBitKept(args[2] == "true");
        return "OK";
    }
    if (cmd == "drop" && args.size() == 2 && parseNumber(args[1], a)) {
        m_dropAnswers = a;
        return "OK";
    }
    if (cmd == "dropdto" && (args.size() == 2 || args.size() == 3) && parseNumber(args[1], a)) {
        if (args.size() == 3 && !(parseHexByte(args[2], b) && b < xcp::MAX_ODTS))
            return "ERR bad packet identifier";
        m_discardDtos = a;
        m_discardDtoPid = args.size() == 3 ? static_cast<int>(b) : -1;
        return "OK";
    }
    if (cmd == "lingerdto" && args.size() == 2 && parseNumber(args[1], a) && a <= 100000) {
        m_slave.setStopLinger(static_cast<uint32_t>(a));
        return "OK";
    }
    // The lower bound matters because advance divides by the period and adds it in a loop; zero
    // would never finish.
    if (cmd == "period" && args.size() == 2 && parseNumber(args[1], a) && a >= MIN_EVENT_PERIOD_US
        && a <= 1000000) {
        m_eventPeriodUs = static_cast<int64_t>(a);
        m_nextEventUs = m_nowUs;
        return "OK";
    }
    if (cmd == "err" && args.size() == 2 && args[1] == "off") {
        m_forcedErrors.clear();
        return "OK";
    }
    if (cmd == "err" && args.size() >= 3 && args.size() <= 6 && parseHexByte(args[1], a)) {
        if (args[2] == "off" && args.size() == 3) {
            m_forcedErrors.erase(static_cast<uint8_t>(a));
            return "OK";
        }
        uint64_t times = 0;
        uint64_t skip = 0;
        // An explicit count of 0 is rejected, since 0 internally stands for no limit; leaving the
        // count out gives that meaning.
        const bool timesOk = args.size() < 4 || (parseNumber(args[3], times) && times > 0);
        // Five words, meaning "skip" without its number, match no case and end in the error reply.
        const bool skipOk = args.size() == 3 || args.size() == 4
                            || (args.size() == 6 && args[4] == "skip" && parseNumber(args[5], skip));
        const bool silent = args[2] == "none";
        if ((silent || parseHexByte(args[2], b)) && timesOk && skipOk) {
            m_forcedErrors[static_cast<uint8_t>(a)] =
                ForcedError{silent ? uint8_t(0) : static_cast<uint8_t>(b), times, skip, silent};
            return "OK";
        }
    }
    if (cmd == "power" && args.size() == 2 && (args[1] == "on" || args[1] == "off")) {
        if (args[1] == "off")
            powerOff();
        else
            powerOn();
        return "OK";
    }
    if (cmd == "sym" && args.size() == 2) {
        const _TFwGlobal* global = fw_find_global(args[1].c_str());
        if (!global)
            return "ERR unknown symbol " + args[1];
        char text[64];
        std::snprintf(text, sizeof(text), "OK 0x%" PRIxPTR " %zu", reinterpret_cast<uintptr_t>(global->address), global->size);
        return text;
    }
    if (cmd == "peek" && args.size() == 3 && parseNumber(args[1], a) && parseNumber(args[2], b)) {
        if (b == 0 || b > PEEK_LIMIT)
            return "ERR length out of range";
        Bytes data(static_cast<size_t>(b));
        if (!TargetMemory::read(a, data.data(), data.size()))
            return "ERR address range outside the firmware's variables";
        return "OK " + toHex(data);
    }
    if (cmd == "poke" && args.size() >= 3 && parseNumber(args[1], a)) {
        std::string hex;
        // The remaining words are joined first, so the bytes may be typed with or without spaces
        // between them.
        for (size_t i = 2; i < args.size(); ++i)
            hex += args[i];
        Bytes data;
        if (!fromHex(hex, data) || data.empty() || data.size() > PEEK_LIMIT)
            return "ERR bad hex bytes";
        if (!TargetMemory::write(a, data.data(), data.size()))
            return "ERR address range outside the firmware's variables";
        return "OK";
    }
    if (cmd == "boot" && args.size() == 2 && args[1] == "enter") {
        enterBootloader();
        return "OK";
    }
    // Must stand before the general "boot" case, which would take it. The substr removes the
    // leading "OK " of the bootloader's reply and throws if that reply is shorter than three
    // characters.
    if (cmd == "boot" && args.size() == 2 && args[1] == "state")
        return std::string("OK mode=") + (m_bootMode ? "boot " : "app ") + m_boot.control({"state"}).substr(3);
    if (cmd == "boot")
        return m_boot.control(std::vector<std::string>(args.begin() + 1, args.end()));
    if (cmd == "rec" || cmd == "por" || cmd == "trig")
        return m_recorders.control(args);
    return "ERR unknown or malformed command: " + line;
}

bool TargetSim::configureBootloader(const UdsBootloader::Options& options, std::string& error)
{
    return m_boot.configure(options, error);
}

// Clears half-received frames and held-back answers but leaves the slave and recorders as they
// are; the restart path resets those before calling, and leaveBootloader resets them on the way
// out.
void TargetSim::enterBootloader()
{
    m_bootMode = true;
    m_decoder.clear();
    m_delayed.clear();
    m_boot.enter(m_nowUs);
}

// Bootloader output bypasses framing, noise, delay and chunking, and is flushed at once instead of
// waiting for the next advance.
void TargetSim::writeLine(const Bytes& bytes)
{
    m_link.queue(bytes, 0);
    m_link.flush(false);
}

void TargetSim::hangUp()
{
    m_link.close();
    m_hungUp = true;
}

// The firmware is reset before the recorders restart, so a power-on recording begins with the
// freshly reset application.
void TargetSim::leaveBootloader()
{
    ++m_restarts;
    m_bootMode = false;
    fw_reset();
    m_slave.reset();
    m_decoder.clear();
    m_recorders.powerOff();
    m_recorders.powerOn();
}

} // namespace targetsim
