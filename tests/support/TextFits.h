#pragma once

// Which texts of a window are cut: buttons and one-line labels narrower
// than their text needs, header sections narrower than their title.
// And whether an item view's own delegate draws its cells' texts as
// QStyledItemDelegate does.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QFontInfo>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <QStringList>
#include <QTextDocument>
#include <QComboBox>
#include <QWidget>
#include <QImage>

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
        if (!visible(header) || !header->model()) continue;
        const Qt::Orientation orientation = header->orientation();
        for (int i = 0; i < header->count(); ++i) {
            if (header->isSectionHidden(i)) continue;
            const QString title = header->model()->headerData(i, orientation).toString();
            if (title.isEmpty()) continue;
            if (orientation == Qt::Horizontal) {
                // The room the style leaves the title within its padding: the
                // ink of a Chinese character takes about 70 % of its em (12
                // of 17 pixels draw whole, 8 of 12 are clipped).
                QStyleOptionHeader option;
                option.initFrom(header);
                option.rect = QRect(0, 0, header->sectionSize(i), header->height());
                option.section = i;
                option.text = title;
                option.orientation = orientation;
                const int room = header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header).height();
                const int em = QFontInfo(header->font()).pixelSize();
                if (room * 10 < em * 7)
                    cut << QStringLiteral("header \"%1\" height: %2 < 0.7 x %3").arg(title).arg(room).arg(em);
                const int need = header->fontMetrics().horizontalAdvance(title);
                if (header->sectionSize(i) < need)
                    cut << QStringLiteral("header \"%1\": %2 < %3").arg(title).arg(header->sectionSize(i)).arg(need);
                continue;
            }
            // A row header: its number whole across, its line whole in height;
            // only the rows on screen are looked at.
            const int top = header->sectionViewportPosition(i);
            if (top + header->sectionSize(i) < 0 || top > header->viewport()->height()) continue;
            const int across = header->fontMetrics().horizontalAdvance(title);
            const int high = header->sectionSizeHint(i); // the text with the style's padding
            if (header->viewport()->width() < across || header->sectionSize(i) < high)
                cut << QStringLiteral("row header \"%1\": %2x%3 < %4x%5")
                           .arg(title).arg(header->viewport()->width()).arg(header->sectionSize(i)).arg(across).arg(high);
        }
    }
    return cut;
}

// The program's style sheet in force for a test's lifetime: its paddings are
// what cut texts on a real screen.
class ScopedAppStyleSheet {
public:
    explicit ScopedAppStyleSheet(const QString& sheet) : m_before(qApp->styleSheet()) { qApp->setStyleSheet(sheet); }
    ~ScopedAppStyleSheet() { qApp->setStyleSheet(m_before); }
    ScopedAppStyleSheet(const ScopedAppStyleSheet&) = delete;
    ScopedAppStyleSheet& operator=(const ScopedAppStyleSheet&) = delete;

private:
    QString m_before;
};

// Cells of an item view on screen whose text is elided without a tooltip that
// shows it whole; a tree's rows under their parents too.
inline QStringList cutCells(QAbstractItemView* view, const QModelIndex& parent = QModelIndex())
{
    QStringList cut;
    QAbstractItemModel* model = view->model();
    if (!model) return cut;
    const QRect shown = view->viewport()->rect();
    for (int row = 0; row < model->rowCount(parent); ++row) {
        for (int column = 0; column < model->columnCount(parent); ++column) {
            const QModelIndex index = model->index(row, column, parent);
            if (column == 0 && model->hasChildren(index)) cut << cutCells(view, index);
            const QRect cell = view->visualRect(index);
            if (!cell.isValid() || !cell.intersects(shown)) continue;
            const QString text = index.data(Qt::DisplayRole).toString();
            if (text.isEmpty() || !index.data(Qt::ToolTipRole).toString().isEmpty()) continue;
            // What the delegate asks for: text, check box, margins and the
            // style sheet's padding.
            const int need = view->sizeHintForIndex(index).width();
            if (cell.width() < need)
                cut << QStringLiteral("cell \"%1\": %2 < %3").arg(text).arg(cell.width()).arg(need);
        }
    }
    return cut;
}

// Combo boxes narrower than their longest choice needs, or whose field is
// narrower than the chosen text, so that text is drawn cut. A box held to a
// reasonable width that shows its text whole in its tooltip is not cut.
inline QStringList cutCombos(QWidget* window)
{
    QStringList cut;
    for (QComboBox* combo : window->findChildren<QComboBox*>()) {
        if (!combo->isVisibleTo(window) || combo->isEditable() || combo->count() == 0) continue;
        if (combo->toolTip() == combo->currentText() && combo->width() >= combo->maximumWidth()) continue;
        if (combo->width() < combo->sizeHint().width())
            cut << QStringLiteral("combo \"%1\": %2 < %3").arg(combo->currentText()).arg(combo->width()).arg(combo->sizeHint().width());
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = false;
        option.frame = combo->hasFrame();
        option.currentText = combo->currentText();
        const int room = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width();
        const int need = combo->fontMetrics().horizontalAdvance(combo->currentText());
        if (room < need)
            cut << QStringLiteral("combo field \"%1\": %2 < %3").arg(combo->currentText()).arg(room).arg(need);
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

// How an item view's cells drawn by its own delegate differ from the same
// cells drawn by QStyledItemDelegate: each grab of the view's own (the first
// fills whatever it keeps, the second draws from it) against the plain one;
// "" when every pixel is the same.
inline QString cellsDifferFromPlainDelegate(QAbstractItemView* view)
{
    QAbstractItemDelegate* own = view->itemDelegate();
    const QImage first = view->viewport()->grab().toImage();
    const QImage second = view->viewport()->grab().toImage();
    QStyledItemDelegate plain;
    view->setItemDelegate(&plain);
    const QImage reference = view->viewport()->grab().toImage();
    view->setItemDelegate(own);
    const QImage grabs[] = {first, second};
    for (int g = 0; g < 2; ++g) {
        const QImage& image = grabs[g];
        if (image.size() != reference.size()) return QStringLiteral("grab %1 of another size").arg(g + 1);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != reference.pixel(x, y))
                    return QStringLiteral("grab %1 differs first at %2,%3: %4 instead of %5")
                        .arg(g + 1).arg(x).arg(y).arg(image.pixel(x, y), 8, 16).arg(reference.pixel(x, y), 8, 16);
    }
    return QString();
}

} // namespace testsupport
