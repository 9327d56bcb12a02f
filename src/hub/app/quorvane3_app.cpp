#include "hub/app/quorvane3_app.h"

#include "platform/crash_handler.h"
#include "hub/app/doc_dir.h"
#include "platform/firewall.h"
#include "platform/logger.h"
#include "hub/dispatch/action_handler.h"
#include "hub/app/apply_cursor.h"
#include "hub/app/main_dialog.h"
#include "hub/app/main_input_context.h"
#include "media/sdl_setup.h"
#include "hub/net/message_server.h"
#include "hub/app/server_events.h"
#include "hub/app/product_descriptor.h"
#include "hub/app/profile.h"
#include "platform/quendra.h"
#include "platform/single_instance.h"
#include "hub/app/startup_steps.h"
#include "platform/window_message.h"
#include "hub/app/worker_pool.h"
#include "platform/ylvero.h"
#include "platform/local_message_channel.h"

#include <QApplication>
#include <QScreen>

#include <X11/Xlib.h>

#include <csignal>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

using namespace quendra;

namespace {
CQuorvane3App* g_app = nullptr;

bool programFolderHas(const std::string& name) { return getFileType(getAppDir() + "/" + name) == 0; }

// Qt must use physical pixels and, on a desktop, X11; without any display
// the hub still runs, on Qt's offscreen platform.
void preparePlatformEnvironment()
{
    XInitThreads();  // screen grabs open their own X connections on any thread
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        if (display && *display)
            setenv("QT_QPA_PLATFORM", "xcb", 1);
        else
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    if (wayland && *wayland && !(display && *display))
        std::fprintf(stderr, "Quorvane3: input, capture and overlays need an X11 session\n");
}

}  // namespace

CQuorvane3App* theApp() { return g_app; }

float dpiScaleFromDpi(double dpi)
{
    if (dpi <= 0)
        return 1.0f;
    return static_cast<float>(1.0 + (dpi / 96.0 - 1.0) * 0.5);
}

CQuorvane3App::CQuorvane3App() { g_app = this; }

CQuorvane3App::~CQuorvane3App()
{
    if (g_app == this)
        g_app = nullptr;
}

