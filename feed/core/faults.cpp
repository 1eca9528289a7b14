#include "feed/core/faults.h"

#include "platform/socket_calls.h"
#include "telegram/telegram.h"
#include "zcomm/zcomm.h"

namespace feed::core {
namespace {

constexpr std::size_t index(FaultKind kind) {
    return static_cast<std::size_t>(kind);
}

std::uint64_t splitmix64(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ULL;
    }
    return hash;
}

std::uint64_t rotl(std::uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
}

bool printable(int c) {
    return c >= 0x20 && c <= 0x7E;
}

// From the body's own sum, not the digits: a replayed line kept with a wrong checksum
// (--keep-bad) may hold anything there, and must still disagree afterwards.
void spoil_checksum(std::string& line, std::size_t star, FaultRandom& random) {
    const int spoilt =
        telegram::telegram_checksum(line, star) ^ static_cast<int>(1 + random.below(255));
    line.replace(star + 1, 2, telegram::checksum_hex(spoilt));
}

// A flip that left a "$" or "*" in the body would change the framing, and one outside printable
// 7-bit ASCII would change the character set: only the checksum is to disagree.
void garble(std::string& line, std::size_t star, FaultRandom& random) {
    const std::size_t at = 1 + random.below(star - 1);
    const int c = static_cast<unsigned char>(line[at]);
    int bits[7];
    std::size_t usable = 0;
    for (int bit = 0; bit < 7; ++bit) {
        const int flipped = c ^ (1 << bit);
        if (printable(flipped) && flipped != '$' && flipped != '*') {
            bits[usable++] = bit;
        }
    }
    if (usable > 0) {
        line[at] = static_cast<char>(c ^ (1 << bits[random.below(usable)]));
    }
}

// Printable bytes without "$", so that a reader resynchronising on "$" finds every sentence.
std::string noise(FaultRandom& random) {
    constexpr std::uint64_t kLongest = 32;
    std::string bytes(1 + random.below(kLongest), ' ');
    for (char& c : bytes) {
        int code = 0x20 + static_cast<int>(random.below(0x7E - 0x20));
        if (code >= '$') {
            ++code;
        }
        c = static_cast<char>(code);
    }
    return bytes;
}

}  // namespace

std::string_view fault_kind_name(FaultKind kind) {
    static constexpr std::string_view kNames[kFaultKinds] = {
        "checksum", "truncate", "garble",  "drop",  "duplicate",
        "nocr",     "noise",    "silence", "reset", "close"};
    return kNames[index(kind)];
}

std::string_view outlet_kind_name(OutletKind kind) {
    static constexpr std::string_view kNames[kOutletKinds] = {"serial", "tcp", "udp", "stdout"};
    return kNames[static_cast<std::size_t>(kind)];
}

bool Silence::covers(std::chrono::milliseconds since_start) const {
    if (every.count() <= 0 || length.count() <= 0) {
        return false;
    }
    return since_start % every >= every - length;
}

FaultRandom::FaultRandom(std::uint64_t seed, std::string_view stream) {
    std::uint64_t x = seed ^ fnv1a(stream);
    for (std::uint64_t& word : state_) {
        word = splitmix64(x);
    }
}

std::uint64_t FaultRandom::next() {
    const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
}

