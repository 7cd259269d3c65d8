// Filled in by the world operations work.
#include <gtest/gtest.h>
