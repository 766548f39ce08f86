#include "shell/services/restart.h"

#include <gtest/gtest.h>

#include "drive/paths.h"

namespace bramblebox::shell {

TEST(Restart, StartsAgainWithTheProgramFileAndTheOriginalArguments) {
  // This test program stands in for the application: same /proc entries.
  EXPECT_EQ(drive::final_component(running_program()), "test_services");
  auto args = launch_arguments();
  ASSERT_TRUE(args) << args.error();
  ASSERT_FALSE(args->empty());
  EXPECT_EQ(drive::final_component(args->front()), "test_services");
}

}  // namespace bramblebox::shell
