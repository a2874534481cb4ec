// Text for the host and for the ID3v1 tag, which take the system's ANSI code page.
#pragma once

#include <cstdint>

// UTF-8 into the ANSI code page, at most size - 1 bytes and a terminator, cut between two
// characters; characters the code page cannot show become "?".
void ToHostText(const char* utf8, char* text, int32_t size);
