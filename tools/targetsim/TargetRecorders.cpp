/*
 * Runs two recorders that sample firmware variables: a triggered one, which keeps a ring of
 * samples around a trigger, and a power-on one, which fills a buffer from its start. Vendor
 * commands set them up and change their states, onStep() takes the samples, and onEvent() sends
 * finished recordings in data frames while a master is connected. Both stand for users of one
 * shared buffer, so starting either one ends the other. The control lines read out the state and
 * switch faults on for tests.
 */
#include "TargetRecorders.h"

#include "ByteOrder.h"
#include "TargetMemory.h"
#include "TextUtil.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace targetsim {

using namespace xcp;

namespace {
constexpr uint8_t SUB_START_RECORDER = 0x03;
constexpr uint8_t SUB_SET_RECORDER_PARAMS = 0x04;
constexpr uint8_t SUB_SET_TRIGGER = 0x05;
constexpr uint8_t SUB_GET_TRIGGER = 0x06;
constexpr uint8_t SUB_ENABLE_TRIGGER = 0x07;
constexpr uint8_t SUB_DISABLE_TRIGGER = 0x08;
constexpr uint8_t SUB_STOP_RECORDER = 0x09;
constexpr uint8_t SUB_TRIGGER_RECORDER = 0x0A;
constexpr uint8_t SUB_POWERON_CONFIG = 0x0C;
constexpr uint8_t SUB_POWERON_STATUS = 0x0D;
constexpr uint8_t SUB_POWERON_ACK = 0x0F;
constexpr uint8_t SUB_PREREC_CONFIG = 0x10;
constexpr uint8_t SUB_POWERON_UPLOAD = 0x11;

constexpr uint8_t FRAME_POWERON_DATA = 0xD0;
constexpr uint8_t FRAME_POWERON_STATUS = 0xD1;
constexpr uint8_t FRAME_RECORDER_DATA = 0xD2;
constexpr uint8_t FRAME_RECORDER_STATUS = 0xD3;

// Power-on recorder refusals: error code and sub-code after 0xFE.
constexpr uint8_t POR_ERR_OVERWRITTEN = 0x04;      // code 4, sub-code 4
constexpr uint8_t POR_SUB_NO_PRERECORDING = 0x01;  // with MODE_NOT_VALID

// Indexed by the period byte of the parameter command: index 2 selects 500 microseconds.
constexpr uint32_t PERIODS_US[] = {100, 200, 500, 1000, 2000, 5000};
constexpr int STATUS_EVERY_FRAMES = 16;
} // namespace

TargetRecorders::TargetRecorders(PacketSink& sink)
    : m_sink(sink)
{
}

// ---------------------------------------------------------------- dispatch

void TargetRecorders::handleVendorCommand(const Bytes& p)
{
    // The subcommand is in the second byte; this check also makes the p.begin() + 2 below valid.
    if (p.size() < 2)
        return answer(error(ERR_CMD_SYNTAX));
    switch (p[1]) {
    case SUB_START_RECORDER: onStartRecorder(); break;
    case SUB_SET_RECORDER_PARAMS: onSetRecorderParams(p); break;
    case SUB_SET_TRIGGER: {
        std::string why;
        if (!m_trigger.configure(Bytes(p.begin() + 2, p.end()), why))
            return answer(error(ERR_CMD_SYNTAX));
        answer(positive());
        break;
    }
    case SUB_GET_TRIGGER: answer(positive(m_trigger.storedConfiguration())); break;
    case SUB_ENABLE_TRIGGER:
        m_trigger.setEnabled(true);
        answer(positive());
        break;
    case SUB_DISABLE_TRIGGER:
        m_trigger.setEnabled(false);
        answer(positive());
        break;
    case SUB_STOP_RECORDER: onStopRecorder(); break;
    case SUB_TRIGGER_RECORDER: onTriggerRecorder(); break;
    case SUB_POWERON_CONFIG: onPoweronConfig(p); break;
    case SUB_POWERON_STATUS: answer(poweronStatusFrame()); break;
    case SUB_POWERON_ACK: onPoweronAck(p); break;
    case SUB_PREREC_CONFIG: onPrerecConfig(); break;
    case SUB_POWERON_UPLOAD: onStartPoweronUpload(); break;
    default: answer(error(ERR_SUBCMD_UNKNOWN)); break;
    }
}

