// Copying a fetched log file to where the user wants it.
#pragma once
#include <cstdint>
#include <string>

namespace kmard::ctl {

// Copies source to destination through a temporary file in the destination's
// folder that is renamed over it at the end, so destination is never a partial
// copy; the copy and its folder entry are synced to disk. Returns true with the
// bytes copied, or false with the reason.
// The copy's size is checked against the source's. Without replace an existing
// destination is left as it is and the copy fails ("exists already"), also
// when the destination appears while the copy is made.
bool CopyFileWhole(const std::string& source, const std::string& destination, bool replace, uint64_t& bytes,
                   std::string& error);

// Writes source to the open descriptor fd (standard output): every byte written,
// as many as the source holds, and synced when fd is a file. Returns true with
// the bytes, or false with the reason.
bool CopyFileToFd(const std::string& source, int fd, uint64_t& bytes, std::string& error);

}  // namespace kmard::ctl
