#pragma once
// Test media made once per build of the test program: every test of a
// program runs in a process of its own and would make the same files again
// with the ffmpeg tool. The first process that needs a file makes it into
// the build folder's test-cache/ (under a lock, written aside and renamed);
// the others copy it. The key holds the program's modification time, so a
// rebuilt program makes its files anew.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

inline bool cachedFixture(const std::string& name, const std::string& output,
                          const std::function<bool(const std::string&)>& make)
{
    namespace fs = std::filesystem;
    struct stat self {};
    if (::stat("/proc/self/exe", &self) != 0)
        return make(output);
    std::error_code ec;
    const fs::path folder = fs::path(QV_PROGRAM_DIR).parent_path() / "test-cache" /
                            (fs::read_symlink("/proc/self/exe", ec).filename().string() + "-" +
                             std::to_string(int64_t(self.st_mtim.tv_sec)));
    fs::create_directories(folder, ec);
    const int lock = ::open((folder / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        if (lock >= 0)
            ::close(lock);
        return make(output);
    }
    const fs::path kept = folder / name;
    bool ready = fs::exists(kept, ec);
    if (!ready) {
        const fs::path aside = folder / (name + ".making" + fs::path(name).extension().string());
        if (make(aside.string())) {
            fs::rename(aside, kept, ec);
            ready = !ec;
        }
    }
    ::close(lock);  // also releases the lock
    return ready && fs::copy_file(kept, output, fs::copy_options::overwrite_existing, ec);
}
