// The outputs of one sentence. Whatever order they are opened in, each sentence goes to them in
// one fixed order: serial, then TCP, then UDP, then standard output.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace feed {

enum class Channel { Serial = 0, Tcp = 1, Udp = 2, Stdout = 3 };

class Fanout {
  public:
    using Sink = std::function<void(const std::string& sentence)>;

    // Adds an output; several of one channel keep the order they were attached in.
    void attach(Channel channel, Sink sink);
    // Hands the sentence to every output, in channel order. An output's failure is its own
    // business: it never keeps the sentence from the outputs after it.
    void send(const std::string& sentence) const;
    bool empty() const { return sinks_.empty(); }

  private:
    std::vector<std::pair<Channel, Sink>> sinks_;
};

}  // namespace feed
