// A main for the fuzz harnesses in builds without libFuzzer: feeds every file
// named on the command line (folders: every regular file inside, sorted) to
// LLVMFuzzerTestOneInput once. A harness aborts on a broken property, so a
// passing run means every kept input still holds. Exits 1 when a named path
// is missing or holds no input, so a lost corpus is not a silent pass.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

namespace {

bool runFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A block of exactly the input's size, so that a read past its end is seen.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    LLVMFuzzerTestOneInput(exact.get(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    size_t inputs = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path path(argv[i]);
        std::error_code ec;
        std::vector<fs::path> files;
        if (fs::is_directory(path, ec)) {
            for (const fs::directory_entry& e : fs::recursive_directory_iterator(path, ec))
                if (e.is_regular_file())
                    files.push_back(e.path());
            std::sort(files.begin(), files.end());
        } else if (fs::is_regular_file(path, ec)) {
            files.push_back(path);
        }
        if (files.empty()) {
            std::fprintf(stderr, "replay: no input in %s\n", path.c_str());
            return 1;
        }
        for (const fs::path& f : files) {
            if (!runFile(f))
                return 1;
            ++inputs;
        }
    }
    std::printf("replay: %zu inputs passed\n", inputs);
    return inputs > 0 ? 0 : 1;
}
