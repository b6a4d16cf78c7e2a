#pragma once

#include <QList>
#include <QString>

struct _TVarNode;

// A variable's path text: the root global's name, then "." member,
// "->" member (through a pointer) and "[i]" element steps, e.g.
// motor.ctrl->gains[3].
class VariablePathParser {
public:
    enum ElementType { Member = 0, PointerMember = 1, ArrayIndex = 2 };

    struct PathElement {
        ElementType type = Member;
        QString name; // member name, or the text between the brackets
        int index = -1; // element index for ArrayIndex (0 when not a number), else -1
    };

    // The steps of `path` after its root `rootName`.
    static QList<PathElement> parsePath(const QString& path, const QString& rootName);

    // The text before the first ".", "->" or "[" (the whole text without any).
    static QString rootName(const QString& path);

    // The child of `node` that `element` names, expanding the node one level
    // when needed; null when there is none. Array elements are found by their
    // index, so every element of an array of any length can be walked to.
    static _TVarNode* getNextNode(_TVarNode* node, const PathElement& element);

    // How a step is written in a path text.
    static QString elementText(const PathElement& element);
};
