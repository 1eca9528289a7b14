// The program's own network namespace for an end-to-end test that talks to its port 4099, and
// the main window's dialog driven as a user drives it, shared by the end-to-end tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/e2e_harness.h"
#include "tests/support/e2e_io.h"
#include "tests/support/wait.h"

namespace e2e {

// Whether the program under test can get a network namespace of its own that this test can
// join (root only): then its port 4099 is private to the test. Otherwise everything happens on
// the machine's port 4099, which the RESOURCE_LOCK keeps to one test at a time.
inline bool private_network() {
    static const bool available =
        geteuid() == 0 && run_command({"unshare", "--net", "--", "true"}, {}).code == 0;
    return available;
}

inline ino_t network_inode(const std::string& process) {
    struct stat status {};
    return ::stat(("/proc/" + process + "/ns/net").c_str(), &status) == 0 ? status.st_ino : 0;
}

// An idle process holding a fresh network namespace for the program and this test, so that the
// namespace outlives a run of the program; nullptr without a private network.
inline std::unique_ptr<Child> network_keeper() {
    if (!private_network()) {
        return nullptr;
    }
    auto keeper = std::make_unique<Child>(
        std::vector<std::string>{"unshare", "--net", "--", "sleep", "600"}, Env{});
    const std::string pid = std::to_string(keeper->pid());
    EXPECT_TRUE(test_support::wait_until(
        [&] { return network_inode(pid) != 0 && network_inode(pid) != network_inode("self"); },
        {.events = test_support::Events::Hold}))
        << "the keeper did not get a namespace of its own";
    return keeper;
}

inline Network network_of(const std::unique_ptr<Child>& keeper) {
    return keeper ? Network::same_as(keeper->pid()) : Network::machine();
}

// While alive, this thread's new sockets belong to the network namespace of `pid`, whose
// loopback interface it brings up (a fresh namespace starts with it down). A no-op without a
// private network.
class InNetworkOf {
  public:
    explicit InNetworkOf(pid_t pid) {
        if (!private_network() || pid <= 0) {
            return;
        }
        own_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const std::string path = "/proc/" + std::to_string(pid) + "/ns/net";
        const int target = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        joined_ = target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        if (target >= 0) {
            ::close(target);
        }
        EXPECT_TRUE(joined_) << "cannot join the network of " << pid;
        if (joined_) {
            bring_loopback_up();
        }
    }
    ~InNetworkOf() {
        if (joined_) {
            ::setns(own_, CLONE_NEWNET);
        }
        if (own_ >= 0) {
            ::close(own_);
        }
    }
    InNetworkOf(const InNetworkOf&) = delete;
    InNetworkOf& operator=(const InNetworkOf&) = delete;

  private:
    static void bring_loopback_up() {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
        if (::ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP) == 0) {
            request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
            EXPECT_EQ(::ioctl(fd, SIOCSIFFLAGS, &request), 0) << "loopback stays down";
        }
        ::close(fd);
    }

    int own_ = -1;
    bool joined_ = false;
};

// The shown window of `app`'s process whose caption is `name`; "" when there is none.
inline std::string window_named(App& app, const std::string& name) {
    for (const auto& w : display().windows_of(app.process().pid())) {
        if (display().window_name(w) == name) {
            return w;
        }
    }
    return {};
}

// "Config." (client coordinates of its centre), then the last port of the list and OK, through
// the keyboard. Answers whether the dialog came and went.
inline bool pick_last_port(App& app) {
    app.press(PanelButton::Config);
    std::string dialog;
    if (!test_support::wait_until(
            [&] { return !(dialog = window_named(app, "Configuração")).empty(); },
            {.timeout = 20s, .poll = 50ms, .events = test_support::Events::Hold})) {
        ADD_FAILURE() << "no dialog";
        return false;
    }
    display().focus(dialog);
    // The first showing has the focus on OK: back to the port list, its last item, then
    // forward to OK and press it (an Enter would not).
    press_keys({"shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "End", "Tab",
                "Tab", "Tab", "Tab", "Tab", "space"});
    const bool gone = test_support::wait_until(
        [&] { return window_named(app, "Configuração").empty(); },
        {.timeout = 10s, .poll = 100ms, .events = test_support::Events::Hold});
    EXPECT_TRUE(gone) << "the dialog stayed open";
    return gone;
}

}  // namespace e2e
