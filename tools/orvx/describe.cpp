/*
 * Describes an AVI file as JSON or as lines of text, without decoding frames. The reader's streams
 * are first turned into lists of key and value, with values already in JSON form; the JSON report
 * prints these lists as they are, while the text report looks up single values and strips their
 * quotes. A key left out of a list means that the file does not state it, and both reports rely on
 * that. The check for damage comes last, so a damaged file yields a full description together with
 * a false result and an error.
 */
#include "tools/orvx/describe.h"

#include <cstdio>
#include <cstring>

#include "format/stream_format.h"
#include "tools/orvx/avi_file.h"
#include "tools/orvx/fixity.h"
#include "tools/orvx/input_files.h"

using namespace format;

namespace orvx {
namespace {

// The length of the UTF-8 sequence at s[i], or 0 when it is not one.
size_t Utf8Length(const std::string& s, size_t i) {
  const unsigned char c = uint8_t(s[i]);
  const size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  // A sequence that runs past the end of the string is refused here, before the reads of s[i + k]
  // and s[i + 1] below.
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    // Continuation bytes have the form 10xxxxxx.
    if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  // The second byte alone settles these cases: E0 80 80 is overlong (80 is below A0), ED A0 80
  // would be the surrogate U+D800, and F4 90 80 80 would be U+110000.
  const unsigned c1 = uint8_t(s[i + 1]);
  if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
      (c == 0xF4 && c1 >= 0x90)) {
    return 0;  // overlong, a surrogate, or past U+10FFFF
  }
  return n;
}

// A JSON string: UTF-8 as it is, escaping only what JSON requires; a byte
// that is not part of UTF-8 (a name in another encoding) becomes U+FFFD.
std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = uint8_t(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof(esc), "\\u%04x", c);
      out += esc;
    } else if (c < 0x80) {
      out += char(c);
    } else if (const size_t n = Utf8Length(s, i)) {
      out.append(s, i, n);
      // The loop's own ++i makes up the last step.
      i += n - 1;
    } else {
      // Just this one byte is replaced and the scan goes on at the next. "caf" followed by a lone
      // E9 byte gives "caf" and one mark, and text after a stray byte is kept.
      out += "\\ufffd";
    }
  }
  return out + "\"";
}

using avi::Le16At;
using avi::Le32At;

// Key-value pairs of one stream; values already formatted (JSON numbers or strings).
using Fields = std::vector<std::pair<std::string, std::string>>;

// Quotes and escapes the text here, so the JSON report can print values without knowing their
// type.
void Add(Fields* f, const char* key, const std::string& text) {
  f->push_back({key, JsonString(text)});
}
void Add(Fields* f, const char* key, double number) {
  char t[40];
  std::snprintf(t, sizeof(t), "%.10g", number);
  f->push_back({key, t});
}

