// The frames the parser accepts, over whole streams, against a walk of the same bytes that does
// not use the parser: the conformance streams beside the source tree, and streams encoded here
// at run time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "FrameBuilder.h"
#include "StreamDecode.h"
#include "TestData.h"

namespace {

namespace fs = std::filesystem;

uint32_t BigEndianAt(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
           uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

struct WalkedFrame {
    uint32_t offset;
    uint32_t header;
};

// Same sync, version, layer and sampling frequency.
bool SameStream(uint32_t a, uint32_t b) { return ((a ^ b) & 0xFFFE0C00u) == 0; }

// The complete frames of a stream: step over an ID3v2 tag, leave out an ID3v1 tag, lock onto the
// first header whose successor one frame length on belongs to the same stream (or that ends the
// data), then chain frame by frame by the frame length, sliding byte by byte over anything that
// is not a header of that stream. A frame whose body runs past the data does not count.
std::vector<WalkedFrame> WalkIndependently(const std::vector<uint8_t>& file) {
    size_t end = file.size();
    if (end >= 128 && std::memcmp(&file[end - 128], "TAG", 3) == 0) end -= 128;
    size_t at = 0;
    if (end >= 10 && std::memcmp(file.data(), "ID3", 3) == 0) {
        const size_t size = size_t(file[6] & 0x7F) << 21 | size_t(file[7] & 0x7F) << 14 |
                            size_t(file[8] & 0x7F) << 7 | size_t(file[9] & 0x7F);
        at = 10 + size + ((file[5] & 0x10) ? 10 : 0);  // header, tag, footer
    }
    auto headerAt = [&](size_t p) { return p + 4 <= end ? BigEndianAt(file, p) : 0u; };

    std::vector<WalkedFrame> frames;
    uint32_t locked = 0;
    while (at + 4 <= end) {
        const uint32_t header = headerAt(at);
        const uint32_t bytes = FrameBytes(header);
        bool isFrame = bytes != 0;
        if (isFrame && locked != 0) isFrame = SameStream(header, locked);
        if (isFrame && locked == 0) {
            const uint32_t next = headerAt(at + bytes);
            isFrame = at + bytes == end || (FrameBytes(next) != 0 && SameStream(next, header));
        }
        if (!isFrame) {
            ++at;
            continue;
        }
        if (at + bytes > end) break;
        locked = header;
        frames.push_back({uint32_t(at), header});
        at += bytes;
    }
    return frames;
}

std::vector<uint32_t> OffsetsOf(const std::vector<WalkedFrame>& frames) {
    std::vector<uint32_t> offsets;
    for (const WalkedFrame& frame : frames) offsets.push_back(frame.offset);
    return offsets;
}

struct ParserWalk {
    bool vbrHeader = false;
    int32_t vbrFrames = 0;
    int32_t lengthAtFirstFrame = 0;
    std::vector<uint32_t> offsets;
};

// What the playback thread sees: the first frame, the VBR header probe in it, then frame after
// frame.
ParserWalk WalkWithParser(std::vector<uint8_t> file) {
    ParsedStream s(std::move(file));
    ParserWalk walk;
    if (!s.NextFrame()) return walk;
    walk.vbrHeader = s.parser->ReadVbrHeader();
    walk.vbrFrames = s.parser->Vbr().frames;
    walk.offsets.push_back(s.parser->FrameOffset());
    walk.lengthAtFirstFrame = s.parser->Length();
    const std::vector<uint32_t> rest = s.RemainingFrameOffsets();
    walk.offsets.insert(walk.offsets.end(), rest.begin(), rest.end());
    return walk;
}

::testing::AssertionResult SameFrames(const std::vector<uint32_t>& expected,
                                      const std::vector<uint32_t>& accepted) {
    if (expected == accepted) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < expected.size() && i < accepted.size() && expected[i] == accepted[i]) ++i;
    auto at = [i](const std::vector<uint32_t>& v) {
        return i < v.size() ? "offset " + std::to_string(v[i]) : std::string("none");
    };
    return ::testing::AssertionFailure()
           << "expected " << expected.size() << " frames, the parser accepted "
           << accepted.size() << "; first difference at frame " << i << ": expected "
           << at(expected) << ", accepted " << at(accepted);
}

// Duration of `frames` frames in ms, truncated, from the header's own figures.
int64_t DurationMs(uint64_t frames, uint32_t header) {
    return int64_t(frames * SamplesPerFrame(header) * 1000 / SampleRateOf(header));
}

TEST(FrameWalk, ConformanceStreamsGiveExactlyTheirCompleteFrames) {
    const fs::path dir = testdata::ConformanceDir();
    SV_REQUIRE_TEST_DATA(dir / "iso");
    SV_REQUIRE_TEST_DATA(dir / "lsf");
    std::vector<fs::path> streams;
    for (const char* sub : {"iso", "lsf"})
        for (const auto& entry : fs::directory_iterator(dir / sub))
            // The independent walk knows no free format: its own test has that stream.
            if (entry.path().extension() == ".bit" && entry.path().filename() != "l3-he_free.bit")
                streams.push_back(entry.path());
    std::sort(streams.begin(), streams.end());
    ASSERT_GE(streams.size(), 30u) << "conformance streams missing from " << dir.string();

    for (const fs::path& path : streams) {
        SCOPED_TRACE(path.filename().string());
        const std::vector<uint8_t> file = ReadFileBytes(path);
        const std::vector<WalkedFrame> expected = WalkIndependently(file);
        ASSERT_FALSE(expected.empty()) << "the walk found no frame";
        EXPECT_TRUE(SameFrames(OffsetsOf(expected), WalkWithParser(file).offsets));
    }
}

#ifndef _WIN32
// The frame list of the command-line decoder, which walks the file through its own file host.
// (Under wine the frame-walk parity test compares the 32-bit tool's lists with the native ones.)
std::vector<uint32_t> OffsetsListedByTheTool(const fs::path& path) {
    std::vector<uint32_t> offsets;
    const std::string command = std::string("'") + SONIVANE_DECODE + "' --frames '" +
                                path.string() + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return offsets;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        const char* at = std::strstr(line, " offset=");
        if (std::strncmp(line, "frame=", 6) == 0 && at != nullptr)
            offsets.push_back(uint32_t(std::strtoul(at + 8, nullptr, 10)));
    }
    pclose(pipe);
    return offsets;
}

