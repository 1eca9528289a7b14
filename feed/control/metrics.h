// GET /metrics: what the feed did, in the Prometheus text format 0.0.4, for a monitoring stack to
// scrape. Per output (label output="tcp", "serial /dev/ttyUSB0", "udp HOST:PORT", "stdout"): the
// sentences, bytes, failures and faults by kind, and the TCP clients; for the run: the sentences
// composed and how late each departure left, as a histogram (bounds in core::kLatenessBounds).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "feed/core/departures.h"
#include "feed/core/state.h"
#include "feed/core/tally.h"

namespace feed::control {

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// A label value as the format writes it: backslash, double quote and line feed escaped.
std::string label_value(std::string_view text);

// The whole answer. An output whose name another one already has (the same --udp twice) is
// told apart by " #2", " #3", so that no series comes twice.
std::string metrics_text(const core::Tally& tally, const core::LatenessHistogram& lateness,
                         const std::optional<core::TcpNow>& tcp);

}  // namespace feed::control
