// A stand-in whiteboard library: every export appends its name to the file
// named by QV_CRAYVO_LOG. Built twice: complete, and without isCrayvoOpened
// (CRAYVO_STANDIN_INCOMPLETE).
#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {
int g_open = 0;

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
__attribute__((visibility("default"))) int setOwner(void*, int annotation, const wchar_t*, int port)
{
    record(annotation ? "setOwner annotation" : "setOwner");
    return port;
}
__attribute__((visibility("default"))) int imageZoom(int) { record("imageZoom"); return 1; }
__attribute__((visibility("default"))) void insertImage(const wchar_t*) { record("insertImage"); }
__attribute__((visibility("default"))) int nextPage(int) { record("nextPage"); return 1; }
__attribute__((visibility("default"))) int setAnime(int on) { record("setAnime"); return on; }
__attribute__((visibility("default"))) int setRotateAngle(float) { record("setRotateAngle"); return 1; }
__attribute__((visibility("default"))) void setInputText(const wchar_t*) { record("setInputText"); }
}
