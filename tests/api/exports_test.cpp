// libquorum.so exports the public API and nothing else, so the internals'
// global names cannot clash with an application's.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> exportedSymbols()
{
    // Lists the dynamic symbols the library defines, demangled by -C so that they can be compared
    // as C++ names.
    const std::string command = std::string("nm -D --defined-only -C '") + QUORUM_LIBRARY_FILE + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::vector<std::string> names;
    if (!pipe)
        return names;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::string s(line);
        // "<address> <type> <name>"
        const size_t name = s.find(' ', s.find(' ') + 1);
        // For "0000000000001234 T quorum::f()" the second space is at 18 and the last character at
        // 29, so 11 characters from 19 are kept, without the newline.
        if (name != std::string::npos)
            names.push_back(s.substr(name + 1, s.find_last_not_of('\n') - name));
    }
    return names;
}

bool isPublic(const std::string& name)
{
    // rfind with position 0 matches only at the start, so a name that merely mentions quorum::
    // further on does not count.
    for (const char* prefix : {"quorum::", "typeinfo for quorum::", "typeinfo name for quorum::", "vtable for quorum::"})
        if (name.rfind(prefix, 0) == 0)
            return true;
    return false;
}

TEST(Exports, OnlyTheQuorumNamespaceLeavesTheLibrary)
{
    const std::vector<std::string> names = exportedSymbols();
    // An empty list would let the loop below pass without checking a symbol.
    ASSERT_FALSE(names.empty()) << "nm gave nothing for " << QUORUM_LIBRARY_FILE;
    bool hasTracker = false;
    for (const std::string& name : names) {
        EXPECT_TRUE(isPublic(name)) << "exported: " << name;
        hasTracker = hasTracker || name.rfind("quorum::Tracker::update(", 0) == 0;
    }
    EXPECT_TRUE(hasTracker);
}

}  // namespace