// Reads entries of five bytes, a little-endian address and a size, starting at `at`. Two entries
// at offset 10 need a packet of at least 20 bytes. On failure `out` may already hold the entries
// before the bad one, so callers pass a local list and take it over only on success.
bool TargetRecorders::readVariables(const Bytes& p, size_t at, size_t count, bool wordSizesOnly,
    std::vector<Variable>& out, uint8_t& errorCode)
{
    out.clear();
    if (count == 0 || count > MAX_VARIABLES) {
        errorCode = ERR_OUT_OF_RANGE;
        return false;
    }
    if (p.size() < at + 5 * count) {
        errorCode = ERR_CMD_SYNTAX;
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        Variable v;
        v.address = readLe32(&p[at + 5 * i]);
        v.size = p[at + 5 * i + 4];
        // The triggered recorder accepts sizes from 1 to 8; the power-on recorder takes only 1, 2
        // and 4.
        bool sizeOk = wordSizesOnly ? (v.size == 1 || v.size == 2 || v.size == 4) : (v.size >= 1 && v.size <= 8);
        if (!sizeOk) {
            errorCode = ERR_OUT_OF_RANGE;
            return false;
        }
        if (!TargetMemory::isValid(v.address, v.size)) {
            errorCode = ERR_ACCESS_DENIED;
            return false;
        }
        out.push_back(v);
    }
    return true;
}

// Sizes 4, 2 and 1 make a sample of 7 bytes. The result is 0 for an empty list, so code that
// divides by it must rule that case out.
size_t TargetRecorders::sampleBytes(const std::vector<Variable>& vars)
{
    size_t total = 0;
    for (const Variable& v : vars)
        total += v.size;
    return total;
}

void TargetRecorders::appendSample(const std::vector<Variable>& vars, Bytes& out)
{
    // The target is little-endian: each value goes out as it lies in memory.
    for (const Variable& v : vars) {
        size_t at = out.size();
        out.resize(at + v.size);
        // An unreadable value is recorded as zeros, which keeps the sample at its full width and
        // the following samples in their places.
        if (!TargetMemory::read(v.address, &out[at], v.size))
            std::fill(out.begin() + static_cast<long>(at), out.end(), 0);
    }
}

// ------------------------------------------------------- triggered recorder

void TargetRecorders::onSetRecorderParams(const Bytes& p)
{
    // The fixed part ends with the variable count at index 9; the entries start at index 10.
    if (p.size() < 10)
        return answer(error(ERR_CMD_SYNTAX));
    const uint8_t periodIndex = p[2];
    if (periodIndex >= sizeof(PERIODS_US) / sizeof(PERIODS_US[0]))
        return answer(error(ERR_OUT_OF_RANGE));
    // Parsed into a local list first, so that a refused command leaves the old parameters and a
    // running recording untouched.
    std::vector<Variable> vars;
    uint8_t code = 0;
    if (!readVariables(p, 10, p[9], false, vars, code))
        return answer(error(code));
    // New parameters end whatever the recorder was doing.
    m_recState = REC_IDLE;
    m_recUpload = Upload{};
    m_recPeriodUs = PERIODS_US[periodIndex];
    // The 16-bit fields are big-endian, unlike the variable addresses in the same packet.
    m_recLengthMs = readBe16(&p[3]);
    m_recPreMs = readBe16(&p[5]);
    m_recPostMs = readBe16(&p[7]);
    m_recVars = std::move(vars);
    m_recParams = true;
    answer(positive());
}

