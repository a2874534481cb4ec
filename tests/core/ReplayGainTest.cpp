// The ReplayGain reader: the text values scanners write, the ID3v2 frames (TXXX, TXX, RVA2) of
// every version and encoding, APEv2 items at the end of a file, the encoder's extension of the
// VBR header, and which of them wins. Tags are built here byte by byte; files from lame, mp3gain
// and loudgain, where installed, check the reader against what the tools themselves report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "FrameBuilder.h"
#include "Id3v2Bytes.h"
#include "tag/ReplayGain.h"

namespace {

namespace fs = std::filesystem;
using namespace id3v2_bytes;

// ---- Expectations ---------------------------------------------------------------------------

ReplayGainValue From(ReplayGainSource source, float value) { return {true, value, source}; }
ReplayGainValue Id3(float value) { return From(ReplayGainSource::kId3v2, value); }
ReplayGainValue Ape(float value) { return From(ReplayGainSource::kApev2, value); }
ReplayGainValue Enc(float value) { return From(ReplayGainSource::kEncoderTag, value); }
const ReplayGainValue kAbsent;

// Presence and source are compared even for an absent entry, so an absent expectation also
// requires the reader to leave the source of an unset value at its default. The number is compared
// only when both sides are present; EXPECT_FLOAT_EQ allows a few units in the last place, so
// "-6.48" parsed as a float matches -6.48f.
void ExpectValue(const char* name, const ReplayGainValue& got, const ReplayGainValue& want) {
    SCOPED_TRACE(name);
    EXPECT_EQ(got.present, want.present);
    EXPECT_EQ(int(got.source), int(want.source));
    if (got.present && want.present) {
        EXPECT_FLOAT_EQ(got.value, want.value);
    }
}

// Each of the four entries is traced by name, so a failure says which one differed.
void ExpectInfo(const ReplayGainInfo& got, const ReplayGainInfo& want) {
    ExpectValue("track gain", got.trackGain, want.trackGain);
    ExpectValue("track peak", got.trackPeak, want.trackPeak);
    ExpectValue("album gain", got.albumGain, want.albumGain);
    ExpectValue("album peak", got.albumPeak, want.albumPeak);
}

// `any` is what ReadReplayGain returns. `bytesAsked` is the number of bytes the reader requested
// from the memory file, which lets tests check that large items were skipped rather than read.
struct GainReading {
    bool any = false;
    ReplayGainInfo info;
    uint64_t bytesAsked = 0;
};

// A null encoderTag means there is no encoder estimate to fall back on. The size is cut to 32
// bits, which is enough for every file built here.
GainReading ReadGains(const Bytes& bytes, const ReplayGainInfo* encoderTag = nullptr) {
    MemoryFile file;
    file.bytes = bytes;
    GainReading reading;
    reading.any =
        ReadReplayGain(ReadMemory, &file, uint32_t(bytes.size()), encoderTag, &reading.info);
    reading.bytesAsked = file.bytesAsked;
    return reading;
}

// ---- Text values ----------------------------------------------------------------------------

TEST(ReplayGainText, ScannersNumbersParsedAndEverythingElseRefused) {
    // `peak` selects the peak rules instead of the gain rules: no unit, and the value must be
    // above zero.
    struct Case {
        std::string text;
        bool peak;
        bool valid;
        float value;
    };
    // The table shows the accepted ranges. A gain runs from -51 to +51 dB ("51 dB" passes, "51.1
    // dB" and "-60 dB" do not) and may carry a dB, db or LU unit. A peak must be above zero and
    // finite as a float. Exponents, commas, nan, inf, stray signs and trailing words are refused.
    const Case cases[] = {
        {"-6.48 dB", false, true, -6.48f},
        {"+2.10 dB", false, true, 2.10f},
        {"-6.48", false, true, -6.48f},
        {"  -6.48 dB  ", false, true, -6.48f},
        {"-6.48dB", false, true, -6.48f},
        {"-6.48 db", false, true, -6.48f},
        {"-10.93 LU", false, true, -10.93f},
        {"-8.250000 dB", false, true, -8.25f},
        {"0", false, true, 0.0f},
        {"5.", false, true, 5.0f},
        {".5 dB", false, true, 0.5f},
        {"51 dB", false, true, 51.0f},
        {"-51.00 dB", false, true, -51.0f},
        {"-1.2345678901234 dB", false, true, -1.2345678901f},
        {"0.988547", true, true, 0.988547f},
        {"1.412", true, true, 1.412f},
        {" 0.5 ", true, true, 0.5f},
        // Malformed.
        {"", false, false, 0},
        {"  ", false, false, 0},
        {"dB", false, false, 0},
        {"loud", false, false, 0},
        {"-6,48 dB", false, false, 0},
        {"--6 dB", false, false, 0},
        {"6.4.8", false, false, 0},
        {"+", false, false, 0},
        {".", false, false, 0},
        {"- 6 dB", false, false, 0},
        {"6.48 dBx", false, false, 0},
        {"6.48 dB 7", false, false, 0},
        {"1e1", false, false, 0},
        {"nan", false, false, 0},
        {"inf", true, false, 0},
        {"0.5 dB", true, false, 0},  // a peak has no unit
        // Out of range.
        {"51.1 dB", false, false, 0},
        {"-60 dB", false, false, 0},
        {std::string(400, '9'), false, false, 0},
        {"0", true, false, 0},
        {"0.000000", true, false, 0},
        {"-0.5", true, false, 0},
        {std::string(400, '9'), true, false, 0},
        {std::string(40, '9'), true, false, 0},  // finite as a double, not as a float
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + (c.peak ? "\" as a peak" : "\" as a gain"));
        // 1234 is a sentinel: a refused text must leave the output untouched, and this tells an
        // untouched output from one that was written.
        float value = 1234.0f;
        // The text is passed as pointer and length, so the parser cannot rely on a terminating
        // NUL. The 400-digit cases have none inside the given length.
        EXPECT_EQ(ParseReplayGainText(c.text.data(), c.text.size(), c.peak, &value), c.valid);
        if (c.valid) {
            EXPECT_FLOAT_EQ(value, c.value);
        } else {
            EXPECT_EQ(value, 1234.0f) << "a refused value is left alone";
        }
    }
}

