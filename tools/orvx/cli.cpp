// The orvx command line: one table of options per command, parsed with
// getopt_long (--opt=value, --opt value, -f, "--" ends the options), and the
// help of each command written from its table.

#include <getopt.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "tools/orvx/commands.h"
#include "tools/orvx/describe.h"
#include "tools/orvx/output_file.h"
#include "tools/orvx/private_settings.h"
#include "tools/orvx/selftest.h"
#include "tools/orvx/tune.h"

#ifndef ORVX_VERSION
#define ORVX_VERSION "unknown"
#endif

namespace orvx {
namespace {

// Goes to stdout when help was asked for and to stderr after a usage mistake. Its list of commands
// is written by hand, so a command added to kCommands needs its line here too; "help" is not in
// that table, as Run handles it itself.
constexpr char kSummary[] =
    "usage: orvx COMMAND [OPTIONS] FILE...\n"
    "\n"
    "  compress IN OUT      code the video of an AVI, y4m or raw file as ORVX\n"
    "  decompress IN OUT    write the frames of an ORVX file uncompressed (AVI or y4m)\n"
    "  verify FILE...       decode and check every frame and report damaged ones\n"
    "  info FILE...         describe every stream of AVI files\n"
    "  selftest [CLIP...]   round trips of every method on the bundled samples\n"
    "  help [COMMAND]       the options of a command (or of all)\n"
    "\n"
    "Options and file names may come in any order, also before the command;\n"
    "\"--\" ends the options (for a file whose name begins with '-'), and a long\n"
    "option may be shortened to any unambiguous beginning (--keep for\n"
    "--keep-partial). \"-\" stands for standard input or output.\n"
    "'orvx help COMMAND' or 'orvx COMMAND --help' lists the options of a command;\n"
    "'orvx --version' (-V) prints the version.\n";

// One option of a command. `apply` receives the value ("" for a flag) and
// returns false with a message for a value it does not take.
struct Option {
  // Without the leading dashes: Parse hands this pointer to getopt_long, and PrintHelp and the
  // messages add "--".
  const char* name;
  char short_name;         // 0: long form only
  const char* value_name;  // null: a flag
  // PrintHelp folds runs of spaces and newlines into single spaces, so the layout inside the
  // string does not reach the output.
  const char* help;
  std::function<bool(const std::string& value, std::string* problem)> apply;
};

// What Parse and PrintHelp need of a command. The callbacks in `options` capture locals of the
// command function by reference or pointer, so a Command must not outlive the function that builds
// it.
struct Command {
  const char* name;
  const char* synopsis;
  const char* description;
  std::vector<Option> options;
};

// Writes the table as two columns: 2 spaces, the option padded to 30, a space, then help text of
// up to 67 columns, which makes 100. -h and -V come last from fixed lines, because Parse adds them
// to every command and no table lists them.
void PrintHelp(const Command& c, FILE* to) {
  std::fprintf(to, "usage: orvx %s %s\n\n%s\n\noptions:\n", c.name, c.synopsis, c.description);
  for (const Option& o : c.options) {
    std::string left = o.short_name ? std::string("-") + o.short_name + ", " : "    ";
    left += std::string("--") + o.name;
    if (o.value_name) left += std::string("=") + o.value_name;
    // The help text wrapped at words to the 100 columns of the rest.
    std::string line;
    bool first = true;
    // Prints one output line. Only the first carries the option's name; the later ones leave that
    // column blank.
    auto flush = [&] {
      std::fprintf(to, "  %-30s %s\n", first ? left.c_str() : "", line.c_str());
      line.clear();
      first = false;
    };
    for (const char* p = o.help; *p;) {
      while (*p == ' ' || *p == '\n') ++p;
      const char* end = p;
      while (*end && *end != ' ' && *end != '\n') ++end;
      if (end == p) break;
      // The 1 is the space before the word. With 60 characters in the line a word of 6 still fits
      // (67), one of 7 (68) starts a new line. A word longer than 67 is not split but gets a line
      // of its own.
      if (!line.empty() && line.size() + 1 + size_t(end - p) > 67) flush();
      if (!line.empty()) line += ' ';
      line.append(p, end);
      p = end;
    }
    // The test of `first` prints an option whose help is empty, which would otherwise vanish from
    // the list.
    if (!line.empty() || first) flush();
  }
  std::fprintf(to, "  %-30s %s\n", "-h, --help", "this help");
  std::fprintf(to, "  %-30s %s\n", "-V, --version", "the version of orvx");
}

// Parses args (args[0] is the command's name) against the command's table;
// the remaining operands go to *operands. 0 to go on, else the exit code
// (-1: help or version printed, exit 0).
//
// GNU conventions: options and operands in any order, "--" ends the
// options, long options may be shortened to any unambiguous prefix. The
// scan returns operands in place ('-' leading the short options), so that
// they keep their order whatever POSIXLY_CORRECT says.
int Parse(const Command& c, std::vector<std::string> args, std::vector<std::string>* operands) {
  std::vector<option> longs;
  std::string shorts = "-:hV";  // '-': operands in order; ':': a missing value reported as ':'
  for (const Option& o : c.options) {
    // An option without a short form gets 256 plus its index, beyond any character and beyond the
    // codes 1, '?' and ':' that getopt_long returns itself: --rgba, at index 1 of compress, is
    // 257. The index comes from the address of `o`, so the loop has to go by reference.
    longs.push_back({o.name, o.value_name ? required_argument : no_argument, nullptr,
                     o.short_name ? o.short_name : 256 + int(&o - c.options.data())});
    if (o.short_name) {
      shorts += o.short_name;
      if (o.value_name) shorts += ':';
    }
  }
  longs.push_back({"help", no_argument, nullptr, 'h'});
  longs.push_back({"version", no_argument, nullptr, 'V'});
  longs.push_back({nullptr, 0, nullptr, 0});
  // getopt_long wants char* arguments; these point into `args`, the by-value copy, which must not
  // change size or content until the scan is over.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  optind = 0;  // a fresh scan (GNU), so that Main can run more than once
  // Silences getopt's own messages; the '?' and ':' branch below words them with the command's
  // name.
  opterr = 0;
  const std::string who = std::string("orvx ") + c.name;
  for (;;) {
    int index = -1;
    const int r = getopt_long(int(args.size()), argv.data(), shorts.c_str(), longs.data(), &index);
    if (r == -1) break;
    if (r == 1) {
      operands->push_back(optarg);
      continue;
    }
    // Acts at once, so options after -h are not looked at, while those before it have already been
    // applied or refused.
    if (r == 'h') {
      PrintHelp(c, stdout);
      return -1;
    }
    if (r == 'V') {
      std::printf("orvx %s\n", ORVX_VERSION);
      return -1;
    }
    if (r == '?' || r == ':') {
      // The option as given: a long one from the argument just scanned
      // (when that argument names it), a short one from optopt.
      const std::string scanned =
          optind > 0 && optind <= int(args.size()) ? argv[size_t(optind - 1)] : "";
      // The name without dashes and without "=value": "--quiet=1" gives "quiet". Without a '=' the
      // count npos - 2 runs past the end and substr takes the rest.
      const std::string given =
          scanned.rfind("--", 0) == 0 ? scanned.substr(2, scanned.find('=') - 2) : "";
      // The long options that `given` may be short for, to tell an unknown name from an ambiguous
      // one, as getopt_long returns '?' for both.
      std::vector<const option*> matches;
      for (const option& l : longs) {
        if (l.name && !given.empty() && std::strncmp(l.name, given.c_str(), given.size()) == 0)
          matches.push_back(&l);
      }
      // optopt is 0 for an unknown or ambiguous long name, and otherwise the code of the option at
      // fault. The comparison with the match is for a letter inside a cluster: in "--quiet -xq"
      // getopt stops at x with optind still on "-xq", so `scanned` is "--quiet", but its code 'q'
      // is not 'x' and the message names -x.
      const bool is_long = !given.empty() && (optopt == 0 || optopt >= 256 ||
                                              (matches.size() == 1 && matches[0]->val == optopt));
      const std::string arg = is_long ? "--" + given : std::string("-") + char(optopt);
      // The order matters: a missing value is told by ':' alone, then several matches mean
      // ambiguity, and a single match with optopt set means a value given to a flag, as in
      // --quiet=1.
      const char* what = r == ':'                                   ? "missing value for"
                         : is_long && matches.size() > 1            ? "ambiguous option"
                         : is_long && matches.size() == 1 && optopt ? "no value is taken by"
                                                                    : "unknown option";
      std::string candidates;
      if (is_long && matches.size() > 1) {
        for (const option* m : matches)
          candidates += std::string(candidates.empty() ? " (" : ", ") + "--" + m->name;
        candidates += ")";
      }
      std::fprintf(stderr, "%s: %s %s%s\n(see 'orvx %s --help')\n", who.c_str(), what, arg.c_str(),
                   candidates.c_str(), c.name);
      return 2;
    }
    const Option* o = nullptr;
    for (const Option& x : c.options) {
      // Undoes the coding of `longs`: the short letter if there is one, else 256 plus the index.
      // The test of short_name keeps its 0, meaning none, from being compared.
      if ((x.short_name && r == x.short_name) || r == 256 + int(&x - c.options.data())) o = &x;
    }
    if (!o) return 2;
    std::string problem;
    // optarg is null for a flag, and a std::string cannot be made from null, so flags get "". A
    // refused value ends the parse at once with 2.
    if (!o->apply(optarg ? optarg : "", &problem)) {
      std::fprintf(stderr, "%s: --%s: %s\n(see 'orvx %s --help')\n", who.c_str(), o->name,
                   problem.c_str(), c.name);
      return 2;
    }
  }
  // What follows "--" is all operands.
  for (int i = optind; i < int(args.size()); ++i) operands->push_back(argv[size_t(i)]);
  return 0;
}

// The common end of a usage mistake: exit code 2, as against 1 from Fail for a run that went
// wrong.
int Usage(const char* command, const std::string& problem) {
  std::fprintf(stderr, "orvx %s: %s\n(see 'orvx %s --help')\n", command, problem.c_str(), command);
  return 2;
}

// True when `name` ends in `ext` ("".y4m"), in any case.
bool EndsWith(const std::string& name, const char* ext) {
  // Only the last n characters are compared, after a length test that keeps the pointer from going
  // before the start: "CLIP.Y4M" matches ".y4m", "4m" does not.
  const size_t n = std::strlen(ext);
  return name.size() >= n && strncasecmp(name.c_str() + name.size() - n, ext, n) == 0;
}

// The input and output names of a command, checked before any work: an
// empty name would be refused only when the output is put in place, after
// the whole run.
int CheckNames(const char* command, const std::vector<std::string>& files) {
  // Index 0 is the input and any other the output, so the list must be in the order of the command
  // line. Returns 0 to go on or Usage's 2.
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].empty()) {
      return Usage(command, std::string(i == 0 ? "the input" : "the output") +
                                " file name is empty");
    }
  }
  return 0;
}

