#pragma once
// Every test program that makes a controller waits, once its tests are done, for the work they
// left on the workers (a refresh a getter started, a scan): exit destroys what that work may
// still be using, and the program would crash after its tests passed.
#include <gtest/gtest.h>

#include "kessa/app/controller/background.hpp"

namespace testing_support {

class BackgroundWorkDrain : public ::testing::Environment {
public:
    void TearDown() override { kessa::app::controller::waitForBackgroundWork(); }
};

inline ::testing::Environment* const backgroundWorkDrain = ::testing::AddGlobalTestEnvironment(new BackgroundWorkDrain);

}  // namespace testing_support
