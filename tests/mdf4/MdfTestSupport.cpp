/*
 * Builds MDF 4 byte images, parses them back and drives the library's public calls for the tests.
 * Bytes collects little-endian fields, MdfImage::add wraps them in a block and returns its offset,
 * and the helpers for channels, lists and groups join blocks through those offsets. A block must
 * therefore be added before the one that stores its offset, or be linked afterwards with setLink.
 * blockAt and blocksFrom go the other way, from bytes to Block values, while readAll, readTimes
 * and writeSimple work on a file path.
 */
#include "MdfTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace mdftest {

// Appends the lowest n bytes of x, lowest first, and drops higher bits without a check: put(410,
// 2) appends 0x9A 0x01, and put(0x1FF, 1) appends 0xFF.
Bytes& Bytes::put(uint64_t x, int n)
{
    for (int i = 0; i < n; i++, x >>= 8)
        v.push_back(static_cast<uint8_t>(x));
    return *this;
}

Bytes& Bytes::f64(double x)
{
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return u64(bits);
}

Bytes& Bytes::raw(const std::vector<uint8_t>& bytes)
{
    v.insert(v.end(), bytes.begin(), bytes.end());
    return *this;
}

// The identification fields add up to 8 + 8 + 8 + 4 + 2 + 30 + 2 + 2 = 64 bytes, with the version
// number at byte 28 and the unfinished flags at byte 60. That places the HD block at 64, the
// constant hd() returns. Both strings need at least 8 readable characters, since 8 are copied
// whatever their length.
MdfImage::MdfImage(const char* fileId, const char* version, uint16_t versionNumber, uint16_t unfinishedFlags)
{
    Bytes id;
    id.raw(std::vector<uint8_t>(fileId, fileId + 8)).raw(std::vector<uint8_t>(version, version + 8));
    id.raw(std::vector<uint8_t>(8, ' ')).zeros(4).u16(versionNumber).zeros(30).u16(unfinishedFlags).u16(0);
    bytes = id.v;
    add("HD", { 0, 0, 0, 0, 0, 0 }, Bytes().u64(1700000000000000000ull).zeros(24).v);
}

uint64_t MdfImage::add(const char* id, const std::vector<uint64_t>& links, const std::vector<uint8_t>& data)
{
    // Padding goes before a block, not after it: an image of 188 bytes grows to 192 first. The
    // stored length counts the block's own bytes without padding, and the image may end unaligned.
    bytes.resize((bytes.size() + 7) & ~size_t(7), 0);
    uint64_t at = bytes.size();
    Bytes b;
    b.u8('#').u8('#').u8(id[0]).u8(id[1]).u32(0).u64(24 + 8 * links.size() + data.size()).u64(links.size());
    for (uint64_t l : links)
        b.u64(l);
    b.raw(data);
    bytes.insert(bytes.end(), b.v.begin(), b.v.end());
    return at;
}

uint64_t MdfImage::text(const std::string& text, const char* id)
{
    std::vector<uint8_t> data(text.begin(), text.end());
    // Rounds up so that at least one zero ends the text: 3 characters take 8 bytes, and 8
    // characters take 16.
    data.resize((data.size() + 8) & ~size_t(7), 0);
    return add(id, {}, data);
}

// The links start after the 24 header bytes, so link 2 of a block at 64 is at 64 + 24 + 16 = 104.
// The index must be below the block's link count, or the write lands in its data.
void MdfImage::setLink(uint64_t block, int index, uint64_t target)
{
    setU64(block + 24 + 8 * uint64_t(index), target);
}

uint64_t MdfImage::link(uint64_t block, int index) const
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = (v << 8) | bytes.at(block + 24 + 8 * uint64_t(index) + uint64_t(i));
    return v;
}

void MdfImage::setU64(uint64_t offset, uint64_t value)
{
    for (int i = 0; i < 8; i++, value >>= 8)
        bytes.at(offset + uint64_t(i)) = static_cast<uint8_t>(value);
}

