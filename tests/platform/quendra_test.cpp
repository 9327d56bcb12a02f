/*
 * Exercises the quendra helpers and the process spawning beneath them against the real system:
 * files on disk, settings files, child processes and descriptors. Tests that need files make a
 * folder of their own under /tmp and remove it at the end. Some tests change state of the whole
 * process, such as XDG_CONFIG_HOME or descriptor 2, so they must not run beside others in the same
 * process. Child programs are found at fixed paths like /bin/ls, which the machine has to provide.
 */
#include "platform/quendra.h"
#include "platform/quendra_ui.h"
#include "platform/settings_file.h"
#include "platform/spawn.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quendra;

namespace {

// mkdtemp writes the final name over the X's, so the pattern has to be a writable array and not a
// pointer to a literal. The folder is the caller's to remove.
fs::path makeTempFolder()
{
    char pattern[] = "/tmp/qv-quendra.XXXXXX";
    return fs::path(mkdtemp(pattern));
}

TEST(Quendra, TextHelpers)
{
    std::vector<std::string> pieces;
    // The empty piece between the two commas is dropped, so positions in the result do not match
    // fields in the text.
    strSplit("a,,b,c", ",", pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b", "c"}));
    // The replacement contains the text searched for; the search has to go on behind what it
    // inserted, or it would never end.
    EXPECT_EQ(strReplace("a-b-c", "-", "+-"), "a+-b+-c");
    EXPECT_EQ(ip2string(string2ip("198.18.0.1")), "198.18.0.1");
    // Failure is reported as all bits set, which is also the numeric form of 255.255.255.255.
    EXPECT_EQ(string2ip("not an address"), 0xFFFFFFFFu);
    EXPECT_EQ(char2int('f'), 15);
    EXPECT_EQ(char2int('x'), -1);
    EXPECT_EQ(wstr2str(str2wstr("中文", CP_UTF8), CP_UTF8), "中文");
    // GBK bytes of "中文" through code page 936.
    EXPECT_EQ(wstr2str(str2wstr("\xD6\xD0\xCE\xC4", 936), CP_UTF8), "中文");
}

TEST(Quendra, ColourTextAndFitting)
{
    struct ColourCase { const char* text; bool valid; QRgb argb; };
    // Six digits get an alpha of FF, while eight digits carry the alpha first. A missing "#", five
    // digits, a digit beyond f and an empty text all give an invalid colour.
    const ColourCase colours[] = {
        {"#4c81d1", true, 0xFF4C81D1}, {"#FF3131", true, 0xFFFF3131}, {"#804c81d1", true, 0x804C81D1},
        {"4c81d1", false, 0}, {"#4c81d", false, 0}, {"#4c81dg", false, 0}, {"", false, 0},
    };
    for (const ColourCase& c : colours) {
        QColor colour = string2Color(c.text);
        EXPECT_EQ(colour.isValid(), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(colour.rgba(), c.argb) << c.text;
        }
    }
    // Wide pictures are bound by the width, tall ones by the height, both ways.
    EXPECT_EQ(keepRatio(QSizeF(32, 16), QSizeF(14, 14)), QSizeF(14, 7));
    // The height binds here: 40 / 16 = 2.5, so the width becomes 8 * 2.5 = 20.
    EXPECT_EQ(keepRatio(QSizeF(8, 16), QSizeF(40, 40)), QSizeF(20, 40));
    EXPECT_TRUE(keepRatio(QSizeF(0, 16), QSizeF(40, 40)).isEmpty());
    EXPECT_EQ(putCenter(QRectF(0, 0, 100, 100), 200, 100), QRectF(0, 25, 100, 50));
    EXPECT_EQ(putCenter(QRectF(10, 0, 100, 50), 10, 10), QRectF(35, 0, 50, 50));
    EXPECT_TRUE(putCenter(QRectF(0, 0, 100, 100), 0, 10).isEmpty());
    EXPECT_TRUE(loadImageFromRes(999999).isNull());
}

TEST(Quendra, FileHelpers)
{
    std::string appDir = getAppDir();
    EXPECT_FALSE(appDir.empty());
    EXPECT_NE(appDir.back(), '/');
    EXPECT_EQ(getFileName("/a/b/c.tar.gz", "prefix"), "c.tar");
    EXPECT_EQ(getFileName("/a/b/c.tar.gz", "suffix"), "gz");
    EXPECT_EQ(getFileName("/a/b/c.tar.gz", "dir"), "/a/b");
    EXPECT_EQ(getFileName("/a/b/c.tar.gz", ""), "c.tar.gz");

    fs::path dir = makeTempFolder();
    // The temporary stream closes at the end of the statement, so the three bytes are on disk for
    // the type check and the MD5 below. No newline is written; one would change the digest.
    std::ofstream(dir / "f.txt") << "abc";
    EXPECT_EQ(getFileType((dir / "f.txt").string()), 0);
    EXPECT_EQ(getFileType(dir.string()), 1);
    EXPECT_EQ(getFileType((dir / "none").string()), -1);
    QImage picture(3, 2, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(saveBitmap(picture, (dir / "p.png").string()));
    EXPECT_EQ(QImage(QString::fromStdString((dir / "p.png").string())).size(), QSize(3, 2));
    EXPECT_FALSE(saveBitmap(QImage(), (dir / "q.png").string()));
    std::string md5;
    ASSERT_TRUE(getMd5((dir / "f.txt").string(), md5));
    EXPECT_EQ(md5, "900150983cd24fb0d6963f7d28e17f72");

    // rmdir removes a link inside the tree, never what it points at.
    fs::path keep = dir / "keep";
    fs::create_directories(keep);
    std::ofstream(keep / "sentinel") << "x";
    // The parent folder does not exist yet, so mkdir has to create both levels. The namespace is
    // spelled out because the C library's mkdir and rmdir are visible too, and for a plain literal
    // its rmdir(const char*) would be the better match.
    ASSERT_TRUE(quendra::mkdir((dir / "tree/deep").string()));
    fs::create_directory_symlink(keep, dir / "tree/link");
    EXPECT_TRUE(quendra::rmdir((dir / "tree").string()));
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_TRUE(fs::exists(keep / "sentinel"));
    // An empty path, the root and a relative path are refused, so a recursive removal cannot start
    // from them.
    EXPECT_FALSE(quendra::rmdir(""));
    EXPECT_FALSE(quendra::rmdir("/"));
    EXPECT_FALSE(quendra::rmdir("relative/path"));
    fs::remove_all(dir);
}

TEST(Quendra, CurrentUserPathsMapToPrivateFiles)
{
    fs::path dir = makeTempFolder();
    // Settings go below this folder from here on, which keeps the test away from the user's real
    // ones; it must be set before the first settings call.
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    EXPECT_EQ(getCurrentUserRegInt("Vantrel\\Quorvane3\\SET", "MAINWND"), 0);
    EXPECT_EQ(getCurrentUserRegString("Vantrel\\Quorvane3\\SET", "language"), "");
    // The first two parts of the path name folder and file, the last one the group: this value
    // lands in Vantrel/Quorvane3.conf as SET/MAINWND.
    ASSERT_TRUE(setCurrentUserRegInt("Vantrel\\Quorvane3\\SET", "MAINWND", 4242));
    ASSERT_TRUE(setCurrentUserRegString("Vantrel\\LumivexServer\\SET", "pelmoraStartup", "x"));
    EXPECT_EQ(getCurrentUserRegInt("Vantrel\\Quorvane3\\SET", "MAINWND"), 4242);
    fs::path file = dir / "Vantrel/Quorvane3.conf";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::exists(dir / "Vantrel/LumivexServer.conf"));
    {
        QSettings direct(QString::fromStdString(file.string()), QSettings::IniFormat);
        EXPECT_EQ(direct.value("SET/MAINWND").toInt(), 4242);
    }
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file type bits; what remains must give access to the owner alone, for the
    // file and for its folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir / "Vantrel").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fs::remove_all(dir);
}

TEST(Quendra, ShellExecuteStartsAndWaitsForRealChild)
{
    fs::path dir = makeTempFolder();
    fs::path script = dir / "child.sh";
    // The sleep makes the output appear late, so reading it succeeds only if waitForEvent really
    // waited for the exit; pwd records the folder the child ran in.
    std::ofstream(script) << "#!/bin/sh\nsleep 0.2\npwd > \"$1\"\n";
    fs::permissions(script, fs::perms::owner_all);
    Handle h = simpleShellExecute("child.sh", dir.string(), {(dir / "out").string()}, ShowWindow::hidden);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(waitForEvent(h, kInfiniteWait));
    // The wait consumes the handle and sets the caller's variable to null.
    EXPECT_EQ(h, nullptr);
    std::string written;
    std::getline(std::ifstream(dir / "out"), written);
    EXPECT_EQ(written, dir.string());

    // A missing program fails silently with a null handle.
    EXPECT_EQ(simpleShellExecute((dir / "DorrakinClient").string(), dir.string(), {}, ShowWindow::hidden), nullptr);
    EXPECT_EQ(runCmd("/bin/echo", {"a b", "c"}, dir.string()), "a b c\n");
    fs::remove_all(dir);
}

TEST(Quendra, SpawnedChildInheritsNoDescriptors)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);  // deliberately without close-on-exec
    std::string listing = runCmd("/bin/ls", {"/proc/self/fd"}, "");
    std::vector<std::string> open;
    strSplit(listing, "\n", open);
    // ls sees 0, 1, 2 and its own directory descriptor, nothing of ours.
    for (const std::string& fd : open)
        EXPECT_LE(std::stoi(fd), 3) << listing;
    close(fds[0]);
    close(fds[1]);
}

