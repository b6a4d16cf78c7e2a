/*
 * Simulates a UDS bootloader on a serial byte stream. feed collects incoming bytes and cuts them
 * into requests by the length each service implies; advance ends an open request after a silent
 * gap. handleRequest applies an injected fault if one matches, lets answer pass the request to its
 * service handler and queues the reply with a due time. advance later hands due output to the
 * host, so the caller must call it again by the time it returns. A download runs in a fixed order:
 * programming session, seed and key, erase, request download, transfer blocks, transfer exit, then
 * checksum or partition switch.
 */
#include "UdsBootloader.h"

#include "TextUtil.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace targetsim {

namespace {

// Services and codes of ISO 14229-1.
constexpr uint8_t SID_SESSION = 0x10;
constexpr uint8_t SID_RESET = 0x11;
constexpr uint8_t SID_READ_DID = 0x22;
constexpr uint8_t SID_SECURITY = 0x27;
constexpr uint8_t SID_ROUTINE = 0x31;
constexpr uint8_t SID_REQUEST_DOWNLOAD = 0x34;
constexpr uint8_t SID_TRANSFER_DATA = 0x36;
constexpr uint8_t SID_TRANSFER_EXIT = 0x37;
constexpr uint8_t SID_TESTER_PRESENT = 0x3E;
constexpr uint8_t NEGATIVE = 0x7F;
// Set in a subfunction byte, this asks for no positive response. The request still takes effect,
// and negative responses are still sent.
constexpr uint8_t SUPPRESS_BIT = 0x80;

constexpr uint8_t NRC_SERVICE_NOT_SUPPORTED = 0x11;
constexpr uint8_t NRC_SUBFUNCTION_NOT_SUPPORTED = 0x12;
constexpr uint8_t NRC_LENGTH = 0x13;
constexpr uint8_t NRC_CONDITIONS = 0x22;
constexpr uint8_t NRC_SEQUENCE = 0x24;
constexpr uint8_t NRC_OUT_OF_RANGE = 0x31;
constexpr uint8_t NRC_ACCESS_DENIED = 0x33;
constexpr uint8_t NRC_INVALID_KEY = 0x35;
constexpr uint8_t NRC_ATTEMPTS = 0x36;
constexpr uint8_t NRC_DOWNLOAD_NOT_ACCEPTED = 0x70;
constexpr uint8_t NRC_TRANSFER_SUSPENDED = 0x71;
constexpr uint8_t NRC_WRONG_COUNTER = 0x73;
// Not a final answer: it tells the tester to keep waiting for the real one.
constexpr uint8_t NRC_PENDING = 0x78;
constexpr uint8_t NRC_NOT_IN_SESSION = 0x7F;

constexpr uint16_t ROUTINE_ERASE = 0xFF00;
constexpr uint16_t ROUTINE_CHECKSUM = 0x0202;
constexpr uint16_t ROUTINE_PARTITION_SWITCH = 0xFF01;
constexpr uint16_t ROUTINE_ROLLBACK = 0x0201;
constexpr int MAX_FAILED_KEYS = 3;
constexpr int64_t DEFAULT_SPLIT_MS = 20;

Bytes negative(uint8_t sid, uint8_t nrc)
{
    return Bytes{NEGATIVE, sid, nrc};
}

bool startsWith(const Bytes& bytes, const Bytes& prefix)
{
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Removes the carriage return as well, so key files with Windows line ends parse the same way.
std::string trim(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t\r");
    size_t end = text.find_last_not_of(" \t\r");
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

} // namespace

// Bitwise CRC-32 with the reflected polynomial, an all-ones start value and a final inversion. The
// ASCII text "123456789" gives 0xCBF43926, and no data gives 0.
uint32_t crc32Of(const uint8_t* data, size_t length)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

UdsBootloader::UdsBootloader(BootloaderHost& host)
    : m_host(host)
    , m_random(static_cast<uint32_t>(::getpid()) * 2654435761u)
{
}

// Takes over the options and reads the key parameters from the algorithm1 section of an INI-style
// file. Without a key path it succeeds with no keys loaded, and onSecurity then refuses seed and
// key requests. The options are replaced even when the key file fails.
bool UdsBootloader::configure(const Options& options, std::string& error)
{
    m_options = options;
    m_keys = Keys();
    if (options.keysPath.empty())
        return true;
    std::ifstream in(options.keysPath);
    if (!in) {
        error = "cannot read the key file " + options.keysPath;
        return false;
    }
    std::string line, section;
    // One bit for each required entry, so 15 means that all four were seen. Repeating an entry
    // overwrites its value but cannot stand in for a missing one.
    int found = 0;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        size_t eq = line.find('=');
        uint64_t value = 0;
        // Lines from other sections and lines without a valid number are skipped. A required entry
        // lost this way shows up in the check of found below.
        if (section != "algorithm1" || eq == std::string::npos || !parseNumber(trim(line.substr(eq + 1)), value))
            continue;
        const std::string key = trim(line.substr(0, eq));
        // The seed has 16 bits, so a larger shift is ignored as if the entry were absent.
        if (key == "shift" && value <= 15) {
            m_keys.shift = static_cast<int>(value);
            found |= 1;
        } else if (key == "mask" && value <= 0xFFFF) {
            m_keys.mask = static_cast<uint16_t>(value);
            found |= 2;
        } else if (key == "addend" && value <= 0xFFFF) {
            m_keys.addend = static_cast<uint16_t>(value);
            found |= 4;
        } else if (key == "defaultKey" && value <= 0xFFFF) {
            m_keys.defaultKey = static_cast<uint16_t>(value);
            found |= 8;
        }
    }
    if (found != 15) {
        error = "the key file lacks algorithm1 shift, mask, addend or defaultKey: " + options.keysPath;
        return false;
    }
    // Set only after the completeness check, so onSecurity never computes with a partly read set.
    m_keys.loaded = true;
    return true;
}

// Starts a fresh bootloader run: default session, locked, nothing queued and no download open. The
// received image, its complete flag, the active partition, the faults and the counts survive.
// Since m_erased is cleared, another download needs a new erase.
void UdsBootloader::enter(int64_t nowUs)
{
    m_nowUs = nowUs;
    m_rx.clear();
    m_out.clear();
    m_session = Session::Default;
    m_unlocked = false;
    m_seedIssued = false;
    m_failedKeys = 0;
    m_downloading = false;
    m_erased = false;
}

// Ten bits go over the line per byte: start, eight data bits and stop. At 115200 baud, 100 bytes
// take 8680 microseconds. A baud of 0 turns pacing off.
int64_t UdsBootloader::lineTimeUs(size_t bytes) const
{
    return m_options.baud == 0 ? 0 : static_cast<int64_t>(bytes) * 10 * 1000000 / m_options.baud;
}

// Appends the bytes and handles every request that is complete by its length, so one call may
// produce several answers. What remains waits for more bytes or for the gap in advance.
void UdsBootloader::feed(const uint8_t* data, size_t length, int64_t nowUs)
{
    m_nowUs = nowUs;
    if (length == 0)
        return;
    m_rx.insert(m_rx.end(), data, data + length);
    m_lastByteUs = nowUs;
    // Models when the bytes would have finished arriving at the simulated baud rate. Bursts add
    // up, because each starts where the previous one ended; send uses the result as its earliest
    // start.
    m_rxDoneUs = std::max(m_rxDoneUs, nowUs) + lineTimeUs(length);
    for (;;) {
        // The length has to be worked out again after each handled request, since that request may
        // have changed the download state requestLength depends on.
        long need = requestLength(m_rx);
        if (need <= 0 || m_rx.size() < static_cast<size_t>(need))
            break;
        Bytes request(m_rx.begin(), m_rx.begin() + need);
        m_rx.erase(m_rx.begin(), m_rx.begin() + need);
        handleRequest(request);
    }
}

// The length a request's service implies (0: open, ended by the gap).
long UdsBootloader::requestLength(const Bytes& rx) const
{
    if (rx.empty())
        return 0;
    switch (rx[0]) {
    case SID_SESSION:
    case SID_RESET:
    case SID_TESTER_PRESENT:
        return 2;
    case SID_READ_DID:
        return 3;
    case SID_SECURITY:
        if (rx.size() < 2)
            return 0;
        // An odd subfunction asks for a seed and carries no data; an even one sends the key. 27 11
        // is complete at two bytes, 27 12 needs four.
        return (rx[1] & 1) ? 2 : 4; // algorithm 1: a two-byte key
    case SID_ROUTINE:
        return 4;
    case SID_TRANSFER_EXIT:
        return 1;
    case SID_REQUEST_DOWNLOAD:
        if (rx.size() < 3)
            return 0;
        // The two nibbles of the format byte give the widths of the size and address fields. For
        // 0x44 the request has 3 + 4 + 4 = 11 bytes.
        return 3 + (rx[2] & 0x0F) + (rx[2] >> 4);
    case SID_TRANSFER_DATA: {
        if (!m_downloading || rx.size() < 2)
            return 0;
        // A repeat has to be recognised by its counter, because its length follows the block
        // already stored and not the bytes still missing.
        if (m_lastCounter >= 0 && rx[1] == m_lastCounter && rx[1] != m_expectedCounter)
            return static_cast<long>(2 + m_lastBlockLength); // a repeated block
        const size_t remaining = m_downloadSize - m_image.size();
        // The block limit includes the service and counter bytes. With a limit of 130 and 300
        // bytes to load, the data comes as 128, 128 and 44 bytes, and the last request is complete
        // at 46.
        const size_t full = std::min<size_t>(m_options.maxBlockLength - 2, remaining);
        // A tester may send less than a full block. Such a request stays open and is ended by the
        // gap.
        return rx.size() >= 2 + full ? static_cast<long>(2 + full) : 0;
    }
    default:
        return 0;
    }
}

// Ends an open request once the line has been silent for the gap, then releases all output that is
// due. Returns the time of the next event, or INT64_MAX when there is nothing to wait for.
int64_t UdsBootloader::advance(int64_t nowUs)
{
    m_nowUs = nowUs;
    if (!m_rx.empty() && nowUs - m_lastByteUs >= m_options.gapUs) {
        Bytes request;
        // The swap empties m_rx, so the bytes are handled once and the gap timer stops until new
        // ones arrive.
        request.swap(m_rx);
        handleRequest(request);
    }
    // Looking at the front alone is enough, because sendAt keeps the due times in ascending order.
    while (!m_out.empty() && m_out.front().dueUs <= nowUs) {
        Out out = m_out.front();
        m_out.pop_front();
        if (out.kind == OutKind::Bytes) {
            m_host.writeLine(out.bytes);
        } else if (out.kind == OutKind::HangUp) {
            // Hanging up or leaving ends the conversation, so anything queued behind it is
            // dropped.
            m_out.clear();
            m_host.hangUp();
            return INT64_MAX;
        } else {
            m_out.clear();
            m_host.leaveBootloader();
            return INT64_MAX;
        }
    }
    int64_t next = INT64_MAX;
    if (!m_rx.empty())
        next = m_lastByteUs + m_options.gapUs;
    if (!m_out.empty())
        next = std::min(next, m_out.front().dueUs);
    return next;
}

void UdsBootloader::sendAt(int64_t dueUs, OutKind kind, const Bytes& bytes)
{
    // Answers leave in order: none overtakes one held back.
    if (!m_out.empty())
        dueUs = std::max(dueUs, m_out.back().dueUs);
    m_out.push_back(Out{dueUs, kind, bytes});
}

// The due time is when the last byte would have left the line: the request has to be fully
// received, then comes extraUs, then the answer's own line time. The bytes are handed over in one
// piece at that moment.
void UdsBootloader::send(const Bytes& bytes, int64_t extraUs)
{
    const int64_t start = std::max(m_nowUs, m_rxDoneUs) + extraUs;
    sendAt(start + lineTimeUs(bytes.size()), OutKind::Bytes, bytes);
}

// Picks the first active fault whose prefix matches and which is past its skip count. An empty
// prefix matches every request. A fault that is still skipping counts the match and lets later
// faults have their turn.
UdsBootloader::Fault UdsBootloader::takeFault(const Bytes& request)
{
    for (size_t i = 0; i < m_faults.size(); ++i) {
        Fault& fault = m_faults[i];
        if (fault.action == Action::None || !startsWith(request, fault.prefix))
            continue;
        uint64_t& matches = m_faultMatches[i];
        ++matches;
        if (matches <= fault.skip)
            continue;
        Fault taken = fault;
        // With skip 1 and times 2, the first match passes, the second and third are taken, and the
        // third switches the fault off. A times of 0 never runs out. The used-up entry stays in
        // the list, so its index still fits m_faultMatches.
        if (fault.times > 0 && matches - fault.skip >= fault.times)
            fault.action = Action::None; // used up
        return taken;
    }
    return Fault();
}

void UdsBootloader::handleRequest(const Bytes& request)
{
    if (request.empty())
        return;
    ++m_requests;
    const uint8_t sid = request[0];
    const Fault fault = takeFault(request);
    const Action action = fault.action;
    // These actions return before answer is called, so the request changes no download, session or
    // security state. The remaining ones process it normally and alter only what goes out and
    // when.
    switch (action) {
    case Action::Nrc: send(negative(sid, fault.nrc)); return;
    case Action::Silent: return;
    case Action::PendingSilent: send(negative(sid, NRC_PENDING)); return;
    // Queued rather than done at once, so answers already waiting still go out first.
    case Action::HangUp: sendAt(m_nowUs, OutKind::HangUp); return;
    case Action::Reset: sendAt(m_nowUs, OutKind::Leave); return;
    default: break;
    }
    bool leaveAfter = false;
    Bytes reply = answer(request, leaveAfter);
    const int64_t ms = fault.ms * 1000;
    // The tester gets the pending response straight away and the real answer the given number of
    // milliseconds later.
    if (action == Action::Pending) {
        send(negative(sid, NRC_PENDING));
        if (!reply.empty())
            send(reply, ms);
    } else if (action == Action::Delay) {
        if (!reply.empty())
            send(reply, ms);
    } else if (action == Action::Stray || action == Action::Unasked) {
        send(fault.bytes);
        if (!reply.empty())
            send(reply);
    } else if (action == Action::Split && reply.size() > 1) {
        const size_t half = reply.size() / 2;
        send(Bytes(reply.begin(), reply.begin() + static_cast<long>(half)));
        send(Bytes(reply.begin() + static_cast<long>(half), reply.end()), (ms > 0 ? ms : DEFAULT_SPLIT_MS * 1000));
    } else if (!reply.empty()) {
        send(reply);
    }
    if (leaveAfter)
        sendAt(m_out.empty() ? m_nowUs : m_out.back().dueUs, OutKind::Leave);
}

Bytes UdsBootloader::answer(const Bytes& r, bool& leaveAfter)
{
    const uint8_t sid = r[0];
    const bool needsProgramming = sid == SID_SECURITY || sid == SID_ROUTINE || sid == SID_REQUEST_DOWNLOAD
                                  || sid == SID_TRANSFER_DATA || sid == SID_TRANSFER_EXIT;
    // The session is checked before length and content, so even a malformed request for these
    // services gets this code outside the programming session.
    if (needsProgramming && m_session != Session::Programming)
        return negative(sid, NRC_NOT_IN_SESSION);
    switch (sid) {
    case SID_SESSION: return onSession(r);
    case SID_RESET: return onReset(r, leaveAfter);
    case SID_SECURITY: return onSecurity(r);
    case SID_ROUTINE: return onRoutine(r);
    case SID_REQUEST_DOWNLOAD: return onRequestDownload(r);
    case SID_TRANSFER_DATA: return onTransferData(r);
    case SID_TRANSFER_EXIT: return onTransferExit(r);
    case SID_READ_DID: return onReadIdentifier(r);
    case SID_TESTER_PRESENT:
        if (r.size() != 2)
            return negative(sid, NRC_LENGTH);
        if ((r[1] & 0x7F) != 0)
            return negative(sid, NRC_SUBFUNCTION_NOT_SUPPORTED);
        return (r[1] & SUPPRESS_BIT) ? Bytes() : Bytes{0x7E, 0x00};
    default:
        return negative(sid, NRC_SERVICE_NOT_SUPPORTED);
    }
}

Bytes UdsBootloader::onSession(const Bytes& r)
{
    if (r.size() != 2)
        return negative(r[0], NRC_LENGTH);
    const uint8_t type = r[1] & 0x7F;
    if (type < 1 || type > 3)
        return negative(r[0], NRC_SUBFUNCTION_NOT_SUPPORTED);
    // The cast relies on the Session values being the subfunction numbers. Asking for the
    // programming session while already in it keeps the unlock and a running download.
    m_session = static_cast<Session>(type);
    if (m_session != Session::Programming) {
        // Leaving programming locks the bootloader and ends a download.
        m_unlocked = false;
        m_seedIssued = false;
        m_downloading = false;
    }
    if (r[1] & SUPPRESS_BIT)
        return Bytes();
    // P2server_max 50 ms, P2*server_max 5000 ms (in 10 ms units).
    return Bytes{0x50, type, 0x00, 0x32, 0x01, 0xF4};
}

Bytes UdsBootloader::onReset(const Bytes& r, bool& leaveAfter)
{
    if (r.size() != 2)
        return negative(r[0], NRC_LENGTH);
    if ((r[1] & 0x7F) != 0x01)
        return negative(r[0], NRC_SUBFUNCTION_NOT_SUPPORTED);
    // Only requests the exit; handleRequest queues it even when the positive response is
    // suppressed.
    leaveAfter = true;
    return (r[1] & SUPPRESS_BIT) ? Bytes() : Bytes{0x51, 0x01};
}

// The intermediate result can be negative and the cast wraps it to 16 bits. For seed 0x1234 with
// shift 4, mask 0x00FF and addend 1: 0x0123 - 0x12CB + 1 is -0x11A7, which becomes 0xEE59.
uint16_t UdsBootloader::expectedKey(uint16_t seed) const
{
    return static_cast<uint16_t>((seed >> m_keys.shift) - (seed ^ m_keys.mask) + m_keys.addend);
}

Bytes UdsBootloader::onSecurity(const Bytes& r)
{
    if (r.size() < 2)
        return negative(r[0], NRC_LENGTH);
    const uint8_t sub = r[1];
    if (sub != 0x11 && sub != 0x12)
        return negative(r[0], NRC_SUBFUNCTION_NOT_SUPPORTED);
    if (!m_keys.loaded)
        return negative(r[0], NRC_CONDITIONS);
    if (sub == 0x11) {
        if (r.size() != 2)
            return negative(r[0], NRC_LENGTH);
        if (m_unlocked)
            return Bytes{0x67, 0x11, 0x00, 0x00}; // unlocked already
        // A zero seed in the answer tells the tester that it is already unlocked, so a real seed
        // must never be zero.
        do {
            m_seed = static_cast<uint16_t>(m_random());
        } while (m_seed == 0);
        m_seedIssued = true;
        return Bytes{0x67, 0x11, static_cast<uint8_t>(m_seed >> 8), static_cast<uint8_t>(m_seed & 0xFF)};
    }
    if (r.size() != 4)
        return negative(r[0], NRC_LENGTH);
    if (!m_seedIssued)
        return negative(r[0], NRC_SEQUENCE);
    // A seed is good for one attempt. It is spent before the comparison, so after a wrong key the
    // tester has to ask for a new one or gets a sequence error.
    m_seedIssued = false;
    const uint16_t key = static_cast<uint16_t>((r[2] << 8) | r[3]);
    if (key != expectedKey(m_seed)) {
        // The first two wrong keys in a row answer 0x35, the third answers 0x36 and the count
        // starts again from zero.
        if (++m_failedKeys >= MAX_FAILED_KEYS) {
            m_failedKeys = 0;
            return negative(r[0], NRC_ATTEMPTS);
        }
        return negative(r[0], NRC_INVALID_KEY);
    }
    m_failedKeys = 0;
    m_unlocked = true;
    return Bytes{0x67, 0x12};
}

Bytes UdsBootloader::onRoutine(const Bytes& r)
{
    if (r.size() != 4)
        return negative(r[0], NRC_LENGTH);
    if (r[1] != 0x01)
        return negative(r[0], NRC_SUBFUNCTION_NOT_SUPPORTED);
    const uint16_t routine = static_cast<uint16_t>((r[2] << 8) | r[3]);
    const Bytes echo{0x71, r[1], r[2], r[3]};
    // An unknown routine is reported before the unlock is checked, so a locked tester sees out of
    // range for it and access denied for a known one.
    if (routine != ROUTINE_ERASE && routine != ROUTINE_CHECKSUM && routine != ROUTINE_PARTITION_SWITCH
        && routine != ROUTINE_ROLLBACK)
        return negative(r[0], NRC_OUT_OF_RANGE);
    if (!m_unlocked)
        return negative(r[0], NRC_ACCESS_DENIED);
    switch (routine) {
    // Erasing discards the image, ends a running download and permits one new download request.
    case ROUTINE_ERASE:
        m_image.clear();
        m_imageComplete = false;
        m_downloading = false;
        m_erased = true;
        m_blockLog.clear();
        return echo;
    case ROUTINE_CHECKSUM: {
        if (!m_imageComplete)
            return negative(r[0], NRC_SEQUENCE);
        const uint32_t crc = crc32Of(m_image.data(), m_image.size());
        Bytes reply = echo;
        // The checksum follows the echo with its highest byte first, so 0xCBF43926 is sent as CB
        // F4 39 26.
        for (int shift = 24; shift >= 0; shift -= 8)
            reply.push_back(static_cast<uint8_t>(crc >> shift));
        return reply;
    }
    case ROUTINE_PARTITION_SWITCH:
        if (!m_imageComplete)
            return negative(r[0], NRC_SEQUENCE);
        m_activePartition = m_activePartition == 'A' ? 'B' : 'A';
        return echo;
    default: // rollback
        // Unlike the partition switch, this needs no complete image.
        m_activePartition = m_activePartition == 'A' ? 'B' : 'A';
        return echo;
    }
}

Bytes UdsBootloader::onRequestDownload(const Bytes& r)
{
    if (!m_unlocked)
        return negative(r[0], NRC_ACCESS_DENIED);
    if (r.size() < 3 || r.size() != static_cast<size_t>(3 + (r[2] & 0x0F) + (r[2] >> 4)))
        return negative(r[0], NRC_LENGTH);
    // Accepting only 0x44 also fixes the request at 11 bytes, which the reads of r[7] to r[10]
    // below depend on.
    if (r[1] != 0x00 || r[2] != 0x44)
        return negative(r[0], NRC_OUT_OF_RANGE); // no compression or encryption; 4-byte address and size
    if (!m_erased || m_downloading)
        return negative(r[0], NRC_CONDITIONS);
    const uint32_t size = static_cast<uint32_t>((r[7] << 24) | (r[8] << 16) | (r[9] << 8) | r[10]);
    if (size == 0 || size > m_options.capacity)
        return negative(r[0], NRC_DOWNLOAD_NOT_ACCEPTED);
    m_downloading = true;
    // The erase is used up here, so each further download has to be preceded by its own.
    m_erased = false;
    m_downloadSize = size;
    m_image.clear();
    m_imageComplete = false;
    m_expectedCounter = 1;
    // No byte value equals -1, so the first block cannot be mistaken for a repeat.
    m_lastCounter = -1;
    m_lastBlockLength = 0;
    m_blockLog.clear();
    const uint32_t max = m_options.maxBlockLength;
    // The high nibble of 0x20 says that the block limit follows in two bytes. The limit covers the
    // whole transfer request, so the data per block is two bytes less.
    return Bytes{0x74, 0x20, static_cast<uint8_t>(max >> 8), static_cast<uint8_t>(max & 0xFF)};
}

Bytes UdsBootloader::onTransferData(const Bytes& r)
{
    if (!m_downloading)
        return negative(r[0], NRC_SEQUENCE);
    // At least one data byte must follow the service and counter bytes.
    if (r.size() < 3 || r.size() > m_options.maxBlockLength)
        return negative(r[0], NRC_LENGTH);
    const uint8_t counter = r[1];
    const size_t length = r.size() - 2;
    if (counter != m_expectedCounter) {
        if (static_cast<int>(counter) == m_lastCounter && length == m_lastBlockLength)
            return Bytes{0x76, counter}; // the answer got lost: acknowledged again, not written twice
        return negative(r[0], NRC_WRONG_COUNTER);
    }
    // A block that would exceed the announced size is refused whole. With 256 of 300 bytes
    // received, 64 more would make 320, so nothing is stored and the expected counter stays the
    // same.
    if (m_image.size() + length > m_downloadSize)
        return negative(r[0], NRC_TRANSFER_SUSPENDED);
    m_image.insert(m_image.end(), r.begin() + 2, r.end());
    m_lastCounter = counter;
    m_lastBlockLength = length;
    m_blockLog.push_back(counter);
    // This bootloader's counter runs 1..255, then 1 again.
    m_expectedCounter = counter == 255 ? 1 : static_cast<uint8_t>(counter + 1);
    return Bytes{0x76, counter};
}

Bytes UdsBootloader::onTransferExit(const Bytes& r)
{
    if (r.size() != 1)
        return negative(r[0], NRC_LENGTH);
    // An early exit is refused without closing the download, so the tester can still send the
    // missing blocks.
    if (!m_downloading || m_image.size() != m_downloadSize)
        return negative(r[0], NRC_SEQUENCE);
    m_downloading = false;
    m_imageComplete = true;
    if (!storeImage(m_lastStoreError))
        return negative(r[0], 0x72); // general programming failure
    return Bytes{0x77};
}

// Writes to a temporary name and renames it afterwards, so the image path does not show a
// half-written file. With no path set, the image stays in memory and this counts as success.
bool UdsBootloader::storeImage(std::string& error)
{
    if (m_options.imagePath.empty())
        return true;
    const std::string temp = m_options.imagePath + ".part";
    FILE* file = std::fopen(temp.c_str(), "wb");
    if (!file) {
        error = "cannot write " + temp;
        return false;
    }
    const bool ok = std::fwrite(m_image.data(), 1, m_image.size(), file) == m_image.size();
    // Closed whether or not the write succeeded, and checked because buffered data may fail to
    // reach the disk only at this point.
    const bool closed = std::fclose(file) == 0;
    if (!ok || !closed || std::rename(temp.c_str(), m_options.imagePath.c_str()) != 0) {
        std::remove(temp.c_str());
        error = "cannot store the image in " + m_options.imagePath;
        return false;
    }
    ++m_imageWrites;
    return true;
}

// Works in every session and without an unlock. The answer echoes the identifier and ends the text
// with a zero byte: with partition A active, F182 gives 62 F1 82 41 00.
Bytes UdsBootloader::onReadIdentifier(const Bytes& r)
{
    if (r.size() != 3)
        return negative(r[0], NRC_LENGTH);
    const uint16_t did = static_cast<uint16_t>((r[1] << 8) | r[2]);
    std::string text;
    switch (did) {
    case 0xF180: text = "KSBL 1.2.0"; break;                       // bootloader version
    case 0xF181: text = "KSAPP 3.4.1"; break;                      // application version
    case 0xF182: text = std::string(1, m_activePartition); break;  // active partition
    case 0xF183: text = m_imageComplete ? "VALID" : "EMPTY"; break; // state of the other partition
    default: return negative(r[0], NRC_OUT_OF_RANGE);
    }
    Bytes reply{0x62, r[1], r[2]};
    reply.insert(reply.end(), text.begin(), text.end());
    reply.push_back(0x00);
    return reply;
}

std::string UdsBootloader::state() const
{
    char text[512];
    // Covers whatever has been received so far, so during a download it changes with every stored
    // block.
    const uint32_t crc = crc32Of(m_image.data(), m_image.size());
    std::snprintf(text, sizeof(text),
                  "session=%d unlocked=%d erased=%d downloading=%d received=%zu expected=%u complete=%d crc=0x%08x "
                  "blocks=%zu requests=%" PRIu64 " image_writes=%" PRIu64 " partition=%c pending_rx=%zu",
                  static_cast<int>(m_session), m_unlocked ? 1 : 0, m_erased ? 1 : 0, m_downloading ? 1 : 0, m_image.size(),
                  m_downloadSize, m_imageComplete ? 1 : 0, crc, m_blockLog.size(), m_requests, m_imageWrites,
                  m_activePartition, m_rx.size());
    return text;
}

// Builds a fault from the command words and adds it only when everything has parsed. "fault 3601
// nrc 73 skip 1 times 2" answers 7F 36 73 to the second and third requests that begin with 36 01.
std::string UdsBootloader::parseFault(const std::vector<std::string>& args)
{
    // fault PREFIX|any ACTION [ARG] [skip N] [times N]
    if (args.size() < 3)
        return "ERR usage: boot fault PREFIX|any ACTION [ARG] [skip N] [times N]";
    Fault fault;
    // "any" leaves the prefix empty. An empty prefix given as hex is refused, because it would
    // also match every request.
    if (args[1] != "any" && (!fromHex(args[1], fault.prefix) || fault.prefix.empty()))
        return "ERR bad request prefix";
    const std::string& action = args[2];
    size_t next = 3;
    uint64_t value = 0;
    auto numberArg = [&](bool hex) {
        if (next >= args.size())
            return false;
        bool ok = hex ? parseHexByte(args[next], value) : parseNumber(args[next], value);
        // Moves on only after a valid number, so a word that is not one can still be read as an
        // option.
        if (ok)
            ++next;
        return ok;
    };
    if (action == "nrc") {
        if (!numberArg(true))
            return "ERR nrc needs a code";
        fault.action = Action::Nrc;
        fault.nrc = static_cast<uint8_t>(value);
    } else if (action == "pending" || action == "delay" || action == "split") {
        // The time is optional for split. In "split skip 1" the word skip fails as a number, value
        // stays 0 and handleRequest falls back to its default pause.
        if (!numberArg(false) && action != "split")
            return "ERR " + action + " needs milliseconds";
        fault.ms = static_cast<int64_t>(value);
        fault.action = action == "pending" ? Action::Pending : action == "delay" ? Action::Delay : Action::Split;
    } else if (action == "stray" || action == "unasked") {
        if (next >= args.size() || !fromHex(args[next], fault.bytes) || fault.bytes.empty())
            return "ERR " + action + " needs hex bytes";
        ++next;
        fault.action = action == "stray" ? Action::Stray : Action::Unasked;
    } else if (action == "pendingsilent") {
        fault.action = Action::PendingSilent;
    } else if (action == "silent") {
        fault.action = Action::Silent;
    } else if (action == "hangup") {
        fault.action = Action::HangUp;
    } else if (action == "reset") {
        fault.action = Action::Reset;
    } else {
        return "ERR unknown action " + action;
    }
    // Options come as name and number pairs in either order; a repeated one overwrites the earlier
    // value.
    while (next < args.size()) {
        if (next + 1 >= args.size() || !parseNumber(args[next + 1], value))
            return "ERR bad option " + args[next];
        if (args[next] == "skip")
            fault.skip = value;
        else if (args[next] == "times")
            fault.times = value;
        else
            return "ERR bad option " + args[next];
        next += 2;
    }
    m_faults.push_back(fault);
    // Both vectors grow together, since takeFault uses one index for the two.
    m_faultMatches.push_back(0);
    return "OK";
}

// Carries out one test command and answers with text starting with OK or ERR. A setting with a
// wrong argument count or a value out of range matches no branch and ends at the last line, with
// the old value kept.
std::string UdsBootloader::control(const std::vector<std::string>& args)
{
    uint64_t value = 0;
    if (args.empty())
        return "ERR boot needs a command";
    const std::string& cmd = args[0];
    if (cmd == "state")
        return "OK " + state();
    if (cmd == "blocks") {
        // After three blocks this reads "OK n=3 c=1,2,3". Repeats that were only acknowledged do
        // not appear.
        std::string text = "OK n=" + std::to_string(m_blockLog.size()) + " c=";
        for (size_t i = 0; i < m_blockLog.size(); ++i)
            text += (i ? "," : "") + std::to_string(m_blockLog[i]);
        return text;
    }
    if (cmd == "fault" && args.size() == 2 && args[1] == "clear") {
        m_faults.clear();
        m_faultMatches.clear();
        return "OK";
    }
    if (cmd == "fault")
        return parseFault(args);
    if (cmd == "pace" && args.size() == 2 && parseNumber(args[1], value) && value <= 20000000) {
        m_options.baud = static_cast<uint32_t>(value);
        return "OK";
    }
    // Given in milliseconds and kept in microseconds. It must be at least 1, or advance would end
    // an open request without any silence.
    if (cmd == "gap" && args.size() == 2 && parseNumber(args[1], value) && value >= 1 && value <= 10000) {
        m_options.gapUs = static_cast<int64_t>(value) * 1000;
        return "OK";
    }
    // Three bytes leave room for service, counter and one data byte, and keep the subtraction in
    // requestLength above zero. The upper bound is what the two-byte field in the download answer
    // can hold.
    if (cmd == "maxblock" && args.size() == 2 && parseNumber(args[1], value) && value >= 3 && value <= 0xFFFF) {
        m_options.maxBlockLength = static_cast<uint32_t>(value);
        return "OK";
    }
    return "ERR unknown or malformed boot command";
}

} // namespace targetsim