void TargetRecorders::onStartRecorder()
{
    if (!m_recParams)
        return answer(error(ERR_SEQUENCE));
    const size_t sample = sampleBytes(m_recVars);
    // Point counts are stored and answered in 16 bits, which limits them even when small samples
    // would leave room for more.
    size_t capacity = std::min<size_t>(SHARED_BUFFER_BYTES / sample, 0xFFFF);
    if (m_recLengthMs > 0) {
        size_t lengthPoints = static_cast<size_t>(m_recLengthMs) * 1000u / m_recPeriodUs;
        // A length of 0 sets no limit, and neither does one shorter than a period: 1 ms at 5000
        // microseconds gives 0 points.
        if (lengthPoints > 0)
            capacity = std::min(capacity, lengthPoints);
    }
    size_t pre = static_cast<size_t>(m_recPreMs) * 1000u / m_recPeriodUs;
    size_t post = static_cast<size_t>(m_recPostMs) * 1000u / m_recPeriodUs;
    // At least one point is needed, since the ring's index arithmetic divides by its number of
    // slots.
    if (pre + post == 0)
        post = 1;
    if (pre + post > capacity) {
        // The buffer decides: the windows shrink in proportion.
        pre = pre * capacity / (pre + post);
        // The post window takes the remainder, so rounding loses no slot: 100 and 50 points with
        // room for 100 become 66 and 34, whereas scaling both would give 66 and 33.
        post = capacity - pre;
    }
    m_recPrePoints = static_cast<uint16_t>(pre);
    m_recPostPoints = static_cast<uint16_t>(post);

    releaseSharedBufferFromPoweron();
    m_recRing.assign((pre + post) * sample, 0);
    m_recRingNext = 0;
    m_recRingFill = 0;
    m_recPostTaken = 0;
    m_recAccUs = 0;
    m_recUpload = Upload{};
    m_recState = REC_RECORDING;

    // The answer carries the windows as granted, which may be smaller than the ones requested.
    Bytes data;
    appendBe16(data, static_cast<uint16_t>(m_recPeriodUs));
    appendBe16(data, m_recPrePoints);
    appendBe16(data, m_recPostPoints);
    answer(positive(data));
}

void TargetRecorders::onStopRecorder()
{
    // Accepted in any state. Unsent data is dropped, but m_recLast keeps the last finished
    // recording for the dump control line.
    m_recState = REC_IDLE;
    m_recUpload = Upload{};
    answer(positive());
}

void TargetRecorders::onTriggerRecorder()
{
    if (m_recState == REC_RECORDING) {
        ++m_recTriggerCount;
        m_recState = REC_TRIGGERED;
        m_recPostTaken = 0;
        answer(positive());
        // With no post window the recording is already complete. Waiting for recorderStep() would
        // add one more sample and, in a full ring, push out the oldest.
        if (m_recPostPoints == 0)
            finishRecording();
        return;
    }
    // A repeated trigger is confirmed but neither counted nor allowed to restart the post window.
    if (m_recState == REC_TRIGGERED)
        return answer(positive());
    answer(error(ERR_SEQUENCE));
}

