#pragma once

#include <QString>

#include <functional>

class QWidget;

// The one way the algorithm, scheme, gain-scan and formula dialogs ask the
// user something outside themselves: message boxes and file choosers. By
// default these are Qt's own modal windows; a test installs answers instead,
// so that no test ever waits on a window nobody closes. GUI thread only.
namespace DialogPrompter {

enum class BoxKind { Warning, Information };

// Shows a box with one OK button.
using BoxHandler = std::function<void(QWidget* parent, BoxKind kind, const QString& title, const QString& text)>;
// Asks for a file; an empty result means the user cancelled.
enum class FileKind { Open, Save };
using FileHandler = std::function<QString(QWidget* parent, FileKind kind, const QString& title, const QString& filter)>;
// Asks a Yes/No question; true for Yes.
using QuestionHandler = std::function<bool(QWidget* parent, const QString& title, const QString& text)>;

// An empty handler brings back Qt's window.
void setBoxHandler(BoxHandler handler);
void setFileHandler(FileHandler handler);
void setQuestionHandler(QuestionHandler handler);
// Where Qt's file choosers start, asked at each use; a proposed file name
// without a folder is placed in it. Unset, Qt's own choice.
void setStartFolder(std::function<QString()> folder);

void warning(QWidget* parent, const QString& title, const QString& text);
void information(QWidget* parent, const QString& title, const QString& text);
QString openFileName(QWidget* parent, const QString& title, const QString& filter);
// `proposed` is the file the chooser starts on (Qt's window only).
QString saveFileName(QWidget* parent, const QString& title, const QString& filter,
                     const QString& proposed = QString());
bool question(QWidget* parent, const QString& title, const QString& text);

} // namespace DialogPrompter
