// Every bridge these tests make gets the oversight library's services, as the programs do.
#include "controller_fixture.hpp"
#include "kessa/app/oversight/services.hpp"

namespace {
const bool installed = (controller_test::fixtureServices() = kessa::app::oversight::Services::create(), true);
}  // namespace
