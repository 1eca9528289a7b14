#include "feed/control/request_line.h"

#include <algorithm>
#include <array>

namespace feed::control {
namespace {

// The methods the HTTP server's parser takes and answers through our routes (405 where a path
// does not take one). CONNECT is not among them: the parser turns it into a tunnel.
constexpr std::array<std::string_view, 8> kMethods = {"GET",    "HEAD",  "POST",  "PUT",
                                                      "DELETE", "PATCH", "TRACE", "OPTIONS"};
// Longer than any of them: a longer word is not a method of ours, and need not be kept.
constexpr std::size_t kLongestMethod = 16;
constexpr std::string_view kHttp = "HTTP/";
constexpr const char* kNotHttp = "not an HTTP/1.x request line";

// RFC 9110's token characters.
bool token_char(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

RequestLineCheck::Verdict RequestLineCheck::feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size() && verdict_ == Verdict::Undecided; ++i) {
        verdict_ = step(static_cast<unsigned char>(bytes[i]));
    }
    return verdict_;
}

RequestLineCheck::Verdict RequestLineCheck::refuse(int status, std::string reason) {
    status_ = status;
    reason_ = std::move(reason);
    return Verdict::Refused;
}

RequestLineCheck::Verdict RequestLineCheck::step(unsigned char c) {
    switch (part_) {
        case Part::Leading:
            // Empty lines before a request are allowed, as after a body's stray CR LF.
            if (c == '\r' || c == '\n') {
                return Verdict::Undecided;
            }
            part_ = Part::Method;
            [[fallthrough]];
        case Part::Method:
            if (c == ' ' && !method_.empty()) {
                if (std::find(kMethods.begin(), kMethods.end(), method_) == kMethods.end()) {
                    return refuse(501, "method " + method_ + " is not served here");
                }
                part_ = Part::Target;
                return Verdict::Undecided;
            }
            if (!token_char(c)) {
                return refuse(400, kNotHttp);
            }
            if (method_.size() == kLongestMethod) {
                return refuse(501, "the method is not served here");
            }
            method_.push_back(static_cast<char>(c));
            return Verdict::Undecided;
        case Part::Target:
            if (c == ' ' && matched_ > 0) {
                part_ = Part::Version;
                matched_ = 0;
                return Verdict::Undecided;
            }
            // Visible characters; bytes above 127 are left to the parser, as browsers send them
            // percent-encoded anyway.
            if (c <= ' ' || c == 0x7F) {
                return refuse(400, kNotHttp);
            }
            matched_ = 1;  // the target is not empty
            return Verdict::Undecided;
        case Part::Version:
            if (c != static_cast<unsigned char>(kHttp[matched_])) {
                return refuse(400, kNotHttp);
            }
            if (++matched_ == kHttp.size()) {
                part_ = Part::Major;
            }
            return Verdict::Undecided;
        case Part::Major:
            if (!digit(c)) {
                return refuse(400, kNotHttp);
            }
            major_ = static_cast<char>(c);
            part_ = Part::Dot;
            return Verdict::Undecided;
        case Part::Dot:
            if (c != '.') {
                return refuse(400, kNotHttp);
            }
            part_ = Part::Minor;
            return Verdict::Undecided;
        case Part::Minor:
            if (!digit(c)) {
                return refuse(400, kNotHttp);
            }
            minor_ = static_cast<char>(c);
            if (major_ != '1' || (minor_ != '0' && minor_ != '1')) {
                return refuse(505, std::string("HTTP/") + major_ + '.' + minor_ +
                                       " is not served here: HTTP/1.1 or HTTP/1.0");
            }
            part_ = Part::Cr;
            return Verdict::Undecided;
        case Part::Cr:
            if (c == '\n') {
                return Verdict::Http;
            }
            if (c != '\r') {
                return refuse(400, kNotHttp);
            }
            part_ = Part::Lf;
            return Verdict::Undecided;
        case Part::Lf:
            return c == '\n' ? Verdict::Http : refuse(400, kNotHttp);
    }
    return Verdict::Undecided;
}

}  // namespace feed::control
