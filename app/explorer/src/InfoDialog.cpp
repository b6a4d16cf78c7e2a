/*
 * Builds a properties dialog from top to bottom in one vertical layout. The constructor creates
 * that layout, addGroup() appends a titled box and returns its form, addRow() fills the form, and
 * addCloseButton() ends the column.
 */
#include "InfoDialog.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const char* const BUTTON_STYLE = "QPushButton { padding: 2px 10px; min-width: 60px; }";
const int BUTTON_HEIGHT = 26;
} // namespace

InfoDialog::InfoDialog(QWidget* parent, const QString& title, int minimumWidth) : QDialog(parent)
{
    setWindowTitle(title);
    setMinimumWidth(minimumWidth);
    // Removes the title bar's help button and keeps the other window flags.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    m_layout = new QVBoxLayout(this);
    m_layout->setSpacing(12);
}

QFormLayout* InfoDialog::addGroup(const QString& title)
{
    auto* group = new QGroupBox(title, this);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->setSpacing(6);
    auto* form = new QFormLayout;
    form->setSpacing(6);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    groupLayout->addLayout(form);
    m_layout->addWidget(group);
    return form;
}

// The labels start without a parent; the form gives them one when they are added, as addGroup()
// has already placed it inside the group box.
void InfoDialog::addRow(QFormLayout* form, const QString& name, const QString& value)
{
    auto* label = new QLabel(name + ":");
    label->setStyleSheet("font-weight: bold;");
    auto* text = new QLabel(value);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setWordWrap(true);
    form->addRow(label, text);
}

void InfoDialog::addCloseButton()
{
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = new QPushButton("关闭", this);
    close->setFixedHeight(BUTTON_HEIGHT);
    close->setStyleSheet(BUTTON_STYLE);
    // Makes Enter close the dialog.
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    m_layout->addLayout(buttons);
}
