#pragma once

// Shared pieces of the panel tests: registered variables of the variable
// model, configuration instances and data sets of a temporary project.
#include "acquisition/AcquisitionConfigInstance.h"
#include "data/XcpData.h"
#include "elfreader/elfreader.h"
#include "xcp/SuperVarManager.h"

#include <QColor>
#include <QString>

#include <deque>
#include <memory>

namespace panelstest {

// Variables of the model at fixed addresses; the nodes live as long as this.
class Registry {
public:
    Registry() { SuperVarManager::instance()->clear(); }
    ~Registry() { SuperVarManager::instance()->clear(); }
    void add(const char* name, quint32 address)
    {
        m_names.emplace_back(name);
        _TVarNode& node = m_nodes.emplace_back();
        node.name = m_names.back().data();
        node.size = 4;
        node.addr = address;
        SuperVarManager::instance()->addSuperVariable(QString::fromLatin1(name), {&node}, QStringLiteral("/fw/a.elf"));
    }

private:
    std::deque<std::string> m_names;
    std::deque<_TVarNode> m_nodes;
};

template <typename Variable>
Variable variable(const QString& symbol, const QString& path = QString(), const QString& name = QString())
{
    Variable v;
    v.symbolName = symbol;
    v.path = path;
    v.name = name;
    return v;
}

// A data set with these channels of a few points each.
inline XcpChannelData channel(const QString& name, const QColor& color = QColor(), bool visible = true)
{
    XcpChannelData c;
    c.name = name;
    c.unit = QStringLiteral("rpm");
    c.color = color;
    c.visible = visible;
    for (int i = 0; i < 3; ++i) c.points.append({double(i), double(i * 10), QVariant()});
    return c;
}

} // namespace panelstest
