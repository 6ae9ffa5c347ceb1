#pragma once
// Files written by orvxenc ! orvxmux, kept in tests/fixtures/orvx so that the
// Windows builds, which have no GStreamer, can open them through avifil32
// under Wine. The GStreamer tests run each file's pipeline again and check
// that it still writes the same bytes, and that `orvx decompress` gives the
// pictures whose hashes are listed here; the Wine host checks that the DLL
// gives the same pictures and avifil32 the same audio.
//
// After a change to what the muxer or the encoder writes, the GStreamer test
// fails and keeps the new files and prints their hashes: copy the files into
// tests/fixtures/orvx and the hashes into this table.

#include <cstddef>
#include <cstdint>

namespace orvxmux_files {

// FNV-1a of 64 bits, the hash orvx keeps of each picture.
inline uint64_t Hash(const uint8_t* data, size_t size) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
  return h;
}

constexpr int kFrames = 6;

struct File {
  const char* name;      // of the Wine case
  const char* exe;       // the Wine case runs as any program
  const char* file;      // in tests/fixtures/orvx
  // gst-launch-1.0 arguments; {avi} is the file written, {audio} the audio
  // that went into the muxer.
  const char* pipeline;
  // The pictures as `orvx decompress` writes them (its default layout) and a
  // Windows host asks for them: BI_RGB (0) or a FourCC, bits a pixel, size.
  uint32_t compression;
  int bits, width, height;
  uint64_t pictures[kFrames];
  // The PCM audio stream.
  int channels, rate;
  uint32_t audio_bytes;
  uint64_t audio;
};

inline constexpr File kFiles[] = {
    {"avifile_orvxmux_yuy2_median_fields", nullptr, "orvxmux_yuy2_median_fields.avi",
     "videotestsrc num-buffers=6 pattern=zone-plate kx2=40 ky2=40 kt=4 ! "
     "video/x-raw,format=YUY2,width=48,height=32,framerate=25/1,interlace-mode=interleaved ! "
     "orvxenc method=median fields=on threads=2 ! m.video_0 "
     "audiotestsrc num-buffers=6 samplesperbuffer=320 freq=440 ! "
     "audio/x-raw,format=S16LE,rate=8000,channels=2 ! tee name=u "
     "u. ! queue ! m.audio_0 u. ! queue ! filesink location={audio} "
     "orvxmux name=m ! filesink location={avi}",
     0x32595559u,  // YUY2
     16, 48, 32,
     {0xd85f170b6fb8f594ull, 0x62cc9d9e8ccf6dc0ull, 0x6da4eb97d3ea4766ull, 0xe85fee782a72de96ull,
      0x90648c61afb19cf2ull, 0xe1dee2787e514987ull},
     2, 8000, 7680, 0x8e4bba74c40ebe8dull},
    {"avifile_orvxmux_rgb24_gradient_strips", nullptr, "orvxmux_rgb24_gradient_strips.avi",
     "videotestsrc num-buffers=6 pattern=zone-plate kx2=24 ky2=56 kt=5 ! "
     "video/x-raw,format=BGR,width=40,height=24,framerate=25/1 ! "
     "orvxenc method=rgb-gradient-g threads=3 ! m.video_0 "
     "audiotestsrc num-buffers=6 samplesperbuffer=441 freq=1000 ! "
     "audio/x-raw,format=S16LE,rate=11025,channels=1 ! tee name=u "
     "u. ! queue ! m.audio_0 u. ! queue ! filesink location={audio} "
     "orvxmux name=m ! filesink location={avi}",
     0,  // BI_RGB
     24, 40, 24,
     {0x2ca2327a73688162ull, 0xf7259f9a4ee009c6ull, 0x5398a4fc2e705508ull, 0x25af4712a28aae34ull,
      0xc322a445486274d3ull, 0x22904d86407a9780ull},
     1, 11025, 5292, 0x1f1fede42eb7d34dull},
};

}  // namespace orvxmux_files
