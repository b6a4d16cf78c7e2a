#pragma once

#include <QFile>
#include <QList>
#include <QPair>
#include <QString>

#include <gtest/gtest.h>

namespace testsupport {

// Compares a written file with a golden file committed beside the test. The
// parts of the written text that differ from run to run (folders, times) are
// first replaced by placeholders: each pair is (text in the file, placeholder).
// With KELTA_UPDATE_GOLDEN set in the environment the golden file is
// rewritten instead (review the difference before committing it).
inline ::testing::AssertionResult matchesGolden(const QString& writtenPath, const QString& goldenPath,
                                                const QList<QPair<QString, QString>>& substitutions = {})
{
    QFile written(writtenPath);
    if (!written.open(QIODevice::ReadOnly)) return ::testing::AssertionFailure() << "cannot read " << writtenPath.toStdString();
    QString text = QString::fromUtf8(written.readAll());
    for (const auto& pair : substitutions) text.replace(pair.first, pair.second);
    if (qEnvironmentVariableIsSet("KELTA_UPDATE_GOLDEN")) {
        QFile golden(goldenPath);
        if (!golden.open(QIODevice::WriteOnly | QIODevice::Truncate)) return ::testing::AssertionFailure() << "cannot write golden";
        golden.write(text.toUtf8());
        return ::testing::AssertionSuccess();
    }
    QFile golden(goldenPath);
    if (!golden.open(QIODevice::ReadOnly)) return ::testing::AssertionFailure() << "no golden file " << goldenPath.toStdString();
    const QString expected = QString::fromUtf8(golden.readAll());
    if (expected == text) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "written file differs from " << goldenPath.toStdString() << "\n--- written ---\n"
                                         << text.toStdString() << "\n--- golden ---\n" << expected.toStdString();
}

} // namespace testsupport
