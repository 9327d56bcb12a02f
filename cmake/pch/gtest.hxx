// GoogleTest for the test programs, beside the headers of their modules.
#pragma once
#include <gtest/gtest.h>