// The spec fills the first 20 bytes and zeros bring the data to 72; with 8 links the CN block is
// 24 + 64 + 72 = 160 bytes long.
std::vector<uint8_t> channelData(const ChannelSpec& s)
{
    return Bytes()
        .u8(s.cnType)
        .u8(s.syncType)
        .u8(s.dataType)
        .u8(s.bitOffset)
        .u32(s.byteOffset)
        .u32(s.bitCount)
        .u32(s.flags)
        .u32(s.invalBitPos)
        .zeros(4 + 48)
        .v;
}

std::vector<uint64_t> addChannels(MdfImage& image, const std::vector<ChannelSpec>& channels)
{
    std::vector<uint64_t> offsets;
    for (const ChannelSpec& s : channels) {
        // The text block goes in first because the channel block stores its offset. An empty name
        // adds no text block and leaves the link 0.
        uint64_t name = s.name.empty() ? 0 : image.text(s.name);
        uint64_t cn = image.add("CN", { 0, s.composition, name, 0, s.conversion, 0, 0, 0 }, channelData(s));
        // The offset of the next channel is known once that channel is appended, so the previous
        // block's link 0 is patched then. The last channel keeps 0, which ends the chain.
        if (!offsets.empty())
            image.setLink(offsets.back(), 0, cn);
        offsets.push_back(cn);
    }
    return offsets;
}

uint64_t addConversion(MdfImage& image, uint8_t type, const std::vector<double>& values)
{
    Bytes d;
    // The number of values is stored in 16 bits, so at most 65535 fit. The values follow 24 bytes
    // of fixed fields.
    d.u8(type).u8(0).u16(0).u16(0).u16(values.size()).f64(0).f64(0);
    for (double v : values)
        d.f64(v);
    return image.add("CC", { 0, 0, 0, 0 }, d.v);
}

uint64_t addZipped(MdfImage& image, const std::vector<uint8_t>& plain, uint8_t zipType, uint32_t columns)
{
    std::vector<uint8_t> input = plain;
    if (zipType == 1) {
        // Gathers the first byte of every row, then the second, and so on. With 7 bytes and 3
        // columns there are 2 rows, and bytes 0 1 2 3 4 5 6 become 0 3 1 4 2 5 6: the incomplete
        // last row stays where it was. columns must not be 0 here.
        size_t rows = plain.size() / columns;
        for (size_t r = 0; r < rows; r++)
            for (size_t c = 0; c < columns; c++)
                input[c * rows + r] = plain[r * columns + c];
    }
    // stored goes into compress2 as the room available and comes back as the bytes used, hence the
    // resize after the call.
    uLongf stored = compressBound(input.size());
    std::vector<uint8_t> zipped(stored);
    EXPECT_EQ(compress2(zipped.data(), &stored, input.data(), input.size(), 6), Z_OK);
    zipped.resize(stored);
    Bytes d;
    d.u8('D').u8('T').u8(zipType).u8(0).u32(columns).u64(plain.size()).u64(zipped.size()).raw(zipped);
    return image.add("DZ", {}, d.v);
}

uint64_t addList(MdfImage& image, const std::vector<uint64_t>& blocks, const std::vector<uint64_t>& offsets)
{
    // Link 0 would name a further list and stays 0, so the data blocks start at link 1. The stored
    // count comes from blocks, so offsets needs one entry for each of them.
    std::vector<uint64_t> links{ 0 };
    links.insert(links.end(), blocks.begin(), blocks.end());
    Bytes d;
    d.u8(0).zeros(3).u32(blocks.size());
    for (uint64_t o : offsets)
        d.u64(o);
    return image.add("DL", links, d.v);
}