// ---- ID3v2 ----------------------------------------------------------------------------------

// A TXXX (TXX) body: encoding, the description and its terminator, the value, each string in
// that encoding (with a byte-order mark in UTF-16).
Bytes UserText(uint8_t encoding, const std::string& key, const std::string& value) {
    // Encodings 0 and 3 (ISO-8859-1 and UTF-8) are the same bytes for these ASCII keys. Encoding 1
    // becomes UTF-16 little-endian with a byte-order mark, and 2 becomes big-endian without one.
    // Widening each char to char16_t is correct only for ASCII text.
    auto string = [encoding](const std::string& s) {
        if (encoding == 0 || encoding == 3) return B(s);
        const std::u16string wide(s.begin(), s.end());
        return Utf16(wide, encoding == 1 ? Order::kLittleWithMark : Order::kBigWithoutMark);
    };
    // The description ends with one zero byte, or two in the UTF-16 encodings. The value gets no
    // terminator, so the reader must take it from the frame length.
    const Bytes terminator = encoding == 1 || encoding == 2 ? Bytes{0, 0} : Bytes{0};
    return Cat({{encoding}, string(key), terminator, string(value)});
}

// One channel record of an RVA2 frame. The tests use type 1 as the master channel, whose values
// are read; type 2 is passed over.
struct Channel {
    uint8_t type;
    int16_t adjustment;  // 512ths of a dB
    uint8_t bits;
    Bytes peak;
};

// Builds the identification with its zero byte, then per channel: type, adjustment as two
// big-endian bytes, bit count, and the peak bytes exactly as given. The peak is not padded, so a
// case can cut it short.
Bytes RelativeVolume(const std::string& id, const std::vector<Channel>& channels) {
    Bytes out = Cat({B(id), {0}});
    for (const Channel& c : channels)
        out = Cat({out, {c.type}, BigEndian(uint16_t(c.adjustment), 2), {c.bits}, c.peak});
    return out;
}

// One file and the four values expected from it.
struct GainCase {
    const char* what;
    Bytes file;
    ReplayGainInfo want;
};

// The reader's return value must be true exactly when at least one of the four expected values is
// present.
void ExpectGainCases(const std::vector<GainCase>& cases) {
    for (const GainCase& c : cases) {
        SCOPED_TRACE(c.what);
        const GainReading reading = ReadGains(c.file);
        ExpectInfo(reading.info, c.want);
        EXPECT_EQ(reading.any, c.want.trackGain.present || c.want.trackPeak.present ||
                                   c.want.albumGain.present || c.want.albumPeak.present);
    }
}

TEST(ReplayGainId3v2, UserTextFramesOfEachVersionAndEncoding) {
    // The four entries go track gain, track peak, album gain, album peak, as in every table below.
    // The " 1.05 " album peak checks that spaces around a value are trimmed.
    const ReplayGainInfo all = {Id3(-6.48f), Id3(0.988547f), Id3(2.10f), Id3(1.05f)};
    // Version 2 tags use the three-letter TXX id. The prefix changes case between cases to show
    // that keys match whatever their case.
    auto frames = [](int version, uint8_t encoding, const std::string& prefix) {
        const char* id = version == 2 ? "TXX" : "TXXX";
        return std::vector<Frame>{
            {id, UserText(encoding, prefix + "TRACK_GAIN", "-6.48 dB")},
            {id, UserText(encoding, prefix + "TRACK_PEAK", "0.988547")},
            {id, UserText(encoding, prefix + "ALBUM_GAIN", "+2.10 dB")},
            {id, UserText(encoding, prefix + "ALBUM_PEAK", " 1.05 ")},
        };
    };
    // Flag 0x80 marks the whole tag as unsynchronised. The raw frame in the last case is the
    // encoding byte 0 and the 21-byte key with neither terminator nor value, 22 bytes in all.
    ExpectGainCases({
        {"2.3, ISO-8859-1, lower-case keys", Build(3, frames(3, 0, "replaygain_")), all},
        {"2.3, UTF-16 with marks", Build(3, frames(3, 1, "REPLAYGAIN_")), all},
        {"2.4, UTF-8, mixed case", Build(4, frames(4, 3, "ReplayGain_")), all},
        {"2.4, UTF-16BE", Build(4, frames(4, 2, "REPLAYGAIN_")), all},
        {"2.4, UTF-16 with marks", Build(4, frames(4, 1, "replaygain_")), all},
        {"2.2 TXX", Build(2, frames(2, 0, "REPLAYGAIN_")), all},
        {"2.2 TXX, UTF-16", Build(2, frames(2, 1, "replaygain_")), all},
        {"2.3, the whole tag unsynchronised", Build(3, frames(3, 0, "REPLAYGAIN_"), 0x80), all},
        {"among other frames and descriptions",
         Build(3, {{"TIT2", Latin1("Song")},
                   {"TXXX", UserText(0, "REPLAYGAIN_REFERENCE_LOUDNESS", "89.0 dB")},
                   {"TXXX", UserText(0, "REPLAYGAIN_TRACK_GAIN_OLD", "-1.00 dB")},
                   {"TXXX", UserText(0, "REPLAYGAIN_TRACK", "-2.00 dB")},
                   {"TXXX", UserText(0, "REPLAYGAIN_TRACK_GAIN", "-3.00 dB")}}),
         {Id3(-3.0f), kAbsent, kAbsent, kAbsent}},
        {"a value that does not parse or is out of range is passed over",
         Build(4, {{"TXXX", UserText(3, "REPLAYGAIN_TRACK_GAIN", "loud")},
                   {"TXXX", UserText(3, "REPLAYGAIN_TRACK_PEAK", "-1")},
                   {"TXXX", UserText(3, "REPLAYGAIN_ALBUM_GAIN", "-70 dB")},
                   {"TXXX", UserText(3, "REPLAYGAIN_TRACK_GAIN", "-4.5 dB")}}),
         {Id3(-4.5f), kAbsent, kAbsent, kAbsent}},
        {"the first valid frame of a key wins",
         Build(3, {{"TXXX", UserText(0, "REPLAYGAIN_TRACK_GAIN", "-1 dB")},
                   {"TXXX", UserText(0, "REPLAYGAIN_TRACK_GAIN", "-2 dB")}}),
         {Id3(-1.0f), kAbsent, kAbsent, kAbsent}},
        {"a value longer than any number",
         Build(3, {{"TXXX", UserText(0, "REPLAYGAIN_TRACK_GAIN", "-1" + std::string(200, '0'))}}),
         {}},
        {"no value after the description",
         Build(3, {{"TXXX", B(std::string("\0REPLAYGAIN_TRACK_GAIN", 22))}}),
         {}},
    });
}

