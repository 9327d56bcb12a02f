// The shipped library exports exactly its two C functions.
#include "capture/vrix/vrix.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>
#include <memory>
#include <string>

namespace {

const std::string kLibrary = std::string(QV_PROGRAM_DIR) + "/libVRIX.so";

TEST(VrixExports, DynamicSymbolTableHoldsExactlyTheTwoExports)
{
    // nm prints address, type and name, and awk keeps the name. The sort makes the text
    // independent of symbol addresses, so one extra or missing export changes the compared string.
    std::unique_ptr<FILE, int (*)(FILE*)> nm(
        ::popen(("nm -D --defined-only '" + kLibrary + "' | awk '{print $3}' | sort").c_str(), "r"), &::pclose);
    ASSERT_TRUE(nm);
    std::string names;
    char line[256];
    while (std::fgets(line, sizeof line, nm.get()))
        names += line;
    EXPECT_EQ(names, "VRIX_Create\nVRIX_Destroy\n");
}

TEST(VrixExports, LoadsByPathAndDestroyOfNullOnlyClears)
{
    // RTLD_NOW resolves undefined functions here, so a missing dependency fails at this line and
    // not at a later call.
    void* library = ::dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto destroy = reinterpret_cast<VRIX_DestroyFunction>(::dlsym(library, "VRIX_Destroy"));
    ASSERT_NE(destroy, nullptr);
    ASSERT_NE(::dlsym(library, "VRIX_Create"), nullptr);
    void* handle = nullptr;
    destroy(&handle);
    EXPECT_EQ(handle, nullptr);
    // A null pointer to the handle must also return without a crash.
    destroy(nullptr);
    ::dlclose(library);
}

}  // namespace
