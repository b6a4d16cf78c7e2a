#include "DenseCurveLayer.h"

#include <QPaintEngine>
#include <QPainter>
#include <QPen>
#include <QRegion>

#include <cmath>
#include <cstring>

namespace {

// Formats in which an opaque colour is stored as its QRgb value, as the
// raster engine stores it when it lays an opaque pixel over another.
bool storesOpaqueRgb(QImage::Format format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
           format == QImage::Format_ARGB32_Premultiplied;
}

} // namespace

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
    qint64 written = 0;
    for (int x = m_left; x <= m_right; ++x)
        written += m_writtenRows[size_t(x)];
    // Few written pixels in a large rectangle (a few curves over the whole
    // height) are taken one by one as the bits say, into the painter's image
    // where they can be; many, column by column in tiles that stay in the
    // cache, then drawn as an image.
    const bool sparse = written * SPARSE_PIXELS_PER_WRITTEN < qint64(width) * height;
    if (!sparse || !writeIntoTarget(painter)) {
        if (m_rows.width() < width || m_rows.height() < height)
            m_rows = QImage(std::max(width, m_rows.width()), std::max(height, m_rows.height()),
                            QImage::Format_ARGB32_Premultiplied);
        if (sparse)
            takeWrittenPixels(width, height);
        else
            takeWrittenColumns(width, height);
        painter.drawImage(QPoint(m_area.left() + m_left, m_area.top() + m_top), m_rows, QRect(0, 0, width, height));
    }
    std::fill(m_written.begin() + size_t(m_left) * size_t(m_wordsPerColumn),
              m_written.begin() + size_t(m_right + 1) * size_t(m_wordsPerColumn), 0);
    std::fill(m_writtenRows.begin() + m_left, m_writtenRows.begin() + m_right + 1, 0);
}

// When the painter paints with the raster engine into an image of 32-bit
// pixels, moved by whole pixels only, the written pixels go straight into
// that image: the pixels drawing them as an image would set, without the
// image. The area's inner pixels are surely inside the painter's clip
// rectangle and are written where the system clip lets them; its outer
// pixels may lie partly outside that rectangle and go through the painter.
bool DenseCurveLayer::writeIntoTarget(QPainter& painter)
{
    QPaintEngine* engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice() ||
        engine->paintDevice()->devType() != QInternal::Image)
        return false;
    const QImage& target = *static_cast<const QImage*>(engine->paintDevice());
    const QTransform& toDevice = painter.deviceTransform();
    if (!storesOpaqueRgb(target.format()) || target.devicePixelRatioF() != 1.0 ||
        toDevice.type() > QTransform::TxTranslate || toDevice.dx() != std::floor(toDevice.dx()) ||
        toDevice.dy() != std::floor(toDevice.dy()) || m_area.width() < 3 || m_area.height() < 3)
        return false;
    const QRect inner(1, 1, m_area.width() - 2, m_area.height() - 2); // in area pixels
    if (painter.hasClipping() && !painter.clipBoundingRect().contains(QRectF(inner.translated(m_area.topLeft()))))
        return false;
    const QPoint areaInDevice = m_area.topLeft() + QPoint(int(toDevice.dx()), int(toDevice.dy()));
    QRegion open = engine->systemClip().isEmpty() ? QRegion(target.rect()) : engine->systemClip() & target.rect();
    open.translate(-areaInDevice);
    open &= inner & QRect(m_left, m_top, m_right - m_left + 1, m_bottom - m_top + 1);
    // The image the engine paints into, whose pixels it holds for this
    // painter: written as its own drawing would write them.
    uchar* bits = const_cast<uchar*>(target.constBits());
    const qsizetype stride = target.bytesPerLine();
    const size_t columnLength = size_t(m_area.height());
    for (const QRect& rect : open) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb* pixels = m_columns.data() + size_t(x) * columnLength;
            const quint64* written = m_written.data() + size_t(x) * size_t(m_wordsPerColumn);
            QRgb* out = reinterpret_cast<QRgb*>(bits + qsizetype(areaInDevice.y()) * stride) + areaInDevice.x() + x;
            for (int word = rect.top() >> 6, last = rect.bottom() >> 6; word <= last; ++word) {
                const quint64 rows = rowBits(std::max(rect.top(), word << 6) & 63,
                                             std::min(rect.bottom(), (word << 6) + 63) & 63);
                for (quint64 set = written[word] & rows; set; set &= set - 1) {
                    const int row = (word << 6) + qCountTrailingZeroBits(set);
                    *reinterpret_cast<QRgb*>(reinterpret_cast<uchar*>(out) + row * stride) = pixels[row];
                }
            }
        }
    }
    writeEdges(painter);
    clearWrittenPixels();
    return true;
}

// The written pixels of the area's outer columns and rows, through the
// painter (its clip decides which of them show).
void DenseCurveLayer::writeEdges(QPainter& painter)
{
    const int width = m_area.width();
    const int height = m_area.height();
    const size_t columnLength = size_t(height);
    auto isWritten = [this](int x, int row) {
        return (m_written[size_t(x) * size_t(m_wordsPerColumn) + size_t(row >> 6)] >> (row & 63)) & 1;
    };
    auto put = [&](int x, int row) {
        painter.fillRect(QRect(m_area.left() + x, m_area.top() + row, 1, 1),
                         QColor::fromRgba(m_columns[size_t(x) * columnLength + size_t(row)]));
    };
    for (int x : {0, width - 1}) {
        if (x < m_left || x > m_right)
            continue;
        for (int row = m_top; row <= m_bottom; ++row)
            if (isWritten(x, row))
                put(x, row);
    }
    for (int row : {0, height - 1}) {
        if (row < m_top || row > m_bottom)
            continue;
        for (int x = std::max(m_left, 1); x <= std::min(m_right, width - 2); ++x)
            if (isWritten(x, row))
                put(x, row);
    }
}

// Every written pixel of the area's columns set back to nothing written.
void DenseCurveLayer::clearWrittenPixels()
{
    const size_t columnLength = size_t(m_area.height());
    for (int x = m_left; x <= m_right; ++x) {
        QRgb* pixels = m_columns.data() + size_t(x) * columnLength;
        const quint64* bits = m_written.data() + size_t(x) * size_t(m_wordsPerColumn);
        for (int word = m_top >> 6, last = m_bottom >> 6; word <= last; ++word)
            for (quint64 set = bits[word]; set; set &= set - 1)
                pixels[(word << 6) + qCountTrailingZeroBits(set)] = 0;
    }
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
