#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

enum class HelpNodeType { Root = 0, Category = 1, Document = 2 };

// One node of the help tree: the root, a section or a page backed by a
// Markdown file (its path relative to the help folder, "/" separated).
struct HelpNode {
    HelpNode() = default;
    HelpNode(const QString& id, const QString& title, HelpNodeType type, const QString& filePath = QString())
        : id(id), title(title), filePath(filePath), type(type)
    {
    }

    QString id;
    QString title;
    QString filePath;
    HelpNodeType type = HelpNodeType::Document;
    QList<HelpNode> children;
};

// The help pages: a fixed tree of ten sections and their pages (part of the
// program, not read from the folder, so a page whose file is missing still
// stands in the tree and shows a stub), each page's Markdown text, and a
// search over titles and texts.
class HelpDocument : public QObject {
    Q_OBJECT
public:
    explicit HelpDocument(QObject* parent = nullptr);

    // "help" beside the program, else one folder up, else beside the program;
    // a folder set with overrideHelpDirectory (tests, other layouts) wins.
    static QString helpDirectory();
    static QString helpDirectoryFor(const QString& programFolder);
    static void overrideHelpDirectory(const QString& folder);

    bool loadDocumentStructure();
    const HelpNode& rootNode() const { return m_root; }
    HelpNode findNode(const QString& id) const;
    QString loadContent(const QString& id) const;
    QStringList search(const QString& query) const;

    static QString stubText(const HelpNode& node);

signals:
    void structureLoaded();

private:
    void mapNodes(HelpNode& node);

    HelpNode m_root;
    QHash<QString, HelpNode*> m_nodeMap; // points into m_root's tree
};
