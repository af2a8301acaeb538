#pragma once
// What the oversight tests share: the controller tests' main-loop helpers.
#include <functional>

#include "controller_fixture.hpp"

namespace oversight_test {

using controller_test::runLoopFor;
using controller_test::runLoopUntil;

}  // namespace oversight_test
