// targetsim: a simulated target controller on a pseudo-terminal.
//
//   targetsim [--link PATH] [--boot] [--boot-image PATH] [--boot-keys PATH]
//             [--boot-max-block N] [--boot-gap MS] [--boot-pace BAUD]
//
// Opens a pseudo-terminal in raw mode, optionally links PATH to its device,
// prints one line "DEVICE <device path>" and then answers as the motor
// controller does: XCP in frames of 0xAA, 16-bit big-endian length, packet,
// 0x55. It ends on end of input, on "quit" or on SIGTERM/SIGINT.
//
// Timing: the control loop runs one event per millisecond of wall time (event
// channel 0, the only one; "period" changes the pace); each event runs 10 steps of 100 µs of simulated
// time. A DAQ list with prescaler P sends one cycle every P events. Recorders
// sample on the 100 µs steps.
//
// Protocol notes: every command without data is answered with the single byte
// 0xFF; until CONNECT the target ignores other commands; memory outside the
// firmware's globals is refused with ERR 0x24 (ACCESS_DENIED), sizes beyond
// the 8-byte CTO with ERR 0x22 (OUT_OF_RANGE). USER_CMD 0x01/0x02 start/stop
// test mode; 0x20 restarts the target (answered first).
//
// Bootloader (UdsBootloader.h): USER_CMD 0x20, "boot enter" or --boot start
// the serial UDS bootloader on the same line; ECU reset 11 01 returns to XCP.
// --boot-image keeps the image of each completed download in PATH,
// --boot-keys names the seed-to-key constants (INI, [algorithm1]; the
// simulator's own are targetsim_bootloader_keys.ini beside it),
// --boot-max-block the block length announced to 34 (service byte and
// counter included), --boot-gap the quiet time that ends a request of open
// length, --boot-pace a baud rate whose line time answers wait for.
//   boot enter            enter the bootloader now
//   boot state            -> OK mode=boot|app session=S unlocked=U ... received=N crc=0x..
//   boot blocks           -> OK n=N c=<counters of the accepted blocks>
//   boot fault PREFIX|any ACTION [ARG] [skip N] [times N]
//                         bend the answer to requests starting with the hex
//                         PREFIX: nrc CODE, pending MS (7F sid 78, answer MS
//                         later), pendingsilent, silent, split [MS], stray HEX,
//                         unasked HEX, delay MS, hangup (the line goes away
//                         and the simulator ends), reset (back to XCP)
//   boot fault clear | boot pace BAUD | boot gap MS | boot maxblock N
//
// Control lines on standard input, each answered by one line "OK ..." or
// "ERR ...":
//   chunk N               write every frame in N-byte pieces, one per ms (0: off)
//   delay MS              hold every answer MS milliseconds (answers keep
//                         their order when the delay changes)
//   garbage on|off        noise bytes (never 0xAA) before every frame
//   drop N                drop the next N answers
//   dropdto N [PID]       drop the next N DAQ packets (only those whose
//                         identifier is PID, hex, when given)
//   lingerdto N           a DAQ list told to stop sends N more cycles after
//                         its answer, as packets already on the line would
//   period US             wall time of one control-loop event in µs
//                         (10 to 1000000, default 1000): a shorter period
//                         runs the loop, its DAQ lists and recorders faster
//   err CMD CODE [N [skip M]]
//                         answer command byte CMD with ERR CODE (hex) until
//                         "err off" (all) or "err CMD off"; with N only the
//                         next N times, after M occurrences answered as usual;
//                         CODE "none": the command is lost (neither carried
//                         out nor answered)
//   power off|on          silence, volatile state lost / back as from reset
//   sym NAME              -> OK 0x<address> <size>
//   peek 0xADDR LEN       -> OK <hex bytes, lower case, no blanks>
//   poke 0xADDR HEX       write bytes (blanks between bytes allowed)
//   freeze on|off         stop/resume the control loop (events and DAQ go on)
//   event pause|run       the event channel stops / goes on firing (the
//                         control loop runs on): DAQ lists send no cycle, as
//                         with a slow or conditional event
//   status daqbit clear|true
//                         GET_STATUS leaves the DAQ-running bit clear while a
//                         list runs (a slave that does not keep it) / as it is
//   stats                 -> OK key=value ... (frames_received, answers_sent,
//                         error_answers, answers_dropped, dtos_sent,
//                         dtos_dropped (output backlog), dtos_discarded
//                         (by dropdto), ..., cycles_after_stop (by lingerdto),
//                         event_paused, status_daqbit)
//   quit
//   rec state             -> OK state=S samples=N period_us=P pre=N post=N
//                            triggers=N monitor_fired=N  (S: 0 idle,
//                            1 recording, 2 triggered, 3 uploading, 5 done;
//                            samples: of the last finished recording)
//   rec dump              -> OK <hex of the last recording, as uploaded>
//   rec silent / rec talk the recorder's upload is (not) sent at all
//   rec lose<N>           the next N data frames of its upload are lost
//   por state             -> OK state=S configured=C samples=N period_us=P
//                            duration_ms=D storage=S vars=N from_power_on=F
//                            overwritten=O  (S: 0 idle, 1 recording,
//                            2 finished, 3 uploading, 4 complete)
//   por dump              -> OK <hex of the power-on recording so far>
//   por clear             forget the stored power-on configuration
//   trig state            -> OK configured=C enabled=E variables=N
//                            conditions=N groups=N holds=H (H: the stored
//                            conditions hold on the live values now)
//   trig clear            forget the stored trigger configuration
//
// Recorders (vendor command 0xC0): both share one 64 KiB sample buffer. The
// triggered recorder keeps pre + post samples in a ring; after TRIGGER (or
// the enabled trigger monitor) and the post-trigger samples it uploads
// unasked: a 0xD3 status frame (state 3), 0xD2 data frames of 256 bytes with
// a status frame every 16 frames, and a final status frame (state 5). The
// power-on recorder's configuration survives "power off"; every power-on
// then records from reset. Its refusals: no configuration -> FE 27 01, data
// overwritten by the triggered recorder -> FE 04 04. Status and data frames
// go out only while a master is connected.
//
// Trigger monitor: the configuration message carries every variable,
// condition and group its counts announce (up to 16, 8 and 4); a count above
// those, an entry cut short or trailing bytes are refused (FE 21). Float variables (size 4 or 8) compare as
// floating point, integer variables as signed values of their size; logic
// value 1 is OR, any other AND; without a group entry the global logic
// combines the conditions. While enabled it is evaluated at every sample of
// an armed recorder and fires it once.
#include "TargetSim.h"
#include "TextUtil.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <time.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_stopRequested = 0;