TEST(FrameWalk, CommandLineToolListsExactlyTheCompleteFrames) {
    const fs::path dir = testdata::ConformanceDir();
    SV_REQUIRE_TEST_DATA(dir / "iso");
    SV_REQUIRE_TEST_DATA(dir / "lsf");
    size_t streams = 0;
    for (const char* sub : {"iso", "lsf"})
        for (const auto& entry : fs::directory_iterator(dir / sub)) {
            if (entry.path().extension() != ".bit" || entry.path().filename() == "l3-he_free.bit")
                continue;
            SCOPED_TRACE(entry.path().filename().string());
            ++streams;
            const std::vector<WalkedFrame> expected = WalkIndependently(ReadFileBytes(entry.path()));
            EXPECT_TRUE(SameFrames(OffsetsOf(expected), OffsetsListedByTheTool(entry.path())));
        }
    EXPECT_GE(streams, 30u);
}
#endif

// Free format (bitrate index 0): the frame size is found from the distance between headers.
// The ISO stream's 68 frames are 391 or 392 bytes (120 kbit/s at 44.1 kHz, the padding slot).
TEST(FrameWalk, FreeFormatConformanceStreamGivesEveryFrame) {
    const fs::path path = testdata::ConformanceDir() / "iso" / "l3-he_free.bit";
    SV_REQUIRE_TEST_DATA(path);
    const std::vector<uint8_t> file = ReadFileBytes(path);
    ASSERT_GE(file.size(), 4u);
    ASSERT_EQ(BigEndianAt(file, 0) & 0xFFE0F000u, 0xFFE00000u)
        << "expected a free-format header (bitrate index 0) at the start";
    const ParserWalk walk = WalkWithParser(file);
    ASSERT_EQ(walk.offsets.size(), 68u);
    for (size_t i = 1; i < walk.offsets.size(); ++i) {
        const uint32_t size = walk.offsets[i] - walk.offsets[i - 1];
        EXPECT_TRUE(size == 391 || size == 392) << "frame " << i - 1 << " is " << size << " bytes";
    }
    EXPECT_NEAR(walk.lengthAtFirstFrame, 68 * 1152 * 1000.0 / 44100, 1152 * 1000.0 / 44100);
}

