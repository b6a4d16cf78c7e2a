// Labels drawn from kept layouts against QPainter::drawText itself, pixel for
// pixel: alignments, fractional places, texts wider than their rectangle,
// fonts and devices of other resolutions, and texts left to drawText.
#include "plot/LabelPainter.h"

#include <QFont>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs the given drawing on a fresh white image, so that two calls can be compared with ==. The
// resolution goes in as dots per metre, 96 dpi becoming 3780, and must be set before the painter
// opens, because fonts sized in points are scaled by the resolution of the device they are drawn
// on.
QImage painted(const std::function<void(QPainter&)>& draw, int dpi = 96)
{
    QImage image(160, 60, QImage::Format_ARGB32_Premultiplied);
    image.setDotsPerMeterX(qRound(dpi / 0.0254));
    image.setDotsPerMeterY(qRound(dpi / 0.0254));
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Text takes the pen's colour, so a label drawn in default black would show up as a
    // difference.
    painter.setPen(QColor(40, 60, 200));
    draw(painter);
    return image;
}

// The arguments of one drawText call, handed unchanged to both ways of drawing. The flags are an
// int because they mix alignments with text flags such as Qt::TextDontClip.
struct LabelCase {
    QString text;
    int flags;
    QRectF rect;
};

} // namespace

TEST(LabelPainter, DrawsEveryLabelAsDrawTextDoesFromItsKeptLayout)
{
    const int hTop = Qt::AlignHCenter | Qt::AlignTop;
    const int rightMid = Qt::AlignRight | Qt::AlignVCenter;
    const int leftMid = Qt::AlignLeft | Qt::AlignVCenter;
    // Most places are fractional, so a difference in rounding moves pixels: the right edge of
    // "-3.75" lies at 0.5 + 51.6 = 52.1. The two wide labels share text and rectangle and differ
    // only in clipping, so a layout kept for one must not bring its clipping to the other.
    const QList<LabelCase> cases = {
        { "1250", hTop, QRectF(20.37, 6, 40, 16) },
        { "-3.75", rightMid, QRectF(0.5, 10.25, 51.6, 20) },
        { "g_busVoltage", leftMid, QRectF(31.73, 2.5, 90, 14) },
        { QStringLiteral("时间 (ms)"), hTop, QRectF(13.125, 30.9, 120, 16) },
        { "+12", Qt::AlignCenter, QRectF(99.99, 20.01, 30, 30) },
        { "0", Qt::AlignRight | Qt::AlignBottom, QRectF(3, 3, 12.4, 12.4) },
        // Wider than its rectangle: clipped to it, unless told not to be.
        { "a label far wider than its box", hTop, QRectF(40.6, 10, 50, 16) },
        { "a label far wider than its box", hTop | Qt::TextDontClip, QRectF(40.6, 10, 50, 16) },
        { "taller", leftMid, QRectF(10.3, 20.7, 60, 6) },
    };
    QFont bold("DejaVu Sans", 9);
    bold.setWeight(QFont::DemiBold);
    const QList<QFont> fonts = { QFont("DejaVu Sans", 9), bold, QFont("DejaVu Sans", 13) };
    for (int dpi : { 96, 144 }) {
        for (const QFont& font : fonts) {
            // One instance per font and resolution lets the count start at zero, while all cases
            // of that round share its kept layouts.
            LabelPainter labels;
            int drawn = 0;
            for (const LabelCase& c : cases) {
                SCOPED_TRACE(
                    QStringLiteral("%1 in %2 pt at %3 dpi").arg(c.text).arg(font.pointSize()).arg(dpi).toStdString());
                const QImage expected = painted(
                    [&](QPainter& p) {
                        p.setFont(font);
                        p.drawText(c.rect, c.flags, c.text);
                    },
                    dpi);
                // The first draw lays the label out, the second draws it from the kept
                // layout.
                for (int round = 0; round < 2; ++round) {
                    const QImage actual = painted(
                        [&](QPainter& p) {
                            p.setFont(font);
                            labels.draw(p, c.rect, c.flags, c.text);
                        },
                        dpi);
                    EXPECT_EQ(actual, expected) << "round " << round;
                }
                drawn += 2;
            }
            // The first draw of a label counts as well as the second, so nine cases give 18.
            EXPECT_EQ(labels.keptDraws(), drawn);
        }
    }
}

