/*
 * Maps a layer index to a new decoder: 0 to Layer I, 1 to Layer II, and 2 to a frame skipper. The
 * nothrow allocation means a failed allocation or any other index returns null.
 */
#include "decoder/DecoderFactory.h"

#include <new>

#include "decoder/FrameSkipper.h"
#include "decoder/Layer1Decoder.h"
#include "decoder/Layer2Decoder.h"

AudioDecoder* CreateDecoder(int32_t layerIndex, FrameParser* parser) {
    switch (layerIndex) {
        case 0:
            return new (std::nothrow) Layer1Decoder(parser);
        case 1:
            return new (std::nothrow) Layer2Decoder(parser);
        case 2:
            return new (std::nothrow) FrameSkipper(parser);
        default:
            return nullptr;
    }
}
