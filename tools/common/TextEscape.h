// Text printed as key=value lines by the tools: made printable on one line.
#pragma once

#include <string>

// Control characters as \n, \r, \t or \xHH, a backslash doubled; a null pointer reads
// "(null)".
std::string Escape(const char* text);
