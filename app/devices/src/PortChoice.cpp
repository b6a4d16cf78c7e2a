/*
 * Fills editable port boxes and reads them back. An entry shows a display text but carries the
 * port itself as user data; offering skips a port already carried, and reading translates the
 * shown text back into that port.
 */
#include "devices/PortChoice.h"

#include "devices/SerialDeviceConfigDialog.h"
#include "devices/SimulatedTarget.h"

#include <QComboBox>

namespace PortChoice {

QString simulatedTargetText(const QString& path)
{
    return QStringLiteral("%1 (%2)").arg(path, QString::fromUtf8(SerialDeviceConfigDialog::SIMULATED_TARGET_TEXT));
}

bool offerPort(QComboBox* box, const QString& port, const QString& text, int row)
{
    if (!box || port.isEmpty() || box->findData(port, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0)
        return false;
    box->insertItem(row < 0 || row > box->count() ? box->count() : row, text, port);
    return true;
}

bool offerSimulatedTarget(QComboBox* box, int row)
{
    const QString path = SimulatedTarget::devicePath();
    return !path.isEmpty() && offerPort(box, path, simulatedTargetText(path), row);
}

void acceptTypedPort(QComboBox* box)
{
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
}

QString chosenPort(const QComboBox* box)
{
    if (!box) return QString();
    const QString text = box->currentText();
    const int index = box->currentIndex();
    // Typing can leave the index on the earlier entry, so its data counts only while its text is
    // still the one shown.
    if (index >= 0 && box->itemText(index) == text) return box->itemData(index).toString();
    const int listed = box->findText(text.trimmed(), Qt::MatchExactly);
    if (listed >= 0) return box->itemData(listed).toString();
    return text.trimmed(); // typed by hand
}

} // namespace PortChoice
