// Faults of the simulated power-on recorder, armed by control lines and each
// used once, so that a test can show how the master meets a target that
// fails while recording, an upload that stops, or one that ends short:
//   por fault error      the next recording ends in the error state (5)
//   por fault stall N    the next upload falls silent after N bytes (whole
//                        frames of 256 bytes), status frames included
//   por fault short N    the next upload leaves out its last N bytes; its
//                        status frames still announce the whole recording
//   por fault clear      disarms all
#include "TargetRecorders.h"

#include "TextUtil.h"

#include <algorithm>

namespace targetsim {

std::string TargetRecorders::poweronFaultControl(const std::vector<std::string>& args)
{
    uint64_t n = 0;
    const std::string kind = args.size() > 2 ? args[2] : std::string();
    if (args.size() == 3 && kind == "error") {
        m_porFaults.failRecording = true;
        return "OK";
    }
    if (args.size() == 3 && kind == "clear") {
        m_porFaults = PoweronFaults{};
        return "OK";
    }
    if (args.size() == 4 && kind == "stall" && parseNumber(args[3], n) && n <= SHARED_BUFFER_BYTES) {
        m_porFaults.stall = true;
        m_porFaults.stallAfter = static_cast<size_t>(n);
        return "OK";
    }
    if (args.size() == 4 && kind == "short" && parseNumber(args[3], n) && n > 0 && n <= SHARED_BUFFER_BYTES) {
        m_porFaults.cutBytes = static_cast<size_t>(n);
        return "OK";
    }
    return "ERR malformed command";
}

void TargetRecorders::applyPoweronUploadFaults(Upload& upload)
{
    if (m_porFaults.cutBytes > 0) {
        upload.data.resize(upload.data.size() - std::min(m_porFaults.cutBytes, upload.data.size()));
        m_porFaults.cutBytes = 0;
    }
    m_porFaults.stallActive = m_porFaults.stall;
    m_porFaults.stall = false;
    upload.framesSinceStatus = 0;
}

bool TargetRecorders::poweronUploadHeld(const Upload& upload) const
{
    // A stalled upload holds until the master gives it up (acknowledgement 2).
    return m_porFaults.stallActive && upload.sent >= m_porFaults.stallAfter && upload.sent > 0;
}

bool TargetRecorders::poweronRecordingFails()
{
    if (!m_porFaults.failRecording)
        return false;
    m_porFaults.failRecording = false;
    m_porState = POR_ERROR;
    m_sink.sendUnasked(poweronStatusFrame());
    return true;
}

} // namespace targetsim
