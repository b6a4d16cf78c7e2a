/*
 * Helpers that build SYD text, load it through the real loader and inspect the resulting tree.
 * typeLine and varLine each produce one record, load writes the joined text to a numbered file and
 * parses it into a Tree, and findVar and children look nodes up afterwards. The returned pointers
 * refer to nodes inside the loaded tree, so they must not be used once the Tree is gone.
 */
#pragma once

#include "elfreader_internal.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace sydtest {

// A loaded tree that is released when it goes out of scope.
struct Tree {
    // Zeroed at construction because the destructor passes it to the free call even if nothing was
    // ever loaded.
    _TDwarfInfo info{};
    int rc = -1;
    Tree() = default;
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;
    ~Tree() { syd_loader_free_tree(&info); }
};

inline bool writeFile(const QString &path, const std::string &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
}

// Loads the text through a real file, as the runner does.
inline int load(const QTemporaryDir &dir, const std::string &text, Tree *tree)
{
    // One counter for the whole program, so repeated loads into one folder write t1.syd, t2.syd
    // and so on.
    static int counter = 0;
    const QString path = dir.filePath(QStringLiteral("t%1.syd").arg(++counter));
    // Here tree->rc keeps its earlier value, -1 for a fresh Tree; only the return value reports
    // the failed write.
    if (!writeFile(path, text))
        return -100;
    tree->rc = syd_loader_load_file(QFile::encodeName(path).constData(), &tree->info);
    return tree->rc;
}

// The library log goes to the working folder: run each test in a folder of its own.
class ScopedWorkDir {
public:
    ScopedWorkDir() : m_old(QDir::currentPath()) { QDir::setCurrent(m_dir.path()); }
    // The body runs before the members are destroyed, so the process has left the folder when
    // QTemporaryDir removes it.
    ~ScopedWorkDir() { QDir::setCurrent(m_old); }
    QString path() const { return m_dir.path(); }
    QString logText() const
    {
        QFile f(m_dir.filePath(QStringLiteral(ELFREADER_LOG_FILE_NAME)));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    QTemporaryDir m_dir;
    QString m_old;
};

inline std::vector<_TVarNode *> children(const _TVarNode *node)
{
    std::vector<_TVarNode *> out;
    for (_TVarNode *c = node ? node->child : nullptr; c; c = c->sibling)
        out.push_back(c);
    return out;
}

inline _TVarNode *findVar(const _TDwarfInfo &info, const char *name)
{
    for (_TVarNode *v = info.pVarList; v; v = v->next)
        if (v->name && std::string(v->name) == name)
            return v;
    return nullptr;
}

inline std::string typeLine(int id, int tag, int size, int bound, const char *name, int ref, int child, int sibling,
                     const char *suboff = "0x0")
{
    // ptr follows from the tag alone: 15 gives ptr=1, other tags ptr=0. The name goes in as
    // passed, so the caller adds any quotes.
    return "TYPE id=" + std::to_string(id) + " tag=" + std::to_string(tag) + " size=" + std::to_string(size)
           + " bound=" + std::to_string(bound) + " ptr=" + std::string(tag == 15 ? "1" : "0") + " const=0 suboff="
           + suboff + " off=0x0 refaddr=0x0 name=" + name + " ref=" + std::to_string(ref) + " child="
           + std::to_string(child) + " sibling=" + std::to_string(sibling) + "\n";
}

inline std::string varLine(int id, const char *addr, int size, const char *name, int type, int child = 0, int sibling = 0)
{
    return "VAR id=" + std::to_string(id) + " level=0 addr=" + addr + " size=" + std::to_string(size)
           + " sub=0 val=0x0 val2=0x0 name=" + name + " type=" + std::to_string(type) + " child="
           + std::to_string(child) + " sibling=" + std::to_string(sibling) + "\n";
}

} // namespace sydtest