GroupOffsets addGroup(MdfImage& image, const std::vector<ChannelSpec>& channels, uint64_t cycles, uint32_t dataBytes,
                      uint64_t dataLink, uint32_t invalBytes, uint8_t recordIdSize)
{
    GroupOffsets g;
    // Channels, then channel group, then data group: each block stores the offset of the one added
    // before it.
    g.channels = addChannels(image, channels);
    g.cg = image.add("CG", { 0, g.channels.empty() ? 0 : g.channels.front(), 0, 0, 0, 0 },
                     Bytes().u64(0).u64(cycles).u16(0).u16(0).zeros(4).u32(dataBytes).u32(invalBytes).v);
    g.dg = image.add("DG", { 0, g.cg, dataLink, 0 }, Bytes().u8(recordIdSize).zeros(7).v);
    // Follows link 0 from the HD block, where it names the first data group, through the groups,
    // where it names the next, to the first zero link. The new group is hooked in there, so groups
    // keep the order of the calls.
    uint64_t last = image.hd();
    int index = 0;
    while (image.link(last, index)) {
        last = image.link(last, index);
        index = 0;
    }
    image.setLink(last, index, g.dg);
    return g;
}

// Little-endian like Bytes::put, for n up to 8. A read past the block's data throws
// std::out_of_range.
uint64_t Block::u(size_t at, int n) const
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = (v << 8) | data.at(at + size_t(i));
    return v;
}

double Block::f64(size_t at) const
{
    uint64_t bits = u(at, 8);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

Block blockAt(const std::vector<uint8_t>& image, uint64_t offset)
{
    Block b;
    auto get = [&](uint64_t at) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; i--)
            v = (v << 8) | image[at + uint64_t(i)];
        return v;
    };
    if (offset + 24 > image.size()) {
        ADD_FAILURE() << "block at " << offset << " lies past the end (" << image.size() << ")";
        return b;
    }
    b.offset = offset;
    b.length = get(offset + 8);
    uint64_t links = get(offset + 16);
    // The whole block must lie in the image, and its header and links must fit its length: with 2
    // links the length must be at least 40. The id is set after this check, so an empty id tells
    // callers that parsing failed.
    if (offset + b.length > image.size() || 24 + 8 * links > b.length) {
        ADD_FAILURE() << "block at " << offset << " has length " << b.length << " and " << links << " links";
        return b;
    }
    b.id.assign(reinterpret_cast<const char*>(&image[offset]), 4);
    for (uint64_t i = 0; i < links; i++)
        b.links.push_back(get(offset + 24 + 8 * i));
    b.data.assign(image.begin() + long(offset + 24 + 8 * links), image.begin() + long(offset + b.length));
    return b;
}