void onStopSignal(int)
{
    g_stopRequested = 1;
}

int64_t monotonicUs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void reply(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    std::string linkPath;
    bool startInBootloader = false;
    targetsim::UdsBootloader::Options boot;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        uint64_t number = 0;
        const bool hasValue = i + 1 < argc;
        if (arg == "--link" && hasValue) {
            linkPath = argv[++i];
        } else if (arg == "--boot") {
            startInBootloader = true;
        } else if (arg == "--boot-image" && hasValue) {
            boot.imagePath = argv[++i];
        } else if (arg == "--boot-keys" && hasValue) {
            boot.keysPath = argv[++i];
        } else if (arg == "--boot-max-block" && hasValue && targetsim::parseNumber(argv[i + 1], number) && number >= 3
                   && number <= 0xFFFF) {
            boot.maxBlockLength = static_cast<uint32_t>(number);
            ++i;
        } else if (arg == "--boot-gap" && hasValue && targetsim::parseNumber(argv[i + 1], number) && number >= 1
                   && number <= 10000) {
            boot.gapUs = static_cast<int64_t>(number) * 1000;
            ++i;
        } else if (arg == "--boot-pace" && hasValue && targetsim::parseNumber(argv[i + 1], number) && number <= 20000000) {
            boot.baud = static_cast<uint32_t>(number);
            ++i;
        } else {
            std::fprintf(stderr, "usage: targetsim [--link PATH] [--boot] [--boot-image PATH] [--boot-keys PATH] "
                                 "[--boot-max-block N] [--boot-gap MS] [--boot-pace BAUD]\n");
            return 2;
        }
    }

    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = onStopSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    targetsim::TargetSim sim;
    std::string error;
    if (!sim.configureBootloader(boot, error) || !sim.open(linkPath, error)) {
        std::fprintf(stderr, "targetsim: %s\n", error.c_str());
        return 1;
    }
    if (startInBootloader)
        sim.enterBootloader();
    reply("DEVICE " + sim.devicePath());

    std::string input;
    bool quit = false;
    bool stdinOpen = true;
    while (!quit && !g_stopRequested && stdinOpen && !sim.hungUp()) {
        int64_t now = monotonicUs();
        // What came while the simulator was not running is read before any
        // quiet time is judged, so that a request the host sent whole is not
        // cut in two because the simulator was late to read its rest.
        sim.serviceLine(now);
        int64_t next = sim.advance(now);
        int timeoutMs = next > now ? static_cast<int>((next - now + 999) / 1000) : 0;
        // Queued output goes on as soon as the line takes more, so that a
        // fast pace is limited by the reader, not by the loop's timer.
        short lineEvents = static_cast<short>(POLLIN | (sim.waitsForLine() ? POLLOUT : 0));
        struct pollfd fds[2] = {{sim.lineFd(), lineEvents, 0}, {STDIN_FILENO, POLLIN, 0}};
        int ready = poll(fds, 2, timeoutMs);
        if (ready < 0 && errno != EINTR)
            break;
        now = monotonicUs();
        // Also without input: a frame that stalls is given up after a while.
        sim.serviceLine(now);
        if (ready > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[4096];
            ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
            if (n <= 0) {
                stdinOpen = n < 0 && (errno == EINTR || errno == EAGAIN);
            } else {
                input.append(buffer, static_cast<size_t>(n));
            }
            size_t end;
            while (!quit && (end = input.find('\n')) != std::string::npos) {
                std::string line = input.substr(0, end);
                input.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (line.find_first_not_of(" \t") == std::string::npos)
                    continue;
                sim.serviceLine(now);
                reply(sim.control(line, quit));
            }
            if (input.size() > 65536)
                input.clear(); // a runaway line without end is not a command
        }
    }
    sim.close();
    return 0;
}
