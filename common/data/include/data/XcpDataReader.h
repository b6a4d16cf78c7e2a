#pragma once

#include "data/AnalysisDataset.h"

#include <QDataStream>
#include <QString>

// Reads an .xcpdata file straight into an analysis data set, without the
// data-set model: channels in file order (duplicate names kept), no analysis
// section. Files without the "XCPD" header are refused. Stateless.
class XcpDataReader {
public:
    // The reader's image of the 48-byte file header, in file order.
    struct TFileHeader {
        char magic[4] = {0, 0, 0, 0};
        quint32 version = 0;
        quint32 headerSize = 0;
        qint64 rawOffset = 0;
        qint64 rawSize = 0;
        qint64 analysisOffset = 0;
        qint64 analysisSize = 0;
        quint32 checksum = 0;
    };

    // The data set read, or one without channels on any failure (with
    // `why`, the reason in the user's words).
    static TAnalysisDataset loadFromFile(const QString& path, QString* why = nullptr);
    // Reads the raw-data section at the stream's position in the layout of
    // `version`; true when the whole section was read.
    static bool parseRawData(QDataStream& stream, quint32 version, TAnalysisDataset& dataset);
    static bool isValidHeader(const TFileHeader& header);
};
