// The real libCrayvo4.so, loaded as the main program loads it: by its full
// path in a program folder (here a private copy with its language files and
// pictures, so every test gets a library that never saw an open), looked up
// by name, driven through its exports with a recording owner. Offscreen.
#include "canvas_test_support.h"

#include "platform/crayvo_api.h"
#include "whiteboard/board_messages.h"
#include "whiteboard/crayvo_main_wnd.h"

#include <QScreen>
#include <QTest>
#include <qpa/qwindowsysteminterface.h>

#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <semaphore>
#include <set>
#include <thread>
#include <tuple>

namespace fs = std::filesystem;

namespace {

using Report = std::tuple<int, intptr_t, intptr_t>;

class Owner : public QObject {
public:
    std::vector<Report> received;
    std::vector<Report> reports(int message) const
    {
        std::vector<Report> r;
        for (const Report& m : received)
            if (std::get<0>(m) == message)
                r.push_back(m);
        return r;
    }

protected:
    bool event(QEvent* e) override
    {
        if (!WindowMessage::isWindowMessage(e))
            return QObject::event(e);
        const auto* m = static_cast<const WindowMessage*>(e);
        EXPECT_FALSE(m->payload().has_value()) << "owner messages carry numbers only";
        received.emplace_back(m->message(), m->wParam(), m->lParam());
        return true;
    }
};

// The exports of one loaded copy.
struct Exports {
    OpenCrayvoFn openCrayvo = nullptr;
    IsCrayvoOpenedFn isCrayvoOpened = nullptr;
    CloseCrayvoFn closeCrayvo = nullptr;
    ClearCrayvoFn clearCrayvo = nullptr;
    SetOwnerFn setOwner = nullptr;
    ImageZoomFn imageZoom = nullptr;
    InsertImageFn insertImage = nullptr;
    NewPageFn newPage = nullptr;
    NextPageFn nextPage = nullptr;
    SetAnimeFn setAnime = nullptr;
    SetRotateAngleFn setRotateAngle = nullptr;
    SetTopMostFn setTopMost = nullptr;
    SetInputTextFn setInputText = nullptr;
};

template <typename Fn>
void bind(void* module, const char* name, Fn& out)
{
    out = reinterpret_cast<Fn>(dlsym(module, name));
    ASSERT_NE(out, nullptr) << name;
}

std::string run(const std::string& command)
{
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

void writePicture(const fs::path& path, uint32_t argb)
{
    QImage img(120, 80, QImage::Format_RGB32);
    img.fill(argb);
    img.save(QString::fromStdString(path.string()));
}

class CrayvoLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureWidgetApp();
        QScreen* screen = QGuiApplication::primaryScreen();
        QWindowSystemInterface::handleScreenGeometryChange(screen, QRect(0, 0, 1280, 720), QRect(0, 0, 1280, 720));
        QCoreApplication::processEvents();
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
        fs::create_directories(folder / "run");
        fs::create_directories(folder / "config" / "Vantrel");
        fs::permissions(folder / "run", fs::perms::owner_all, fs::perm_options::replace);
        const fs::path built(QV_PROGRAM_DIR);
        program = folder / "program";
        fs::create_directories(program / "language");
        fs::create_directories(program / "images");
        fs::copy_file(built / "libCrayvo4.so", program / "libCrayvo4.so");
        for (const char* lang : {"Crayvo4.zh-CN.xml", "Crayvo4.en-US.xml"})
            fs::copy_file(built / "language" / lang, program / "language" / lang);
        fs::copy(built / "images" / "whiteboard", program / "images" / "whiteboard", fs::copy_options::recursive);
        // As the host: the full path, never unloaded.
        module = dlopen((program / "libCrayvo4.so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        ASSERT_NE(module, nullptr) << dlerror();
        bind(module, "openCrayvo", api.openCrayvo);
        bind(module, "isCrayvoOpened", api.isCrayvoOpened);
        bind(module, "closeCrayvo", api.closeCrayvo);
        bind(module, "clearCrayvo", api.clearCrayvo);
        bind(module, "setOwner", api.setOwner);
        bind(module, "imageZoom", api.imageZoom);
        bind(module, "insertImage", api.insertImage);
        bind(module, "newPage", api.newPage);
        bind(module, "nextPage", api.nextPage);
        bind(module, "setAnime", api.setAnime);
        bind(module, "setRotateAngle", api.setRotateAngle);
        bind(module, "setTopMost", api.setTopMost);
        bind(module, "setInputText", api.setInputText);
        owner = std::make_unique<Owner>();
    }
    void TearDown() override
    {
        // The owner's end ends the board: nothing of this copy stays.
        owner.reset();
        QCoreApplication::processEvents();
    }

    void becomeOwner(int annotation = 0)
    {
        EXPECT_EQ(api.setOwner(owner.get(), annotation, L"/tmp/save", 27272), 27272);
    }
    // Waits, delivering events, until `condition` holds; a loaded machine
    // gets a generous deadline, a met condition returns at once.
    template <typename Condition>
    static bool waitFor(Condition condition)
    {
        return QTest::qWaitFor(condition, 20'000);
    }
    // Delivers every event posted so far, then what their handlers posted
    // (the board's reports to the owner): afterwards nothing of the calls
    // before is still queued. For checks that a call had no effect.
    static void deliverPosted()
    {
        for (int round = 0; round < 2; ++round) {
            bool seen = false;
            Marker marker(seen);
            QCoreApplication::postEvent(&marker, new QEvent(QEvent::User));
            EXPECT_TRUE(waitFor([&] { return seen; })) << "posted events are delivered";
        }
    }
    class Marker : public QObject {
    public:
        explicit Marker(bool& seen) : seen_(seen) {}
        bool event(QEvent* e) override
        {
            if (e->type() != QEvent::User)
                return QObject::event(e);
            seen_ = true;
            return true;
        }

    private:
        bool& seen_;
    };

    // The board of this copy (the only one alive), read through its header.
    static CrayvoMainWnd* board()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "CrayvoMainWnd")
                return static_cast<CrayvoMainWnd*>(w);
        return nullptr;
    }
    static size_t itemCount() { return board() ? board()->canvas().page()->items().size() : 0; }
    static GraphicsItem* firstItem() { return itemCount() ? board()->canvas().page()->items()[0] : nullptr; }

    std::vector<Report> boardReports() const { return owner->reports(UM_DRAWING_BOARD); }
    fs::path picture(const char* name, uint32_t argb)
    {
        const fs::path path = folder / name;
        writePicture(path, argb);
        return path;
    }
    // Opens, inserts a picture and waits until it is on the page.
    void openWithPicture()
    {
        api.openCrayvo();
        api.insertImage(picture("a.png", 0xFF2080C0).wstring().c_str());
        ASSERT_TRUE(waitFor([] { return itemCount() == 1; }));
    }

    ScratchFolder folder;
    fs::path program;
    void* module = nullptr;
    Exports api;
    std::unique_ptr<Owner> owner;
};

TEST_F(CrayvoLibraryTest, ExportsExactlyTheThirteenNames)
{
    const std::string listing = run("nm -D --defined-only " + (program / "libCrayvo4.so").string());
    std::set<std::string> names;
    char kind = 0;
    char name[256];
    for (const char* line = listing.c_str(); *line;) {
        if (std::sscanf(line, "%*s %c %255s", &kind, name) == 2)
            names.insert(name);
        const char* next = std::strchr(line, '\n');
        line = next ? next + 1 : line + std::strlen(line);
    }
    const std::set<std::string> expected = {"openCrayvo", "isCrayvoOpened", "closeCrayvo", "clearCrayvo",
                                            "setOwner",   "imageZoom",      "insertImage", "newPage",
                                            "nextPage",   "setAnime",       "setRotateAngle", "setTopMost",
                                            "setInputText"};
    EXPECT_EQ(names, expected) << listing;
    EXPECT_EQ(dlsym(module, "setLanguage"), nullptr);
}

TEST_F(CrayvoLibraryTest, CallsBeforeTheFirstOpenDoNothing)
{
    becomeOwner();
    EXPECT_EQ(api.isCrayvoOpened(), 0);
    EXPECT_EQ(api.closeCrayvo(), 0);
    EXPECT_EQ(api.imageZoom(1), 0);
    EXPECT_EQ(api.nextPage(1), 0);
    EXPECT_EQ(api.setRotateAngle(10.f), 0);
    api.clearCrayvo();
    api.setInputText(L"text");
    deliverPosted();
    EXPECT_TRUE(owner->received.empty());
    EXPECT_EQ(board(), nullptr) << "nothing is queued for later";
}

TEST_F(CrayvoLibraryTest, OpenCloseAndClearReportToTheOwner)
{
    becomeOwner();
    api.openCrayvo();
    ASSERT_TRUE(waitFor([&] { return !boardReports().empty(); }));
    EXPECT_EQ(boardReports(), (std::vector<Report>{{UM_DRAWING_BOARD, 4, 1}}));
    EXPECT_EQ(api.isCrayvoOpened(), 1);
    api.openCrayvo();
    deliverPosted();
    EXPECT_EQ(boardReports().size(), 1u) << "open again";

    EXPECT_NE(api.closeCrayvo(), 0);
    ASSERT_TRUE(waitFor([&] { return boardReports().size() >= 2; }));
    EXPECT_EQ(boardReports().back(), Report(UM_DRAWING_BOARD, 4, 0));
    EXPECT_EQ(api.isCrayvoOpened(), 0);
    EXPECT_EQ(api.closeCrayvo(), 0) << "close while hidden";
    deliverPosted();
    EXPECT_EQ(boardReports().size(), 2u);
}

TEST_F(CrayvoLibraryTest, ClearLeavesOnePageVisibleOrNot)
{
    becomeOwner();
    openWithPicture();
    api.newPage(nullptr);  // the current page has an item: a page is added
    ASSERT_EQ(board()->pages().size(), 2u);
    const size_t shown = boardReports().size();
    api.clearCrayvo();
    ASSERT_TRUE(waitFor([&] { return boardReports().size() > shown; })) << "the clear hides the board";
    EXPECT_EQ(board()->pages().size(), 1u);
    EXPECT_EQ(boardReports().back(), Report(UM_DRAWING_BOARD, 4, 0)) << "clear while visible";
    EXPECT_FALSE(board()->isVisible());

    const size_t reports = boardReports().size();
    api.openCrayvo();
    api.insertImage(picture("b.png", 0xFF40A040).wstring().c_str());
    ASSERT_TRUE(waitFor([] { return itemCount() == 1; }));
    api.newPage(nullptr);
    EXPECT_NE(api.closeCrayvo(), 0);
    ASSERT_TRUE(waitFor([&] { return boardReports().size() >= reports + 2; })) << "the open and the close";
    ASSERT_EQ(board()->pages().size(), 2u);
    const size_t hiddenReports = boardReports().size();
    EXPECT_EQ(hiddenReports, reports + 2);
    api.clearCrayvo();
    deliverPosted();
    EXPECT_EQ(board()->pages().size(), 1u) << "clear while hidden";
    EXPECT_EQ(boardReports().size(), hiddenReports);
}

TEST_F(CrayvoLibraryTest, AnnotationOwnerGetsCodeThreeAndNoFocus)
{
    becomeOwner(1);
    api.openCrayvo();
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(board(), &activate);
    EXPECT_NE(api.closeCrayvo(), 0);
    // A focus report would be posted before the close's.
    ASSERT_TRUE(waitFor([&] { return boardReports().size() >= 2; }));
    EXPECT_EQ(boardReports(), (std::vector<Report>{{UM_DRAWING_BOARD, 3, 1}, {UM_DRAWING_BOARD, 3, 0}}));
    EXPECT_TRUE(owner->reports(UM_BOARD_FOCUS).empty());
}

TEST_F(CrayvoLibraryTest, FocusIsReportedWithoutAnnotation)
{
    becomeOwner();
    api.openCrayvo();
    ASSERT_TRUE(waitFor([&] { return !boardReports().empty(); }));
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(board(), &activate);
    EXPECT_TRUE(waitFor([&] { return !owner->reports(UM_BOARD_FOCUS).empty(); }));
}

TEST_F(CrayvoLibraryTest, InsertOnANeverOpenedBoardWaitsForTheFirstPaint)
{
    becomeOwner();
    api.insertImage(picture("a.png", 0xFF2080C0).wstring().c_str());
    api.insertImage(picture("b.png", 0xFFC08020).wstring().c_str());
    ASSERT_NE(board(), nullptr);
    EXPECT_EQ(itemCount(), 0u) << "nothing before the canvas painted";
    ASSERT_TRUE(waitFor([] { return itemCount() == 2; })) << "both inserts are made";
    EXPECT_EQ(boardReports(), (std::vector<Report>{{UM_DRAWING_BOARD, 4, 1}}));

    // Hidden again: the insert opens the board and waits once more.
    EXPECT_NE(api.closeCrayvo(), 0);
    ASSERT_TRUE(waitFor([&] { return boardReports().size() >= 2; }));
    api.insertImage(picture("c.png", 0xFF808080).wstring().c_str());
    ASSERT_TRUE(waitFor([] { return itemCount() == 3; }));
    EXPECT_EQ(boardReports().back(), Report(UM_DRAWING_BOARD, 4, 1));
}

TEST_F(CrayvoLibraryTest, OverlongPathIsRefused)
{
    becomeOwner();
    const fs::path deep = folder / std::string(200, 'd') / std::string(200, 'e') / std::string(190, 'f');
    fs::create_directories(deep);
    const fs::path path = deep / "picture.png";
    writePicture(path, 0xFF2080C0);
    ASSERT_GT(path.wstring().size(), 600u);
    api.insertImage(path.wstring().c_str());
    deliverPosted();
    EXPECT_EQ(board(), nullptr);
    EXPECT_TRUE(owner->received.empty());

    openWithPicture();
    api.insertImage(path.wstring().c_str());
    deliverPosted();
    EXPECT_EQ(itemCount(), 1u) << "refused on a visible board too";
}

TEST_F(CrayvoLibraryTest, RotationIsTruncatedAndNonFiniteAnglesAreRefused)
{
    becomeOwner();
    openWithPicture();
    GraphicsItem* item = firstItem();
    ASSERT_TRUE(item && item->isSelected());
    const struct {
        float degrees;
        int result;
        float turn;
    } cases[] = {{-30.7f, 1, -30}, {0.9f, 1, 0}, {359.9f, 1, 359}, {720.5f, 1, 0}, {NAN, 0, 0}, {INFINITY, 0, 0}};
    for (const auto& c : cases) {
        item->setAngle(0);
        EXPECT_EQ(api.setRotateAngle(c.degrees), c.result) << c.degrees;
        deliverPosted();
        EXPECT_FLOAT_EQ(std::fmod(item->angle() - c.turn, 360.f), 0.f) << c.degrees << " gave " << item->angle();
    }
}

TEST_F(CrayvoLibraryTest, TopMostIsReadAtTheShow)
{
    becomeOwner();
    EXPECT_EQ(api.setTopMost(0), 0);
    api.openCrayvo();
    EXPECT_FALSE(board()->windowFlags() & Qt::WindowStaysOnTopHint);
    api.setTopMost(1);
    EXPECT_FALSE(board()->windowFlags() & Qt::WindowStaysOnTopHint) << "no effect while shown";
    EXPECT_NE(api.closeCrayvo(), 0);
    ASSERT_TRUE(waitFor([&] { return !board()->isVisible(); }));
    api.openCrayvo();
    EXPECT_TRUE(board()->windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST_F(CrayvoLibraryTest, NewPageBeforeTheFirstPaintCoversTheScreen)
{
    becomeOwner();
    QImage page(64, 48, QImage::Format_RGB32);
    page.fill(0xFF336699);
    api.newPage(&page);
    ASSERT_EQ(itemCount(), 1u);
    EXPECT_EQ(firstItem()->rect(), RectF(-640, -360, 1280, 720));
    ASSERT_TRUE(waitFor([&] { return !boardReports().empty(); }));
    deliverPosted();
    EXPECT_EQ(boardReports(), (std::vector<Report>{{UM_DRAWING_BOARD, 4, 1}}));
}

TEST_F(CrayvoLibraryTest, BoardOpensWithoutItsLanguageFiles)
{
    fs::remove_all(program / "language");
    std::ofstream(folder / "config" / "Vantrel" / "Quorvane3.conf") << "[SET]\nlanguage=en-US\n";
    becomeOwner();
    api.openCrayvo();
    ASSERT_TRUE(waitFor([&] { return !boardReports().empty(); }));
    deliverPosted();
    EXPECT_EQ(boardReports(), (std::vector<Report>{{UM_DRAWING_BOARD, 4, 1}}));
}

TEST_F(CrayvoLibraryTest, OwnersEndEndsTheBoardAndTheExports)
{
    becomeOwner();
    openWithPicture();
    EXPECT_EQ(api.setAnime(1), 1);
    owner.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(board(), nullptr);
    EXPECT_EQ(api.isCrayvoOpened(), 0);
    EXPECT_EQ(api.closeCrayvo(), 0);
    EXPECT_EQ(api.setAnime(1), 0);
    api.openCrayvo();
    api.insertImage(L"/tmp/none.png");
    deliverPosted();
    EXPECT_EQ(board(), nullptr) << "an ended library makes no new board";
}

// Client receive threads call in while the UI thread shows, hides and ends
// the board (run under the address sanitizer in its pass).
TEST_F(CrayvoLibraryTest, OtherThreadsCallWhileTheBoardComesAndGoes)
{
    becomeOwner();
    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    // The client calls when the UI thread gives it a turn, a few each pass
    // of the event loop: at a client's pace however slow the machine, so the
    // UI thread keeps up with the posts.
    std::counting_semaphore<> turns{0};
    std::thread client([&] {
        while (!stop) {
            if (!turns.try_acquire_for(std::chrono::milliseconds(10)))
                continue;
            if (api.isCrayvoOpened())
                posted += api.nextPage(1) + api.imageZoom(0) + api.setRotateAngle(1.5f);
            api.setInputText(L"x");
        }
    });
    const auto passWithTurns = [&](const std::function<bool()>& done) {
        return waitFor([&] {
            turns.release(4);
            return done();
        });
    };
    // Each state lasts a few milliseconds of the event loop, the posts of
    // the client thread delivered meanwhile.
    for (int i = 0; i < 20; ++i) {
        api.openCrayvo();
        turns.release(8);
        QTest::qWait(5);
        api.closeCrayvo();
        if (!passWithTurns([&] { return api.isCrayvoOpened() == 0; })) {
            ADD_FAILURE() << "the close is never delivered";
            break;
        }
    }
    api.openCrayvo();
    // However the threads were scheduled, the client calls in while it is open.
    EXPECT_TRUE(passWithTurns([&] { return posted.load() > 0; }));
    owner.reset();
    deliverPosted();
    stop = true;
    client.join();
    EXPECT_GT(posted.load(), 0);
    EXPECT_EQ(api.isCrayvoOpened(), 0);
    EXPECT_EQ(board(), nullptr);
}

}  // namespace
