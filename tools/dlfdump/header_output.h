// --header: the header blocks of a file as text or JSON lines: job, comment,
// format, and the variables with datapool, list, type, size and unit.
#pragma once
#include <cstdio>
#include <string>

#include "dlfread/dlf_content.h"

namespace kmard {

void WriteHeader(const std::string& file, const DlfSegment& header, bool json, FILE* out);

}  // namespace kmard
