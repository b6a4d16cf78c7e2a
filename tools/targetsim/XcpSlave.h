#pragma once

#include "Framing.h"

#include <cstdint>
#include <vector>

namespace targetsim {

// XCP packet identifiers and error codes of the target.
namespace xcp {
constexpr uint8_t PID_RES = 0xFF;
constexpr uint8_t PID_ERR = 0xFE;
constexpr uint8_t CMD_CONNECT = 0xFF;
constexpr uint8_t CMD_DISCONNECT = 0xFE;
constexpr uint8_t CMD_GET_STATUS = 0xFD;
constexpr uint8_t CMD_SYNCH = 0xFC;
constexpr uint8_t CMD_SET_MTA = 0xF6;
constexpr uint8_t CMD_UPLOAD = 0xF5;
constexpr uint8_t CMD_SHORT_UPLOAD = 0xF4;
constexpr uint8_t CMD_USER = 0xF1;
constexpr uint8_t CMD_DOWNLOAD = 0xF0;
constexpr uint8_t CMD_SET_DAQ_PTR = 0xE2;
constexpr uint8_t CMD_WRITE_DAQ = 0xE1;
constexpr uint8_t CMD_SET_DAQ_LIST_MODE = 0xE0;
constexpr uint8_t CMD_START_STOP_DAQ_LIST = 0xDE;
constexpr uint8_t CMD_START_STOP_SYNCH = 0xDD;
constexpr uint8_t CMD_FREE_DAQ = 0xD6;
constexpr uint8_t CMD_ALLOC_DAQ = 0xD5;
constexpr uint8_t CMD_ALLOC_ODT = 0xD4;
constexpr uint8_t CMD_ALLOC_ODT_ENTRY = 0xD3;
constexpr uint8_t CMD_VENDOR = 0xC0;

constexpr uint8_t ERR_CMD_SYNCH = 0x00;
constexpr uint8_t ERR_CMD_UNKNOWN = 0x20;
constexpr uint8_t ERR_CMD_SYNTAX = 0x21;
constexpr uint8_t ERR_OUT_OF_RANGE = 0x22;
constexpr uint8_t ERR_ACCESS_DENIED = 0x24;
constexpr uint8_t ERR_MODE_NOT_VALID = 0x27;
constexpr uint8_t ERR_SEQUENCE = 0x29;
constexpr uint8_t ERR_DAQ_CONFIG = 0x2A;
constexpr uint8_t ERR_MEMORY_OVERFLOW = 0x30;
constexpr uint8_t ERR_GENERIC = 0x31;
constexpr uint8_t ERR_SUBCMD_UNKNOWN = 0x34;

constexpr uint8_t USER_TEST_MODE_START = 0x01;
constexpr uint8_t USER_TEST_MODE_STOP = 0x02;
constexpr uint8_t USER_ENTER_BOOTLOADER = 0x20;

// Limits of the target: 8-byte CTOs and DTOs, one event channel.
constexpr size_t MAX_CTO = 8;
constexpr size_t MAX_DTO = 8;
constexpr size_t ODT_PAYLOAD = MAX_DTO - 1;
constexpr size_t MAX_DAQ_LISTS = 16;
constexpr size_t MAX_ODTS = 0xC0; // identifiers from 0xC0 up are not DAQ packets
constexpr size_t MAX_ODT_ENTRIES = ODT_PAYLOAD;
constexpr uint16_t EVENT_CHANNEL_COUNT = 1;

Bytes positive(const Bytes& data = {});
Bytes error(uint8_t code);
} // namespace xcp

// Where the slave's packets go: answers to commands, DAQ packets, and frames
// the target sends on its own.
class PacketSink
{
public:
    virtual ~PacketSink() = default;
    virtual void sendAnswer(const Bytes& packet) = 0;
    virtual void sendDto(const Bytes& packet) = 0;
    virtual void sendUnasked(const Bytes& packet) = 0;
};

// Handles the vendor command 0xC0 (recorder, power-on recorder, trigger).
class VendorCommandHandler
{
public:
    virtual ~VendorCommandHandler() = default;
    // Answers through the sink (an answer packet or a vendor frame).
    virtual void handleVendorCommand(const Bytes& packet) = 0;
};

// The XCP slave of the target: connection, memory access, DAQ lists and the
// user commands; vendor commands are passed to the recorder side.
class XcpSlave
{
public:
    explicit XcpSlave(PacketSink& sink);

