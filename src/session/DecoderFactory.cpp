/*
 * Maps a layer index to a new decoder bound to the given parser; the caller owns and deletes the
 * decoder.
 */
#include "session/DecoderFactory.h"

#include <new>

#include "decoder/Layer1Decoder.h"
#include "decoder/Layer2Decoder.h"
#include "layer3/Layer3Decoder.h"

AudioDecoder* CreateDecoder(int32_t layerIndex, FrameParser* parser) {
    switch (layerIndex) {
        case 0:
            // The nothrow form of new gives null instead of throwing when allocation fails.
            return new (std::nothrow) Layer1Decoder(parser);
        case 1:
            return new (std::nothrow) Layer2Decoder(parser);
        case 2:
            return new (std::nothrow) Layer3Decoder(parser);
        // Indices other than 0, 1 and 2 make no decoder.
        default:
            return nullptr;
    }
}