TEST(ReplayGainId3v2, RelativeVolumeOfTheMasterChannel) {
    // -6.5 dB is -3328 / 512; a 16-bit peak of 0x7333 is 0.9000 of 2^15.
    const Channel master = {1, -3328, 16, {0x73, 0x33}};
    // 0x7333 = 29491 and 29491 / 32768 ≈ 0.9000. Across the cases a peak of n bits is read as (n +
    // 7) / 8 big-endian bytes divided by 2^(n-1): 0x800000 / 2^23 = 1.0 for 24 bits, 0x400 / 2^11
    // = 0.5 for 12 bits. The adjustment is divided by 512, so 1000 gives about 1.953 dB and -512
    // gives -1 dB.
    const float peak16 = float(0x7333) / 32768.0f;
    // In the 250-bit case the peak is 32 bytes ending in 1, which is 2^-249. That underflows a
    // float, so the peak is dropped while the gain of 0 dB stays. "ALBUM" and "Track" show the
    // identification matches whatever its case. The last case shows that precedence is per value:
    // TXXX supplies the gain and RVA2 still supplies the peak.
    ExpectGainCases({
        {"track",
         Build(4, {{"RVA2", RelativeVolume("track", {master})}}),
         {Id3(-6.5f), Id3(peak16), kAbsent, kAbsent}},
        {"ALBUM, after another channel",
         Build(4, {{"RVA2", RelativeVolume("ALBUM", {{2, 1024, 8, {0x40}}, master})}}),
         {kAbsent, kAbsent, Id3(-6.5f), Id3(peak16)}},
        {"track and album, 24-bit peak and none",
         Build(4, {{"RVA2", RelativeVolume("Track", {{1, 1000, 24, {0x80, 0, 0}}})},
                   {"RVA2", RelativeVolume("album", {{1, -512, 0, {}}})}}),
         {Id3(1000 / 512.0f), Id3(1.0f), Id3(-1.0f), kAbsent}},
        {"a peak too small for a float is none",
         Build(4, {{"RVA2", RelativeVolume("track", {{1, 0, 250, Cat({Bytes(31, 0), {1}})}})}}),
         {Id3(0.0f), kAbsent, kAbsent, kAbsent}},
        {"a peak in 12 bits takes two bytes",
         Build(4, {{"RVA2", RelativeVolume("track", {{1, 0, 12, {0x04, 0x00}}})}}),
         {Id3(0.0f), Id3(0.5f), kAbsent, kAbsent}},
        {"another identification", Build(4, {{"RVA2", RelativeVolume("normalize", {master})}}), {}},
        {"no master channel", Build(4, {{"RVA2", RelativeVolume("track", {{2, 100, 0, {}}})}}), {}},
        {"its peak cut short",
         Build(4, {{"RVA2", RelativeVolume("track", {{1, 100, 16, {0x40}}})}}),
         {}},
        {"an identification without terminator", Build(4, {{"RVA2", B("track")}}), {}},
        {"a user text frame before it wins",
         Build(4, {{"TXXX", UserText(3, "REPLAYGAIN_TRACK_GAIN", "-1 dB")},
                   {"RVA2", RelativeVolume("track", {master})}}),
         {Id3(-1.0f), Id3(peak16), kAbsent, kAbsent}},
    });
}

// ---- APEv2 ----------------------------------------------------------------------------------

Bytes Id3v1Tag() {
    // An ID3v1 tag is 128 bytes starting "TAG". The last byte (the genre) is set to 255. Placed
    // after an APEv2 tag, it makes the reader look for the APEv2 footer 128 bytes before the end
    // of the file.
    Bytes tag = B("TAG");
    tag.resize(128, 0);
    tag[127] = 255;
    return tag;
}

// 600 bytes of 0x55 placed before or after the tags. They contain none of the tag signatures.
const Bytes kAudio(600, 0x55);

