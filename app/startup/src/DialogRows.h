#pragma once

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>

// Rows the new-workspace and create-project dialogs share.
namespace dialogrows {

// A small push button of fixed height 26 with the given minimum width.
inline QPushButton* smallButton(const QString& text, int minWidth, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFixedHeight(26);
    button->setStyleSheet(QStringLiteral("QPushButton { padding: 2px 10px; min-width: %1px; }").arg(minWidth));
    return button;
}

inline QPushButton* browseButton(QWidget* parent) { return smallButton(QStringLiteral("浏览..."), 60, parent); }

// The dialog's title, minimum width and its vertical layout (spacing 10, margins 20).
inline QVBoxLayout* dialogLayout(QDialog* dialog, const QString& title, int minimumWidth)
{
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(minimumWidth);
    auto* layout = new QVBoxLayout(dialog);
    layout->setSpacing(10);
    layout->setContentsMargins(20, 20, 20, 20);
    return layout;
}

// A label over a line edit for the name, then a label over a line edit for
// the folder with its browse button beside it.
struct NameAndFolder {
    QLineEdit* name = nullptr;
    QLineEdit* folder = nullptr;
    QPushButton* browse = nullptr;
};
inline NameAndFolder addNameAndFolderRows(QDialog* dialog, QVBoxLayout* layout, const QString& nameLabel,
                                          const QString& namePlaceholder, const QString& folderLabel,
                                          const QString& folderPlaceholder)
{
    NameAndFolder fields;
    layout->addWidget(new QLabel(nameLabel, dialog));
    fields.name = new QLineEdit(dialog);
    fields.name->setPlaceholderText(namePlaceholder);
    layout->addWidget(fields.name);
    layout->addWidget(new QLabel(folderLabel, dialog));
    auto* row = new QHBoxLayout;
    fields.folder = new QLineEdit(dialog);
    fields.folder->setPlaceholderText(folderPlaceholder);
    fields.browse = browseButton(dialog);
    row->addWidget(fields.folder);
    row->addWidget(fields.browse);
    layout->addLayout(row);
    return fields;
}

// A stretch, then "确定" and "取消"; the two buttons are returned.
inline QHBoxLayout* okCancelRow(QWidget* parent, QPushButton** ok, QPushButton** cancel)
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    *ok = smallButton(QStringLiteral("确定"), 50, parent);
    *cancel = smallButton(QStringLiteral("取消"), 50, parent);
    row->addWidget(*ok);
    row->addWidget(*cancel);
    return row;
}

} // namespace dialogrows
