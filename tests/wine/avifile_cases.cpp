// An AVI file written and read back through avifil32, the way editors and
// players use the codec: frames written either through a compressed stream
// (AVIMakeCompressedStream: the library negotiates the format and calls
// ICCompress) or compressed by the host and written as they are, then read
// with AVIStreamGetFrame (the library locates a decompressor for the stored
// ORVX record and calls ICDecompress).
#include <windows.h>
#include <vfw.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/gst/orvxmux_files.h"
#include "tests/wine/icm_session.h"
#include "tests/wine/wine_check.h"

using icm_test::Bytes;
using icm_test::FrameFormat;
using icm_test::kFourCCOrvx;
using icm_test::kFourCCYUY2;
using icm_test::Setting;

namespace {

enum class Writer {
  kCompressedStream,  // AVIMakeCompressedStream; avifil32 takes only BI_RGB input
  kHost,              // the host compresses (icm_test::Stream) and writes the chunks
};

struct AviCase {
  const char* name;
  const char* exe;
  Setting setting;
  FrameFormat input;
  Writer writer;
  int strips = 0;           // compress_num in the multi-threaded mode; 0: off
  bool noise_band = false;  // frames with a quarter of noise (MakeNoiseBandFrame)
};

const AviCase kAviCases[] = {
    {"avifile_rgb24", nullptr, {}, {BI_RGB, 24, 64, 48}, Writer::kCompressedStream},
    {"avifile_rgb32",
     nullptr,
     {"general", "enable_rgba", "1"},
     {BI_RGB, 32, 64, 48},
     Writer::kCompressedStream},
    {"avifile_yuy2", nullptr, {}, {kFourCCYUY2, 16, 64, 48}, Writer::kHost},
    // Strips that overflow their share of the room while the frame fits: the
    // file must hold every frame.
    {"avifile_rgb24_strips_noise_band",
     nullptr,
     {},
     {BI_RGB, 24, 64, 64},
     Writer::kCompressedStream,
     4,
     true},
};

constexpr LONG kFrames = 30;

std::string TempAviPath(const char* name) {
  char dir[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, dir);
  return std::string(dir) + "orvx_" + name + ".avi";
}

// Frames through AVIMakeCompressedStream on top of the file's stream.
void WriteThroughLibrary(PAVISTREAM raw, const BITMAPINFOHEADER& input,
                         const std::vector<Bytes>& frames) {
  AVICOMPRESSOPTIONS options = {};
  options.fccType = streamtypeVIDEO;
  options.fccHandler = kFourCCOrvx;
  options.dwKeyFrameEvery = 1;
  options.dwQuality = 7500;
  options.dwFlags = AVICOMPRESSF_VALID | AVICOMPRESSF_KEYFRAMES;
  PAVISTREAM compressed = nullptr;
  REQUIRE(AVIMakeCompressedStream(&compressed, raw, &options, nullptr) == AVIERR_OK);
  BITMAPINFOHEADER format = input;
  CHECK_EQ(AVIStreamSetFormat(compressed, 0, &format, sizeof format), AVIERR_OK);
  for (LONG i = 0; i < LONG(frames.size()); ++i) {
    wine_test::ScopedTrace trace("write frame " + std::to_string(i));
    CHECK_EQ(AVIStreamWrite(compressed, i, 1, const_cast<uint8_t*>(frames[i].data()),
                            LONG(frames[i].size()), AVIIF_KEYFRAME, nullptr, nullptr),
             AVIERR_OK);
  }
  AVIStreamRelease(compressed);
}

// Frames compressed by the host, written with the codec's record as format.
void WriteCompressedChunks(PAVISTREAM raw, const FrameFormat& format,
                           const std::vector<Bytes>& frames) {
  icm_test::Stream stream(format);
  Bytes record = stream.record();
  CHECK_EQ(AVIStreamSetFormat(raw, 0, record.data(), LONG(record.size())), AVIERR_OK);
  for (LONG i = 0; i < LONG(frames.size()); ++i) {
    wine_test::ScopedTrace trace("write frame " + std::to_string(i));
    Bytes packed = stream.Compress(frames[i], i);
    CHECK_EQ(AVIStreamWrite(raw, i, 1, packed.data(), LONG(packed.size()), AVIIF_KEYFRAME, nullptr,
                            nullptr),
             AVIERR_OK);
  }
}

void WriteAvi(const std::string& path, const AviCase& c, const BITMAPINFOHEADER& input,
              const std::vector<Bytes>& frames) {
  PAVIFILE file = nullptr;
  REQUIRE(AVIFileOpenA(&file, path.c_str(), OF_WRITE | OF_CREATE, nullptr) == AVIERR_OK);
  AVISTREAMINFOA info = {};
  info.fccType = streamtypeVIDEO;
  info.fccHandler = kFourCCOrvx;
  info.dwScale = 1;
  info.dwRate = 25;
  info.dwSuggestedBufferSize = input.biSizeImage;
  SetRect(&info.rcFrame, 0, 0, input.biWidth, input.biHeight);
  PAVISTREAM raw = nullptr;
  const HRESULT created = AVIFileCreateStreamA(file, &raw, &info);
  CHECK_EQ(created, AVIERR_OK);
  // A failed REQUIRE below leaves the file open: the case's process ends
  // right after, and the next run deletes the file first.
  if (created == AVIERR_OK) {
    if (c.writer == Writer::kCompressedStream) {
      WriteThroughLibrary(raw, input, frames);
    } else {
      WriteCompressedChunks(raw, c.input, frames);
    }
    AVIStreamRelease(raw);
  }
  AVIFileRelease(file);
}

void ReadAvi(const std::string& path, const BITMAPINFOHEADER& input,
             const std::vector<Bytes>& frames) {
  PAVISTREAM stream = nullptr;
  REQUIRE(AVIStreamOpenFromFileA(&stream, path.c_str(), streamtypeVIDEO, 0, OF_READ, nullptr) ==
          AVIERR_OK);
  CHECK_EQ(AVIStreamLength(stream), LONG(frames.size()));

  // The file keeps the codec's record as the stream format.
  LONG format_size = 0;
  CHECK_EQ(AVIStreamFormatSize(stream, 0, &format_size), AVIERR_OK);
  Bytes stored(size_t(format_size > 0 ? format_size : 0));
  if (format_size >= LONG(sizeof(BITMAPINFOHEADER))) {
    CHECK_EQ(AVIStreamReadFormat(stream, 0, stored.data(), &format_size), AVIERR_OK);
    const auto* record = reinterpret_cast<const BITMAPINFOHEADER*>(stored.data());
    CHECK_EQ(record->biCompression, kFourCCOrvx);
    CHECK_EQ(record->biSize, DWORD(format_size));
    CHECK_EQ(record->biWidth, input.biWidth);
    CHECK_EQ(record->biHeight, input.biHeight);
  } else {
    CHECK(!"stream format shorter than a BITMAPINFOHEADER");
  }

  BITMAPINFOHEADER wanted = input;
  PGETFRAME getter = AVIStreamGetFrameOpen(stream, &wanted);
  CHECK(getter != nullptr);
  if (getter) {
    for (LONG i = 0; i < LONG(frames.size()); ++i) {
      wine_test::ScopedTrace trace("read frame " + std::to_string(i));
      const auto* got = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(getter, i));
      REQUIRE(got != nullptr);
      CHECK_EQ(got->biCompression, input.biCompression);
      CHECK_EQ(got->biBitCount, input.biBitCount);
      // The bits follow the header (and its colour table, of which there is none).
      const uint8_t* bits = reinterpret_cast<const uint8_t*>(got) + got->biSize;
      CHECK_EQ(std::memcmp(bits, frames[i].data(), frames[i].size()), 0);
    }
    AVIStreamGetFrameClose(getter);
  }
  AVIStreamRelease(stream);
}

