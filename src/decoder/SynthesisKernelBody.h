// The body of the vector synthesis kernels, written once over a vector type of doubles. It is
// included, inside an anonymous namespace, by one source file per instruction set, after that
// file has defined `Vec` (kWidth doubles: Zero, Load, Add, Mul; Splat4 widens four floats into
// a vector each, Narrow4 rounds four sums to four floats, Widen4 stores four floats as doubles
// at two places, Store writes a vector) and set its target. Nothing here may call a function defined outside that
// namespace, so no wide instruction leaks into code the other paths share. Values pass from
// stage to stage in registers: a wide load of what narrow stores just wrote would stall on the
// store buffer.
//
// Requires <emmintrin.h> (the float preparation and the PCM conversion are SSE2 in both).

constexpr int kPerFloat4 = 4 / Vec::kWidth;  // double vectors per four floats

inline __m128 Reverse(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// out[k] = x[k] + x[n - 1 - k] and x[k] - x[n - 1 - k], k = 0..n/2 - 1, for n = 4 * kVectors:
// the first half of the vectors against the second half reversed.
template <int kVectors>
inline void Butterfly(const __m128* x, __m128* sum, __m128* difference) {
#pragma GCC unroll 8
    for (int k = 0; k < kVectors / 2; ++k) {
        const __m128 high = Reverse(x[kVectors - 1 - k]);
        sum[k] = _mm_add_ps(x[k], high);
        difference[k] = _mm_sub_ps(x[k], high);
    }
}

// out[c][p] = sum over k of double(in[c][k]) * byTerm[k][p], p = 0..N-1, for C channels side by
// side (they share each coefficient load): each summed from 0 in increasing k and rounded to
// float, N / 4 vectors of four floats.
template <int C, int N>
inline void DotProducts(const __m128 (*in)[N / 4], const double (*byTerm)[N],
                        __m128 (*out)[N / 4]) {
    constexpr int kVectors = N / Vec::kWidth;
    typename Vec::Type acc[C][kVectors];
#pragma GCC unroll 2
    for (int c = 0; c < C; ++c)
#pragma GCC unroll 16
        for (int p = 0; p < kVectors; ++p) acc[c][p] = Vec::Zero();
#pragma GCC unroll 4
    for (int k0 = 0; k0 < N; k0 += 4) {
        typename Vec::Type terms[C][4];
#pragma GCC unroll 2
        for (int c = 0; c < C; ++c) Vec::Splat4(in[c][k0 / 4], terms[c]);
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i)
#pragma GCC unroll 16
            for (int p = 0; p < kVectors; ++p) {
                const typename Vec::Type coefficient = Vec::Load(byTerm[k0 + i] + p * Vec::kWidth);
#pragma GCC unroll 2
                for (int c = 0; c < C; ++c)
                    acc[c][p] = Vec::Add(acc[c][p], Vec::Mul(terms[c][i], coefficient));
            }
    }
#pragma GCC unroll 2
    for (int c = 0; c < C; ++c)
#pragma GCC unroll 16
        for (int q = 0; q < N / 4; ++q) out[c][q] = Vec::Narrow4(acc[c] + q * kPerFloat4);
}

// Four sums to 16-bit PCM as SynthesisFilter::ToPcm does: clipped to the 16-bit range, rounded
// by the current mode (to nearest, ties to even); the conversion's low 16 bits are kept, as the
// scalar narrowing keeps them.
inline __m128i PcmOf(__m128 sums) {
    sums = _mm_min_ps(_mm_set1_ps(32767.0f), _mm_max_ps(_mm_set1_ps(-32768.0f), sums));
    return _mm_cvtps_epi32(sums);
}

