#include "windowfit/CachedTextDelegate.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHash>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QSharedPointer>
#include <QStyle>
#include <QTextLayout>
#include <QVector>
#include <QtMath>

#include <climits>

namespace {

constexpr int kMaxLooks = 64;
constexpr int kMaxTexts = 1024;
// The width a text is measured in when it may take all it needs (the widest
// line a text layout handles).
constexpr int kUnboundedWidth = INT_MAX / 256;

// Lays out the lines of a text in the given width; its height and widest
// line, as the item views' style measures them.
QSizeF layOut(QTextLayout& layout, int lineWidth)
{
    qreal height = 0;
    qreal widthUsed = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, height));
        height += line.height();
        widthUsed = qMax(widthUsed, line.naturalTextWidth());
    }
    layout.endLayout();
    return QSizeF(widthUsed, height);
}

// Records what a style draws into it and keeps only the pen and place of
// each text: how the style would draw a cell's text, learnt without pixels.
class TextRecorder : public QPaintEngine {
public:
    TextRecorder() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawRects(const QRectF*, int) override {}
    void drawRects(const QRect*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawLines(const QLine*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawPoints(const QPointF*, int) override {}
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
    void drawTextItem(const QPointF& point, const QTextItem&) override
    {
        ++texts;
        pen = painter()->pen();
        place = painter()->transform().map(point);
    }
    Type type() const override { return QPaintEngine::User; }

    int texts = 0;
    QPen pen;
    QPointF place;
};

class RecordingDevice : public QPaintDevice {
public:
    explicit RecordingDevice(const QWidget* widget)
        : m_dpiX(widget ? widget->logicalDpiX() : 96), m_dpiY(widget ? widget->logicalDpiY() : 96)
    {
    }
    QPaintEngine* paintEngine() const override { return &m_engine; }
    TextRecorder& recorder() const { return m_engine; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
        case PdmHeight: return 1 << 16;
        case PdmWidthMM: return (1 << 16) * 254 / (10 * m_dpiX);
        case PdmHeightMM: return (1 << 16) * 254 / (10 * m_dpiY);
        case PdmNumColors: return INT_MAX;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmPhysicalDpiX: return m_dpiX;
        case PdmDpiY:
        case PdmPhysicalDpiY: return m_dpiY;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    int m_dpiX;
    int m_dpiY;
    mutable TextRecorder m_engine;
};

QPalette::ColorGroup colorGroupOf(const QStyleOptionViewItem& option)
{
    if (!(option.state & QStyle::State_Enabled)) return QPalette::Disabled;
    return option.state & QStyle::State_Active ? QPalette::Normal : QPalette::Inactive;
}

// How the style draws a cell of one look: whether its text goes where this
// delegate puts it, and in which pen.
struct Look {
    QStyle::State state;
    QStyleOptionViewItem::ViewItemFeatures features;
    QStyleOptionViewItem::ViewItemPosition position;
    Qt::CheckState checkState;
    QSize size;
    QSize decorationSize;
    QStyleOptionViewItem::Position decorationPosition;
    QRgb text;
    QRgb highlightedText;
    QFont font;
    bool cacheable;
    QPen pen;
    QRect display; // where the text may go, relative to the cell's top left

    bool matches(const QStyleOptionViewItem& option, QRgb textColor, QRgb highlightedColor) const
    {
        return state == option.state && features == option.features && position == option.viewItemPosition
               && checkState == option.checkState && size == option.rect.size()
               && decorationSize == option.decorationSize && decorationPosition == option.decorationPosition
               && text == textColor
               && highlightedText == highlightedColor && font == option.font;
    }
};

// A cell's text as the view draws it in one place: the text, its font, the
// room the cell gives it and how it sits there.
struct TextKey {
    QString text;
    QFont font;
    QSize cell;
    QSize display;
    int alignment;
    int elide;
    int features; // wrapping, a check box or an icon beside the text
    bool wholeArea;

    bool operator==(const TextKey& other) const
    {
        return text == other.text && cell == other.cell && display == other.display && alignment == other.alignment
               && elide == other.elide && features == other.features && wholeArea == other.wholeArea
               && font == other.font;
    }
};

uint qHash(const TextKey& key, uint seed)
{
    return qHash(key.text, seed) ^ uint(key.display.width() * 31 + key.display.height()) ^ uint(key.alignment << 8);
}

// A text laid out, and where it starts relative to the cell's display area.
struct LaidOutText {
    QSharedPointer<QTextLayout> layout;
    QPointF offset;
};

} // namespace

struct CachedTextDelegate::Cache {
    QVector<Look> looks;
    QHash<TextKey, LaidOutText> texts;

    // How the style draws a cell of this look, learnt by letting it draw one.
    const Look* learnLook(const QStyleOptionViewItem& opt, QRgb textColor, QRgb highlightedColor,
                          const QStyle* style);

    void clear()
    {
        looks.clear();
        texts.clear();
    }
};

namespace {

// The room a cell's text gets in `area` when it keeps only what it needs,
// placed by its alignment: `textSize` is the text's measured size.
QRect neededRoom(const QStyleOptionViewItem& option, const QRect& area, const QSizeF& textSize, int measureMargin)
{
    const QSize size(qCeil(textSize.width()) + 2 * measureMargin, qCeil(textSize.height()));
    return QStyle::alignedRect(option.direction, option.displayAlignment, size.boundedTo(area.size()), area);
}

// Lays out `layout` (a text that keeps to one line) as one line in the room
// it needs, as neededRoom() gives it: measured at an unbounded width, then
// given its room's width, in one pass (a line that fits its new width keeps
// its glyphs). The room goes to `room`; false when the text took more than
// one line.
bool layOutInNeededRoom(QTextLayout& layout, const QStyleOptionViewItem& option, const QRect& area,
                        int measureMargin, int margin, QRect* room)
{
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(kUnboundedWidth);
    *room = neededRoom(option, area, QSizeF(line.naturalTextWidth(), line.height()), measureMargin)
                .adjusted(margin, 0, -margin, 0);
    line.setLineWidth(room->width());
    line.setPosition(QPointF(0, 0));
    const bool oneLine = !layout.createLine().isValid();
    layout.endLayout();
    return oneLine;
}

// The text of a cell laid out as the item views' style lays it out in
// `display` (a rectangle at the origin), with the place it is drawn at; no
// layout when the text takes more than one line there (the style then draws
// it: it may elide a last visible line).
LaidOutText layOutCellText(const QStyleOptionViewItem& option, const QSize& display, const QStyle* style)
{
    const QWidget* widget = option.widget;
    const bool wrap = option.features & QStyleOptionViewItem::WrapText;
    const QRect area(QPoint(0, 0), display);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;

    QTextOption textOption;
    textOption.setWrapMode(wrap ? QTextOption::WordWrap : QTextOption::ManualWrap);
    textOption.setTextDirection(option.direction);
    textOption.setAlignment(QStyle::visualAlignment(option.direction, option.displayAlignment));

    LaidOutText result;
    result.layout.reset(new QTextLayout(option.text, option.font));
    QTextLayout& whole = *result.layout;
    // A kept layout keeps its shaped glyphs too: without that, each draw
    // shapes the text again.
    whole.setCacheEnabled(true);
    whole.setTextOption(textOption);

    QRect textRect = area;
    if (!option.showDecorationSelected) {
        // The text keeps only the room it needs, placed by its alignment.
        const int measureMargin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, &option, widget) + 1;
        if (!wrap && !option.text.isRightToLeft()) {
            // The style measures it wrapped at an unbounded width in the
            // text's own direction: for a line that reads left to right and
            // does not wrap, that is this layout's one line.
            if (!layOutInNeededRoom(whole, option, area, measureMargin, margin, &textRect)) return LaidOutText();
        } else {
            int lineWidth = kUnboundedWidth;
            if (wrap && option.rect.isValid()) {
                lineWidth = option.rect.width() - 2 * measureMargin;
                if (option.features & QStyleOptionViewItem::HasDecoration)
                    lineWidth -= option.decorationSize.width() + 2 * measureMargin;
            }
            if (wrap && option.features & QStyleOptionViewItem::HasCheckIndicator)
                lineWidth -= style->pixelMetric(QStyle::PM_IndicatorWidth, &option) + 2 * measureMargin;
            QTextLayout measured(option.text, option.font);
            QTextOption wrapped;
            wrapped.setWrapMode(QTextOption::WordWrap);
            measured.setTextOption(wrapped);
            textRect = neededRoom(option, area, layOut(measured, lineWidth), measureMargin);
        }
    }
    if (whole.lineCount() == 0) {
        textRect.adjust(margin, 0, -margin, 0);
        layOut(whole, textRect.width());
    }
    if (whole.lineCount() != 1) return LaidOutText();
    const QRect layoutRect = QStyle::alignedRect(Qt::LayoutDirectionAuto, option.displayAlignment,
                                                 whole.boundingRect().size().toSize(), textRect);
    result.offset = QPointF(textRect.x(), layoutRect.top());
    const QTextLine line = whole.lineAt(0);
    QString shown;
    if (line.height() + layoutRect.top() <= textRect.top()) {
        // Above the room it has: nothing of it shows.
        result.offset.ry() += line.height();
    } else if (line.naturalTextWidth() > textRect.width()) {
        shown = QFontMetrics(option.font).elidedText(option.text, option.textElideMode, textRect.width());
    } else {
        return result; // the text whole, as laid out
    }
    result.layout.reset(new QTextLayout(shown, option.font));
    result.layout->setCacheEnabled(true);
    result.layout->setTextOption(textOption);
    layOut(*result.layout, textRect.width());
    return result;
}

} // namespace

CachedTextDelegate::CachedTextDelegate(QWidget* view)
    : QStyledItemDelegate(view), m_view(view), m_cache(new Cache)
{
    if (view) view->installEventFilter(this);
}

CachedTextDelegate::~CachedTextDelegate() = default;

bool CachedTextDelegate::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched == m_view
        && (type == QEvent::StyleChange || type == QEvent::PaletteChange || type == QEvent::FontChange))
        m_cache->clear();
    return QStyledItemDelegate::eventFilter(watched, event);
}

