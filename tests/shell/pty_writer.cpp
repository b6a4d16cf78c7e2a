// A stand-in for a target's text console in a process of its own: it makes a
// pseudo-terminal, prints "pty <device>" and then obeys lines on stdin:
//   w <hex>   write these bytes to the terminal as one chunk
//   close     hang up (close the master side) and exit
// Bytes the other side sends are reported as "r <hex>" lines on stdout.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string toHex(const unsigned char* bytes, ssize_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (ssize_t i = 0; i < n; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

std::string fromHex(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

bool writeAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

int main()
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
    const char* device = ptsname(master);
    if (!device) return 1;
    // Held open so the terminal exists before the program under test opens it.
    const int keeper = open(device, O_RDWR | O_NOCTTY);
    termios raw{};
    if (keeper < 0 || tcgetattr(keeper, &raw) != 0) return 1;
    cfmakeraw(&raw);
    tcsetattr(keeper, TCSANOW, &raw);
    std::printf("pty %s\n", device);
    std::fflush(stdout);

    std::string input;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {master, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) return 1;
        if (fds[1].revents & POLLIN) {
            unsigned char buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) {
                std::printf("r %s\n", toHex(buffer, n).c_str());
                std::fflush(stdout);
            }
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;
        char chunk[65536];
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) return 0;
        input.append(chunk, size_t(n));
        size_t end;
        while ((end = input.find('\n')) != std::string::npos) {
            const std::string line = input.substr(0, end);
            input.erase(0, end + 1);
            if (line.rfind("w ", 0) == 0) {
                if (!writeAll(master, fromHex(line.substr(2)))) return 1;
                tcdrain(master);
                // Let the reader take this chunk before the next one comes.
                usleep(30000);
                std::printf("ok\n");
                std::fflush(stdout);
            } else if (line == "close") {
                close(master);
                close(keeper);
                std::printf("closed\n");
                std::fflush(stdout);
                return 0;
            }
        }
    }
}