// The new vector V of a channel from the transform's three parts, widened into the ring at v and
// at its mirror kWideRing / 2 on, in the layout of SynthesisKernel.h. V[0..15] = Y[16..31];
// V[32 + m] = -Y[16 - m], m = 0..15; V[16] = 0; V[48] = -Y[0]; with Y[4p] = even[p],
// Y[4p + 2] = evenOdd[p], Y[2p + 1] = odd[p].
__attribute__((always_inline)) inline void StoreV(const __m128* even, const __m128* evenOdd,
                                                  const __m128* odd, double* v) {
    // Y interleaved in registers.
    __m128 y[8];
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        const __m128 evenLow = _mm_unpacklo_ps(even[h], evenOdd[h]);   // Y[8h + 0, 2, 4, 6]
        const __m128 evenHigh = _mm_unpackhi_ps(even[h], evenOdd[h]);  // Y[8h + 8, .., 14]
        y[4 * h + 0] = _mm_unpacklo_ps(evenLow, odd[2 * h]);
        y[4 * h + 1] = _mm_unpackhi_ps(evenLow, odd[2 * h]);
        y[4 * h + 2] = _mm_unpacklo_ps(evenHigh, odd[2 * h + 1]);
        y[4 * h + 3] = _mm_unpackhi_ps(evenHigh, odd[2 * h + 1]);
    }
    const __m128 sign = _mm_set1_ps(-0.0f);
    double* mirror = v + kWideRing / 2;
    __m128 low[4];  // -(Y[16 - 4q], Y[15 - 4q], Y[14 - 4q], Y[13 - 4q]) = V[32 + 4q..35 + 4q]
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
        Vec::Widen4(y[4 + q], v + 4 * q, mirror + 4 * q);
        const __m128 merged = _mm_move_ss(y[3 - q], y[4 - q]);
        low[q] = _mm_xor_ps(sign, _mm_shuffle_ps(merged, merged, _MM_SHUFFLE(1, 2, 3, 0)));
        Vec::Widen4(low[q], v + 16 + 4 * q, mirror + 16 + 4 * q);
    }
    // V[48] = -Y[0] (the lanes after it are not read).
    Vec::Widen4(_mm_xor_ps(sign, y[0]), v + 32, mirror + 32);
}

// Four sums stored at p, rounded to floats.
inline __m128 NarrowAt(const double* p) {
    typename Vec::Type sums[kPerFloat4];
#pragma GCC unroll 2
    for (int i = 0; i < kPerFloat4; ++i) sums[i] = Vec::Load(p + i * Vec::kWidth);
    return Vec::Narrow4(sums);
}

// Four far sums in output order: (a[0], b[3], b[2], b[1]), where a holds lanes 4q..4q + 3
// (outputs 32 - 4q down to 29 - 4q; lane 0 is output 16's place) and b the four lanes before
// them, counted modulo 16.
inline __m128 FarInOrder(__m128 a, __m128 b) {
    const __m128 t = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 3, 0, 0));
    return _mm_shuffle_ps(t, b, _MM_SHUFFLE(1, 2, 2, 0));
}

