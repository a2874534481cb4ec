// GetStreamInfo: the host's description of the playing stream, from the figures the playback
// thread publishes in the player block and the tag it parsed at its start.
#include "bitstream/StreamDescription.h"
#include "plugin/HostRecords.h"
#include "plugin/Module.h"
#include "plugin/PlayerBlock.h"

namespace {

// Shared by every call and every host context: each call overwrites the previous texts.
char formatText[stream_description::kTextSize];
char bitrateText[stream_description::kTextSize];

}  // namespace

int32_t SV_CDECL GetStreamInfo(HostContext* context, StreamInfo* info) {
    const PlayerBlock* block = context->playerBlock;
    if (block == nullptr || block->thread == nullptr || block->figuresValid == 0) return 0;

    // Each of the two from the ID3v2 tag when it has the frame, else from the ID3v1 tag, else
    // as the host set it.
    if (block->id3v2HasArtist)
        info->artist = block->id3v2Artist;
    else if (block->tag.present)
        info->artist = block->tag.artist;
    if (block->id3v2HasTitle)
        info->title = block->id3v2Title;
    else if (block->tag.present)
        info->title = block->tag.title;
    stream_description::FormatText(block->version, block->layer, block->channels,
                                   block->sampleRate, formatText);
    info->formatText = formatText;
    stream_description::BitrateText(block->bitrate, bitrateText);
    info->bitrateText = bitrateText;
    info->length = block->length;
    return 1;
}
