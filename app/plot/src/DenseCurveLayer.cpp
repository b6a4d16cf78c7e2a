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
    std::fill(m_written.begin() + size_t(m_left) * size_t(m_wordsPerColumn),
              m_written.begin() + size_t(m_right + 1) * size_t(m_wordsPerColumn), 0);
    std::fill(m_writtenRows.begin() + m_left, m_writtenRows.begin() + m_right + 1, 0);
    const int width = m_right - m_left + 1;
    const int height = m_bottom - m_top + 1;
    if (m_rows.width() < width || m_rows.height() < height)
        m_rows = QImage(std::max(width, m_rows.width()), std::max(height, m_rows.height()),
                        QImage::Format_ARGB32_Premultiplied);
    // Columns to rows in tiles that stay in the cache; each column is
    // cleared once it is taken.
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
    painter.drawImage(QPoint(m_area.left() + m_left, m_area.top() + m_top), m_rows, QRect(0, 0, width, height));
}
