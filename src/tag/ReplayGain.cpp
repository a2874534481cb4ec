#include "tag/ReplayGain.h"

#include <cmath>
#include <cstring>
#include <new>

#include "tag/Id3v2Reader.h"

namespace {

using tag_layout::LittleEndian32;
using Member = ReplayGainValue ReplayGainInfo::*;

constexpr Member kMembers[] = {&ReplayGainInfo::trackGain, &ReplayGainInfo::trackPeak,
                               &ReplayGainInfo::albumGain, &ReplayGainInfo::albumPeak};

struct Key {
    const char* name;
    Member member;
    bool peak;
};

constexpr Key kKeys[] = {
    {"REPLAYGAIN_TRACK_GAIN", &ReplayGainInfo::trackGain, false},
    {"REPLAYGAIN_TRACK_PEAK", &ReplayGainInfo::trackPeak, true},
    {"REPLAYGAIN_ALBUM_GAIN", &ReplayGainInfo::albumGain, false},
    {"REPLAYGAIN_ALBUM_PEAK", &ReplayGainInfo::albumPeak, true},
};

// mp3gain's record of the change it made to the frames' global gain when it applied a gain.
constexpr char kUndoKey[] = "MP3GAIN_UNDO";

// The longest value text taken: far more than any number a scanner writes.
constexpr uint32_t kValueMost = 128;
// An APEv2 key is at most 255 characters.
constexpr uint32_t kApeKeyMost = 255;
constexpr uint32_t kApeItemHeaderSize = 8;  // value size and flags, little-endian

// Judged as the float that is kept: a peak too small or too large for one is 0 or infinite.
bool Acceptable(float value, bool peak) {
    if (!std::isfinite(value)) return false;
    return peak ? value > 0.0f : std::fabs(value) <= kMostReplayGainDb;
}

// The first acceptable value of each kind wins; later ones are ignored.
void Offer(ReplayGainInfo* info, Member member, double value, bool peak, ReplayGainSource source) {
    ReplayGainValue& slot = info->*member;
    if (slot.present || !Acceptable(float(value), peak)) return;
    slot.present = true;
    slot.value = float(value);
    slot.source = source;
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool SameKey(const char* text, size_t length, const char* key) {
    if (std::strlen(key) != length) return false;
    for (size_t i = 0; i < length; ++i) {
        if (AsciiUpper(text[i]) != key[i]) return false;
    }
    return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A key and its text value, from a TXXX frame or an APEv2 item.
void TakeItem(const char* key, size_t keyLength, const char* value, size_t valueLength,
              ReplayGainSource source, ReplayGainTag* found) {
    if (SameKey(key, keyLength, kUndoKey)) {
        found->changedAudio = true;
        return;
    }
    for (const Key& k : kKeys) {
        float number = 0.0f;
        if (SameKey(key, keyLength, k.name) &&
            ParseReplayGainText(value, valueLength, k.peak, &number))
            Offer(&found->info, k.member, number, k.peak, source);
    }
}

// The part of a key's or value's bytes before a terminator, which some writers include.
size_t TextLength(const char* text, size_t size) {
    const void* nul = std::memchr(text, 0, size);
    return nul != nullptr ? size_t(static_cast<const char*>(nul) - text) : size;
}

// ---- ID3v2 ---------------------------------------------------------------------------------

class Id3v2GainCollector final : public Id3v2FrameSink {
public:
    explicit Id3v2GainCollector(ReplayGainTag* found) : found_(found) {}

    bool Wants(const uint8_t* id, int version) override {
        if (version == 2) return std::memcmp(id, "TXX", 3) == 0;
        // RVA2 belongs to 2.4, but 2.3 tags rewritten from 2.4 ones keep it.
        return std::memcmp(id, "TXXX", 4) == 0 || std::memcmp(id, "RVA2", 4) == 0;
    }

    void Take(const uint8_t* id, int version, const uint8_t* data, uint32_t size) override {
        if (size == 0) return;
        if (version != 2 && std::memcmp(id, "RVA2", 4) == 0) {
            TakeRelativeVolume(data, size);
        } else {
            TakeUserText(data, size);
        }
    }

private:
    // Encoding, a description terminated in that encoding, the value.
    void TakeUserText(const uint8_t* data, uint32_t size) {
        const uint8_t encoding = data[0];
        const uint8_t* p = data + 1;
        const uint32_t n = size - 1;
        const uint32_t keyLength = Id3v2StringLength(encoding, p, n);
        // Room for the longest key and more, so that a longer description cannot match.
        char key[32];
        DecodeId3v2String(encoding, p, keyLength, key, sizeof key);
        const uint32_t valueStart = keyLength + Id3v2TerminatorSize(encoding);
        const bool hasValue = valueStart < n;
        char value[kValueMost];
        DecodeId3v2String(encoding, hasValue ? p + valueStart : p, hasValue ? n - valueStart : 0,
                          value, sizeof value);
        const size_t valueLength = std::strlen(value);
        // A value that fills the field may have been cut, and its number with it.
        if (valueLength + 1 >= sizeof value) return;
        TakeItem(key, std::strlen(key), value, valueLength, ReplayGainSource::kId3v2, found_);
    }

    // Identification (ISO-8859-1, terminated), then per channel: its type, the adjustment
    // (signed, big-endian, in 512ths of a dB), the bits the peak has, and the peak in as many
    // whole bytes. Only the master volume (type 1) is taken.
    void TakeRelativeVolume(const uint8_t* data, uint32_t size) {
        const size_t idLength = TextLength(reinterpret_cast<const char*>(data), size);
        if (idLength == size) return;
        const char* id = reinterpret_cast<const char*>(data);
        Member gain = nullptr;
        Member peak = nullptr;
        if (SameKey(id, idLength, "TRACK")) {
            gain = &ReplayGainInfo::trackGain;
            peak = &ReplayGainInfo::trackPeak;
        } else if (SameKey(id, idLength, "ALBUM")) {
            gain = &ReplayGainInfo::albumGain;
            peak = &ReplayGainInfo::albumPeak;
        } else {
            return;
        }
        constexpr uint8_t kMasterVolume = 1;
        uint32_t at = uint32_t(idLength) + 1;
        while (size - at >= 4) {
            const uint8_t type = data[at];
            const int16_t adjustment = int16_t(uint16_t(data[at + 1] << 8 | data[at + 2]));
            const uint32_t bits = data[at + 3];
            const uint32_t peakBytes = (bits + 7) / 8;
            at += 4;
            if (peakBytes > size - at) return;
            if (type == kMasterVolume) {
                const ReplayGainSource source = ReplayGainSource::kId3v2;
                Offer(&found_->info, gain, adjustment / 512.0, false, source);
                // Without bits there are no peak bytes: the value stays 0 and is refused.
                double value = 0.0;
                double fullScale = 1.0;  // 2^(bits-1)
                for (uint32_t i = 0; i < peakBytes; ++i) value = value * 256.0 + data[at + i];
                for (uint32_t i = 1; i < bits; ++i) fullScale *= 2.0;
                Offer(&found_->info, peak, value / fullScale, true, source);
                return;
            }
            at += peakBytes;
        }
    }

    ReplayGainTag* found_;
};

// ---- APEv2 ---------------------------------------------------------------------------------

// Each item: value size, flags, the key (ASCII, terminated), the value. The items are read in
// blocks; binary items (covers) are skipped by their size. The count the footer declares is only
// a bound: the items end with the bytes, and after kMostTagItems.
void ReadApev2Items(tag_layout::BlockReader* tag, const tag_layout::Apev2Items& items,
                    ReplayGainTag* found) {
    constexpr uint32_t kTextItem = 0;  // bits 1-2 of the flags: UTF-8 text
    const uint32_t end = items.itemsStart + items.itemsSize;
    uint32_t at = items.itemsStart;
    for (uint32_t item = 0; item < items.itemCount && item < tag_layout::kMostTagItems &&
                            end - at > kApeItemHeaderSize;
         ++item) {
        const uint32_t most = kApeItemHeaderSize + kApeKeyMost + 1;
        const uint32_t headSize = end - at < most ? end - at : most;
        const uint8_t* head = tag->Bytes(at, headSize);
        if (head == nullptr) return;
        const char* key = reinterpret_cast<const char*>(head + kApeItemHeaderSize);
        const size_t keyLength = TextLength(key, headSize - kApeItemHeaderSize);
        // A key without its terminator is damage, and so is everything after it.
        if (keyLength == headSize - kApeItemHeaderSize) return;
        const uint32_t valueSize = LittleEndian32(head);
        const uint32_t valueStart = at + kApeItemHeaderSize + uint32_t(keyLength) + 1;
        if (valueSize > end - valueStart) return;
        if ((LittleEndian32(head + 4) >> 1 & 3) == kTextItem && valueSize < kValueMost) {
            // The key is kept aside: reading the value may move the block it is in.
            char keyCopy[kApeKeyMost + 1];
            std::memcpy(keyCopy, key, keyLength);
            const uint8_t* value = tag->Bytes(valueStart, valueSize);
            if (value == nullptr) return;
            const char* text = reinterpret_cast<const char*>(value);
            TakeItem(keyCopy, keyLength, text, TextLength(text, valueSize),
                     ReplayGainSource::kApev2, found);
        }
        at = valueStart + valueSize;
    }
}

void Fill(ReplayGainInfo* out, const ReplayGainInfo& from) {
    for (Member member : kMembers) {
        if (!(out->*member).present) out->*member = from.*member;
    }
}

}  // namespace

bool ParseReplayGainText(const char* text, size_t length, bool peak, float* value) {
    size_t i = 0;
    while (i < length && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // The digits as one integer and the power of ten it is divided by, so that a value with up
    // to 15 significant digits comes out correctly rounded. Fraction digits past the ninth are
    // below any precision a gain or peak has, and are read over.
    constexpr int kFractionDigitsKept = 9;
    double digits = 0.0;
    int fractionDigits = 0;
    bool anyDigit = false;
    for (; i < length && IsDigit(text[i]); ++i, anyDigit = true)
        digits = digits * 10.0 + (text[i] - '0');
    if (i < length && text[i] == '.') {
        for (++i; i < length && IsDigit(text[i]); ++i, anyDigit = true) {
            if (fractionDigits == kFractionDigitsKept) continue;
            digits = digits * 10.0 + (text[i] - '0');
            ++fractionDigits;
        }
    }
    if (!anyDigit) return false;
    while (i < length && IsSpace(text[i])) ++i;
    // A gain may carry its unit; loudgain's LU are dB by another name.
    if (!peak && length - i >= 2 && (SameKey(text + i, 2, "DB") || SameKey(text + i, 2, "LU"))) {
        i += 2;
        while (i < length && IsSpace(text[i])) ++i;
    }
    if (i != length) return false;
    double scale = 1.0;
    for (int k = 0; k < fractionDigits; ++k) scale *= 10.0;
    const float number = float((negative ? -digits : digits) / scale);
    if (!Acceptable(number, peak)) return false;
    *value = number;
    return true;
}

ReplayGainInfo EncoderTagReplayGain(const uint8_t* extension) {
    ReplayGainInfo info;
    const ReplayGainSource source = ReplayGainSource::kEncoderTag;
    const uint32_t peak = tag_layout::BigEndianBytes(extension + 11, 4);
    // In 2^23ths of full scale; 0 is "not measured": the encoder writes the peak only when it
    // decodes as it encodes.
    Offer(&info, &ReplayGainInfo::trackPeak, double(peak) / 8388608.0, true, source);
    constexpr uint32_t kGainFields[] = {15, 17};
    for (uint32_t at : kGainFields) {
        const uint32_t field = tag_layout::BigEndianBytes(extension + at, 2);
        // Bits 15-13 name the gain (0 none, 1 radio, 2 audiophile), 12-10 its originator, 9 its
        // sign, 8-0 its size in tenths of a dB. The name, not the place, says which gain it is.
        const uint32_t name = field >> 13;
        const double tenths = double(field & 0x1FF);
        const double gain = (field & 0x200) != 0 ? -tenths / 10.0 : tenths / 10.0;
        if (name == 1) Offer(&info, &ReplayGainInfo::trackGain, gain, false, source);
        if (name == 2) Offer(&info, &ReplayGainInfo::albumGain, gain, false, source);
    }
    return info;
}

bool ReadId3v2TextAndGain(tag_layout::ReadAtFn readAt, void* context, Id3v2Text* text,
                          ReplayGainTag* gain) {
    *gain = ReplayGainTag();
    Id3v2GainCollector collector(gain);
    const Id3v2Walk walk = ReadId3v2(readAt, context, 0, text, &collector);
    gain->unreadable = walk == Id3v2Walk::kNoMemory;
    return walk == Id3v2Walk::kWalked;
}

void ReadApev2Gain(tag_layout::ReadAtFn readAt, void* context, uint32_t fileSize,
                   ReplayGainTag* gain) {
    *gain = ReplayGainTag();
    tag_layout::Apev2Items items;
    if (!tag_layout::FindApev2Items(fileSize, readAt, context, &items)) return;
    uint8_t* buffer = new (std::nothrow) uint8_t[tag_layout::BlockReader::kBlockSize];
    if (buffer == nullptr) {
        gain->unreadable = true;
        return;
    }
    tag_layout::BlockReader tag(readAt, context, items.itemsStart,
                                items.itemsStart + items.itemsSize, buffer);
    ReadApev2Items(&tag, items, gain);
    delete[] buffer;
}

bool ChooseReplayGain(const ReplayGainTags& tags, const ReplayGainInfo* encoderTag,
                      ReplayGainInfo* out) {
    *out = ReplayGainInfo();
    // A tag that is there but could not be read may record mp3gain's change to the frames: then
    // every other value, the encoder's estimate above all, describes the audio as it was, and
    // applying it would change the audio twice. The file's gain is unknown, as in a file without
    // any: it gets the gain for files that carry none.
    if (tags.id3v2.unreadable || tags.apev2.unreadable) return false;
    // A tag that records mp3gain's change to the frames describes the audio as it now is; the
    // other tags and the encoder's estimate describe it as it was, and are not used. Otherwise
    // both tags describe the same audio: the ID3v2 tag goes first, as the one current scanners
    // write into MP3 files and taggers keep up to date (APEv2 there is mostly an older
    // scanner's), and the encoder's estimate, made before any scanner ran, fills what the tags
    // lack.
    if (tags.apev2.changedAudio) {
        Fill(out, tags.apev2.info);
    } else if (tags.id3v2.changedAudio) {
        Fill(out, tags.id3v2.info);
    } else {
        Fill(out, tags.id3v2.info);
        Fill(out, tags.apev2.info);
        if (encoderTag != nullptr) Fill(out, *encoderTag);
    }
    for (Member member : kMembers) {
        if ((out->*member).present) return true;
    }
    return false;
}

bool ReadReplayGain(tag_layout::ReadAtFn readAt, void* context, uint32_t fileSize,
                    const ReplayGainInfo* encoderTag, ReplayGainInfo* out) {
    ReplayGainTags tags;
    ReadId3v2TextAndGain(readAt, context, nullptr, &tags.id3v2);
    ReadApev2Gain(readAt, context, fileSize, &tags.apev2);
    return ChooseReplayGain(tags, encoderTag, out);
}

ReplayGainSettings ReplayGainSettingsOf(int32_t mode, int32_t preampTenths,
                                        int32_t missingTenths, int32_t noClip) {
    const auto held = [](int32_t tenths) {
        return tenths < -kMostReplayGainSettingTenths   ? -kMostReplayGainSettingTenths
               : tenths > kMostReplayGainSettingTenths ? kMostReplayGainSettingTenths
                                                        : tenths;
    };
    ReplayGainSettings settings;
    settings.mode = mode == 1   ? ReplayGainMode::kTrack
                    : mode == 2 ? ReplayGainMode::kAlbum
                                : ReplayGainMode::kOff;
    settings.preampTenths = held(preampTenths);
    settings.missingTenths = held(missingTenths);
    settings.noClip = noClip != 0;
    return settings;
}

double ReplayGainFactor(const ReplayGainInfo& info, const ReplayGainSettings& settings) {
    if (settings.mode == ReplayGainMode::kOff) return 1.0;
    const bool album = settings.mode == ReplayGainMode::kAlbum && info.albumGain.present;
    const ReplayGainValue& gain = album ? info.albumGain : info.trackGain;
    const ReplayGainValue& peak =
        album && info.albumPeak.present ? info.albumPeak : info.trackPeak;
    const double db = gain.present ? double(gain.value) + settings.preampTenths / 10.0
                                   : settings.missingTenths / 10.0;
    double factor = std::pow(10.0, db / 20.0);
    if (settings.noClip && peak.present && factor * double(peak.value) > 1.0)
        factor = 1.0 / double(peak.value);
    return factor;
}

double ReadReplayGainFactor(tag_layout::ReadAtFn readAt, void* context, uint32_t fileSize,
                            const ReplayGainInfo* encoderTag,
                            const ReplayGainSettings& settings) {
    if (settings.mode == ReplayGainMode::kOff) return 1.0;
    ReplayGainInfo info;
    ReadReplayGain(readAt, context, fileSize, encoderTag, &info);
    return ReplayGainFactor(info, settings);
}