// Gathers what the header, the codec's record and the video properties state, then counts frames
// from the reader's index. Fields that are not stated are left out, not filled with a default.
Fields VideoFields(const avi::StreamInfo& s, const avi::Reader& reader) {
  Fields f;
  const BITMAPINFOHEADER h = s.Header();
  Add(&f, "type", "video");
  Add(&f, "width", double(h.biWidth));
  Add(&f, "height", double(h.biHeight));
  Add(&f, "bit_count", double(h.biBitCount));
  Add(&f, "compression", h.biCompression == BI_RGB ? "RGB" : FourCCText(h.biCompression));
  Add(&f, "handler", FourCCText(s.handler));
  Add(&f, "rate", double(s.rate));
  Add(&f, "scale", double(s.scale));
  Add(&f, "frames_per_second", double(s.rate) / double(s.scale));
  Add(&f, "format_bytes", double(s.format.size()));
  Add(&f, "bi_size", double(h.biSize));
  if (h.biCompression == kFourCCOrvx) {
    // Read-only use of the codec's own record readers, as the host side has
    // no other way to name the stream's kind.
    std::vector<uint64_t> record((s.format.size() + 7) / 8);
    // The record is copied into 64-bit words because the format bytes carry no promise of
    // alignment for a cast to the header type. The size is rounded up to whole words, so the copy
    // fits.
    std::memcpy(record.data(), s.format.data(), s.format.size());
    const auto* r = reinterpret_cast<const BITMAPINFOHEADER*>(record.data());
    const char* kind = CodingKindName(CodingKindOf(r));
    // A kind without a name comes back as null, which must not reach the string conversion.
    Add(&f, "coding", kind ? kind : "not decodable");
    Add(&f, "method", double(static_cast<int>(MethodOf(r))));
    Add(&f, "bit_depth", double(RealBitDepth(r)));
    const Interlace interlace = InterlaceOf(r);
    // Without a statement in the record there is no "fields" key, and the text report then prints
    // neither word.
    if (interlace != Interlace::kNotStated) {
      Add(&f, "fields", interlace == Interlace::kFields ? "two" : "progressive");
    }
  }
  if (!s.properties.empty()) {
    // Widened to 64 bits before the sign is changed, as the lowest 32-bit value has no positive
    // counterpart in 32 bits.
    const uint32_t rows = uint32_t(h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight);
    const avi::VideoProperties p = avi::ReadProperties(s.properties, uint32_t(h.biWidth), rows);
    if (p.fields) {
      Add(&f, "field_order",
          p.fields == 'p' ? "progressive" : p.fields == 't' ? "top first" : "bottom first");
    }
    // A zero numerator stands for an aspect that is not stated.
    if (p.aspect_num) {
      Add(&f, "pixel_aspect", std::to_string(p.aspect_num) + ":" + std::to_string(p.aspect_den));
    }
  }
  // Damaged chunks are counted as frames (they hold a frame's place) but
  // their sizes, which the file does not confirm, are left out.
  uint64_t bytes = 0;
  size_t keyframes = 0, dropped = 0, damaged = 0;
  for (const avi::FrameEntry& e : reader.frames()) {
    if (e.damaged) {
      ++damaged;
      continue;
    }
    bytes += e.size;
    // An empty chunk counts as dropped, not as a key frame, even when its entry carries the key
    // flag.
    keyframes += e.keyframe && e.size ? 1 : 0;
    dropped += e.size == 0 ? 1 : 0;
  }
  // Includes dropped and damaged entries. With 100 entries, 2 damaged and 3 empty, this gives 100
  // while bytes adds up the other 95.
  Add(&f, "frames", double(reader.frames().size()));
  Add(&f, "key_frames", double(keyframes));
  Add(&f, "dropped_frames", double(dropped));
  Add(&f, "damaged_frames", double(damaged));
  Add(&f, "bytes", double(bytes));
  // Dropped and damaged frames still take their time on screen, so the full count is used: 300
  // frames at rate 30000 and scale 1001 last 10.01 seconds.
  Add(&f, "seconds", double(reader.frames().size()) * s.scale / s.rate);
  return f;
}

// Number is the stream's position in reader.streams(), the same number that chunk entries carry.
// The counts come from a walk over the chunks of the whole file, once per stream.
Fields OtherFields(const avi::StreamInfo& s, int number, const avi::Reader& reader) {
  Fields f;
  Add(&f, "type", s.type == avi::kAuds ? "audio" : FourCCText(s.type));
  Add(&f, "handler", FourCCText(s.handler));
  Add(&f, "rate", double(s.rate));
  Add(&f, "scale", double(s.scale));
  // The fields read here end with the two bytes at offset 14, so 16 bytes must be present. A
  // shorter record leaves out all four keys, and the text report then skips its audio part.
  if (s.type == avi::kAuds && s.format.size() >= 16) {
    Add(&f, "format_tag", double(Le16At(s.format, 0)));
    Add(&f, "channels", double(Le16At(s.format, 2)));
    Add(&f, "samples_per_second", double(Le32At(s.format, 4)));
    Add(&f, "bits_per_sample", double(Le16At(s.format, 14)));
  }
  Add(&f, "format_bytes", double(s.format.size()));
  uint64_t chunks = 0, bytes = 0, damaged = 0;
  for (const avi::ChunkEntry& c : reader.chunks()) {
    if (c.stream != number) continue;
    ++chunks;
    if (c.damaged) {
      ++damaged;
    } else {
      // A damaged chunk's size is not confirmed by the file, so it adds to the count but not to
      // the bytes.
      bytes += c.size;
    }
  }
  Add(&f, "chunks", double(chunks));
  Add(&f, "damaged_chunks", double(damaged));
  Add(&f, "bytes", double(bytes));
  // Audio of a fixed sample size plays for its bytes over its byte rate.
  if (s.type == avi::kAuds && s.format.size() >= 12 && Le32At(s.format, 8) && s.sample_size) {
    // The average byte rate is at offset 8 of the wave format: 1764000 bytes at 176400 per second
    // play for 10 seconds. A zero rate or a zero sample size leaves the key out.
    Add(&f, "seconds", double(bytes) / double(Le32At(s.format, 8)));
  }
  return f;
}

