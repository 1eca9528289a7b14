// One line of an options file read as sh reads the words of a command, so that a line means the
// same to the operator who wrote it for a shell and to the feeder: blanks part words, single quotes
// keep everything, double quotes keep all but "\$", "\`", "\"" and "\\", a backslash keeps the
// next character, and "#" at the start of a word begins a comment. Nothing is expanded and nothing
// is run: what sh would do beyond that (operators, command substitution, "~") is refused rather
// than read otherwise. "$" stays as written; the caller knows which "$" sh would have expanded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace feed::cli {

struct ShellWord {
    std::string text;
    // Where text has a "$" that sh would expand: unquoted or between double quotes, not escaped.
    std::vector<std::size_t> dollars;

    // The word from byte `from` on, its dollars with it.
    ShellWord from(std::size_t from) const;
};

struct ShellLine {
    std::vector<ShellWord> words;  // none for a blank line or a comment
    std::string error;             // why the line cannot be read; empty when it can
    std::size_t error_at = 0;      // where the word that cannot be read starts
};

ShellLine read_shell_words(std::string_view line);

}  // namespace feed::cli