// The operands as given, for a message about their number.
std::string Given(const std::vector<std::string>& files) {
  if (files.empty()) return " (none given)";
  std::string text = " (given:";
  for (const std::string& f : files) text += " " + (f.empty() ? std::string("\"\"") : f);
  return text + ")";
}

int Fail(const std::string& error) {
  std::fprintf(stderr, "orvx: %s\n", error.c_str());
  return 1;
}

// A key and value that Compress collects while parsing and writes under "general" once the options
// have been checked against the input.
struct Setting {
  std::string key;
  std::string value;
};

// Method names and the codes of the settings file.
struct MethodName {
  const char* name;
  const char* key;
  const char* value;
};
// The two keys are independent settings, which is why -m may be given once for each: to-yuy2 sets
// rgbmethod and leaves yuy2method to a second -m.
constexpr MethodName kMethods[] = {
    {"left", "yuy2method", "0"},       {"gradient", "yuy2method", "1"},
    {"median", "yuy2method", "2"},     {"rgb-left", "rgbmethod", "0"},
    {"rgb-left-g", "rgbmethod", "64"}, {"rgb-gradient-g", "rgbmethod", "65"},
    {"to-yuy2", "rgbmethod", "-1"},
};

// A method name, or "yuy2:N" / "rgb:N" with the numeric code.
bool ParseMethod(const std::string& text, Setting* s) {
  for (const MethodName& m : kMethods) {
    // Built from the key and code of each row, so a number is taken only if the table has it:
    // "yuy2:2" is median and "rgb:-1" is to-yuy2, while "yuy2:3" is refused.
    const std::string numeric = std::string(m.key[0] == 'y' ? "yuy2:" : "rgb:") + m.value;
    if (text == m.name || text == numeric) {
      *s = {m.key, m.value};
      return true;
    }
  }
  return false;
}

