// Turns data-set statistics, a snapshot of the waveform view and the
// engineer's texts into a report: self-contained HTML with the snapshot
// embedded, or Markdown beside a PNG of the snapshot. Stateless.
#pragma once

#include "foundation/UserFile.h"
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

class IAnalysisService;

enum ReportTemplate : qint32 { AlgorithmVerification = 0, AlgorithmComparison = 1, CustomerAcceptance = 2 };
enum ReportFormat : qint32 { Html = 0, Markdown = 1 };

struct ChannelStats {
    QString name;
    QString unit;
    double min = 0, max = 0, mean = 0, rms = 0, stdDev = 0, peakToPeak = 0;
    qint32 pointCount = 0;
};

struct DatasetStats {
    QString name;
    QString source;
    QString sourceKind; // "project" or "external"
    QList<ChannelStats> channels;
};

struct ReportContext {
    QString projectName;
    QString title;
    ReportTemplate reportTemplate = AlgorithmVerification;
    ReportFormat format = Html;
    QDateTime generatedAt;
    QList<DatasetStats> datasets;
    QImage snapshot;
    QString snapshotDataUri;
    QString comparisonScheme;
    QString conclusion;
    QString engineer;
    QString projectNumber;
    QString verdict;
    // The PNG a Markdown report refers to, beside the report; the report
    // command names it after the report, so that reports in one folder keep
    // their own pictures.
    QString snapshotFileName = QStringLiteral("waveform_snapshot.png");
};
Q_DECLARE_METATYPE(ReportContext)

class ReportGenerator {
public:
    static QString generateHtml(const ReportContext& context);
    static QString generateMarkdown(const ReportContext& context);
    static QString defaultFileName(const ReportContext& context);
    static QList<DatasetStats> collectDatasetStats(IAnalysisService* service, const QStringList& handles);
    // Writes the whole report or nothing, through userfile with the caller's
    // leave: an existing file stays as it was when the write is refused or
    // fails, and the result says why.
    static userfile::Result writeToFile(const QString& content, const QString& path, const userfile::Leave& leave);
    static QString imageToBase64Public(const QImage& image) { return imageToBase64(image); }
    static QString templateToString(ReportTemplate reportTemplate);
    static QString formatToExtension(ReportFormat format);

private:
    static QString imageToBase64(const QImage& image);
    static QString htmlHeader(const QString& title);
    static QString htmlFooter();
    static QString statsTableHtml(const DatasetStats& stats);
    static QString statsTableMarkdown(const DatasetStats& stats);
    static QString comparisonStatsTableHtml(const QList<DatasetStats>& list, bool withDifference = false);
    static QString comparisonStatsTableMarkdown(const QList<DatasetStats>& list, bool withDifference = false);
    static QString renderVerificationHtml(const ReportContext& c);
    static QString renderComparisonHtml(const ReportContext& c);
    static QString renderAcceptanceHtml(const ReportContext& c);
    static QString renderVerificationMarkdown(const ReportContext& c);
    static QString renderComparisonMarkdown(const ReportContext& c);
    static QString renderAcceptanceMarkdown(const ReportContext& c);
};
