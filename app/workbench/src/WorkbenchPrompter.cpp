/*
 * Puts the workbench's messages and file choices on screen through Qt's static dialog functions,
 * each of which blocks in its own event loop until the user closes the dialog.
 */
#include "workbench/WorkbenchPrompter.h"

#include <QFileDialog>
#include <QMessageBox>

void WorkbenchPrompter::showBox(QWidget* parent, BoxKind kind, const QString& title, const QString& text)
{
    if (kind == BoxKind::Warning)
        QMessageBox::warning(parent, title, text, QMessageBox::Ok);
    else
        QMessageBox::information(parent, title, text, QMessageBox::Ok);
}

QString WorkbenchPrompter::openFileName(QWidget* parent, const QString& title, const QString& folder,
                                        const QString& filter)
{
    // Cancelling gives a null string, so callers must test isEmpty() before using the path.
    return QFileDialog::getOpenFileName(parent, title, folder, filter);
}

QString WorkbenchPrompter::saveFileName(QWidget* parent, const QString& title, const QString& folder,
                                        const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, title, folder, filter);
}
