// The orvx command line.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tools/orvx/commands.h"
#include "tools/orvx/private_settings.h"
#include "tools/orvx/selftest.h"
#include "tools/orvx/tune.h"

namespace orvx {
namespace {

constexpr char kUsage[] =
    "usage: orvx compress [--method yuy2:0|1|2] [--method rgb:0|64|65|-1] [--rgba]\n"
    "                     [--threads 1|auto|2|4|8] [--fields auto|on|off]\n"
    "                     [--tune] [--tune-frames N] in.avi out.avi\n"
    "       orvx decompress [--format yuy2|rgb24|rgb32] in.avi out.avi\n"
    "       orvx info file.avi...\n"
    "       orvx selftest [--threads 1|auto|2|4|8] [sample.avi...]\n"
    "\n"
    "compress    codes the first video stream (YUY2, UYVY, RGB24, RGB32) as ORVX.\n"
    "            --method picks the prediction for YUY2 input (yuy2:N) or RGB input\n"
    "            (rgb:N; rgb:-1 converts RGB24 to YUY2, which is lossy); --rgba keeps\n"
    "            the alpha channel of RGB32 input (else it is dropped); --threads\n"
    "            turns on the multi-threaded mode. --fields decides whether\n"
    "            gradient and median predict from the line two above (on) or one\n"
    "            above (off); auto (the default) measures both on the first\n"
    "            frames and keeps the smaller. --tune fits the code tables to\n"
    "            the footage in a first pass (over the first N frames with\n"
    "            --tune-frames) and stores them in the stream. Other settings\n"
    "            come from the codec's settings file ($ORVALIX_INI), which is\n"
    "            never modified.\n"
    "decompress  writes uncompressed frames, in the format the codec proposes or\n"
    "            the one given by --format.\n"
    "selftest    compresses the bundled samples (or the given clips) with every\n"
    "            method, checks the round trip and prints size, ratio and speed.\n";

int Usage(const char* problem) {
  if (problem) std::fprintf(stderr, "orvx: %s\n", problem);
  std::fputs(kUsage, stderr);
  return 2;
}

int Fail(const std::string& error) {
  std::fprintf(stderr, "orvx: %s\n", error.c_str());
  return 1;
}

bool ValidThreads(const std::string& t) {
  return t == "1" || t == "auto" || t == "2" || t == "4" || t == "8";
}

struct Setting {
  std::string key;
  std::string value;
};

// "yuy2:N" or "rgb:N" to the settings key and value.
bool ParseMethod(const std::string& text, Setting* s) {
  static const char* const kYuy2[] = {"0", "1", "2"};
  static const char* const kRgb[] = {"0", "64", "65", "-1"};
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::string kind = text.substr(0, colon);
  const std::string value = text.substr(colon + 1);
  if (kind == "yuy2") {
    for (const char* v : kYuy2) {
      if (value == v) {
        *s = {"yuy2method", value};
        return true;
      }
    }
  } else if (kind == "rgb") {
    for (const char* v : kRgb) {
      if (value == v) {
        *s = {"rgbmethod", value};
        return true;
      }
    }
  }
  return false;
}

void ThreadSettings(const std::string& threads, std::vector<Setting>* settings) {
  settings->push_back({"multi_mode", threads == "1" ? "0" : "1"});
  settings->push_back({"compress_num", threads == "1" || threads == "auto" ? "0" : threads});
}

void PrintStats(const char* verb, const std::string& out, const Stats& s) {
  const double mb = double(s.raw_bytes) / 1e6;
  std::printf("%s: %d frames, %llu -> %llu bytes (%.1f%%), %.1f MB/s in the codec\n", out.c_str(),
              s.frames, (unsigned long long)(verb[0] == 'c' ? s.raw_bytes : s.coded_bytes),
              (unsigned long long)(verb[0] == 'c' ? s.coded_bytes : s.raw_bytes),
              s.raw_bytes ? 100.0 * double(s.coded_bytes) / double(s.raw_bytes) : 0.0,
              s.seconds > 0 ? mb / s.seconds : 0.0);
}

// "auto", "on" or "off".
bool ParseFields(const std::string& text, FieldChoice* fields) {
  if (text == "auto") *fields = FieldChoice::kAuto;
  else if (text == "on") *fields = FieldChoice::kOn;
  else if (text == "off") *fields = FieldChoice::kOff;
  else return false;
  return true;
}

// A frame count of 1 or more.
bool ParseFrames(const std::string& text, long* frames) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || n < 1) return false;
  *frames = n;
  return true;
}