// A child's error messages (a sanitizer's report among them) reach the
// caller's standard error; its input and output stay on /dev/null.
TEST(Quendra, SpawnedChildWritesToOurStandardError)
{
    int errors[2];
    ASSERT_EQ(pipe2(errors, O_CLOEXEC), 0);
    const int saved = dup(2);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(errors[1], 2), 2);
    SpawnRequest r;
    r.program = "/bin/ls";
    r.arguments = {"/nonexistent-qv-folder"};
    auto p = spawnProcess(r);
    // Our own standard error comes back before the first check on the child, so that failure
    // messages do not vanish into the pipe.
    dup2(saved, 2);
    close(saved);
    // With the write end still open here, the read loop below would never see the end of the data.
    close(errors[1]);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->waitFor(10000));
    EXPECT_NE(p->exitCode(), 0);
    std::string text;
    char chunk[512];
    for (ssize_t n; (n = read(errors[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    close(errors[0]);
    EXPECT_NE(text.find("nonexistent-qv-folder"), std::string::npos) << text;
}

TEST(Quendra, WaitForProcessTimesOut)
{
    SpawnRequest r;
    r.program = "/bin/sleep";
    r.arguments = {"5"};
    auto p = spawnProcess(r);
    ASSERT_NE(p, nullptr);
    // Running out of time leaves both the child and the handle usable: the signal still reaches
    // it, and the second wait collects it long before its five seconds are over.
    EXPECT_FALSE(p->waitFor(50));
    EXPECT_TRUE(p->signal(SIGTERM));
    EXPECT_TRUE(p->waitFor(kInfiniteWait));
}

}  // namespace
