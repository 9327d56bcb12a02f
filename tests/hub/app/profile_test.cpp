/*
 * Runs the profile store and prepareDocumentsFolder in a throw-away home instead of the user's own
 * settings. SetUp points HOME and XDG_CONFIG_HOME there and then sets the program name and an
 * empty descriptor tag, process-wide state that the later profile calls rely on. The tests cover
 * the defaults of an empty profile, the mode of its file, and how the documents folder is chosen,
 * stored and tidied.
 */
#include "hub/app/doc_dir.h"
#include "hub/app/profile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/qv-profile.XXXXXX";
        home_ = mkdtemp(pattern);
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
        // An inherited value could point away from home_/Documents, on which the expected paths
        // are built.
        unsetenv("XDG_DOCUMENTS_DIR");
        fs::create_directories(home_ / "Documents");
        profile::setProgramName("Quorvane3");
        profile::setDescriptorTag("");
    }
    void TearDown() override { fs::remove_all(home_); }

    fs::path home_;
};

TEST_F(ProfileTest, EmptyProfileReadsEveryDefault)
{
    // A default is supplied on reading and does not make contains() true. String keys with a
    // dynamic default have no fixed text to compare and are passed over here.
    for (const profile::KeyInfo& k : profile::keyTable()) {
        EXPECT_FALSE(profile::contains(k.section, k.key)) << k.key;
        if (k.type == profile::KeyType::integer) {
            EXPECT_EQ(profile::getInt(k.section, k.key), k.intDefault) << k.key;
        } else if (k.dynamicDefault == profile::DynamicDefault::none) {
            EXPECT_EQ(profile::getString(k.section, k.key), k.textDefault) << k.key;
        }
    }
    EXPECT_EQ(profile::getString("SET", "srvName"), profile::computerName());
    EXPECT_EQ(profile::getString("SET", "DOC_DIR"), (home_ / "Documents/Lumivex").string());
    EXPECT_EQ(profile::getString("SET", "ftpPassword"), "zebqunol");
    EXPECT_EQ(profile::getString("SET", "VAP_KEY"), "90817263");
    EXPECT_EQ(profile::getString("NET", "bindIp"), "0.0.0.0");

    struct stat st {};
    ASSERT_EQ(stat(profile::profileFile().c_str(), &st), 0);
    // 077 selects the group and other bits: a mode of 0640 would leave 040 and fail.
    EXPECT_EQ(st.st_mode & 077, 0u) << "the profile holds secrets";
}

TEST_F(ProfileTest, WritesSurviveAndStayPrivate)
{
    EXPECT_TRUE(profile::setString("NET", "bindIp", "198.18.0.1"));
    EXPECT_TRUE(profile::setInt("SET", "FRAME_RATE", 40));
    EXPECT_EQ(profile::getString("NET", "bindIp"), "198.18.0.1");
    EXPECT_EQ(profile::getInt("SET", "FRAME_RATE"), 40);
    struct stat st {};
    ASSERT_EQ(stat(profile::profileFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProfileTest, DocumentsFolderTree)
{
    struct Case { std::string tag; std::string stored; std::string expected; };
    const Case cases[] = {
        {"", "", (home_ / "Documents/Lumivex").string()},
        {"Classroom", "", (home_ / "Documents/Classroom").string()},
        {"", (home_ / "elsewhere").string(), (home_ / "elsewhere").string()},
        {"", "relative/dir", (home_ / "Documents/Lumivex").string()},  // unusable: the default
        {"", "/", (home_ / "Documents/Lumivex").string()},
    };
    for (const Case& c : cases) {
        profile::setDescriptorTag(c.tag);
        profile::setString("SET", "DOC_DIR", c.stored);
        // Planted so that the pass can show .temp/public being removed with its contents while
        // .temp itself stays.
        fs::create_directories(c.expected + "/.temp/public/old");
        std::string folder = prepareDocumentsFolder();
        EXPECT_EQ(folder, c.expected) << c.tag << " " << c.stored;
        EXPECT_EQ(profile::getString("SET", "DOC_DIR"), c.expected);
        for (const char* sub : {"Record", "Snapshot", "Recv", ".temp"})
            EXPECT_TRUE(fs::is_directory(c.expected + "/" + sub)) << sub;
        EXPECT_FALSE(fs::exists(c.expected + "/.temp/public"));
        EXPECT_EQ(getDocDir(), c.expected);
    }
    // The stored "/" must not have served as the parent of the subfolders.
    EXPECT_FALSE(fs::exists("/Record"));
}

}  // namespace
