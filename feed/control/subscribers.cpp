#include "feed/control/subscribers.h"

#include <QEventLoop>
#include <QTcpSocket>
#include <QWebSocket>
#include <algorithm>
#include <string>

#include "platform/socket_calls.h"

namespace feed::control {
namespace {

using namespace std::chrono_literals;

// WebSocket close codes of the application's own range, named after the HTTP statuses.
constexpr int kCloseUnavailable = 4503;
// How long a closed subscriber may take to read its close before it is cut off.
constexpr auto kLinger = 1s;
// The largest frame or message a subscriber may send: a close with its reason, a ping.
constexpr qint64 kLargestFrame = 1024;

// Closes `stream` with `code` and `reason`, cut off if it does not read the close in time; it is
// deleted once closed.
void close_with(QWebSocket* stream, QWebSocketProtocol::CloseCode code, const QString& reason) {
    stream->close(code, reason);
    QTimer::singleShot(kLinger, stream, [stream] { stream->abort(); });
}

}  // namespace

Subscribers::Subscribers(const ControlLimits& limits, QObject* parent)
    : QObject(parent), limits_(limits) {
    drain_.setSingleShot(true);
    drain_.setInterval(0);
    drain_.callOnTimeout(this, &Subscribers::drain);
}

Subscribers::~Subscribers() {
    for (QWebSocket* stream : findChildren<QWebSocket*>(Qt::FindDirectChildrenOnly)) {
        stream->disconnect(this);
        stream->abort();
        delete stream;
    }
}

std::size_t Subscribers::size() const {
    return static_cast<std::size_t>(
        std::count_if(list_.begin(), list_.end(), [](const auto& s) { return !s->gone; }));
}

void Subscribers::refuse(QWebSocket* stream, QTcpSocket* connection, int code,
                         const QString& reason) {
    take(stream, connection);
    // After what Qt queued for the new WebSocket, which reads its socket: closed before, the
    // socket would make Qt warn.
    QMetaObject::invokeMethod(
        stream,
        [stream, code, reason] {
            close_with(stream, static_cast<QWebSocketProtocol::CloseCode>(code), reason);
        },
        Qt::QueuedConnection);
}

void Subscribers::take(QWebSocket* stream, QTcpSocket* connection) {
    stream->setParent(this);
    if (connection) {
        // Qt leaves the socket behind when the WebSocket goes.
        connection->setParent(stream);
    }
    connect(stream, &QWebSocket::disconnected, this, [this, stream] {
        forget(stream);
        stream->deleteLater();
    });
}

void Subscribers::add(QWebSocket* stream, QTcpSocket* connection, const QString& first) {
    compact();
    if (size() >= static_cast<std::size_t>(limits_.max_subscribers)) {
        refuse(
            stream, connection, kCloseUnavailable,
            QStringLiteral("at most %1 stream subscribers at once").arg(limits_.max_subscribers));
        return;
    }
    take(stream, connection);
    stream->setMaxAllowedIncomingMessageSize(kLargestFrame);
    stream->setMaxAllowedIncomingFrameSize(kLargestFrame);
    stream->setReadBufferSize(limits_.subscriber_read_buffer);
    auto subscriber = std::make_unique<Subscriber>();
    subscriber->stream = stream;
    subscriber->connection = connection;
    subscriber->allowance = static_cast<double>(limits_.subscriber_burst);
    subscriber->refilled = std::chrono::steady_clock::now();
    if (connection) {
        subscriber->received =
            platform::bytes_received(static_cast<int>(connection->socketDescriptor())).value_or(0);
        Subscriber* raw = subscriber.get();
        // Runs after the WebSocket has read (and answered) what came: the kernel's count tells
        // what it sent all the same.
        connect(connection, &QTcpSocket::readyRead, this, [this, raw] { look_at_input(*raw); });
        // The kernel took bytes: it reads, however slowly.
        connect(connection, &QTcpSocket::bytesWritten, this, [raw] { raw->stalled_since.reset(); });
    }
    list_.push_back(std::move(subscriber));
    enqueue(*list_.back(), first);
    drain();
}

void Subscribers::look_at_input(Subscriber& subscriber) {
    if (subscriber.gone) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - subscriber.refilled).count();
    subscriber.refilled = now;
    subscriber.allowance =
        std::min(static_cast<double>(limits_.subscriber_burst),
                 subscriber.allowance + seconds * static_cast<double>(limits_.subscriber_rate));
    // Without the kernel's count, a full read is assumed.
    const std::uint64_t received =
        platform::bytes_received(static_cast<int>(subscriber.connection->socketDescriptor()))
            .value_or(subscriber.received +
                      static_cast<std::uint64_t>(limits_.subscriber_read_buffer));
    subscriber.allowance -= static_cast<double>(received - subscriber.received);
    subscriber.received = received;
    if (subscriber.allowance < 0) {
        QWebSocket* stream = subscriber.stream;
        forget(subscriber);
        close_with(stream, QWebSocketProtocol::CloseCodePolicyViolated,
                   QStringLiteral("the stream is read-only: it takes nothing but pong and close"));
        return;
    }
    if (over_backlog(subscriber)) {
        // Its pongs pile up unread.
        QWebSocket* stream = subscriber.stream;
        forget(subscriber);
        stream->abort();
    }
}

