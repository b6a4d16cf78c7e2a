#pragma once

#include <QMetaType>

#include <cmath>

// An axis span. Usable only when upper - lower is positive and finite; every
// consumer treats any other range as empty (nothing drawn against it).
struct TKelPlotRange {
    double lower = 0.0;
    double upper = 0.0;

    bool isUsable() const
    {
        const double span = upper - lower;
        return span > 0.0 && std::isfinite(span);
    }
    bool operator==(const TKelPlotRange& other) const { return lower == other.lower && upper == other.upper; }
    bool operator!=(const TKelPlotRange& other) const { return !(*this == other); }
};

Q_DECLARE_METATYPE(TKelPlotRange)

// Kinds of plot decoration.
enum class EKelItemType : int { Line = 0, Rect = 1, Text = 2, Arrow = 3, Tracer = 4 };

// How an item coordinate is read: axis coordinates, a fraction of the plot
// rectangle (x from its left, y from its bottom), or widget pixels.
enum class EKelCoordType : int { Plot = 0, AxisRatio = 1, Pixel = 2 };

enum class EKelItemOrientation : int { Horizontal = 0, Vertical = 1 };

// Mouse behaviour flags, or-ed into one value; EKelInteraction{} is none.
enum class EKelInteraction : int {
    RangeDrag = 0x01,
    RangeZoom = 0x02,
    SelectCurves = 0x04,
    MultiSelect = 0x08,
    RubberBandZoom = 0x10
};

inline EKelInteraction operator|(EKelInteraction a, EKelInteraction b)
{
    return EKelInteraction(int(a) | int(b));
}
inline EKelInteraction operator&(EKelInteraction a, EKelInteraction b)
{
    return EKelInteraction(int(a) & int(b));
}
inline bool kelHasInteraction(EKelInteraction flags, EKelInteraction flag)
{
    return (int(flags) & int(flag)) != 0;
}

enum class EKelLineStyle : int { None = 0, Line = 1, StepLeft = 2, StepRight = 3, StepCenter = 4 };

enum class EKelScatterStyle : int { None = 0, Circle = 1 };

enum class EKelGradientPreset : int { Jet = 0, Grayscale = 1 };

// X addresses the x axis; every other value addresses a y axis.
enum class EKelAxisId : int { X = 0, Y = 1 };
