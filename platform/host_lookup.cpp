// getaddrinfo and its error texts, the one place the program asks the resolver library.
#include "platform/host_lookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/sys_error.h"

namespace platform {
namespace {

// Copies the raw address bytes out of a sockaddr. Other families give nullopt, and lookup_outcome
// skips them.
std::optional<IpAddress> from_sockaddr(const sockaddr* address) {
    IpAddress ip;
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        std::memcpy(ip.bytes.data(), &v4->sin_addr, 4);
        return ip;
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        ip.family = IpAddress::Family::V6;
        std::memcpy(ip.bytes.data(), &v6->sin6_addr, 16);
        // The scope id is kept, so a link-local IPv6 address stays tied to its interface.
        ip.scope = v6->sin6_scope_id;
        return ip;
    }
    return std::nullopt;
}

addrinfo lookup_hints(Transport transport) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type, so that each address comes once rather than once per protocol.
    hints.ai_socktype = transport == Transport::Stream ? SOCK_STREAM : SOCK_DGRAM;
    return hints;
}

// What getaddrinfo answered, each address once; frees `found`.
HostLookup lookup_outcome(int code, addrinfo* found) {
    HostLookup result;
    if (code != 0) {
        // For EAI_SYSTEM the cause is in errno, which gai_strerror does not describe.
        result.error = code == EAI_SYSTEM ? error_text(errno) : ::gai_strerror(code);
        return result;
    }
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        const std::optional<IpAddress> address = from_sockaddr(entry->ai_addr);
        // Duplicates are dropped by a linear search over the addresses already kept, so each
        // address stays at its first position in the resolver's order.
        if (address && std::find(result.addresses.begin(), result.addresses.end(), *address) ==
                           result.addresses.end()) {
            result.addresses.push_back(*address);
        }
    }
    if (found != nullptr) {
        ::freeaddrinfo(found);
    }
    if (result.addresses.empty()) {
        result.error = "no IPv4 or IPv6 address";
    }
    return result;
}

}  // namespace

HostLookup look_up_host(const std::string& name, Transport transport) {
    const addrinfo hints = lookup_hints(transport);
    addrinfo* found = nullptr;
    const int code = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    return lookup_outcome(code, found);
}

// The request is kept on the heap, apart from the object, because the resolver holds pointers into
// it while the lookup runs.
struct PendingLookup::Request {
    std::string name;
    addrinfo hints{};
    gaicb block{};
};

PendingLookup::PendingLookup(const std::string& name) : request_(new Request) {
    request_->name = name;
    request_->hints = lookup_hints(Transport::Stream);
    // ar_name and ar_request point into the same Request, so it must stay in place while the
    // resolver works.
    request_->block.ar_name = request_->name.c_str();
    request_->block.ar_request = &request_->hints;
    gaicb* list[] = {&request_->block};
    sigevent none{};
    // SIGEV_NONE asks for no notice on completion; result() polls gai_error instead.
    none.sigev_notify = SIGEV_NONE;
    if (const int code = ::getaddrinfo_a(GAI_NOWAIT, list, 1, &none); code != 0) {
        // A start that fails is settled at once, so result() returns it without asking the
        // resolver.
        result_ = lookup_outcome(code, nullptr);
    }
}

PendingLookup::~PendingLookup() {
    // When the outcome has not been taken, gai_cancel decides. EAI_NOTCANCELED means the resolver
    // still uses the request, so the Request is left allocated.
    if (!result_ && ::gai_cancel(&request_->block) == EAI_NOTCANCELED) {
        return;  // see the header: left to the resolver
    }
    // A lookup that finished but was never collected may still hold its address list.
    if (!result_ && request_->block.ar_result != nullptr) {
        ::freeaddrinfo(request_->block.ar_result);
    }
    delete request_;
}

std::optional<HostLookup> PendingLookup::result() {
    if (!result_) {
        const int code = ::gai_error(&request_->block);
        if (code == EAI_INPROGRESS) {
            return std::nullopt;
        }
        result_ = lookup_outcome(code, code == 0 ? request_->block.ar_result : nullptr);
        // Cleared because lookup_outcome has already freed this list.
        request_->block.ar_result = nullptr;
    }
    return result_;
}

}  // namespace platform
