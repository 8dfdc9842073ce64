// Splits a tracker's command line into its arguments.
#include <utility>

#include "src/trax/trax.h"

namespace trax {

// Gathers characters into a word and pushes it when an unquoted blank ends it. Single quotes keep
// everything literal, while a backslash outside quotes takes the next character as it is.
std::vector<std::string> split_command(const std::string& command)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words.push_back(std::exchange(word, ""));
            inWord = false;
            continue;
        }
        // Set before quotes are looked at, so `a '' b` gives three words, the middle one empty.
        inWord = true;
        if (c == '\'') {
            while (++i < command.size() && command[i] != '\'')
                word += command[i];
        } else if (c == '"') {
            while (++i < command.size() && command[i] != '"') {
                // Within double quotes a backslash escapes only a quote or a backslash; before
                // other characters it stays.
                if (command[i] == '\\' && i + 1 < command.size() &&
                    (command[i + 1] == '"' || command[i + 1] == '\\'))
                    ++i;
                word += command[i];
            }
        } else if (c == '\\' && i + 1 < command.size()) {
            word += command[++i];
        } else {
            word += c;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

}  // namespace trax
