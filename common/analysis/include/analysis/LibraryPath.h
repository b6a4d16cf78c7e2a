#pragma once

#include <QString>

// Where the programs find the shared libraries they load at run time: in
// their own folder, by absolute path, never through a search path where a
// library of the same name could be planted.
namespace LibraryPath {

// The platform's file name of a library: "libkealgorithm.so" for
// "kealgorithm" here, "kealgorithm.dll" on Windows.
QString fileName(const QString& baseName);

// The absolute path of that file in folder.
QString inFolder(const QString& folder, const QString& baseName);

// The folder of the running program.
QString programFolder();

} // namespace LibraryPath
