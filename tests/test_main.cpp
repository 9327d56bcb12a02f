// The tests' main. A test that needs an X display of its own asks CTest for
// one ("displays", see qv_add_test in tests/CMakeLists.txt); scripts/test
// starts one X server per display it declares in its resource file, each
// known by its display number. The number CTest hands this test becomes
// QV_TEST_DISPLAY, which the tests read. Without an allocation (CTest run
// without the resource file, or a test that needs none) QV_TEST_DISPLAY is
// left as the environment has it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The display of CTest's allocation, "" when there is none.
std::string allocatedDisplay()
{
    const char* count = std::getenv("CTEST_RESOURCE_GROUP_COUNT");
    for (int group = 0; count && group < std::atoi(count); ++group) {
        const std::string prefix = "CTEST_RESOURCE_GROUP_" + std::to_string(group);
        const char* type = std::getenv(prefix.c_str());
        if (!type || std::strcmp(type, "displays") != 0)
            continue;
        // "id:91,slots:1"
        const char* allocation = std::getenv((prefix + "_DISPLAYS").c_str());
        const std::string text = allocation ? allocation : "";
        if (text.rfind("id:", 0) != 0)
            return {};
        return ":" + text.substr(3, text.find(',') - 3);
    }
    return {};
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string display = allocatedDisplay();
    if (!display.empty())
        setenv("QV_TEST_DISPLAY", display.c_str(), 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
