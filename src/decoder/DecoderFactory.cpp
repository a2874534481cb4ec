#include "decoder/DecoderFactory.h"

#include <new>

#include "decoder/FrameSkipper.h"

AudioDecoder* CreateDecoder(int32_t layerIndex, FrameParser* parser) {
    switch (layerIndex) {
        case 0:
        case 1:
        case 2:
            return new (std::nothrow) FrameSkipper(parser);
        default:
            return nullptr;
    }
}
