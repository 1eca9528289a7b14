// What a control client may cost the feeder: every bound of the control port in one place.
#pragma once

#include <QtGlobal>
#include <chrono>

#include "feed/control/state_json.h"

namespace feed::control {

struct ControlLimits {
    std::chrono::milliseconds idle = std::chrono::seconds(10);  // an HTTP connection's silence
    // From a request's first byte to its end: sending it a byte at a time does not stretch it.
    std::chrono::milliseconds request_deadline = std::chrono::seconds(10);
    qint64 unanswered_bytes = kMaxBodyBytes + 16 * 1024;  // received without an answer yet
    // HTTP connections open at once, and stream subscribers besides; beyond them a connection is
    // answered 503, a subscriber closed with a reason. With the descriptors the feed's own server
    // keeps free, they leave the feed's clients theirs.
    int max_connections = 64;
    int max_subscribers = 32;
    // Connections accepted in one wake-up; more wait for the next, after what else is due.
    int accepts_per_wakeup = 16;
    qint64 stream_backlog = 256 * 1024;  // bytes queued for a subscriber, unread
    // Past this many bytes queued, a subscriber's sentences are skipped, and the next it gets
    // tells how many: a tab that lags at a fast period is kept up to date, not cut off. One that
    // takes nothing at all while sentences are skipped for it is still cut off, after
    // stalled_for: skipped sentences cost nothing, but a reader gone silent holds a connection.
    // Time, not bytes: at a 1 ms period a tab on a busy machine skips a megabyte in a second.
    qint64 coalesce_backlog = 64 * 1024;
    std::chrono::milliseconds stalled_for = std::chrono::seconds(5);
    // Between two heartbeats on the stream: a page on a long period still hears the feeder.
    std::chrono::milliseconds heartbeat = std::chrono::seconds(5);
    // Cookies a page got for the token at once; a new one pushes out the oldest.
    int max_sessions = 16;
    // A subscriber only reads. What it may send: its close, pongs and keep-alive pings, as bytes
    // in a burst and as a rate over time; beyond them it is closed with 1008.
    qint64 subscriber_burst = 4096;
    qint64 subscriber_rate = 256;  // bytes a second
    // Read from a subscriber in one wake-up: Qt answers the pings it reads without telling, so
    // this bounds the work a flood of them costs between two looks.
    qint64 subscriber_read_buffer = 2048;
    // Written to subscribers in one wake-up; a message for many goes out over several, each
    // subscriber's messages in order.
    qint64 fanout_bytes_per_wakeup = 256 * 1024;
    // A change this close to the next sentence is told to subscribers right after that sentence,
    // so that writing to them cannot make it late.
    std::chrono::microseconds quiet_before_sentence = std::chrono::milliseconds(5);
};

}  // namespace feed::control
