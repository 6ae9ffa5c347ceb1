#pragma once
// A small check harness for the test programs that run under Wine, where no
// test framework is available. A program holds named cases; one run executes
// the cases its arguments name, in order, and exits non-zero if a check failed.
//
//   WINE_CASE(get_info) { CHECK_EQ(ICGetInfo(...), 568); }
//
// A case may declare the executable name it must run as ("premiere.exe"): the
// codec derives some defaults from the host's file name, so the build copies the
// program under each such name and the case refuses to run under any other.
// Tables of cases register each row as a case of its own (RegisterRows).

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace wine_test {

struct Case {
  const char* name;
  const char* exe;  // file name the program must run as, or nullptr for any
  void (*run)(const void* row);
  const void* row;
};

// Adds a case; called during static initialisation. Returns true.
bool Register(const Case& c);

// The program's main: "CASE..." runs each case between two calls of prepare
// (which may be null) and returns 1 if a check failed; "--list" prints the cases as
// name or name@exe; "--registered LABEL..." returns 1 unless the labels are
// exactly the cases of the program.
int RunCases(int argc, char** argv, void (*prepare)());

// Asks RunCases to end the process with TerminateProcess once the running
// case has reported, skipping the DLL detach of an ordinary exit. For cases
// that leave threads asleep in a DLL the host has freed: the 32-bit Wine
// faults now and then (about one exit in 20) while it ends such a process,
// after every check has passed; Windows does not.
void EndProcessAfterCase();

// Records a failed check and prints it with its place.
void Fail(const char* file, int line, const std::string& what);

// Thrown by REQUIRE: the case cannot go on.
struct Abort {};

// Names the row of a table that the checks in its scope are about; failures
// print it.
class ScopedTrace {
 public:
  explicit ScopedTrace(std::string what);
  ~ScopedTrace();
  ScopedTrace(const ScopedTrace&) = delete;
  ScopedTrace& operator=(const ScopedTrace&) = delete;
};

std::string Show(long long v);
std::string Show(unsigned long long v);
std::string Show(const std::string& v);
std::string Show(const char* v);
std::string Show(const wchar_t* v);  // non-ASCII characters shown as '?'
std::string Show(const std::wstring& v);

template <typename T>
std::string ShowValue(const T& v) {
  if constexpr (std::is_pointer_v<T> && !std::is_same_v<T, const char*> &&
                !std::is_same_v<T, const wchar_t*> && !std::is_same_v<T, char*> &&
                !std::is_same_v<T, wchar_t*>) {
    return Show(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(v)));
  } else if constexpr (std::is_enum_v<T>) {
    return Show(static_cast<long long>(v));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return Show(static_cast<long long>(v));
  } else if constexpr (std::is_integral_v<T>) {
    return Show(static_cast<unsigned long long>(v));
  } else {
    return Show(v);
  }
}

template <typename A, typename B>
bool CheckEq(const A& a, const B& b, const char* a_text, const char* b_text, const char* file,
             int line) {
  bool equal;
  if constexpr (std::is_integral_v<A> && std::is_integral_v<B>) {
    // Compare integers by value whatever their types: LRESULT -1 equals ICERR_UNSUPPORTED.
    equal = static_cast<long long>(a) == static_cast<long long>(b);
  } else {
    equal = a == b;
  }
  if (!equal) {
    Fail(file, line,
         std::string(a_text) + " == " + b_text + "\n    left:  " + ShowValue(a) +
             "\n    right: " + ShowValue(b));
  }
  return equal;
}

template <typename Row, void (*Run)(const Row&)>
void RunRow(const void* row) {
  Run(*static_cast<const Row*>(row));
}

// Registers every row of a table as a case named by its `name` field and run
// as its `exe` field. Use at namespace scope:
//   const bool kRegistered = RegisterRows<SettingCase, RunSettingCase>(kSettingCases);
template <typename Row, void (*Run)(const Row&), size_t N>
bool RegisterRows(const Row (&rows)[N]) {
  for (const Row& row : rows) Register({row.name, row.exe, &RunRow<Row, Run>, &row});
  return true;
}

}  // namespace wine_test

#define WINE_CASE_AS(case_name, exe_name)                                         \
  static void case_name##_Case();                                                 \
  static void case_name##_Thunk(const void*) { case_name##_Case(); }              \
  [[maybe_unused]] static const bool case_name##_registered =                     \
      ::wine_test::Register({#case_name, exe_name, &case_name##_Thunk, nullptr}); \
  static void case_name##_Case()

#define WINE_CASE(case_name) WINE_CASE_AS(case_name, nullptr)

// Records a failure and goes on.
#define CHECK(cond) \
  ((cond) ? true : (::wine_test::Fail(__FILE__, __LINE__, "CHECK(" #cond ")"), false))

#define CHECK_EQ(a, b) ::wine_test::CheckEq((a), (b), #a, #b, __FILE__, __LINE__)

// Records a failure and ends the case.
#define REQUIRE(cond)                                              \
  do {                                                             \
    if (!(cond)) {                                                 \
      ::wine_test::Fail(__FILE__, __LINE__, "REQUIRE(" #cond ")"); \
      throw ::wine_test::Abort{};                                  \
    }                                                              \
  } while (0)
