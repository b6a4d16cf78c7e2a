/*
 * Puts the user's consent in front of a file write and reports a write that did not succeed. write
 * gets a leave from leaveToWrite, which may stop to ask through askReplace, hands it to
 * userfile::write, and passes a bad result to tellFailure. Nothing is kept between calls.
 */
#include "filesaving/FileSaving.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

namespace filesaving {

bool askReplace(QWidget* parent, const QString& path)
{
    // No is the default button, so pressing Enter without reading keeps the existing file.
    const QMessageBox::StandardButton answer = QMessageBox::question(
        parent, QStringLiteral("文件已存在"),
        QStringLiteral("文件已存在：\n%1\n\n是否替换它？").arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer == QMessageBox::Yes;
}

std::optional<userfile::Leave> leaveToWrite(QWidget* parent, const QString& path, Origin origin)
{
    if (origin == Origin::SaveDialog)
        return userfile::Leave::confirmed();
    const userfile::Result free = userfile::check(path, userfile::Leave::newFile());
    if (free.ok() || free.problem != userfile::Problem::Exists)
        return userfile::Leave::newFile(); // a folder there is told by the write itself
    if (!askReplace(parent, path))
        return std::nullopt;
    return userfile::Leave::confirmed();
}

QString failureText(const QString& what, const userfile::Result& result)
{
    // The three-argument arg fills all markers in one pass, so a "%1" inside a path stays literal.
    return QStringLiteral("%1未保存：%2\n%3").arg(what, result.reason(), QDir::toNativeSeparators(result.path));
}

void tellFailure(QWidget* parent, const QString& what, const userfile::Result& result)
{
    QMessageBox::warning(parent, QStringLiteral("保存失败"), failureText(what, result));
}

userfile::Result write(QWidget* parent, const QString& path, const QByteArray& bytes, Origin origin,
                       const QString& what)
{
    const std::optional<userfile::Leave> leave = leaveToWrite(parent, path, origin);
    if (!leave) {
        // check supplies the Result to start from; both fields are then set outright, so a "no"
        // reads as Refused with Exists even if the file vanished meanwhile. Returning here also
        // skips the failure box.
        userfile::Result declined = userfile::check(path, userfile::Leave::newFile());
        declined.status = userfile::Status::Refused;
        declined.problem = userfile::Problem::Exists;
        return declined;
    }
    const userfile::Result result = userfile::write(path, bytes, *leave);
    if (!result.ok())
        tellFailure(parent, what, result);
    return result;
}

} // namespace filesaving
