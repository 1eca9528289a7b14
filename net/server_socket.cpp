#include "net/server_socket.h"

#include "platform/open_files_limit.h"

#include <QMetaObject>
#include <algorithm>
#include <cstring>

namespace net {

std::string socket_error_text(int number, const char* call) {
    return "Windows socket error: " + platform::error_text(number) + " (" + std::to_string(number) +
           "), on API '" + call + "'";
}

namespace {

std::string async_error_text(int number) {
    return "Asynchronous socket error " + std::to_string(number);
}

}  // namespace

// --- TCustomWinSocket ---

int TCustomWinSocket::send_text(const char* text) {
    return send_buf(text, static_cast<int>(std::strlen(text)));
}

int TCustomWinSocket::send_buf(const char* data, int length) {
    if (!connected()) {
        return 0;
    }
    if (!tail_.empty()) {
        return -1;  // the rest of an earlier text goes first; this one is lost for this client
    }
    const platform::SendResult result =
        platform::send_nowait(fd_.get(), data, static_cast<std::size_t>(length));
    if (!result.error.failed()) {
        if (result.taken < length) {
            server_.keep_tail(*this, data + result.taken,
                              static_cast<std::size_t>(length - result.taken));
        }
        return static_cast<int>(result.taken);
    }
    if (platform::is_would_block(result.error.number)) {
        return -1;  // the telegram is lost for this client only
    }
    return fail_send(result.error.number);
}

int TCustomWinSocket::fail_send(int number) {
    int code = number;
    server_.report(this, eeSend, code);
    close();
    if (code != 0) {
        throw ESocketError(socket_error_text(code, "send"), platform::SysError{"send", number, {}});
    }
    return -1;
}

void TCustomWinSocket::close() {
    if (connected()) {
        server_.close_connection(*this);
    }
}

// --- TServerSocket ---

TServerSocket::TServerSocket(QObject* parent) : QObject(parent) {
    engine_ = platform::ReadinessEngine::create(engine_error_);
}

TServerSocket::~TServerSocket() {
    stop();
}

void TServerSocket::setActive(bool active) {
    if (active && !Active()) {
        start();
    } else if (!active && Active()) {
        stop();
    }
}

std::uint16_t TServerSocket::bound_port() const {
    return Active() ? platform::local_port(listen_fd_.get()) : 0;
}

TCustomWinSocket* TServerSocket::connection(int i) const {
    if (i < 0 || i >= active_connections()) {
        return nullptr;
    }
    return connections_[static_cast<std::size_t>(i)].get();
}

int TServerSocket::connected_clients() const {
    return static_cast<int>(std::ranges::count_if(
        connections_, [](const auto& client) { return client->connected(); }));
}

std::uint64_t TServerSocket::dispatch_count() const {
    return engine_ ? engine_->dispatch_count() : 0;
}

void TServerSocket::process_ready() {
    if (engine_) {
        engine_->dispatch();
    }
}

void TServerSocket::start() {
    if (!engine_) {
        throw ESocketError(socket_error_text(engine_error_.number, engine_error_.call),
                           engine_error_);
    }
    // The system's longest queue: with a short one, Linux drops the requests of a
    // burst, and their clients retry a second later, then two, four, ...
    const platform::FdResult opened = platform::open_listener(
        address_, static_cast<std::uint16_t>(port_), platform::max_backlog());
    if (opened.error.failed()) {
        if (std::strcmp(opened.error.call, "socket") == 0) {
            throw ESocketError("Can't create new socket (" + platform::describe(opened.error) + ")",
                               opened.error);
        }
        throw ESocketError(socket_error_text(opened.error.number, opened.error.call), opened.error);
    }
    platform::UniqueFd listener(opened.fd);
    const platform::SysError added =
        engine_->add(listener.get(), platform::kInput,
                     [this](std::uint32_t events) { on_listener_ready(events); });
    if (added.failed()) {
        throw ESocketError(socket_error_text(added.number, added.call), added);
    }
    listen_fd_ = std::move(listener);
    listener_paused_ = false;
    // Kept to be given up when descriptors run out (see drop_pending_connection).
    spare_fd_.reset(platform::open_spare_descriptor());
}

void TServerSocket::stop() {
    if (!engine_) {
        return;
    }
    while (!connections_.empty()) {
        TCustomWinSocket& newest = *connections_.back();
        if (newest.connected()) {
            engine_->remove(newest.fd_.get());
            newest.fd_.reset();
        }
        connections_.pop_back();
    }
    if (listen_fd_.valid()) {
        engine_->remove(listen_fd_.get());
        listen_fd_.reset();
    }
    spare_fd_.reset();
}

void TServerSocket::on_listener_ready(std::uint32_t events) {
    if (events & platform::kError) {
        const int code = platform::take_pending_error(listen_fd_.get());
        if (code != 0) {
            throw ESocketError(async_error_text(code),
                               platform::SysError{"getsockopt(SO_ERROR)", code, {}});
        }
    }
    // Descriptors are numbered lowest free first, so a client numbered at or
    // above this one means that fewer than the reserve are left.
    const long limit = platform::open_files_soft_limit();
    const long first_reserved = limit < 0 ? -1 : limit - kDescriptorReserve;
    // Everything waiting now: the system's queue bounds the loop, and a wake-up
    // that left clients queued would make them wait for the next one, which a
    // late timer tick may put off for seconds.
    while (listen_fd_.valid() && accept_one(first_reserved) != Accepted::NoneLeft) {
    }
}

TServerSocket::Accepted TServerSocket::accept_one(long first_reserved) {
    const platform::FdResult accepted = platform::accept_connection(listen_fd_.get());
    if (accepted.error.failed()) {
        if (platform::is_would_block(accepted.error.number)) {
            return Accepted::NoneLeft;
        }
        if (platform::is_out_of_descriptors(accepted.error.number)) {
            return drop_pending_connection() && !listener_paused_ ? Accepted::Refused
                                                                  : Accepted::NoneLeft;
        }
        // Kept for whoever asks; the rest wait for the next wake-up, so that a
        // failure that lasts cannot hold the UI thread here.
        ++accept_failures_;
        last_accept_error_ = accepted.error;
        return Accepted::NoneLeft;
    }
    platform::UniqueFd fd(accepted.fd);
    if (first_reserved >= 0 && fd.get() >= first_reserved) {
        return Accepted::Refused;
    }
    const int raw_fd = fd.get();
    auto client = std::unique_ptr<TCustomWinSocket>(new TCustomWinSocket(*this, std::move(fd)));
    TCustomWinSocket* raw = client.get();
    // No kInput: unread input must not keep the socket ready, or the UI
    // thread would spin on every client that sends something.
    const platform::SysError added =
        engine_->add(raw_fd, platform::kPeerClosed,
                     [this, raw](std::uint32_t events) { on_client_ready(raw, events); });
    if (added.failed()) {
        return Accepted::Refused;
    }
    connections_.push_back(std::move(client));
    int code = platform::take_pending_error(raw_fd);
    if (code != 0) {
        const int number = code;
        report(raw, eeConnect, code);
        if (code != 0) {
            throw ESocketError(async_error_text(code),
                               platform::SysError{"getsockopt(SO_ERROR)", number, {}});
        }
    }
    ++accepted_count_;
    if (OnClientConnect && raw->connected()) {
        OnClientConnect(raw);
    }
    return Accepted::Kept;
}

TCustomWinSocket* TServerSocket::adopt(platform::UniqueFd fd) {
    if (!engine_) {
        return nullptr;
    }
    const int raw_fd = fd.get();
    auto client = std::unique_ptr<TCustomWinSocket>(new TCustomWinSocket(*this, std::move(fd)));
    TCustomWinSocket* raw = client.get();
    if (engine_
            ->add(raw_fd, platform::kPeerClosed,
                  [this, raw](std::uint32_t events) { on_client_ready(raw, events); })
            .failed()) {
        return nullptr;
    }
    connections_.push_back(std::move(client));
    return raw;
}

// Out of descriptors, accept fails but the connection stays pending and the
// level-triggered listener would wake the UI thread forever. Giving up the
// spare descriptor lets us accept the connection just to close it; without a
// spare, the listener is silenced until one of our connections closes.
// True when a pending connection was taken.
bool TServerSocket::drop_pending_connection() {
    bool dropped = false;
    if (spare_fd_.valid()) {
        spare_fd_.reset();
        platform::UniqueFd accepted(platform::accept_connection(listen_fd_.get()).fd);
        dropped = accepted.valid();
        accepted.reset();  // its number is the spare's to take again
        spare_fd_.reset(platform::open_spare_descriptor());
    }
    if (!spare_fd_.valid()) {
        pause_listener(true);
    }
    return dropped;
}

void TServerSocket::pause_listener(bool paused) {
    if (!listen_fd_.valid() || listener_paused_ == paused) {
        return;
    }
    if (!engine_->modify(listen_fd_.get(), paused ? 0u : platform::kInput).failed()) {
        listener_paused_ = paused;
    }
}

void TServerSocket::on_client_ready(TCustomWinSocket* client, std::uint32_t events) {
    if (events & platform::kError) {
        int code = platform::take_pending_error(client->handle());
        if (code != 0) {
            const int number = code;
            const bool hung_up = (events & (platform::kHangUp | platform::kPeerClosed)) != 0;
            if (hung_up) {
                // Reset or aborted by the peer: nothing can come of it any more.
                report(client, eeDisconnect, code);
                client->close();
            } else {
                // A survivable error: the socket stays open and listed until a
                // send to it fails; no longer watched, so its lasting error
                // cannot wake us again.
                engine_->remove(client->handle());
                report(client, eeReceive, code);
            }
            if (code != 0) {
                throw ESocketError(async_error_text(code),
                                   platform::SysError{"getsockopt(SO_ERROR)", number, {}});
            }
            return;
        }
    }
    if (events & (platform::kPeerClosed | platform::kHangUp)) {
        client->close();  // orderly close or half-close, even with input left unread
        return;
    }
    if (events & platform::kOutput) {
        send_tail(*client);
    }
}

// Output is watched only while a rest waits: a socket with room is ready almost
// always, and watching it for nothing would wake the UI thread without end.
bool TServerSocket::watch_output(TCustomWinSocket& client, bool watch) {
    const std::uint32_t events = platform::kPeerClosed | (watch ? platform::kOutput : 0u);
    if (engine_->modify(client.handle(), events).failed()) {
        // Unwatched, a rest would never go or output would spin: the client cannot be served.
        client.close();
        return false;
    }
    return true;
}

void TServerSocket::keep_tail(TCustomWinSocket& client, const char* rest, std::size_t size) {
    client.tail_.assign(rest, size);
    watch_output(client, true);
}

void TServerSocket::send_tail(TCustomWinSocket& client) {
    if (!client.connected() || client.tail_.empty()) {
        return;
    }
    const platform::SendResult result =
        platform::send_nowait(client.handle(), client.tail_.data(), client.tail_.size());
    if (!result.error.failed()) {
        client.tail_.erase(0, static_cast<std::size_t>(result.taken));
        if (client.tail_.empty()) {
            watch_output(client, false);
        }
        return;
    }
    if (!platform::is_would_block(result.error.number)) {
        client.fail_send(result.error.number);
    }
}

void TServerSocket::close_connection(TCustomWinSocket& client) {
    engine_->remove(client.handle());
    client.fd_.reset();
    client.tail_.clear();
    if (Active() && !spare_fd_.valid()) {
        spare_fd_.reset(platform::open_spare_descriptor());
    }
    pause_listener(false);
    if (OnClientDisconnect) {
        OnClientDisconnect(&client);
    }
    // "After the current event": a queued call runs once control is back in
    // the Qt loop, so a connection closed in the middle of a telegram's loop
    // keeps its place until that loop and its event are over.
    if (!removal_posted_) {
        removal_posted_ = true;
        QMetaObject::invokeMethod(this, &TServerSocket::remove_closed, Qt::QueuedConnection);
    }
}

void TServerSocket::remove_closed() {
    removal_posted_ = false;
    std::erase_if(connections_, [](const auto& client) { return !client->connected(); });
}

void TServerSocket::report(TCustomWinSocket* client, TErrorEvent kind, int& code) {
    if (OnClientError) {
        OnClientError(this, client, kind, code);
    }
}

int write_to_every_client(TServerSocket& server, const char* text) {
    const auto length = static_cast<int>(std::strlen(text));
    int reached = 0;
    for (int i = 0; i < server.active_connections(); ++i) {
        if (server.connection(i)->send_text(text) == length) {
            ++reached;
        }
    }
    return reached;
}

}  // namespace net
