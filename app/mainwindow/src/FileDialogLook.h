#pragma once

class QObject;

// Qt's own file dialog (the one this program shows on every desktop) in the
// user interface's locale: its size and date columns formatted by the
// default locale rather than the system's, and wide enough for their texts.
namespace FileDialogLook {

// Applies the look to every file dialog the application shows from now on;
// the watcher is a child of `owner`.
void install(QObject* owner);

} // namespace FileDialogLook
