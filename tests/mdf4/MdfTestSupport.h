// Helpers of the MDF4 library tests: an independent builder of MDF 4 byte
// images (for layouts our writer never makes and for damage), a parser of
// single blocks for structure checks, and reading every channel of a file
// through the public interface.
#pragma once

#include "mdf4/mdfaccess.h"

#include <QTemporaryDir>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mdftest {

// Little-endian field writer.
struct Bytes {
    std::vector<uint8_t> v;
    Bytes& u8(uint64_t x) { return put(x, 1); }
    Bytes& u16(uint64_t x) { return put(x, 2); }
    Bytes& u32(uint64_t x) { return put(x, 4); }
    Bytes& u64(uint64_t x) { return put(x, 8); }
    Bytes& f64(double x);
    Bytes& raw(const std::vector<uint8_t>& bytes);
    Bytes& zeros(size_t n) { v.insert(v.end(), n, 0); return *this; }
    Bytes& put(uint64_t x, int n);
};

// An MDF 4 file image built block by block. The constructor lays down the
// identification block and an HD block with an empty chain of data groups.
class MdfImage {
public:
    explicit MdfImage(const char* fileId = "MDF     ", const char* version = "4.10    ", uint16_t versionNumber = 410,
                      uint16_t unfinishedFlags = 0);
    // Appends a block at the next 8-byte boundary; returns its offset.
    uint64_t add(const char* id, const std::vector<uint64_t>& links, const std::vector<uint8_t>& data);
    uint64_t text(const std::string& text, const char* id = "TX");
    void setLink(uint64_t block, int index, uint64_t target);
    uint64_t link(uint64_t block, int index) const;
    void setU64(uint64_t offset, uint64_t value);
    uint64_t hd() const { return 64; }

    std::vector<uint8_t> bytes;
};

struct ChannelSpec {
    std::string name;
    uint8_t dataType = 0;
    uint32_t byteOffset = 0;
    uint32_t bitCount = 8;
    uint8_t bitOffset = 0;
    uint8_t cnType = 0;
    uint8_t syncType = 0;
    uint32_t flags = 0;
    uint32_t invalBitPos = 0;
    uint64_t conversion = 0;  // CC block, or 0
    uint64_t composition = 0; // CA or CN block, or 0
};

// Channel block data (72 bytes) of a spec.
std::vector<uint8_t> channelData(const ChannelSpec& spec);
// Appends a chain of channel blocks with their names; returns their offsets.
std::vector<uint64_t> addChannels(MdfImage& image, const std::vector<ChannelSpec>& channels);
// A CC block of the type with its parameters.
uint64_t addConversion(MdfImage& image, uint8_t type, const std::vector<double>& values);
// A DZ block holding plain (zipType 0: deflate, 1: transposed by columns, then deflate).
uint64_t addZipped(MdfImage& image, const std::vector<uint8_t>& plain, uint8_t zipType, uint32_t columns);
// A DL block listing blocks, with their offsets in the group's data.
uint64_t addList(MdfImage& image, const std::vector<uint64_t>& blocks, const std::vector<uint64_t>& offsets);

struct GroupOffsets {
    uint64_t dg = 0;
    uint64_t cg = 0;
    std::vector<uint64_t> channels;
};

// Appends a data group with one channel group to the end of the file's chain
// of data groups; dataLink is its DT, DZ, DL or HL block (or 0).
GroupOffsets addGroup(MdfImage& image, const std::vector<ChannelSpec>& channels, uint64_t cycles, uint32_t dataBytes,
                      uint64_t dataLink, uint32_t invalBytes = 0, uint8_t recordIdSize = 0);

// One block as stored, for the structure checks.
struct Block {
    std::string id; // "##HD", ...
    uint64_t offset = 0;
    uint64_t length = 0;
    std::vector<uint64_t> links;
    std::vector<uint8_t> data;
    uint64_t u(size_t at, int n) const;
    double f64(size_t at) const;
};
// Parses the block at offset; a test failure (and an empty id) when it does
// not fit the image.
Block blockAt(const std::vector<uint8_t>& image, uint64_t offset);

// Every block reachable through links from the block at offset, by offset.
std::map<uint64_t, Block> blocksFrom(const std::vector<uint8_t>& image, uint64_t offset);

std::vector<uint8_t> readFile(const std::string& path);
std::string writeFile(const QTemporaryDir& dir, const std::string& name, const std::vector<uint8_t>& bytes);
std::string lastError();

// A channel as read through the public interface.
struct ChannelRead {
    std::string name;
    int type = -1;
    int count = -1;
    int status = -1; // of mdfReadChannelSamples
    std::string error;
    std::vector<double> values;
};
struct GroupRead {
    int status = -1; // of mdfReadDataGroup
    std::string error;
    std::vector<ChannelRead> channels;
};
struct FileRead {
    bool opened = false;
    std::string error;
    std::vector<GroupRead> groups;
    const ChannelRead* find(const std::string& name) const;
    // Whether everything was read without a failure.
    bool clean() const;
};
// Opens the file and reads every channel of every group.
FileRead readAll(const std::string& path);

// The times of a channel (mdfReadChannelTimes); empty when they cannot be read.
std::vector<double> readTimes(const std::string& path, int group, int channel);

// Writes one data group of float64 channels: a master "Time" (t = i * step)
// and the named value channels filled by value(channel, record).
struct WriteSpec {
    std::vector<std::string> names;
    int64_t records = 0;
    double step = 0.001;
    double (*value)(int channel, int64_t record) = nullptr;
};
bool writeSimple(const std::string& path, const WriteSpec& spec);

} // namespace mdftest