static bool isPlainLine(const QStyleOptionViewItem& option)
{
    const QString& text = option.text;
    if (text.isEmpty() || !(option.features & QStyleOptionViewItem::HasDisplay)) return false;
    if (option.state & (QStyle::State_Editing | QStyle::State_HasFocus)) return false;
    if (option.direction != Qt::LeftToRight) return false;
    // A wrapped text's room would depend on the icon's size too.
    if (option.features & QStyleOptionViewItem::WrapText && option.features & QStyleOptionViewItem::HasDecoration)
        return false;
    if (option.decorationPosition != QStyleOptionViewItem::Left
        && option.decorationPosition != QStyleOptionViewItem::Right)
        return false;
    for (const QChar c : text)
        if (c == QChar::LineSeparator || c == QLatin1Char('\n') || c == QChar(0x9c)) return false;
    return true;
}

const Look* CachedTextDelegate::Cache::learnLook(const QStyleOptionViewItem& opt, QRgb textColor, QRgb highlightedColor,
                                               const QStyle* style)
{
    const QWidget* widget = opt.widget;
    // The room of the text when it takes all the cell offers it.
    QStyleOptionViewItem whole = opt;
    whole.text.clear();
    whole.showDecorationSelected = true;
    const QRect display = style->subElementRect(QStyle::SE_ItemViewItemText, &whole, widget);
    // A sample text at the top left of the cell must land where this
    // delegate would put it.
    QStyleOptionViewItem sample = opt;
    sample.text = QStringLiteral("0");
    sample.displayAlignment = Qt::AlignLeft | Qt::AlignTop;
    RecordingDevice device(widget);
    {
        QPainter recording(&device);
        style->drawControl(QStyle::CE_ItemViewItem, &sample, &recording, widget);
    }
    const TextRecorder& recorder = device.recorder();
    const LaidOutText expected = layOutCellText(sample, display.size(), style);
    const QTextLine line = expected.layout->lineAt(0);
    const QPointF place = QPointF(display.topLeft()) + expected.offset + QPointF(line.x(), line.y() + line.ascent());
    const bool placed = qAbs(recorder.place.x() - place.x()) < 0.01 && qAbs(recorder.place.y() - place.y()) < 0.01;
    if (looks.size() >= kMaxLooks) looks.clear();
    looks.append(Look{opt.state, opt.features, opt.viewItemPosition, opt.checkState, opt.rect.size(),
                      opt.decorationSize, opt.decorationPosition, textColor, highlightedColor, opt.font,
                      recorder.texts == 1 && placed, recorder.pen, display.translated(-opt.rect.topLeft())});
    return &looks.last();
}

void CachedTextDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    if (!isPlainLine(opt)) {
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        return;
    }
    const QPalette::ColorGroup group = colorGroupOf(opt);
    const QRgb textColor = opt.palette.color(group, QPalette::Text).rgba();
    const QRgb highlightedColor = opt.palette.color(group, QPalette::HighlightedText).rgba();
    const Look* look = nullptr;
    for (const Look& known : qAsConst(m_cache->looks))
        if (known.matches(opt, textColor, highlightedColor)) look = &known;
    if (!look) look = m_cache->learnLook(opt, textColor, highlightedColor, style);
    if (!look->cacheable) {
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        return;
    }

    const QRect display = look->display.translated(opt.rect.topLeft());
    const TextKey key{opt.text, opt.font, opt.rect.size(), display.size(), int(opt.displayAlignment),
                      int(opt.textElideMode), int(opt.features), opt.showDecorationSelected};
    auto it = m_cache->texts.constFind(key);
    if (it == m_cache->texts.constEnd()) {
        if (m_cache->texts.size() >= kMaxTexts) m_cache->texts.clear();
        it = m_cache->texts.insert(key, layOutCellText(opt, display.size(), style));
    }
    if (!it->layout) {
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        return;
    }

    // The cell without its text, then the text in the style's pen.
    QStyleOptionViewItem blank = opt;
    blank.text.clear();
    blank.features &= ~QStyleOptionViewItem::HasDisplay; // nor measured
    style->drawControl(QStyle::CE_ItemViewItem, &blank, painter, widget);
    painter->save();
    painter->setClipRect(opt.rect);
    painter->setPen(look->pen);
    it->layout->draw(painter, QPointF(display.topLeft()) + it->offset);
    painter->restore();
    ++m_cachedPaints;
}
