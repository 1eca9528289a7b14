// The first line of a request, read byte by byte as it comes, so that a connection that does not
// speak HTTP/1.x is answered by us before the HTTP server, which would close it without a word.
// Plain code, tested without a server.
#pragma once

#include <string>
#include <string_view>

namespace feed::control {

class RequestLineCheck {
  public:
    enum class Verdict { Undecided, Http, Refused };

    // Reads what came next; the verdict stays once given, and what comes after it is not read.
    Verdict feed(std::string_view bytes);
    Verdict verdict() const { return verdict_; }
    // With Http: the line asked for HTTP/1.0, which ends the connection after the answer unless
    // it asks to keep it.
    bool http10() const { return minor_ == '0'; }
    // With Refused: the status (400, 501 for a method not served, 505 for another HTTP version)
    // and why, in our words.
    int status() const { return status_; }
    const std::string& reason() const { return reason_; }

  private:
    enum class Part { Leading, Method, Target, Version, Major, Dot, Minor, Cr, Lf };
    Verdict refuse(int status, std::string reason);
    Verdict step(unsigned char c);

    Part part_ = Part::Leading;
    Verdict verdict_ = Verdict::Undecided;
    std::string method_;
    std::size_t matched_ = 0;  // of "HTTP/"
    char major_ = 0;
    char minor_ = 0;
    int status_ = 0;
    std::string reason_;
};

}  // namespace feed::control
