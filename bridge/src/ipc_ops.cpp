// The facade's own control-socket server.
#include "kessa/base/utf8.hpp"
#include "kessa/bridge/kessa_bridge.hpp"
#include "kessa/core/dirs.hpp"

namespace kessa::bridge {

std::string KessaBridge::socket_path() { return base::to_utf8_lossy(core::Dirs::socket_path().native()); }

}  // namespace kessa::bridge