enum class LengthCheck {
    kNone,
    kFromVbrHeader,   // the header's frame count times the frame duration
    kWithinOneFrame,  // the estimate at the first frame, against the frames' duration
};

struct Encoding {
    const char* name;
    int rate;
    int channels;
    const char* encoder;  // command line before the input and output paths
    int version;          // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    int layer;
    bool vbrHeader;
    LengthCheck length;
    bool junk = false;  // junk spliced in before the first frame and between frames
};

void PrintTo(const Encoding& e, std::ostream* out) { *out << e.name << " (" << e.encoder << ")"; }

// lame writes its "Info" header into the first frame of a constant-bitrate stream where the
// frame has room for it (not in the small mono frames at the lowest rates).
const Encoding kEncodings[] = {
    {"Cbr128k", 44100, 2, "lame --quiet -b 128", 0, 3, true, LengthCheck::kFromVbrHeader},
    {"VbrWithHeaderFrame", 44100, 2, "lame --quiet -V2", 0, 3, true, LengthCheck::kFromVbrHeader},
    {"VbrWithoutHeaderFrame", 44100, 2, "lame --quiet -V2 -t", 0, 3, false, LengthCheck::kNone},
    {"CbrCrcProtected", 44100, 2, "lame --quiet -p -b 128", 0, 3, true,
     LengthCheck::kFromVbrHeader},
    {"VbrCrcProtected", 44100, 2, "lame --quiet -p -V2", 0, 3, true, LengthCheck::kFromVbrHeader},
    {"Mpeg2At22kMono", 22050, 1, "lame --quiet -m m -b 32", 1, 3, false,
     LengthCheck::kWithinOneFrame},
    {"Mpeg2At24kStereo", 24000, 2, "lame --quiet -b 64", 1, 3, true,
     LengthCheck::kFromVbrHeader},
    {"Mpeg2At16kMono", 16000, 1, "lame --quiet -m m -b 24", 1, 3, false,
     LengthCheck::kWithinOneFrame},
    {"Mpeg2At16kStereo", 16000, 2, "lame --quiet -b 48", 1, 3, true,
     LengthCheck::kFromVbrHeader},
    {"Mpeg25At11kStereo", 11025, 2, "lame --quiet -b 32", 2, 3, true,
     LengthCheck::kFromVbrHeader},
    {"Mpeg25At8kMono", 8000, 1, "lame --quiet -m m -b 16", 2, 3, false,
     LengthCheck::kWithinOneFrame},
    {"Id3v1TagAtTheEnd", 44100, 2, "lame --quiet -b 128 --id3v1-only --tt title", 0, 3, true,
     LengthCheck::kFromVbrHeader},
    {"Id3v2TagAtTheStart", 44100, 2, "lame --quiet -V2 --id3v2-only --tt title", 0, 3, true,
     LengthCheck::kFromVbrHeader},
    {"JunkBeforeAndBetweenFrames", 44100, 2, "lame --quiet -b 128", 0, 3, true,
     LengthCheck::kNone, true},
    {"Layer2At192k", 44100, 2, "twolame --quiet -b 192", 0, 2, false,
     LengthCheck::kWithinOneFrame},
    {"Layer2At96kAnd24k", 24000, 2, "twolame --quiet -b 96", 1, 2, false,
     LengthCheck::kWithinOneFrame},
};

const char kJunk[] = "this is not audio; ";

std::vector<uint8_t> Junk(size_t n) {
    std::vector<uint8_t> junk(n);
    for (size_t i = 0; i < n; ++i) junk[i] = uint8_t(kJunk[i % (sizeof kJunk - 1)]);
    return junk;
}

