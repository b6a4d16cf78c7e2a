/*
 * Shows message boxes and file dialogs for the firmware windows, or lets installed handlers answer
 * in their place. The box functions go through ask, and openFile and saveFile through chooseFile;
 * both try their handler first and open a real dialog only when none is set. Handlers and the
 * start folder source are shared by the whole program and stay until replaced.
 */
#include "firmwareui/FirmwarePrompter.h"

#include "filesaving/FileSaving.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {

// Built on first use, so it is ready even when called while other statics are still being set up.
// It starts empty, which means real boxes are shown.
FirmwarePrompter::BoxHandler& boxHandler()
{
    static FirmwarePrompter::BoxHandler handler;
    return handler;
}

FirmwarePrompter::FileHandler& fileHandler()
{
    static FirmwarePrompter::FileHandler handler;
    return handler;
}

std::function<QString()>& startFolderSource()
{
    static std::function<QString()> source;
    return source;
}

} // namespace

void FirmwarePrompter::setStartFolder(std::function<QString()> folder) { startFolderSource() = std::move(folder); }

QString FirmwarePrompter::startFolder()
{
    // The source is asked anew on each call, so a folder that changes is followed. Without a
    // source, or with an empty answer, the home folder is used.
    const QString folder = startFolderSource() ? startFolderSource()() : QString();
    return folder.isEmpty() ? QDir::homePath() : folder;
}

QString FirmwarePrompter::folderOf(const QString& fieldText)
{
    // "/a/b/x.bin" gives "/a/b"; a relative name is resolved against the working directory.
    return fieldText.isEmpty() ? startFolder() : QFileInfo(fieldText).absolutePath();
}

// Replaces both handlers at once; passing empty functions brings the real dialogs back.
void FirmwarePrompter::setHandlers(BoxHandler boxes, FileHandler files)
{
    boxHandler() = std::move(boxes);
    fileHandler() = std::move(files);
}

QMessageBox::StandardButton FirmwarePrompter::ask(QWidget* parent, const Box& box, bool yesIsDefault)
{
    // The handler sees only the box's kind, title and text, not the parent or the default button.
    if (boxHandler()) return boxHandler()(box);
    switch (box.kind) {
    case BoxKind::Warning: return QMessageBox::warning(parent, box.title, box.text);
    case BoxKind::Information: return QMessageBox::information(parent, box.title, box.text);
    case BoxKind::Question:
        return QMessageBox::question(parent, box.title, box.text, QMessageBox::Yes | QMessageBox::No,
                                     yesIsDefault ? QMessageBox::Yes : QMessageBox::No);
    }
    return QMessageBox::NoButton;
}

void FirmwarePrompter::warning(QWidget* parent, const QString& title, const QString& text)
{
    ask(parent, {BoxKind::Warning, title, text}, false);
}

void FirmwarePrompter::information(QWidget* parent, const QString& title, const QString& text)
{
    ask(parent, {BoxKind::Information, title, text}, false);
}

bool FirmwarePrompter::question(QWidget* parent, const QString& title, const QString& text, bool yesIsDefault)
{
    // Anything but Yes counts as no, including the NoButton that ask falls back to.
    return ask(parent, {BoxKind::Question, title, text}, yesIsDefault) == QMessageBox::Yes;
}

// The window's own question and failure box (filesaving); a test's handler
// is asked the same words.
bool FirmwarePrompter::askReplace(QWidget* parent, const QString& path)
{
    if (!boxHandler()) return filesaving::askReplace(parent, path);
    return question(parent, QStringLiteral("文件已存在"),
                    QStringLiteral("文件已存在：\n%1\n\n是否替换它？")
                        .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())),
                    false);
}

void FirmwarePrompter::tellFailure(QWidget* parent, const QString& what, const userfile::Result& result)
{
    if (!boxHandler()) return filesaving::tellFailure(parent, what, result);
    warning(parent, QStringLiteral("保存失败"), filesaving::failureText(what, result));
}

QString FirmwarePrompter::chooseFile(QWidget* parent, const FileRequest& request)
{
    // An empty path means the choice was cancelled, so callers have to test for it.
    if (fileHandler()) return fileHandler()(request);
    if (request.kind == FileKind::Save)
        return QFileDialog::getSaveFileName(parent, request.title, request.folder, request.filter);
    return QFileDialog::getOpenFileName(parent, request.title, request.folder, request.filter);
}

QString FirmwarePrompter::openFile(QWidget* parent, const QString& title, const QString& folder, const QString& filter)
{
    return chooseFile(parent, {FileKind::Open, title, folder, filter});
}

QString FirmwarePrompter::saveFile(QWidget* parent, const QString& title, const QString& folder, const QString& filter)
{
    return chooseFile(parent, {FileKind::Save, title, folder, filter});
}
