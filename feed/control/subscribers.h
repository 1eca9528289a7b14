// The WebSocket stream's subscribers. They only read: what one sends beyond a small allowance
// closes it (1008), and so does a queue it leaves unread past its cap, everything queued for it
// counted. A subscriber that lags, but reads, has sentences skipped instead, and the next one it
// gets says how many. A message for all of them goes out over as many wake-ups as its size asks,
// each subscriber's messages in order, so that no wake-up of the feeder's loop writes without
// bound.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "feed/control/control_limits.h"

class QTcpSocket;
class QWebSocket;

namespace feed::control {

class Subscribers : public QObject {
  public:
    Subscribers(const ControlLimits& limits, QObject* parent);
    ~Subscribers() override;

    // `stream` joins, watched through `connection` (the socket under it; null when unknown), and
    // is sent `first`. Beyond max_subscribers it is closed at once, with why. Both become ours.
    void add(QWebSocket* stream, QTcpSocket* connection, const QString& first);
    // Turns `stream` (with `connection`, or null) away: closed with `code` and `reason`.
    void refuse(QWebSocket* stream, QTcpSocket* connection, int code, const QString& reason);
    // Sends `message` to every subscriber, behind what each still has queued.
    void send(const QString& message);
    // Sends a sentence's `message` (a JSON object) the same way, except to a subscriber with more
    // than coalesce_backlog queued: it skips it. The next one it gets carries "skipped": N, the
    // sentences it missed since the last. One that takes no byte for stalled_for while its
    // sentences are skipped is cut off: it never reads.
    void send_sentence(const QString& message);
    // The end of the run: each subscriber gets what it still has queued, then a close (1001) with
    // `reason`, and the loop runs until every stream has closed or been cut off, which a linger
    // bounds: a reader sees the feed end, not a dropped connection.
    void close_all(const QString& reason);

    std::size_t size() const;
    bool empty() const { return size() == 0; }

  private:
    struct Subscriber {
        QWebSocket* stream = nullptr;
        QTcpSocket* connection = nullptr;
        std::deque<QString> queue;
        qint64 queued = 0;
        std::uint64_t received = 0;  // bytes it sent, as of the last look
        double allowance = 0;        // bytes it may still send
        std::chrono::steady_clock::time_point refilled;
        std::uint64_t skipped = 0;  // sentences skipped, not told yet
        // Since when sentences are skipped for it with no byte taken; nullopt while it takes them.
        std::optional<std::chrono::steady_clock::time_point> stalled_since;
        bool gone = false;
    };

    void take(QWebSocket* stream, QTcpSocket* connection);
    // To every subscriber; a sentence (`may_skip`) is skipped for one that lags.
    void offer(const QString& message, bool may_skip);
    void look_at_input(Subscriber& subscriber);
    bool over_backlog(const Subscriber& subscriber) const;
    void cut_off(Subscriber& subscriber);
    void enqueue(Subscriber& subscriber, const QString& message);
    void drain();
    void forget(Subscriber& subscriber);
    void forget(const QWebSocket* stream);
    void compact();

    ControlLimits limits_;
    std::vector<std::unique_ptr<Subscriber>> list_;
    // Where the next wake-up's writing starts, so that the same subscribers are not always last.
    std::size_t next_ = 0;
    QTimer drain_;
};

}  // namespace feed::control
