// The feeder's socket calls: numeric addresses, UDP senders and their options, listeners on a
// chosen address, and following a link to its device node.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTemporaryDir>

#include "platform/device_node.h"
#include "platform/ip_address.h"
#include "platform/socket_calls.h"
#include "platform/udp_sender.h"

namespace {

// The value starts at -1, so a failed getsockopt, which the EXPECT also reports, cannot pass for 0
// or 1.
int int_option(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(fd, level, name, &value, &length), 0);
    return value;
}

TEST(IpAddress, LiteralsOnlyAndMulticastRanges) {
    struct Row {
        const char* text;
        bool valid;
        bool multicast;
    };
    const Row rows[] = {
        {"127.0.0.1", true, false},       {"224.0.0.1", true, true},
        {"239.255.255.255", true, true},  {"240.0.0.1", true, false},
        {"255.255.255.255", true, false}, {"::1", true, false},
        {"ff02::1", true, true},          {"fe80::1", true, false},
        {"localhost", false, false},      {"1.2.3", false, false},
        {"[::1]", false, false},          {"", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto address = platform::parse_ip_address(row.text);
        ASSERT_EQ(address.has_value(), row.valid);
        if (address) {
            EXPECT_EQ(platform::is_multicast(*address), row.multicast);
            EXPECT_EQ(platform::format_ip_address(*address), row.text);
        }
    }
}

TEST(UdpSender, BroadcastIsAllowedAndMulticastGetsItsTtl) {
    // The arguments are address, port and the hop limit. A unicast sender still gets SO_BROADCAST
    // switched on.
    const auto unicast = platform::open_udp_sender(*platform::parse_ip_address("127.0.0.1"), 9, 7);
    ASSERT_FALSE(unicast.error.failed()) << unicast.error.call;
    EXPECT_EQ(int_option(unicast.fd, SOL_SOCKET, SO_BROADCAST), 1);
    platform::close_descriptor(unicast.fd);

    // A multicast destination also gets IP_MULTICAST_TTL set to the requested 7.
    const auto group = platform::open_udp_sender(*platform::parse_ip_address("239.1.2.3"), 9, 7);
    ASSERT_FALSE(group.error.failed()) << group.error.call;
    EXPECT_EQ(int_option(group.fd, IPPROTO_IP, IP_MULTICAST_TTL), 7);
    platform::close_descriptor(group.fd);
}

TEST(Listener, SpecificAddressAndBothFamilies) {
    // Port 0 lets the kernel choose, so local_port must then report a nonzero port.
    const auto v4 = platform::open_listener(*platform::parse_ip_address("127.0.0.1"), 0, 5);
    ASSERT_FALSE(v4.error.failed()) << v4.error.call;
    EXPECT_NE(platform::local_port(v4.fd), 0);
    // The same port again on the same address is taken.
    const auto again = platform::open_listener(*platform::parse_ip_address("127.0.0.1"),
                                               platform::local_port(v4.fd), 5);
    // A second bind to the same address and port fails, and the result names bind as the failing
    // call.
    EXPECT_STREQ(again.error.call, "bind");
    platform::close_descriptor(v4.fd);

    // ipv6_any with IPV6_V6ONLY off accepts both families. A host without IPv6 skips the rest
    // rather than failing.
    const auto both = platform::open_listener(platform::ipv6_any(), 0, 5);
    if (both.error.failed()) {
        GTEST_SKIP() << "no IPv6 here: " << both.error.call;
    }
    EXPECT_EQ(int_option(both.fd, IPPROTO_IPV6, IPV6_V6ONLY), 0);
    EXPECT_NE(platform::local_port(both.fd), 0);
    platform::close_descriptor(both.fd);
}

TEST(DeviceNode, LinksLeadToTheDeviceAndMissingPathsNameRealpath) {
    QTemporaryDir dir;
    const std::string link = dir.path().toStdString() + "/a-link-longer-than-fifteen-characters";
    ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
    // The symbolic link is followed to its target device path.
    EXPECT_EQ(platform::resolve_device_node(link).path, "/dev/null");
    // A missing path yields an empty path and an error naming realpath with errno ENOENT.
    const platform::PathResult missing =
        platform::resolve_device_node(dir.path().toStdString() + "/none");
    EXPECT_TRUE(missing.path.empty());
    EXPECT_STREQ(missing.error.call, "realpath");
    EXPECT_EQ(missing.error.number, ENOENT);
}

}  // namespace
