#include "HostileStreams.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <sstream>

#include "FrameBuilder.h"
#include "MemorySource.h"
#include "StreamDecode.h"
#include "session/DecodeSession.h"
#include "input/CachedReader.h"

namespace {

namespace fs = std::filesystem;

// The frame every damage, insertion and side-information case works on: late enough that the
// frames before it are walked in sync (no look-ahead, so nothing of the damage can reach them),
// early enough to leave room to settle after it.
constexpr uint32_t kVictim = 3;
// Frames of a source stream, and those whose every truncation point is a case.
constexpr uint32_t kSourceFrames = 9;
constexpr uint32_t kTruncatedFrames = 4;

// Frames after the first one found again whose PCM may still carry the damage: the synthesis
// filter holds 16 time slots (Layer I frames have 12, Layer II 36); a Layer III frame draws on up
// to 511 bytes of main data before it (two frames of the test streams), and its first granule
// overlaps the last one before it. Each figure is the least with which every case holds.
uint32_t SettleFrames(int layer) { return layer == 1 ? 2 : layer == 2 ? 1 : 3; }

uint32_t HeaderAt(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
           uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

// Same sync, version, layer and sampling frequency: a header the parser takes in sync.
bool SameStream(uint32_t a, uint32_t b) { return ((a ^ b) & 0xFFFE0C00u) == 0; }

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) b = uint8_t(random() >> 24);
    return bytes;
}

// Where a frame's side information starts (after the header and CRC word) and how long it is:
// Layer III's by ISO/IEC 11172-3 2.4.1.7 and 13818-3 2.4.1.7; for Layers I and II the first 32
// bytes of the body, which hold the bit allocation and the scalefactor selection.
size_t SideStart(uint32_t header) { return ((header >> 16) & 1) == 0 ? 6 : 4; }
size_t SideLength(uint32_t header, int layer, int version) {
    if (layer != 3) return 32;
    const bool mono = ((header >> 6) & 3) == 3;
    return version == 0 ? (mono ? 17 : 32) : (mono ? 9 : 17);
}

// A case of damage to the victim frame: the frames before it must stay, and the walk must find
// the frames again from where the (possibly damaged) header says the frame ends: one byte on
// when the parser would not take the header in sync.
HostileCase DamagedVictim(const std::shared_ptr<const SourceStream>& source, std::string name,
                          std::vector<uint8_t> bytes) {
    const uint32_t at = source->frames[kVictim].offset;
    const uint32_t header = HeaderAt(bytes, at);
    const uint32_t before = HeaderAt(source->bytes, source->frames[kVictim - 1].offset);
    const uint32_t length = FrameBytes(header);
    const uint32_t claimedEnd = length != 0 && SameStream(header, before) ? at + length : at + 1;
    uint32_t found = kVictim + 1;
    while (found < source->frames.size() && source->frames[found].offset < claimedEnd) ++found;

    HostileCase c;
    c.name = source->name + ": " + name;
    c.bytes = std::move(bytes);
    c.source = source;
    c.keepBefore = kVictim;
    c.findFrom = found;
    c.sameFrom = found + SettleFrames(source->layer);
    return c;
}

// A case of bytes inserted after the victim frame: every frame must stay as it was, only further
// on by the inserted bytes (after the new stream's frames, for `settle`).
HostileCase Inserted(const std::shared_ptr<const SourceStream>& source, std::string name,
                     const std::vector<uint8_t>& inserted, uint32_t settle) {
    HostileCase c;
    c.name = source->name + ": " + name;
    const size_t at = source->ends[kVictim];
    c.bytes.assign(source->bytes.begin(), source->bytes.begin() + long(at));
    Append(c.bytes, inserted);
    c.bytes.insert(c.bytes.end(), source->bytes.begin() + long(at), source->bytes.end());
    c.source = source;
    c.keepBefore = kVictim + 1;
    c.findFrom = kVictim + 1;
    c.sameFrom = kVictim + 1 + settle;
    c.shift = int32_t(inserted.size());
    return c;
}

