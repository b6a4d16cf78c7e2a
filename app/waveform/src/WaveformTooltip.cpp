/*
 * Shows a small frameless box with a time text above coloured rows of channel values. Each setter
 * stores its input and rewrites its own label at once, so time and rows can be set in either
 * order. Clearing empties the labels but leaves the stored values. The labels are transparent; the
 * rounded box behind them is painted by the widget itself.
 */
#include "waveform/WaveformTooltip.h"

#include "theme/Contrast.h"
#include "waveform/ReadingText.h"

#include <QDateTime>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The box's fill, a little see-through: over a dark plot it reads as the
// fill itself, over a white one somewhat lighter.
const QColor BOX_FILL(60, 60, 60, 230);
// BOX_FILL blended with what lies behind it: 60 * 230 / 255 gives 54 over black, and white adds
// 255 * 25 / 255 = 25, which makes 79. Both must be reworked when the fill changes.
const QColor BOX_OVER_DARK(54, 54, 54);
const QColor BOX_OVER_WHITE(79, 79, 79);

} // namespace

WaveformTooltip::WaveformTooltip(QWidget* parent) : QWidget(parent)
{
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    // Leaves the corners outside the rounded box see-through; paintEvent supplies the fill.
    setAttribute(Qt::WA_TranslucentBackground);
    // Showing the box must not take the focus from the window in use.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setupUI();
}

void WaveformTooltip::setupUI()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);
    const QString style = QStringLiteral("QLabel { color: white; font-size: 11px; background: transparent; }");
    m_timeLabel = new QLabel(this);
    m_timeLabel->setStyleSheet(style);
    m_timeLabel->setTextFormat(Qt::PlainText);
    m_dataLabel = new QLabel(this);
    m_dataLabel->setStyleSheet(style);
    // The rows are spans joined by br tags, while the time label is plain text and breaks its line
    // with a newline.
    m_dataLabel->setTextFormat(Qt::RichText);
    layout->addWidget(m_timeLabel);
    layout->addWidget(m_dataLabel);
}

void WaveformTooltip::setTimeInfo(double relativeMs, qint64 absoluteMs)
{
    m_relativeTimeMs = relativeMs;
    m_absoluteTimeMs = absoluteMs;
    m_absoluteKnown = true;
    updateTimeDisplay();
}

void WaveformTooltip::setTimeInfo(double relativeMs)
{
    m_relativeTimeMs = relativeMs;
    // The old absolute time stays stored; this flag keeps it from being shown.
    m_absoluteKnown = false;
    updateTimeDisplay();
}

void WaveformTooltip::setWaveformData(const QVector<WaveformData>& data)
{
    m_waveformData = data;
    updateWaveformDisplay();
}

void WaveformTooltip::clearData()
{
    m_timeLabel->clear();
    m_dataLabel->clear();
}

QString WaveformTooltip::timeText() const { return m_timeLabel->text(); }

QString WaveformTooltip::rowsText() const { return m_dataLabel->text(); }

void WaveformTooltip::updateTimeDisplay()
{
    const QString relative = QStringLiteral("相对时间: %1 ms").arg(m_relativeTimeMs, 0, 'f', 2);
    if (!m_absoluteKnown) {
        m_timeLabel->setText(relative);
        return;
    }
    // Converted to local time.
    const QString absolute =
        QDateTime::fromMSecsSinceEpoch(m_absoluteTimeMs).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    m_timeLabel->setText(QStringLiteral("%1\n绝对时间: %2").arg(relative, absolute));
}

void WaveformTooltip::updateWaveformDisplay()
{
    if (m_waveformData.isEmpty()) {
        m_dataLabel->clear();
        return;
    }
    QStringList rows;
    for (const WaveformData& row : qAsConst(m_waveformData)) {
        QString value = readingtext::fixed(row.value, 4);
        // The unit is joined on before the escaping below, which therefore covers it too.
        if (!row.unit.isEmpty()) value += QLatin1Char(' ') + row.unit;
        // Names and units are data (imported files name channels): escaped,
        // so that "<b>" or "&" in a name is shown as written.
        rows << QStringLiteral("<span style='color: %1'>%2: %3</span>")
                    .arg(rowColor(row.color).name(), row.name.toHtmlEscaped(), value.toHtmlEscaped());
    }
    m_dataLabel->setText(rows.join(QStringLiteral("<br>")));
}

// A dark curve colour (navy, purple, brown) cannot be read on the dark box as it is.
QColor WaveformTooltip::rowColor(const QColor& channelColor)
{
    // The backdrop is unknown here, so the colour is matched against both extremes of the box.
    return Contrast::readableOn(channelColor, {BOX_OVER_DARK, BOX_OVER_WHITE});
}

void WaveformTooltip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(BOX_FILL);
    painter.setPen(QColor(100, 100, 100));
    // One less in width and height keeps the outline inside the widget: at width 100 it runs from
    // 0 to 99.
    painter.drawRoundedRect(QRectF(0, 0, width() - 1, height() - 1), 5, 5);
}