    void setVendorHandler(VendorCommandHandler* handler) { m_vendor = handler; }

    // One command packet from the master.
    void handleCommand(const Bytes& packet);
    // One occurrence of an event channel: DAQ lists on it may send a cycle.
    void onEvent(uint16_t channel);
    // Back to the state after reset: not connected, no DAQ lists.
    void reset();

    bool isConnected() const { return m_connected; }
    bool isDaqRunning() const;
    bool isTestMode() const { return m_testMode; }
    bool takeRestartRequest();
    // A list told to stop goes on sending this many cycles after the answer,
    // as packets already on their way on a real line do (0: stops at once).
    void setStopLinger(uint32_t cycles) { m_stopLinger = cycles; }
    // GET_STATUS answers with the DAQ-running bit clear even while a list
    // runs, as a slave that does not keep that bit does.
    void setStatusDaqBitKept(bool kept) { m_statusDaqBitKept = kept; }
    bool statusDaqBitKept() const { return m_statusDaqBitKept; }
    // START_STOP_SYNCH "stop all" stops every list, or, as some slaves do,
    // only the lists selected before it.
    void setStopAllStopsEveryList(bool every) { m_stopAllEveryList = every; }
    bool stopAllStopsEveryList() const { return m_stopAllEveryList; }

    uint64_t ignoredCommands() const { return m_ignored; }
    uint64_t dtoPackets() const { return m_dtos; }
    // Events of a channel that had a running DAQ list on it.
    uint64_t daqEvents() const { return m_daqEvents; }
    // Cycles sent by lists after they were told to stop.
    uint64_t cyclesAfterStop() const { return m_cyclesAfterStop; }

private:
    struct OdtEntry
    {
        uint32_t address = 0;
        uint8_t size = 0;
    };
    struct Odt
    {
        std::vector<OdtEntry> entries;
    };
    struct DaqList
    {
        std::vector<Odt> odts;
        uint8_t firstPid = 0;
        uint8_t mode = 0;
        uint16_t eventChannel = 0;
        uint8_t prescaler = 1;
        uint8_t priority = 0;
        bool selected = false;
        bool running = false;
        uint32_t eventCount = 0;
        uint32_t lingerCycles = 0; // cycles still sent after a stop
    };
    enum class AllocStage { Freed, DaqAllocated, OdtAllocated, EntryAllocated };

    void answer(const Bytes& packet);
    void answerError(uint8_t code);
    void onConnect(const Bytes& p);
    void onShortUpload(const Bytes& p);
    void onUpload(const Bytes& p);
    void onSetMta(const Bytes& p);
    void onDownload(const Bytes& p);
    void onUserCommand(const Bytes& p);
    void onGetStatus();
    void onFreeDaq();
    void onAllocDaq(const Bytes& p);
    void onAllocOdt(const Bytes& p);
    void onAllocOdtEntry(const Bytes& p);
    void onSetDaqPtr(const Bytes& p);
    void onWriteDaq(const Bytes& p);
    void onSetDaqListMode(const Bytes& p);
    void onStartStopDaqList(const Bytes& p);
    void onStartStopSynch(const Bytes& p);
    void startList(DaqList& list);
    void stopList(DaqList& list);
    bool listReady(const DaqList& list) const;
    size_t totalOdts() const;

    PacketSink& m_sink;
    VendorCommandHandler* m_vendor = nullptr;
    bool m_connected = false;
    bool m_testMode = false;
    bool m_restartRequested = false;
    uint32_t m_mta = 0;
    std::vector<DaqList> m_lists;
    AllocStage m_stage = AllocStage::Freed;
    bool m_ptrValid = false;
    uint16_t m_ptrList = 0;
    uint8_t m_ptrOdt = 0;
    uint8_t m_ptrEntry = 0;
    uint64_t m_ignored = 0;
    uint64_t m_dtos = 0;
    uint64_t m_daqEvents = 0;
    uint32_t m_stopLinger = 0;
    bool m_statusDaqBitKept = true;
    bool m_stopAllEveryList = true;
    uint64_t m_cyclesAfterStop = 0;
};

} // namespace targetsim
