// Which implementation of the arithmetic stages the decoders use. Every stage that has a fast
// form keeps its plain form: both produce the same PCM, byte for byte, and the tests decode
// each way and compare. The choice is process-wide and read when a decoder is made.
#pragma once

enum class CodePath : int {
    Plain = 0,  // the straightforward scalar code, bit-serial Huffman walks
    Sse2 = 1,   // table-driven Huffman decoding, SSE2 vector arithmetic (the i686 baseline)
    Avx2 = 2,   // as Sse2, with 256-bit vectors where the processor and system support AVX2
};

// The fastest path this processor and system can run.
CodePath BestCodePath();
// The path decoders made from now on use: the best one unless UseCodePath chose another.
CodePath ActiveCodePath();
// Chooses the path for decoders made from now on; a path the processor cannot run is lowered
// to the best it can. Returns the path now active.
CodePath UseCodePath(CodePath path);
// "plain", "sse2" or "avx2".
const char* CodePathName(CodePath path);
// Parses a name as CodePathName writes it; false when it is none of them.
bool ParseCodePath(const char* name, CodePath* path);
