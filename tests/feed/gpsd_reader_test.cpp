// gpsd, the reader rigs put behind a receiver, reading a retimed replay of a log recorded years
// ago: the fixes it reports carry the time of now, not the log's, though the log loops.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>

#include "telegram/time_field.h"
#include "tests/support/feed_process.h"
#include "tests/support/lines.h"
#include "tests/support/loopback_client.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using test_support::FeedProcess;
using test_support::LoopbackClient;

std::int64_t wall_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One fix a second on 28 May 2011, GGA and RMC per epoch, three epochs; checksums worked out
// apart from the code.
constexpr const char* kOldLog =
    "$GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*76\n"
    "$GPRMC,092750.000,A,5321.6802,N,00630.3372,W,0.02,31.66,280511,,,A*43\n"
    "$GPGGA,092751.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*77\n"
    "$GPRMC,092751.000,A,5321.6802,N,00630.3372,W,0.02,31.66,280511,,,A*42\n"
    "$GPGGA,092752.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*74\n"
    "$GPRMC,092752.000,A,5321.6802,N,00630.3372,W,0.02,31.66,280511,,,A*41\n";

TEST(GpsdReader, ALoopedRetimedOldLogGivesFixesOfNow) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string log = dir.path().toStdString() + "/old.nmea";
    std::ofstream(log) << kOldLog;

    // One line every 250 ms: the six lines loop twice within the fixes looked at below.
    constexpr auto kPeriod = 250ms;
    FeedProcess feed(std::vector<std::string>{"--replay", log, "--retime", "--loop", "--interval",
                                              std::to_string(kPeriod.count()), "--tcp",
                                              "127.0.0.1:0"});
    const std::optional<test_support::FeedReady> ready = feed.wait_ready();
    ASSERT_TRUE(ready && ready->tcp_port != 0) << feed.err();

    // A port that was free a moment ago for gpsd's clients.
    std::uint16_t gpsd_port = 0;
    {
        const test_support::PortHolder holder;
        ASSERT_TRUE(holder.ok());
        gpsd_port = holder.port();
    }
    // -b: read only, never a probe written to the feed; -n: reads the feed before any client asks.
    QProcess gpsd;
    gpsd.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    gpsd.start(
        QStringLiteral("gpsd"),
        {QStringLiteral("-N"), QStringLiteral("-n"), QStringLiteral("-b"), QStringLiteral("-S"),
         QString::number(gpsd_port), QStringLiteral("tcp://127.0.0.1:%1").arg(ready->tcp_port)});
    ASSERT_TRUE(gpsd.waitForStarted()) << gpsd.errorString().toStdString();

    std::unique_ptr<LoopbackClient> client;
    ASSERT_TRUE(test_support::wait_until([&] {
        client = std::make_unique<LoopbackClient>(gpsd_port);
        return client->ok();
    })) << "gpsd never listened on "
        << gpsd_port;
    const std::string watch = "?WATCH={\"enable\":true,\"json\":true};";
    ASSERT_EQ(client->send_without_blocking(watch), watch.size());

    // Each fix's time against the test's clock when the fix arrived. A retimed line carries the
    // moment it left, so the fix is never ahead; gpsd may hold a fix until the next line (one
    // period later) shows its epoch over. The 500 ms beyond that period allow for gpsd's own
    // hand-over to its client and for three processes scheduled on a shared two-core machine:
    // nothing next to the years a stale log is off by.
    constexpr auto kAllowance = kPeriod + 500ms;
    std::size_t looked_at = 0;
    std::size_t consumed = 0;
    std::string unread;
    const bool enough = test_support::wait_until(
        [&] {
            if (!client->drain()) {
                return true;
            }
            const std::int64_t arrived = wall_now_ns();
            unread += client->received().substr(consumed);
            consumed = client->received().size();
            std::size_t end;
            while ((end = unread.find('\n')) != std::string::npos) {
                const QJsonObject report =
                    QJsonDocument::fromJson(QByteArray::fromStdString(unread.substr(0, end)))
                        .object();
                unread.erase(0, end + 1);
                if (report.value("class").toString() != "TPV" || !report.contains("time")) {
                    continue;
                }
                const std::string time = report.value("time").toString().toStdString();
                const std::optional<std::int64_t> at = telegram::parse_log_time(time);
                EXPECT_TRUE(at) << time;
                if (!at) {
                    continue;
                }
                const auto lag = std::chrono::nanoseconds(arrived - *at);
                EXPECT_GE(lag, -1ms) << time << " is ahead of the clock";
                EXPECT_LE(lag, kAllowance)
                    << time << " lags the clock by "
                    << std::chrono::duration_cast<std::chrono::milliseconds>(lag).count() << " ms";
                ++looked_at;
            }
            return looked_at >= 14;
        },
        {.timeout = 30s, .poll = 5ms});
    EXPECT_TRUE(enough) << looked_at << " fixes; gpsd said: " << client->received();
    gpsd.kill();
    gpsd.waitForFinished();
}

}  // namespace
