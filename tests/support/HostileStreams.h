// Hostile streams for robustness tests, made from real streams with seeded, reproducible damage:
// truncations, bit flips and byte runs, garbage and foreign frames between frames, Layer III
// side information with extreme field values, and files with no stream at all. Each case says
// which of the real stream's frames must come through it unharmed, so that a test can check
// that the decoder not only survives the case but plays every intact frame it holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// One frame as the decoding session walked it: where its header was and the PCM it gave (none
// for a frame the decoder refused or could not yet complete).
struct DecodedFrame {
    uint32_t offset;
    std::vector<int16_t> pcm;
};

// Walks and decodes a whole stream through the in-memory host, frame by frame.
std::vector<DecodedFrame> DecodeFrames(const std::vector<uint8_t>& bytes);

// The first frames of a real stream, and how they decode undamaged.
struct SourceStream {
    std::string name;
    std::vector<uint8_t> bytes;
    std::vector<DecodedFrame> frames;
    std::vector<uint32_t> ends;  // where each frame ends, by its header's length
    int layer = 0;               // 1..3
    int version = 0;             // 0 MPEG-1, 1 MPEG-2
};

// The first `frames` frames of the file at `path`; null when the file is absent or holds fewer.
std::shared_ptr<const SourceStream> LoadSourceStream(const std::filesystem::path& path,
                                                     uint32_t frames);

struct HostileCase {
    std::string name;
    std::vector<uint8_t> bytes;
    // What must come through, in frames of the source (none without a source):
    std::shared_ptr<const SourceStream> source;
    uint32_t keepBefore = 0;  // frames [0, keepBefore) at their offsets with their PCM
    uint32_t findFrom = 0;    // frames [findFrom, end) found again, `shift` bytes further on
    uint32_t sameFrom = 0;    // frames [sameFrom, end) with their PCM again
    int32_t shift = 0;
    int32_t wholeFrames = -1;  // when 0 or more: exactly this many frames walked
    bool truncation = false;   // a cut of the source: cases by the thousand
};

// Every truncation point of the source.
std::vector<HostileCase> TruncationCases(const std::shared_ptr<const SourceStream>& source);
// Bit flips over the header, side information and main data of one frame, and byte runs of
// zeros, ones and noise across it.
std::vector<HostileCase> DamageCases(const std::shared_ptr<const SourceStream>& source);
// Garbage between two frames; single frames of every other layer, version and sampling
// frequency between two frames; and runs of `other`'s frames (another format) spliced in.
std::vector<HostileCase> InsertionCases(const std::shared_ptr<const SourceStream>& source,
                                        const std::vector<std::shared_ptr<const SourceStream>>&
                                            others);
// Layer III: one frame's side information rewritten with extreme and every table value.
std::vector<HostileCase> SideInfoCases(const std::shared_ptr<const SourceStream>& source);
// ID3v2 tags with wrong sizes before the stream (past the end of the file, 0, a frame
// overrunning its tag), unsynchronised and footer-carrying tags, tags after it whose sizes lie
// (APEv2, Lyrics3v2) and every kind of tail tag together, and an ID3v2 tag between frames.
std::vector<HostileCase> TagCases(const std::shared_ptr<const SourceStream>& source);
// A 0-byte, a 3-byte and a 127-byte file, 1 MB of zeros and 1 MB of noise, a 1 KB file declaring
// a 100 MB ID3v2 tag, an unsynchronised tag cut in the middle of a frame, and a free-format
// stream whose frames keep changing size.
std::vector<HostileCase> NoStreamCases();

// The real streams the cases are made from, in ../shared/conformance beside the source tree
// (empty when they are not there), and all the cases made from them.
std::vector<std::shared_ptr<const SourceStream>> HostileSources(
    const std::filesystem::path& conformance);
std::vector<HostileCase> AllHostileCases(const std::filesystem::path& conformance);

// Empty when the decoded frames meet the case's expectations, else what went wrong.
std::string CheckHostileCase(const HostileCase& c, const std::vector<DecodedFrame>& frames);
