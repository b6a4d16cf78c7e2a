#pragma once

// Dense curves (more samples than pixel columns) as one vertical span of
// pixels per column, written straight into a buffer the plot keeps between
// frames and put on the painter in one piece. The buffer holds the area
// column by column, so that a span is a run of adjacent pixels; it is turned
// into rows once per frame. A thousand curves of two thousand columns each
// are a few million pixel writes this way, where stroking each as a path
// costs the raster engine a line set-up per span.

#include <QImage>
#include <QLineF>
#include <QRect>
#include <QRgb>
#include <QVector>

#include <algorithm>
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
    // bottom), `thickness` pixels wide and long at the ends, in the colour.
    void addSpan(int x, int top, int bottom, int thickness, QRgb color)
    {
        const int before = (thickness - 1) / 2;
        const int after = thickness / 2;
        const int x0 = std::max(x - before - m_area.left(), 0);
        const int x1 = std::min(x + after - m_area.left(), m_area.width() - 1);
        const int y0 = std::max(top - before - m_area.top(), 0);
        const int y1 = std::min(bottom + after - m_area.top(), m_area.height() - 1);
        if (x0 > x1 || y0 > y1)
            return;
        for (int column = x0; column <= x1; ++column) {
            QRgb* at = m_columns.data() + size_t(column) * size_t(m_area.height());
            std::fill(at + y0, at + y1 + 1, color);
        }
        m_left = std::min(m_left, x0);
        m_right = std::max(m_right, x1);
        m_top = std::min(m_top, y0);
        m_bottom = std::max(m_bottom, y1);
    }

    // Puts what was collected on the painter and clears it; the layer is
    // inactive afterwards.
    void flush(QPainter& painter);

    // The lines of a curve drawn through the painter, kept for reuse.
    QVector<QLineF>& lines() { return m_lines; }

private:
    std::vector<QRgb> m_columns; // the area column by column; 0 (transparent) where nothing was written
    QImage m_rows;               // the written rectangle row by row, for the painter
    QRect m_area;
    int m_left = 0; // the rectangle written since begin(), in area pixels; empty when left > right
    int m_right = -1;
    int m_top = 0;
    int m_bottom = -1;
    bool m_active = false;
    QVector<QLineF> m_lines;
};
