#pragma once

#include "foundation/UserFile.h"

#include <QByteArray>
#include <QString>

#include <optional>

class QWidget;

// The window's side of writing a file the user can see or name.
namespace filesaving {

// Where the path of a new file came from.
enum class Origin {
    Typed,      // typed into a field, or a name the program proposed
    SaveDialog, // a save dialog that asked its own question before replacing a file
};

// The leave to write at `path`: a file already there is replaced only when
// the user says yes to the question naming it (or a save dialog asked it).
// Empty when the user said no.
std::optional<userfile::Leave> leaveToWrite(QWidget* parent, const QString& path, Origin origin);

// Asks whether the file at `path` may be replaced ("文件已存在：…").
bool askReplace(QWidget* parent, const QString& path);

// Tells a write that was refused or failed, at once, with its reason:
// `what` names the file's kind ("数据文件", "截图", …).
void tellFailure(QWidget* parent, const QString& what, const userfile::Result& result);

// The text tellFailure shows, for a status line or a dialog's own label.
QString failureText(const QString& what, const userfile::Result& result);

// Writes `bytes` at `path` asking first when a file is there, and tells a
// failure. A "no" to the question comes back Refused with Problem::Exists.
userfile::Result write(QWidget* parent, const QString& path, const QByteArray& bytes, Origin origin,
                       const QString& what);

} // namespace filesaving