void RunAviCase(const AviCase& c) {
  icm_test::WriteSetting(c.setting);
  if (c.strips != 0) {
    const std::string n = std::to_string(c.strips);
    icm_test::WriteSetting({"general", "multi_mode", "1"});
    icm_test::WriteSetting({"general", "compress_num", n.c_str()});
  }
  const BITMAPINFOHEADER input = icm_test::FrameHeader(c.input);
  std::vector<Bytes> frames;
  for (LONG i = 0; i < kFrames; ++i) {
    frames.push_back(c.noise_band ? icm_test::MakeNoiseBandFrame(input, uint32_t(i), int(i % 4))
                                  : icm_test::MakeFrame(input, uint32_t(i)));
  }

  const std::string path = TempAviPath(c.name);
  DeleteFileA(path.c_str());
  AVIFileInit();
  WriteAvi(path, c, input, frames);
  ReadAvi(path, input, frames);
  AVIFileExit();
  DeleteFileA(path.c_str());
}

[[maybe_unused]] const bool kRegistered = wine_test::RegisterRows<AviCase, RunAviCase>(kAviCases);

// Files written by orvx carry the hashes of their pictures in a chunk of
// their own ('ORVF'): avifil32 reads such a file as any other, and the codec
// decodes each frame to the picture whose hash the file holds.
struct OrvxFileCase {
  const char* name;
  const char* exe;
  const char* file;  // in tests/fixtures/orvx
  FrameFormat output;
};

