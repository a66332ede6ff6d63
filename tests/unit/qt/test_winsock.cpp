// Start-up of the platform's sockets before the first link.
#include "link/Winsock.h"

#include <gtest/gtest.h>

TEST(Winsock, StartWinsockNeedsNothingHere) {
    EXPECT_EQ(startWinsock(), 0);
}