// Finds a field for the text report and takes off the quotes that Add put around text. A missing
// key gives "", which the callers use as the test for a field that was not stated.
std::string Value(const Fields& f, const char* key) {
  for (const auto& kv : f) {
    if (kv.first == key) {
      const std::string& v = kv.second;
      return v.size() >= 2 && v[0] == '"' ? v.substr(1, v.size() - 2) : v;
    }
  }
  return "";
}

// The texts of the file's LIST INFO chunks (INAM title, ICMT comment, ...),
// as id and text.
std::vector<std::pair<std::string, std::string>> InfoTexts(const avi::Reader& reader) {
  // Collects the lists of the header first, then those found elsewhere in the file. Other kinds of
  // chunk are skipped.
  std::vector<std::pair<std::string, std::string>> texts;
  std::vector<std::vector<uint8_t>> lists = reader.header_chunks();
  lists.insert(lists.end(), reader.file_lists().begin(), reader.file_lists().end());
  for (const std::vector<uint8_t>& l : lists) {
    // Twelve bytes hold "LIST", the size and the type "INFO"; the entries start after them.
    if (l.size() < 12 || std::memcmp(l.data(), "LIST", 4) != 0 ||
        std::memcmp(l.data() + 8, "INFO", 4) != 0) {
      continue;
    }
    for (size_t at = 12; at + 8 <= l.size();) {
      const size_t size = Le32At(l, at + 4);
      // Written as a subtraction, which cannot wrap because the loop made sure that at + 8 is
      // within the list. An entry that claims more than is left ends this list, and the texts
      // found before it are kept.
      if (size > l.size() - at - 8) break;
      std::string text(reinterpret_cast<const char*>(&l[at + 8]), size);
      // The text ends at its first zero byte; without one it is kept whole.
      text = text.substr(0, text.find('\0'));
      texts.push_back({std::string(reinterpret_cast<const char*>(&l[at]), 4), text});
      // RIFF pads odd sizes to an even offset: an entry of 5 bytes moves on by 8 + 5 + 1 = 14. The
      // pad byte is not part of the stored size.
      at += 8 + size + (size & 1);
    }
  }
  return texts;
}

// A damaged file is described all the same, then reported as verify reports
// it: chunks the index names that the file does not hold there, an index
// replaced by the walk of the movi list, a cut end.
bool Undamaged(const avi::Reader& reader, const std::string& path, std::string* error) {
  // Gathers the reader's findings and joins them with commas, so one message can name several.
  // With none, it returns true and leaves *error alone.
  std::vector<std::string> parts;
  if (const uint64_t n = reader.damaged_chunks()) {
    parts.push_back(std::to_string(n) + " chunk" + (n > 1 ? "s" : "") +
                    " where the index and the chunk header disagree");
  }
  if (reader.index_replaced()) parts.push_back("an index (idx1) that does not match the chunks");
  if (reader.cut_short()) parts.push_back("cut short");
  if (parts.empty()) return true;
  std::string text = path + ": damaged: ";
  for (size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
  *error = text + " ('orvx verify' checks every chunk)";
  return false;
}

}  // namespace

