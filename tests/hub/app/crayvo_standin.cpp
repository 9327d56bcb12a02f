// A stand-in whiteboard library: every export appends its name to the file
// named by QV_CRAYVO_LOG. Built twice: complete, and without isCrayvoOpened
// (CRAYVO_STANDIN_INCOMPLETE).
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cwchar>
#include <string>

namespace {
// The state isCrayvoOpened() reports: openCrayvo sets it to 1, closeCrayvo and clearCrayvo set it
// back to 0.
int g_open = 0;

// Opens and closes the log on each call, so another process can read the line once the export
// returns. Append mode keeps the earlier lines. Without the variable the exports still work but
// leave no trace.
void record(const char* call)
{
    const char* path = std::getenv("QV_CRAYVO_LOG");
    if (!path)
        return;
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", call);
        std::fclose(f);
    }
}
}  // namespace

extern "C" {
__attribute__((visibility("default"))) void openCrayvo() { record("openCrayvo"); g_open = 1; }
#ifndef CRAYVO_STANDIN_INCOMPLETE
__attribute__((visibility("default"))) int isCrayvoOpened() { return g_open; }
#endif
__attribute__((visibility("default"))) int closeCrayvo() { record("closeCrayvo"); g_open = 0; return 1; }
__attribute__((visibility("default"))) void clearCrayvo() { record("clearCrayvo"); g_open = 0; }
// Gives back the port it received, so a caller can check that the last argument arrived intact:
// 27272 in, 27272 out.
__attribute__((visibility("default"))) int setOwner(void*, int annotation, const wchar_t*, int port)
{
    record(annotation ? "setOwner annotation" : "setOwner");
    return port;
}
__attribute__((visibility("default"))) int imageZoom(int) { record("imageZoom"); return 1; }
__attribute__((visibility("default"))) void insertImage(const wchar_t* path)
{
    // The path as UTF-8 after the name.
    std::string line = "insertImage ";
    // wcrtomb encodes by the current C locale, so the logged path is UTF-8 when that locale is.
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (const wchar_t* c = path; c && *c; ++c) {
        const size_t n = std::wcrtomb(bytes, *c, &state);
        // A character the locale cannot encode is left out of the line. A null path logs the name
        // alone.
        if (n != static_cast<size_t>(-1))
            line.append(bytes, n);
    }
    record(line.c_str());
}
__attribute__((visibility("default"))) int nextPage(int) { record("nextPage"); return 1; }
__attribute__((visibility("default"))) int setAnime(int on)
{
    record(on ? "setAnime 1" : "setAnime 0");
    return on;
}
__attribute__((visibility("default"))) int setRotateAngle(float) { record("setRotateAngle"); return 1; }
__attribute__((visibility("default"))) void setInputText(const wchar_t*) { record("setInputText"); }
}
