#pragma once

#include "plot/KelDecimate.h"
#include "plot/TKelPlotView.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointer>

class TKelWavePlot;

// The curve of the wave plot: the samples of one channel and two render
// caches that keep a repaint proportional to the pixel columns rather than to
// the samples: a level-of-detail pyramid (16, 64, 256, ... samples a bucket)
// that grows with live data, and a memo of the last column decimation.
// Created only by TKelWavePlot::addCurve; GUI thread only, but for
// computeColumnCache.
class TKelWaveCurve : public TKelPlotCurve {
public:
    // At most one rejection warning a second per curve: live data arrive at
    // kHz rates, and the rest are counted into the next line.
    static const int REJECT_LOG_INTERVAL_MS = 1000;
    // A level miss first evicts the least recently used levels down to this.
    static const int MAX_KEPT_LODS = 7;

    TKelWaveCurve(const QString& name, int yAxis, QObject* plot);
    ~TKelWaveCurve() override;

    void setData(const QVector<double>& x, const QVector<double>& y) override;
    void addData(double x, double y) override;
    void appendData(const QVector<double>& x, const QVector<double>& y) override;
    void clearData() override;
    void removeDataBefore(double x) override;
    int dataCount() const override;
    QString name() const override;
    void setPen(const QPen& pen) override;
    QPen pen() const override;
    void setSelectedPen(const QPen& pen) override;
    void setLineStyle(EKelLineStyle style) override;
    void setScatterStyle(EKelScatterStyle style) override;
    void setVisible(bool visible) override;
    bool isVisible() const override;
    void setShownInLegend(bool shown) override { m_shownInLegend = shown; }
    bool isShownInLegend() const override { return m_shownInLegend; }
    void setAdaptiveSampling(bool enabled) override;
    void setSelected(bool selected) override;
    bool isSelected() const override;

    // The value at x: the end samples outside the data, else linear
    // interpolation or the nearer sample (a tie takes the left one).
    bool sampleY(double x, bool interpolate, double& value) const;
    // The column decimation of [lower, upper] on `columns` columns, memoised
    // until the range, the column count or the data change. Equal to the
    // decimation of the raw samples, column for column.
    const KelDecimate::TColumnResult& columnCache(double lower, double upper, int columns);
    // The memo's computation in two steps, for many curves at once: what the
    // curve shares with the plot (column spans, levels) is taken on the GUI
    // thread by prepareColumnCache, which returns false when the memo is
    // current; computeColumnCache may then run on another thread while the
    // GUI thread waits for it, touching this curve's memo only.
    struct TColumnJob {
        KelDecimate::TColumnSpans spans;
        QList<const KelDecimate::TLodLevel*> chain;
        double lower = 0.0;
        double upper = 0.0;
        int columns = 0;
    };
    bool prepareColumnCache(double lower, double upper, int columns, TColumnJob& job);
    void computeColumnCache(const TColumnJob& job);
    // The level of that stride, built or coarsened when missing.
    const KelDecimate::TLodLevel& ensureLod(int stride);
    void extendLods();
    void invalidateLods();
    void bumpVersion();
    // Memory of the caches: 24 bytes per memo column and per level bucket.
    qint64 renderCacheBytes() const;

    const QVector<double>& xData() const { return m_x; }
    const QVector<double>& yData() const { return m_y; }
    int yAxis() const { return m_yAxis; }
    QPen selectedPen() const { return m_selectedPen; }
    bool hasSelectedPen() const { return m_hasSelectedPen; }
    EKelLineStyle lineStyle() const { return m_lineStyle; }
    EKelScatterStyle scatterStyle() const { return m_scatterStyle; }
    bool adaptiveSampling() const { return m_adaptiveSampling; }
    quint64 version() const { return m_version; }
    const QList<KelDecimate::TLodLevel>& lodLevels() const { return m_lods; }
    // How often the memo was computed anew (diagnostics and tests).
    quint64 columnCacheBuilds() const { return m_cacheBuilds; }
    // Samples dropped because their x was not above the last x (or not finite).
    qint64 rejectedSampleCount() const { return m_rejectedSamples; }

private:
    TKelWavePlot* wavePlot() const;
    void takeBatch(const QVector<double>& x);
    QList<const KelDecimate::TLodLevel*> lodChain(int stride);
    void keepYAligned();
    void rejectSamples(int count, const QString& message);
    void reportUnloggedRejects();
    void noteAccepted();

    QVector<double> m_x;
    QVector<double> m_y; // always as long as m_x
    QString m_name;
    QPen m_pen;
    QPen m_selectedPen;
    bool m_hasSelectedPen = false;
    EKelLineStyle m_lineStyle = EKelLineStyle::Line;
    EKelScatterStyle m_scatterStyle = EKelScatterStyle::None;
    bool m_visible = true;
    bool m_shownInLegend = true;
    bool m_selected = false;
    bool m_adaptiveSampling = false;
    int m_yAxis = 0;
    quint64 m_version = 0;
    QPointer<QObject> m_plot;

    KelDecimate::TColumnResult m_cache;
    bool m_cacheValid = false;
    double m_cacheLower = 0.0;
    double m_cacheUpper = 0.0;
    int m_cacheColumns = 0;
    quint64 m_cacheVersion = 0;
    quint64 m_cacheBuilds = 0;
    QList<KelDecimate::TLodLevel> m_lods; // least recently used first

    qint64 m_rejectedSamples = 0;
    qint64 m_unloggedRejects = 0;
    QElapsedTimer m_rejectLogClock;
};
