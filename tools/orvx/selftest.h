#pragma once
// orvx selftest: compresses sample clips with every method, decompresses them,
// checks the result (exact, or PSNR for the lossy RGB-to-YUY2 method) and
// prints a table of size, ratio and speed per method.

#include <string>
#include <vector>

namespace orvx {

// The clips bundled in tools/orvx/sample/.
std::vector<std::string> DefaultSamples();

// threads: "1" (single-threaded), "auto", or a strip count 2, 4 or 8. The exit
// code: 0 when every case passed.
int RunSelftest(const std::vector<std::string>& samples, const std::string& threads);

}  // namespace orvx
