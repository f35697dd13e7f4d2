// Line charts of the numeric variables of a DLF file over time, drawn by gnuplot.
#pragma once
#include <cstdint>
#include <string>

#include "dlfread/dlf_content.h"

namespace kmard {

// The gnuplot script of the chart, data included; its output goes to gnuplot's
// standard output. One panel when all variables share a unit, else one panel
// per variable. Returns false (with the reason) when nothing numeric was logged.
bool PlotScript(const DlfContent& content, const std::string& chartTitle, std::string& script, std::string& error);

// Runs gnuplot on script and stores the PNG it draws at outPath, replacing
// the file only when the drawing succeeded. Returns 0, or -1 with the reason.
int32_t RunGnuplot(const std::string& script, const char* outPath, std::string& error);

}  // namespace kmard
