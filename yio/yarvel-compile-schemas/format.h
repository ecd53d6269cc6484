// printf-style formatting into a std::string, for the compiler's (translated) message formats.
#pragma once

#include <string>

namespace yarvel {

/// The text that printf would print for `fmt` and the arguments.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace yarvel
