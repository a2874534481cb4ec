#pragma once

// The PCM value of subband full scale (+1.0). Product builds use 32767 so that full scale fits
// 16 bits; the accuracy tests build a variant of the core with 32768, the scale of the
// standard's reference decoder, so that its references can judge the arithmetic.
#ifndef SONIVANE_OUTPUT_SCALE
#define SONIVANE_OUTPUT_SCALE 32767
#endif

constexpr double kOutputScale = SONIVANE_OUTPUT_SCALE;
