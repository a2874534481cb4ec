// sonivane-decode: the command-line decoder on the portable core. It walks and decodes a file
// through the same per-frame code as the plug-in's playback thread.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FileSource.h"
#include "PcmSink.h"
#include "TextEscape.h"
#include "bitstream/FrameParser.h"
#include "bitstream/HeaderTables.h"
#include "bitstream/StreamDescription.h"
#include "session/DecodeSession.h"
#include "input/CachedReader.h"
#include "platform/CodePath.h"
#include "tag/ReplayGain.h"
#include "tag/TagText.h"

namespace {

// The process exit statuses, as listed at the end of the usage text.
enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2, kNotMpeg = 3 };

const char kUsageText[] =
    "usage: sonivane-decode [-o OUT.wav|OUT.raw] [--seek MS] [--no-gapless] [--no-conceal]\n"
    "                       [--path NAME] [--replaygain track|album [--preamp DB]] FILE\n"
    "       sonivane-decode --frames [--no-conceal] FILE\n"
    "       sonivane-decode --info FILE\n"
    "\n"
    "Decodes an MPEG audio file (MPEG-1, MPEG-2, MPEG-2.5; Layers I, II, III) to 16-bit PCM.\n"
    "\n"
    "  -o PATH         write the PCM: a WAV file when PATH ends in .wav, else raw signed\n"
    "                  16-bit little-endian, channels interleaved; without -o the stream is\n"
    "                  decoded and the PCM discarded\n"
    "  --seek MS       start at MS milliseconds, as a player's seek does: at sample\n"
    "                  MS x rate / 1000 (rounded down) of the played stream\n"
    "  --no-gapless    play the encoder's delay and padding and the header frame too (by\n"
    "                  default they are cut when the encoder recorded them)\n"
    "  --no-conceal    decode damaged frames as they stand (by default what the stream\n"
    "                  proves damaged is concealed)\n"
    "  --replaygain track|album\n"
    "                  level the PCM by the file's ReplayGain: its track gain, or its album\n"
    "                  gain (the track gain where it has none); never beyond full scale where\n"
    "                  the file gives the peak (the gain is lowered instead)\n"
    "  --preamp DB     dB added to the gain found, -20 to 20 (default 0)\n"
    "  --path NAME     the implementation of the arithmetic: plain, sse2 or avx2 (default:\n"
    "                  the fastest this processor runs; all give the same PCM)\n"
    "  --frames        print one line per frame accepted, then a summary line (with the\n"
    "                  frames concealed, and the encoder's delay and padding when the file\n"
    "                  records them)\n"
    "  --info          print the stream information as a host sees it, in UTF-8: title=,\n"
    "                  artist=, album=, year=, comment=, genre= (each from the ID3v2 tag,\n"
    "                  or the ID3v1 tag where the ID3v2 tag lacks it), then format=, bitrate= and\n"
    "                  length_ms=, and the ReplayGain values: replaygain_track_gain=,\n"
    "                  replaygain_track_peak=, replaygain_album_gain=, replaygain_album_peak=\n"
    "                  (empty when absent), each followed by its _source= (id3v2, apev2,\n"
    "                  encoder)\n"
    "  --help          print this text\n"
    "\n"
    "Exit status: 0 done, 1 the file cannot be read or the output written, 2 wrong usage,\n"
    "3 not an MPEG audio stream.\n";

// The version text for each header versionIndex, printed as version= by PrintFrame.
const char* const kVersionText[3] = {"1", "2", "2.5"};

// The parsed command line. seekMs is -1 when no --seek was given, pathGiven false keeps the
// default code path, and preampTenths holds tenths of a dB.
struct Options {
    bool frames = false;
    bool info = false;
    bool gapless = true;
    bool conceal = true;
    std::string input;
    std::string output;
    int32_t seekMs = -1;
    bool pathGiven = false;
    CodePath path = CodePath::Plain;
    int32_t replayGain = 0;  // the setting's number: 0 off, 1 track, 2 album
    bool preampGiven = false;
    int32_t preampTenths = 0;
};

// A preamplification in dB ("-3", "+1.5") as tenths of a dB, within the setting's range.
bool ParsePreamp(const std::string& text, int32_t* tenths) {
    char* end = nullptr;
    const double db = std::strtod(text.c_str(), &end);
    // Rejects empty text, trailing characters and values outside -20 to 20. NaN fails both
    // comparisons and is rejected too. lround rounds halves away from zero: "+1.5" gives 15, "-3"
    // gives -30 and "1.25" gives 13.
    if (end == text.c_str() || *end != '\0' || !(db >= -20.0 && db <= 20.0)) return false;
    *tenths = int32_t(std::lround(db * 10.0));
    return true;
}

