#pragma once

#include <QString>

#include <functional>

class QWidget;

// The file dialogs of the configuration dialogs, replaceable so that a test
// answers them without a window. The default runs Qt's own dialog.
namespace configdialogs {

// (parent, caption, filter) -> the chosen path, empty when cancelled.
using SaveFileChooser = std::function<QString(QWidget* parent, const QString& caption, const QString& filter)>;

SaveFileChooser defaultSaveFileChooser();

} // namespace configdialogs
