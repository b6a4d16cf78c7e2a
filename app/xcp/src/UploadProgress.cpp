#include "xcp/UploadProgress.h"

#include "foundation/ProgressWait.h"
#include "xcp/XcpMasterWrapper.h"

#include <memory>

namespace uploadprogress {

void feed(XcpMasterWrapper* session, ProgressWait* wait)
{
    if (!session || !wait) return;
    // The session reports an upload's share on a timer, also when nothing
    // new came: only a change is a frame that arrived.
    auto lastRecorder = std::make_shared<int>(-1);
    auto lastPoweron = std::make_shared<int>(-1);
    QObject::connect(session, &XcpMasterWrapper::recorderBufferProgress, wait,
                     [wait, lastRecorder](const QString&, int percent) {
                         if (percent != *lastRecorder && *lastRecorder >= 0) wait->progress();
                         *lastRecorder = percent;
                     });
    QObject::connect(session, &XcpMasterWrapper::poweronUploadProgress, wait, [wait, lastPoweron](int percent) {
        if (percent != *lastPoweron && *lastPoweron >= 0) wait->progress();
        *lastPoweron = percent;
    });
}

} // namespace uploadprogress
