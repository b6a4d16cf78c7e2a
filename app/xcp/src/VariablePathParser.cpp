/*
 * Splits a variable path into a root name and typed steps, and walks the ELF reader's variable
 * tree one step at a time. rootName cuts off the root, parsePath turns what follows into elements,
 * and getNextNode leads from a node and one element to the matching child, or null. Nothing is
 * kept between calls, so the caller carries the current node along.
 */
#include "xcp/VariablePathParser.h"

#include "elfreader/elfreader.h"

namespace {
int nameEnd(const QString& path, int from)
{
    int i = from;
    while (i < path.size() && path[i] != '.' && path[i] != '-' && path[i] != '[') ++i;
    return i;
}
} // namespace

QString VariablePathParser::rootName(const QString& path)
{
    int end = path.size();
    // The earliest mark wins, whatever its place in this list: in a->b[1].c the hits are 7, 1 and
    // 4, so the root is a.
    for (const QString& mark : {QStringLiteral("."), QStringLiteral("->"), QStringLiteral("[")}) {
        const int at = path.indexOf(mark);
        if (at >= 0 && at < end) end = at;
    }
    return path.left(end);
}

QList<VariablePathParser::PathElement> VariablePathParser::parsePath(const QString& path, const QString& rootName)
{
    QList<PathElement> elements;
    int pos = path.startsWith(rootName) ? rootName.size() : 0;
    while (pos < path.size()) {
        PathElement element;
        if (path[pos] == '.' || path.midRef(pos, 2) == QLatin1String("->")) {
            element.type = path[pos] == '.' ? Member : PointerMember;
            const int start = pos + (element.type == Member ? 1 : 2);
            const int end = nameEnd(path, start);
            element.name = path.mid(start, end - start);
            pos = end;
            // A nameless step, as in a..b, is dropped; pos is already past its mark, so the loop
            // still advances.
            if (element.name.isEmpty()) continue;
        } else if (path[pos] == '[') {
            int close = path.indexOf(']', pos + 1);
            const int end = close < 0 ? path.size() : close;
            element.type = ArrayIndex;
            element.name = path.mid(pos + 1, end - pos - 1);
            bool ok = false;
            element.index = element.name.toInt(&ok, 10);
            // The unreadable text stays in name, which getNextNode goes by instead of this 0.
            if (!ok) element.index = 0;
            pos = close < 0 ? path.size() : close + 1;
        } else {
            // Text without a leading mark ends the parse, keeping the elements found so far.
            break;
        }
        elements.append(element);
    }
    return elements;
}

_TVarNode* VariablePathParser::getNextNode(_TVarNode* node, const PathElement& element)
{
    if (!node) return nullptr;
    if (element.type != ArrayIndex) {
        const QByteArray name = element.name.toUtf8();
        return dw_var_get_or_create_sub_node(node, name.constData(), element.type == PointerMember ? 1 : 0);
    }
    // Elements beyond the named ones carry no name, so elements are matched
    // by their index; only the canonical decimal text names an element.
    bool ok = false;
    const int index = element.name.toInt(&ok, 10);
    if (!ok || index < 0 || element.name != QString::number(index)) return nullptr;
    if (!node->child) dw_var_expand_var_node(node);
    for (_TVarNode* child = node->child; child; child = child->sibling) {
        // sub counts from 1, and 0 is passed over: [2] matches sub 3.
        if (child->sub != 0 && int(child->sub) - 1 == index) return child;
    }
    return nullptr;
}

QString VariablePathParser::elementText(const PathElement& element)
{
    switch (element.type) {
    case Member: return "." + element.name;
    case PointerMember: return "->" + element.name;
    case ArrayIndex: return "[" + element.name + "]";
    }
    return QString();
}
