// The little JSON kmardctl writes: strings escaped, numbers as they are.
#pragma once
#include <string>

namespace kmard::ctl {

// text as a JSON string, quotes included. Control characters are escaped; a byte
// that does not belong to a valid UTF-8 sequence comes out as the escape of the
// character with its value, so the output always parses.
std::string JsonString(const std::string& text);

// A number field: the text when it is a plain decimal number, else null.
std::string JsonNumber(const std::string& text);

}  // namespace kmard::ctl
