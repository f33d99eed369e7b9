// The stand-in host's platform layer, on the system the test runs on (Linux,
// and Windows under Wine).
#include "host/host.h"
#include "host/platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
namespace platform = vxhost::platform;

// Checks the platform functions that the host uses for file names, temporary directories, aligned
// memory and shared libraries, each against what the current system should give. Expected values
// that differ by system are picked at compile time, so a build checks just its own branch. The
// library tests go through real files: a plug-in from VX_PLUGIN_DIR is opened, searched and
// closed, and failed opens must return null and fill in a reason.
TEST(Platform, NamingConventionsOfThisTarget) {
#if defined(_WIN64)
    EXPECT_STREQ(platform::plugin_extension(), ".mxe64");
#else
    EXPECT_STREQ(platform::plugin_extension(), ".mxe");
#endif
#if defined(_WIN32)
    EXPECT_EQ(platform::path_list_separator(), ';');
    EXPECT_TRUE(platform::has_dir_separator("a\\b"));
#else
    EXPECT_EQ(platform::path_list_separator(), ':');
    EXPECT_FALSE(platform::has_dir_separator("a\\b"));
#endif
    EXPECT_TRUE(platform::has_dir_separator("a/b"));
    EXPECT_FALSE(platform::has_dir_separator("vx.dust~"));
}

TEST(Platform, TempDirsAreNewAndDistinct) {
    std::string why;
    const std::string a = platform::make_temp_dir("vx-platform-test-", &why);
    const std::string b = platform::make_temp_dir("vx-platform-test-", &why);
    ASSERT_FALSE(a.empty()) << why;
    ASSERT_FALSE(b.empty()) << why;
    EXPECT_NE(a, b);
    EXPECT_TRUE(fs::is_directory(a));
    EXPECT_TRUE(fs::is_empty(a));
    // Only the prefix is fixed; the rest of the name has to differ between calls, so this searches
    // instead of comparing whole names.
    EXPECT_NE(fs::path(a).filename().string().find("vx-platform-test-"), std::string::npos);
    fs::remove_all(a);
    fs::remove_all(b);
}

TEST(Platform, AlignedBlocksOfAnySize) {
    // The sizes sit on both sides of the 16-byte alignment, and 0 must still give a block that can
    // be released.
    for (size_t size : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(4099)}) {
        void* p = platform::aligned_block(size);
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
        std::memset(p, 0x5A, size);
        platform::aligned_release(p);
    }
    // Rounding this size up to a multiple of 16 would overflow: SIZE_MAX + 15 wraps to 14. The
    // request must fail instead of returning a tiny block.
    EXPECT_EQ(platform::aligned_block(SIZE_MAX), nullptr);
}

TEST(Platform, LoadsAPluginAndFindsMain) {
    const std::string path =
        (fs::path(VX_PLUGIN_DIR) / (std::string("vx.whitenoise~") + platform::plugin_extension()))
            .string();
    // The plug-in must not be loaded yet, or the residency checks after opening and closing would
    // prove nothing.
    EXPECT_FALSE(platform::library_resident(path));
    std::string why;
    void* lib = platform::library_open(path, &why);
    ASSERT_NE(lib, nullptr) << why;
    EXPECT_TRUE(platform::library_resident(path));
    EXPECT_NE(platform::library_symbol(lib, "main"), nullptr);
    EXPECT_EQ(platform::library_symbol(lib, "no_such_symbol"), nullptr);
    // The directory of a loaded library, from an address inside it.
    const fs::path dir = platform::module_directory(platform::library_symbol(lib, "main"));
    // Compares the directories themselves, so two spellings of one path still match.
    EXPECT_TRUE(fs::equivalent(dir, fs::path(VX_PLUGIN_DIR))) << dir;
    platform::library_close(lib);
    EXPECT_FALSE(platform::library_resident(path));
}

TEST(Platform, LoadFailuresCarryAReason) {
    std::string why;
    EXPECT_EQ(
        platform::library_open((fs::path(VX_PLUGIN_DIR) / "no-such-plugin.mxe").string(), &why),
        nullptr);
    EXPECT_FALSE(why.empty());
    // A file that is not a library.
    std::string dir = platform::make_temp_dir("vx-platform-test-", &why);
    ASSERT_FALSE(dir.empty()) << why;
    const std::string bogus = (fs::path(dir) / "bogus.mxe").string();
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // open below.
    std::ofstream(bogus) << "not a library";
    // Drops the reason left by the first failure, which would otherwise satisfy the last check.
    why.clear();
    EXPECT_EQ(platform::library_open(bogus, &why), nullptr);
    EXPECT_FALSE(why.empty());
    fs::remove_all(dir);
}

TEST(Platform, ProgramDirectoryHoldsTheTestProgram) {
    const std::string dir = platform::executable_directory();
    ASSERT_FALSE(dir.empty());
    bool found = false;
    // The stem leaves out the extension, so platform_test.exe matches too.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().stem() == "platform_test") found = true;
    EXPECT_TRUE(found) << dir;
}
