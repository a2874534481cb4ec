// The tag readers over fuzzer bytes: the ID3v2 text reader at the start of the file, the
// recognition of the tags at its end, the choice of the text a host is shown, and the ReplayGain
// values of both. Every field must come back terminated, the audio's end must lie inside the
// file, every ReplayGain value present must be in range, and no tag may make the readers ask for
// more than a bounded number of bytes, however large its declared sizes.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tag/GenreList.h"
#include "tag/Id3v2Reader.h"
#include "tag/ReplayGain.h"
#include "tag/TagLayout.h"
#include "tag/TagText.h"

namespace {

struct File {
    const uint8_t* data;
    size_t size;
    uint64_t asked = 0;
};

bool ReadAt(void* context, uint32_t offset, uint8_t* dest, uint32_t count) {
    File* file = static_cast<File*>(context);
    file->asked += count;
    if (uint64_t(offset) + count > file->size) return false;
    std::memcpy(dest, file->data + offset, count);
    return true;
}

template <size_t N>
void CheckTerminated(const char (&field)[N]) {
    if (std::memchr(field, '\0', N) == nullptr) std::abort();
}

void Check(const Id3v2Text& text) {
    CheckTerminated(text.title);
    CheckTerminated(text.artist);
    CheckTerminated(text.album);
    CheckTerminated(text.year);
    CheckTerminated(text.comment);
    CheckTerminated(text.genre);
    if (text.genreIndex < -1 || text.genreIndex >= kGenreCount) std::abort();
}

void CheckValue(const ReplayGainValue& value, bool peak) {
    if (!value.present) return;
    if (!std::isfinite(value.value) || value.source == ReplayGainSource::kNone) std::abort();
    if (peak ? value.value <= 0.0f : std::fabs(value.value) > kMostReplayGainDb) std::abort();
}

// The reader reads frame headers and at most a few kilobytes of each wanted frame, or the first
// 256 KB of a tag unsynchronised as a whole.
constexpr uint64_t kMostAsked = 1u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    File file{data, size};
    Id3v2Text text;
    ReadId3v2Text(ReadAt, &file, 0, &text);
    Check(text);
    if (file.asked > kMostAsked) std::abort();

    file.asked = 0;
    const uint32_t end = tag_layout::AudioEnd(uint32_t(size), ReadAt, &file);
    if (end > size) std::abort();

    file.asked = 0;
    ReadTagText(ReadAt, &file, uint32_t(size), &text);
    Check(text);
    if (file.asked > kMostAsked + 128) std::abort();

    // The fuzzer's first 19 bytes stand for an encoder's extension too.
    file.asked = 0;
    uint8_t extension[19] = {};
    if (size > 0) std::memcpy(extension, data, size < sizeof extension ? size : sizeof extension);
    const ReplayGainInfo encoder = EncoderTagReplayGain(extension);
    ReplayGainInfo gain;
    ReadReplayGain(ReadAt, &file, uint32_t(size), &encoder, &gain);
    const ReplayGainInfo* infos[] = {&encoder, &gain};
    for (const ReplayGainInfo* info : infos) {
        CheckValue(info->trackGain, false);
        CheckValue(info->trackPeak, true);
        CheckValue(info->albumGain, false);
        CheckValue(info->albumPeak, true);
    }
    // Both tags' item headers and small values, on top of the ID3v2 walk.
    if (file.asked > 2 * kMostAsked) std::abort();
    // Whatever the values, playback's factor is finite and positive, and the guard holds the
    // peak it took at full scale.
    for (int32_t mode : {1, 2}) {
        const double factor = ReplayGainFactor(gain, ReplayGainSettingsOf(mode, 200, 0, 1));
        if (!std::isfinite(factor) || factor <= 0.0) std::abort();
        const ReplayGainValue& peak =
            mode == 2 && gain.albumGain.present && gain.albumPeak.present ? gain.albumPeak
                                                                          : gain.trackPeak;
        if (peak.present && factor * double(peak.value) > 1.0 + 1e-9) std::abort();
    }
    return 0;
}
