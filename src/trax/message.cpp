// Parsing and writing of TraX protocol messages.
#include <charconv>

#include "src/trax/wire.h"

namespace trax {

namespace {

// Converts between protocol lines and Message objects. parse_message checks the prefix, lowers the
// name and has read_argument undo the quoting of each argument; those of the form key=value with a
// valid key become properties, the rest stay positional. format_message goes the other way and
// quotes everything. Properties keeps its pairs in insertion order in values_, with index_ mapping
// each key to its position there.
const std::string kPrefix = "@@TRAX:";

// Undoes append_escaped: \n is a line feed, and any other escaped character stands for itself.
char unescaped(char c) { return c == 'n' ? '\n' : c; }

// ASCII only, whatever locale the process has set.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }
char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A line feed becomes a backslash and an n, so a value cannot end the protocol line early. Quotes
// and backslashes get a backslash in front: a"b is written as a\"b.
void append_escaped(std::string& out, const std::string& text)
{
    for (const char c : text) {
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
}

// Reads one argument starting at `i` (not a blank); false if a quoted one
// is unclosed or its closing quote is not followed by a space or the end.
bool read_argument(const std::string& line, std::size_t& i, std::string& arg)
{
    const std::size_t n = line.size();
    const bool quoted = line[i] == '"';
    if (quoted)
        ++i;
    while (i < n) {
        const char c = line[i++];
        if (c == '\\') {
            if (i < n)
                arg += unescaped(line[i++]);
        } else if (quoted && c == '"') {
            return i == n || line[i] == ' ';
        } else if (!quoted && c == ' ') {
            // Steps back onto the space, so both kinds of argument leave `i` just past their own
            // text.
            --i;
            return true;
        } else {
            arg += c;
        }
    }
    // Running out of line ends an unquoted argument normally but means that a quoted one was never
    // closed.
    return !quoted;
}

// std::from_chars ignores the locale but takes no leading plus, so one is skipped here, though not
// in "+-5", which must fail. The whole text has to be used up: "12px" is no number.
template <typename T>
bool parse_any_number(const std::string& text, T& value)
{
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+' && (last - first == 1 || first[1] != '-'))
        ++first;
    const auto result = std::from_chars(first, last, value);
    return result.ec == std::errc() && result.ptr == last && first != last;
}

}  // namespace

const std::string* Properties::find(const std::string& key) const
{
    const auto found = index_.find(key);
    return found == index_.end() ? nullptr : &values_[found->second].second;
}

bool Properties::set(const std::string& key, const std::string& value)
{
    if (!wire::valid_key(key))
        return false;
    // values_.size() is the position a new pair will get. A repeated key keeps its old place and
    // takes the new value: a=1, b=2, a=3 leaves a=3, b=2.
    const auto [found, added] = index_.emplace(key, values_.size());
    if (added)
        values_.emplace_back(key, value);
    else
        values_[found->second].second = value;
    return true;
}

bool Properties::has(const std::string& key) const { return find(key) != nullptr; }

std::string Properties::get(const std::string& key, const std::string& fallback) const
{
    const std::string* value = find(key);
    return value ? *value : fallback;
}

// Text that is not entirely an int, such as "12.5", gives the fallback just as a missing key does.
int Properties::get(const std::string& key, int fallback) const
{
    const std::string* text = find(key);
    int value = 0;
    return text && wire::parse_number(*text, value) ? value : fallback;
}

double Properties::get(const std::string& key, double fallback) const
{
    const std::string* text = find(key);
    double value = 0;
    return text && wire::parse_number(*text, value) ? value : fallback;
}

namespace wire {

bool parse_number(const std::string& text, double& value) { return parse_any_number(text, value); }

bool parse_number(const std::string& text, int& value) { return parse_any_number(text, value); }

bool valid_key(const std::string& key)
{
    if (key.empty() || key.size() > 64)
        return false;
    for (const char c : key) {
        if (!is_alnum(c) && c != '.' && c != '_')
            return false;
    }
    return true;
}

// False means the line is not a usable message; `message` may then be partly filled and should not
// be read.
bool parse_message(const std::string& line, Message& message)
{
    if (line.compare(0, kPrefix.size(), kPrefix) != 0)
        return false;
    std::size_t i = line.find(' ', kPrefix.size());
    if (i == std::string::npos)
        i = line.size();
    // A name runs to the first space; anything glued to it (a CR, a quote)
    // makes an unknown name, which the caller skips.
    message.name = line.substr(kPrefix.size(), i - kPrefix.size());
    for (char& c : message.name)
        c = to_lower(c);
    if (message.name.empty())
        return false;
    message.args.clear();
    message.properties.clear();
    for (;;) {
        // CRs between arguments are stray line ends of the sender, not content.
        while (i < line.size() && (line[i] == ' ' || line[i] == '\r'))
            ++i;
        if (i == line.size())
            return true;
        std::string arg;
        if (!read_argument(line, i, arg))
            return false;
        // Only the first equals sign splits, so a=b=c has the value b=c. When the left side is no
        // valid key the argument stays whole: /tmp/x=1.png remains a path because of its slashes.
        const std::size_t eq = arg.find('=');
        if (eq == std::string::npos || !message.properties.set(arg.substr(0, eq), arg.substr(eq + 1)))
            message.args.push_back(std::move(arg));
    }
}

std::string format_message(const std::string& name, const std::vector<std::string>& args,
                           const Properties& properties)
{
    std::string line = kPrefix + name;
    for (const std::string& arg : args) {
        line += " \"";
        append_escaped(line, arg);
        line += '"';
    }
    for (const auto& [key, value] : properties) {
        line += " \"" + key + '=';
        append_escaped(line, value);
        line += '"';
    }
    line += '\n';
    return line;
}

std::string parse_image(const std::string& text, Image& image)
{
    std::string path;
    if (text.rfind("file://", 0) == 0) {
        path = text.substr(7);
    } else if (text.rfind("file:", 0) == 0) {
        path = text.substr(5);
    } else if (text.rfind("image:", 0) == 0) {
        return "image is not a file path (raw pixel data)";
    } else if (text.rfind("data:", 0) == 0) {
        return "image is not a file path (encoded file data)";
    } else {
        // Any other scheme is a URL; a string without one is a bare path.
        std::size_t i = 0;
        // For frames/1.png the scan stops at the slash, where no "://" follows, so the text is
        // taken as a bare path.
        while (i < text.size() && (is_alnum(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
            ++i;
        if (i > 0 && is_alpha(text[0]) && text.compare(i, 3, "://") == 0)
            return "image is not a file path: " + text;
        path = text;
    }
    if (path.empty())
        return "image path is empty";
    // The C library would silently open the path cut at the NUL.
    if (path.find('\0') != std::string::npos)
        return "image path contains a NUL byte";
    image.type = TRAX_IMAGE_PATH;
    image.path = path;
    return "";
}

}  // namespace wire

}  // namespace trax
