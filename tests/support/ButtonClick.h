#pragma once

// Finds a push button of a window by the text it shows and clicks it, as a
// user does.
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

namespace testsupport {

// The push button of `parent` showing `text`; fails the test when missing.
inline QPushButton* buttonByText(QWidget* parent, const QString& text)
{
    for (QPushButton* candidate : parent->findChildren<QPushButton*>())
        if (candidate->text() == text) return candidate;
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

inline void clickButton(QWidget* parent, const QString& text)
{
    if (QPushButton* found = buttonByText(parent, text)) found->click();
}

} // namespace testsupport
