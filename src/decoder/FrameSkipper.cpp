#include "decoder/FrameSkipper.h"

int32_t FrameSkipper::Decode(int16_t* pcm) {
    // The body after the header and CRC word: Layer III side information and main data, or the
    // Layer I/II allocation, scalefactors and samples.
    const int32_t body = parser_->FrameDataLength() + parser_->Header().sideInfoLength;
    if (body > 0) parser_->Reader()->FillBits(uint32_t(body));
    return pcm == nullptr ? kReady : kNothingWritten;
}
