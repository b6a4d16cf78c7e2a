#pragma once

#include <QHBoxLayout>
#include <QPushButton>
#include <QString>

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
