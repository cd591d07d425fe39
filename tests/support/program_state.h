// A fixture that starts from the program's state at start and puts it back after.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/reset.h"

class ProgramStateTest : public ::testing::Test {
protected:
    void SetUp() override { Reset::all(); }
    void TearDown() override { Reset::all(); }
};
