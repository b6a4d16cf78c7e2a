/*
 * Supplies the default save-file chooser: a callable that opens Qt's save dialog in the folder
 * ProjectManager names at each call.
 */
#include "configdialogs/DialogSeams.h"
#include "project/ProjectManager.h"

#include <QFileDialog>

namespace configdialogs {

SaveFileChooser defaultSaveFileChooser()
{
    return [](QWidget* parent, const QString& caption, const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, ProjectManager::instance()->fileDialogFolder(), filter);
    };
}

} // namespace configdialogs