void TargetRecorders::recorderStep(uint32_t stepUs)
{
    if (m_recState != REC_RECORDING && m_recState != REC_TRIGGERED)
        return;
    m_recAccUs += stepUs;
    if (m_recAccUs < m_recPeriodUs)
        return;
    // Subtracting the period instead of clearing keeps the remainder: with steps of 200 and a
    // period of 500, the third step samples and leaves 100, so the next sample follows after two
    // more steps. At most one sample is taken per call, so steps must not be longer than the
    // period.
    m_recAccUs -= m_recPeriodUs;

    const size_t sample = sampleBytes(m_recVars);
    const size_t slots = m_recRing.size() / sample;
    Bytes values;
    values.reserve(sample);
    appendSample(m_recVars, values);
    std::copy(values.begin(), values.end(), m_recRing.begin() + static_cast<long>(m_recRingNext * sample));
    // Once the ring is full, the next write replaces the oldest sample, while m_recRingFill stays
    // at the number of slots.
    m_recRingNext = (m_recRingNext + 1) % slots;
    m_recRingFill = std::min(m_recRingFill + 1, slots);

    if (m_recState == REC_TRIGGERED) {
        // The sample at which the trigger fires belongs to the pre window; counting starts with
        // the one after it. With 2 pre and 3 post points and a trigger at sample 10, the five
        // slots end up holding samples 9 to 13.
        if (++m_recPostTaken >= m_recPostPoints)
            finishRecording();
    } else if (m_trigger.isEnabled() && m_trigger.evaluate()) {
        ++m_recMonitorFired;
        ++m_recTriggerCount;
        m_recState = REC_TRIGGERED;
        m_recPostTaken = 0;
        if (m_recPostPoints == 0)
            finishRecording();
    }
}

// Copies the ring out in time order, oldest sample first, and hands the result to the upload. It
// sends nothing itself; onEvent() does that. A trigger that came early leaves the ring partly
// filled, and the recording is then shorter than pre plus post.
void TargetRecorders::finishRecording()
{
    const size_t sample = sampleBytes(m_recVars);
    const size_t slots = sample ? m_recRing.size() / sample : 0;
    Bytes data;
    data.reserve(m_recRingFill * sample);
    if (slots > 0) {
        // Adding slots first keeps the unsigned difference from wrapping. With 5 slots, a full
        // ring and the next write at 3, the oldest sample is at 3; with only 4 filled and the next
        // write at 4, it is at 0.
        size_t index = (m_recRingNext + slots - m_recRingFill) % slots;
        for (size_t i = 0; i < m_recRingFill; ++i) {
            auto from = m_recRing.begin() + static_cast<long>(index * sample);
            data.insert(data.end(), from, from + static_cast<long>(sample));
            index = (index + 1) % slots;
        }
    }
    // This copy must come before the move below, which empties `data`.
    m_recLast = data;
    m_recLastSamples = static_cast<uint32_t>(m_recRingFill);
    m_recState = REC_UPLOADING;
    m_recUpload = Upload{};
    m_recUpload.active = true;
    m_recUpload.data = std::move(data);
}

void TargetRecorders::sendRecorderStatus(bool connected)
{
    if (!connected || m_recUploadSilent)
        return;
    Bytes frame{CMD_VENDOR, FRAME_RECORDER_STATUS, m_recState};
    appendBe32(frame, m_recLastSamples);
    appendBe32(frame, static_cast<uint32_t>(m_recUpload.data.size()));
    // The last field is what is still to come: 256 of 1000 bytes sent gives 1000, then 744.
    appendBe32(frame, static_cast<uint32_t>(m_recUpload.data.size() - m_recUpload.sent));
    m_sink.sendUnasked(frame);
}

// ---------------------------------------------------------- power-on recorder

void TargetRecorders::releaseSharedBufferFromPoweron()
{
    // The recorders share one buffer: the triggered recorder takes it over.
    if (m_porState != POR_IDLE || !m_porData.empty()) {
        // From here on, configuration queries and upload requests are refused as overwritten until
        // a new power-on recording starts or the power goes off. An idle recorder without data has
        // nothing to lose, so the flag is not set for it.
        m_porOverwritten = true;
        m_porData.clear();
        m_porState = POR_IDLE;
        m_porUpload = Upload{};
        m_porUploadRequested = false;
    }
}

uint16_t TargetRecorders::poweronTargetSamples() const
{
    const size_t sample = sampleBytes(m_porVars);
    // Returning early keeps zero divisors away from the divisions below.
    if (!m_porConfigured || sample == 0 || m_porPeriodUs == 0)
        return 0;
    // 10 ms at 200 microseconds gives 50 samples, unless the shared buffer or the 16-bit count
    // allows fewer.
    size_t samples = static_cast<size_t>(m_porDurationMs) * 1000u / m_porPeriodUs;
    samples = std::min(samples, SHARED_BUFFER_BYTES / sample);
    return static_cast<uint16_t>(std::min<size_t>(samples, 0xFFFF));
}

