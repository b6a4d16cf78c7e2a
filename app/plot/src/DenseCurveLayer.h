#pragma once

// Dense curves (more samples than pixel columns) as one vertical span of
// pixels per column, written straight into a buffer the plot keeps between
// frames and put on the painter in one piece; curves are written last to
// first, each beneath the ones written before it. The buffer holds the area
// column by column, so that a span is a run of adjacent pixels; it is turned
// into rows once per frame. A thousand curves of two thousand columns each
// are a few million pixel writes this way, where stroking each as a path
// costs the raster engine a line set-up per span.

#include <QImage>
#include <QtAlgorithms>
#include <QLineF>
#include <QRect>
#include <QRgb>
#include <QVector>

#include <algorithm>
#include <limits>
#include <vector>

class QPainter;
class QPen;

class DenseCurveLayer {
public:
    // Whether spans for this painter and pen can be written as pixels: an
    // opaque solid pen on a painter that neither scales nor blends (else the
    // caller draws the spans as lines through the painter).
    static bool canWrite(const QPainter& painter, const QPen& pen);

    // Collects spans for the area (the plot rectangle, in the painter's
    // coordinates) until flush(); spans outside it are cut off.
    void begin(const QRect& area);
    bool isActive() const { return m_active; }

    // Pixel column x from row top to row bottom (both included, top <=
    // bottom), `thickness` pixels wide and long at the ends, in the colour,
    // beneath what the layer holds already: only pixels nothing was written
    // to are set. Curves drawn last to first this way give the picture of
    // drawing them first to last, and a pixel is written once however many
    // curves cross it. Which pixels are written is kept as one bit each,
    // looked at 64 rows at a time.
    void addSpanBeneath(int x, int top, int bottom, int thickness, QRgb color)
    {
        const int before = (thickness - 1) / 2;
        const int after = thickness / 2;
        const int x0 = std::max(x - before - m_area.left(), 0);
        const int x1 = std::min(x + after - m_area.left(), m_area.width() - 1);
        const int y0 = std::max(top - before - m_area.top(), 0);
        const int y1 = std::min(bottom + after - m_area.top(), m_area.height() - 1);
        if (x0 > x1 || y0 > y1)
            return;
        for (int column = x0; column <= x1; ++column)
            addRowsBeneath(column, y0, y1, color);
    }

    // Rows y0 to y1 (0 <= y0 <= y1 < the area's height) of the area's pixel
    // column `column` (0 <= column < its width), beneath what is written.
    void addRowsBeneath(int column, int y0, int y1, QRgb color)
    {
        const int height = m_area.height();
        QRgb* at = m_columns.data() + size_t(column) * size_t(height);
        quint64* written = m_written.data() + size_t(column) * size_t(m_wordsPerColumn);
        m_writtenRows[size_t(column)] += writeFreshRows(at, written, y0, y1, color);
        m_left = std::min(m_left, column);
        m_right = std::max(m_right, column);
        m_top = std::min(m_top, y0);
        m_bottom = std::max(m_bottom, y1);
    }

    // The area's pixel column of painter column x; -1 outside the area.
    int areaColumn(int x) const
    {
        const int column = x - m_area.left();
        return column >= 0 && column < m_area.width() ? column : -1;
    }
    int areaTop() const { return m_area.top(); }
    int areaHeight() const { return m_area.height(); }
    bool isAreaColumnFull(int column) const { return m_writtenRows[size_t(column)] >= m_area.height(); }

    // One curve's bar in one column, in area rows; first > last: no bar.
    struct RowSpan {
        qint16 first;
        qint16 last;
    };

    // Area rows and columns written to, gathered apart (by one thread of
    // several that write different columns) and added with include().
    struct Extent {
        int left = std::numeric_limits<int>::max();
        int right = -1;
        int top = std::numeric_limits<int>::max();
        int bottom = -1;
    };

