// The ReplayGain values of a file: track and album gain in dB relative to the reference level,
// and their peaks as fractions of full scale. They come from the tags a scanner writes (ID3v2
// TXXX, TXX and RVA2 frames at the start of the file, APEv2 items at its end) or from the
// estimate an encoder keeps in its extension of the first frame's Xing or Info header. Plain
// data code: the bytes come from the caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tag/Id3v2Reader.h"
#include "tag/TagLayout.h"

enum class ReplayGainSource : uint8_t { kNone, kEncoderTag, kId3v2, kApev2 };

struct ReplayGainValue {
    bool present = false;
    float value = 0.0f;
    ReplayGainSource source = ReplayGainSource::kNone;
};

struct ReplayGainInfo {
    ReplayGainValue trackGain;
    ReplayGainValue trackPeak;
    ReplayGainValue albumGain;
    ReplayGainValue albumPeak;
};

// Gains beyond this many dB either way are taken for damage: no scanner writes them, and the
// encoder's field cannot hold more.
constexpr float kMostReplayGainDb = 51.0f;

// The values in the encoder's extension whose first byte (of its version string) is at
// `extension`: its peak (4 bytes at 11) as the track peak, and its two gain fields (at 15 and
// 17), each the track ("radio") or album ("audiophile") gain as its name code says. Reads 19
// bytes.
ReplayGainInfo EncoderTagReplayGain(const uint8_t* extension);

// A gain or peak as scanners write it in text ("-6.48 dB", "+2.10 dB", "0.988547", with or
// without the unit, spaces around), read without regard to the locale. False when the text is
// not such a number, or the value is out of range: a gain beyond kMostReplayGainDb, a peak that
// is not positive.
bool ParseReplayGainText(const char* text, size_t length, bool peak, float* value);

// What one tag holds: its values, and whether it records that mp3gain changed the frames'
// global gain to match them (MP3GAIN_UNDO).
struct ReplayGainTag {
    ReplayGainInfo info;
    bool changedAudio = false;
    bool unreadable = false;  // the tag is there, but there was no memory to read it
};

struct ReplayGainTags {
    ReplayGainTag id3v2;
    ReplayGainTag apev2;
};

// Reads the ID3v2 tag at the start of the file once for both: its ReplayGain frames into *gain,
// and its text into *text when text is not null, as ReadId3v2Text would (and with its result).
// Each tag is read in blocks, within the bounds of tag_layout::BlockReader and
// tag_layout::kMostTagItems, never a picture.
bool ReadId3v2TextAndGain(tag_layout::ReadAtFn readAt, void* context, Id3v2Text* text,
                          ReplayGainTag* gain);
// Reads the items of the APEv2 tag among the tags at the end of the file into *gain.
void ReadApev2Gain(tag_layout::ReadAtFn readAt, void* context, uint32_t fileSize,
                   ReplayGainTag* gain);
// The file's values from what its tags hold and `encoderTag` (the first frame's, or null) where
// the tags lack a value. True when any value was found.
bool ChooseReplayGain(const ReplayGainTags& tags, const ReplayGainInfo* encoderTag,
                      ReplayGainInfo* out);

// The three above: reads the file's values into *out. True when any value was found.
bool ReadReplayGain(tag_layout::ReadAtFn readAt, void* context, uint32_t fileSize,
                    const ReplayGainInfo* encoderTag, ReplayGainInfo* out);

// How playback levels a file: the settings ReplayGain, ReplayGainPreamp, ReplayGainMissing and
// ReplayGainNoClip.
enum class ReplayGainMode : int32_t { kOff = 0, kTrack = 1, kAlbum = 2 };

struct ReplayGainSettings {
    ReplayGainMode mode = ReplayGainMode::kOff;
    int32_t preampTenths = 0;   // tenths of a dB added to every gain a file carries
    int32_t missingTenths = 0;  // tenths of a dB for a file that carries none
    bool noClip = true;         // lower the gain so that the peak stays at full scale
};

// The preamplification and the gain for files without one go at most this far either way.
constexpr int32_t kMostReplayGainSettingTenths = 200;

// The settings from their stored numbers: a mode other than 1 or 2 is off, and the tenths are
// held to +-kMostReplayGainSettingTenths.
ReplayGainSettings ReplayGainSettingsOf(int32_t mode, int32_t preampTenths,
                                        int32_t missingTenths, int32_t noClip);

// The factor on the PCM for a file with these values: 1 when off. Track mode takes the track
// gain; album mode the album gain, or the track gain where the file has none. The preamp is
// added to a gain found; a file without one gets the missing gain alone. With noClip, the
// factor is at most 1 / peak, the peak being the one of the gain taken (the album peak, or
// else the track peak, in album mode) where the file has it.
double ReplayGainFactor(const ReplayGainInfo& info, const ReplayGainSettings& settings);

// ReadReplayGain, then ReplayGainFactor; nothing is read when the settings are off.
double ReadReplayGainFactor(tag_layout::ReadAtFn readAt, void* context, uint32_t fileSize,
                            const ReplayGainInfo* encoderTag,
                            const ReplayGainSettings& settings);
