#pragma once
// A small test runner for the Windows host's programs under Wine (GoogleTest is not
// built for the Windows toolchain here): named test functions, checks that print the
// failing expression with its place and carry on, and an exit code that is the number
// of failed tests (0 when all pass).

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace quorvel::host::win32::check {

struct TestCase {
    const char* name;
    void (*run)();
};

inline std::vector<TestCase>& registry() {
    static std::vector<TestCase> tests;
    return tests;
}

inline int& failuresInTest() {
    static int failures = 0;
    return failures;
}

inline bool add(const char* name, void (*run)()) {
    registry().push_back({name, run});
    return true;
}

inline bool report(bool passed, const char* expression, const char* file, int line, const std::string& what) {
    if (!passed) {
        ++failuresInTest();
        std::fprintf(stderr, "%s:%d: check failed: %s%s%s\n", file, line, expression, what.empty() ? "" : " -- ",
                     what.c_str());
    }
    return passed;
}

// Runs every test, or those whose name contains `filter`.
inline int runAll(const char* filter = nullptr) {
    int failedTests = 0;
    for (const TestCase& test : registry()) {
        if (filter != nullptr && std::string(test.name).find(filter) == std::string::npos) continue;
        failuresInTest() = 0;
        std::printf("[ RUN    ] %s\n", test.name);
        std::fflush(stdout);
        const auto start = std::chrono::steady_clock::now();
        test.run();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (failuresInTest() == 0) {
            std::printf("[     OK ] %s (%lld ms)\n", test.name, static_cast<long long>(ms));
        } else {
            std::printf("[ FAILED ] %s (%d checks)\n", test.name, failuresInTest());
            ++failedTests;
        }
        std::fflush(stdout);
    }
    std::printf("%d test(s) failed\n", failedTests);
    return failedTests;
}

}  // namespace quorvel::host::win32::check

#define HOST_TEST(name)                                                                              \
    static void name();                                                                              \
    [[maybe_unused]] static const bool name##Registered = ::quorvel::host::win32::check::add(#name, name); \
    static void name()

// Each gives the check's result, so a test can stop where going on makes no sense.
#define CHECK(condition) ::quorvel::host::win32::check::report(static_cast<bool>(condition), #condition, __FILE__, __LINE__, {})
#define CHECK_WHAT(condition, what) \
    ::quorvel::host::win32::check::report(static_cast<bool>(condition), #condition, __FILE__, __LINE__, (what))
