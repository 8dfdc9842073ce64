// Builds the configuration record from the library's options.
#include "src/api/configuration.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <sstream>

namespace quorum::api {

namespace {

// readRecord relies on [[noreturn]]: its last catch branch ends in this call and returns no value.
[[noreturn]] void fail(const std::string& message) { throw Error(Error::Code::InvalidOptions, message); }

// Admits only names that can stand before a colon in the YAML text of readMerged without changing
// its structure.
bool isKey(const std::string& key)
{
    // The cast is needed because isalpha and isalnum are undefined for negative char values, which
    // non-ASCII bytes can have.
    if (key.empty() || !(std::isalpha(static_cast<unsigned char>(key[0])) || key[0] == '_'))
        return false;
    for (char c : key)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    return true;
}

// The whole text has to be one number: "11" and "1e-3" pass, "11px" fails because strtod stops
// after two characters, and "1e999" fails as out of range.
bool isNumber(const std::string& text)
{
    if (text.empty())
        return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod does not clear errno, so a leftover ERANGE would make a good number look out of
    // range.
    errno = 0;
    std::strtod(begin, &end);
    return end == begin + text.size() && errno != ERANGE;
}

// The file's top-level numbers, written back as YAML values.
void readFile(const std::string& path, std::map<std::string, std::string>& values)
{
    cv::FileStorage storage;
    try {
        storage.open(path, cv::FileStorage::READ);
    } catch (const cv::Exception&) {
        fail("cannot parse configuration file " + path);
    }
    if (!storage.isOpened())
        fail("cannot open configuration file " + path);
    const cv::FileNode root = storage.root();
    if (!root.isMap())
        return;
    for (const cv::FileNode node : root) {
        // Reals are written with max_digits10 digits (17 for an IEEE double), enough to read back
        // as the same value.
        std::ostringstream text;
        if (node.isInt())
            text << static_cast<int>(node);
        else if (node.isReal())
            text << std::setprecision(std::numeric_limits<double>::max_digits10) << static_cast<double>(node);
        else
            continue;  // the record holds numbers only; Properties reads anything else as a sentinel
        values.emplace(node.name(), text.str());
    }
}

// The record reads the settings and checks their values; what it refuses is
// the caller's configuration.
template <typename Read>
Properties readRecord(Read read)
{
    // Error is itself a std::exception, so it needs the earlier handler to keep its message
    // without the added prefix.
    try {
        return read();
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        fail(std::string("configuration refused: ") + e.what());
    }
}

Properties readMerged(const std::map<std::string, std::string>& values)
{
    std::ostringstream text;
    text << "%YAML:1.0\n---\n";
    for (const auto& [key, value] : values)
        text << key << ": " << value << "\n";
    return readRecord([&] { return Properties::fromText(text.str()); });
}

}  // namespace

Properties configuration(const Tracker::Options& options)
{
    if (options.reference) {
        if (!options.configFile.empty() || !options.values.empty())
            fail("the reference configuration takes no configuration file or values");
        return Properties::reference();
    }
    if (options.configFile.empty() && options.values.empty())
        return Properties();
    for (const auto& [key, value] : options.values) {
        if (!isKey(key))
            fail("configuration key '" + key + "' is not a name");
        if (!isNumber(value))
            fail("value '" + value + "' of configuration key '" + key + "' is not a number");
    }
    // The caller's values go in first: with fot_klt_winSize 11 here and 9 in the file, 11 stays
    // and the file only adds keys that are absent. readFile also runs for a file alone, where
    // merged goes unused, so that a file that cannot be opened or parsed is refused with its path.
    std::map<std::string, std::string> merged = options.values;
    if (!options.configFile.empty())
        readFile(options.configFile, merged);  // emplace keeps the values given
    // A file alone is read as quorum-trax --config reads it.
    if (options.values.empty())
        return readRecord([&] { return Properties(options.configFile); });
    return readMerged(merged);
}

}  // namespace quorum::api
