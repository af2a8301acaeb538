#include "kessa/sandbox/repositories.hpp"

namespace kessa::sandbox {

void check_repositories_after(const ContainerPlan&) {}

}  // namespace kessa::sandbox
