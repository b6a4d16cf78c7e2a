#pragma once

#include <QString>

// The per-user private folder of the analysis service: its log, crash
// reports, hand-shake files and transfer folders. Other users on the machine
// can neither read it nor plant files or links in it.
//
// It is "KeltaStudio" in the user's runtime folder ($XDG_RUNTIME_DIR) when
// that names an absolute folder, else "KeltaStudio-<uid>" in the system
// temporary folder. Both programs compute the same path from the same
// environment; the supervisor's child inherits it.
namespace ServiceFolder {

QString path();

// Creates the service folder when missing and checks it (ensurePrivate);
// its path, or an empty text with the reason.
QString ensure(QString* error);

// Makes `folder` a private folder of this user: created with mode 0700 when
// missing (its parent must exist), else it must be a real folder (not a
// link) owned by this user; group and other rights are removed. False with
// the reason when it cannot be made so; nothing is changed then.
bool ensurePrivate(const QString& folder, QString* error);

// Whether `file` is a regular file (not a link) owned by this user that
// neither group nor others may read or write.
bool isPrivateFile(const QString& file, QString* error);

// The items inside the service folder.
QString logFilePath(const QString& serviceFolder);      // "analysis_service.log"
QString crashFolder(const QString& serviceFolder);      // "crash"
QString transferRoot(const QString& serviceFolder);     // "transfer"
QString defaultHandshakePath(const QString& serviceFolder); // "analysis_service_handshake.json"

// Whether `path` is `folder` itself or lies inside it; both are compared as
// given, so callers pass canonical paths.
bool isInside(const QString& path, const QString& folder);

} // namespace ServiceFolder
