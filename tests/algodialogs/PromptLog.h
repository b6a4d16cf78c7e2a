#pragma once

// Answers the dialogs' prompter seam: records every box as "title|text" and
// hands out queued file answers (an empty answer is a cancel).
#include "algorithms/DialogPrompter.h"

#include <QStringList>

namespace algotest {

class PromptLog {
public:
    PromptLog()
    {
        DialogPrompter::setBoxHandler(
            [this](QWidget*, DialogPrompter::BoxKind kind, const QString& title, const QString& text) {
                (kind == DialogPrompter::BoxKind::Warning ? warnings : informations) << title + "|" + text;
            });
        DialogPrompter::setFileHandler(
            [this](QWidget*, DialogPrompter::FileKind, const QString& title, const QString& filter) {
                fileQuestions << title + "|" + filter;
                return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
            });
    }
    ~PromptLog()
    {
        DialogPrompter::setBoxHandler({});
        DialogPrompter::setFileHandler({});
    }
    PromptLog(const PromptLog&) = delete;
    PromptLog& operator=(const PromptLog&) = delete;

    QStringList warnings;
    QStringList informations;
    QStringList fileQuestions;
    QStringList fileAnswers;
};

} // namespace algotest
