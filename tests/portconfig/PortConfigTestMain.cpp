// The tests of the port configuration utility; with the argument of RestrictedDialogCheck.h
// the executable runs only that check, as the user the test has switched to.
#include "tests/portconfig/RestrictedDialogCheck.h"

#include <gtest/gtest.h>

#include <cstring>

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], zel::test::kRestrictedDialogCheck) == 0) {
        return zel::test::RunRestrictedDialogCheck();
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
