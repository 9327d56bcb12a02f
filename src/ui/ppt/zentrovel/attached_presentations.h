#pragma once
// Presentations that the PC's user opens in a LibreOffice of ours that is
// not the companion's instance: a soffice.bin whose arguments name one. Such
// a process is noticed when its program file is opened to run it (inotify);
// the process list is then read a few times while it takes its arguments,
// and never at idle. Owned by the companion's main thread.
#include <cstdint>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zentrovel {

class AttachedPresentations {
public:
    // `officeBinary`: the soffice.bin to watch; `ownProfileArguments`: the
    // companion's offices (the show's, the converter's), left out.
    AttachedPresentations(std::string officeBinary, std::vector<std::string> ownProfileArguments);
    ~AttachedPresentations();

    // Starts watching. False when the file cannot be watched: then every
    // look is timed (kUnwatchedLookMs apart).
    bool watch();
    // Readable when the program file was opened; -1 when not watched.
    int fd() const { return fd_; }
    // Call when fd is readable: looks are due from `nowMs` on.
    void onEvent(int64_t nowMs);
    // The steady time of the next look, -1 for none.
    int64_t nextLookMs() const;
    // Looks when one is due; the presentations (absolute paths) found since
    // the last look.
    std::vector<std::string> look(int64_t nowMs);

    static constexpr int64_t kUnwatchedLookMs = 500;

private:
    std::string officeBinary_;
    std::vector<std::string> ownProfileArguments_;
    int fd_ = -1;
    std::vector<int64_t> looks_;  // due times, ascending
    std::set<pid_t> seen_;       // soffice.bin processes looked at, while they live
};

// A presentation by its file name's extension.
bool isPresentation(const std::string& file);

}  // namespace zentrovel