const OrvxFileCase kOrvxFileCases[] = {
    {"avifile_orvx_hashes_yuy2_strips",
     nullptr,
     "fixity_yuy2_32x16_strips.avi",
     {kFourCCYUY2, 16, 32, 16}},
};

uint64_t Le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// The picture hashes of the file's 'ORVF' chunk, found by the RIFF walk of
// mmio as any reader finds chunks.
std::vector<uint64_t> PictureHashes(const std::string& path) {
  std::vector<uint64_t> hashes;
  HMMIO io = mmioOpenA(const_cast<char*>(path.c_str()), nullptr, MMIO_READ);
  REQUIRE(io != nullptr);
  MMCKINFO riff = {}, chunk = {};
  riff.fccType = mmioFOURCC('A', 'V', 'I', ' ');
  chunk.ckid = mmioFOURCC('O', 'R', 'V', 'F');
  if (CHECK_EQ(mmioDescend(io, &riff, nullptr, MMIO_FINDRIFF), MMRESULT(MMSYSERR_NOERROR)) &&
      CHECK_EQ(mmioDescend(io, &chunk, &riff, MMIO_FINDCHUNK), MMRESULT(MMSYSERR_NOERROR)) &&
      CHECK(chunk.cksize >= 32)) {
    Bytes data(chunk.cksize);
    CHECK_EQ(mmioRead(io, reinterpret_cast<HPSTR>(data.data()), LONG(data.size())),
             LONG(data.size()));
    const uint32_t count = uint32_t(Le64(&data[16]) & 0xFFFFFFFFu);  // then the entry size
    CHECK_EQ(size_t(data.size()), size_t(24 + 16 * size_t(count) + 8));
    for (uint32_t i = 0; i < count && 24 + 16 * size_t(i) + 8 <= data.size(); ++i) {
      hashes.push_back(Le64(&data[24 + 16 * size_t(i)]));
    }
  }
  mmioClose(io, 0);
  return hashes;
}

void RunOrvxFileCase(const OrvxFileCase& c) {
  std::string path = std::string("Z:") + ORVX_FIXTURE_DIR + "/" + c.file;
  for (char& ch : path) ch = ch == '/' ? '\\' : ch;
  const std::vector<uint64_t> hashes = PictureHashes(path);
  REQUIRE(!hashes.empty());
  AVIFileInit();
  PAVISTREAM stream = nullptr;
  REQUIRE(AVIStreamOpenFromFileA(&stream, path.c_str(), streamtypeVIDEO, 0, OF_READ, nullptr) ==
          AVIERR_OK);
  CHECK_EQ(AVIStreamLength(stream), LONG(hashes.size()));
  BITMAPINFOHEADER wanted = icm_test::FrameHeader(c.output);
  PGETFRAME getter = AVIStreamGetFrameOpen(stream, &wanted);
  CHECK(getter != nullptr);
  if (getter) {
    for (LONG i = 0; i < LONG(hashes.size()); ++i) {
      wine_test::ScopedTrace trace("read frame " + std::to_string(i));
      const auto* got = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(getter, i));
      REQUIRE(got != nullptr);
      CHECK_EQ(got->biCompression, wanted.biCompression);
      const uint8_t* bits = reinterpret_cast<const uint8_t*>(got) + got->biSize;
      uint64_t h = 0xcbf29ce484222325ull;
      for (DWORD k = 0; k < wanted.biSizeImage; ++k) h = (h ^ bits[k]) * 0x100000001b3ull;
      CHECK_EQ(h, hashes[size_t(i)]);
    }
    AVIStreamGetFrameClose(getter);
  }
  AVIStreamRelease(stream);
  AVIFileExit();
}

