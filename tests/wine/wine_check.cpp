/*
 * Registers named test cases and runs the ones given on the command line in a single process.
 * Cases join a shared list during static initialisation, before main calls RunCases, which finds
 * every requested name before it runs the first. Failed checks don't return a status to the
 * runner: they raise a global counter, and RunCases judges a case by comparing that counter before
 * and after it. A second shared list holds the active trace texts, which each failure message
 * prints.
 */
#include "tests/wine/wine_check.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace wine_test {
namespace {

// A function-local static is built on first use, so registrations from other source files work
// whatever order their static initialisers run in.
std::vector<Case>& Cases() {
  static std::vector<Case> cases;
  return cases;
}

// Total over the whole run; it is not reset between cases.
int failures = 0;
bool end_process = false;

std::vector<std::string>& Traces() {
  static std::vector<std::string> traces;
  return traces;
}

// "name" or "name@exe", as the build registers the case.
std::string Label(const Case& c) {
  return c.exe ? std::string(c.name) + "@" + c.exe : std::string(c.name);
}

std::string OwnFileName() {
  char path[MAX_PATH] = {};
  // The returned length sets the string's end, so a failed call (0) gives an empty name, which
  // matches no exe. "C:\t\premiere.exe" becomes "premiere.exe".
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string full(path, n);
  size_t slash = full.find_last_of("\\/");
  return slash == std::string::npos ? full : full.substr(slash + 1);
}

// Compares the cases the build registered with the cases this program holds.
int CompareRegistered(int count, char** labels) {
  std::vector<std::string> registered(labels, labels + count);
  std::vector<std::string> known;
  for (const Case& c : Cases()) known.push_back(Label(c));
  // Both lists must be sorted for the binary searches below, which look for gaps in each
  // direction.
  std::sort(registered.begin(), registered.end());
  std::sort(known.begin(), known.end());
  int mismatches = 0;
  for (const std::string& k : known) {
    if (!std::binary_search(registered.begin(), registered.end(), k)) {
      std::printf("case %s is not registered in tests/wine/CMakeLists.txt\n", k.c_str());
      ++mismatches;
    }
  }
  for (const std::string& r : registered) {
    if (!std::binary_search(known.begin(), known.end(), r)) {
      std::printf("registered case %s does not exist in the program\n", r.c_str());
      ++mismatches;
    }
  }
  std::printf("%zu cases, %d mismatches\n", known.size(), mismatches);
  return mismatches ? 1 : 0;
}

const char* running_case = nullptr;

// A fault in a case ends the program at once, naming the exception, its
// address and the case: in a 32-bit prefix Wine's debugger would otherwise
// wait until the run is killed.
LONG WINAPI ReportFault(EXCEPTION_POINTERS* e) {
  std::printf("exception 0x%08lX at %p in case %s\n",
              static_cast<unsigned long>(e->ExceptionRecord->ExceptionCode),
              e->ExceptionRecord->ExceptionAddress, running_case ? running_case : "(none)");
  std::fflush(stdout);
  return EXCEPTION_EXECUTE_HANDLER;  // ends the process with the exception's code
}

}  // namespace

bool Register(const Case& c) {
  // The copy holds only pointers, so the name, exe and row must live as long as the program.
  Cases().push_back(c);
  return true;
}

ScopedTrace::ScopedTrace(std::string what) { Traces().push_back(std::move(what)); }

// Pops the newest entry, which is this object's own as long as traces are destroyed in reverse
// order of creation, as scoped locals are.
ScopedTrace::~ScopedTrace() { Traces().pop_back(); }

void EndProcessAfterCase() { end_process = true; }

void Fail(const char* file, int line, const std::string& what) {
  ++failures;
  const char* slash = std::strrchr(file, '/');
  std::string context;
  for (const std::string& t : Traces()) context += " [" + t + "]";
  std::printf("%s:%d: failed%s: %s\n", slash ? slash + 1 : file, line, context.c_str(),
              what.c_str());
}

std::string Show(long long v) { return std::to_string(v); }

std::string Show(unsigned long long v) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu (0x%llx)", v, v);
  return text;
}

std::string Show(const std::string& v) { return "\"" + v + "\""; }

std::string Show(const char* v) { return v ? Show(std::string(v)) : "(null)"; }

std::string Show(const wchar_t* v) { return v ? Show(std::wstring(v)) : "(null)"; }

std::string Show(const std::wstring& v) {
  std::string text;
  // Code units outside 1 to 127 become '?', so a character stored as a surrogate pair shows as
  // two.
  for (wchar_t ch : v) text += ch > 0 && ch < 128 ? char(ch) : '?';
  std::string shown = "L";
  shown += Show(text);
  return shown;
}

int RunCases(int argc, char** argv, void (*prepare)()) {
  // Unbuffered, so lines already printed survive a fault or a TerminateProcess.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // A failure must end the program, never wait for a click on a message box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(ReportFault);

  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const Case& c : Cases()) std::printf("%s\n", Label(c).c_str());
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--registered") == 0) {
    return CompareRegistered(argc - 2, argv + 2);
  }
  if (argc < 2) {
    std::printf("usage: %s CASE... | --list | --registered LABEL...\n", argv[0]);
    return 2;
  }

  // Several cases run one after the other in this process, as a host's
  // session meets the codec.
  std::vector<const Case*> chosen;
  // A wrong name anywhere in the list returns 2 before any case has run, distinct from 1 for
  // failed checks.
  for (int i = 1; i < argc; ++i) {
    auto found = std::find_if(Cases().begin(), Cases().end(),
                              [&](const Case& c) { return std::strcmp(c.name, argv[i]) == 0; });
    if (found == Cases().end()) {
      std::printf("no case %s (--list shows them)\n", argv[i]);
      return 2;
    }
    if (found->exe && OwnFileName() != found->exe) {
      std::printf("case %s must run as %s, not %s\n", found->name, found->exe,
                  OwnFileName().c_str());
      return 2;
    }
    // Points into the vector of cases, so nothing may register a case from here on.
    chosen.push_back(&*found);
  }

  // Abort needs no count here, since REQUIRE called Fail before throwing. Any other exception is
  // recorded as a failure, and the run goes on.
  auto guarded = [](auto&& step) {
    try {
      step();
    } catch (const Abort&) {
    } catch (...) {
      Fail(__FILE__, __LINE__, "unexpected exception");
    }
  };
  int failed_cases = 0;
  for (const Case* c : chosen) {
    running_case = c->name;
    const int before = failures;
    if (prepare) guarded(prepare);
    // If the first prepare failed, the case is skipped yet reported as FAILED. The second prepare
    // runs regardless, and its failures count against this case too.
    if (failures == before) guarded([&] { c->run(c->row); });
    if (prepare) guarded(prepare);
    std::printf("%s %s\n", failures != before ? "FAILED" : "passed", c->name);
    failed_cases += failures != before;
    // Ends the run here, so cases named after this one don't run; the exit code covers those
    // finished so far.
    if (end_process) {
      std::printf("orvx-wine: exit %d\n", failed_cases ? 1 : 0);
      std::fflush(stdout);
      TerminateProcess(GetCurrentProcess(), failed_cases ? 1 : 0);
    }
  }
  return failed_cases ? 1 : 0;
}

}  // namespace wine_test
