// Splitting what a program wrote into lines, once for every test: sentences end in CR LF, log
// and error lines in LF, and a faulty feed may end a line in LF alone or not at all.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// The lines of `bytes`, cut after each LF, each keeping its line end ("\n" or "\r\n") so that a
// missing CR stays visible. A last piece without an LF is a line of its own: a caller that wants
// whole lines only checks for the LF.
std::vector<std::string> split_lines(const std::string& bytes);

}  // namespace test_support
