// A path as one word that a POSIX shell reads back as that path, for the
// commands and names that the program's messages show.
//
// Thread safety: pure.
#pragma once

#include <string>

// `text` as it stands when it needs no quoting, else in single quotes.
std::string shell_word(const char* text);
