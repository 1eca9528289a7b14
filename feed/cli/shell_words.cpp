/*
 * Splits one options-file line into words by sh's quoting rules in a single left-to-right pass of
 * WordReader. read hands each character to a handler that appends to the word being built, which
 * is opened on first use; blanks close it. A handler that sets error_ stops the pass, and the line
 * then yields no words, only the error and an offset. Each word records the byte positions of the
 * dollars sh would expand, and ShellWord::from keeps those positions in step when a prefix is cut
 * off.
 */
#include "feed/cli/shell_words.h"

#include <optional>

namespace feed::cli {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Characters that end a word and start another command, a pipe, a redirection or a subshell.
bool is_operator(char c) {
    return c == '|' || c == '&' || c == ';' || c == '<' || c == '>' || c == '(' || c == ')';
}

// Between double quotes a backslash keeps only these; before anything else it stays itself.
bool escapable_in_double_quotes(char c) {
    return c == '$' || c == '`' || c == '"' || c == '\\';
}

constexpr const char* kCommandSubstitution =
    "command substitution is not done; put the character in single quotes";

class WordReader {
  public:
    explicit WordReader(std::string_view line) : line_(line) {}

    ShellLine read() {
        for (at_ = 0; at_ < line_.size(); ++at_) {
            const char c = line_[at_];
            if (is_blank(c)) {
                end_word();
            } else if (c == '#' && !word_) {
                break;
            } else if (c == '\\') {
                backslash();
            } else if (c == '\'') {
                single_quotes();
            } else if (c == '"') {
                double_quotes();
            } else {
                bare(c);
            }
            if (!error_.empty()) {
                break;
            }
        }
        ShellLine out;
        if (!error_.empty()) {
            out.error = std::move(error_);
            // single_quotes opens no word before it finds the close, so an unclosed quote opening
            // a word reports the quote's own offset: "a 'b" gives 2, and "a x'b" also gives 2,
            // where its word starts.
            out.error_at = word_ ? word_start_ : at_;
            return out;
        }
        end_word();
        out.words = std::move(words_);
        return out;
    }

  private:
    ShellWord& word() {
        if (!word_) {
            word_.emplace();
            word_start_ = at_;
            bare_equals_ = false;
            equals_seen_ = false;
        }
        return *word_;
    }

    void end_word() {
        if (word_) {
            words_.push_back(std::move(*word_));
            word_.reset();
        }
    }

    void add(char c, bool bare_equals = false) {
        word().text += c;
        bare_equals_ = bare_equals;
    }

    void backslash() {
        if (at_ + 1 == line_.size()) {
            error_ = "a backslash ends the line, and a line does not continue on the next";
            return;
        }
        // The escaped character is taken as it is; add clears bare_equals_, so it is never
        // recorded as a dollar or as the word's first "=".
        add(line_[++at_]);
    }

    void single_quotes() {
        const std::size_t close = line_.find('\'', at_ + 1);
        if (close == std::string_view::npos) {
            error_ = "a single quote is not closed";
            return;
        }
        // word() opens a word even for "''", so an empty quoted pair yields an empty word, as in
        // sh.
        word().text.append(line_.substr(at_ + 1, close - at_ - 1));
        bare_equals_ = false;
        at_ = close;
    }

    void double_quotes() {
        word();
        bare_equals_ = false;
        for (std::size_t i = at_ + 1; i < line_.size(); ++i) {
            const char c = line_[i];
            if (c == '"') {
                at_ = i;
                return;
            }
            // A backslash before any other character falls through and is kept: inside double
            // quotes, "a\n" gives the three characters a, backslash, n. An escaped "$" is not
            // recorded in dollars.
            if (c == '\\' && i + 1 < line_.size() && escapable_in_double_quotes(line_[i + 1])) {
                word_->text += line_[++i];
                continue;
            }
            if (c == '`' || (c == '$' && i + 1 < line_.size() && line_[i + 1] == '(')) {
                error_ = kCommandSubstitution;
                return;
            }
            if (c == '$') {
                // The recorded position is the index the "$" takes once it is appended below.
                word_->dollars.push_back(word_->text.size());
            }
            word_->text += c;
        }
        error_ = "a double quote is not closed";
    }

    void bare(char c) {
        if (is_operator(c)) {
            error_ = std::string("'") + c + "' is an operator of sh; put it in quotes";
            return;
        }
        if (c == '`' || (c == '$' && at_ + 1 < line_.size() && line_[at_ + 1] == '(')) {
            error_ = kCommandSubstitution;
            return;
        }
        // sh gives "~" a home folder at a word's start and after its first "=".
        if (c == '~' && (!word_ || bare_equals_)) {
            error_ = "'~' is not expanded to a home folder; give the path whole";
            return;
        }
        if (c == '$') {
            // The first call opens the word at at_; the position is taken before the "$" is
            // appended, so it points at the "$".
            word().dollars.push_back(word().text.size());
        }
        const bool first_equals = c == '=' && !(word_ && equals_seen_);
        add(c, first_equals);
        equals_seen_ = equals_seen_ || c == '=';
    }

    std::string_view line_;
    std::size_t at_ = 0;
    std::optional<ShellWord> word_;
    std::size_t word_start_ = 0;
    bool bare_equals_ = false;  // the last character added is the word's first "=", unquoted
    bool equals_seen_ = false;
    std::vector<ShellWord> words_;
    std::string error_;
};

}  // namespace

// Positions before `from` are dropped and the rest shifted: "a=$x" with a dollar at 2 gives "$x"
// with a dollar at 0.
ShellWord ShellWord::from(std::size_t from) const {
    ShellWord rest;
    rest.text = text.substr(from);
    for (const std::size_t dollar : dollars) {
        if (dollar >= from) {
            rest.dollars.push_back(dollar - from);
        }
    }
    return rest;
}

ShellLine read_shell_words(std::string_view line) {
    return WordReader(line).read();
}

}  // namespace feed::cli
