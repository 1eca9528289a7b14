/*
 * Implements split_lines by taking each LF in turn as the end of a line.
 */
#include "tests/support/lines.h"

namespace test_support {

std::vector<std::string> split_lines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\n', start);
        // A piece without an LF runs to the end: "a\nb" gives "a\n" then "b", and empty input
        // gives no lines.
        const std::size_t next = end == std::string::npos ? bytes.size() : end + 1;
        lines.push_back(bytes.substr(start, next - start));
        start = next;
    }
    return lines;
}

}  // namespace test_support