TEST(LabelPainter, DrawsRotatedTitlesAsDrawTextDoes)
{
    // An axis title turned upright, centred on its band.
    LabelPainter labels;
    for (const QString& title : { QStringLiteral("电压 (V)"), QStringLiteral("a title longer than its band") }) {
        SCOPED_TRACE(title.toStdString());
        // Centred on the origin (-20.5 + 41 / 2 = 0), so the rotation turns the band about its own
        // middle.
        const QRectF band(-20.5, -15.25, 41, 30.5);
        auto turned = [&](QPainter& p, bool kept) {
            // The translation comes first in code but acts last on the coordinates: the band is
            // turned, then moved to (80.3, 30.6). Swapped, the offset would be turned too and the
            // title would land elsewhere.
            p.translate(80.3, 30.6);
            p.rotate(-90);
            if (kept)
                labels.draw(p, band, Qt::AlignCenter, title);
            else
                p.drawText(band, Qt::AlignCenter, title);
        };
        const QImage expected = painted([&](QPainter& p) { turned(p, false); });
        EXPECT_EQ(painted([&](QPainter& p) { turned(p, true); }), expected);
        EXPECT_EQ(painted([&](QPainter& p) { turned(p, true); }), expected);
    }
    // Two titles with two kept draws each; the expected images bypass the label painter.
    EXPECT_EQ(labels.keptDraws(), 4);
}

TEST(LabelPainter, LeavesWhatDrawTextLaysOutOtherwiseToDrawText)
{
    // Line breaks, leading blanks, tabs, mnemonics, wrapping and empty text each have to match
    // drawText without adding to the count of kept draws.
    const QList<LabelCase> cases = {
        { "two\nlines", Qt::AlignLeft | Qt::AlignTop, QRectF(5.5, 5, 120, 40) },
        { " leading space", Qt::AlignRight | Qt::AlignTop, QRectF(5.5, 5, 120, 20) },
        { "tab\there", Qt::AlignLeft | Qt::TextExpandTabs, QRectF(5.5, 5, 120, 20) },
        { "&mnemonic", Qt::AlignLeft | Qt::TextShowMnemonic, QRectF(5.5, 5, 120, 20) },
        { "wrapped words in a narrow box", Qt::AlignLeft | Qt::TextWordWrap, QRectF(5.5, 5, 60, 50) },
        { "", Qt::AlignCenter, QRectF(5.5, 5, 60, 50) },
    };
    LabelPainter labels;
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QImage expected = painted([&](QPainter& p) { p.drawText(c.rect, c.flags, c.text); });
        const QImage actual = painted([&](QPainter& p) { labels.draw(p, c.rect, c.flags, c.text); });
        EXPECT_EQ(actual, expected);
    }
    EXPECT_EQ(labels.keptDraws(), 0);
    // Without a pen drawText draws nothing, nor does the label painter.
    const QImage blank = painted([&](QPainter& p) { p.setPen(Qt::NoPen); });
    EXPECT_EQ(painted([&](QPainter& p) {
        p.setPen(Qt::NoPen);
        labels.draw(p, QRectF(0, 0, 50, 20), Qt::AlignCenter, "42");
    }),
        blank);
    // The same painter draws a plain label from its layout.
    painted([&](QPainter& p) { labels.draw(p, QRectF(0, 0, 50, 20), Qt::AlignCenter, "42"); });
    // Exactly 1 also shows that neither the six texts above nor the draw without a pen was
    // counted.
    EXPECT_EQ(labels.keptDraws(), 1);
}
