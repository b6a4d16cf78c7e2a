#pragma once

#include <QColor>
#include <QMap>
#include <QString>
#include <QVector>

// How one channel of a plot model is drawn.
struct TPlotChannelStyle {
    QColor color = QColor(Qt::blue);
    bool visible = false;
    int yAxis = 0;
};

// One named channel: x (time, increasing) and y of the same count.
struct TPlotChannel {
    QVector<double> x;
    QVector<double> y;
    TPlotChannelStyle style;
};

// The whole content of a plot; channels are walked in ascending key order.
struct TPlotModel {
    QMap<QString, TPlotChannel> channels;
};
