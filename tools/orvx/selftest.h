#pragma once
// orvx selftest: compresses sample clips with every method, decompresses them,
// checks the result (exact, or PSNR for the lossy RGB-to-YUY2 method) and
// prints a table of size, ratio and speed per method.

#include <string>
#include <vector>

namespace orvx {

// The bundled clips, found relative to the running tool (its folder's
// sample/, or ../share/orvalix/sample when installed); empty when missing.
std::vector<std::string> DefaultSamples();

// threads: "1" (single-threaded), "auto", or a strip count 2 to 32. The exit
// code: 0 when every case passed.
int RunSelftest(const std::vector<std::string>& samples, const std::string& threads);

}  // namespace orvx
