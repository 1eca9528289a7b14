#include "feed/core/stderr_lines.h"

#include <unistd.h>

#include <QSocketNotifier>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/stream_watch.h"

namespace feed::core {
namespace {

bool prefixes = false;

// A pipe's worth: lines a reader that looks now and then gets whole.
constexpr std::size_t kQueueBytes = 64 * 1024;

struct Queue {
    std::unique_ptr<QSocketNotifier> notifier;  // set while a StderrQueue lives
    std::string text;
    std::size_t left_out = 0;
};

Queue& queue() {
    static Queue instance;
    return instance;
}

std::string line_text(Priority priority, std::string_view head, std::string_view line) {
    std::string text;
    if (prefixes) {
        text += '<';
        text += static_cast<char>('0' + static_cast<int>(priority));
        text += '>';
    }
    text += head;
    text += line;
    text += '\n';
    return text;
}

// Writes what the reader takes now, and then the count of lines left out; false when it takes no
// more for the moment. A failed write (no reader left) drops the rest: there is nowhere to tell it.
bool write_queued(Queue& q) {
    while (true) {
        if (q.text.empty()) {
            if (q.left_out == 0) {
                return true;
            }
            q.text = line_text(Priority::Warning, "quarvel-feed: ",
                               "standard error was not read: " + std::to_string(q.left_out) +
                                   (q.left_out == 1 ? " line left out" : " lines left out"));
            q.left_out = 0;
        }
        const platform::TransferResult result =
            platform::write_without_waiting(STDERR_FILENO, q.text.data(), q.text.size());
        if (result.would_block) {
            return false;
        }
        if (result.moved <= 0) {
            q.text.clear();
            q.left_out = 0;
            return true;
        }
        q.text.erase(0, static_cast<std::size_t>(result.moved));
    }
}

void drain() {
    Queue& q = queue();
    if (write_queued(q) && q.notifier) {
        q.notifier->setEnabled(false);
    }
}

void put(const std::string& text) {
    Queue& q = queue();
    if (!q.notifier) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        return;
    }
    if (q.text.size() + text.size() > kQueueBytes) {
        ++q.left_out;
    } else {
        q.text += text;
    }
    // While the notifier waits for the reader, the queue goes when it says so.
    if (!q.notifier->isEnabled() && !write_queued(q)) {
        q.notifier->setEnabled(true);
    }
}

}  // namespace

void set_priority_prefixes(bool on) {
    prefixes = on;
}

bool priority_prefixes() {
    return prefixes;
}

void say(Priority priority, std::string_view line) {
    put(line_text(priority, "quarvel-feed: ", line));
    std::fflush(stderr);
}

void say_lines(Priority priority, std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        put(line_text(priority, {}, text.substr(0, end)));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    std::fflush(stderr);
}

StderrQueue::StderrQueue(std::chrono::milliseconds end_wait) : end_wait_(end_wait) {
    Queue& q = queue();
    std::fflush(stderr);
    q.notifier = std::make_unique<QSocketNotifier>(STDERR_FILENO, QSocketNotifier::Write);
    q.notifier->setEnabled(false);
    connect(q.notifier.get(), &QSocketNotifier::activated, this, [] { drain(); });
}

StderrQueue::~StderrQueue() {
    Queue& q = queue();
    const auto deadline = std::chrono::steady_clock::now() + end_wait_;
    while (!write_queued(q)) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !platform::wait_writable(STDERR_FILENO, left)) {
            break;
        }
    }
    q.notifier.reset();
    q.text.clear();
    q.left_out = 0;
}

}  // namespace feed::core
