// Makes the first call through the binding, then a second one; prints what it got. Linked against
// test builds of the core library that publish other version or checksum values.
#include <cstdio>
#include <optional>

#include "kessa/app/ffi/kessa_bridge.hpp"

int main() {
    kessa::app::ffi::KessaBridge bridge(std::nullopt);
    std::fprintf(stderr, "constructed\n");
    const auto command = bridge.sandboxGetCommand("00000000-0000-4000-8000-000000000000", "/bin/sh");
    std::fprintf(stderr, "sandbox command %s\n", command ? "present" : "absent");
    return 0;
}