// On false, look at *text as well: it is empty when the file or its hash records could not be
// loaded, and holds the whole description when the file was read but is damaged.
bool DescribeFile(const std::string& path, bool json, std::string* text, std::string* error) {
  avi::Reader reader;
  std::string what;
  text->clear();
  if (!reader.Open(path, &what, false)) {
    *error = path + ": " + what;
    return false;
  }
  // Loaded before anything is described, because both reports state how many frames have hashes.
  FixityCheck fixity;
  if (!fixity.Load(&reader, &what)) {
    *error = path + ": " + what;
    return false;
  }
  const uint64_t frames = reader.frames().size();
  std::vector<Fields> streams;
  for (size_t i = 0; i < reader.streams().size(); ++i) {
    // Without a video stream video_stream() is negative and matches no position, so the streams
    // then all go through OtherFields.
    streams.push_back(int(i) == reader.video_stream()
                          ? VideoFields(reader.streams()[i], reader)
                          : OtherFields(reader.streams()[i], int(i), reader));
  }
  if (json) {
    // Put together by hand: file names, notes and info texts go through JsonString, while flags
    // and counts are written bare.
    std::string t = "{\"file\": " + JsonString(path) +
                    ", \"opendml\": " + (reader.extended() ? "true" : "false") +
                    ", \"cut_short\": " + (reader.cut_short() ? "true" : "false") +
                    ", \"cut_chunks\": " + std::to_string(reader.cut_chunks()) +
                    ", \"damaged_chunks\": " + std::to_string(reader.damaged_chunks()) +
                    ", \"fixity\": " + (fixity.present() ? "true" : "false") +
                    (fixity.present()
                         ? ", \"fixity_hash\": \"FNV-1a 64\", \"fixity_frames\": " +
                               std::to_string(fixity.covered()) + ", \"fixity_damaged_records\": " +
                               std::to_string(fixity.damaged_chunks())
                         : std::string()) +
                    ", \"notes\": [";
    for (size_t i = 0; i < reader.notes().size(); ++i)
      t += (i ? ", " : "") + JsonString(reader.notes()[i]);
    t += "], \"info\": {";
    const auto texts = InfoTexts(reader);
    for (size_t i = 0; i < texts.size(); ++i)
      t += (i ? ", " : "") + JsonString(texts[i].first) + ": " + JsonString(texts[i].second);
    t += "}, \"streams\": [";
    for (size_t i = 0; i < streams.size(); ++i) {
      t += i ? ", {" : "{";
      t += "\"index\": " + std::to_string(i);
      // Values are already JSON, so only the key is quoted here; quoting the value again would
      // turn numbers into text.
      for (const auto& kv : streams[i]) t += ", " + JsonString(kv.first) + ": " + kv.second;
      t += "}";
    }
    *text = t + "]}\n";
    return Undamaged(reader, path, error);
  }
  std::string t = path + "\n";
  // Holds one formatted piece at a time, and snprintf cuts what does not fit. Texts of open
  // length, such as the path, notes and info texts, are appended to t directly.
  char line[256];
  for (size_t i = 0; i < streams.size(); ++i) {
    const Fields& f = streams[i];
    if (int(i) == reader.video_stream()) {
      std::snprintf(line, sizeof(line),
                    "  stream %zu, video: %sx%s, %s-bit, %s, %.3f frames/s, handler %s\n", i,
                    Value(f, "width").c_str(), Value(f, "height").c_str(),
                    Value(f, "bit_count").c_str(), Value(f, "compression").c_str(),
                    double(reader.stream().rate) / double(reader.stream().scale),
                    Value(f, "handler").c_str());
      t += line;
      std::snprintf(line, sizeof(line), "    format record: %s bytes (biSize %s)\n",
                    Value(f, "format_bytes").c_str(), Value(f, "bi_size").c_str());
      t += line;
      // The "coding" key exists for ORVX streams alone, so other video gets no such line.
      if (!Value(f, "coding").empty()) {
        std::snprintf(line, sizeof(line), "    ORVX: %s, method %s, bit depth %s%s\n",
                      Value(f, "coding").c_str(), Value(f, "method").c_str(),
                      Value(f, "bit_depth").c_str(),
                      Value(f, "fields") == "two"           ? ", two fields"
                      : Value(f, "fields") == "progressive" ? ", progressive"
                                                            : "");
        t += line;
      }
      // Compared as text, since the fields hold formatted values; a zero count is stored as "0".
      const std::string damaged =
          Value(f, "damaged_frames") == "0" ? "" : ", " + Value(f, "damaged_frames") + " damaged";
      std::snprintf(line, sizeof(line),
                    "    frames: %s (%s key, %s dropped%s), %s bytes, %s s%s\n",
                    Value(f, "frames").c_str(), Value(f, "key_frames").c_str(),
                    Value(f, "dropped_frames").c_str(), damaged.c_str(), Value(f, "bytes").c_str(),
                    Value(f, "seconds").c_str(), reader.extended() ? ", OpenDML extended" : "");
      t += line;
      if (!Value(f, "field_order").empty() || !Value(f, "pixel_aspect").empty()) {
        t += "    picture:";
        if (!Value(f, "field_order").empty()) t += " fields " + Value(f, "field_order");
        if (!Value(f, "pixel_aspect").empty()) t += " pixel aspect " + Value(f, "pixel_aspect");
        t += "\n";
      }
      // Covered can be lower than the number of frames, so both are printed.
      if (fixity.present()) {
        std::snprintf(line, sizeof(line), "    fixity: FNV-1a 64 hashes of %llu of %llu frames%s\n",
                      (unsigned long long)fixity.covered(), (unsigned long long)frames,
                      fixity.damaged_chunks() ? " (a hash record is damaged)" : "");
        t += line;
      } else {
        t += "    fixity: none (verify can only decode the frames)\n";
      }
      // The closer finding goes first: a cut inside the last frame gets its own sentence, and
      // other cuts the general one.
      if (reader.cut_frames()) {
        t += "    the file was cut short inside its last frame, which is not counted\n";
      } else if (reader.cut_short()) {
        t += "    the file was cut short: frames past the cut are missing\n";
      }
    } else {
      std::snprintf(line, sizeof(line), "  stream %zu, %s: handler %s, rate %s/%s", i,
                    Value(f, "type").c_str(), Value(f, "handler").c_str(), Value(f, "rate").c_str(),
                    Value(f, "scale").c_str());
      t += line;
      // Present when the audio format record was long enough to read, so this also keeps the part
      // away from streams that are not audio.
      if (!Value(f, "channels").empty()) {
        std::snprintf(line, sizeof(line), ", format %s, %s channels, %s Hz, %s-bit",
                      Value(f, "format_tag").c_str(), Value(f, "channels").c_str(),
                      Value(f, "samples_per_second").c_str(), Value(f, "bits_per_sample").c_str());
        t += line;
      }
      const std::string damaged =
          Value(f, "damaged_chunks") == "0" ? "" : " (" + Value(f, "damaged_chunks") + " damaged)";
      // Missing for streams whose playing time cannot be told from their bytes; the comma goes
      // with the value, so nothing is left dangling.
      const std::string seconds =
          Value(f, "seconds").empty() ? "" : ", " + Value(f, "seconds") + " s";
      std::snprintf(line, sizeof(line), "; %s chunks%s, %s bytes%s (copied unchanged)\n",
                    Value(f, "chunks").c_str(), damaged.c_str(), Value(f, "bytes").c_str(),
                    seconds.c_str());
      t += line;
    }
  }
  if (reader.video_stream() < 0) t += "  no video stream: there is nothing for orvx to code\n";
  for (const auto& [id, value] : InfoTexts(reader)) t += "  " + id + ": " + value + "\n";
  for (const std::string& note : reader.notes()) t += "  " + note + "\n";
  *text = t;
  // Comes after *text is set, so the description reaches the caller even when this reports damage.
  return Undamaged(reader, path, error);
}

}  // namespace orvx
