#pragma once

#include <errno.h>

#include <cstdlib>
#include <iostream>

// Internal consistency check of the KCF code, reported as the C library's
// assert() reports it (program, file and line, function, expression). Unlike
// assert() it stays on in release builds.
#define KCF_ASSERT(expr) \
    ((expr) ? static_cast<void>(0) : kcfAssertFail(#expr, __FILE__, __LINE__, __PRETTY_FUNCTION__))

[[noreturn]] inline void kcfAssertFail(const char* expression, const char* file, int line, const char* function)
{
    std::cerr << program_invocation_short_name << ": " << file << ":" << line << ": " << function << ": Assertion `"
              << expression << "' failed." << std::endl;
    std::abort();
}
