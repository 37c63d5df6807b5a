// The test programs' precompiled header: the widget set and GoogleTest.
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "widgets.h"
