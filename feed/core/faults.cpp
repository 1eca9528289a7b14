#include "feed/core/faults.h"

#include "telegram/telegram.h"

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

void FaultLayer::add(std::unique_ptr<Outlet> outlet) {
    outlets_.add(std::move(outlet));
    streams_.emplace_back();
}

void FaultLayer::add(Outlet& outlet) {
    outlets_.add(outlet);
    streams_.emplace_back();
}

std::optional<std::size_t> FaultLayer::remove(const Outlet& outlet) {
    const std::optional<std::size_t> place = outlets_.remove(outlet);
    if (place) {
        streams_.erase(streams_.begin() + static_cast<std::ptrdiff_t>(*place));
    }
    return place;
}

void FaultLayer::end_connections(Outlet& outlet, Streams& streams,
                                 std::chrono::milliseconds since_start, const FaultPlan& plan,
                                 Take& take) {
    const double reset = plan.of(FaultKind::Reset);
    const double close = plan.of(FaultKind::Close);
    if ((reset <= 0 && close <= 0) || (plan.silence && plan.silence->covers(since_start))) {
        return;
    }
    if (!streams.connections) {
        streams.connections.emplace(seed_, outlet.key() + " connections");
    }
    FaultRandom& random = *streams.connections;
    const auto choose = [&]() -> std::optional<outlets::Ending> {
        if (random.chance(reset)) {
            return outlets::Ending::Reset;
        }
        if (random.chance(close)) {
            return outlets::Ending::Close;
        }
        return std::nullopt;
    };
    for (const outlets::Ending ended : outlet.end_connections(choose)) {
        ++take.faults[index(ended == outlets::Ending::Reset ? FaultKind::Reset : FaultKind::Close)];
    }
}

Take FaultLayer::send(Outlet& outlet, Streams& streams, const std::string& sentence,
                      std::chrono::milliseconds since_start, const FaultPlan& plan) {
    if (!streams.bytes) {
        streams.bytes.emplace(seed_, outlet.key());
    }
    const Shaped shaped = shape_sentence(sentence, plan, *streams.bytes, since_start);
    Take take;
    for (std::size_t kind = 0; kind < kFaultKinds; ++kind) {
        take.faults[kind] += shaped.injected[kind] ? 1 : 0;
    }
    const std::size_t own = shaped.injected[index(FaultKind::Noise)] ? 1 : 0;
    for (std::size_t i = 0; i < shaped.pieces.size(); ++i) {
        const outlets::Report one = outlet.send(shaped.pieces[i]);
        if (!one.offered) {
            continue;
        }
        take.offered = true;
        take.bytes_offered += one.bytes_offered;
        take.bytes_taken += one.bytes_taken;
        take.dropped = take.dropped || one.dropped;
        if (!one.whole) {
            take.whole = false;
            if (!take.error.failed()) {
                take.error = one.error;
            }
        }
        if (i == own) {
            take.went = one.went;
            take.connected = one.connected;
            take.reached = one.reached;
        }
    }
    return take;
}

std::vector<Take> FaultLayer::deliver(const std::string& sentence,
                                      std::chrono::milliseconds since_start,
                                      const FaultPlans& plans) {
    std::vector<Take> takes;
    takes.reserve(outlets_.size());
    for (std::size_t i = 0; i < outlets_.size(); ++i) {
        Outlet& outlet = outlets_[i];
        const FaultPlan& plan = plans[static_cast<std::size_t>(outlet.kind())];
        Take ended;
        end_connections(outlet, streams_[i], since_start, plan, ended);
        takes.push_back(send(outlet, streams_[i], sentence, since_start, plan));
        for (std::size_t kind = 0; kind < kFaultKinds; ++kind) {
            takes.back().faults[kind] += ended.faults[kind];
        }
    }
    return takes;
}

void FaultLayer::release() {
    outlets_ = Outlets();
    streams_.clear();
}

std::vector<std::pair<std::string, OutletKind>> FaultLayer::outputs() const {
    std::vector<std::pair<std::string, OutletKind>> all;
    for (std::size_t i = 0; i < outlets_.size(); ++i) {
        all.emplace_back(outlets_[i].name(), outlets_[i].kind());
    }
    return all;
}

}  // namespace feed::core
