// The headers compiled once for every test program's units (see precompiled_headers.cmake).
#pragma once

#include "library.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
