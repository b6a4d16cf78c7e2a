#pragma once

#include <QString>

// Reply files: a service puts a reply too large to send inline into a file
// "resp_<uuid>.json" in its own transfer folder, and its client reads and
// deletes it; a reply the service may hand out again (a finished job's) is
// kept as "kept_<uuid>.json" beside them and handed out under new reply
// names (links of it). Every service instance has a folder of its own,
// "svc_<pid>_<uuid>" under the transfer root of the private service folder,
// which it holds locked as long as it runs, so no service ever deletes the
// unread replies of another.
namespace TransferFolder {

// A new instance folder name for the service process `pid`.
QString instanceName(qint64 pid);

// Makes a new instance folder for the service process `pid` under `root`
// (mode 0700) and locks it: the open descriptor that holds the lock, to be
// kept open as long as the service runs (or -1 with the reason). The
// folder appears under its name already locked.
int createInstance(const QString& root, qint64 pid, QString* folder, QString* error);

// Removes, under `root`, the instance folders that no running service
// holds, with everything in them (links inside are removed, not followed):
// those of services that ended, crashed, or are dead but not yet reaped,
// whatever process has their number now. Links named like a folder, other
// files and the folders of running services stay. The number of folders
// removed.
int removeStale(const QString& root);

// Removes the reply and kept files of one instance folder; nothing else.
void removeReplies(const QString& folder);
// Removes the reply and kept files of one instance folder and the folder
// itself when it is then empty. Nothing else is deleted.
void removeInstance(const QString& folder);

// Removes one instance folder with everything in it (links inside are
// removed, not followed): what the service that owns it made there, such as
// an export a client asked for, goes with it. Only for the service itself
// at its end; a folder not named as an instance folder is left alone.
void removeWholeInstance(const QString& folder);

// "resp_" + a new UUID (lower case, with hyphens, without braces) + ".json".
QString newReplyFileName();
bool isReplyFileName(const QString& name);
// "kept_" + a new UUID + ".json".
QString newKeptFileName();
bool isKeptFileName(const QString& name);

// The client's check of a reply's "file_uri": a "file:" URL naming a reply
// file directly inside `transferFolder`, compared as canonical paths, that
// is a regular file (not a link). The local path, or false with the reason;
// nothing is read or deleted here.
bool resolveReplyFile(const QString& fileUri, const QString& transferFolder, QString* localPath, QString* error);

} // namespace TransferFolder