Bytes TargetRecorders::poweronStatusFrame() const
{
    const size_t sample = sampleBytes(m_porVars);
    Bytes frame{CMD_VENDOR, FRAME_POWERON_STATUS, m_porState};
    appendBe16(frame, static_cast<uint16_t>(sample ? m_porData.size() / sample : 0));
    appendBe32(frame, static_cast<uint32_t>(m_porData.size()));
    appendBe16(frame, m_porPeriodUs);
    return frame;
}

void TargetRecorders::startPoweronRecording(bool fromPowerOn)
{
    if (m_recState != REC_IDLE) {
        // The shared buffer goes to the power-on recording.
        m_recState = REC_IDLE;
        m_recUpload = Upload{};
    }
    m_porData.clear();
    // Room for the whole recording is reserved up front, so that sampling does not reallocate. The
    // size depends on the configuration, which must therefore be set before this call.
    m_porData.reserve(static_cast<size_t>(poweronTargetSamples()) * sampleBytes(m_porVars));
    m_porState = POR_RECORDING;
    m_porFromPowerOn = fromPowerOn;
    m_porOverwritten = false;
    m_porUploadRequested = false;
    m_porUpload = Upload{};
    m_porAccUs = 0;
}

void TargetRecorders::onPoweronConfig(const Bytes& p)
{
    if (p.size() < 8)
        return answer(error(ERR_CMD_SYNTAX));
    const uint16_t duration = readBe16(&p[2]);
    const uint8_t storage = p[4];
    const uint16_t period = readBe16(&p[5]);
    // The period must be whole loop steps, and the duration hold one sample.
    if (period < 100 || period % 100 != 0 || storage > 1 || static_cast<uint32_t>(duration) * 1000u < period)
        return answer(error(ERR_OUT_OF_RANGE));
    std::vector<Variable> vars;
    uint8_t code = 0;
    if (!readVariables(p, 8, p[7], true, vars, code))
        return answer(error(code));
    m_porDurationMs = duration;
    m_porStorage = storage;
    m_porPeriodUs = period;
    m_porVars = std::move(vars);
    m_porConfigured = true;
    // A new configuration starts recording at once; false marks it as not recorded from power-on.
    startPoweronRecording(false);
    answer(positive({static_cast<uint8_t>(m_porVars.size())}));
    // Sent after the answer, so the master sees the reply to its command before the unasked
    // status.
    m_sink.sendUnasked(poweronStatusFrame());
}

void TargetRecorders::onPrerecConfig()
{
    // Checked first: an overwritten recorder is usually still configured, and the master should
    // learn the more specific reason.
    if (m_porOverwritten)
        return answer(Bytes{PID_ERR, POR_ERR_OVERWRITTEN, POR_ERR_OVERWRITTEN});
    if (!m_porConfigured)
        return answer(Bytes{PID_ERR, ERR_MODE_NOT_VALID, POR_SUB_NO_PRERECORDING});
    // A finished recording made from power-on gives 0x05, and one still running after a
    // configuration command gives 0x02. The error state sets neither of the two lower bits.
    uint8_t flags = 0;
    if (m_porState == POR_FINISHED || m_porState == POR_UPLOADING || m_porState == POR_COMPLETE)
        flags |= 0x01; // a complete recording is held
    if (m_porState == POR_RECORDING)
        flags |= 0x02; // still recording
    if (m_porFromPowerOn)
        flags |= 0x04; // recorded from power-on
    Bytes data{flags, static_cast<uint8_t>(m_porVars.size())};
    appendBe16(data, m_porDurationMs);
    data.push_back(m_porStorage);
    appendBe16(data, m_porPeriodUs);
    for (const Variable& v : m_porVars) {
        // Addresses go out big-endian here, although the configuration command brings them in
        // little-endian.
        appendBe32(data, v.address);
        data.push_back(v.size);
    }
    answer(positive(data));
}