TEST(ReplayGainApev2, ItemsOfTheTagAtTheEnd) {
    // The keys differ in case, and "-8.250000 dB" checks that trailing zeros parse.
    const std::vector<Bytes> four = {ApeItem("REPLAYGAIN_TRACK_GAIN", B("-8.250000 dB")),
                                     ApeItem("REPLAYGAIN_TRACK_PEAK", B("0.481417")),
                                     ApeItem("replaygain_album_gain", B("-7.1 dB")),
                                     ApeItem("Replaygain_Album_Peak", B("0.6"))};
    const ReplayGainInfo all = {Ape(-8.25f), Ape(0.481417f), Ape(-7.1f), Ape(0.6f)};
    // An ApeItem third argument of 2 marks the item as binary. A 255-byte key is still read, while
    // a 256-byte key stops the walk, and only items before it count. A NUL at the end of a value's
    // bytes does not stop the value from parsing.
    ExpectGainCases({
        {"with its header", Cat({kAudio, ApeTag(four)}), all},
        {"without its header", Cat({kAudio, ApeTag(four, false)}), all},
        {"before an ID3v1 tag", Cat({kAudio, ApeTag(four), Id3v1Tag()}), all},
        {"after a binary item and others",
         Cat({kAudio, ApeTag({ApeItem("Cover Art (Front)", Bytes(3000, 0xFF), 2),
                              ApeItem("MP3GAIN_MINMAX", B("132,210")),
                              ApeItem(std::string(255, 'K'), B("a long key")),
                              ApeItem("REPLAYGAIN_TRACK_GAIN", B("-1.5 dB\0", 8))})}),
         {Ape(-1.5f), kAbsent, kAbsent, kAbsent}},
        {"a key longer than any ends the items",
         Cat({kAudio, ApeTag({ApeItem("REPLAYGAIN_ALBUM_GAIN", B("-2 dB")),
                              ApeItem(std::string(256, 'K'), B("-")),
                              ApeItem("REPLAYGAIN_TRACK_GAIN", B("-1 dB"))})}),
         {kAbsent, kAbsent, Ape(-2.0f), kAbsent}},
        {"a binary item under a gain key is no text",
         Cat({kAudio, ApeTag({ApeItem("REPLAYGAIN_TRACK_GAIN", B("-1.5 dB"), 2)})}),
         {}},
        {"an out-of-range value",
         Cat({kAudio, ApeTag({ApeItem("REPLAYGAIN_TRACK_GAIN", B("99 dB"))})}),
         {}},
        {"an item overrunning the tag ends the items",
         [&] {
             // Byte 0 of the little-endian value size is overwritten, so the second item's value
             // size goes from 5 to 200. That runs past the tag, so only the album gain before it
             // is kept.
             Bytes tag = ApeTag({ApeItem("REPLAYGAIN_ALBUM_GAIN", B("-2 dB")),
                                 ApeItem("REPLAYGAIN_TRACK_GAIN", B("-1 dB"))});
             // The second item's value size, 32 (header) + 8 + 22 + 5 bytes in.
             tag[32 + 35] = 200;
             return Cat({kAudio, tag});
         }(),
         {kAbsent, kAbsent, Ape(-2.0f), kAbsent}},
        {"a tag in the middle is no tag at the end", Cat({ApeTag(four), kAudio}), {}},
    });
}

// A 1 MiB binary cover comes before the gain item. Fewer than 4096 bytes asked shows the reader
// moved past the cover's value without requesting it.
TEST(ReplayGainApev2, ACoverIsSkippedUnread) {
    const Bytes file = Cat({kAudio, ApeTag({ApeItem("Cover Art (Front)", Bytes(1 << 20, 0xFF), 2),
                                            ApeItem("REPLAYGAIN_TRACK_GAIN", B("-3 dB"))})});
    const GainReading reading = ReadGains(file);
    ExpectInfo(reading.info, {Ape(-3.0f), kAbsent, kAbsent, kAbsent});
    EXPECT_LT(reading.bytesAsked, 4096u);
}

// The same for a 1 MiB APIC frame inside an ID3v2.3 tag. The bound is 8192 bytes.
TEST(ReplayGainId3v2, ACoverIsSkippedUnread) {
    const Bytes file = Cat({Build(3, {{"APIC", Bytes(1 << 20, 0xFF)},
                                      {"TXXX", UserText(0, "REPLAYGAIN_TRACK_GAIN", "-3 dB")}}),
                            kAudio});
    const GainReading reading = ReadGains(file);
    ExpectInfo(reading.info, {Id3(-3.0f), kAbsent, kAbsent, kAbsent});
    EXPECT_LT(reading.bytesAsked, 8192u);
}

// ---- Huge tags ------------------------------------------------------------------------------