// Layer III side-information fields of one frame in bitstream order (ISO/IEC 11172-3 2.4.1.7,
// ISO/IEC 13818-3 2.4.1.7), as bit positions in the frame. The granule fields after
// window_switching_flag take the same 22 bits either way; only their meaning changes.
struct SideField {
    std::string name;
    int granule;  // -1 for the frame's own fields
    int channel;
    size_t bit;
    uint32_t width;
};

std::vector<SideField> SideFields(uint32_t header, int version, bool windowSwitching[2][2]) {
    const bool mpeg1 = version == 0;
    const int channels = ((header >> 6) & 3) == 3 ? 1 : 2;
    std::vector<SideField> fields;
    size_t bit = 8 * SideStart(header);
    auto add = [&](const std::string& name, int gr, int ch, uint32_t width) {
        fields.push_back({name, gr, ch, bit, width});
        bit += width;
    };
    add("main_data_begin", -1, -1, mpeg1 ? 9 : 8);
    add("private_bits", -1, -1, mpeg1 ? (channels == 1 ? 5 : 3) : (channels == 1 ? 1 : 2));
    if (mpeg1)
        for (int ch = 0; ch < channels; ++ch) add("scfsi", -1, ch, 4);
    for (int gr = 0; gr < (mpeg1 ? 2 : 1); ++gr) {
        for (int ch = 0; ch < channels; ++ch) {
            add("part2_3_length", gr, ch, 12);
            add("big_values", gr, ch, 9);
            add("global_gain", gr, ch, 8);
            add("scalefac_compress", gr, ch, mpeg1 ? 4 : 9);
            add("window_switching_flag", gr, ch, 1);
            if (windowSwitching[gr][ch]) {
                add("block_type", gr, ch, 2);
                add("mixed_block_flag", gr, ch, 1);
                add("table_select0", gr, ch, 5);
                add("table_select1", gr, ch, 5);
                for (int w = 0; w < 3; ++w) add("subblock_gain", gr, ch, 3);
            } else {
                add("table_select0", gr, ch, 5);
                add("table_select1", gr, ch, 5);
                add("table_select2", gr, ch, 5);
                add("region0_count", gr, ch, 4);
                add("region1_count", gr, ch, 3);
            }
            if (mpeg1) add("preflag", gr, ch, 1);
            add("scalefac_scale", gr, ch, 1);
            add("count1table_select", gr, ch, 1);
        }
    }
    return fields;
}

uint32_t GetBits(const std::vector<uint8_t>& bytes, size_t bit, uint32_t width) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < width; ++i, ++bit)
        value = value << 1 | ((bytes[bit / 8] >> (7 - bit % 8)) & 1);
    return value;
}

void SetBits(std::vector<uint8_t>& bytes, size_t bit, uint32_t width, uint32_t value) {
    for (uint32_t i = width; i-- > 0; ++bit) {
        const uint8_t mask = uint8_t(0x80 >> (bit % 8));
        uint8_t& byte = bytes[bit / 8];
        byte = uint8_t(((value >> i) & 1) ? byte | mask : byte & ~mask);
    }
}

// Sets every field of that name in granule gr and channel ch of the frame starting at `frame`
// (every subblock_gain, every scfsi band); the layout is read afresh, so an edit of
// window_switching_flag renames the fields after it for the next edit.
void SetSideField(std::vector<uint8_t>& bytes, size_t frame, int version, const std::string& name,
                  int gr, int ch, uint32_t value) {
    const uint32_t header = HeaderAt(bytes, frame);
    std::vector<uint8_t> body(bytes.begin() + long(frame), bytes.end());
    bool windowSwitching[2][2] = {};
    for (const SideField& f : SideFields(header, version, windowSwitching))
        if (f.name == "window_switching_flag")
            windowSwitching[f.granule][f.channel] = GetBits(body, f.bit, 1) != 0;
    for (const SideField& f : SideFields(header, version, windowSwitching)) {
        const bool here = (f.granule < 0 || f.granule == gr) && (f.channel < 0 || f.channel == ch);
        if (f.name == name && here) SetBits(bytes, 8 * frame + f.bit, f.width, value);
    }
}

}  // namespace

