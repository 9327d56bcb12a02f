// Client text turned into places on the PC: plain names, download names,
// files of our own server and the URLs written to the log.
#include "hub/dispatch/received_file_open.h"
#include "hub/dispatch/received_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(ReceivedNames, PlainFileNames)
{
    const std::string longest(255, 'n');
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"x.txt", "x.txt"},
        {"../../x.txt", "x.txt"},
        {"..\\x.txt", "x.txt"},
        {"a/b/x.txt", "x.txt"},
        {"C:\\Users\\me/x.txt", "x.txt"},
        {"a b; $(x).pdf", "a b; $(x).pdf"},
        {longest, longest},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"dir/", std::nullopt},
        {"a/..", std::nullopt},
        {"x\n.txt", std::nullopt},
        {std::string("x\0.txt", 6), std::nullopt},
        {"x\x7f.txt", std::nullopt},
        {longest + "n", std::nullopt},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(plainFileName(input), expected) << input;
}

TEST(ReceivedNames, DownloadNamesComeFromTheParsedPath)
{
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"http://198.18.0.2:8000/a%20b.jpg?x=1", "a b.jpg"},
        {"http://198.18.0.2/p/a.jpg?sig=1#top", "a.jpg"},
        {"https://user:pw@198.18.0.2/x/%E4%B8%AD.pdf", "\xE4\xB8\xAD.pdf"},
        {"http://198.18.0.2/a%2Fb.jpg", "b.jpg"},
        {"http://198.18.0.2/a%5Cb.jpg", "b.jpg"},
        {"http://198.18.0.2/", std::nullopt},
        {"http://198.18.0.2/a/..", std::nullopt},
        {"http://198.18.0.2/%2e%2e", std::nullopt},
        {"http://198.18.0.2/x%0a.txt", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(downloadFileName(url), expected) << url;
}

TEST(ReceivedNames, OwnServerFilesStayInTheDocumentsFolder)
{
    const fs::path docs = fs::temp_directory_path() / ("qv-own-" + std::to_string(getpid()));
    fs::create_directories(docs / "Recv");
    fs::create_symlink("/etc", docs / "Recv" / "out");
    struct Case {
        const char* url;
        OwnServerMatch match;
        const char* relative;  // below docs when local
    };
    const Case cases[] = {
        {"http://198.18.0.1:27272/Recv/a%20b.jpg", OwnServerMatch::local, "Recv/a b.jpg"},
        {"http://198.18.0.1:27272//Recv/x.jpg", OwnServerMatch::local, "Recv/x.jpg"},
        {"http://198.18.0.1:27272/Recv\\x.jpg?v=2", OwnServerMatch::local, "Recv/x.jpg"},
        {"http://198.18.0.1:27272/Recv/../../etc/passwd", OwnServerMatch::refused, ""},
        {"http://198.18.0.1:27272/Recv/%2e%2e/%2E%2E/x", OwnServerMatch::refused, ""},
        {"http://198.18.0.1:27272/Recv/..%5c..%5cx", OwnServerMatch::refused, ""},
        {"http://198.18.0.1:27272/Recv/out/passwd", OwnServerMatch::refused, ""},
        {"http://198.18.0.1:27272/%2Fetc%2Fpasswd", OwnServerMatch::local, "etc/passwd"},
        {"http://198.18.0.1:27272/", OwnServerMatch::refused, ""},
        {"http://198.18.0.1:27272/x%00.jpg", OwnServerMatch::refused, ""},
        {"http://198.18.0.10:27272/Recv/a.jpg", OwnServerMatch::foreign, ""},
        {"http://198.18.0.2/198.18.0.1/Recv/a.jpg", OwnServerMatch::foreign, ""},
        {"http://198.18.0.2/?h=198.18.0.1", OwnServerMatch::foreign, ""},
        {"198.18.0.1/Recv/a.jpg", OwnServerMatch::foreign, ""},
    };
    for (const Case& c : cases) {
        OwnServerFile own = ownServerFile(c.url, "198.18.0.1", docs);
        EXPECT_EQ(own.match, c.match) << c.url;
        if (c.match == OwnServerMatch::local) {
            EXPECT_EQ(own.path, fs::weakly_canonical(docs) / c.relative) << c.url;
        }
    }
    EXPECT_EQ(ownServerFile("http://198.18.0.1/Recv/a.jpg", "", docs).match, OwnServerMatch::foreign);
    fs::remove_all(docs);
}

TEST(ReceivedNames, LoggedUrlsLoseCredentialsAndQuery)
{
    EXPECT_EQ(loggableUrl("http://user:secret@198.18.0.2:8000/a.jpg?token=abc#f"), "http://198.18.0.2:8000/a.jpg");
    EXPECT_EQ(loggableUrl("zz://user:secret@host/a?token=abc"), "zz://host/a");
    EXPECT_EQ(loggableUrl("http://198.18.0.2/" + std::string(5000, 'a')).size(), 2048u);
}

TEST(ReceivedNames, OpenKindByExtension)
{
    const std::pair<const char*, OpenKind> cases[] = {
        {"a.jpg", OpenKind::whiteboard}, {"a.JPEG", OpenKind::whiteboard}, {"a.Png", OpenKind::whiteboard},
        {"a.bmp", OpenKind::whiteboard}, {"a.ppt", OpenKind::presentation}, {"a.PPTX", OpenKind::presentation},
        {"a b; $(x).pdf", OpenKind::desktop}, {"a.docx", OpenKind::desktop}, {"a.mp4", OpenKind::desktop},
        {"a.txt", OpenKind::desktop}, {"a.sh", OpenKind::notOpened}, {"a.desktop", OpenKind::notOpened},
        {"a.deb", OpenKind::notOpened}, {"a.exe", OpenKind::notOpened}, {"a.html", OpenKind::notOpened},
        {"Makefile", OpenKind::notOpened}, {"jpg", OpenKind::notOpened}, {".bashrc", OpenKind::notOpened},
        {"a.pdf.sh", OpenKind::notOpened},
    };
    for (const auto& [name, kind] : cases)
        EXPECT_EQ(openKindOf(name), kind) << name;
}
