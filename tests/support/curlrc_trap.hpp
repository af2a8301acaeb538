#pragma once
// A .curlrc that sends curl somewhere else: a "url" and a "proxy" line naming a real listening
// socket on the loopback, written into the config folder or HOME of a TempHome. The real curl is
// kept off the network by a proxy (from the environment) that refuses every connection.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "temp_home.hpp"

namespace testing_support {

class CurlrcTrap {
public:
    enum class Place { ConfigFolder, Home };

    CurlrcTrap(TempHome& home, Place place) : listener_(loopbackSocket()), refuser_(loopbackSocket()) {
        ::listen(listener_, 8);  // the refuser is bound but never listens: connections to it fail at once
        const std::string target = "http://127.0.0.1:" + std::to_string(port(listener_));
        const std::filesystem::path config = home.path() / ".config";
        std::filesystem::create_directories(config);
        home.set("XDG_CONFIG_HOME", config.string());
        write_file((place == Place::ConfigFolder ? config : home.path()) / ".curlrc",
                   "url = \"" + target + "/leak\"\nproxy = \"" + target + "\"\n");
        for (const char* name : {"HTTPS_PROXY", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy", "CURL_HOME"}) home.unset(name);
        home.set("https_proxy", "http://127.0.0.1:" + std::to_string(port(refuser_)));
    }
    ~CurlrcTrap() {
        ::close(listener_);
        ::close(refuser_);
    }
    CurlrcTrap(const CurlrcTrap&) = delete;
    CurlrcTrap& operator=(const CurlrcTrap&) = delete;

    // What curl sent the listener, once curl has ended (a connection it made is queued by then);
    // empty when it never connected.
    std::string received() const {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 0) != 1) return {};
        const int peer = ::accept(listener_, nullptr, nullptr);
        std::string bytes = "(connected)";
        char buffer[4096];
        pollfd readable{peer, POLLIN, 0};
        if (::poll(&readable, 1, 1000) == 1) {
            const auto n = ::read(peer, buffer, sizeof buffer);
            if (n > 0) bytes.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(peer);
        return bytes;
    }

private:
    static int loopbackSocket() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        return fd;
    }
    static int port(int fd) {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(address.sin_port);
    }

    int listener_;
    int refuser_;
};

}  // namespace testing_support
