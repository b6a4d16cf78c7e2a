// Where a firmware image writes: the address ranges of an Intel HEX file's
// data records or of an ELF file's loadable segments (by load address), and
// whether they lie inside a flash region. A load never writes past the region
// it chose: the bootloader or the other bank would be overwritten.
#pragma once

#include <QList>
#include <QString>

namespace FirmwareImageCheck {

struct Range {
    quint32 start = 0;
    quint64 end = 0; // exclusive
};

// False with `error` when the file cannot be read as that format.
bool hexRanges(const QString& path, QList<Range>& ranges, QString& error);
bool elfRanges(const QString& path, QList<Range>& ranges, QString& error);

// Empty when every range lies in [regionStart, regionEnd); otherwise the
// refusal naming the first range outside and the region.
QString outsideRegion(const QList<Range>& ranges, quint32 regionStart, quint64 regionEnd);

QString hex8(quint64 value);

} // namespace FirmwareImageCheck
