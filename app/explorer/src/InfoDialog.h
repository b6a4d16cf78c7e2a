#pragma once

#include <QDialog>

class QFormLayout;
class QVBoxLayout;

// A read-only properties dialog: titled groups of "name:" / value rows (the
// value selectable with the mouse) and a "关闭" button.
class InfoDialog : public QDialog {
public:
    InfoDialog(QWidget* parent, const QString& title, int minimumWidth);
    QFormLayout* addGroup(const QString& title);
    static void addRow(QFormLayout* form, const QString& name, const QString& value);
    // Adds the button row; call once, after the groups.
    void addCloseButton();

private:
    QVBoxLayout* m_layout = nullptr;
};
