#pragma once

#include <cstdint>

class AudioDecoder;
class FrameParser;

// The decoder for a layer index (0 Layer I, 1 Layer II, 2 Layer III) over the parser; null when
// it cannot be allocated.
AudioDecoder* CreateDecoder(int32_t layerIndex, FrameParser* parser);
