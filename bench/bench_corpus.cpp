/*
 * Loads raw frames by kind and size from the folder CorpusDir names, and times a plain memcpy over
 * them. Requests for stills or sequences go through Cached, which runs Load once per kind and size
 * and keeps the result, failures included. Sizes reads the same MANIFEST separately, so cases can
 * be registered without loading any frame data. Errors travel as text inside each loaded set and
 * surface either through an error string or as a skipped benchmark.
 */
#include "bench/bench_corpus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <tuple>

namespace bench {
namespace {

// The error text is kept beside the frames so that a cached failure can be reported again without
// another load.
struct LoadedSet {
  std::vector<Frame> frames;
  std::string error;
};

// Stills and sequences of one kind and size; loaded together from MANIFEST.
struct LoadedPair {
  LoadedSet stills;
  LoadedSet sequence;
};

// Matches against KindName, so the MANIFEST spelling and the benchmark names cannot drift apart.
// *kind is left untouched when nothing matches.
bool ParseKind(const std::string& text, FrameKind* kind) {
  for (FrameKind k : kKinds) {
    if (text == KindName(k)) {
      *kind = k;
      return true;
    }
  }
  return false;
}

std::string HowToMake(const std::string& dir) {
  return "make it with bench/make_corpus.sh " + dir + " (or set ORVX_CORPUS)";
}

// Succeeds only if the file is exactly `bytes` long; a longer file is refused as well as a shorter
// one.
bool ReadFile(const std::string& path, size_t bytes, std::vector<uint8_t>* data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  if (in.tellg() != std::streamoff(bytes)) return false;
  in.seekg(0);
  data->resize(bytes);
  return bool(in.read(reinterpret_cast<char*>(data->data()), std::streamsize(bytes)));
}

// Reads MANIFEST lines "file kind width height frames bytes sha256" and loads
// the files of one kind and size: single frames become stills, the file with
// more than one frame is cut into the sequence.
LoadedPair Load(FrameKind kind, FrameSize size) {
  LoadedPair pair;
  const std::string dir = CorpusDir();
  std::ifstream manifest(dir + "/MANIFEST");
  if (!manifest) {
    pair.stills.error = "benchmark corpus not found (" + dir + "/MANIFEST): " + HowToMake(dir);
    // Both sets get the message, since a caller may ask for either one.
    pair.sequence.error = pair.stills.error;
    return pair;
  }
  const size_t frame_bytes = FrameBytes(kind, size);
  std::string line;
  while (std::getline(manifest, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string file, kind_text;
    FrameSize file_size{};
    int frames = 0;
    size_t bytes = 0;
    FrameKind file_kind;
    // The trailing sha256 field is not read. Lines are parsed before they are filtered by kind and
    // size, so a malformed line for another kind also ends the load.
    if (!(fields >> file >> kind_text >> file_size.width >> file_size.height >> frames >> bytes) ||
        !ParseKind(kind_text, &file_kind) || frames < 1) {
      pair.stills.error = "benchmark corpus: bad MANIFEST line '" + line + "': " + HowToMake(dir);
      pair.sequence.error = pair.stills.error;
      return pair;
    }
    if (file_kind != kind || file_size.width != size.width || file_size.height != size.height) {
      continue;
    }
    std::vector<uint8_t> data;
    // The listed size is checked against the geometry first: two yuy2 frames of 720x480 need 2 *
    // 691200 = 1382400 bytes. A mismatch is rejected without opening the file.
    if (bytes != frame_bytes * size_t(frames) || !ReadFile(dir + "/" + file, bytes, &data)) {
      pair.stills.error = "benchmark corpus: " + dir + "/" + file +
                          " missing or of the wrong size: " + HowToMake(dir);
      pair.sequence.error = pair.stills.error;
      return pair;
    }
    LoadedSet& set = frames == 1 ? pair.stills : pair.sequence;
    for (int i = 0; i < frames; ++i) {
      Frame frame{frames == 1 ? file : file + "#" + std::to_string(i), kind, size, {}};
      // Frame i covers bytes i * frame_bytes up to (i + 1) * frame_bytes; the size check above
      // guarantees that the last slice ends at the end of data.
      frame.data.assign(data.begin() + ptrdiff_t(i * frame_bytes),
                        data.begin() + ptrdiff_t((i + 1) * frame_bytes));
      set.frames.push_back(std::move(frame));
    }
  }
  const std::string what = std::string(KindName(kind)) + " " + SizeName(size);
  // Reached when no line failed, so an empty set here means that the MANIFEST lists nothing
  // suitable; one set can be missing while the other is usable.
  if (pair.stills.frames.empty()) {
    pair.stills.error = "benchmark corpus has no " + what + " stills: " + HowToMake(dir);
  }
  if (pair.sequence.frames.empty()) {
    pair.sequence.error = "benchmark corpus has no " + what + " sequence: " + HowToMake(dir);
  }
  return pair;
}

// The lock is held during Load, so concurrent callers cannot load the same set twice. References
// handed out stay valid because std::map does not move its elements on insertion and nothing is
// erased.
const LoadedPair& Cached(FrameKind kind, FrameSize size) {
  static std::mutex mutex;
  static std::map<std::tuple<int, int, int>, LoadedPair> cache;
  std::lock_guard<std::mutex> lock(mutex);
  const auto key = std::make_tuple(int(kind), size.width, size.height);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, Load(kind, size)).first;
  return it->second;
}

const std::vector<Frame>& Result(const LoadedSet& set, std::string* error) {
  // Assigned even when the stored text is empty, which clears an old message; a null error is
  // allowed.
  if (error) *error = set.error;
  return set.frames;
}

const std::vector<Frame>* OrSkip(benchmark::State& state, const LoadedSet& set) {
  // The decision rests on the frames, not on the error text.
  if (set.frames.empty()) {
    state.SkipWithError(set.error.c_str());
    return nullptr;
  }
  return &set.frames;
}

void BM_Memcpy(benchmark::State& state, FrameKind kind, FrameSize size) {
  const std::vector<Frame>* frames = StillsOrSkip(state, kind, size);
  if (!frames) return;
  std::vector<uint8_t> dst(FrameBytes(kind, size));
  for (auto _ : state) {
    for (const Frame& frame : *frames) {
      std::memcpy(dst.data(), frame.data.data(), frame.data.size());
      // Exposes the buffer's address, so that together with ClobberMemory the copy counts as used
      // and is not optimised away.
      benchmark::DoNotOptimize(dst.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * TotalBytes(*frames));
}

}  // namespace

const char* KindName(FrameKind kind) {
  switch (kind) {
    case FrameKind::kYUY2: return "yuy2";
    case FrameKind::kRGB24: return "rgb24";
    case FrameKind::kRGB32: return "rgb32";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

std::string SizeName(FrameSize size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

int BytesPerPixel(FrameKind kind) {
  switch (kind) {
    case FrameKind::kYUY2: return 2;
    case FrameKind::kRGB24: return 3;
    case FrameKind::kRGB32: return 4;
  }
  return 0;
}

size_t FrameBytes(FrameKind kind, FrameSize size) {
  // Each factor is widened before multiplying, so the product is not computed in int. A 1920x1080
  // rgb32 frame gives 8294400 bytes.
  return size_t(size.width) * size_t(size.height) * size_t(BytesPerPixel(kind));
}

std::string CorpusDir() {
  const char* env = std::getenv("ORVX_CORPUS");
  // An empty variable counts as unset.
  if (env && *env) return env;
  return ORVX_CORPUS_DEFAULT;
}

const std::vector<FrameSize>& Sizes() {
  // Built once, on the first call, which may come from a static initialiser before main(); later
  // changes to the MANIFEST or the environment do not alter the list.
  static const std::vector<FrameSize> sizes = [] {
    std::vector<FrameSize> found;
    std::ifstream manifest(CorpusDir() + "/MANIFEST");
    std::string line;
    while (std::getline(manifest, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      std::string file, kind;
      FrameSize size{};
      // Unlike Load, unreadable lines are skipped here; the error appears when a benchmark loads
      // its frames.
      if (!(fields >> file >> kind >> size.width >> size.height)) continue;
      const bool known = std::any_of(found.begin(), found.end(), [&](FrameSize s) {
        return s.width == size.width && s.height == size.height;
      });
      if (!known && size.width > 0 && size.height > 0) found.push_back(size);
    }
    if (found.empty()) found = {{720, 480}, {1920, 1080}};
    std::sort(found.begin(), found.end(), [](FrameSize a, FrameSize b) {
      // Orders by area in 64 bits: 720x480 is 345600 pixels and precedes 1920x1080 with 2073600.
      return int64_t(a.width) * a.height < int64_t(b.width) * b.height;
    });
    return found;
  }();
  return sizes;
}

const std::vector<Frame>& Stills(FrameKind kind, FrameSize size, std::string* error) {
  return Result(Cached(kind, size).stills, error);
}

const std::vector<Frame>& Sequence(FrameKind kind, FrameSize size, std::string* error) {
  return Result(Cached(kind, size).sequence, error);
}

const std::vector<Frame>* StillsOrSkip(benchmark::State& state, FrameKind kind, FrameSize size) {
  return OrSkip(state, Cached(kind, size).stills);
}

const std::vector<Frame>* SequenceOrSkip(benchmark::State& state, FrameKind kind, FrameSize size) {
  return OrSkip(state, Cached(kind, size).sequence);
}

int64_t TotalBytes(const std::vector<Frame>& frames) {
  int64_t total = 0;
  for (const Frame& frame : frames) total += int64_t(frame.data.size());
  return total;
}

// Must run before the benchmarks are started. Frames are not loaded here, only when BM_Memcpy
// first asks for them.
void RegisterMemcpyBaselines() {
  for (FrameKind kind : kKinds) {
    for (FrameSize size : Sizes()) {
      const std::string name = std::string("BM_Memcpy/") + KindName(kind) + "/" + SizeName(size);
      benchmark::RegisterBenchmark(name.c_str(), BM_Memcpy, kind, size);
    }
  }
}

}  // namespace bench
