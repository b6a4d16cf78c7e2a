#pragma once

#include <QStyledItemDelegate>

#include <memory>

// An item delegate that draws a cell as QStyledItemDelegate does, pixel for
// pixel, but keeps the laid-out text of each cell: views of live values
// repaint many times a second, and shaping every cell's text again on each
// paint costs more than the rest of the cell. The style draws the cell
// without its text (background, check box, icon); the text is then drawn
// from a cache keyed by text, font, room and alignment, in the pen the style
// would use. That pen, and that the style places text where this delegate
// does, are learnt once per look of a cell (state, colours, size) by letting
// the style draw a sample text into a recording device; a cell whose look
// the style draws otherwise, a text that takes more than one line, an edited
// or a focused cell is drawn by QStyledItemDelegate itself.
class CachedTextDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The cache is forgotten when the view's style, palette or font change.
    explicit CachedTextDelegate(QWidget* view);
    ~CachedTextDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Cells drawn from the cache path since the view was made (hits and
    // misses of the text cache alike); for tests that must know the path ran.
    int cachedPaints() const { return m_cachedPaints; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Cache;

    QWidget* m_view;
    std::unique_ptr<Cache> m_cache;
    mutable int m_cachedPaints = 0;
};