bool Subscribers::over_backlog(const Subscriber& subscriber) const {
    return subscriber.stream->bytesToWrite() + subscriber.queued > limits_.stream_backlog ||
           (subscriber.stalled_since &&
            std::chrono::steady_clock::now() - *subscriber.stalled_since > limits_.stalled_for);
}

void Subscribers::cut_off(Subscriber& subscriber) {
    // It stopped reading: its queue must not grow with the feed.
    QWebSocket* stream = subscriber.stream;
    forget(subscriber);
    stream->abort();
}

void Subscribers::send(const QString& message) {
    offer(message, false);
}

void Subscribers::send_sentence(const QString& message) {
    offer(message, true);
}

void Subscribers::offer(const QString& message, bool may_skip) {
    compact();
    for (const auto& subscriber : list_) {
        if (subscriber->gone) {
            continue;
        }
        if (over_backlog(*subscriber)) {
            cut_off(*subscriber);
            continue;
        }
        if (!may_skip) {
            enqueue(*subscriber, message);
            continue;
        }
        // Without the socket underneath, whether it reads cannot be told: no skipping.
        if (subscriber->connection &&
            subscriber->stream->bytesToWrite() + subscriber->queued > limits_.coalesce_backlog) {
            ++subscriber->skipped;
            if (!subscriber->stalled_since) {
                subscriber->stalled_since = std::chrono::steady_clock::now();
            }
            continue;
        }
        if (subscriber->skipped > 0) {
            // The count goes in as the object's first member; the rest is the message as built.
            enqueue(*subscriber,
                    QStringLiteral("{\"skipped\":%1,").arg(subscriber->skipped) + message.mid(1));
            subscriber->skipped = 0;
            continue;
        }
        enqueue(*subscriber, message);
    }
    drain();
}

void Subscribers::close_all(const QString& reason) {
    for (const auto& subscriber : list_) {
        if (subscriber->gone) {
            continue;
        }
        for (const QString& message : subscriber->queue) {
            subscriber->stream->sendTextMessage(message);
        }
        QWebSocket* stream = subscriber->stream;
        forget(*subscriber);
        close_with(stream, QWebSocketProtocol::CloseCodeGoingAway, reason);
    }
    compact();
    // Streams being turned away are children too, closing under their own linger.
    QEventLoop loop;
    const auto open = [this] {
        const auto streams = findChildren<QWebSocket*>(Qt::FindDirectChildrenOnly);
        return std::any_of(streams.begin(), streams.end(), [](const QWebSocket* stream) {
            return stream->state() != QAbstractSocket::UnconnectedState;
        });
    };
    if (!open()) {
        return;
    }
    for (QWebSocket* stream : findChildren<QWebSocket*>(Qt::FindDirectChildrenOnly)) {
        connect(stream, &QWebSocket::disconnected, &loop, [&loop, &open] {
            if (!open()) {
                loop.quit();
            }
        });
    }
    // The linger's abort ends each stream; this only guards against one that never says so.
    QTimer::singleShot(2 * kLinger, &loop, &QEventLoop::quit);
    loop.exec();
}

void Subscribers::enqueue(Subscriber& subscriber, const QString& message) {
    subscriber.queue.push_back(message);
    subscriber.queued += message.size();
}

void Subscribers::drain() {
    qint64 budget = limits_.fanout_bytes_per_wakeup;
    bool waiting = true;
    // A message at a time to each subscriber in turn, until the budget is spent.
    while (budget > 0 && waiting) {
        waiting = false;
        const std::size_t count = list_.size();
        for (std::size_t n = 0; n < count && budget > 0; ++n) {
            Subscriber& subscriber = *list_[(next_ + n) % count];
            if (subscriber.gone || subscriber.queue.empty()) {
                continue;
            }
            const QString message = std::move(subscriber.queue.front());
            subscriber.queue.pop_front();
            subscriber.queued -= message.size();
            budget -= message.size();
            subscriber.stream->sendTextMessage(message);
            if (budget <= 0) {
                next_ = (next_ + n + 1) % count;
            }
            waiting = waiting || !subscriber.queue.empty();
        }
    }
    const bool left = std::any_of(list_.begin(), list_.end(),
                                  [](const auto& s) { return !s->gone && !s->queue.empty(); });
    if (left) {
        drain_.start();
    }
}

void Subscribers::forget(Subscriber& subscriber) {
    if (subscriber.gone) {
        return;
    }
    subscriber.gone = true;
    subscriber.queue.clear();
    subscriber.queued = 0;
    if (subscriber.connection) {
        subscriber.connection->disconnect(this);
    }
}

void Subscribers::forget(const QWebSocket* stream) {
    for (const auto& subscriber : list_) {
        if (subscriber->stream == stream) {
            forget(*subscriber);
        }
    }
}

void Subscribers::compact() {
    std::erase_if(list_, [](const auto& s) { return s->gone; });
    if (next_ >= list_.size()) {
        next_ = 0;
    }
}

}  // namespace feed::control
