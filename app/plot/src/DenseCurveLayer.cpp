#include "DenseCurveLayer.h"

#include <QPainter>
#include <QPen>

#include <cstring>

bool DenseCurveLayer::canWrite(const QPainter& painter, const QPen& pen)
{
    return pen.style() == Qt::SolidLine && pen.brush().style() == Qt::SolidPattern && pen.color().alpha() == 255
           && painter.deviceTransform().type() <= QTransform::TxTranslate && painter.opacity() >= 1.0
           && painter.compositionMode() == QPainter::CompositionMode_SourceOver;
}

void DenseCurveLayer::begin(const QRect& area)
{
    const size_t pixels = size_t(std::max(area.width(), 0)) * size_t(std::max(area.height(), 0));
    if (area.size() != m_area.size() || m_columns.size() != pixels) {
        m_columns.assign(pixels, 0); // kept (and cleared as used) while the plot keeps its size
        m_wordsPerColumn = (std::max(area.height(), 0) + 63) / 64;
        m_written.assign(size_t(std::max(area.width(), 0)) * size_t(m_wordsPerColumn), 0);
        m_writtenRows.assign(size_t(std::max(area.width(), 0)), 0);
    }
    m_area = area;
    m_left = area.width();
    m_right = -1;
    m_top = area.height();
    m_bottom = -1;
    m_active = true;
}

void DenseCurveLayer::flush(QPainter& painter)
{
    m_active = false;
    if (m_left > m_right || m_top > m_bottom)
        return;
    const int width = m_right - m_left + 1;
    const int height = m_bottom - m_top + 1;
    if (m_rows.width() < width || m_rows.height() < height)
        m_rows = QImage(std::max(width, m_rows.width()), std::max(height, m_rows.height()),
                        QImage::Format_ARGB32_Premultiplied);
    qint64 written = 0;
    for (int x = m_left; x <= m_right; ++x)
        written += m_writtenRows[size_t(x)];
    // Few written pixels in a large rectangle (a few curves over the whole
    // height) are taken one by one as the bits say; many, column by column.
    if (written * SPARSE_PIXELS_PER_WRITTEN < qint64(width) * height)
        takeWrittenPixels(width, height);
    else
        takeWrittenColumns(width, height);
    std::fill(m_written.begin() + size_t(m_left) * size_t(m_wordsPerColumn),
              m_written.begin() + size_t(m_right + 1) * size_t(m_wordsPerColumn), 0);
    std::fill(m_writtenRows.begin() + m_left, m_writtenRows.begin() + m_right + 1, 0);
    painter.drawImage(QPoint(m_area.left() + m_left, m_area.top() + m_top), m_rows, QRect(0, 0, width, height));
}

// The written rectangle's rows cleared, then every written pixel moved into
// its row and cleared in its column.
void DenseCurveLayer::takeWrittenPixels(int width, int height)
{
    uchar* rows = m_rows.bits();
    const qsizetype stride = m_rows.bytesPerLine();
    for (int y = 0; y < height; ++y)
        std::memset(rows + y * stride, 0, size_t(width) * sizeof(QRgb));
    const size_t columnLength = size_t(m_area.height());
    for (int x = 0; x < width; ++x) {
        const int column = m_left + x;
        QRgb* pixels = m_columns.data() + size_t(column) * columnLength;
        const quint64* bits = m_written.data() + size_t(column) * size_t(m_wordsPerColumn);
        for (int word = m_top >> 6, last = m_bottom >> 6; word <= last; ++word) {
            for (quint64 set = bits[word]; set; set &= set - 1) {
                const int row = (word << 6) + qCountTrailingZeroBits(set);
                reinterpret_cast<QRgb*>(rows + (row - m_top) * stride)[x] = pixels[row];
                pixels[row] = 0;
            }
        }
    }
}

// Columns to rows in tiles that stay in the cache; each column is cleared
// once it is taken.
void DenseCurveLayer::takeWrittenColumns(int width, int height)
{
    const int tile = 64;
    const size_t columnLength = size_t(m_area.height());
    uchar* rows = m_rows.bits();
    const qsizetype stride = m_rows.bytesPerLine();
    for (int x0 = 0; x0 < width; x0 += tile) {
        const int x1 = std::min(x0 + tile, width);
        for (int y0 = 0; y0 < height; y0 += tile) {
            const int y1 = std::min(y0 + tile, height);
            for (int x = x0; x < x1; ++x) {
                const QRgb* column = m_columns.data() + size_t(m_left + x) * columnLength + size_t(m_top);
                for (int y = y0; y < y1; ++y)
                    reinterpret_cast<QRgb*>(rows + y * stride)[x] = column[y];
            }
        }
        for (int x = x0; x < x1; ++x)
            std::memset(m_columns.data() + size_t(m_left + x) * columnLength + size_t(m_top), 0,
                        size_t(height) * sizeof(QRgb));
    }
}
