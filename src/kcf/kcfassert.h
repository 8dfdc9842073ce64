#pragma once

#include <cstdlib>
#include <iostream>

// Internal consistency check of the KCF code. Unlike assert() it stays on in
// release builds; a failure prints the expression and ends the process.
#define KCF_ASSERT(expr) ((expr) ? static_cast<void>(0) : kcfAssertFail(#expr, __FILE__, __LINE__))

[[noreturn]] inline void kcfAssertFail(const char* expression, const char* file, int line)
{
    std::cerr << file << ":" << line << ": Assertion `" << expression << "' failed." << std::endl;
    std::abort();
}
