// GetStreamInfo: the host's description of the playing stream, from the figures the playback
// thread publishes in the player block and the tag it parsed at its start.
#include "plugin/HostRecords.h"
#include "plugin/Module.h"
#include "plugin/PlayerBlock.h"

namespace {

// Shared by every call and every host context: each call overwrites the previous texts.
char formatText[256];
char bitrateText[256];

const char* const kVersionText[3] = {"1", "2", "2.5"};

}  // namespace

int32_t SV_CDECL GetStreamInfo(HostContext* context, StreamInfo* info) {
    const PlayerBlock* block = context->playerBlock;
    if (block->thread == nullptr || block->figuresValid == 0) return 0;

    if (block->tag.present) {
        info->artist = block->tag.artist;
        info->title = block->tag.title;
    }
    const int32_t version = block->version;
    const char* versionText = version >= 0 && version <= 2 ? kVersionText[version] : "?";
    const char* modeText = block->channels == 2 ? "Stereo" : "Mono";
    wsprintfA(formatText, "MPEG%s\nLayer%d\n%s\n%dHz", versionText, block->layer, modeText,
              block->sampleRate);
    info->formatText = formatText;
    wsprintfA(bitrateText, "%dkb/s", block->bitrate);
    info->bitrateText = bitrateText;
    info->length = block->length;
    return 1;
}
