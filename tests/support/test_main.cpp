// Test entry: the framework initialised on the main thread, as in the
// program, then the test cases.
#include <gtest/gtest.h>
#include <wx/init.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    wxInitializer framework;
    if (!framework.IsOk()) return 2;
    return RUN_ALL_TESTS();
}