[[maybe_unused]] const bool kOrvxFilesRegistered =
    wine_test::RegisterRows<OrvxFileCase, RunOrvxFileCase>(kOrvxFileCases);

// Files written by the GStreamer plugin's encoder and muxer (OpenDML, the
// audio interleaved): avifil32 opens them as any AVI file, the codec decodes
// each frame to the picture `orvx decompress` gives, and the audio stream
// reads back as the PCM that went into the muxer.
void RunOrvxmuxFileCase(const orvxmux_files::File& c) {
  std::string path = std::string("Z:") + ORVX_FIXTURE_DIR + "/" + c.file;
  for (char& ch : path) ch = ch == '/' ? '\\' : ch;
  AVIFileInit();
  PAVISTREAM video = nullptr;
  REQUIRE(AVIStreamOpenFromFileA(&video, path.c_str(), streamtypeVIDEO, 0, OF_READ, nullptr) ==
          AVIERR_OK);
  CHECK_EQ(AVIStreamLength(video), LONG(orvxmux_files::kFrames));
  BITMAPINFOHEADER wanted =
      icm_test::FrameHeader({c.compression, WORD(c.bits), c.width, c.height});
  PGETFRAME getter = AVIStreamGetFrameOpen(video, &wanted);
  CHECK(getter != nullptr);
  if (getter) {
    for (LONG i = 0; i < orvxmux_files::kFrames; ++i) {
      wine_test::ScopedTrace trace("read frame " + std::to_string(i));
      const auto* got = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(getter, i));
      REQUIRE(got != nullptr);
      CHECK_EQ(got->biCompression, wanted.biCompression);
      CHECK_EQ(got->biBitCount, wanted.biBitCount);
      const uint8_t* bits = reinterpret_cast<const uint8_t*>(got) + got->biSize;
      CHECK_EQ(orvxmux_files::Hash(bits, wanted.biSizeImage), c.pictures[i]);
    }
    AVIStreamGetFrameClose(getter);
  }
  AVIStreamRelease(video);

  PAVISTREAM audio = nullptr;
  REQUIRE(AVIStreamOpenFromFileA(&audio, path.c_str(), streamtypeAUDIO, 0, OF_READ, nullptr) ==
          AVIERR_OK);
  WAVEFORMATEX format = {};
  LONG format_size = sizeof format;
  CHECK_EQ(AVIStreamReadFormat(audio, 0, &format, &format_size), AVIERR_OK);
  CHECK_EQ(format.wFormatTag, WORD(WAVE_FORMAT_PCM));
  CHECK_EQ(int(format.nChannels), c.channels);
  CHECK_EQ(int(format.nSamplesPerSec), c.rate);
  const LONG samples = AVIStreamLength(audio);
  CHECK_EQ(samples * LONG(format.nBlockAlign), LONG(c.audio_bytes));
  Bytes pcm(c.audio_bytes);
  LONG read_bytes = 0, read_samples = 0;
  CHECK_EQ(AVIStreamRead(audio, 0, samples, pcm.data(), LONG(pcm.size()), &read_bytes,
                         &read_samples),
           AVIERR_OK);
  CHECK_EQ(read_bytes, LONG(c.audio_bytes));
  CHECK_EQ(orvxmux_files::Hash(pcm.data(), pcm.size()), c.audio);
  AVIStreamRelease(audio);
  AVIFileExit();
}

[[maybe_unused]] const bool kOrvxmuxFilesRegistered =
    wine_test::RegisterRows<orvxmux_files::File, RunOrvxmuxFileCase>(orvxmux_files::kFiles);

}  // namespace