    // The bars of many curves in the area's pixel column `column`, each
    // beneath the ones before it (spans[i] in colours[i]), up to where the
    // column is full; the rows written are added to `extent`. Calls for
    // different columns touch nothing in common but their extents.
    void addColumnBeneath(int column, const RowSpan* spans, const QRgb* colours, size_t count, Extent& extent)
    {
        const int height = m_area.height();
        int left = height - m_writtenRows[size_t(column)];
        if (left <= 0)
            return;
        QRgb* at = m_columns.data() + size_t(column) * size_t(height);
        quint64* written = m_written.data() + size_t(column) * size_t(m_wordsPerColumn);
        int top = height;
        int bottom = -1;
        for (size_t i = 0; i < count && left > 0; ++i) {
            const int y0 = spans[i].first;
            const int y1 = spans[i].last;
            if (y0 > y1)
                continue;
            const int added = writeFreshRows(at, written, y0, y1, colours[i]);
            if (added > 0) {
                left -= added;
                top = std::min(top, y0);
                bottom = std::max(bottom, y1);
            }
        }
        m_writtenRows[size_t(column)] = height - left;
        if (top <= bottom) {
            extent.left = std::min(extent.left, column);
            extent.right = std::max(extent.right, column);
            extent.top = std::min(extent.top, top);
            extent.bottom = std::max(extent.bottom, bottom);
        }
    }

    // Rows and columns written apart, added to what flush() puts out.
    void include(const Extent& extent)
    {
        if (extent.left > extent.right)
            return;
        m_left = std::min(m_left, extent.left);
        m_right = std::max(m_right, extent.right);
        m_top = std::min(m_top, extent.top);
        m_bottom = std::max(m_bottom, extent.bottom);
    }

    // Bars of many curves, column by column, kept for reuse between frames.
    std::vector<RowSpan>& rowSpans() { return m_rowSpans; }

    // Whether every row of pixel column x (in the painter's coordinates) is
    // written already, so that nothing more can show there; a column outside
    // the area counts as written.
    bool isColumnFull(int x) const
    {
        const int column = x - m_area.left();
        return column < 0 || column >= m_area.width() || m_writtenRows[size_t(column)] >= m_area.height();
    }

    // Puts what was collected on the painter and clears it; the layer is
    // inactive afterwards. A clip the painter has must be a rectangle that
    // holds the area less its outer pixels (the plot clips to its plot
    // rectangle, whose aligned rectangle the area is).
    void flush(QPainter& painter);

    // The lines of a curve drawn through the painter, kept for reuse.
    QVector<QLineF>& lines() { return m_lines; }

private:
    // The bits of rows `from` to `to` (0 <= from <= to < 64) of one word.
    static quint64 rowBits(int from, int to) { return (~quint64(0) >> (63 - to)) & (~quint64(0) << from); }

    // Rows y0 to y1 of one column (its pixels `at`, its written bits
    // `written`) that are not written yet, set to the colour and marked;
    // returns how many there were.
    static int writeFreshRows(QRgb* at, quint64* written, int y0, int y1, QRgb color)
    {
        int added = 0;
        for (int word = y0 >> 6, last = y1 >> 6; word <= last; ++word) {
            quint64 fresh = rowBits(std::max(y0, word << 6) & 63, std::min(y1, (word << 6) + 63) & 63) & ~written[word];
            if (!fresh)
                continue;
            written[word] |= fresh;
            QRgb* rows = at + (word << 6);
            while (fresh) { // each run of fresh rows in one fill
                const int first = qCountTrailingZeroBits(fresh);
                const quint64 rest = ~(fresh >> first);
                const int length = rest ? qCountTrailingZeroBits(rest) : 64 - first;
                std::fill(rows + first, rows + first + length, color);
                added += length;
                fresh &= length >= 64 ? 0 : ~(((quint64(1) << length) - 1) << first);
            }
        }
        return added;
    }

    // Below one written pixel in this many of the written rectangle, flush()
    // takes the written pixels one by one.
    static const int SPARSE_PIXELS_PER_WRITTEN = 8;

    void takeWrittenPixels(int width, int height);
    void takeWrittenColumns(int width, int height);
    bool writeIntoTarget(QPainter& painter);
    void writeEdges(QPainter& painter);
    void clearWrittenPixels();

    std::vector<QRgb> m_columns; // the area column by column; 0 (transparent) where nothing was written
    std::vector<quint64> m_written; // per column, one bit per row written since begin()
    std::vector<int> m_writtenRows; // per column, how many rows are written
    int m_wordsPerColumn = 0;
    QImage m_rows;               // the written rectangle row by row, for the painter
    QRect m_area;
    int m_left = 0; // the rectangle written since begin(), in area pixels; empty when left > right
    int m_right = -1;
    int m_top = 0;
    int m_bottom = -1;
    bool m_active = false;
    QVector<QLineF> m_lines;
    std::vector<RowSpan> m_rowSpans;
};