void TargetRecorders::onStartPoweronUpload()
{
    if (m_porOverwritten)
        return answer(Bytes{PID_ERR, POR_ERR_OVERWRITTEN, POR_ERR_OVERWRITTEN});
    const size_t sample = sampleBytes(m_porVars);
    uint32_t samples = 0;
    uint32_t bytes = 0;
    switch (m_porState) {
    case POR_RECORDING:
        // Answered now; the upload follows when the recording is complete.
        m_porUploadRequested = true;
        // The recording is not complete, so the expected size is announced: 50 samples of 6 bytes
        // give 300 bytes.
        samples = poweronTargetSamples();
        bytes = static_cast<uint32_t>(samples * sample);
        break;
    case POR_FINISHED:
    case POR_UPLOADING:
    case POR_COMPLETE:
        samples = static_cast<uint32_t>(sample ? m_porData.size() / sample : 0);
        bytes = static_cast<uint32_t>(m_porData.size());
        // This only prepares the upload; frames leave in onEvent(), so the answer below still goes
        // out first. A request during a running upload starts it again from the first byte.
        beginPoweronUpload(true);
        break;
    default: return answer(error(ERR_SEQUENCE));
    }
    Bytes data{0x00};
    appendBe32(data, samples);
    appendBe32(data, bytes);
    answer(positive(data));
}

void TargetRecorders::beginPoweronUpload(bool)
{
    m_porUploadRequested = false;
    m_porState = POR_UPLOADING;
    m_porUpload = Upload{};
    m_porUpload.active = true;
    // A copy, not a move: the recording stays in m_porData for status frames and for further
    // uploads, and the faults applied next change only the copy.
    m_porUpload.data = m_porData;
    applyPoweronUploadFaults(m_porUpload);
}

void TargetRecorders::onPoweronAck(const Bytes& p)
{
    if (p.size() < 3)
        return answer(error(ERR_CMD_SYNTAX));
    switch (p[2]) {
    case 0: // upload received
        // Resetting the upload also stops one that is still sending. The state changes only if an
        // upload was in progress; in other states the acknowledgement is simply confirmed.
        m_porUpload = Upload{};
        if (m_porState == POR_UPLOADING)
            m_porState = POR_COMPLETE;
        break;
    case 2: // upload abandoned by the master: the recording stays
        m_porUpload = Upload{};
        // Back in the finished state, the same recording can be requested again.
        if (m_porState == POR_UPLOADING || m_porState == POR_COMPLETE)
            m_porState = POR_FINISHED;
        break;
    default: return answer(error(ERR_OUT_OF_RANGE));
    }
    answer(positive());
}

void TargetRecorders::poweronStep(uint32_t stepUs, bool connected)
{
    if (m_porState != POR_RECORDING)
        return;
    m_porAccUs += stepUs;
    if (m_porAccUs < m_porPeriodUs)
        return;
    m_porAccUs -= m_porPeriodUs;
    appendSample(m_porVars, m_porData);
    const size_t sample = sampleBytes(m_porVars);
    // Whole samples are counted against the target, which already respects the limits of the
    // buffer and the count field.
    if (m_porData.size() / sample < poweronTargetSamples())
        return;
    // The armed fault has to be asked before the finished state is set, since it ends the
    // recording in the error state and sends its own status.
    if (poweronRecordingFails())
        return;
    m_porState = POR_FINISHED;
    if (connected)
        m_sink.sendUnasked(poweronStatusFrame());
    // Comes after the status frame, because beginPoweronUpload() moves the state on and the frame
    // would no longer report the recording as finished. Without a connection the prepared upload
    // waits in onEvent().
    if (m_porUploadRequested)
        beginPoweronUpload(connected);
}

