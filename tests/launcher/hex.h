#pragma once
// Hex keeps raw bytes (blanks, line feeds, invalid UTF-8) intact in the probe's line-based
// report.
#include <string>
#include <string_view>

std::string to_hex(std::string_view bytes);
std::string from_hex(std::string_view hex);