// 20 MB of empty TXXX frames (10 bytes each) or of empty APEv2 items (9 bytes each, the footer
// counting 0xFFFFFFFF of them): read in a few blocks and walked no further than the bound, with
// the gains before the filler found, and those after it not reached.
TEST(ReplayGainHugeTags, ReadInFewBlocksWithinTheBound) {
    // 20 MiB of filler. At 64 KiB per read that takes 320 reads, which is where the bound kFiller
    // / 65536 + 8 = 328 below comes from.
    constexpr uint32_t kFiller = 20u << 20;
    const ReplayGainInfo found = {Id3(-6.5f), Id3(0.75f), kAbsent, kAbsent};
    const Bytes frames = Cat({FrameBytes(3, {"TXXX", UserText(0, "REPLAYGAIN_TRACK_GAIN", "-6.5")}),
                              FrameBytes(3, {"TXXX", UserText(0, "REPLAYGAIN_TRACK_PEAK", "0.75")})});
    const Bytes items = Cat({ApeItem("REPLAYGAIN_TRACK_GAIN", B("-6.5 dB")),
                             ApeItem("REPLAYGAIN_TRACK_PEAK", B("0.75"))});
    const auto id3v2 = [&](bool gainsFirst) {
        // Each 10-byte step of the zeroed filler becomes a version 2.3 frame header: id TXXX, size
        // 0, flags 0.
        Bytes body = gainsFirst ? frames : Bytes();
        const size_t filler = body.size();
        body.resize(filler + kFiller, 0);
        for (size_t at = filler; at < body.size(); at += 10) std::memcpy(&body[at], "TXXX", 4);
        if (!gainsFirst) body.insert(body.end(), frames.begin(), frames.end());
        // "ID3", version 3, revision 0, flags 0, then the body size as a syncsafe integer.
        return Cat({B("ID3"), {3, 0, 0}, Syncsafe(uint32_t(body.size())), body, kAudio});
    };
    const auto apev2 = [&](bool gainsFirst) {
        Bytes body = gainsFirst ? items : Bytes();
        // Each 9 zero bytes form one empty APEv2 item: a 4-byte value size of 0, 4 bytes of flags,
        // and an empty key with its zero byte. The filler is rounded down to whole items.
        body.resize(body.size() + kFiller / 9 * 9, 0);
        if (!gainsFirst) body.insert(body.end(), items.begin(), items.end());
        // The tag has only a footer, which claims 0xFFFFFFFF items, far more than the filler
        // holds.
        return Cat({kAudio, body, ApeBlock(uint32_t(body.size()), 0xFFFFFFFFu, 0)});
    };
    // The same expectation with the source set to APEv2. Only the track entries of `found` are
    // present.
    const auto ape = [](ReplayGainInfo info) {
        for (ReplayGainValue* v : {&info.trackGain, &info.trackPeak})
            if (v->present) v->source = ReplayGainSource::kApev2;
        return info;
    };
    const struct {
        const char* what;
        Bytes file;
        ReplayGainInfo want;
    } cases[] = {
        {"ID3v2, the gains first", id3v2(true), found},
        {"ID3v2, the gains after the filler", id3v2(false), {}},
        {"APEv2, the gains first", apev2(true), ape(found)},
        {"APEv2, the gains after the filler", apev2(false), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryFile file;
        file.bytes = c.file;
        ReplayGainInfo info;
        // No encoder estimate is passed, so whatever is found must come from the tag itself.
        ReadReplayGain(ReadMemory, &file, uint32_t(c.file.size()), nullptr, &info);
        ExpectInfo(info, c.want);
        // The reader must go through the filler in a bounded number of blocks of at most 64 KiB
        // each, not in one read of the whole tag.
        EXPECT_LE(file.reads, kFiller / 65536 + 8);
        EXPECT_LE(file.largestRead, 65536u);
    }
}

// The plug-in's start: the ID3v2 text and gains from one walk, with the reads of the text alone.
TEST(ReplayGainId3v2, TextAndGainsInOneWalk) {
    auto frames = [](int version) {
        // Text frames sit on both sides of a 100000-byte APIC. The RVA2 album adjustment of -1024
        // / 512 is -2 dB, with no peak.
        return std::vector<Frame>{{"TIT2", Latin1("Song")},
                                  {"APIC", Bytes(100000, 0xFF)},
                                  {"TXXX", UserText(0, "REPLAYGAIN_TRACK_GAIN", "-3 dB")},
                                  {"TPE1", Latin1("Band")},
                                  {"RVA2", RelativeVolume("album", {{1, -1024, 0, {}}})}};
    };
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"2.3", Cat({Build(3, frames(3), 0, 512), kAudio})},
        {"2.4", Cat({Build(4, frames(4), 0, 512), kAudio})},
        {"2.3, the whole tag unsynchronised", Cat({Build(3, frames(3), 0x80, 512), kAudio})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryFile alone;
        alone.bytes = c.file;
        Id3v2Text text;
        // The text read alone sets the number of reads and bytes that the combined walk must not
        // exceed.
        ASSERT_TRUE(ReadId3v2Text(ReadMemory, &alone, 0, &text));
        MemoryFile both;
        both.bytes = c.file;
        Id3v2Text bothText;
        ReplayGainTag gain;
        // In the combined walk, title and artist, the TXXX track gain and the RVA2 album gain all
        // come from one pass over the frames.
        ASSERT_TRUE(ReadId3v2TextAndGain(ReadMemory, &both, &bothText, &gain));
        EXPECT_STREQ(bothText.title, "Song");
        EXPECT_STREQ(bothText.artist, "Band");
        ExpectInfo(gain.info, {Id3(-3.0f), kAbsent, Id3(-2.0f), kAbsent});
        // Nothing failed, so the tag is not marked unreadable.
        EXPECT_FALSE(gain.unreadable);
        // Equal counts show that collecting the gains adds no I/O to reading the text.
        EXPECT_EQ(both.reads, alone.reads);
        EXPECT_EQ(both.bytesAsked, alone.bytesAsked);
    }
}

// ---- Which value wins -----------------------------------------------------------------------

