#include "kessa/sandbox/agent_home.hpp"

namespace kessa::sandbox {

AgentHome agent_home(const AgentHomeContext&) { return {}; }

}  // namespace kessa::sandbox