int CQuorvane3App::initInstance(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    programPath = args.empty() ? std::string() : args[0];
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    profile::setProgramName(ec ? std::string("Quorvane3") : exe.stem().string());
    const std::string descriptor = getAppDir() + "/qv.pd";

    // 1. Product descriptor, before the UI language is known.
    descriptorTag = productInfo(descriptor, "tag", "");
    if (descriptorTag.empty())
        descriptorTag = "Lumivex";
    descriptorId = productInfo(descriptor, "id", "");
    productDisplayName = editionDisplayName(productInfo(descriptor, "product", ""));

    // 2. Command line.
    commandLine_ = parseCommandLine(args);

    // 3. Single instance.
    instanceLock_ = std::make_unique<SingleInstanceLock>(kInstanceMutexName);
    if (!instanceLock_->acquired()) {
        if (instanceLock_->alreadyExists())
            return runSecondInstance(commandLine_);
        std::fprintf(stderr, "Quorvane3: no private runtime folder for the instance lock\n");
        return 1;
    }

    // 4. Current folder = program folder; the UI toolkit.
    if (chdir(getAppDir().c_str()) != 0)
        std::fprintf(stderr, "Quorvane3: cannot enter the program folder\n");
    preparePlatformEnvironment();
    QApplication qtApp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    // 5. Companion client, hidden; a missing one fails silently.
    simpleShellExecute(getAppDir() + "/DorrakinClient", getAppDir(), {}, ShowWindow::hidden);

    // 6. Sockets: a peer that goes away must not end the program.
    std::signal(SIGPIPE, SIG_IGN);

    // 8. UI language.
    uiLanguage = getCompatibleLanguageName(profile::getString("SET", "language"));

    // 9. Crash handler, made final so that libraries loaded later keep it.
    installCrashHandler();
    const bool crashHandlerLocked = lockCrashHandler();

    // 10. Descriptor again, now with the language known.
    descriptorTag = productInfo(descriptor, "tag", uiLanguage);
    if (descriptorTag.empty())
        descriptorTag = "Lumivex";
    descriptorId = productInfo(descriptor, "id", uiLanguage);
    profile::setDescriptorTag(descriptorTag);

    // 11. Logger.
    createLogger();
    logout("Quorvane3 starting, language %s", uiLanguage.c_str());
    if (!crashHandlerLocked)
        logout("crash handler: not locked (the program does not export its signal functions)");

    // 12. Language file.
    if (uiLanguage == "zh-TW" || uiLanguage == "ChineseTraditional")
        uiLanguage = "zh-CN";
    std::string languageFile = "language/Quorvane3." + getCompatibleLanguageName(uiLanguage) + ".xml";
    if (loadLanguage(languageFile))
        logout("language file %s loaded", languageFile.c_str());
    else
        logout("language file %s not loaded", languageFile.c_str());

    // 13, 14. Classroom flag cleared; firewall rule for the program.
    profile::setInt("SET", "Kelvaro", 0);
    GatrenzaWhiteList(getAppDir() + "/" + profile::programName(), "Quorvane3");

    // 15. Display measurement.
    double dpi = 96.0;
    if (QScreen* screen = QGuiApplication::primaryScreen())
        dpi = screen->logicalDotsPerInchX();
    pixelRatio = static_cast<float>(96.0 / (dpi > 0 ? dpi : 96.0));
    uiScale = dpiScaleFromDpi(dpi);

    // 17. Worker pool.
    workerPool = std::make_unique<WorkerPool>(4);

    // 18. Classroom mode.
    classroomMode = programFolderHas("LumivexServer");
    if (classroomMode)
        profile::setInt("SET", "Kelvaro", 1);

    // 19. Server name.
    serverName = profile::getString("SET", "srvName");

    // 20. Message server and action handler.
    messageServer = std::make_unique<MessageServer>();
    actionHandler = std::make_unique<ActionHandler>();
    inputContext = std::make_unique<MainInputContext>();
    dispatchTargets.mainWindow = [] { return static_cast<QObject*>(CQuorvane3Dlg::instance()); };
    dispatchTargets.input = inputContext.get();
    dispatchTargets.server = messageServer.get();
    dispatchTargets.liveVideoSender = &liveVideoSender;
    dispatchTargets.runOnUiThread = CQuorvane3Dlg::runOnUiThread;
    {
        MessageServerConfig config;
        config.serverName = serverName;
        config.ftpPassword = profile::getString("SET", "ftpPassword");
        config.classroomMode = classroomMode;
        config.classroomClientLimit = profile::getInt("SET", "classroomClientLimit");
        messageServer->setConfig(config);
        MessageServer* server = messageServer.get();
        messageServer->setEventCallback([server](ClientId client, const char* peer, const std::string& className,
                                                 const Json::Value& message, const char* payload, int length,
                                                 int type, void* user) {
            return onServerEvent(*server, client, peer, className, message, payload, length, type, user);
        });
    }
    if (QScreen* screen = QGuiApplication::primaryScreen())
        messageServer->setPrimaryScreenSize(screen->geometry().width(), screen->geometry().height());
    startMessageServer(0);

    // 21. Media libraries.
    avformat_network_init();
    initSdl();

    // 22. Documents folder.
    docDir = prepareDocumentsFolder();

    // 23-28. Companion servers, PowerPoint controller, live-stream service,
    // classroom server, Miracast and AirPlay.
    startup_steps::configureCompanionServers(docDir);
    startup_steps::createPptController();
    startup_steps::startLiveService();
    if (classroomMode) {
        GatrenzaWhiteList(getAppDir() + "/LumivexServer", "Lumivex");
        startup_steps::launchLumivexServer(*this, commandLine_.arguments, commandLine_.count);
    }
    if (programFolderHas("Quessary/Quessary"))
        GatrenzaWhiteList(getAppDir() + "/Quessary/Quessary", "Quessary");
    if (programFolderHas("Tolvana"))
        GatrenzaWhiteList(getAppDir() + "/Tolvana", "Tolvana");
    else
        startup_steps::startAirPlayReceiver();

    // 29. The main dialog runs until UM_QUIT.
    {
        CQuorvane3Dlg dialog(*this, messageServer.get());
        if (dialog.initDialog())
            qtApp.exec();
        else
            logout("main dialog failed to start");
        dialog.destroyWindow();
        shutdown();
    }
    if (restartAfterShutdown) {
        // Descriptors are close-on-exec: the lock and the sockets go with the exec.
        execv("/proc/self/exe", argv);
        std::fprintf(stderr, "Quorvane3: restart failed\n");
    }
    return 0;
}

