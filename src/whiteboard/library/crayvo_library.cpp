// The library object: board creation at the first open, the port that hands
// posted requests to the board, the insert waiter and the end.
#include "whiteboard/library/crayvo_library.h"

#include "whiteboard/board_messages.h"
#include "whiteboard/crayvo_main_wnd.h"
#include "whiteboard/library/insert_waiter.h"
#include "platform/logger.h"
#include "platform/quendra.h"
#include "platform/thread_handoff.h"
#include "platform/window_message.h"
#include "platform/ylvero.h"

#include <QApplication>
#include <QThread>

#include <dlfcn.h>
#include <optional>

// Receives the board messages that the exports post, on the UI thread, and
// hands them to the board while it exists. Lives until the process ends.
class CrayvoPort : public QObject {
public:
    explicit CrayvoPort(CrayvoLibrary& library) : library_(library) { setObjectName("CrayvoPort"); }

protected:
    bool event(QEvent* e) override
    {
        if (!WindowMessage::isWindowMessage(e))
            return QObject::event(e);
        try {
            library_.deliver(e);
        } catch (const std::exception& ex) {
            logout("whiteboard: message %d failed: %s", static_cast<WindowMessage*>(e)->message(), ex.what());
        } catch (...) {
            logout("whiteboard: message %d failed", static_cast<WindowMessage*>(e)->message());
        }
        return true;
    }

private:
    CrayvoLibrary& library_;
};

std::filesystem::path crayvoLibraryFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&crayvoLibraryFolder), &info) && info.dli_fname)
        return std::filesystem::absolute(info.dli_fname).parent_path();
    return quendra::getAppDir();
}

CrayvoLibrary& CrayvoLibrary::instance()
{
    // Never destroyed: Qt objects of the library may be referenced until the
    // process ends, and no static destructor may run Qt code after the
    // application object is gone.
    static CrayvoLibrary* library = new CrayvoLibrary();
    return *library;
}

CrayvoLibrary::CrayvoLibrary() = default;

bool CrayvoLibrary::onUiThread() const
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool CrayvoLibrary::runOnUiThread(std::function<void()> work)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        logout("whiteboard: no Qt application; request dropped");
        return false;
    }
    if (QThread::currentThread() == app->thread())
        work();
    else
        queueCall(app, std::move(work));
    return true;
}

bool CrayvoLibrary::postToBoard(int message, intptr_t wParam, std::any payload)
{
    if (!boardExists())
        return false;
    // The port exists before the board does and is never destroyed.
    postWindowMessage(port_.load(), message, wParam, 0, std::move(payload));
    return true;
}

void CrayvoLibrary::setOwner(QObject* owner, bool annotation, std::wstring saveFolder, int sharePort)
{
    state_.owner = owner;
    state_.annotationMode = annotation;
    state_.setSaveFolder(std::move(saveFolder));
    state_.sharePort = sharePort;
    runOnUiThread([this] { applyOwner(); });
}

void CrayvoLibrary::ensurePort()
{
    if (port_.load())
        return;
    auto* port = new CrayvoPort(*this);
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, port, [this] { end(); });
    port_ = port;
}

void CrayvoLibrary::applyOwner()
{
    if (ended())
        return;
    ensurePort();
    state_.context.annotationMode = state_.annotationMode.load();
    QObject* owner = state_.owner.load();
    if (owner == watchedOwner_)
        return;
    if (watchedOwner_)
        QObject::disconnect(watchedOwner_, &QObject::destroyed, port_.load(), nullptr);
    watchedOwner_ = owner;
    if (owner)
        QObject::connect(owner, &QObject::destroyed, port_.load(), [this, owner] {
            // Nothing may be posted to the gone owner, not even by the end.
            if (state_.owner.load() == owner)
                state_.owner = nullptr;
            watchedOwner_ = nullptr;
            end();
        });
}

void CrayvoLibrary::loadLanguageOnce()
{
    // The language the main program stores; an unknown or missing value maps
    // to the default name, and a file that does not load is ignored.
    const std::string stored = quendra::getCurrentUserRegString("Vantrel\\Quorvane3\\SET", "language");
    const std::string name = getCompatibleLanguageName(stored);
    const std::filesystem::path file = crayvoLibraryFolder() / "language" / ("Crayvo4." + name + ".xml");
    if (!loadLanguage(file.string()))
        logout("whiteboard: language file %s not loaded", file.c_str());
}

void CrayvoLibrary::createBoard()
{
    if (!resourcesLoaded_) {
        resourcesLoaded_ = true;
        const std::filesystem::path pictureFolder = crayvoLibraryFolder() / "images" / "whiteboard";
        loadBoardPictures(pictureFolder, pictures_);
        loadPanePictures(pictureFolder, state_.panePictures);
        BoardContext& c = state_.context;
        c.rotateIcon = pictures_.rotateIcon;
        c.deleteIcon = pictures_.deleteIcon;
        c.backgroundPictures = pictures_.backgrounds;
        c.handCursor = pictures_.handCursor;
        state_.penTextures = pictures_.textures;
        state_.penStamps = pictures_.stamps;
        loadLanguageOnce();
    }
    state_.context.annotationMode = state_.annotationMode.load();
    board_ = std::make_unique<CrayvoMainWnd>(state_);
    waiter_ = std::make_unique<InsertWaiter>(
        [this] { return board_ && state_.boardVisible.load() && state_.context.canvasReady; },
        [this](const std::wstring& path) {
            if (board_)
                postWindowMessage(board_.get(), UM_INSERT_IMAGE, 0, 0, path);
        });
    state_.boardExists = true;
}

void CrayvoLibrary::open()
{
    if (ended())
        return;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        logout("whiteboard: the board needs a QApplication on the UI thread");
        return;
    }
    ensurePort();
    if (!board_)
        createBoard();
    board_->showBoard(true, true);
}

void CrayvoLibrary::insertImage(std::wstring path)
{
    if (ended())
        return;
    if (board_ && state_.boardVisible.load() && !waiter_->pending()) {
        postWindowMessage(board_.get(), UM_INSERT_IMAGE, 0, 0, std::move(path));
        return;
    }
    open();
    if (waiter_)
        waiter_->add(std::move(path));
}

void CrayvoLibrary::newPage(const QImage* picture)
{
    // During a document import or export the page is added afterwards.
    if (board_ && board_->documentBusy()) {
        std::optional<QImage> copy;
        if (picture)
            copy = *picture;
        board_->runWhenIdle([this, copy = std::move(copy)] { newPage(copy ? &*copy : nullptr); });
        return;
    }
    open();
    if (board_)
        board_->addPage(picture, true);
}

void CrayvoLibrary::deliver(QEvent* e)
{
    if (!board_)
        return;
    const auto* m = static_cast<const WindowMessage*>(e);
    // A picture posted while earlier ones still wait goes in after them.
    if (m->message() == UM_INSERT_IMAGE && waiter_->pending()) {
        if (const auto* path = std::any_cast<std::wstring>(&m->payload()))
            waiter_->add(*path);
        return;
    }
    QCoreApplication::sendEvent(board_.get(), e);
}

void CrayvoLibrary::end()
{
    if (ended_.exchange(true))
        return;
    state_.boardExists = false;
    waiter_.reset();
    board_.reset();
    if (watchedOwner_ && port_.load())
        QObject::disconnect(watchedOwner_, &QObject::destroyed, port_.load(), nullptr);
    watchedOwner_ = nullptr;
}
