#pragma once

#include <QVector>

// The samples of one channel that a time window [start, end] (both ends
// included) shows, as a save or an export of that window writes them.
//
// The samples inside the window are taken as they are. A curve is drawn as a
// line between its samples, so a channel with fewer than two samples inside
// the window can still be drawn across it (a figure held as a level over the
// run, a channel sampled seldom): it gets, where its line meets an edge of
// the window, the line's value there, so that what is written draws what the
// window showed. A channel with two samples inside or more gets nothing
// added: its samples alone are what the window shows of it.
struct TWindowSamples {
    QVector<double> times;
    QVector<double> values;
    bool edgesAdded = false; // the line's values at the window's edges were added
};

namespace windowsamples {

// The times are in increasing order; a time that is not a number is never
// inside a window.
TWindowSamples cut(const QVector<double>& times, const QVector<double>& values, double start, double end);

} // namespace windowsamples
