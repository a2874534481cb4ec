/* minimp3-decode FILE: decodes an MPEG audio file with the single-header minimp3 peer and writes
 * its 16-bit PCM to standard output, as the other decoders of the peer benchmark do
 * (bench/peers.py). Built by the benchmark alone, with -O3 -march=native, against
 * ../shared/peers/minimp3/minimp3.h; never part of the product. Exit status 0, or 2 when the file
 * cannot be read. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define MINIMP3_IMPLEMENTATION
#include "minimp3.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: minimp3-decode FILE\n", stderr);
        return 2;
    }
    FILE* in = fopen(argv[1], "rb");
    if (in == NULL) return 2;
    fseek(in, 0, SEEK_END);
    const long size = ftell(in);
    fseek(in, 0, SEEK_SET);
    uint8_t* data = size > 0 ? malloc((size_t)size) : NULL;
    if (data == NULL || fread(data, 1, (size_t)size, in) != (size_t)size) return 2;
    fclose(in);

    static mp3dec_t decoder;
    mp3dec_init(&decoder);
    static mp3d_sample_t pcm[MINIMP3_MAX_SAMPLES_PER_FRAME];
    long at = 0;
    while (at < size) {
        mp3dec_frame_info_t info;
        const int samples = mp3dec_decode_frame(&decoder, data + at, (int)(size - at), pcm, &info);
        if (info.frame_bytes == 0) break;
        at += info.frame_bytes;
        if (samples > 0) fwrite(pcm, sizeof pcm[0], (size_t)samples * (size_t)info.channels, stdout);
    }
    free(data);
    return 0;
}
