/*
 * Checks port scanning from its text parsers up to live processes. The parsers are fed fixed
 * lines: one yields port and inode pairs from /proc/net/tcp text, the other the inode behind a
 * descriptor link, and on Linux that inode ties a port to the process holding it. The live test
 * starts Python listeners through ListenerTree, waits for the file in which they report their
 * ports, and then scans from the root pid. It needs python3 and waits for both trees before it
 * scans, since the ports are picked by the system at run time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/port_scan.hpp"
#include "kessa/base/file.hpp"
#include "process_tree.hpp"
#include "temp_home.hpp"

using namespace kessa::app::controller;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Listens on one port over 127.0.0.1 and ::1, on one over ::1 only and on one over 127.0.0.1
// only; also holds a connected socket, a bound TCP socket that does not listen and a UDP socket.
// Writes every port it holds to the file named by its argument, then waits to be killed.
constexpr const char* kListener = R"(
import os, socket, sys, time
both4 = socket.socket(socket.AF_INET); both4.bind(("127.0.0.1", 0)); both4.listen()
both = both4.getsockname()[1]
both6 = socket.socket(socket.AF_INET6)
both6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
both6.bind(("::1", both)); both6.listen()
only6 = socket.socket(socket.AF_INET6); only6.bind(("::1", 0)); only6.listen()
only4 = socket.socket(socket.AF_INET); only4.bind(("127.0.0.1", 0)); only4.listen()
client = socket.create_connection(("127.0.0.1", only4.getsockname()[1])); accepted = only4.accept()
idle = socket.socket(socket.AF_INET); idle.bind(("127.0.0.1", 0))
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); udp.bind(("127.0.0.1", 0))
ports = [both, only6.getsockname()[1], only4.getsockname()[1], client.getsockname()[1],
         idle.getsockname()[1], udp.getsockname()[1]]
with open(sys.argv[1] + ".tmp", "w") as f: f.write(" ".join(map(str, ports)))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
time.sleep(120)
)";

// The fields stand in the order the script writes them, because ports() fills them by position.
// The first three are listening TCP ports and belong in a scan; the last three must stay out of
// it.
struct ListenerPorts {
    std::uint16_t both, only6, only4, client, idle, udp;
};

// A shell whose child shell runs the listener, so the sockets belong to a grandchild.
class ListenerTree {
public:
    // The inner shell gets the outer $0 as its own $0 and the ports file as $1. The `exit $?`
    // after python3 keeps that shell from replacing itself with its last command, which would make
    // the listener a child instead of a grandchild.
    explicit ListenerTree(const TempDir& dir, const std::string& name)
        : ports_file_(dir.path() / (name + ".ports")),
          tree_("sh -c 'python3 \"$0/listener.py\" \"$1\"; exit $?' \"$0\" '" + ports_file_.string() + "' & wait",
                dir.path()) {}
    pid_t pid() const { return tree_.pid(); }
    // Polls for about ten seconds, 1,000 tries 10 ms apart, then gives up with nothing. The script
    // renames a finished file into place, so a file that is there is already complete.
    std::optional<ListenerPorts> ports() const {
        for (int i = 0; i < 1000; ++i) {
            if (auto text = kessa::base::read_file(ports_file_)) {
                std::istringstream in(*text);
                ListenerPorts p{};
                in >> p.both >> p.only6 >> p.only4 >> p.client >> p.idle >> p.udp;
                // True only if all six numbers were read; reaching the end of the text on the last
                // one does not count as a failure.
                if (in) return p;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

private:
    // Must stay declared before tree_: members are initialised in this order, and the command for
    // tree_ contains this path.
    fs::path ports_file_;
    ProcessTree tree_;
};

}  // namespace

// Ports are hexadecimal in these rows: 07E8 is 2024, 80A3 is 32931 and B23F is 45631. Only state
// 0A, listening, gives a result; 01 is connected and 06 is waiting after close.
TEST(PortScan, ParsesRealProcNetTcpRows) {
    struct Case {
        std::string line;
        std::optional<ListeningSocket> expected;
    };
    const Case cases[] = {
        {"  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode", {}},
        {"   0: 00000000:07E8 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 5300 1 "
         "00000000b3f29d3e 100 0 0 10 0",
         ListeningSocket{2024, 5300}},
        {"   1: 0100007F:80A3 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 82562 1 "
         "00000000466a7ddb 100 0 0 10 0",
         ListeningSocket{32931, 82562}},
        {"   0: 00000000000000000000000001000000:B23F 00000000000000000000000000000000:0000 0A 00000000:00000000 "
         "00:00000000 00000000     0        0 82561 1 0000000095740a8e 100 0 0 10 0",
         ListeningSocket{45631, 82561}},
        // connected, and waiting after close (no inode any more)
        {"   2: 0100007F:80A3 0100007F:E218 01 00000000:00000000 00:00000000 00000000     0        0 82564 1 "
         "00000000f1cd73c3 20 0 0 10 -1",
         {}},
        {"   4: 0100007F:E218 0100007F:80A3 06 00000000:00000000 03:00001770 00000000     0        0 0 3 "
         "0000000000000000",
         {}},
        // malformed: cut short, a bad port, a bad address, a bad inode, a missing row number
        {"   1: 0100007F:80A3 00000000:0000 0A 00000000:00000000 00:00000000", {}},
        {"   1: 0100007F:80AZ 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 82562 1", {}},
        {"   1: 0100007F0:80A3 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 82562 1", {}},
        {"   1: 0100007F:80A3 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 8x 1", {}},
        {"   0100007F:80A3 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 82562 1 0 0", {}},
        {"", {}},
    };
    // Gathers the same lines into one text, to be parsed again as a whole after each has been
    // parsed alone.
    std::string all;
    std::vector<ListeningSocket> expected;
    for (const Case& c : cases) {
        const auto rows = parseProcNetTcp(c.line);
        EXPECT_EQ(rows, c.expected ? std::vector{*c.expected} : std::vector<ListeningSocket>{}) << c.line;
        all += c.line + "\n";
        if (c.expected) expected.push_back(*c.expected);
    }
    // The header and the bad rows between good ones must neither end the parse nor disturb the
    // good rows, which come out in input order.
    EXPECT_EQ(parseProcNetTcp(all), expected);
}

// The whole link must read socket:[digits]; an empty, signed, partly numeric or unclosed inode is
// turned down, and so is another kind of link.
TEST(PortScan, ReadsTheInodeOfSocketLinksOnly) {
    const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
        {"socket:[82562]", 82562}, {"socket:[]", {}}, {"socket:[12a]", {}}, {"socket:[-1]", {}},
        {"socket:[82562", {}},     {"pipe:[82562]", {}}, {"anon_inode:[eventfd]", {}}, {"/dev/null", {}},
    };
    for (const auto& [link, inode] : cases) EXPECT_EQ(socketInodeOfLink(link), inode) << link;
}

TEST(PortScan, FindsTheListenersOfAGrandchildOnce) {
    TempDir dir;
    write_file(dir.path() / "listener.py", kListener);
    ListenerTree mine(dir, "mine"), unrelated(dir, "unrelated");
    ASSERT_GT(mine.pid(), 0);
    ASSERT_GT(unrelated.pid(), 0);
    const auto ports = mine.ports(), other = unrelated.ports();
    ASSERT_TRUE(ports && other);
    ASSERT_GE(getDescendantPids(mine.pid()).size(), 2u);  // the listener is a grandchild

    std::vector<std::uint16_t> expected{ports->both, ports->only6, ports->only4};
    // The system hands out ports in no set order, while the scan is compared as an ascending list.
    // The port held on both address families is expected once.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(scanListeningPorts({mine.pid()}), expected);
    // A second scan of an unchanged tree must give the same answer as the first.
    EXPECT_EQ(scanListeningPorts({mine.pid()}), expected);

    std::vector<std::uint16_t> theirs{other->both, other->only6, other->only4};
    std::vector<std::uint16_t> together = expected;
    together.insert(together.end(), theirs.begin(), theirs.end());
    std::sort(theirs.begin(), theirs.end());
    std::sort(together.begin(), together.end());
    EXPECT_EQ(scanListeningPorts({unrelated.pid()}), theirs);
    // Several roots give one merged, sorted list, and naming the same root twice adds no port
    // twice.
    EXPECT_EQ(scanListeningPorts({unrelated.pid(), mine.pid(), mine.pid()}), together);
}

TEST(PortScan, NothingForNoProcessOrOneThatIsGone) {
    EXPECT_TRUE(scanListeningPorts({}).empty());
    // INT32_MAX lies above the highest pid Linux hands out, so it stands for a process that cannot
    // exist.
    EXPECT_TRUE(scanListeningPorts({0, -1, INT32_MAX}).empty());
    EXPECT_TRUE(getDescendantPids(0).empty());
    EXPECT_TRUE(getDescendantPids(-5).empty());
    EXPECT_TRUE(getDescendantPids(INT32_MAX).empty());
}
