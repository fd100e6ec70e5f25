/*
 * Reads the text line by line, drops comment and blanks, converts the word that is left and adds
 * it to the caller's set. The first bad line ends the parse, and addresses from the lines before
 * it stay in the set.
 */
#include "c25_seeds.h"

#include <cerrno>
#include <cstdlib>

bool c25_parse_seeds(const std::string& text, std::set<uint32_t>& seeds, std::string& err)
{
    unsigned lineno = 0;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        ++lineno;
        size_t cut = line.find_first_of("#;");
        if (cut != std::string::npos)
            line.resize(cut);
        size_t b = line.find_first_not_of(" \t\r");
        if (b == std::string::npos)
            continue;
        size_t e = line.find_last_not_of(" \t\r");
        std::string word = line.substr(b, e - b + 1);
        const char* why = nullptr;
        char* end = nullptr;
        errno = 0;
        unsigned long long v = std::strtoull(word.c_str(), &end, 0);
        // strtoull takes a sign and wraps a negative value, so signs are refused here; the test of
        // *end refuses trailing text, as in 12x.
        if (word[0] == '-' || word[0] == '+' || end == word.c_str() || *end)
            why = "is not a program address";
        else if (errno == ERANGE || v > 0xFFFF)
            why = "lies outside the program's address range 0000-FFFF";
        if (why) {
            err = "line " + std::to_string(lineno) + ": '" + word + "' " + why;
            return false;
        }
        seeds.insert(uint32_t(v));
    }
    return true;
}
