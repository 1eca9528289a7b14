/*
 * Keeps the outputs sorted by channel as they attach, so that send only has to walk them.
 */
#include "feed/fanout.h"

#include <algorithm>

namespace feed {

void Fanout::attach(Channel channel, Sink sink) {
    // upper_bound places the new sink after every sink of its channel, which keeps attach order
    // within a channel.
    const auto after = std::upper_bound(
        sinks_.begin(), sinks_.end(), channel,
        [](Channel c, const std::pair<Channel, Sink>& entry) { return c < entry.first; });
    sinks_.insert(after, {channel, std::move(sink)});
}

void Fanout::send(const std::string& sentence) const {
    for (const auto& [channel, sink] : sinks_) {
        sink(sentence);
    }
}

}  // namespace feed
