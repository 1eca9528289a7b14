// How fast --no-pace makes a file: 1,000,000 sentences from the binary with its standard output
// redirected to a file, beside a floor in the same run that write()s the very same bytes to
// another file of the same directory, one write per sentence as the feeder does. Prints both, the
// sentences per second and the ratio; takes no arguments (TMPDIR picks the directory).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr long kSentences = 1000000;

double now_s() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

[[noreturn]] void die(const char* what) {
    std::perror(what);
    std::exit(1);
}

// The feeder's run into `path`, from its start to its exit, in seconds; its standard error goes
// to `err`, shown only when it fails.
double run_feeder(const std::string& path, const std::string& err) {
    const double start = now_s();
    const pid_t pid = fork();
    if (pid < 0) {
        die("fork");
    }
    if (pid == 0) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || err_fd < 0 || dup2(fd, 1) != 1 || dup2(err_fd, 2) != 2) {
            _exit(126);
        }
        const std::string count = std::to_string(kSentences);
        execl(QUARVEL_FEED_BINARY, "quarvel-feed", "--no-tcp", "--stdout", "--no-pace",
              "--start-time", "000000", "--interval", "10", "--count", count.c_str(), "--step",
              "1,1,0", "--seed", "1", "-q", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the feeder failed (status %d), see %s\n", status, err.c_str());
        std::exit(1);
    }
    return now_s() - start;
}

std::string read_whole(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        die("open");
    }
    struct stat st {};
    fstat(fd, &st);
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n <= 0) {
            die("read");
        }
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    return bytes;
}

// The same bytes written to `path`, one write() per line, in seconds.
double run_floor(const std::string& bytes, const std::string& path) {
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            ends.push_back(i + 1);
        }
    }
    const double start = now_s();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        die("open");
    }
    std::size_t from = 0;
    for (const std::size_t end : ends) {
        if (write(fd, bytes.data() + from, end - from) != static_cast<ssize_t>(end - from)) {
            die("write");
        }
        from = end;
    }
    close(fd);
    return now_s() - start;
}

}  // namespace

int main() {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quarvel-unpaced-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        die("mkdtemp");
    }
    const std::string fed = dir + "/fed.nmea";
    const std::string floor_file = dir + "/floor.nmea";

    const std::string err = dir + "/feeder.err";
    const double feeder = run_feeder(fed, err);
    const std::string bytes = read_whole(fed);
    long lines = 0;
    for (const char c : bytes) {
        lines += c == '\n' ? 1 : 0;
    }
    if (lines != kSentences) {
        std::fprintf(stderr, "the feeder wrote %ld sentences, not %ld\n", lines, kSentences);
        return 1;
    }
    const double floor = run_floor(bytes, floor_file);
    if (read_whole(floor_file) != bytes) {
        std::fprintf(stderr, "the floor wrote other bytes\n");
        return 1;
    }
    unlink(fed.c_str());
    unlink(floor_file.c_str());
    unlink(err.c_str());
    rmdir(dir.c_str());

    std::printf("--no-pace to a file: %ld sentences, %zu bytes\n", kSentences, bytes.size());
    std::printf("  quarvel-feed (process start to exit): %8.3f s  %10.0f sentences/s\n", feeder,
                static_cast<double>(kSentences) / feeder);
    std::printf("  floor, one write() per sentence:      %8.3f s  %10.0f sentences/s\n", floor,
                static_cast<double>(kSentences) / floor);
    std::printf("  ratio feeder / floor: %.1f\n", feeder / floor);
    return 0;
}
