// Whole-stream decoding for tests: a file's bytes through the in-memory host and the portable
// per-frame loop, every block appended as a host receives it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);

// Decodes the whole stream, the blocks cut to the timeline as the playback thread plays them;
// from seekMs (as a player's seek) when it is 0 or more. frames, when given, receives the number
// of frames walked.
std::vector<int16_t> DecodeStream(const std::vector<uint8_t>& bytes, int32_t seekMs = -1,
                                  uint32_t* frames = nullptr, bool gapless = true);