// ------------------------------------------------------------ time and power

void TargetRecorders::onStep(uint32_t stepUs, bool connected)
{
    // Sampling goes on without a connection. At most one of the two calls takes samples, as
    // starting one recorder stops the other.
    recorderStep(stepUs);
    poweronStep(stepUs, connected);
}

// Sends the next part of an upload and returns false once nothing is left, which ends the loops in
// onEvent().
bool TargetRecorders::sendDataFrame(Upload& upload, uint8_t frameCode)
{
    if (upload.sent >= upload.data.size())
        return false;
    const size_t n = std::min(UPLOAD_FRAME_PAYLOAD, upload.data.size() - upload.sent);
    Bytes frame{CMD_VENDOR, frameCode};
    auto from = upload.data.begin() + static_cast<long>(upload.sent);
    frame.insert(frame.end(), from, from + static_cast<long>(n));
    // Fault switches of the triggered recorder's upload: frames lost on the
    // way, or a target that never sends its upload.
    const bool recorderFrame = frameCode == FRAME_RECORDER_DATA;
    if (recorderFrame && m_recUploadLost > 0)
        --m_recUploadLost;
    else if (!(recorderFrame && m_recUploadSilent))
        m_sink.sendUnasked(frame);
    // Lost and silenced frames count as sent too, so the upload moves on and the master finds a
    // gap instead of a delay.
    upload.sent += n;
    return true;
}

void TargetRecorders::onEvent(bool connected)
{
    if (!connected)
        return; // an upload waits while no master is connected
    if (m_recUpload.active) {
        Upload& u = m_recUpload;
        // Both counters are zero only before the first frame, so the announcement goes out once
        // per upload.
        if (u.sent == 0 && u.framesSinceStatus == 0)
            sendRecorderStatus(connected); // announces samples and size
        for (int i = 0; i < UPLOAD_FRAMES_PER_EVENT && sendDataFrame(u, FRAME_RECORDER_DATA); ++i) {
            // No periodic status follows the last data frame, because the closing status below
            // reports the end anyway.
            if (++u.framesSinceStatus % STATUS_EVERY_FRAMES == 0 && u.sent < u.data.size())
                sendRecorderStatus(connected);
        }
        if (u.framesSinceStatus == 0)
            u.framesSinceStatus = 1; // the announcement went out (empty upload)
        if (u.sent >= u.data.size()) {
            // The state is set before the status is built, so the closing frame reports the upload
            // as done.
            m_recState = REC_DONE;
            sendRecorderStatus(connected);
            u.active = false;
        }
    }
    // A held upload sends neither data nor status, but stays active until the master acknowledges
    // it or another action resets it.
    if (m_porUpload.active && !poweronUploadHeld(m_porUpload)) {
        Upload& u = m_porUpload;
        if (u.sent == 0 && u.framesSinceStatus == 0) {
            m_sink.sendUnasked(poweronStatusFrame()); // state 3: the upload begins
            u.framesSinceStatus = 1;
        }
        // The body is empty because sendDataFrame() in the condition does the work, up to the
        // number of frames allowed per event.
        for (int i = 0; i < UPLOAD_FRAMES_PER_EVENT && sendDataFrame(u, FRAME_POWERON_DATA); ++i) {
        }
        if (u.sent >= u.data.size()) {
            m_porState = POR_COMPLETE;
            m_sink.sendUnasked(poweronStatusFrame());
            u.active = false;
        }
    }
}

void TargetRecorders::powerOff()
{
    // RAM contents are gone; the power-on configuration lives in
    // non-volatile memory and stays.
    m_trigger.clear();
    // Makes onStartRecorder() refuse until new parameters arrive. With the variable list emptied
    // below, a start would otherwise divide by a sample size of 0.
    m_recParams = false;
    m_recVars.clear();
    m_recState = REC_IDLE;
    m_recRing.clear();
    m_recUpload = Upload{};
    m_porState = POR_IDLE;
    m_porData.clear();
    m_porUpload = Upload{};
    m_porOverwritten = false;
    m_porUploadRequested = false;
    m_porFromPowerOn = false;
}