// Each option that needs a value takes the next word. When that word is missing, the option falls
// to the final else and is rejected (a trailing "-o" fails, for example). Only one input file is
// taken: a second plain word, or any unknown word starting with '-', fails.
bool ParseArguments(const std::vector<std::string>& args, Options* options) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--frames") {
            options->frames = true;
        } else if (arg == "--info") {
            options->info = true;
        } else if (arg == "--no-gapless") {
            options->gapless = false;
        } else if (arg == "--no-conceal") {
            options->conceal = false;
        } else if (arg == "-o" && i + 1 < args.size()) {
            options->output = args[++i];
        } else if (arg == "--seek" && i + 1 < args.size()) {
            char* end = nullptr;
            const long ms = std::strtol(args[++i].c_str(), &end, 10);
            // strtol yields a long, and the upper bound keeps the value within int32_t. A negative
            // number is refused because -1 marks no seek.
            if (end == args[i].c_str() || *end != '\0' || ms < 0 || ms > 0x7FFFFFFF) return false;
            options->seekMs = int32_t(ms);
        } else if (arg == "--replaygain" && i + 1 < args.size()) {
            const std::string& mode = args[++i];
            if (mode != "track" && mode != "album") return false;
            options->replayGain = mode == "track" ? 1 : 2;
        } else if (arg == "--preamp" && i + 1 < args.size()) {
            if (!ParsePreamp(args[++i], &options->preampTenths)) return false;
            options->preampGiven = true;
        } else if (arg == "--path" && i + 1 < args.size()) {
            if (!ParseCodePath(args[++i].c_str(), &options->path)) return false;
            options->pathGiven = true;
        } else if (!arg.empty() && arg[0] != '-' && options->input.empty()) {
            options->input = arg;
        } else {
            return false;
        }
    }
    // --frames and --info only list, so they refuse -o, --seek and --replaygain, and they refuse
    // each other. --preamp needs --replaygain. --path, --no-gapless and --no-conceal are allowed
    // with any mode.
    if (options->input.empty()) return false;
    const bool listing = options->frames || options->info;
    return !(listing &&
             (!options->output.empty() || options->seekMs >= 0 || options->replayGain != 0)) &&
           !(options->frames && options->info) &&
           !(options->preampGiven && options->replayGain == 0);
}

// Compares case-insensitively on the text only, so the suffix must be given in lower case:
// "OUT.WAV" matches ".wav".
bool EndsWith(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != suffix[i])
            return false;
    return true;
}

int NotMpeg(const std::string& path) {
    std::fprintf(stderr, "sonivane-decode: not an MPEG audio stream: %s\n", path.c_str());
    return kNotMpeg;
}

// bitrate= is the table entry for the header's version, layer and bitrate index divided by 1000,
// so an entry of 128000 prints 128. layer= is the zero-based layerIndex plus one.
void PrintFrame(uint32_t index, const FrameParser& parser) {
    const FrameHeader& h = parser.Header();
    const uint32_t bitrate =
        header_tables::BitrateRow(h.versionIndex, h.layerIndex)[h.bitrateIndex] / 1000;
    std::printf(
        "frame=%u offset=%u version=%s layer=%d rate=%d channels=%d bitrate=%u padding=%d "
        "protected=%d\n",
        index, parser.FrameOffset(), kVersionText[h.versionIndex], h.layerIndex + 1,
        parser.SampleRate(), h.channels, bitrate, h.padding, h.protectedFrame);
}