// Filters one time slot of C channels (1, or 2 side by side sharing every coefficient load):
// each channel's 32 subband samples into its ring at its offset o (a multiple of 64), then its
// 32 windowed sums to PCM. One channel writes out[channel + n * channels]; two write
// interleaved stereo.
template <int C>
inline void KernelOf(const float* const* input, double* const* ring, const int32_t* o,
                     const SynthesisFastTables& t, int16_t* out, uint32_t channel,
                     uint32_t channels) {
    // Y[i] = sum over k of x[k] cos(i (2k+1) pi/64), by even/odd splitting, as the scalar path.
    __m128 b[C][4], c[C][2], d[C][2];
#pragma GCC unroll 2
    for (int ch = 0; ch < C; ++ch) {
        __m128 x[8], a[4];
#pragma GCC unroll 8
        for (int q = 0; q < 8; ++q) x[q] = _mm_loadu_ps(input[ch] + 4 * q);
        Butterfly<8>(x, a, b[ch]);
        Butterfly<4>(a, c[ch], d[ch]);
    }
    __m128 even[C][2], evenOdd[C][2], odd[C][4];
    DotProducts<C, 8>(c, t.cos8ByTerm, even);
    DotProducts<C, 8>(d, t.odd8ByTerm, evenOdd);
    DotProducts<C, 16>(b, t.odd16ByTerm, odd);
    const double* taps[C];  // tap r of channel ch: the vector at taps[ch] + kWideVector r
#pragma GCC unroll 2
    for (int ch = 0; ch < C; ++ch) {
        taps[ch] = ring[ch] + (o[ch] >> 6) * kWideVector;
        StoreV(even[ch], evenOdd[ch], odd[ch], ring[ch] + (o[ch] >> 6) * kWideVector);
    }

    // The 32 windowed sums, each over the 16 taps in increasing order; tap r reads V[j] (r even)
    // or V[j + 32] (r odd) of the vector written r calls earlier (see
    // SynthesisFilter::Synthesize). Lane j of a vector sums output j (near) and, from the same
    // loaded values, output 32 - j (far; lane 0 is summed but not used). Vectors summed side by
    // side overlap their latencies: as many as the registers hold beside the operands (16 vector
    // registers on x86-64, 8 on i686).
#if defined(__x86_64__)
    constexpr int kGroup = C == 2 ? 1 : 4;
#else
    constexpr int kGroup = 2 / C;
#endif
    constexpr int kLanes = kGroup * Vec::kWidth;
    alignas(32) double sums[C][2][16];
#pragma GCC unroll 1
    for (int j0 = 0; j0 < 16; j0 += kLanes) {
        typename Vec::Type near[C][kGroup], far[C][kGroup];
#pragma GCC unroll 2
        for (int ch = 0; ch < C; ++ch)
#pragma GCC unroll 16
            for (int g = 0; g < kGroup; ++g) near[ch][g] = far[ch][g] = Vec::Zero();
#pragma GCC unroll 16
        for (int r = 0; r < 16; ++r)
#pragma GCC unroll 16
            for (int g = 0; g < kGroup; ++g) {
                const int j = j0 + g * Vec::kWidth;
                const typename Vec::Type nearWindow = Vec::Load(t.windowNear[r] + j);
                const typename Vec::Type farWindow = Vec::Load(t.windowFar[r] + j);
#pragma GCC unroll 2
                for (int ch = 0; ch < C; ++ch) {
                    const typename Vec::Type values =
                        Vec::Load(taps[ch] + kWideVector * r + 16 * (r & 1) + j);
                    near[ch][g] = Vec::Add(near[ch][g], Vec::Mul(values, nearWindow));
                    far[ch][g] = Vec::Add(far[ch][g], Vec::Mul(values, farWindow));
                }
            }
#pragma GCC unroll 2
        for (int ch = 0; ch < C; ++ch)
#pragma GCC unroll 16
            for (int g = 0; g < kGroup; ++g) {
                Vec::Store(sums[ch][0] + j0 + g * Vec::kWidth, near[ch][g]);
                Vec::Store(sums[ch][1] + j0 + g * Vec::kWidth, far[ch][g]);
            }
    }
    // Output 16 reads V[16] = 0 on the even taps and V[48] on the odd ones. The zero products
    // leave its sum as it is (a sum from +0 never becomes -0), so it is summed over the odd
    // taps alone.
    __m128 middle[C];
#pragma GCC unroll 2
    for (int ch = 0; ch < C; ++ch) {
        double sum = 0.0;
#pragma GCC unroll 8
        for (int r = 1; r < 16; r += 2) sum += taps[ch][kWideVector * r + 32] * t.windowMiddle[r / 2];
        middle[ch] = _mm_set_ss(float(sum));
    }

    // The PCM of outputs 4q..4q + 3, q = 0..7.
    __m128i pcm[C][8];
#pragma GCC unroll 2
    for (int ch = 0; ch < C; ++ch) {
        __m128 far[4];
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) {
            pcm[ch][q] = PcmOf(NarrowAt(sums[ch][0] + 4 * q));
            far[q] = NarrowAt(sums[ch][1] + 4 * q);
        }
        far[0] = _mm_move_ss(far[0], middle[ch]);
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q)
            pcm[ch][4 + q] = PcmOf(FarInOrder(far[(4 - q) & 3], far[3 - q]));
    }
#pragma GCC unroll 8
    for (int q = 0; q < 8; ++q) {
        const int j = 4 * q;
        if (C == 2) {
            // In range after the clip, so the saturating packs keep each value as it is.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j),
                             _mm_unpacklo_epi16(_mm_packs_epi32(pcm[0][q], pcm[0][q]),
                                                _mm_packs_epi32(pcm[C - 1][q], pcm[C - 1][q])));
            continue;
        }
        if (channels == 1) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j),
                             _mm_packs_epi32(pcm[0][q], pcm[0][q]));
            continue;
        }
        // Two channels, one at a time: each 32-bit word of the block holds a left and a right
        // sample. The left channel comes first and writes whole words, the right one's half
        // zero; the right channel then replaces its half and keeps the left one's.
        __m128i* at = reinterpret_cast<__m128i*>(out + 2 * j);
        if (channel == 0) {
            _mm_storeu_si128(at, _mm_and_si128(pcm[0][q], _mm_set1_epi32(0xFFFF)));
        } else {
            const __m128i left = _mm_and_si128(_mm_loadu_si128(at), _mm_set1_epi32(0xFFFF));
            _mm_storeu_si128(at, _mm_or_si128(left, _mm_slli_epi32(pcm[0][q], 16)));
        }
    }
}

void Kernel(const float* input, double* ring, int32_t o, const SynthesisFastTables& t,
            int16_t* out, uint32_t channel, uint32_t channels) {
    KernelOf<1>(&input, &ring, &o, t, out, channel, channels);
}

void StereoKernel(const float* left, const float* right, double* leftRing, double* rightRing,
                  int32_t leftOffset, int32_t rightOffset, const SynthesisFastTables& t,
                  int16_t* out) {
    const float* input[2] = {left, right};
    double* ring[2] = {leftRing, rightRing};
    const int32_t o[2] = {leftOffset, rightOffset};
    KernelOf<2>(input, ring, o, t, out, 0, 2);
}