void TargetRecorders::powerOn()
{
    // Without a stored configuration the recorder stays idle. The true argument later shows up as
    // flag 0x04 in the configuration answer.
    if (m_porConfigured)
        startPoweronRecording(true);
}

// ------------------------------------------------------------- control lines

std::string TargetRecorders::control(const std::vector<std::string>& args)
{
    char text[256];
    // The caller must pass at least one word; a missing second word becomes an empty string and
    // ends in the error answer.
    const std::string& what = args[0];
    const std::string sub = args.size() > 1 ? args[1] : std::string();
    // Handled before the word count check, because fault commands have three or four words.
    if (what == "por" && sub == "fault")
        return poweronFaultControl(args);
    if (args.size() != 2)
        return "ERR malformed command";
    if (what == "rec" && sub == "state") {
        std::snprintf(text, sizeof(text),
            "OK state=%u samples=%u period_us=%u pre=%u post=%u triggers=%u monitor_fired=%u", m_recState,
            m_recLastSamples, m_recPeriodUs, m_recPrePoints, m_recPostPoints, m_recTriggerCount, m_recMonitorFired);
        return text;
    }
    if (what == "rec" && sub == "silent") {
        // Holds back data and status frames of the triggered upload, while its state still
        // advances to done.
        m_recUploadSilent = true;
        return "OK";
    }
    if (what == "rec" && sub == "talk") {
        m_recUploadSilent = false;
        m_recUploadLost = 0;
        return "OK";
    }
    // A search limited to position 0 tests for the prefix: "lose12" drops the next 12 frames, and
    // "lose" without digits sets the count to 0.
    if (what == "rec" && sub.rfind("lose", 0) == 0) {
        // "lose<N>": the next N data frames of the upload are lost.
        m_recUploadLost = static_cast<uint32_t>(std::strtoul(sub.c_str() + 4, nullptr, 10));
        return "OK";
    }
    if (what == "rec" && sub == "dump")
        return "OK " + toHex(m_recLast);
    if (what == "por" && sub == "state") {
        const size_t sample = sampleBytes(m_porVars);
        std::snprintf(text, sizeof(text),
            "OK state=%u configured=%d samples=%zu period_us=%u duration_ms=%u storage=%u vars=%zu "
            "from_power_on=%d overwritten=%d",
            m_porState, m_porConfigured ? 1 : 0, sample ? m_porData.size() / sample : 0, m_porPeriodUs,
            m_porDurationMs, m_porStorage, m_porVars.size(), m_porFromPowerOn ? 1 : 0, m_porOverwritten ? 1 : 0);
        return text;
    }
    if (what == "por" && sub == "dump")
        return "OK " + toHex(m_porData);
    if (what == "por" && sub == "clear") {
        m_porConfigured = false;
        m_porVars.clear();
        m_porDurationMs = m_porPeriodUs = 0;
        m_porStorage = 0;
        return "OK";
    }
    if (what == "trig" && sub == "state") {
        // The last field evaluates the conditions at the moment of the query, even when the
        // trigger is disabled.
        std::snprintf(text, sizeof(text), "OK configured=%d enabled=%d variables=%zu conditions=%zu groups=%zu holds=%d",
            m_trigger.isConfigured() ? 1 : 0, m_trigger.isEnabled() ? 1 : 0, m_trigger.variableCount(),
            m_trigger.conditionCount(), m_trigger.groupCount(), m_trigger.evaluate() ? 1 : 0);
        return text;
    }
    if (what == "trig" && sub == "clear") {
        m_trigger.clear();
        return "OK";
    }
    return "ERR malformed command";
}

} // namespace targetsim