bool CQuorvane3App::startMessageServer(uint32_t address)
{
    if (!messageServer)
        return false;
    if (address == 0) {
        address = string2ip(profile::getString("NET", "bindIp"));
        if (address == 0xFFFFFFFFu)
            address = 0;
    }
    if (!messageServer->start(address, 37373, actionHandler.get())) {
        logout("message server: start failed");
        return false;
    }
    const std::string bound = ip2string(address);
    profile::setString("NET", "bindIp", bound);
    std::printf("Quorvane3: clients connect to %s:37373\n", bound.c_str());
    std::fflush(stdout);
    return true;
}

int CQuorvane3App::runSecondInstance(const CommandLine& commandLine)
{
    instanceLock_.reset();
    const std::string setPath = "Vantrel\\" + profile::programName() + "\\SET";
    uint32_t mainWindow = static_cast<uint32_t>(getCurrentUserRegInt(setPath, "MAINWND"));
    LocalMessage message;
    if (commandLine.command.find("quit") != std::string::npos) {
        message.message = UM_QUIT;
    } else if (getCurrentUserRegInt("Vantrel\\Quorvane3\\SET", "Kelvaro") != 0
               && programFolderHas("LumivexServer") && !startup_steps::isProcessRunning("LumivexServer")) {
        startup_steps::launchLumivexServer(*this, commandLine.arguments, commandLine.count);
        return 0;
    } else {
        message.message = UM_SHOW_WELCOME;
    }
    if (mainWindow != 0 && !sendLocalMessage(mainWindow, message))
        std::fprintf(stderr, "Quorvane3: the running instance did not take the request\n");
    return 0;
}

void CQuorvane3App::createLogger()
{
    bool on = profile::getInt("DBG", "on") != 0;
    bool toFile = profile::getInt("DBG", "file") != 0;
    if (!on) {
        logger_ = std::make_unique<Logger>(std::filesystem::path(), false);
    } else if (toFile) {
        logger_ = std::make_unique<Logger>(getAppDir() + "/Quorvane3.log", true);
        if (!logger_->isOpen()) {
            // A program folder that is not writable: the user's state folder.
            const char* state = std::getenv("XDG_STATE_HOME");
            const char* home = std::getenv("HOME");
            std::filesystem::path folder = state && *state == '/' ? std::filesystem::path(state)
                                           : std::filesystem::path(home ? home : "/tmp") / ".local/state";
            folder /= "Quorvane3";
            quendra::mkdir(folder.string());
            logger_ = std::make_unique<Logger>(folder / "Quorvane3.log", true);
        }
    } else {
        if (isatty(STDOUT_FILENO)) {
            std::fputs("\033]0;Quorvane3 - DBG\007", stdout);
            std::fflush(stdout);
        }
        logger_ = std::make_unique<Logger>(std::filesystem::path(), true);
    }
    setAppLogger(logger_.get());
}

void CQuorvane3App::shutdown()
{
    logout("Main Dialog End");
    startup_steps::stopCompanionServers();
    logout("myftp & nginx closed");
    startup_steps::destroyPptController();
    if (actionHandler)
        actionHandler->stopClientActivity();
    logout("actHandler cleared");
    startup_steps::endCompanionPrograms();
    startup_steps::destroyLiveService();
    startup_steps::destroyScreenServices();
    startup_steps::destroyAirPlayReceiver();
    logout("ScreenCaptureService destroyed");
    messageServer.reset();
    logout("netSrv freed");
    actionHandler.reset();
    avformat_network_deinit();
    applyCursor(9);  // the system cursors restored
    if (workerPool) {
        workerPool->waitIdle();
        workerPool.reset();
    }
    logout("threadpool freed");
    profile::setInt("SET", "Kelvaro", 0);
    setAppLogger(nullptr);
    logger_.reset();
    quitSdl();
    instanceLock_.reset();
}
