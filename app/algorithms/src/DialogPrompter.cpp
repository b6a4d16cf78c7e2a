/*
 * Shows message boxes, yes/no questions and file choosers, and lets installed handlers answer in
 * place of the Qt dialogs. The handlers and the start folder sit in function-local statics shared
 * by the whole process; the setters replace them and each prompt consults them when it is called.
 * With no handler set, the static QMessageBox and QFileDialog functions run and block until the
 * user answers.
 */
#include "algorithms/DialogPrompter.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace DialogPrompter {

namespace {

// Returned by reference so that the setter can assign to it. Being built on first use, it is ready
// even if a setter runs during static initialisation.
BoxHandler& boxHandler()
{
    static BoxHandler handler;
    return handler;
}

FileHandler& fileHandler()
{
    static FileHandler handler;
    return handler;
}

QuestionHandler& questionHandler()
{
    static QuestionHandler handler;
    return handler;
}

std::function<QString()>& startFolder()
{
    static std::function<QString()> folder;
    return folder;
}

// The chooser's start: the proposed file inside the start folder unless it
// names its own folder.
QString startPath(const QString& proposed)
{
    // The function is asked at every prompt, so the folder may change between calls.
    const QString folder = startFolder() ? startFolder()() : QString();
    // With folder "/data", "out.csv" becomes "/data/out.csv", "/tmp/out.csv" stays as it is, and
    // an empty proposal gives "/data".
    if (folder.isEmpty() || (!proposed.isEmpty() && QFileInfo(proposed).isAbsolute())) return proposed;
    return proposed.isEmpty() ? folder : QDir(folder).filePath(proposed);
}

void showBox(QWidget* parent, BoxKind kind, const QString& title, const QString& text)
{
    if (boxHandler()) {
        boxHandler()(parent, kind, title, text);
        return;
    }
    if (kind == BoxKind::Warning)
        QMessageBox::warning(parent, title, text, QMessageBox::Ok);
    else
        QMessageBox::information(parent, title, text, QMessageBox::Ok);
}

QString askFile(QWidget* parent, FileKind kind, const QString& title, const QString& filter,
                const QString& proposed = QString())
{
    // A handler receives neither the proposed name nor the start folder; those serve only the Qt
    // chooser.
    if (fileHandler()) return fileHandler()(parent, kind, title, filter);
    return kind == FileKind::Save ? QFileDialog::getSaveFileName(parent, title, startPath(proposed), filter)
                                  : QFileDialog::getOpenFileName(parent, title, startPath(QString()), filter);
}

} // namespace

// Passing an empty function to any of these setters restores the default behaviour, because each
// use tests for a target first.
void setBoxHandler(BoxHandler handler) { boxHandler() = std::move(handler); }
void setFileHandler(FileHandler handler) { fileHandler() = std::move(handler); }
void setQuestionHandler(QuestionHandler handler) { questionHandler() = std::move(handler); }
void setStartFolder(std::function<QString()> folder) { startFolder() = std::move(folder); }

void warning(QWidget* parent, const QString& title, const QString& text)
{
    showBox(parent, BoxKind::Warning, title, text);
}

void information(QWidget* parent, const QString& title, const QString& text)
{
    showBox(parent, BoxKind::Information, title, text);
}

QString openFileName(QWidget* parent, const QString& title, const QString& filter)
{
    return askFile(parent, FileKind::Open, title, filter);
}

QString saveFileName(QWidget* parent, const QString& title, const QString& filter, const QString& proposed)
{
    return askFile(parent, FileKind::Save, title, filter, proposed);
}

bool question(QWidget* parent, const QString& title, const QString& text)
{
    if (questionHandler()) return questionHandler()(parent, title, text);
    // Yes is the preselected button. Any answer other than Yes, including closing the box, yields
    // false.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
           QMessageBox::Yes;
}

} // namespace DialogPrompter
