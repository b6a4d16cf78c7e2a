#pragma once

#include <QHash>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <QTreeWidget>
#include <QVariantMap>

// One variable record of a project as the resource explorer lists it, read
// the same way by both recorder variable dialogs.
struct ProjectVariableRecord {
    QString name;
    QString type;
    QString address;
    QString group;
    QString physicalName;
    int sourceType = 0;
    QString sourceInfo;

    static ProjectVariableRecord fromMap(const QVariantMap& map)
    {
        ProjectVariableRecord r;
        r.name = map.value("name").toString();
        r.type = map.value("type").toString();
        r.address = map.value("address").toString();
        r.group = map.value("group").toString();
        r.physicalName = map.value("physicalName").toString();
        r.sourceInfo = map.value("sourceInfo").toString();
        bool ok = false;
        const int source = map.value("sourceType").toInt(&ok);
        r.sourceType = ok ? source : 0;
        if (r.group.isEmpty()) r.group = map.value("fileName").toString();
        if (r.group.isEmpty()) r.group = QStringLiteral("ELF变量");
        return r;
    }
};

// The top-level item of a group, made on its first use (not selectable, expanded).
inline QTreeWidgetItem* groupItem(QTreeWidget* tree, QHash<QString, QTreeWidgetItem*>& groups, const QString& group)
{
    QTreeWidgetItem*& item = groups[group];
    if (!item) {
        item = new QTreeWidgetItem(tree);
        item->setText(0, group);
        item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
        item->setExpanded(true);
    }
    return item;
}

// The button column between the two lists: ">", ">>", a gap, "<", "<<".
struct TransferButtons {
    QPushButton* add = nullptr;
    QPushButton* addAll = nullptr;
    QPushButton* remove = nullptr;
    QPushButton* removeAll = nullptr;

    QVBoxLayout* build(QWidget* parent, int gap)
    {
        auto* column = new QVBoxLayout;
        auto make = [parent](const char* text, const char* tip) {
            auto* button = new QPushButton(QString::fromUtf8(text), parent);
            button->setToolTip(QString::fromUtf8(tip));
            button->setFixedSize(30, 30);
            // The application's sheet pads buttons by 16 pixels a side, more
            // than a 30-pixel button holds: its arrows would not be drawn.
            button->setStyleSheet(QStringLiteral("QPushButton { padding: 0px; }"));
            return button;
        };
        add = make(">", "添加选中变量");
        addAll = make(">>", "添加所有变量");
        remove = make("<", "移除选中变量");
        removeAll = make("<<", "移除所有变量");
        column->addStretch();
        column->addWidget(add);
        column->addWidget(addAll);
        column->addSpacing(gap);
        column->addWidget(remove);
        column->addWidget(removeAll);
        column->addStretch();
        return column;
    }
};
