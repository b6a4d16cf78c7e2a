#pragma once

#include <QString>
#include <QStringList>

// The command line of KeltaAnalysisService:
//   --port-file <path>  the hand-shake file (default: in the service folder)
//   --port <n>          a fixed port; 0 or less (or no number) binds a free one
//   --verbose           console log level DEBUG instead of INFO
//   --data-root <dir>   a folder whose files requests may load and export to
//                       (repeatable; the transfer folder is always allowed)
// A later option of the same kind overrides an earlier one (--data-root
// adds); anything else is ignored.
struct TServiceOptions {
    QString portFile;
    int port = 0;
    bool verbose = false;
    QStringList dataRoots;
};

// `arguments` without the program name.
TServiceOptions parseServiceOptions(const QStringList& arguments);