std::vector<DecodedFrame> DecodeFrames(const std::vector<uint8_t>& bytes) {
    MemorySource host(bytes);
    auto reader = std::make_unique<CachedReader>(&host);
    DecodeSession session(reader.get());
    std::vector<int16_t> pcm(32768);
    std::vector<DecodedFrame> frames;
    // Every frame walked starts at least one byte after the one before: a walk longer than the
    // data would never end.
    for (bool more = session.Open(); more && frames.size() <= bytes.size();
         more = session.NextFrame()) {
        DecodedFrame frame{session.Parser().FrameOffset(), {}};
        const int32_t n = session.DecodeFrame(pcm.data());
        if (n > 0) frame.pcm.assign(pcm.begin(), pcm.begin() + n);
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::shared_ptr<const SourceStream> LoadSourceStream(const fs::path& path, uint32_t frames) {
    if (!fs::is_regular_file(path)) return nullptr;
    const std::vector<uint32_t> offsets = ParsedStream(ReadFileBytes(path)).RemainingFrameOffsets();
    if (offsets.size() <= frames) return nullptr;
    auto source = std::make_shared<SourceStream>();
    source->name = path.filename().string();
    source->bytes = ReadFileBytes(path);
    source->bytes.resize(offsets[frames]);
    source->frames = DecodeFrames(source->bytes);
    if (source->frames.size() != frames) return nullptr;
    for (const DecodedFrame& frame : source->frames)
        source->ends.push_back(frame.offset + FrameBytes(HeaderAt(source->bytes, frame.offset)));
    const uint32_t header = HeaderAt(source->bytes, 0);
    source->layer = int(4 - ((header >> 17) & 3));
    source->version = ((header >> 19) & 3) == 3 ? 0 : ((header >> 19) & 3) == 2 ? 1 : 2;
    return source;
}

std::vector<HostileCase> TruncationCases(const std::shared_ptr<const SourceStream>& source) {
    std::vector<HostileCase> cases;
    for (uint32_t size = 0; size < source->ends[kTruncatedFrames - 1]; ++size) {
        HostileCase c;
        c.name = source->name + ": cut to " + std::to_string(size) + " bytes";
        c.bytes.assign(source->bytes.begin(), source->bytes.begin() + size);
        c.source = source;
        c.keepBefore = uint32_t(std::count_if(source->ends.begin(), source->ends.end(),
                                              [size](uint32_t end) { return end <= size; }));
        c.findFrom = c.sameFrom = uint32_t(source->frames.size());
        c.wholeFrames = int32_t(c.keepBefore);
        c.truncation = true;
        cases.push_back(std::move(c));
    }
    return cases;
}

std::vector<HostileCase> DamageCases(const std::shared_ptr<const SourceStream>& source) {
    const uint32_t start = source->frames[kVictim].offset;
    const uint32_t end = source->ends[kVictim];
    const uint32_t header = HeaderAt(source->bytes, start);
    const uint32_t side = start + uint32_t(SideStart(header));
    const uint32_t sideLength = uint32_t(SideLength(header, source->layer, source->version));
    const uint32_t main = side + sideLength;
    std::vector<HostileCase> cases;
    auto flip = [&](const char* region, uint32_t bit) {
        std::vector<uint8_t> bytes = source->bytes;
        bytes[bit / 8] ^= uint8_t(0x80 >> (bit % 8));
        const std::string name = std::string(region) + " bit " + std::to_string(bit - 8 * start) +
                                 " of frame " + std::to_string(kVictim) + " flipped";
        cases.push_back(DamagedVictim(source, name, std::move(bytes)));
    };
    for (uint32_t bit = 8 * start; bit < 8 * side; ++bit) flip("header", bit);
    // Every bit of Layer III side information; every second bit of the allocation of Layers I
    // and II (its fields are two bits wide at least).
    const uint32_t step = source->layer == 3 ? 1 : 2;
    for (uint32_t bit = 8 * side; bit < 8 * main; bit += step) flip("side information", bit);
    std::mt19937 random(0x5EED0000u + source->bytes.size());
    for (int i = 0; i < 48; ++i) flip("main data", 8 * main + random() % (8 * (end - main)));

    const uint32_t runStarts[] = {start, start + 2, side, side + sideLength / 2, main,
                                  (main + end) / 2, end - 8};
    for (uint32_t at : runStarts) {
        for (uint32_t length : {1u, 3u, 16u, 64u}) {
            const uint32_t n = std::min(length, end - at);
            for (int fill = 0; fill < 3; ++fill) {
                std::vector<uint8_t> bytes = source->bytes;
                const std::vector<uint8_t> noise = Noise(n, at * 64 + length);
                for (uint32_t i = 0; i < n; ++i)
                    bytes[at + i] = fill == 0 ? 0x00 : fill == 1 ? 0xFF : noise[i];
                const char* what[] = {"zeros", "ones", "noise"};
                cases.push_back(DamagedVictim(
                    source,
                    std::to_string(n) + " bytes of " + what[fill] + " at byte " +
                        std::to_string(at - start) + " of frame " + std::to_string(kVictim),
                    std::move(bytes)));
            }
        }
    }
    return cases;
}

std::vector<HostileCase> InsertionCases(
    const std::shared_ptr<const SourceStream>& source,
    const std::vector<std::shared_ptr<const SourceStream>>& others) {
    std::vector<HostileCase> cases;
    struct Garbage {
        const char* what;
        uint8_t fill;  // 0 for noise
        uint32_t bytes;
    };
    const Garbage garbage[] = {{"zeros", 0x00, 1},    {"zeros", 0x00, 7},    {"zeros", 0x00, 100},
                               {"zeros", 0x00, 3000}, {"ones", 0xFF, 1},     {"ones", 0xFF, 5},
                               {"ones", 0xFF, 64},    {"noise", 0x00, 13},   {"noise", 0x00, 500},
                               {"noise", 0x00, 4000}};
    for (const Garbage& g : garbage) {
        std::vector<uint8_t> bytes(g.bytes, g.fill);
        const bool noise = std::string(g.what) == "noise";
        if (noise) bytes = Noise(g.bytes, g.bytes);
        // Noise is not told from the rest of a frame cut short: the Layer III frames after it
        // whose main data reaches back before it are concealed. Padding and tags are junk put
        // between whole frames.
        cases.push_back(Inserted(source,
                                 std::to_string(g.bytes) + " bytes of " + g.what + " after frame " +
                                     std::to_string(kVictim),
                                 bytes, noise && source->layer == 3 ? SettleFrames(3) : 0));
    }
    std::vector<uint8_t> tag = Noise(128, 128);
    std::copy_n("TAG", 3, tag.begin());
    cases.push_back(Inserted(source, "an ID3v1 tag between frames", tag, 0));

    // A lone frame of another format is not taken: the stream plays as if it were not there.
    const uint32_t own = HeaderAt(source->bytes, 0);
    for (int layer = 1; layer <= 3; ++layer) {
        for (int version = 0; version <= 2; ++version) {
            for (int rate = 0; rate <= 2; ++rate) {
                FrameFields fields;
                fields.layer = layer;
                fields.version = version;
                fields.rateIndex = rate;
                if (SameStream(HeaderWord(fields), own)) continue;
                cases.push_back(Inserted(
                    source,
                    "a lone Layer " + std::to_string(layer) + " frame, version " +
                        std::to_string(version) + ", rate index " + std::to_string(rate),
                    BuildFrame(fields, 0x00), 0));
            }
        }
    }
    // Three frames of another stream start a stream of their own and are played; the source's
    // frames after them start one again.
    for (const auto& other : others) {
        if (SameStream(HeaderAt(other->bytes, 0), own)) continue;
        const std::vector<uint8_t> run(other->bytes.begin(), other->bytes.begin() + other->ends[2]);
        HostileCase c = Inserted(source, "three frames of " + other->name + " after frame " +
                                             std::to_string(kVictim),
                                 run, SettleFrames(source->layer));
        cases.push_back(std::move(c));
    }
    return cases;
}

// An ID3v2 tag's bytes: the header with a version, flags and declared size, then `body`.
std::vector<uint8_t> Id3v2Bytes(uint8_t version, uint8_t flags, uint32_t declared,
                                const std::vector<uint8_t>& body) {
    std::vector<uint8_t> tag = {'I', 'D', '3', version, 0, flags,
                                uint8_t(declared >> 21 & 0x7F), uint8_t(declared >> 14 & 0x7F),
                                uint8_t(declared >> 7 & 0x7F), uint8_t(declared & 0x7F)};
    Append(tag, body);
    return tag;
}

std::vector<uint8_t> Ascii(const char* text) {
    return std::vector<uint8_t>(text, text + std::strlen(text));
}

std::vector<HostileCase> TagCases(const std::shared_ptr<const SourceStream>& source) {
    std::vector<HostileCase> cases;
    // Tags with wrong sizes before the stream: the frames are found again behind them, and play
    // as without them.
    const auto before = [&](const char* name, const std::vector<uint8_t>& tag) {
        HostileCase c;
        c.name = source->name + ": " + name;
        c.bytes = tag;
        Append(c.bytes, source->bytes);
        c.source = source;
        c.shift = int32_t(tag.size());
        cases.push_back(std::move(c));
    };
    const std::vector<uint8_t> text(200, 'x');
    before("an ID3v2 tag declaring a size past the end of the file",
           Id3v2Bytes(3, 0, 100u << 20, text));
    before("an ID3v2 tag of size 0", Id3v2Bytes(4, 0, 0, {}));
    std::vector<uint8_t> overrun = Ascii("TIT2");
    Append(overrun, {0x7F, 0xFF, 0xFF, 0xF0, 0, 0, 0, 'a', 'b', 'c'});
    overrun.resize(80, 0);
    before("an ID3v2 frame whose size overruns its tag", Id3v2Bytes(3, 0, 80, overrun));
    std::vector<uint8_t> unsynchronised = Ascii("TIT2");
    Append(unsynchronised, {0, 0, 0, 20, 0, 0, 0});
    for (int i = 0; i < 8; ++i) Append(unsynchronised, {0xFF, 0x00, 0xFB});
    unsynchronised.resize(120, 0);
    before("an unsynchronised ID3v2.3 tag", Id3v2Bytes(3, 0x80, 120, unsynchronised));
    std::vector<uint8_t> withFooter = Id3v2Bytes(4, 0x10, 40, std::vector<uint8_t>(40, 0));
    Append(withFooter, {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 40});
    before("an ID3v2.4 tag with a footer", withFooter);

    // Tags with wrong sizes after the stream: no byte of them is taken for audio.
    const auto after = [&](const char* name, const std::vector<uint8_t>& tail) {
        HostileCase c;
        c.name = source->name + ": " + name;
        c.bytes = source->bytes;
        Append(c.bytes, tail);
        c.source = source;
        c.keepBefore = uint32_t(source->frames.size());
        c.findFrom = c.sameFrom = c.keepBefore;
        c.wholeFrames = int32_t(source->frames.size());
        cases.push_back(std::move(c));
    };
    std::vector<uint8_t> apeFooter = Ascii("APETAGEX");
    Append(apeFooter, {0xD0, 0x07, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0, 0, 0, 0, 0x80});
    apeFooter.resize(32, 0);
    after("an APEv2 footer declaring more than the file", apeFooter);
    std::vector<uint8_t> lyrics = Ascii("LYRICSBEGININD0000211");
    Append(lyrics, Ascii("999999LYRICS200"));
    after("a Lyrics3v2 tag declaring more than the file", lyrics);
    std::vector<uint8_t> v1 = Noise(128, 7);
    std::copy_n("TAG", 3, v1.begin());
    std::vector<uint8_t> all = Id3v2Bytes(4, 0x10, 10, std::vector<uint8_t>(10, 0));
    Append(all, {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 10});
    Append(all, lyrics);
    Append(all, apeFooter);
    Append(all, v1);
    after("an appended ID3v2 tag, Lyrics3v2, APEv2 and ID3v1", all);

    cases.push_back(Inserted(source, "an ID3v2 tag between frames",
                             Id3v2Bytes(3, 0, 300, std::vector<uint8_t>(300, 0xFF)), 0));
    return cases;
}

std::vector<HostileCase> SideInfoCases(const std::shared_ptr<const SourceStream>& source) {
    std::vector<HostileCase> cases;
    if (source->layer != 3) return cases;
    const bool mpeg1 = source->version == 0;
    struct Edit {
        const char* field;
        uint32_t value;
    };
    struct Rewrite {
        int granule;
        int channel;
        std::vector<Edit> edits;
    };
    std::vector<Rewrite> rewrites = {
        {0, 0, {{"main_data_begin", mpeg1 ? 511u : 255u}}},
        {0, 0, {{"part2_3_length", 4095}}},
        {0, 1, {{"part2_3_length", 4095}}},
        {0, 0, {{"big_values", 511}}},
        {0, 0, {{"big_values", 289}}},
        {0, 0, {{"part2_3_length", 4095}, {"big_values", 511}, {"table_select0", 24}}},
        {0, 0, {{"global_gain", 255}}},
        {0, 0, {{"scalefac_compress", mpeg1 ? 15u : 511u}}},
        {0, 1, {{"scalefac_compress", mpeg1 ? 15u : 511u}}},
        {0, 0, {{"scalefac_compress", mpeg1 ? 15u : 511u}, {"part2_3_length", 4095}}},
        {0, 0, {{"window_switching_flag", 1}, {"block_type", 0}, {"mixed_block_flag", 0}}},
        {0, 0, {{"window_switching_flag", 1}, {"block_type", 0}, {"mixed_block_flag", 1}}},
        {0, 0, {{"window_switching_flag", 1}, {"block_type", 2}, {"mixed_block_flag", 1}}},
        {0, 0, {{"window_switching_flag", 1}, {"block_type", 2}, {"subblock_gain", 7}}},
        {0, 0, {{"window_switching_flag", 0}, {"region0_count", 15}, {"region1_count", 7}}},
        {0, 0, {{"scfsi", 15}, {"preflag", 1}, {"scalefac_scale", 1}}},
        {0, 0, {{"count1table_select", 1}, {"big_values", 0}}},
    };
    if (mpeg1) rewrites.push_back({1, 1, {{"part2_3_length", 4095}, {"big_values", 511}}});
    // Every Huffman table number in every region, tables 4 and 14 (which do not exist) included,
    // with long blocks and with short ones.
    for (uint32_t table = 0; table < 32; ++table) {
        for (const char* region : {"table_select0", "table_select1", "table_select2"})
            rewrites.push_back({0, 0, {{"window_switching_flag", 0}, {region, table},
                                       {"big_values", 288}}});
        for (const char* region : {"table_select0", "table_select1"})
            rewrites.push_back({0, 0, {{"window_switching_flag", 1}, {"block_type", 2},
                                       {region, table}, {"big_values", 288}}});
    }
    const size_t frame = source->frames[kVictim].offset;
    for (const Rewrite& r : rewrites) {
        std::vector<uint8_t> bytes = source->bytes;
        std::string name = "frame " + std::to_string(kVictim) + " granule " +
                           std::to_string(r.granule) + " channel " + std::to_string(r.channel);
        for (const Edit& e : r.edits) {
            SetSideField(bytes, frame, source->version, e.field, r.granule, r.channel, e.value);
            name += std::string(" ") + e.field + "=" + std::to_string(e.value);
        }
        cases.push_back(DamagedVictim(source, name, std::move(bytes)));
    }
    return cases;
}

std::vector<HostileCase> NoStreamCases() {
    FrameFields fields;  // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: a 417-byte frame
    std::vector<uint8_t> frameStart = BuildFrame(fields);
    frameStart.resize(127);
    std::vector<HostileCase> cases(5);
    cases[0].name = "an empty file";
    cases[1].name = "a file of three bytes, a header's first";
    cases[1].bytes = {0xFF, 0xFB, 0x90};
    cases[2].name = "a file of 127 bytes, a frame's first";
    cases[2].bytes = frameStart;
    cases[3].name = "1 MB of zeros";
    cases[3].bytes.assign(1 << 20, 0);
    for (int i = 0; i < 4; ++i) cases[i].wholeFrames = 0;
    cases[4].name = "1 MB of noise";
    cases[4].bytes = Noise(1 << 20, 1);
    // Tags alone, with sizes that lie: no frame, and no read of the whole file to skip them.
    HostileCase huge;
    huge.name = "a 1 KB file declaring a 100 MB ID3v2 tag";
    huge.bytes = Id3v2Bytes(4, 0, 100u << 20, std::vector<uint8_t>(1014, 0));
    huge.wholeFrames = 0;
    cases.push_back(huge);
    std::vector<uint8_t> cutFrame = {'T', 'I', 'T', '2', 0, 0, 0x0B, 0xB8, 0, 0};
    for (int i = 0; i < 300; ++i) Append(cutFrame, {0xFF, 0x00, 0xE0});
    HostileCase cut;
    cut.name = "an unsynchronised ID3v2 tag cut in the middle of a frame";
    cut.bytes = Id3v2Bytes(3, 0x80, 5000, cutFrame);
    cut.wholeFrames = 0;
    cases.push_back(cut);
    // Free format (bitrate index 0) whose frames keep changing size: the walk must end.
    FrameFields freeFormat;
    freeFormat.bitrateIndex = 0;
    HostileCase changing;
    changing.name = "a free-format stream whose frames keep changing size";
    const std::vector<uint8_t> sizes = Noise(64, 11);
    for (uint8_t size : sizes) Append(changing.bytes, BuildFrame(freeFormat, 0x55, 300u + size));
    cases.push_back(changing);
    return cases;
}

std::vector<std::shared_ptr<const SourceStream>> HostileSources(const fs::path& conformance) {
    std::vector<std::shared_ptr<const SourceStream>> sources;
    for (const char* file : {"iso/l1-fl8.bit", "iso/l2-fl16.bit", "lsf/l2-test32.bit",
                             "iso/l3-hecommon.bit", "lsf/M2L3_noise.bit"})
        if (auto source = LoadSourceStream(conformance / file, kSourceFrames))
            sources.push_back(source);
    return sources;
}

std::vector<HostileCase> AllHostileCases(const fs::path& conformance) {
    std::vector<HostileCase> cases = NoStreamCases();
    const auto sources = HostileSources(conformance);
    for (const auto& source : sources) {
        for (auto* make : {TruncationCases, DamageCases, SideInfoCases, TagCases})
            for (HostileCase& c : make(source)) cases.push_back(std::move(c));
        for (HostileCase& c : InsertionCases(source, sources)) cases.push_back(std::move(c));
    }
    return cases;
}

std::string CheckHostileCase(const HostileCase& c, const std::vector<DecodedFrame>& frames) {
    std::ostringstream why;
    if (frames.size() > c.bytes.size()) why << "the walk did not end; ";
    // Beyond the expected frames, the walk may take one more in the last bytes: with nothing
    // after it to confirm or refute it, a header whose frame ends the data is taken, and bytes
    // cut from the stream may hold one by chance. A frame of the source cut short never counts.
    size_t whole = frames.size();
    if (c.wholeFrames >= 0 && whole == size_t(c.wholeFrames) + 1) {
        const uint32_t at = frames.back().offset;
        const uint32_t end = at + FrameBytes(HeaderAt(c.bytes, at));
        const bool real = c.source != nullptr &&
                          std::any_of(c.source->frames.begin(), c.source->frames.end(),
                                      [at](const DecodedFrame& f) { return f.offset == at; });
        if (!real && end <= c.bytes.size() && end + 4 > c.bytes.size()) --whole;
    }
    if (c.wholeFrames >= 0 && whole != size_t(c.wholeFrames))
        why << frames.size() << " frames walked, " << c.wholeFrames << " expected; ";
    if (c.source == nullptr) return why.str();
    const std::vector<DecodedFrame>& expected = c.source->frames;
    for (uint32_t i = 0; i < c.keepBefore && i < expected.size(); ++i) {
        if (i >= frames.size() || frames[i].offset != expected[i].offset)
            why << "frame " << i << " before the damage not walked; ";
        else if (frames[i].pcm != expected[i].pcm)
            why << "frame " << i << " before the damage decoded differently; ";
    }
    std::map<uint32_t, const DecodedFrame*> walked;
    for (const DecodedFrame& frame : frames) walked[frame.offset] = &frame;
    for (uint32_t i = c.findFrom; i < expected.size(); ++i) {
        const auto at = walked.find(uint32_t(int64_t(expected[i].offset) + c.shift));
        if (at == walked.end())
            why << "frame " << i << " after the damage not found again; ";
        else if (i >= c.sameFrom && at->second->pcm != expected[i].pcm)
            why << "frame " << i << " after the damage decoded differently; ";
    }
    return why.str();
}
