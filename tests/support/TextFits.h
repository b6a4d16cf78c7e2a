#pragma once

// Which texts of a window are cut: buttons and one-line labels narrower
// than their text needs, header sections narrower than their title.
#include <QAbstractButton>
#include <QHeaderView>
#include <QLabel>
#include <QStringList>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>

namespace testsupport {

inline QStringList cutTexts(QWidget* window)
{
    QStringList cut;
    const auto visible = [window](QWidget* w) { return w->isVisibleTo(window) && w->width() > 0; };
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!visible(button) || button->text().isEmpty()) continue;
        if (button->width() < button->sizeHint().width())
            cut << QStringLiteral("button \"%1\": %2 < %3").arg(button->text()).arg(button->width()).arg(button->sizeHint().width());
    }
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!visible(label) || label->wordWrap() || label->text().isEmpty() || Qt::mightBeRichText(label->text()))
            continue;
        const int need = label->fontMetrics().horizontalAdvance(label->text());
        if (label->contentsRect().width() < need)
            cut << QStringLiteral("label \"%1\": %2 < %3").arg(label->text()).arg(label->contentsRect().width()).arg(need);
    }
    for (QHeaderView* header : window->findChildren<QHeaderView*>()) {
        if (!visible(header) || header->orientation() != Qt::Horizontal || !header->model()) continue;
        for (int i = 0; i < header->count(); ++i) {
            if (header->isSectionHidden(i)) continue;
            const QString title = header->model()->headerData(i, Qt::Horizontal).toString();
            const int need = header->fontMetrics().horizontalAdvance(title);
            if (!title.isEmpty() && header->sectionSize(i) < need)
                cut << QStringLiteral("header \"%1\": %2 < %3").arg(title).arg(header->sectionSize(i)).arg(need);
        }
    }
    return cut;
}

} // namespace testsupport

namespace testsupport {

// Widgets of a window squeezed below the height they need, which a layout
// draws over their neighbours.
inline QStringList squeezedWidgets(QWidget* window)
{
    QStringList squeezed;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(window) || widget->isWindow() || !widget->parentWidget()->layout()) continue;
        if (!widget->inherits("QAbstractButton") && !widget->inherits("QLabel") && !widget->inherits("QComboBox")
            && !widget->inherits("QLineEdit") && !widget->inherits("QAbstractSpinBox"))
            continue;
        const int need = std::min(widget->minimumSizeHint().height(), widget->maximumHeight());
        if (widget->height() < need)
            squeezed << QStringLiteral("%1 \"%2\": %3 < %4")
                            .arg(QString::fromLatin1(widget->metaObject()->className()),
                                 widget->property("text").toString())
                            .arg(widget->height())
                            .arg(need);
    }
    return squeezed;
}

} // namespace testsupport