// "1" to "32" or "auto".
bool ParseThreads(const std::string& text, int* threads) {
  // Auto is passed on as 0, which no number can give, as 0 itself is refused below.
  if (text == "auto") {
    *threads = 0;
    return true;
  }
  // Digits only and at most two of them, so std::stoi can neither throw nor overflow. "08" is 8;
  // "+4" fails here, "00" and "33" at the range test.
  if (text.empty() || text.size() > 2 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const int n = std::stoi(text);
  if (n < 1 || n > 32) return false;
  *threads = n;
  return true;
}

// Turns the count of ParseThreads into two settings: 1 gives multi_mode 0 and compress_num 0, auto
// (0) gives 1 and 0, and 8 gives 1 and 8.
void ThreadSettings(int threads, std::vector<Setting>* settings) {
  settings->push_back({"multi_mode", threads == 1 ? "0" : "1"});
  settings->push_back({"compress_num", threads <= 1 ? "0" : std::to_string(threads)});
}

// Takes up to 15 digits, hence at most 999999999999999: std::stoull cannot overflow, and the value
// still fits the int64_t that --frames casts it to. Signs, blanks and an empty text are refused,
// and *value is then left as it was.
bool ParseCount(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 15 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *value = std::stoull(text);
  return true;
}

// The options every writing command shares.
void AddRunOptions(std::vector<Option>* options, RunOptions* run) {
  // The callbacks keep the pointer `run`, so it must stay valid until Parse is done. `return
  // run->force = true` both sets the flag and reports success.
  options->push_back({"force", 'f', nullptr, "replace an existing output file",
                      [run](const std::string&, std::string*) { return run->force = true; }});
  options->push_back({"keep-partial", 0, nullptr,
                      "when stopped (Ctrl-C, SIGTERM) or by damaged input, keep a valid file of\n"
                      "                                 the frames done (the default for an AVI "
                      "input that was cut short)",
                      [run](const std::string&, std::string*) {
                        // Records that the user chose, so that an explicit answer can be told from
                        // the default. Of --keep-partial and --no-keep-partial the last one given
                        // wins.
                        run->keep_partial_given = true;
                        return run->keep_partial = true;
                      }});
  options->push_back({"no-keep-partial", 0, nullptr,
                      "a stopped or failed run leaves nothing, also for an input cut short",
                      [run](const std::string&, std::string*) {
                        run->keep_partial_given = true;
                        run->keep_partial = false;
                        return true;
                      }});
  options->push_back(
      {"on-damage", 0, "WHAT",
       "a damaged chunk of an AVI input: skip (the default: a frame becomes a\n"
       "                                 dropped frame, PCM audio silence, so the time is kept), "
       "repeat\n"
       "                                 (the picture before in a frame's place) or stop; a run "
       "that\n"
       "                                 skipped exits with 1 and keeps its file",
       [run](const std::string& v, std::string* p) {
         if (v == "skip") {
           run->on_damage = RunOptions::OnDamage::kSkip;
         } else if (v == "repeat") {
           run->on_damage = RunOptions::OnDamage::kRepeat;
         } else if (v == "stop") {
           run->on_damage = RunOptions::OnDamage::kStop;
         } else {
           *p = "--on-damage takes skip, repeat or stop, not " + v;
           return false;
         }
         return true;
       }});
  options->push_back({"quiet", 'q', nullptr, "no progress line and no summary",
                      [run](const std::string&, std::string*) { return run->quiet = true; }});
  options->push_back(
      {"start", 0, "N",
       "begin with frame N (counted from 0); the other streams are cut to the same time",
       [run](const std::string& v, std::string* p) {
         if (ParseCount(v, &run->start)) return true;
         *p = "not a frame number: " + v;
         return false;
       }});
  options->push_back(
      {"frames", 0, "N", "take at most N frames", [run](const std::string& v, std::string* p) {
         uint64_t n = 0;
         if (!ParseCount(v, &n)) {
           *p = "not a frame count: " + v;
           return false;
         }
         if (n == 0) {
           *p = "--frames 0 would give a file without frames; give 1 or more";
           return false;
         }
         run->frames = int64_t(n);
         return true;
       }});
}

// The percentage is coded over raw in both directions: 1000000 raw and 400000 coded bytes print
// 40.0% for compress and for decompress, though the two byte counts swap sides. Frames per second
// come from the loop's time, MB/s from the codec's own time, and a zero divisor prints 0.0.
void PrintSummary(const std::string& out, const RunOptions& run, const Stats& s, bool compress) {
  if (run.quiet) return;
  // With OUT "-" the file itself goes to stdout, so the summary must not.
  FILE* to = out == "-" ? stderr : stdout;
  const uint64_t in_bytes = compress ? s.raw_bytes : s.coded_bytes;
  const uint64_t out_bytes = compress ? s.coded_bytes : s.raw_bytes;
  std::fprintf(to,
               "%s: %d frames, %llu -> %llu bytes (%.1f%%) in %.2f s (%.1f frames/s, %.1f MB/s in "
               "the codec)\n",
               out.c_str(), s.frames, (unsigned long long)in_bytes, (unsigned long long)out_bytes,
               s.raw_bytes ? 100.0 * double(s.coded_bytes) / double(s.raw_bytes) : 0.0,
               s.wall_seconds, s.loop_seconds > 0 ? double(s.loop_frames) / s.loop_seconds : 0.0,
               s.seconds > 0 ? double(s.raw_bytes) / 1e6 / s.seconds : 0.0);
}

// The exit code and message of a run that did not succeed.
int RunFailed(const std::string& out, const Stats& s, const std::string& error) {
  // A stop by signal comes first and leaves `error` unprinted. The code follows the shell's
  // convention: SIGINT (2) gives 130, SIGTERM (15) gives 143.
  if (s.stop_signal) {
    std::fprintf(stderr, "orvx: stopped by signal %d after %d frames; %s\n", s.stop_signal,
                 s.frames, s.kept ? (out + " holds them").c_str() : "nothing was written");
    return 128 + s.stop_signal;
  }
  Fail(error);
  if (s.not_replaced) {
    std::fprintf(stderr,
                 "orvx: %s exists and was not replaced; --keep-partial replaces it with the "
                 "frames that can be read\n",
                 out.c_str());
  }
  if (s.kept) {
    std::fprintf(stderr, "orvx: %s holds the %d frames %s\n", out.c_str(), s.frames,
                 s.salvaged ? "that could be read" : "before the failure");
  }
  return 1;
}

// Goes from cheap to costly: parse, refuse options that do not fit, put the settings in a private
// file, try the output, make the first pass, and only then code, so that a mistaken command fails
// early. Usage mistakes return 2, failures 1, a stop by signal 128 plus its number.
int Compress(const std::vector<std::string>& args) {
  std::vector<Setting> settings;
  TuneOptions tune;
  bool rgba = false;
  RunOptions run;
  RawFormat raw;
  bool have_size = false, have_pix_fmt = false, have_rate = false;
  std::string yuy2_method, rgb_method;  // as given
  bool to_yuy2 = false;
  Command c{"compress",
            "[OPTIONS] IN OUT",
            "Codes the first video stream of IN (an AVI file with YUY2, UYVY, RGB24 or RGB32\n"
            "frames, a YUV4MPEG2 4:2:2 stream, or raw frames given --size and --pix-fmt) as\n"
            "ORVX into the AVI file OUT; the other streams of an AVI file are copied\n"
            "unchanged (cut to the same time with --start/--frames). Settings not given\n"
            "here come from the codec's settings file ($ORVALIX_INI), which is never\n"
            "modified. To a pipe (OUT \"-\") the file is streamed as one RIFF of at most\n"
            "4 GB, whose headers count the frames only when that is known in advance (an\n"
            "AVI input, a y4m or raw file; not a pipe): write to a file for more.",
            {}};
  c.options = {
      {"method", 'm', "NAME",
       "left, gradient, median (YUY2/UYVY input); rgb-left, rgb-left-g,\n"
       "                                 rgb-gradient-g, to-yuy2 (RGB input; to-yuy2 is lossy);\n"
       "                                 or yuy2:N / rgb:N with the numeric code",
       [&](const std::string& v, std::string* p) {
         Setting s;
         if (!ParseMethod(v, &s)) {
           *p = "unknown method " + v;
           return false;
         }
         settings.push_back(s);
         (s.key[0] == 'y' ? yuy2_method : rgb_method) = v;
         // Follows the last RGB method, so -m to-yuy2 -m rgb-left leaves it false; a YUY2 method
         // does not touch it.
         if (s.key[0] != 'y') to_yuy2 = s.value == "-1";
         return true;
       }},
      {"rgba", 0, nullptr, "keep the alpha channel of RGB32 input (else it is dropped)",
       [&](const std::string&, std::string*) { return rgba = true; }},
      {"threads", 't', "N", "1 to 32 strips coded in parallel, or auto (one per processor)",
       [&](const std::string& v, std::string* p) {
         int n = 0;
         if (!ParseThreads(v, &n)) {
           *p = "not a thread count from 1 to 32 or auto: " + v;
           return false;
         }
         ThreadSettings(n, &settings);
         return true;
       }},
      {"size", 's', "WxH", "raw input frames of this size",
       [&](const std::string& v, std::string* p) {
         if (ParseSize(v, &raw.width, &raw.height)) return have_size = true;
         *p = "not a frame size WxH: " + v;
         return false;
       }},
      {"pix-fmt", 'p', "FMT", "raw input pixel format: yuy2, uyvy, bgr24, bgra (rows top first)",
       [&](const std::string& v, std::string* p) {
         if (ParsePixelFormat(v, &raw.kind)) return have_pix_fmt = true;
         *p = "not a pixel format (yuy2, uyvy, bgr24, bgra): " + v;
         return false;
       }},
      {"fields", 0, "auto|on|off",
       "gradient and median predict from the line two above (on) or one above\n"
       "                                 (off); auto (the default) measures both on frames\n"
       "                                 spread over the range (flat ones passed over) and keeps\n"
       "                                 the smaller (y4m: as its header says)",
       [&](const std::string& v, std::string* p) {
         if (v == "auto") {
           tune.fields = FieldChoice::kAuto;
         } else if (v == "on") {
           tune.fields = FieldChoice::kOn;
         } else if (v == "off") {
           tune.fields = FieldChoice::kOff;
         } else {
           *p = "not auto, on or off: " + v;
           return false;
         }
         return true;
       }},
      {"tables", 0, "auto|builtin|fitted",
       "code tables: fitted to the footage in a first pass, the codec's\n"
       "                                 built-in set, or auto (the default): fitted when a probe\n"
       "                                 of frames spread over the range shows they save 2 %\n"
       "                                 (input on a pipe, read once: built-in)",
       [&](const std::string& v, std::string* p) {
         if (v == "auto") {
           tune.tables = TableChoice::kAuto;
         } else if (v == "builtin") {
           tune.tables = TableChoice::kBuiltin;
         } else if (v == "fitted") {
           tune.tables = TableChoice::kFitted;
         } else {
           *p = "not auto, builtin or fitted: " + v;
           return false;
         }
         return true;
       }},
      {"tune", 0, nullptr, "fit the code tables to the footage in a first pass (--tables fitted)",
       [&](const std::string&, std::string*) {
         tune.tables = TableChoice::kFitted;
         return true;
       }},
      {"tune-frames", 0, "N", "fit the tables on the first N frames (implies --tune)",
       [&](const std::string& v, std::string* p) {
         uint64_t n = 0;
         if (!ParseCount(v, &n) || n < 1) {
           *p = "not a frame count of 1 or more: " + v;
           return false;
         }
         tune.tune_frames = long(n);
         tune.tables = TableChoice::kFitted;
         return true;
       }},
      {"rate", 'r', "RATE",
       "frame rate of raw input (default 25): N, N/D or a decimal (29.97 is 30000/1001, 12.5 is "
       "25/2)",
       [&](const std::string& v, std::string* p) {
         if (ParseRate(v, &raw.rate, &raw.scale)) return have_rate = true;
         *p = "not a frame rate: " + v;
         return false;
       }},
  };
  AddRunOptions(&c.options, &run);
  std::vector<std::string> files;
  std::vector<std::string> argv = args;
  argv.insert(argv.begin(), "compress");
  // Parse's -1 means that help or the version was printed, which is a success here.
  if (const int r = Parse(c, argv, &files)) return r < 0 ? 0 : r;
  if (files.size() != 2)
    return Usage("compress", "takes an input and an output file" + Given(files));
  if (const int r = CheckNames("compress", files)) return r;
  TellLeftovers(files[1], run.force);
  if (EndsWith(files[1], ".y4m")) {
    return Usage("compress", "writes an ORVX AVI file, and " + files[1] +
                                 " ends in .y4m (decompress writes y4m)");
  }
  // Neither or both: with the two flags equal, have_size alone stands for raw input from here on.
  if (have_size != have_pix_fmt)
    return Usage("compress", "raw input needs both --size and --pix-fmt");
  if (!have_size) raw.width = 0;
  if (have_rate && !have_size) {
    return Usage("compress", "--rate is for raw frames (with --size and --pix-fmt); an AVI or "
                             "y4m input gives its own rate");
  }
  std::string error;
  // Options that do not fit the input are refused (with what fits) before
  // any work, not silently left unused.
  if (!yuy2_method.empty() || !rgb_method.empty() || rgba) {
    Layout input;
    if (!InputLayout(files[0], raw, &input, &error)) return Fail(error);
    const bool yuv = input.kind == PixelKind::kYUY2 || input.kind == PixelKind::kUYVY;
    const char* kind = KindName(input.kind);
    const std::string in_name = files[0] == "-" ? "the input" : files[0];
    if (rgba && input.kind != PixelKind::kRGB32) {
      return Usage("compress", std::string("--rgba keeps the alpha of RGB32 input; ") +
                                   in_name + " is " + kind);
    }
    if (yuv && !rgb_method.empty()) {
      return Usage("compress", "-m " + rgb_method + " is a method for RGB input; " + in_name +
                                   " is " + kind + ": left, gradient or median");
    }
    // With the test above passed, rgba implies RGB32 input. Both ways to YUY2 are refused, and the
    // RGB one is named first when both were given: -m to-yuy2 -m median reports to-yuy2.
    if (!yuv && rgba && (to_yuy2 || !yuy2_method.empty())) {
      return Usage("compress", "-m " + (to_yuy2 ? rgb_method : yuy2_method) +
                                   " does not apply to RGBA (--rgba): rgb-left, rgb-left-g or "
                                   "rgb-gradient-g");
    }
    // A YUY2 method on RGB input makes sense only after the conversion: -m median alone is
    // refused, -m to-yuy2 -m median goes through. The order of the two does not matter, as the
    // check runs after the whole parse.
    if (!yuv && !yuy2_method.empty() && !to_yuy2) {
      return Usage("compress", "-m " + yuy2_method + " is a method for YUY2 input; " + in_name +
                                   " is " + kind +
                                   ": rgb-left, rgb-left-g, rgb-gradient-g, or to-yuy2 "
                                   "with it (-m to-yuy2 -m " + yuy2_method + ")");
    }
    if (to_yuy2 && (input.width & 1)) {
      return Usage("compress", "-m to-yuy2 codes pixel pairs and needs an even width; " +
                                   in_name + " is " + std::to_string(input.width) +
                                   " wide: rgb-left, rgb-left-g or rgb-gradient-g");
    }
  }
  if (rgba) settings.push_back({"enable_rgba", "1"});
  PrivateSettings private_settings;
  if (!settings.empty()) {
    // A failure here ends the run, because the options the user gave would otherwise have no
    // effect; the attempt further down, for a setting the user did not ask for, may fail without
    // ending it.
    if (!private_settings.Create(true, &error)) return Fail(error);
    for (const Setting& s : settings) {
      if (!private_settings.Set("general", s.key.c_str(), s.value, &error)) return Fail(error);
    }
  }
  // Installed before the first long step, so that a stop during the pass over the footage can be
  // told from a failure by StopSignal below.
  InstallStopHandlers();
  // The output is checked before the pass over the footage, which takes
  // long for a day of captures: an output that exists (without -f) or cannot
  // be created is refused at once. Only a file is tried this way (a FIFO
  // opened and closed would end its reader).
  struct stat target {};
  // A stat that fails counts as a file still to be made and is tried as well; a FIFO or device
  // that exists is left alone.
  if (files[1] != "-" && (stat(files[1].c_str(), &target) != 0 || S_ISREG(target.st_mode))) {
    OutputFile probe;
    if (!probe.Open(files[1], run.force, {files[0]}, &error)) return Fail(files[1] + ": " + error);
    probe.Abandon();
  }
  // The first pass over the footage reads a file (AVI, y4m or raw frames);
  // a pipe is read once, so it keeps the codec's tables, and auto follows
  // the y4m header.
  std::vector<uint8_t> record;
  // The pass is given the same range of frames that is coded, as --start and --frames may leave
  // out most of the file.
  tune.start = run.start;
  tune.frames = run.frames;
  if (ReadableTwice(files[0], raw)) {
    std::string summary;
    if (!PlanStream(files[0], raw, rgba, tune, &record, &summary, &error)) {
      // A stop and a failure both come back as false; only StopSignal tells them apart.
      if (!StopSignal()) return Fail(error);
      std::fprintf(stderr, "orvx: stopped by signal %d before coding; nothing was written\n",
                   StopSignal());
      return 128 + StopSignal();
    }
    if (!run.quiet)
      std::fprintf(files[1] == "-" ? stderr : stdout, "%s: %s\n", files[1].c_str(),
                   summary.c_str());
  } else if (tune.tables == TableChoice::kFitted) {
    return Usage("compress",
                 "fitted tables read the frames twice: they need a file as input (AVI, y4m or "
                 "raw frames), not a pipe");
  }
  // The room the codec announces for a frame (3 bytes a pixel for YUY2) is
  // less than a frame of noise takes (up to 4.8): one such frame (static
  // between takes of a tape) would end the run. The run asks for the room
  // of the worst case instead; the stream is the same. (The pass above
  // keeps fitted tables within the announced room, as any host has it.)
  // Without a private settings file ($TMPDIR not writable) it stays.
  if (!private_settings.path().empty() || private_settings.Create(true, &error)) {
    // The private file exists either from the options above or from the call in the condition, so
    // this setting is written even when the user gave none.
    if (!private_settings.Set("debug", "full_size_buffer", "1", &error)) return Fail(error);
  }
  Stats stats;
  if (!CompressFile(files[0], files[1], rgba, raw, run, &stats, &error, record, tune.fields)) {
    return RunFailed(files[1], stats, error);
  }
  PrintSummary(files[1], run, stats, true);
  return 0;
}

// Simpler than Compress, as it writes no settings and makes no first pass: parse, settle the
// format against the output's name, then DecompressFile does the work.
int Decompress(const std::vector<std::string>& args) {
  OutputFormat format = OutputFormat::kProposed;
  bool format_given = false;
  std::string format_name;
  RunOptions run;
  Command c{"decompress",
            "[OPTIONS] IN OUT",
            "Writes the frames of the first video stream of IN (ORVX, or plain YUY2/UYVY\n"
            "converted to RGB) uncompressed into OUT: an AVI file in the format the codec\n"
            "proposes or the one asked for, with the other streams copied, or YUV4MPEG2\n"
            "4:2:2 (--format y4m, or an OUT ending in .y4m) for YUY2-coded streams.",
            {}};
  c.options = {
      {"format", 'F', "FMT", "yuy2, rgb24, rgb32 (AVI) or y4m",
       [&](const std::string& v, std::string* p) {
         format_given = true;
         format_name = v;
         if (v == "yuy2") {
           format = OutputFormat::kYUY2;
         } else if (v == "rgb24") {
           format = OutputFormat::kRGB24;
         } else if (v == "rgb32") {
           format = OutputFormat::kRGB32;
         } else if (v == "y4m") {
           format = OutputFormat::kY4m;
         } else {
           *p = "unknown format " + v + " (yuy2, rgb24, rgb32, y4m)";
           return false;
         }
         return true;
       }},
  };
  AddRunOptions(&c.options, &run);
  std::vector<std::string> files;
  std::vector<std::string> argv = args;
  argv.insert(argv.begin(), "decompress");
  if (const int r = Parse(c, argv, &files)) return r < 0 ? 0 : r;
  if (files.size() != 2)
    return Usage("decompress", "takes an input and an output file" + Given(files));
  if (const int r = CheckNames("decompress", files)) return r;
  TellLeftovers(files[1], run.force);
  const std::string& out = files[1];
  // Without --format the ending .y4m decides alone, while --format rgb24 with out.y4m is refused.
  // The reverse, --format y4m with another ending, is accepted.
  if (!format_given && EndsWith(out, ".y4m")) {
    format = OutputFormat::kY4m;
  } else if (format != OutputFormat::kY4m && EndsWith(out, ".y4m")) {
    return Usage("decompress", "--format " + format_name + " writes an AVI file, and " + out +
                                   " ends in .y4m (--format y4m writes y4m)");
  }
  InstallStopHandlers();
  Stats stats;
  std::string error;
  if (!DecompressFile(files[0], out, format, run, &stats, &error)) {
    return RunFailed(out, stats, error);
  }
  PrintSummary(out, run, stats, false);
  return 0;
}

// Goes on to the next file after a damaged one, and `status` keeps the 1 of an earlier failure
// when later files are good. Only a stop by signal leaves the rest of the list undone.
int Verify(const std::vector<std::string>& args) {
  bool hashes = false, quiet = false;
  Command c{"verify",
            "[OPTIONS] FILE...",
            "Decodes every frame of each ORVX file, and reads every chunk of its other\n"
            "streams, as decompress does; reports the damaged ones by number. A file orvx\n"
            "wrote carries the hashes of its frames: each frame is checked against them\n"
            "(also in an uncompressed file orvx wrote). The exit code is 0 only when\n"
            "every frame decoded and matched its hashes and every chunk was read.",
            {{"hash", 0, nullptr,
              "print each frame's number and FNV-1a 64 hash of its pixels (after the file's name "
              "when several are given)",
              [&](const std::string&, std::string*) { return hashes = true; }},
             {"quiet", 'q', nullptr, "no progress line and no summary",
              [&](const std::string&, std::string*) { return quiet = true; }}}};
  std::vector<std::string> files;
  std::vector<std::string> argv = args;
  argv.insert(argv.begin(), "verify");
  if (const int r = Parse(c, argv, &files)) return r < 0 ? 0 : r;
  if (files.empty()) return Usage("verify", "takes one or more files");
  InstallStopHandlers();
  int status = 0;
  for (const std::string& file : files) {
    Stats stats;
    std::string error;
    if (!VerifyFile(file, hashes, quiet, &stats, &error, files.size() > 1)) {
      status = Fail(error);
      if (stats.stop_signal) return 128 + stats.stop_signal;
    } else if (!quiet) {
      std::string notes;
      // Dropped frames are counted apart and added back below: 98 decoded and 2 dropped print "100
      // frames OK (2 of them dropped, empty)".
      if (stats.dropped) notes = " (" + std::to_string(stats.dropped) + " of them dropped, empty)";
      if (stats.checked) {
        notes += ", " + std::to_string(stats.checked) + " checked against the file's hashes,";
      }
      // With --hash the summary moves to stderr, so that it cannot get between the hash lines on
      // stdout.
      std::fprintf(hashes ? stderr : stdout, "%s: %d frames OK%s in %.2f s\n", file.c_str(),
                   stats.frames + stats.dropped, notes.c_str(), stats.wall_seconds);
    }
  }
  return status;
}

int Info(const std::vector<std::string>& args) {
  bool json = false;
  Command c{"info",
            "[OPTIONS] FILE...",
            "Describes every stream of each AVI file (files without video too). The exit\n"
            "code is 1 for a file that cannot be read, and for a damaged one (described\n"
            "all the same): cut short, an index that does not match the chunks, or\n"
            "chunks where index and chunk header disagree.",
            {{"json", 'j', nullptr, "one JSON object per file, on one line",
              [&](const std::string&, std::string*) { return json = true; }}}};
  std::vector<std::string> files;
  std::vector<std::string> argv = args;
  argv.insert(argv.begin(), "info");
  if (const int r = Parse(c, argv, &files)) return r < 0 ? 0 : r;
  if (files.empty()) return Usage("info", "takes one or more files");
  int status = 0;
  for (const std::string& file : files) {
    std::string text, error;
    const bool ok = DescribeFile(file, json, &text, &error);
    // Printed before `ok` is looked at, since a damaged file is described and reported as an error
    // as well. fputs adds no newline, so the text must bring its own.
    std::fputs(text.c_str(), stdout);
    if (!ok) status = Fail(error);
  }
  return status;
}

int Selftest(const std::vector<std::string>& args) {
  std::string threads = "1";
  Command c{
      "selftest",
      "[OPTIONS] [CLIP...]",
      "Compresses the bundled samples (or the given AVI clips) with every method,\n"
      "checks the round trip and prints size, ratio and speed.",
      {{"threads", 't', "N", "1 to 32 strips, or auto", [&](const std::string& v, std::string* p) {
          // Parsed only to check the value: RunSelftest gets the text itself, "auto" included.
          int n = 0;
          if (!ParseThreads(v, &n)) {
            *p = "not a thread count from 1 to 32 or auto: " + v;
            return false;
          }
          threads = v;
          return true;
        }}}};
  std::vector<std::string> samples;
  std::vector<std::string> argv = args;
  argv.insert(argv.begin(), "selftest");
  if (const int r = Parse(c, argv, &samples)) return r < 0 ? 0 : r;
  if (samples.empty()) samples = DefaultSamples();
  if (samples.empty()) return Fail("no bundled samples found beside the tool; give clips");
  return RunSelftest(samples, threads);
}

using CommandFunction = int (*)(const std::vector<std::string>&);

struct CommandEntry {
  const char* name;
  CommandFunction run;
};
constexpr CommandEntry kCommands[] = {
    {"compress", Compress}, {"decompress", Decompress}, {"verify", Verify},
    {"info", Info},         {"selftest", Selftest},
};

// The whole name must match, unlike long options, which may be shortened. Null also for "help",
// which Run tests for itself.
CommandFunction FindCommand(const std::string& name) {
  for (const CommandEntry& c : kCommands) {
    if (name == c.name) return c.run;
  }
  return nullptr;
}

// The summary, then every command's options (the manual page is made from
// this).
int FullHelp() {
  std::fputs(kSummary, stdout);
  for (const CommandEntry& c : kCommands) {
    std::fputs("\n", stdout);
    // Parse prints the help and returns -1 before the command looks at its files, so nothing runs
    // and each call returns 0.
    c.run({"--help"});
  }
  return 0;
}

// An argument before any command: --help, --version or a prefix of them.
bool IsTopOption(const std::string& arg, const char* short_form, const char* long_form) {
  if (arg == short_form) return true;
  // The length test keeps "--" alone from counting as a prefix of everything. "--ver" matches
  // --version; "--helpx" does not match --help, because the comparison then includes the ending
  // zero.
  return arg.size() > 2 && arg.rfind("--", 0) == 0 &&
         std::strncmp(long_form, arg.c_str(), arg.size()) == 0;
}

// `orvx -q verify x` has the command at index 1 and calls Verify with {"-q", "x"}, so options in
// front reach the command's own parser.
int Run(int argc, char** argv) {
  const std::vector<std::string> all(argv + 1, argv + argc);
  // The command is the first argument that names one; options given before
  // it are the command's options as if they followed it (orvx -q verify x).
  size_t at = 0;
  while (at < all.size() && !FindCommand(all[at]) && all[at] != "help") ++at;
  if (at == all.size()) {
    // No arguments at all is a mistake (2, on stderr), whereas asking for help prints the same
    // summary to stdout and returns 0.
    if (all.empty()) {
      std::fputs(kSummary, stderr);
      return 2;
    }
    for (const std::string& a : all) {
      // A loop of its own before the one for --version, so that help wins when both are given, in
      // either order.
      if (IsTopOption(a, "-h", "--help")) return FullHelp();
    }
    for (const std::string& a : all) {
      if (IsTopOption(a, "-V", "--version")) {
        std::printf("orvx %s\n", ORVX_VERSION);
        return 0;
      }
    }
    std::string first;
    for (const std::string& a : all) {
      // The first argument that is not an option is taken for the mistyped command; "-" counts, as
      // it stands for a file. When all are options, the message says instead that no command was
      // given.
      if (first.empty() && (a.empty() || a[0] != '-' || a == "-")) first = a.empty() ? "\"\"" : a;
    }
    if (first.empty()) {
      std::fprintf(stderr, "orvx: no command given (%s needs one)\n", all[0].c_str());
    } else {
      std::fprintf(stderr, "orvx: unknown command %s\n", first.c_str());
    }
    std::fputs(kSummary, stderr);
    return 2;
  }
  std::vector<std::string> args(all.begin() + long(at) + 1, all.end());
  for (size_t i = 0; i < at; ++i) {
    if (all[i] != "--") args.insert(args.begin() + long(i), all[i]);
  }
  if (all[at] == "help") {
    // help [COMMAND]: that command's options, or all of them.
    for (const std::string& a : args) {
      // The first argument that names a command decides, so options around it are passed over:
      // help -q verify shows verify.
      if (CommandFunction f = FindCommand(a)) return f({"--help"});
    }
    for (const std::string& a : args) {
      if (a[0] != '-') {
        std::fprintf(stderr, "orvx help: unknown command %s\n", a.c_str());
        std::fputs(kSummary, stderr);
        return 2;
      }
    }
    return FullHelp();
  }
  return FindCommand(all[at])(args);
}

}  // namespace

int Main(int argc, char** argv) {
  // By the time the handler runs, the command's stack has been unwound and its local objects
  // destroyed. Only std::bad_alloc is caught; other exceptions pass to the caller.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
}

}  // namespace orvx
