#pragma once

// The format of a data set saved from the waveform view.
enum SaveFileFormat : int {
    XCPDATA = 0, // the system's own .xcpdata file
    MDF4 = 1,    // an MDF4 file (".mf4")
};