TEST(ReplayGain, ScannerTagsBeforeTheEncodersEstimate) {
    // The estimate has no album peak, so no case below can get one from it.
    const ReplayGainInfo encoder = {Enc(-8.2f), Enc(0.48f), Enc(-7.0f), kAbsent};
    const Bytes id3v2 = Build(4, {{"TXXX", UserText(3, "REPLAYGAIN_TRACK_GAIN", "-3 dB")}});
    const Bytes id3v2Undo = Build(4, {{"TXXX", UserText(3, "MP3GAIN_UNDO", "+005,+005,N")},
                                      {"TXXX", UserText(3, "REPLAYGAIN_TRACK_GAIN", "-0.7 dB")}});
    const Bytes ape = ApeTag({ApeItem("REPLAYGAIN_TRACK_GAIN", B("-5 dB")),
                              ApeItem("REPLAYGAIN_ALBUM_GAIN", B("-4 dB"))});
    const Bytes apeUndo = ApeTag({ApeItem("MP3GAIN_UNDO", B("+005,+005,N")),
                                  ApeItem("REPLAYGAIN_TRACK_GAIN", B("-0.725 dB"))});
    const Bytes apeBadGain = ApeTag({ApeItem("REPLAYGAIN_TRACK_GAIN", B("-80 dB")),
                                     ApeItem("REPLAYGAIN_TRACK_PEAK", B("0.3"))});
    struct Case {
        const char* what;
        Bytes file;
        ReplayGainInfo want;
    };
    // Each of the four values is taken from ID3v2 if valid there, else from APEv2, else from the
    // estimate. A tag carrying MP3GAIN_UNDO supplies every value by itself: in those cases the
    // entries it lacks stay absent, even where the estimate has a peak.
    const Case cases[] = {
        {"the encoder's estimate alone", kAudio, encoder},
        {"ID3v2, then APEv2, then the estimate, value by value",
         Cat({id3v2, kAudio, ape}),
         {Id3(-3.0f), Enc(0.48f), Ape(-4.0f), kAbsent}},
        {"an invalid value gives way",
         Cat({id3v2, kAudio, apeBadGain}),
         {Id3(-3.0f), Ape(0.3f), Enc(-7.0f), kAbsent}},
        {"APEv2 that records a change of the audio stands alone",
         Cat({id3v2, kAudio, apeUndo}),
         {Ape(-0.725f), kAbsent, kAbsent, kAbsent}},
        {"so does ID3v2 that records it",
         Cat({id3v2Undo, kAudio, ape}),
         {Id3(-0.7f), kAbsent, kAbsent, kAbsent}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const GainReading reading = ReadGains(c.file, &encoder);
        EXPECT_TRUE(reading.any);
        ExpectInfo(reading.info, c.want);
    }
    // With no tag and no estimate, the reader reports that it found nothing.
    EXPECT_FALSE(ReadGains(kAudio).any) << "no tag and no estimate";
}

// ---- The encoder's extension ----------------------------------------------------------------

// The factor playback applies, for each mode and setting: which gain and peak it takes, the
// preamp on found gains only, the gain for files without one, and the clipping guard.
TEST(ReplayGainFactor, ModesPreampMissingGainAndClippingGuard) {
    const ReplayGainInfo none;
    const ReplayGainInfo trackOnly = {Id3(-6.0f), Id3(0.5f), kAbsent, kAbsent};
    const ReplayGainInfo both = {Id3(-6.0f), Id3(0.5f), Id3(-10.0f), Id3(0.8f)};
    const ReplayGainInfo loud = {Id3(6.0f), Id3(0.9f), Id3(4.0f), kAbsent};
    struct Case {
        const char* what;
        const ReplayGainInfo& info;
        ReplayGainSettings settings;
        double db;  // the factor in dB
    };
    // The preamp and the missing gain are in tenths of a dB: -35 gives -3.5 dB and -60 gives -6
    // dB. Mode 1 is track and mode 2 is album; 0 and 3 both give off.
    const auto settings = [](int mode, int preamp, int missing, int noClip) {
        return ReplayGainSettingsOf(mode, preamp, missing, noClip);
    };
    // Worked values: the found track gain of -6 dB plus a -3.5 dB preamp gives -9.5 dB. A +6 dB
    // gain with peak 0.9 would reach 1.8, so the guard caps the factor at 1 / 0.9 ≈ +0.915 dB. A
    // preamp of 999 is held to +20 dB, so -6 + 20 = +14 dB, which is then capped by peak 0.5 to
    // +6.02 dB. A preamp of -999 is held to -20 dB, giving -26 dB.
    const Case cases[] = {
        {"off leaves every file alone", both, settings(0, 60, 30, 1), 0.0},
        {"off whatever the mode number says", both, settings(3, 0, 0, 1), 0.0},
        {"track", both, settings(1, 0, 0, 1), -6.0},
        {"album", both, settings(2, 0, 0, 1), -10.0},
        {"album falls back to the track gain", trackOnly, settings(2, 0, 0, 1), -6.0},
        {"preamp on a found gain", both, settings(1, -35, 40, 1), -9.5},
        {"a file without gain: the missing gain, no preamp", none, settings(1, 50, -60, 1), -6.0},
        {"missing gain, no guard without a peak", none, settings(2, 0, 100, 1), 10.0},
        {"the guard: at most 1 / peak", loud, settings(1, 0, 0, 1), -20.0 * std::log10(0.9)},
        {"no guard: the gain kept", loud, settings(1, 0, 0, 0), 6.0},
        {"album gain guarded by the track peak where no album peak",
         loud, settings(2, 0, 0, 1), -20.0 * std::log10(0.9)},
        {"preamp held to +20 dB, and then guarded", trackOnly, settings(1, 999, 0, 1),
         -20.0 * std::log10(0.5)},
        {"preamp held to -20 dB", trackOnly, settings(1, -999, 0, 1), -26.0},
        {"missing gain held to -20 dB", none, settings(1, 0, -500, 1), -20.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The factor is compared in dB, within 1e-5 dB.
        EXPECT_NEAR(20.0 * std::log10(ReplayGainFactor(c.info, c.settings)), c.db, 1e-5);
    }
    // Off is exactly 1: the PCM stays as it was.
    EXPECT_EQ(ReplayGainFactor(both, settings(0, 0, 0, 1)), 1.0);
}

TEST(ReplayGainEncoderTag, PeakAndGainFields) {
    struct Case {
        const char* what;
        Bytes peak;              // 4 bytes, at 11
        uint16_t first, second;  // the gain fields at 15 and 17
        ReplayGainInfo want;
    };
    // Name in bits 15-13 (1 radio, 2 audiophile), originator 12-10, sign bit 9, tenths 8-0.
    const Case cases[] = {
        {"what lame --replaygain-accurate wrote for a tone",
         {0x00, 0x3D, 0x9F, 0x0F},
         0x2E52,
         0,
         {Enc(-8.2f), Enc(0x3D9F0F / 8388608.0f), kAbsent, kAbsent}},
        {"radio and audiophile",
         {0x00, 0x80, 0x00, 0x00},
         0x2C23,
         0x4E0A,
         {Enc(3.5f), Enc(1.0f), Enc(-1.0f), kAbsent}},
        {"the name says which gain, not the place",
         {0, 0, 0, 0},
         0x4E0A,
         0x2C23,
         {Enc(3.5f), kAbsent, Enc(-1.0f), kAbsent}},
        {"a peak above full scale",
         {0x01, 0x00, 0x00, 0x00},
         0,
         0,
         {kAbsent, Enc(2.0f), kAbsent, kAbsent}},
        {"no name: no gain; peak 0: unknown", {0, 0, 0, 0}, 0x0C23, 0x0000, {}},
        {"a gain of 0.0 dB is a gain",
         {0, 0, 0, 0},
         0x2C00,
         0,
         {Enc(0.0f), kAbsent, kAbsent, kAbsent}},
        {"-0.0 dB too", {0, 0, 0, 0}, 0x2E00, 0, {Enc(0.0f), kAbsent, kAbsent, kAbsent}},
        {"51.0 dB is the most",
         {0, 0, 0, 0},
         0x2FFE,
         0x4FFF,
         {Enc(-51.0f), kAbsent, kAbsent, kAbsent}},
        {"an unknown name", {0, 0, 0, 0}, 0x6C23, 0xEC23, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The extension as laid out here: 9 bytes of version string, two bytes at 9 and 10, the
        // peak at 11 to 14, and the two gain fields big-endian at 15 and 17.
        Bytes extension = Cat(
            {B("LAME3.100"), {0x01, 0xAA}, c.peak, BigEndian(c.first, 2), BigEndian(c.second, 2)});
        ExpectInfo(EncoderTagReplayGain(extension.data()), c.want);
    }
}

// ---- Files made by the tools ----------------------------------------------------------------

#ifndef _WIN32

Bytes ReadFile(const fs::path& path) {
    // The whole file as bytes. If the file cannot be opened the result is empty.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The tab-separated fields of the line of a tool's output that starts with `first`.
std::vector<std::string> ToolLine(const std::string& command, const std::string& first) {
    // The tool's stderr is discarded. When several lines start with `first`, the last one wins. If
    // no line matches, or the command cannot be started, the result is empty and the callers' size
    // checks fail.
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return {};
    std::vector<std::string> fields;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::vector<std::string> split;
        // The line end is cut off before splitting, so the last field carries no newline or
        // carriage return.
        std::stringstream stream(std::string(line).substr(0, std::strcspn(line, "\r\n")));
        for (std::string field; std::getline(stream, field, '\t');) split.push_back(field);
        if (!split.empty() && split[0] == first) fields = split;
    }
    pclose(pipe);
    return fields;
}

double Number(const std::vector<std::string>& fields, size_t index) {
    // A missing field gives NaN, so the comparison that uses it fails instead of reading past the
    // vector.
    return index < fields.size() ? std::strtod(fields[index].c_str(), nullptr) : NAN;
}

bool Installed(const char* tool) {
    // `command -v` exits with status 0 only when the shell finds the tool.
    return std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) == 0;
}

// Two seconds of a two-tone chord at half scale, made once by lame --replaygain-accurate, which
// decodes as it encodes and so writes the peak beside the radio gain.
class ToolFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp skips the test body. TearDown still runs and sees an empty dir_.
        for (const char* tool : {"sox", "lame"})
            if (!Installed(tool)) GTEST_SKIP() << tool << " is not installed";
        // The process id in the name keeps concurrent test runs out of each other's directories.
        dir_ = fs::temp_directory_path() / ("sonivane-replaygain-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        lameFile_ = (dir_ / "lame.mp3").string();
        const std::string wav = (dir_ / "in.wav").string();
        // sox writes 2 seconds of 44.1 kHz stereo: sines at 440 and 660 Hz, scaled by 0.5. Paths
        // are single-quoted for the shell.
        ASSERT_EQ(
            std::system(
                ("sox -n -r 44100 -c 2 '" + wav + "' synth 2 sine 440 sine 660 vol 0.5").c_str()),
            0);
        ASSERT_EQ(
            std::system(
                ("lame --quiet --replaygain-accurate '" + wav + "' '" + lameFile_ + "'").c_str()),
            0);
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // A copy of lame's file for a tool to change.
    std::string Copy(const char* name) {
        // copy_file fails when the target already exists, so each name is used once per test.
        const fs::path copy = dir_ / name;
        fs::copy_file(lameFile_, copy);
        return copy.string();
    }

    // The VBR header of the first frame must carry an encoder tag whose gains are returned. EXPECT
    // is used rather than ASSERT because ASSERT cannot return from a function that has a value.
    static ReplayGainInfo EncoderGain(const Bytes& file) {
        ParsedStream s(file);
        EXPECT_TRUE(s.NextFrame());
        EXPECT_TRUE(s.parser->ReadVbrHeader());
        EXPECT_TRUE(s.parser->Vbr().encoderTag);
        return s.parser->Vbr().encoderGain;
    }

    fs::path dir_;
    std::string lameFile_;
};

// The encoder's estimate against mp3gain's own analysis of the decoded file (mp3gain -s s
// writes nothing): the same algorithm on nearly the same samples.
TEST_F(ToolFiles, TheEncodersEstimateAgreesWithAScanOfTheDecodedAudio) {
    const Bytes file = ReadFile(lameFile_);
    const ReplayGainInfo encoder = EncoderGain(file);
    ASSERT_TRUE(encoder.trackGain.present);
    ASSERT_TRUE(encoder.trackPeak.present);
    EXPECT_FALSE(encoder.albumGain.present) << "lame writes no audiophile gain by default";
    ExpectInfo(ReadGains(file, &encoder).info, encoder);
    // mp3gain is needed only for this comparison. The check above, that a file with no scanner tag
    // reports the estimate itself, runs without it.
    if (!Installed("mp3gain")) GTEST_SKIP() << "mp3gain is not installed: nothing to compare with";
    const std::vector<std::string> scan =
        ToolLine("mp3gain -s s -o '" + lameFile_ + "'", lameFile_);
    ASSERT_GE(scan.size(), 4u);
    // Field 2 is mp3gain's gain in dB, and field 3 its peak in 16-bit sample units, hence the
    // division by 32768.
    EXPECT_NEAR(encoder.trackGain.value, Number(scan, 2), 0.2);
    EXPECT_NEAR(encoder.trackPeak.value, Number(scan, 3) / 32768, 0.01);
}

TEST_F(ToolFiles, ACrcThatFailsLeavesTheEstimateOut) {
    Bytes file = ReadFile(lameFile_);
    const size_t lame = std::string(file.begin(), file.end()).find("LAME");
    ASSERT_NE(lame, std::string::npos);
    // The extension starts at the "LAME" found here. Byte 16 is the low byte of the radio gain
    // field at 15, so flipping bit 0 changes its tenths by one. The tag's checksum then no longer
    // matches, and both the tag and its gains are dropped.
    file[lame + 16] ^= 0x01;  // a tenth of a dB more or less in the radio gain
    ParsedStream s(file);
    ASSERT_TRUE(s.NextFrame());
    ASSERT_TRUE(s.parser->ReadVbrHeader());
    EXPECT_FALSE(s.parser->Vbr().encoderTag);
    ExpectInfo(s.parser->Vbr().encoderGain, {});
}

// mp3gain writes APEv2 items: first as an analysis, then after applying the gain to the frames,
// with MP3GAIN_UNDO and values for the changed audio, which it reports with -s c.
TEST_F(ToolFiles, Mp3gainsApev2ItemsBeforeAndAfterItChangesTheAudio) {
    if (!Installed("mp3gain")) GTEST_SKIP() << "mp3gain is not installed";
    const std::string path = Copy("mp3gain.mp3");
    const ReplayGainInfo encoder = EncoderGain(ReadFile(path));
    // An empty step only analyses and writes the items. "-r -c" then changes the frames, after
    // which mp3gain writes MP3GAIN_UNDO and the new values.
    for (const char* step : {"", "-r -c"}) {
        SCOPED_TRACE(std::string("mp3gain ") + step);
        ASSERT_EQ(
            std::system(
                ("mp3gain -q " + std::string(step) + " '" + path + "' >/dev/null 2>&1").c_str()),
            0);
        const std::vector<std::string> stored = ToolLine("mp3gain -s c -o '" + path + "'", path);
        ASSERT_GE(stored.size(), 4u);
        const ReplayGainInfo want = {Ape(float(Number(stored, 2))),
                                     Ape(float(Number(stored, 3) / 32768)), kAbsent, kAbsent};
        const GainReading reading = ReadGains(ReadFile(path), &encoder);
        // The reader parses the same text mp3gain prints, so the values agree to 1e-5.
        EXPECT_NEAR(reading.info.trackGain.value, want.trackGain.value, 1e-5);
        EXPECT_NEAR(reading.info.trackPeak.value, want.trackPeak.value, 1e-5);
        EXPECT_EQ(int(reading.info.trackGain.source), int(ReplayGainSource::kApev2));
        EXPECT_EQ(int(reading.info.trackPeak.source), int(ReplayGainSource::kApev2));
        EXPECT_FALSE(reading.info.albumGain.present) << "the estimate has none either";
    }
}

// loudgain writes TXXX frames in 2.3 or 2.4 tags, upper- or lower-case (-L).
TEST_F(ToolFiles, LoudgainsUserTextFrames) {
    if (!Installed("loudgain")) GTEST_SKIP() << "loudgain is not installed";
    // In each mode string, character 3 is the ID3v2 version digit that -I asks for, and the check
    // below compares it with byte 3 of the file, the tag's major version.
    const char* modes[] = {"-I 3 -L", "-I 4", "-I 4 -L -s l"};
    int n = 0;
    for (const char* mode : modes) {
        SCOPED_TRACE(std::string("loudgain ") + mode);
        // A numbered name per mode, since Copy cannot overwrite an earlier copy.
        const std::string path = Copy(("loudgain" + std::to_string(n++) + ".mp3").c_str());
        const std::vector<std::string> written =
            ToolLine("loudgain -q -s e -O " + std::string(mode) + " '" + path + "'", path);
        ASSERT_GE(written.size(), 9u);
        const Bytes file = ReadFile(path);
        ASSERT_GE(file.size(), 4u);
        EXPECT_EQ(file[3], mode[3] - '0') << "the ID3v2 version";
        const GainReading reading = ReadGains(file, nullptr);
        // Field 8 of loudgain's output line is the track gain and field 3 the track peak. No
        // estimate is passed, so both must come from the TXXX frames.
        ExpectInfo(reading.info, {Id3(float(Number(written, 8))), Id3(float(Number(written, 3))),
                                  kAbsent, kAbsent});
    }
}

#endif

}  // namespace