double FaultRandom::uniform() {
    return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

// The modulo's bias is below 2^-56 for the small ranges used here.
std::uint64_t FaultRandom::below(std::uint64_t n) {
    return next() % n;
}

Shaped shape_sentence(const std::string& sentence, const FaultPlan& plan, FaultRandom& random,
                      std::chrono::milliseconds since_start) {
    Shaped shaped;
    const auto hit = [&](FaultKind kind) {
        const bool yes = random.chance(plan.of(kind));
        shaped.injected[index(kind)] = yes;
        return yes;
    };
    if (plan.silence && plan.silence->covers(since_start)) {
        shaped.injected[index(FaultKind::Silence)] = true;
        return shaped;
    }
    if (hit(FaultKind::Drop)) {
        return shaped;
    }
    std::string line = sentence;
    const std::size_t star = telegram::checksum_star(line);
    const bool framed = star != std::string::npos && star >= 2 && line.ends_with("\r\n");
    if (hit(FaultKind::Checksum) && framed) {
        spoil_checksum(line, star, random);
    }
    if (hit(FaultKind::Garble) && framed) {
        garble(line, star, random);
    }
    if (hit(FaultKind::Truncate) && framed) {
        line.resize(1 + random.below(line.size() - 3));
    } else if (hit(FaultKind::NoCr) && framed) {
        line.erase(line.size() - 2, 1);
    }
    const bool twice = hit(FaultKind::Duplicate);
    if (hit(FaultKind::Noise)) {
        shaped.pieces.push_back(noise(random));
    }
    shaped.pieces.push_back(line);
    if (twice) {
        shaped.pieces.push_back(std::move(line));
    }
    return shaped;
}

void FaultLayer::configure(const FaultPlans& plans, std::uint64_t seed) {
    plans_ = plans;
    seed_ = seed;
}

void FaultLayer::set_serial(TZComm* comm) {
    serial_.outlets.set_serial(comm);
    serial_.present = comm != nullptr;
    serial_port_ = comm != nullptr ? comm->Port : std::string();
}

void FaultLayer::set_tcp(net::TServerSocket* server) {
    tcp_.outlets.set_tcp(server);
    tcp_.present = server != nullptr;
    server_ = server;
}

void FaultLayer::add_udp(std::unique_ptr<UdpOutlet> outlet) {
    // Named by destination, not by position, so that each destination keeps its faults
    // whatever other destinations are added.
    auto channel = std::make_unique<Channel>(OutletKind::Udp, "udp " + outlet->destination());
    channel->outlets.add_udp(std::move(outlet));
    channel->present = true;
    udp_.push_back(std::move(channel));
}

void FaultLayer::spoil_connections(std::chrono::milliseconds since_start, Take& take) {
    const FaultPlan& plan = plans_[static_cast<std::size_t>(OutletKind::Tcp)];
    const double reset = plan.of(FaultKind::Reset);
    const double close = plan.of(FaultKind::Close);
    if ((reset <= 0 && close <= 0) || server_ == nullptr || !server_->Active() ||
        (plan.silence && plan.silence->covers(since_start))) {
        return;
    }
    if (!connection_random_) {
        // Apart from the bytes' stream: how many clients there are never changes what they get.
        connection_random_.emplace(seed_, "tcp connections");
    }
    for (int i = 0; i < server_->active_connections(); ++i) {
        net::TCustomWinSocket* client = server_->connection(i);
        if (client == nullptr || !client->connected()) {
            continue;
        }
        if (connection_random_->chance(reset)) {
            // Should the option not take, the client still goes, by an orderly close, and is
            // counted as what it saw.
            const bool abortive = !platform::set_reset_on_close(client->handle()).failed();
            client->close();
            ++take.faults[index(abortive ? FaultKind::Reset : FaultKind::Close)];
        } else if (connection_random_->chance(close)) {
            client->close();
            ++take.faults[index(FaultKind::Close)];
        }
    }
}

Take FaultLayer::send(Channel& channel, const std::string& sentence,
                      std::chrono::milliseconds since_start) {
    if (!channel.random) {
        channel.random.emplace(seed_, channel.name);
    }
    const Shaped shaped = shape_sentence(sentence, plans_[static_cast<std::size_t>(channel.kind)],
                                         *channel.random, since_start);
    Take take;
    for (std::size_t kind = 0; kind < kFaultKinds; ++kind) {
        take.faults[kind] += shaped.injected[kind] ? 1 : 0;
    }
    const std::size_t own = shaped.injected[index(FaultKind::Noise)] ? 1 : 0;
    const auto failed = [&take](const platform::SysError& error) {
        take.whole = false;
        if (!take.error.failed()) {
            take.error = error;
        }
    };
    for (std::size_t i = 0; i < shaped.pieces.size(); ++i) {
        const std::string& piece = shaped.pieces[i];
        const Delivery one = channel.outlets.deliver(piece);
        const bool sentence_piece = i == own;
        if (one.serial) {
            take.offered = true;
            take.bytes_offered += static_cast<std::uint64_t>(one.serial->size);
            take.bytes_taken += static_cast<std::uint64_t>(std::max(one.serial->taken, 0));
            if (!one.serial->all_taken()) {
                failed(one.serial->error);
            }
            take.went = take.went || (sentence_piece && one.serial->taken > 0);
        }
        if (one.tcp) {
            take.offered = true;
            take.bytes_offered += static_cast<std::uint64_t>(one.tcp->connected) * piece.size();
            take.bytes_taken += static_cast<std::uint64_t>(one.tcp->reached) * piece.size();
            if (sentence_piece) {
                take.connected = one.tcp->connected;
                take.reached = one.tcp->reached;
                take.went = true;
            }
        }
        for (const UdpReport& udp : one.udp) {
            take.offered = true;
            take.bytes_offered += piece.size();
            if (udp.error.failed()) {
                failed(udp.error);
            } else {
                take.bytes_taken += piece.size();
                take.went = take.went || sentence_piece;
            }
        }
        if (one.out) {
            take.offered = true;
            take.bytes_offered += piece.size();
            if (one.out->written) {
                take.bytes_taken += piece.size();
                take.went = take.went || sentence_piece;
            } else {
                take.queue_full = take.queue_full || one.out->dropped;
                failed(one.out->error);
            }
        }
    }
    return take;
}

std::vector<Take> FaultLayer::deliver(const std::string& sentence,
                                      std::chrono::milliseconds since_start) {
    std::vector<Take> takes;
    if (serial_.present) {
        takes.push_back(send(serial_, sentence, since_start));
    }
    if (tcp_.present) {
        Take spoilt;
        spoil_connections(since_start, spoilt);
        takes.push_back(send(tcp_, sentence, since_start));
        for (std::size_t kind = 0; kind < kFaultKinds; ++kind) {
            takes.back().faults[kind] += spoilt.faults[kind];
        }
    }
    for (const auto& udp : udp_) {
        takes.push_back(send(*udp, sentence, since_start));
    }
    if (stdout_.present) {
        takes.push_back(send(stdout_, sentence, since_start));
    }
    return takes;
}

void FaultLayer::release() {
    server_ = nullptr;
    for (Channel* channel : {&serial_, &tcp_, &stdout_}) {
        channel->outlets = Outlets();
    }
    for (const auto& udp : udp_) {
        udp->outlets = Outlets();
    }
}

std::vector<std::pair<std::string, OutletKind>> FaultLayer::outputs() const {
    std::vector<std::pair<std::string, OutletKind>> all;
    const auto add = [&all](const Channel& channel) {
        if (channel.present) {
            all.emplace_back(channel.name, channel.kind);
        }
    };
    if (serial_.present) {
        // Named by its port for the reader; its stream keeps the plain name.
        all.emplace_back("serial " + serial_port_, OutletKind::Serial);
    }
    add(tcp_);
    for (const auto& udp : udp_) {
        add(*udp);
    }
    add(stdout_);
    return all;
}

}  // namespace feed::core
