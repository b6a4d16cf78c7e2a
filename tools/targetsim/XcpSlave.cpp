/*
 * Executes XCP command packets against simulated target memory and sends DAQ packets when events
 * occur. handleCommand dispatches on the first byte to one handler per command, and each handler
 * checks length, then sequence or range, before it changes state and answers through the sink.
 * Measurement is set up in a fixed order: free, allocate lists, ODTs and entries, set the pointer,
 * write entries, set the mode, start. After that onEvent, called from outside, samples memory for
 * the started lists. The allocation stage, the write pointer and the list table are shared by
 * these handlers and must change together.
 */
#include "XcpSlave.h"

#include "ByteOrder.h"
#include "TargetMemory.h"

#include <algorithm>

namespace targetsim {

namespace xcp {
// Puts the response identifier in front of the data, so empty data gives the one-byte packet that
// serves as a plain acknowledgement.
Bytes positive(const Bytes& data)
{
    Bytes packet{PID_RES};
    packet.insert(packet.end(), data.begin(), data.end());
    return packet;
}

Bytes error(uint8_t code)
{
    return Bytes{PID_ERR, code};
}
} // namespace xcp

using namespace xcp;

XcpSlave::XcpSlave(PacketSink& sink)
    : m_sink(sink)
{
}

// Clears the connection, the memory pointer and the DAQ setup, but leaves the counters and the
// behaviour switches (stop linger, status bit, stop-all rule) as configured, so they survive a
// simulated restart.
void XcpSlave::reset()
{
    m_connected = false;
    m_testMode = false;
    m_restartRequested = false;
    m_mta = 0;
    m_lists.clear();
    m_stage = AllocStage::Freed;
    m_ptrValid = false;
}

// Lists that only send their remaining cycles after a stop do not count as running here.
bool XcpSlave::isDaqRunning() const
{
    for (const DaqList& list : m_lists) {
        if (list.running)
            return true;
    }
    return false;
}

// Reading the request clears it, so one bootloader command leads to one restart however often the
// owner polls.
bool XcpSlave::takeRestartRequest()
{
    bool requested = m_restartRequested;
    m_restartRequested = false;
    return requested;
}

void XcpSlave::answer(const Bytes& packet)
{
    m_sink.sendAnswer(packet);
}

void XcpSlave::answerError(uint8_t code)
{
    m_sink.sendAnswer(error(code));
}

void XcpSlave::handleCommand(const Bytes& p)
{
    if (p.empty())
        return;
    const uint8_t cmd = p[0];
    // Like any XCP slave, the target ignores everything but CONNECT until a
    // master has connected.
    if (!m_connected && cmd != CMD_CONNECT) {
        // No answer goes out, so the master sees a timeout; only the counter shows that the
        // command arrived.
        ++m_ignored;
        return;
    }
    switch (cmd) {
    case CMD_CONNECT: onConnect(p); break;
    case CMD_DISCONNECT:
        // Stopping goes through stopList, so a configured linger still applies and packets may
        // follow the DISCONNECT answer.
        for (DaqList& list : m_lists)
            stopList(list);
        m_connected = false;
        m_testMode = false;
        answer(positive());
        break;
    case CMD_GET_STATUS: onGetStatus(); break;
    // SYNCH is answered with an error packet by design of the protocol; the master takes this code
    // as proof that both sides are in step again.
    case CMD_SYNCH: answerError(ERR_CMD_SYNCH); break;
    case CMD_SET_MTA: onSetMta(p); break;
    case CMD_UPLOAD: onUpload(p); break;
    case CMD_SHORT_UPLOAD: onShortUpload(p); break;
    case CMD_USER: onUserCommand(p); break;
    case CMD_DOWNLOAD: onDownload(p); break;
    case CMD_FREE_DAQ: onFreeDaq(); break;
    case CMD_ALLOC_DAQ: onAllocDaq(p); break;
    case CMD_ALLOC_ODT: onAllocOdt(p); break;
    case CMD_ALLOC_ODT_ENTRY: onAllocOdtEntry(p); break;
    case CMD_SET_DAQ_PTR: onSetDaqPtr(p); break;
    case CMD_WRITE_DAQ: onWriteDaq(p); break;
    case CMD_SET_DAQ_LIST_MODE: onSetDaqListMode(p); break;
    case CMD_START_STOP_DAQ_LIST: onStartStopDaqList(p); break;
    case CMD_START_STOP_SYNCH: onStartStopSynch(p); break;
    case CMD_VENDOR:
        if (m_vendor)
            m_vendor->handleVendorCommand(p);
        else
            answerError(ERR_CMD_UNKNOWN);
        break;
    default: answerError(ERR_CMD_UNKNOWN); break;
    }
}

void XcpSlave::onConnect(const Bytes& p)
{
    // The master of this system takes exactly one byte as the positive answer
    // to every command without data, CONNECT included.
    m_connected = true;
    answer(positive());
}

void XcpSlave::onGetStatus()
{
    // 0x40 is the DAQ-running bit of the session status; the switch can hold it at zero while
    // lists run.
    uint8_t session = isDaqRunning() && m_statusDaqBitKept ? 0x40 : 0x00;
    answer(positive({session, 0x00, 0x00, 0x00, 0x00}));
}

void XcpSlave::onSetMta(const Bytes& p)
{
    if (p.size() < 8)
        return answerError(ERR_CMD_SYNTAX);
    if (p[3] != 0)
        return answerError(ERR_OUT_OF_RANGE); // only address extension 0 exists
    m_mta = readLe32(&p[4]);
    answer(positive());
}

void XcpSlave::onShortUpload(const Bytes& p)
{
    if (p.size() < 8)
        return answerError(ERR_CMD_SYNTAX);
    const uint8_t size = p[1];
    // The answer spends one byte on its identifier, so at most 7 data bytes fit into an 8-byte
    // packet.
    if (size == 0 || size > MAX_CTO - 1 || p[3] != 0)
        return answerError(ERR_OUT_OF_RANGE);
    const uint32_t address = readLe32(&p[4]);
    Bytes data(size);
    if (!TargetMemory::read(address, data.data(), size))
        return answerError(ERR_ACCESS_DENIED);
    // The pointer ends up behind the block just read, so a following UPLOAD continues there: 4
    // bytes from 0x1000 leave it at 0x1004.
    m_mta = address + size;
    answer(positive(data));
}

void XcpSlave::onUpload(const Bytes& p)
{
    if (p.size() < 2)
        return answerError(ERR_CMD_SYNTAX);
    const uint8_t size = p[1];
    if (size == 0 || size > MAX_CTO - 1)
        return answerError(ERR_OUT_OF_RANGE);
    Bytes data(size);
    if (!TargetMemory::read(m_mta, data.data(), size))
        return answerError(ERR_ACCESS_DENIED);
    // Moves only after a successful read; a refused UPLOAD leaves the pointer where it was and can
    // be repeated.
    m_mta += size;
    answer(positive(data));
}

void XcpSlave::onDownload(const Bytes& p)
{
    if (p.size() < 2)
        return answerError(ERR_CMD_SYNTAX);
    const uint8_t size = p[1];
    // Command code and size take two bytes of the packet, which leaves at most 6 for data.
    if (size == 0 || size > MAX_CTO - 2)
        return answerError(ERR_OUT_OF_RANGE);
    // The size byte is checked against the bytes received before the data is touched: size 4 needs
    // a packet of at least 6 bytes.
    if (p.size() < 2u + size)
        return answerError(ERR_CMD_SYNTAX);
    if (!TargetMemory::write(m_mta, &p[2], size))
        return answerError(ERR_ACCESS_DENIED);
    m_mta += size;
    answer(positive());
}

void XcpSlave::onUserCommand(const Bytes& p)
{
    if (p.size() < 2)
        return answerError(ERR_CMD_SYNTAX);
    switch (p[1]) {
    case USER_TEST_MODE_START: m_testMode = true; break;
    case USER_TEST_MODE_STOP: m_testMode = false; break;
    case USER_ENTER_BOOTLOADER:
        // The target restarts; the owner performs the restart after the answer.
        m_restartRequested = true;
        break;
    default: return answerError(ERR_OUT_OF_RANGE);
    }
    answer(positive());
}

// The write pointer has to be invalidated along with the lists, because onWriteDaq indexes the
// tables with it and checks only that flag and the entry number.
void XcpSlave::onFreeDaq()
{
    m_lists.clear();
    m_stage = AllocStage::Freed;
    m_ptrValid = false;
    answer(positive());
}

size_t XcpSlave::totalOdts() const
{
    size_t total = 0;
    for (const DaqList& list : m_lists)
        total += list.odts.size();
    return total;
}

void XcpSlave::onAllocDaq(const Bytes& p)
{
    if (p.size() < 4)
        return answerError(ERR_CMD_SYNTAX);
    // Lists can be allocated once per FREE_DAQ; another attempt is a sequence error, even if the
    // first one asked for zero lists.
    if (m_stage != AllocStage::Freed)
        return answerError(ERR_SEQUENCE);
    const uint16_t count = readLe16(&p[2]);
    if (count > MAX_DAQ_LISTS)
        return answerError(ERR_MEMORY_OVERFLOW);
    m_lists.assign(count, DaqList{});
    m_stage = AllocStage::DaqAllocated;
    answer(positive());
}

void XcpSlave::onAllocOdt(const Bytes& p)
{
    if (p.size() < 5)
        return answerError(ERR_CMD_SYNTAX);
    // Once any entries have been allocated, no more ODTs can be added.
    if (m_stage != AllocStage::DaqAllocated && m_stage != AllocStage::OdtAllocated)
        return answerError(ERR_SEQUENCE);
    const uint16_t listNumber = readLe16(&p[2]);
    const uint8_t count = p[4];
    if (listNumber >= m_lists.size())
        return answerError(ERR_OUT_OF_RANGE);
    DaqList& list = m_lists[listNumber];
    // A list receives its ODTs in a single command; it cannot be extended later.
    if (!list.odts.empty())
        return answerError(ERR_SEQUENCE);
    if (totalOdts() + count > MAX_ODTS)
        return answerError(ERR_MEMORY_OVERFLOW);
    list.odts.assign(count, Odt{});
    // Packet identifiers are numbered across all lists in list order.
    uint8_t pid = 0;
    // All lists are renumbered, since they may be allocated in any order. Lists with 3, 2 and 4
    // ODTs start at 0, 3 and 5. MAX_ODTS keeps the sum within the 8-bit identifier.
    for (DaqList& l : m_lists) {
        l.firstPid = pid;
        pid = static_cast<uint8_t>(pid + l.odts.size());
    }
    m_stage = AllocStage::OdtAllocated;
    answer(positive());
}

void XcpSlave::onAllocOdtEntry(const Bytes& p)
{
    if (p.size() < 6)
        return answerError(ERR_CMD_SYNTAX);
    if (m_stage != AllocStage::OdtAllocated && m_stage != AllocStage::EntryAllocated)
        return answerError(ERR_SEQUENCE);
    const uint16_t listNumber = readLe16(&p[2]);
    const uint8_t odtNumber = p[4];
    const uint8_t count = p[5];
    // The list number is tested first, so the ODT lookup on its right never indexes a list that
    // does not exist.
    if (listNumber >= m_lists.size() || odtNumber >= m_lists[listNumber].odts.size())
        return answerError(ERR_OUT_OF_RANGE);
    if (count > MAX_ODT_ENTRIES)
        return answerError(ERR_MEMORY_OVERFLOW);
    Odt& odt = m_lists[listNumber].odts[odtNumber];
    if (!odt.entries.empty())
        return answerError(ERR_SEQUENCE);
    odt.entries.assign(count, OdtEntry{});
    m_stage = AllocStage::EntryAllocated;
    answer(positive());
}

void XcpSlave::onSetDaqPtr(const Bytes& p)
{
    if (p.size() < 6)
        return answerError(ERR_CMD_SYNTAX);
    const uint16_t listNumber = readLe16(&p[2]);
    const uint8_t odtNumber = p[4];
    const uint8_t entryNumber = p[5];
    if (listNumber >= m_lists.size() || odtNumber >= m_lists[listNumber].odts.size()
        || entryNumber >= m_lists[listNumber].odts[odtNumber].entries.size())
        return answerError(ERR_OUT_OF_RANGE);
    // A running list is being sampled by onEvent, so its entries cannot be selected for writing.
    if (m_lists[listNumber].running)
        return answerError(0x11); // DAQ_ACTIVE
    m_ptrValid = true;
    m_ptrList = listNumber;
    m_ptrOdt = odtNumber;
    m_ptrEntry = entryNumber;
    answer(positive());
}

void XcpSlave::onWriteDaq(const Bytes& p)
{
    if (p.size() < 8)
        return answerError(ERR_CMD_SYNTAX);
    if (!m_ptrValid)
        return answerError(ERR_SEQUENCE);
    // List and ODT numbers were checked by onSetDaqPtr, and everything that clears the lists also
    // drops the pointer, so only the entry number needs another check.
    Odt& odt = m_lists[m_ptrList].odts[m_ptrOdt];
    if (m_ptrEntry >= odt.entries.size())
        return answerError(ERR_OUT_OF_RANGE); // written past the last entry
    const uint8_t size = p[2];
    const uint32_t address = readLe32(&p[4]);
    if (size == 0 || size > ODT_PAYLOAD || p[3] != 0)
        return answerError(ERR_OUT_OF_RANGE);
    if (!TargetMemory::isValid(address, size))
        return answerError(ERR_ACCESS_DENIED);
    // Adds up the ODT as it would be after the write, leaving out the old size of the entry being
    // replaced. With entries of 4 and 2 bytes, changing the second to 3 gives 7 and fits, while 4
    // gives 8 and is refused.
    size_t used = size;
    for (size_t i = 0; i < odt.entries.size(); ++i) {
        if (i != m_ptrEntry)
            used += odt.entries[i].size;
    }
    if (used > ODT_PAYLOAD)
        return answerError(ERR_DAQ_CONFIG);
    odt.entries[m_ptrEntry] = OdtEntry{address, size};
    // May now equal the entry count; the next WRITE_DAQ then fails until SET_DAQ_PTR selects an
    // entry again.
    ++m_ptrEntry; // the pointer moves on to the next entry of the ODT
    answer(positive());
}

void XcpSlave::onSetDaqListMode(const Bytes& p)
{
    if (p.size() < 8)
        return answerError(ERR_CMD_SYNTAX);
    const uint8_t mode = p[1];
    const uint16_t listNumber = readLe16(&p[2]);
    const uint16_t channel = readLe16(&p[4]);
    const uint8_t prescaler = p[6];
    // A prescaler of zero is refused; 1 means a cycle on every event.
    if (listNumber >= m_lists.size() || channel >= EVENT_CHANNEL_COUNT || prescaler == 0)
        return answerError(ERR_OUT_OF_RANGE);
    // No time stamps, no stimulation, no switching the identifier off.
    if (mode & (0x02 | 0x10 | 0x20))
        return answerError(ERR_MODE_NOT_VALID);
    DaqList& list = m_lists[listNumber];
    if (list.running)
        return answerError(0x11); // DAQ_ACTIVE
    list.mode = mode;
    list.eventChannel = channel;
    list.prescaler = prescaler;
    list.priority = p[7];
    answer(positive());
}

// A list may start only if it has ODTs, each ODT has entries and each entry was written; size 0
// marks an entry that was allocated but not filled in.
bool XcpSlave::listReady(const DaqList& list) const
{
    if (list.odts.empty())
        return false;
    for (const Odt& odt : list.odts) {
        if (odt.entries.empty())
            return false;
        for (const OdtEntry& entry : odt.entries) {
            if (entry.size == 0)
                return false;
        }
    }
    return true;
}

// Restarting also cancels cycles left over from an earlier stop and starts the prescaler count
// afresh.
void XcpSlave::startList(DaqList& list)
{
    list.running = true;
    list.selected = false;
    list.eventCount = 0;
    list.lingerCycles = 0;
}

// Only a running list gets linger cycles, so a second stop neither renews nor shortens those still
// pending.
void XcpSlave::stopList(DaqList& list)
{
    if (list.running)
        list.lingerCycles = m_stopLinger;
    list.running = false;
}

void XcpSlave::onStartStopDaqList(const Bytes& p)
{
    if (p.size() < 4)
        return answerError(ERR_CMD_SYNTAX);
    const uint8_t mode = p[1];
    const uint16_t listNumber = readLe16(&p[2]);
    if (listNumber >= m_lists.size() || mode > 2)
        return answerError(ERR_OUT_OF_RANGE);
    DaqList& list = m_lists[listNumber];
    // Starting and selecting need a complete list; stopping is allowed in any condition.
    if (mode != 0 && !listReady(list))
        return answerError(ERR_DAQ_CONFIG);
    if (mode == 0)
        stopList(list);
    else if (mode == 1)
        startList(list);
    else
        list.selected = true;
    // The answer carries the first packet identifier, which the master needs to assign incoming
    // packets to this list.
    answer(positive({list.firstPid}));
}

void XcpSlave::onStartStopSynch(const Bytes& p)
{
    if (p.size() < 2)
        return answerError(ERR_CMD_SYNTAX);
    const uint8_t mode = p[1];
    if (mode > 2)
        return answerError(ERR_OUT_OF_RANGE);
    // Mode 0 stops all lists or just the selected ones, depending on the switch; modes 1 and 2
    // start or stop the selected ones. The selection is used up in each case, so the next command
    // needs a new one.
    for (DaqList& list : m_lists) {
        if (mode == 0) {
            if (m_stopAllEveryList || list.selected)
                stopList(list);
            list.selected = false;
        } else if (list.selected) {
            if (mode == 1)
                startList(list);
            else
                stopList(list);
            list.selected = false;
        }
    }
    answer(positive());
}

void XcpSlave::onEvent(uint16_t channel)
{
    bool counted = false;
    for (DaqList& list : m_lists) {
        // Lingering lists send even without a connection, which lets packets trail a DISCONNECT.
        const bool sending = (list.running && m_connected) || list.lingerCycles > 0;
        if (!sending || list.eventChannel != channel)
            continue;
        // Counts the event once, however many lists hang on the channel, and also when the
        // prescaler holds the cycle back.
        if (!counted) {
            ++m_daqEvents;
            counted = true;
        }
        // With prescaler 3 the list sends on the 3rd, 6th and 9th event after its start.
        if (++list.eventCount < list.prescaler)
            continue;
        list.eventCount = 0;
        if (!list.running) {
            // Linger counts sent cycles rather than events, so 2 cycles at prescaler 5 can span up
            // to 10 events.
            --list.lingerCycles;
            ++m_cyclesAfterStop;
        }
        // All packets of one cycle are sampled at the same instant.
        std::vector<Bytes> cycle;
        cycle.reserve(list.odts.size());
        for (size_t i = 0; i < list.odts.size(); ++i) {
            Bytes dto{static_cast<uint8_t>(list.firstPid + i)};
            for (const OdtEntry& entry : list.odts[i].entries) {
                size_t at = dto.size();
                dto.resize(at + entry.size);
                // Unreadable memory yields zeros instead of a shorter packet, so the positions of
                // the other entries stay valid.
                if (!TargetMemory::read(entry.address, &dto[at], entry.size))
                    std::fill(dto.begin() + static_cast<long>(at), dto.end(), 0);
            }
            cycle.push_back(std::move(dto));
        }
        for (const Bytes& dto : cycle) {
            m_sink.sendDto(dto);
            ++m_dtos;
        }
    }
}

} // namespace targetsim
