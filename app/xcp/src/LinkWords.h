#pragma once

#include <QString>

// What the XCP library's log lines tell of a failed command or a lost link,
// in the words the window shows the user: the library logs in English for
// the developer, the boxes say what happened and why in Chinese.
namespace linkwords {

// What one library line tells.
enum class LineKind {
    Other,
    Refusal,        // the target answered a command with an error code
    NoAnswer,       // a command got no answer in time
    RefusedThrice,  // three refusals in a row: the library gave the link up
    TargetSilent,   // the target no longer answers as a connected one
    DeviceGone,     // the serial device went away
};

struct LineMeaning {
    LineKind kind = LineKind::Other;
    QString words; // empty for Other
    // A refusal: the command refused and the target's error code.
    int command = -1;
    int code = -1;
};

LineMeaning fromLibraryLine(const QString& line);

// The reason of an XCP error code ("参数超出范围（OUT_OF_RANGE）").
QString errorWords(int code);

} // namespace linkwords
