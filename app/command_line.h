// The two questions the panel answers on its command line, before anything needs a display:
// what it is (--help) and which version it is (--version). Every other argument is ignored.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace app {

struct CommandLineAnswer {
    std::string text;  // for standard output, ending in a newline
    int status = 0;
};

// The answer to the first of -h/--help or -V/--version among `arguments` (the program's name
// left out), or nullopt when neither is there and the window should start.
std::optional<CommandLineAnswer> answer_command_line(std::span<char* const> arguments,
                                                     const std::string& version);

}  // namespace app
