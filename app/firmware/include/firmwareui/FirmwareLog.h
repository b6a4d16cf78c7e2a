// What the firmware dialogs' logs share: the time-stamped line and the
// 1024-based size text.
#pragma once

#include <QString>

namespace FirmwareLog {

// "[hh:mm:ss] message" with the current local time.
QString stamped(const QString& message);
// "%1 B", "%1 KB" (one decimal), "%1 MB" or "%1 GB" (two decimals).
QString formatSize(quint64 bytes);

} // namespace FirmwareLog