// The file's ReplayGain values (the ID3v2 tag's already in tags, read with its text), each with
// where it came from: gains in dB, peaks as fractions of full scale; both empty where the file
// has no such value.
void PrintReplayGain(InputStream* reader, const FrameParser& parser, ReplayGainTags* tags) {
    // The APEv2 values are read over the whole file through the reader. ChooseReplayGain then
    // picks each value from the ID3v2, APEv2 or encoder record and marks its source.
    ReadApev2Gain(ReadStreamAt, reader, reader->Size(), &tags->apev2);
    ReplayGainInfo gain;
    ChooseReplayGain(*tags, &parser.Vbr().encoderGain, &gain);
    const struct {
        const char* key;
        const ReplayGainValue& value;
        const char* format;
    } lines[] = {
        {"replaygain_track_gain", gain.trackGain, "%.2f"},
        {"replaygain_track_peak", gain.trackPeak, "%.6f"},
        {"replaygain_album_gain", gain.albumGain, "%.2f"},
        {"replaygain_album_peak", gain.albumPeak, "%.6f"},
    };
    for (const auto& line : lines) {
        // An absent value prints as an empty number and an empty source, whatever source field it
        // carries.
        char number[32] = "";
        if (line.value.present) std::snprintf(number, sizeof number, line.format, line.value.value);
        const char* source = "";
        switch (line.value.source) {
        case ReplayGainSource::kEncoderTag: source = "encoder"; break;
        case ReplayGainSource::kId3v2: source = "id3v2"; break;
        case ReplayGainSource::kApev2: source = "apev2"; break;
        case ReplayGainSource::kNone: break;
        }
        std::printf("%s=%s\n%s_source=%s\n", line.key, number, line.key,
                    line.value.present ? source : "");
    }
}

// What GetStreamInfo gives a host at the first block: the tag's text, the format and bitrate
// texts (their line breaks as spaces) and the length.
void PrintInfo(InputStream* reader, DecodeSession& session) {
    FrameParser& parser = session.Parser();
    Id3v2Text text;
    // The ID3v2 tag is walked once, for its text and its ReplayGain values.
    ReplayGainTags gainTags;
    // One walk of the ID3v2 tag fills both the text and the ID3v2 gain values, which
    // PrintReplayGain then uses without reading the tag again.
    ReadTagText(ReadStreamAt, reader, reader->Size(), &text, &gainTags.id3v2);
    const std::pair<const char*, const char*> fields[] = {
        {"title", text.title},     {"artist", text.artist},   {"album", text.album},
        {"year", text.year},       {"comment", text.comment}, {"genre", text.genre},
    };
    // Escape keeps a line break or control byte in a tag field from splitting its key=value line;
    // a missing field prints "(null)".
    for (const auto& [key, value] : fields) std::printf("%s=%s\n", key, Escape(value).c_str());
    char format[stream_description::kTextSize];
    char bitrate[stream_description::kTextSize];
    stream_description::FormatText(parser.VersionIndex(), parser.LayerIndex() + 1,
                                   parser.Channels(), parser.SampleRate(), format);
    stream_description::BitrateText(parser.AverageBitrate(), bitrate);
    // The format text may contain line breaks; they become spaces so format= stays on one line.
    for (char* c = format; *c != '\0'; ++c)
        if (*c == '\n') *c = ' ';
    std::printf("format=%s\nbitrate=%s\nlength_ms=%d\n", format, bitrate, session.LengthMs());
    PrintReplayGain(reader, parser, &gainTags);
}