class EncodedStream : public ::testing::TestWithParam<Encoding> {
protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "lame, twolame and sox are Linux programs: encoded streams are made and "
                        "walked in the native build only";
#else
        const char* probe = "command -v lame >/dev/null && command -v twolame >/dev/null && "
                            "command -v sox >/dev/null";
        if (std::system(probe) != 0)
            GTEST_SKIP() << "lame, twolame or sox is not installed";
        dir_ = fs::temp_directory_path() /
               ("sonivane-framewalk-" + std::to_string(getpid()) + "-" + GetParam().name);
        fs::create_directories(dir_);
#endif
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Encodes 1.5 s of tone with the case's encoder and returns the stream.
    std::vector<uint8_t> Encode() {
        const Encoding& e = GetParam();
        const std::string wav = (dir_ / "in.wav").string(), out = (dir_ / "out.mpa").string();
        const std::string tones = e.channels == 2 ? "sine 440 sine 660" : "sine 440";
        const std::string commands[] = {
            "sox -n -r " + std::to_string(e.rate) + " -c " + std::to_string(e.channels) + " '" +
                wav + "' synth 1.5 " + tones,
            std::string(e.encoder) + " '" + wav + "' '" + out + "'"};
        for (const std::string& command : commands) {
            const int status = std::system(command.c_str());
            if (status != 0) {
                ADD_FAILURE() << "`" << command << "` exited with " << status;
                return {};
            }
        }
        return ReadFileBytes(out);
    }

    fs::path dir_;
};

TEST_P(EncodedStream, AcceptsExactlyTheCompleteFrames) {
    const Encoding& e = GetParam();
    std::vector<uint8_t> file = Encode();
    ASSERT_FALSE(file.empty());
    std::vector<WalkedFrame> walked = WalkIndependently(file);
    ASSERT_GT(walked.size(), 10u) << "the walk found too few frames in the encoder's output";
    const uint32_t first = walked[0].header;
    ASSERT_EQ(SampleRateOf(first), uint32_t(e.rate)) << "the encoder chose another rate";
    ASSERT_EQ(((first >> 6) & 3) == 3 ? 1 : 2, e.channels) << "channels";
    ASSERT_EQ(4 - int((first >> 17) & 3), e.layer) << "layer";
    const uint32_t kVersionBits[3] = {3, 2, 0};
    ASSERT_EQ((first >> 19) & 3, kVersionBits[e.version]) << "version bits";

    std::vector<uint32_t> expected = OffsetsOf(walked);
    if (e.junk) {
        // Junk before the first frame, after a frame whose header word repeats its
        // predecessor's, and after one whose header word differs from its predecessor's.
        auto after = [&](size_t from, bool repeats) {
            for (size_t j = from; j + 1 < walked.size(); ++j)
                if ((walked[j].header == walked[j - 1].header) == repeats) return j;
            return size_t(0);
        };
        const size_t repeating = after(10, true), differing = after(repeating + 10, false);
        ASSERT_NE(repeating, 0u);
        ASSERT_NE(differing, 0u);
        std::vector<uint8_t> spliced = Junk(1000);
        for (size_t j = 0; j < walked.size(); ++j) {
            const uint32_t end = j + 1 < walked.size() ? walked[j + 1].offset : uint32_t(file.size());
            spliced.insert(spliced.end(), file.begin() + walked[j].offset, file.begin() + end);
            if (j == repeating || j == differing) Append(spliced, Junk(300));
        }
        file = spliced;
        const std::vector<WalkedFrame> rewalked = WalkIndependently(file);
        ASSERT_EQ(rewalked.size(), walked.size()) << "the walk lost frames over the junk";
        // The frames before the junk have no header one frame length on; in sync they are kept
        // whether or not their header word repeats the previous one.
        expected = OffsetsOf(rewalked);
    }

    const ParserWalk parsed = WalkWithParser(file);
    EXPECT_TRUE(SameFrames(expected, parsed.offsets));
    EXPECT_EQ(parsed.vbrHeader, e.vbrHeader) << "VBR header found";

    const uint32_t frames = uint32_t(walked.size());
    const double msPerFrame = double(SamplesPerFrame(first)) * 1000 / SampleRateOf(first);
    switch (e.length) {
        case LengthCheck::kNone:
            break;
        case LengthCheck::kFromVbrHeader:
            EXPECT_EQ(parsed.vbrFrames, int32_t(frames - 1))
                << "the header counts the frames after the one that carries it";
            EXPECT_EQ(parsed.lengthAtFirstFrame, DurationMs(frames - 1, first));
            break;
        case LengthCheck::kWithinOneFrame:
            EXPECT_NEAR(parsed.lengthAtFirstFrame, frames * msPerFrame, msPerFrame)
                << "estimate against the duration of " << frames << " frames";
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Encoders, EncodedStream, ::testing::ValuesIn(kEncodings),
                         [](const ::testing::TestParamInfo<Encoding>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