int Compress(const std::vector<std::string>& args) {
  std::vector<Setting> settings;
  TuneOptions tune;
  bool rgba = false;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--method" || a == "--threads") {
      if (i + 1 == args.size()) return Usage((a + " needs a value").c_str());
      const std::string& v = args[++i];
      if (a == "--method") {
        Setting s;
        if (!ParseMethod(v, &s)) return Usage(("unknown method " + v).c_str());
        settings.push_back(s);
      } else {
        if (!ValidThreads(v)) return Usage(("bad thread count " + v).c_str());
        ThreadSettings(v, &settings);
      }
    } else if (a == "--fields" || a == "--tune-frames") {
      if (i + 1 == args.size()) return Usage((a + " needs a value").c_str());
      const std::string& v = args[++i];
      if (a == "--fields" && !ParseFields(v, &tune.fields)) return Usage(("bad field choice " + v).c_str());
      if (a == "--tune-frames") {
        if (!ParseFrames(v, &tune.tune_frames)) return Usage(("bad frame count " + v).c_str());
        tune.tune = true;
      }
    } else if (a == "--tune") {
      tune.tune = true;
    } else if (a == "--rgba") {
      rgba = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage(("unknown option " + a).c_str());
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) return Usage("compress takes an input and an output file");
  if (rgba) settings.push_back({"enable_rgba", "1"});
  std::string error;
  PrivateSettings private_settings;
  if (!settings.empty()) {
    if (!private_settings.Create(true, &error)) return Fail(error);
    for (const Setting& s : settings) {
      if (!private_settings.Set("general", s.key.c_str(), s.value, &error)) return Fail(error);
    }
  }
  std::vector<uint8_t> record;
  std::string summary;
  if (!PlanStream(files[0], rgba, tune, &record, &summary, &error)) return Fail(error);
  std::printf("%s: %s\n", files[1].c_str(), summary.c_str());
  Stats stats;
  if (!CompressFile(files[0], files[1], rgba, &stats, &error, record)) return Fail(error);
  PrintStats("compress", files[1], stats);
  return 0;
}

int Decompress(const std::vector<std::string>& args) {
  OutputFormat format = OutputFormat::kProposed;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--format") {
      if (i + 1 == args.size()) return Usage("--format needs a value");
      const std::string& v = args[++i];
      if (v == "yuy2") {
        format = OutputFormat::kYUY2;
      } else if (v == "rgb24") {
        format = OutputFormat::kRGB24;
      } else if (v == "rgb32") {
        format = OutputFormat::kRGB32;
      } else {
        return Usage(("unknown format " + v).c_str());
      }
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage(("unknown option " + a).c_str());
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) return Usage("decompress takes an input and an output file");
  Stats stats;
  std::string error;
  if (!DecompressFile(files[0], files[1], format, &stats, &error)) return Fail(error);
  PrintStats("decompress", files[1], stats);
  return 0;
}

int Info(const std::vector<std::string>& args) {
  if (args.empty()) return Usage("info takes one or more files");
  int status = 0;
  for (const std::string& file : args) {
    std::string text, error;
    if (DescribeFile(file, &text, &error)) {
      std::fputs(text.c_str(), stdout);
    } else {
      status = Fail(error);
    }
  }
  return status;
}

int Selftest(const std::vector<std::string>& args) {
  std::string threads = "1";
  std::vector<std::string> samples;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--threads") {
      if (i + 1 == args.size()) return Usage("--threads needs a value");
      threads = args[++i];
      if (!ValidThreads(threads)) return Usage(("bad thread count " + threads).c_str());
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage(("unknown option " + a).c_str());
    } else {
      samples.push_back(a);
    }
  }
  if (samples.empty()) samples = DefaultSamples();
  return RunSelftest(samples, threads);
}

int Run(int argc, char** argv) {
  if (argc < 2) return Usage(nullptr);
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "compress") return Compress(args);
  if (command == "decompress") return Decompress(args);
  if (command == "info") return Info(args);
  if (command == "selftest") return Selftest(args);
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  return Usage(("unknown command " + command).c_str());
}

}  // namespace

int Main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
}

}  // namespace orvx
