// Test helper: writes one MDF4 file through our library over and over.
//   mdf_temp_writer <file> [--die before]
// Each round writes <file> anew (a time channel and two value channels,
// 100,000 records) and prints "wrote <round>" once it is in place. --die
// before kills the process (SIGKILL) just before the rename that puts the
// first finished file in place: its temporary file is complete then.
#include "DieAtRename.h"
#include "mdf4/mdfaccess.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool writeOnce(const char* path)
{
    _TMdfFile* file = mdfCreateFile(path);
    if (!file)
        return false;
    _TMdfChannelGroup* cg = mdfCreateChannelGroup(mdfCreateDataGroup(file));
    _TMdfChannel* time = mdfCreateChannel(cg, "Time", MDF_DATA_FLOAT64);
    _TMdfChannel* a = mdfCreateChannel(cg, "a", MDF_DATA_FLOAT64);
    _TMdfChannel* b = mdfCreateChannel(cg, "b", MDF_DATA_FLOAT64);
    bool ok = cg && time && a && b && mdfSetChannelType(time, MDF_CHANNEL_MASTER) == 0 &&
              mdfInitMeasurement(file) == 0 && mdfStartMeasurement(file, 1700000000000000000ull) == 0;
    for (int r = 0; ok && r < 100000; r++) {
        mdfSetChannelValue(time, r * 0.001);
        mdfSetChannelValue(a, r);
        mdfSetChannelValue(b, -r);
        ok = mdfSaveSampleRecord(file, cg, 0) == 0;
    }
    ok = ok && mdfStopMeasurement(file, 0) == 0 && mdfFinalizeMeasurement(file) == 0;
    return mdfCloseFile(file) == 0 && ok;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2)
        return 2;
    const std::string path = argv[1];
    if (argc >= 4 && std::strcmp(argv[2], "--die") == 0 && std::strcmp(argv[3], "before") == 0)
        dieatrename::arm("/" + path.substr(path.rfind('/') + 1), dieatrename::When::Before);
    for (int round = 1;; ++round) {
        if (!writeOnce(path.c_str()))
            return 1;
        std::printf("wrote %d\n", round);
        std::fflush(stdout);
    }
}
