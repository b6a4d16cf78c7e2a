// The one way the firmware dialogs ask the user: message boxes and file
// dialogs. The program shows Qt's own; a test installs a handler that
// records what was asked and answers it, so that no test blocks on a window.
#pragma once

#include "foundation/UserFile.h"

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

class FirmwarePrompter {
public:
    enum class BoxKind { Warning, Information, Question };
    enum class FileKind { Open, Save };

    struct Box {
        BoxKind kind = BoxKind::Warning;
        QString title;
        QString text;
    };
    struct FileRequest {
        FileKind kind = FileKind::Open;
        QString title;
        QString folder;
        QString filter;
    };

    // Answers a box with the button pressed; a question's buttons are Yes and No.
    using BoxHandler = std::function<QMessageBox::StandardButton(const Box&)>;
    // Answers a file dialog with the chosen path, or an empty text for cancel.
    using FileHandler = std::function<QString(const FileRequest&)>;

    // Empty handlers bring back Qt's own dialogs.
    static void setHandlers(BoxHandler boxes, FileHandler files);
    // Where a file dialog starts when its field names no file yet (the
    // workspace or project folder, asked at each use); unset, the home folder.
    static void setStartFolder(std::function<QString()> folder);
    static QString startFolder();
    // The folder of the file a field names, or the start folder for an empty field.
    static QString folderOf(const QString& fieldText);

    static void warning(QWidget* parent, const QString& title, const QString& text);
    static void information(QWidget* parent, const QString& title, const QString& text);
    // True when the user answered Yes.
    static bool question(QWidget* parent, const QString& title, const QString& text, bool yesIsDefault);
    // The window's question before a file at `path` is replaced, naming it;
    // true when the user answered Yes (No is the default).
    static bool askReplace(QWidget* parent, const QString& path);
    // Tells a refused or failed write at once with its reason; `what` names
    // the file's kind ("BIN文件", "映射文件").
    static void tellFailure(QWidget* parent, const QString& what, const userfile::Result& result);
    static QString openFile(QWidget* parent, const QString& title, const QString& folder, const QString& filter);
    static QString saveFile(QWidget* parent, const QString& title, const QString& folder, const QString& filter);

private:
    static QMessageBox::StandardButton ask(QWidget* parent, const Box& box, bool yesIsDefault);
    static QString chooseFile(QWidget* parent, const FileRequest& request);
};
