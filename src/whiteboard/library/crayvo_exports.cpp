// The library's thirteen C exports (types in platform/crayvo_api.h). Each
// catches every exception and logs it with its name: nothing crosses into
// the host. The calls that the host makes from client receive threads read
// atomics and post only; the ones that make or show the board run on the UI
// thread (queued there when called elsewhere).
#include "platform/crayvo_api.h"
#include "whiteboard/board_messages.h"
#include "whiteboard/library/crayvo_library.h"
#include "platform/logger.h"

#include <QImage>

#include <cmath>
#include <cwchar>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>

#define CRAYVO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
CrayvoLibrary& library() { return CrayvoLibrary::instance(); }

// The export `name` failed: logged with what was thrown.
void logFailed(const char* name) noexcept
{
    try {
        throw;
    } catch (const std::exception& e) {
        logout("whiteboard: %s failed: %s", name, e.what());
    } catch (...) {
        logout("whiteboard: %s failed: an exception that is not a std::exception", name);
    }
}

template <typename F>
auto guarded(const char* name, F&& body, decltype(body()) failed) noexcept -> decltype(body())
{
    try {
        return body();
    } catch (...) {
        logFailed(name);
        return failed;
    }
}

template <typename F>
void guarded(const char* name, F&& body) noexcept
{
    try {
        body();
    } catch (...) {
        logFailed(name);
    }
}
}  // namespace

CRAYVO_EXPORT void openCrayvo()
{
    guarded(__func__, [] { library().runOnUiThread([] { library().open(); }); });
}

CRAYVO_EXPORT int isCrayvoOpened()
{
    return guarded(__func__, [] { return library().boardOpened() ? 1 : 0; }, 0);
}

CRAYVO_EXPORT int closeCrayvo()
{
    return guarded(__func__, [] { return library().boardOpened() && library().postToBoard(UM_CLOSE, 0) ? 1 : 0; }, 0);
}

CRAYVO_EXPORT void clearCrayvo()
{
    guarded(__func__, [] { library().postToBoard(UM_CLEAR_ALL, 0); });
}

CRAYVO_EXPORT int setOwner(void* owner, int annotation, const wchar_t* saveFolder, int sharePort)
{
    return guarded(
        __func__,
        [&] {
            if (library().ended())
                return 0;
            library().setOwner(static_cast<QObject*>(owner), annotation != 0,
                               saveFolder ? std::wstring(saveFolder) : std::wstring(), sharePort);
            return sharePort;
        },
        0);
}

CRAYVO_EXPORT int imageZoom(int enlarge)
{
    return guarded(
        __func__, [&] { return library().boardOpened() && library().postToBoard(UM_IMAGE_ZOOM, enlarge) ? 1 : 0; }, 0);
}

CRAYVO_EXPORT void insertImage(const wchar_t* path)
{
    guarded(__func__, [&] {
        if (!path || library().ended())
            return;
        std::wstring copy(path);
        // Refused, never cut: a cut path can name another file.
        if (copy.size() > CrayvoLibrary::kMaxInsertPathLength)
            return;
        if (library().boardOpened())
            library().postToBoard(UM_INSERT_IMAGE, 0, std::move(copy));
        else
            library().runOnUiThread([copy = std::move(copy)]() mutable { library().insertImage(std::move(copy)); });
    });
}

CRAYVO_EXPORT void newPage(void* picture)
{
    guarded(__func__, [&] {
        if (library().ended())
            return;
        // The caller keeps its picture; a queued call works on a copy.
        const auto* given = static_cast<const QImage*>(picture);
        std::optional<QImage> copy;
        if (given)
            copy = *given;
        library().runOnUiThread([copy = std::move(copy)] { library().newPage(copy ? &*copy : nullptr); });
    });
}

CRAYVO_EXPORT int nextPage(int forward)
{
    return guarded(
        __func__, [&] { return library().boardOpened() && library().postToBoard(UM_NEXT_PAGE, forward) ? 1 : 0; }, 0);
}

CRAYVO_EXPORT int setAnime(int on)
{
    return guarded(
        __func__,
        [&] {
            if (library().ended())
                return 0;
            library().state().animateNextInsert = on;
            return on;
        },
        0);
}

CRAYVO_EXPORT int setRotateAngle(float degrees)
{
    return guarded(
        __func__,
        [&] {
            // A client's real can be anything: only a finite angle, reduced to
            // one turn, is converted (truncated toward zero).
            if (!std::isfinite(degrees) || !library().boardOpened())
                return 0;
            const int whole = static_cast<int>(std::fmod(static_cast<double>(degrees), 360.0));
            return library().postToBoard(UM_ROTATE, whole) ? 1 : 0;
        },
        0);
}

CRAYVO_EXPORT int setTopMost(int topMost)
{
    return guarded(
        __func__,
        [&] {
            if (library().ended())
                return 0;
            library().state().topMost = topMost;
            return topMost;
        },
        0);
}

CRAYVO_EXPORT void setInputText(const wchar_t* text)
{
    guarded(__func__, [&] {
        if (text && library().boardOpened())
            library().postToBoard(UM_INPUT_TEXT, 0, std::wstring(text));
    });
}

// The host calls through pointers of exactly these types.
static_assert(std::is_same_v<decltype(&openCrayvo), OpenCrayvoFn>);
static_assert(std::is_same_v<decltype(&isCrayvoOpened), IsCrayvoOpenedFn>);
static_assert(std::is_same_v<decltype(&closeCrayvo), CloseCrayvoFn>);
static_assert(std::is_same_v<decltype(&clearCrayvo), ClearCrayvoFn>);
static_assert(std::is_same_v<decltype(&setOwner), SetOwnerFn>);
static_assert(std::is_same_v<decltype(&imageZoom), ImageZoomFn>);
static_assert(std::is_same_v<decltype(&insertImage), InsertImageFn>);
static_assert(std::is_same_v<decltype(&newPage), NewPageFn>);
static_assert(std::is_same_v<decltype(&nextPage), NextPageFn>);
static_assert(std::is_same_v<decltype(&setAnime), SetAnimeFn>);
static_assert(std::is_same_v<decltype(&setRotateAngle), SetRotateAngleFn>);
static_assert(std::is_same_v<decltype(&setTopMost), SetTopMostFn>);
static_assert(std::is_same_v<decltype(&setInputText), SetInputTextFn>);
