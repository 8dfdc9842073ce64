// The project's one internal consistency check: QUORUM_ASSERT(expr) reports a
// broken invariant as the C library's assert() does (program, file and line,
// function, expression) and aborts; unlike assert() it stays on in release
// builds. Checks of a caller's input throw instead (cv::Exception, or
// quorum::Error at the public API), so a program can recover from them.
#pragma once

#include <errno.h>

#include <cstdlib>
#include <iostream>

#define QUORUM_ASSERT(expr) \
    ((expr) ? static_cast<void>(0) : quorumAssertFail(#expr, __FILE__, __LINE__, __PRETTY_FUNCTION__))

[[noreturn]] inline void quorumAssertFail(const char* expression, const char* file, int line, const char* function)
{
    std::cerr << program_invocation_short_name << ": " << file << ":" << line << ": " << function << ": Assertion `"
              << expression << "' failed." << std::endl;
    std::abort();
}
