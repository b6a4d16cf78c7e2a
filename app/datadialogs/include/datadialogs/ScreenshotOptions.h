#pragma once

#include "foundation/UserFile.h"

#include <QString>

// How the waveform plot is captured as a PNG (WaveformWidget::exportScreenshot).
struct TScreenshotOptions {
    int scale = 1;      // 0: factor 1, 1: factor 2, 2: factor 4
    int background = 0; // 0: white, 1: the plot's current background, 2: transparent
    QString filePath;   // the PNG file to write
    // A file already at filePath is replaced only with the user's yes.
    userfile::Leave leave = userfile::Leave::newFile();
};
