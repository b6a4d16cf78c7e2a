#pragma once

#include "xcp/ElfFileReference.h"

#include <QString>

// Finds and reads the optional build-id side file of an ELF file: a small
// JSON object with "buildId", "gitHash" and "buildTime". Read only.
class BuildIdReader {
public:
    // The first of <dir>/<base>.buildid, <elf path>.buildid and
    // <dir>/../<base>.buildid that exists, as an absolute path; else empty.
    static QString findSidecarPath(const QString& elfPath);
    // The build information found; an empty buildId means there is none.
    static TElfFileReference readSidecar(const QString& elfPath);
};
