// The body of the vector synthesis kernels, written once over a vector type of doubles. It is
// included, inside an anonymous namespace, by one source file per instruction set, after that
// file has defined `Vec` (kWidth doubles: Zero, Splat, Load, LoadFloats, Store, Add, Mul,
// StoreFloats)
// and set its target. Nothing here may call a function defined outside that namespace, so no
// wide instruction leaks into code the other paths share.
//
// Requires <emmintrin.h> (the float preparation and the PCM conversion are SSE2 in both).

// out[k] = x[k] op x[n - 1 - k] for k = 0..n/2 - 1, four at a time (n = 32 or 16).
template <int N>
inline void Butterfly(const float* x, float* sum, float* difference) {
    #pragma GCC unroll 32
    for (int k = 0; k < N / 2; k += 4) {
        const __m128 low = _mm_loadu_ps(x + k);
        __m128 high = _mm_loadu_ps(x + N - 4 - k);
        high = _mm_shuffle_ps(high, high, _MM_SHUFFLE(0, 1, 2, 3));
        _mm_storeu_ps(sum + k, _mm_add_ps(low, high));
        _mm_storeu_ps(difference + k, _mm_sub_ps(low, high));
    }
}

// out[p] = sum over k of double(in[k]) * byTerm[k][p], p = 0..N-1, each summed from 0 in
// increasing k and rounded to float.
template <int N>
inline void DotProducts(const float* in, const double (*byTerm)[N], float* out) {
    constexpr int kVectors = N / Vec::kWidth;
    typename Vec::Type acc[kVectors];
    #pragma GCC unroll 32
    for (int p = 0; p < kVectors; ++p) acc[p] = Vec::Zero();
    #pragma GCC unroll 32
    for (int k = 0; k < N; ++k) {
        const typename Vec::Type term = Vec::Splat(double(in[k]));
        #pragma GCC unroll 32
        for (int p = 0; p < kVectors; ++p)
            acc[p] = Vec::Add(acc[p], Vec::Mul(term, Vec::Load(byTerm[k] + p * Vec::kWidth)));
    }
    #pragma GCC unroll 32
    for (int p = 0; p < kVectors; ++p) Vec::StoreFloats(out + p * Vec::kWidth, acc[p]);
}

// Four floats to 16-bit PCM as SynthesisFilter::ToPcm does: clipped to the 16-bit range,
// rounded by the current mode (to nearest, ties to even); the low 16 bits of the conversion are
// kept, as the scalar narrowing keeps them.
inline __m128i PcmOf(__m128 sums) {
    sums = _mm_min_ps(_mm_set1_ps(32767.0f), _mm_max_ps(_mm_set1_ps(-32768.0f), sums));
    return _mm_cvtps_epi32(sums);
}

