#pragma once

#include <QString>

// Reply files: a service puts a reply too large to send inline into a file
// "resp_<uuid>.json" in its own transfer folder, and its client reads and
// deletes it. Every service instance has a folder of its own,
// "svc_<pid>_<uuid>" under the transfer root of the private service folder,
// so no service ever deletes the unread replies of another.
namespace TransferFolder {

// A new instance folder name for the service process `pid`.
QString instanceName(qint64 pid);

// Removes, under `root`, the instance folders whose service process no
// longer exists, with everything in them (links inside are removed, not
// followed). Links named like a folder, other files and the folders of
// running services stay. The number of folders removed.
int removeStale(const QString& root);

// Removes the reply files of one instance folder and the folder itself when
// it is then empty. Nothing else is deleted.
void removeInstance(const QString& folder);

// "resp_" + a new UUID (lower case, with hyphens, without braces) + ".json".
QString newReplyFileName();
bool isReplyFileName(const QString& name);

// The client's check of a reply's "file_uri": a "file:" URL naming a reply
// file directly inside `transferFolder`, compared as canonical paths, that
// is a regular file (not a link). The local path, or false with the reason;
// nothing is read or deleted here.
bool resolveReplyFile(const QString& fileUri, const QString& transferFolder, QString* localPath, QString* error);

} // namespace TransferFolder
