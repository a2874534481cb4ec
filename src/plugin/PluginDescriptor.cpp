/*
 * The static record Query hands the host: its texts, fixed numeric fields and the file types it
 * handles.
 */
#include "plugin/PluginDescriptor.h"

#include "Version.h"

namespace {

// Extension and MIME type alternate, each NUL-ended; an empty entry ends the list.
constexpr char kFileTypes[] =
    "mp1\0audio/x-mpegaudio\0"
    "mp2\0audio/x-mpegaudio\0"
    "mp3\0audio/x-mpegaudio\0";  // the literal's own terminator closes the list

}  // namespace

const PluginDescriptor kPluginDescriptor = {
    0,
    "Sv " SONIVANE_VERSION_TEXT,
    "The Sonivane developers",
    "Sonivane MPEG audio decoder, by the Sonivane developers",
    0x00040006,
    kFileTypes,
    0x35,
    0x10,
    0,
    0,
};
