#include "configdialogs/DialogSeams.h"

#include <QFileDialog>

namespace configdialogs {

SaveFileChooser defaultSaveFileChooser()
{
    return [](QWidget* parent, const QString& caption, const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, QString(), filter);
    };
}

} // namespace configdialogs
