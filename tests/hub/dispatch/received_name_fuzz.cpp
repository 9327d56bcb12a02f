// libFuzzer target: client text that becomes a place on the PC. The first
// byte picks the reader, the rest is the text:
//   0 a received file's name (plainFileName)
//   1 a download's URL (downloadFileName)
//   2 a URL of our own HTTP server (ownServerFile), against a documents
//     folder that holds a link to a folder outside it, a link to a file
//     outside it and a link back into itself
//   3 a URL for the log (loggableUrl)
// A name is a plain name: a single path element, no separators, "." or
// "..", control characters, nothing over 255 bytes; joined to a folder it
// stays directly in it. An own-server file is inside the documents folder
// once every link is resolved; without a bound address there is none.
// A logged URL holds no query, fragment or password.
#include "hub/dispatch/received_names.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

#define check(holds) ((holds) ? void(0) : (std::fprintf(stderr, "broken: %s\n", #holds), std::abort()))

constexpr char kBound[] = "198.18.0.1";

struct Folders {
    fs::path scratch, documents;
    Folders()
    {
        std::string pattern = (fs::temp_directory_path() / "qv-names-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        scratch = pattern;
        documents = scratch / "docs";
        fs::create_directories(documents / "Recv");
        fs::create_directories(scratch / "outside");
        std::ofstream(documents / "Recv" / "a.jpg") << "a";
        std::ofstream(scratch / "outside" / "secret") << "s";
        fs::create_directory_symlink(scratch / "outside", documents / "out");
        fs::create_symlink(scratch / "outside" / "secret", documents / "Recv" / "secret.jpg");
        fs::create_directory_symlink("..", documents / "Recv" / "up");
        documents = fs::canonical(documents);
        std::atexit([] { std::error_code ec; fs::remove_all(folders().scratch, ec); });
    }
    static Folders& folders()
    {
        static Folders* f = new Folders;
        return *f;
    }
};

void checkPlainName(const std::string& name)
{
    check(!name.empty() && name != "." && name != ".." && name.size() <= 255);
    check(name.find_first_of("/\\") == std::string::npos);
    for (unsigned char c : name)
        check(c >= 0x20 && c != 0x7F);
    const fs::path joined = fs::path("/folder") / name;
    check(joined.parent_path() == "/folder" && joined.filename() == name);
}

bool isInside(const fs::path& file, const fs::path& folder)
{
    const std::string f = file.string(), d = folder.string() + "/";
    return f.size() > d.size() && f.compare(0, d.size(), d) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 8192)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
    case 0:
        if (std::optional<std::string> name = plainFileName(text)) {
            checkPlainName(*name);
            check(text.size() >= name->size() && text.compare(text.size() - name->size(), name->size(), *name) == 0);
        }
        break;
    case 1:
        if (std::optional<std::string> name = downloadFileName(text))
            checkPlainName(*name);
        break;
    case 2: {
        const Folders& f = Folders::folders();
        const OwnServerFile own = ownServerFile(text, kBound, f.documents);
        check(own.match != OwnServerMatch::local || !own.path.empty());
        if (own.match == OwnServerMatch::local) {
            std::error_code ec;
            check(isInside(fs::weakly_canonical(own.path, ec), f.documents) && !ec);
        }
        // Without a bound address no URL is ours.
        check(ownServerFile(text, "", f.documents).match == OwnServerMatch::foreign);
        break;
    }
    case 3: {
        const std::string logged = loggableUrl(text);
        check(logged.size() <= 2048);
        check(logged.find_first_of("?#") == std::string::npos);
        break;
    }
    }
    return 0;
}
