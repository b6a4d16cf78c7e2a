#pragma once

#include <QString>

class QWidget;

// How the analysis windows ask the user something outside themselves:
// message boxes with one OK button and file choosers. The base class shows
// Qt's own modal windows; a test gives a window a subclass that records the
// boxes and answers the choosers, so no test waits on a window nobody closes.
class WorkbenchPrompter {
public:
    enum class BoxKind { Warning, Information };

    virtual ~WorkbenchPrompter() = default;

    virtual void showBox(QWidget* parent, BoxKind kind, const QString& title, const QString& text);
    // An empty result means the user cancelled; `folder` is where the chooser starts.
    virtual QString openFileName(QWidget* parent, const QString& title, const QString& folder, const QString& filter);
    virtual QString saveFileName(QWidget* parent, const QString& title, const QString& folder, const QString& filter);
};