void Kernel(const float* x, double* ring, int32_t o, const SynthesisFastTables& t, int16_t* out,
            uint32_t channel, uint32_t channels) {
    double* v = ring + o;

    // Y[i] = sum over k of x[k] cos(i (2k+1) pi/64), by even/odd splitting, as the scalar path.
    float a[16], b[16], c[8], d[8];
    Butterfly<32>(x, a, b);
    Butterfly<16>(a, c, d);
    float even[8], evenOdd[8], odd[16];
    DotProducts<8>(c, t.cos8ByTerm, even);
    DotProducts<8>(d, t.odd8ByTerm, evenOdd);
    DotProducts<16>(b, t.odd16ByTerm, odd);
    float y[36];
    #pragma GCC unroll 32
    for (int p = 0; p < 8; ++p) {
        y[4 * p] = even[p];
        y[4 * p + 2] = evenOdd[p];
    }
    #pragma GCC unroll 32
    for (int p = 0; p < 16; ++p) y[2 * p + 1] = odd[p];
    y[32] = -0.0f;  // so that V[16] below is +0, as the scalar path sets it

    // V[0..15] = Y[16..31]; V[16 + m] = -Y[32 - m], m = 0..31 (V[16] = 0); V[48..63] = -Y[0..15].
    // The ring holds V widened to double, exactly the values the scalar path widens per term.
    const __m128 sign = _mm_set1_ps(-0.0f);
    float vf[64];
#pragma GCC unroll 32
    for (int i = 0; i < 16; i += 4) {
        _mm_storeu_ps(vf + i, _mm_loadu_ps(y + 16 + i));
        _mm_storeu_ps(vf + 48 + i, _mm_xor_ps(sign, _mm_loadu_ps(y + i)));
    }
#pragma GCC unroll 32
    for (int m = 0; m < 32; m += 4) {
        __m128 r = _mm_loadu_ps(y + 29 - m);
        r = _mm_shuffle_ps(r, r, _MM_SHUFFLE(0, 1, 2, 3));
        _mm_storeu_ps(vf + 16 + m, _mm_xor_ps(sign, r));
    }
#pragma GCC unroll 32
    for (int i = 0; i < 64; i += Vec::kWidth) Vec::Store(v + i, Vec::LoadFloats(vf + i));

    // The 32 windowed sums, each over the 16 taps in increasing order, a vector of outputs at a
    // time; tap r reads the vector written r calls earlier (see SynthesisFilter::Synthesize).
    const double* taps[16];
    #pragma GCC unroll 32
    for (int r = 0; r < 16; ++r) taps[r] = ring + ((o + 64 * r + 32 * (r & 1)) & 1023);
    float sums[32];
    // Vectors summed side by side, to overlap their latencies: as many as the registers hold
    // beside the operands (16 vector registers on x86-64, 8 on i686).
#if defined(__x86_64__)
    constexpr int kGroup = 8;
#else
    constexpr int kGroup = 4;
#endif
    #pragma GCC unroll 1
    for (int j0 = 0; j0 < 32; j0 += kGroup * Vec::kWidth) {
        typename Vec::Type acc[kGroup];
        #pragma GCC unroll 32
        for (int g = 0; g < kGroup; ++g) acc[g] = Vec::Zero();
        #pragma GCC unroll 32
        for (int r = 0; r < 16; ++r)
            #pragma GCC unroll 32
            for (int g = 0; g < kGroup; ++g) {
                const int j = j0 + g * Vec::kWidth;
                acc[g] = Vec::Add(acc[g], Vec::Mul(Vec::Load(taps[r] + j),
                                                   Vec::Load(t.windowByTap[r] + j)));
            }
        #pragma GCC unroll 32
        for (int g = 0; g < kGroup; ++g) Vec::StoreFloats(sums + j0 + g * Vec::kWidth, acc[g]);
    }

    if (channels == 1) {
        #pragma GCC unroll 32
        for (int j = 0; j < 32; j += 8) {
            const __m128i low = PcmOf(_mm_loadu_ps(sums + j));
            const __m128i high = PcmOf(_mm_loadu_ps(sums + j + 4));
            // In range after the clip, so the saturating pack keeps each value as it is.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packs_epi32(low, high));
        }
        return;
    }
    // Two channels: each 32-bit word of the block holds a left and a right sample; this
    // channel's half of four words is replaced at a time, the other half kept.
    const __m128i keep = channel == 0 ? _mm_set1_epi32(int32_t(0xFFFF0000u))
                                      : _mm_set1_epi32(0x0000FFFF);
    int32_t* words = reinterpret_cast<int32_t*>(out);
    #pragma GCC unroll 32
    for (int j = 0; j < 32; j += 4) {
        __m128i pcm = _mm_and_si128(PcmOf(_mm_loadu_ps(sums + j)), _mm_set1_epi32(0xFFFF));
        if (channel != 0) pcm = _mm_slli_epi32(pcm, 16);
        __m128i* at = reinterpret_cast<__m128i*>(words + j);
        _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(at), keep), pcm));
    }
}