int Run(const Options& options) {
    // UseCodePath returns the path actually put in use. Any difference means this processor cannot
    // run the one asked for, which exits with status 1.
    if (options.pathGiven && UseCodePath(options.path) != options.path) {
        std::fprintf(stderr, "sonivane-decode: this processor cannot run the %s path\n",
                     CodePathName(options.path));
        return kFailed;
    }
    FileSource host;
    std::string error;
    if (!host.Open(options.input, &error)) {
        std::fprintf(stderr, "sonivane-decode: cannot open %s: %s\n", options.input.c_str(),
                     error.c_str());
        return kFailed;
    }
    // Declared before the session, so the reader is destroyed after the session that holds its
    // pointer.
    auto reader = std::make_unique<CachedReader>(&host);
    DecodeSession session(reader.get());
    session.SetGapless(options.gapless);
    session.SetConceal(options.conceal);
    FrameParser& parser = session.Parser();
    // A file the session cannot open as MPEG audio exits with status 3.
    if (!session.Open()) return NotMpeg(options.input);
    // --info returns before the gain and the output are set up, since it decodes nothing.
    if (options.info) {
        PrintInfo(reader.get(), session);
        return kOk;
    }
    // The gain the plug-in applies with these settings (no gain for files without one, the
    // clipping guard on).
    session.SetGain(ReadReplayGainFactor(
        ReadStreamAt, reader.get(), reader->Size(), &parser.Vbr().encoderGain,
        ReplayGainSettingsOf(options.replayGain, options.preampTenths, 0, 1)));

    PcmSink sink;
    // Only one of the sink's two paths is given; the other is left empty and is not opened. Any
    // name not ending in .wav gets raw output.
    const bool wav = EndsWith(options.output, ".wav");
    if (!options.output.empty() &&
        !sink.Open(wav ? "" : options.output, wav ? options.output : "", error)) {
        std::fprintf(stderr, "sonivane-decode: %s\n", error.c_str());
        return kFailed;
    }

    // A seek is taken once the first frame is in hand, as the playback thread takes one: move,
    // settle the decoder, and go on from the next frame.
    bool more = true;
    if (options.seekMs >= 0) {
        session.Seek(options.seekMs);
        // more is false when the seek leaves no frame to play, as after a seek past the end.
        more = session.NextFrame();
    }
    // Scratch space when the PCM is discarded: 32768 values of two bytes each, the same 65536
    // bytes as the sink's room.
    std::vector<int16_t> pcm(32768);
    uint32_t frames = 0;
    uint64_t samples = 0;
    int32_t rate = 0, channels = 0;
    bool formatChanged = false;
    // The first pass decodes the frame that Open, or the seek, left current; each later pass first
    // moves on with NextFrame.
    for (; more; more = session.NextFrame()) {
        if (options.frames) PrintFrame(frames, parser);
        ++frames;
        DecodeSession::Block played;
        // Decoded into the sink's room when the PCM is kept: it is then not copied again.
        int16_t* const out = options.output.empty() ? pcm.data() : sink.Room();
        // Only the missing decoder is fatal; any other result goes on to the played-sample check.
        if (session.Decode(out, &played) == DecodeSession::kNoDecoder) {
            std::fprintf(stderr, "sonivane-decode: out of memory\n");
            return kFailed;
        }
        // A frame that plays no samples neither sets the format nor reaches the sink.
        if (played.samples <= 0) continue;
        // A change of rate or channels between played blocks is only noted here; it becomes an
        // error after the WAV file is finished.
        if (rate != 0 && (rate != parser.SampleRate() || channels != parser.Channels()))
            formatChanged = true;
        rate = parser.SampleRate();
        channels = parser.Channels();
        samples += uint64_t(played.samples);
        // played.samples counts 16-bit values, two bytes each, across all channels. A failed write
        // ends decoding early.
        if (!options.output.empty() && !sink.Append(played.data, uint32_t(played.samples) * 2))
            break;
    }
    // (After a seek past the end no frame is left to walk.)
    if (frames == 0 && options.seekMs < 0) return NotMpeg(options.input);

    // --frames never has an output, so the summary is printed and the run ends without touching
    // the sink.
    if (options.frames) {
        std::printf("summary frames=%u length_ms=%d average_kbps=%d vbr_header=%s concealed=%u",
                    frames, session.LengthMs(), parser.AverageBitrate(),
                    parser.Vbr().valid ? "yes" : "no", session.ConcealedFrames());
        // The encoder's delay and padding, when gapless playback can use them.
        if (parser.Vbr().HasGaplessInfo())
            std::printf(" encoder_delay=%d encoder_padding=%d", parser.Vbr().encoderDelay,
                        parser.Vbr().encoderPadding);
        std::printf("\n");
        return kOk;
    }
    // rate and channels are those of the last block played, and 0 when none played.
    std::printf("decoded frames=%u samples=%llu rate=%d channels=%d length_ms=%d path=%s\n",
                frames, static_cast<unsigned long long>(samples), rate, channels,
                session.LengthMs(), CodePathName(ActiveCodePath()));
    // Finish runs for raw output as well as WAV, and its error exits with status 1.
    if (!options.output.empty() && !sink.Finish(rate, channels, error)) {
        std::fprintf(stderr, "sonivane-decode: %s\n", error.c_str());
        return kFailed;
    }
    // The WAV file is already written at this point, its header giving the last format; the run
    // still fails.
    if (wav && formatChanged) {
        std::fprintf(stderr,
                     "sonivane-decode: the stream changes its sample rate or channels, which a "
                     "WAV file cannot hold: write a raw output instead\n");
        return kFailed;
    }
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    // The program name is dropped, so args holds only the user's words.
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Help is given only as the sole argument; --help among other words is rejected by
    // ParseArguments and yields status 2.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsageText, stdout);
        return kOk;
    }
    Options options;
    if (args.empty() || !ParseArguments(args, &options)) {
        // With no arguments at all, only the usage text is printed, without the
        // unexpected-arguments line.
        if (!args.empty()) std::fprintf(stderr, "sonivane-decode: unexpected arguments\n");
        std::fputs(kUsageText, stderr);
        return kUsage;
    }
    return Run(options);
}