std::map<uint64_t, Block> blocksFrom(const std::vector<uint8_t>& image, uint64_t offset)
{
    std::map<uint64_t, Block> blocks;
    std::vector<uint64_t> todo{ offset };
    while (!todo.empty()) {
        uint64_t at = todo.back();
        todo.pop_back();
        // Zero links and blocks already stored are skipped, so shared blocks appear once and a
        // cycle of links ends.
        if (!at || blocks.count(at))
            continue;
        Block b = blockAt(image, at);
        if (b.id.empty())
            continue;
        todo.insert(todo.end(), b.links.begin(), b.links.end());
        blocks[at] = b;
    }
    return blocks;
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string writeFile(const QTemporaryDir& dir, const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

std::string lastError()
{
    const char* e = mdfGetLastError();
    return e ? e : "";
}

// Returns the first match in group order, or null. The pointer goes into groups and is valid as
// long as that vector and its channels stay unchanged.
const ChannelRead* FileRead::find(const std::string& name) const
{
    for (const GroupRead& g : groups)
        for (const ChannelRead& c : g.channels)
            if (c.name == name)
                return &c;
    return nullptr;
}

// A negative sample count or an empty name counts as a failure too. An opened file without groups
// passes.
bool FileRead::clean() const
{
    if (!opened)
        return false;
    for (const GroupRead& g : groups) {
        if (g.status != 0)
            return false;
        for (const ChannelRead& c : g.channels)
            if (c.status != 0 || c.count < 0 || c.name.empty())
                return false;
    }
    return true;
}

FileRead readAll(const std::string& path)
{
    FileRead r;
    _TMdfFile* file = mdfOpenFile(path.c_str());
    if (!file) {
        r.error = lastError();
        return r;
    }
    r.opened = true;
    int groups = mdfGetDataGroupCount(file);
    for (int g = 0; g < groups; g++) {
        GroupRead gr;
        // A failed group is recorded and its channels are still visited, so one bad group does not
        // hide the results of the others.
        gr.status = mdfReadDataGroup(file, g);
        if (gr.status != 0)
            gr.error = lastError();
        _TMdfDataGroup* dg = mdfGetDataGroup(file, g);
        int cgs = mdfGetChannelGroupCount(dg);
        for (int c = 0; c < cgs; c++) {
            _TMdfChannelGroup* cg = mdfGetChannelGroup(dg, c);
            int channels = mdfGetChannelCount(cg);
            for (int i = 0; i < channels; i++) {
                _TMdfChannel* ch = mdfGetChannel(cg, i);
                ChannelRead cr;
                const char* name = mdfGetChannelName(ch);
                cr.name = name ? name : "";
                cr.type = mdfGetChannelType(ch);
                cr.count = mdfGetChannelSampleCount(ch);
                cr.values.resize(size_t(std::max(cr.count, 0)));
                // Starts at -1 so that a call that leaves it untouched ends with an empty values
                // vector rather than a row of zeros.
                int64_t n = -1;
                cr.status = mdfReadChannelSamples(ch, cr.values.data(), int64_t(cr.values.size()), &n);
                if (cr.status != 0)
                    cr.error = lastError();
                cr.values.resize(size_t(std::max<int64_t>(n, 0)));
                gr.channels.push_back(cr);
            }
        }
        r.groups.push_back(gr);
    }
    EXPECT_EQ(mdfCloseFile(file), 0);
    return r;
}

// Looks in the first channel group of the data group. A failed read sets n to 0, so the result is
// empty rather than partly filled.
std::vector<double> readTimes(const std::string& path, int group, int channel)
{
    _TMdfFile* file = mdfOpenFile(path.c_str());
    _TMdfChannel* ch = mdfGetChannel(mdfGetChannelGroup(mdfGetDataGroup(file, group), 0), channel);
    std::vector<double> times(size_t(std::max(mdfGetChannelSampleCount(ch), 0)));
    int64_t n = 0;
    if (mdfReadChannelTimes(ch, times.data(), int64_t(times.size()), &n) != 0)
        n = 0;
    times.resize(size_t(n));
    mdfCloseFile(file);
    return times;
}

bool writeSimple(const std::string& path, const WriteSpec& spec)
{
    _TMdfFile* file = mdfCreateFile(path.c_str());
    if (!file)
        return false;
    _TMdfChannelGroup* cg = mdfCreateChannelGroup(mdfCreateDataGroup(file));
    _TMdfChannel* time = mdfCreateChannel(cg, "Time", MDF_DATA_FLOAT64);
    bool ok = cg && time && mdfSetChannelType(time, MDF_CHANNEL_MASTER) == 0;
    std::vector<_TMdfChannel*> channels;
    for (const std::string& name : spec.names) {
        channels.push_back(mdfCreateChannel(cg, name.c_str(), MDF_DATA_FLOAT64));
        ok = ok && channels.back() && mdfSetChannelType(channels.back(), MDF_CHANNEL_VALUE) == 0;
    }
    // Groups and channels are created before the measurement is initialised and started, and
    // values come after that. From here each step runs only while ok holds.
    ok = ok && mdfInitMeasurement(file) == 0 && mdfStartMeasurement(file, 1700000000000000000ull) == 0;
    for (int64_t r = 0; ok && r < spec.records; r++) {
        mdfSetChannelValue(time, double(r) * spec.step);
        for (size_t c = 0; c < channels.size(); c++)
            mdfSetChannelValue(channels[c], spec.value ? spec.value(int(c), r) : double(r));
        ok = mdfSaveSampleRecord(file, cg, 0) == 0;
    }
    ok = ok && mdfStopMeasurement(file, 0) == 0 && mdfFinalizeMeasurement(file) == 0;
    // The close stands to the left of && so that the file is closed after an earlier failure as
    // well.
    return mdfCloseFile(file) == 0 && ok;
}

} // namespace mdftest
