#pragma once

#include "TriggerMonitor.h"
#include "XcpSlave.h"

#include <string>
#include <vector>

namespace targetsim {

// The target's recorders behind the vendor command 0xC0: the triggered
// recorder (sub-commands 0x03, 0x04, 0x09, 0x0A; frames 0xD2, 0xD3), the
// trigger monitor (0x05 to 0x08) and the power-on recorder (0x0C, 0x0D, 0x0F,
// 0x10, 0x11; frames 0xD0, 0xD1). Both recorders share one sample buffer.
class TargetRecorders : public VendorCommandHandler
{
public:
    static constexpr size_t SHARED_BUFFER_BYTES = 65536;
    static constexpr size_t MAX_VARIABLES = 10;
    static constexpr size_t UPLOAD_FRAME_PAYLOAD = 256;
    static constexpr int UPLOAD_FRAMES_PER_EVENT = 2;

    explicit TargetRecorders(PacketSink& sink);

    void handleVendorCommand(const Bytes& packet) override;
    // One step of the control loop, `stepUs` of simulated time.
    void onStep(uint32_t stepUs, bool connected);
    // Once per control-loop event: sends pending upload frames.
    void onEvent(bool connected);
    // Volatile state is lost; the power-on recorder's configuration stays.
    void powerOff();
    // Starts the power-on recording when one is configured.
    void powerOn();
    // Control lines "rec ...", "por ...", "trig ...".
    std::string control(const std::vector<std::string>& args);

private:
    struct Variable
    {
        uint32_t address = 0;
        uint8_t size = 0;
    };
    // One upload in progress: the bytes, how far they went, and the frames.
    struct Upload
    {
        bool active = false;
        Bytes data;
        size_t sent = 0;
        int framesSinceStatus = 0;
    };

    enum RecorderState : uint8_t { REC_IDLE = 0, REC_RECORDING = 1, REC_TRIGGERED = 2, REC_UPLOADING = 3, REC_DONE = 5 };
    enum PoweronState : uint8_t {
        POR_IDLE = 0,
        POR_RECORDING = 1,
        POR_FINISHED = 2,
        POR_UPLOADING = 3,
        POR_COMPLETE = 4,
        POR_ERROR = 5
    };

    void answer(const Bytes& packet) { m_sink.sendAnswer(packet); }
    static bool readVariables(const Bytes& packet, size_t at, size_t count, bool bigEndianAddress,
        std::vector<Variable>& out, uint8_t& errorCode);
    static size_t sampleBytes(const std::vector<Variable>& vars);
    static void appendSample(const std::vector<Variable>& vars, Bytes& out);
    // Sends the next data frame of an upload; false when all was sent.
    bool sendDataFrame(Upload& upload, uint8_t frameCode);

    // Triggered recorder.
    void onSetRecorderParams(const Bytes& p);
    void onStartRecorder();
    void onStopRecorder();
    void onTriggerRecorder();
    void recorderStep(uint32_t stepUs);
    void finishRecording();
    void sendRecorderStatus(bool connected);

    // Power-on recorder.
    void onPoweronConfig(const Bytes& p);
    void onPoweronAck(const Bytes& p);
    void onPrerecConfig();
    void onStartPoweronUpload();
    void startPoweronRecording(bool fromPowerOn);
    void poweronStep(uint32_t stepUs, bool connected);
    void beginPoweronUpload(bool connected);
    Bytes poweronStatusFrame() const;
    uint16_t poweronTargetSamples() const;
    void releaseSharedBufferFromPoweron();
    // Faults of the power-on recorder (TargetPoweronFaults.cpp).
    std::string poweronFaultControl(const std::vector<std::string>& args);
    void applyPoweronUploadFaults(Upload& upload);
    bool poweronUploadHeld(const Upload& upload) const;
    bool poweronRecordingFails();

    PacketSink& m_sink;
    TriggerMonitor m_trigger;

    // Triggered recorder.
    bool m_recParams = false;
    uint32_t m_recPeriodUs = 1000;
    uint16_t m_recLengthMs = 0;
    uint16_t m_recPreMs = 0;
    uint16_t m_recPostMs = 0;
    std::vector<Variable> m_recVars;
    uint8_t m_recState = REC_IDLE;
    uint16_t m_recPrePoints = 0;
    uint16_t m_recPostPoints = 0;
    Bytes m_recRing; // pre + post samples, oldest overwritten first
    size_t m_recRingNext = 0;
    size_t m_recRingFill = 0;
    size_t m_recPostTaken = 0;
    uint32_t m_recAccUs = 0;
    uint32_t m_recTriggerCount = 0;
    uint32_t m_recMonitorFired = 0;
    Bytes m_recLast; // the last recording, as uploaded
    uint32_t m_recLastSamples = 0;
    Upload m_recUpload;
    bool m_recUploadSilent = false; // control "rec silent" / "rec talk"
    uint32_t m_recUploadLost = 0;   // control "rec lose<N>"

    // Power-on recorder: configuration (kept across power cycles) ...
    bool m_porConfigured = false;
    uint16_t m_porDurationMs = 0;
    uint8_t m_porStorage = 0;
    uint16_t m_porPeriodUs = 0;
    std::vector<Variable> m_porVars;
    // ... and the recording (lost at power off).
    uint8_t m_porState = POR_IDLE;
    bool m_porFromPowerOn = false;
    bool m_porOverwritten = false;
    bool m_porUploadRequested = false;
    Bytes m_porData;
    uint32_t m_porAccUs = 0;
    Upload m_porUpload;
    // Armed faults, each used once: the next recording ends in the error
    // state; the next upload leaves out its last bytes; it falls silent.
    struct PoweronFaults
    {
        bool failRecording = false;
        size_t cutBytes = 0;
        bool stall = false;         // armed for the next upload
        bool stallActive = false;   // the upload under way stalls
        size_t stallAfter = 0;
    };
    PoweronFaults m_porFaults;
};

} // namespace targetsim
