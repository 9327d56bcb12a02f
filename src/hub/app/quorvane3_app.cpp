#include "hub/app/quorvane3_app.h"

#include "hub/app/apply_cursor.h"
#include "hub/app/doc_dir.h"
#include "hub/app/hosted_network.h"
#include "hub/app/leftovers.h"
#include "hub/app/main_dialog.h"
#include "hub/app/main_input_context.h"
#include "hub/app/media_components.h"
#include "hub/app/recording_components.h"
#include "hub/app/product_descriptor.h"
#include "hub/app/ppt_component.h"
#include "hub/app/profile.h"
#include "hub/app/restart.h"
#include "hub/app/server_events.h"
#include "hub/app/settings_component.h"
#include "hub/app/shutdown_sequence.h"
#include "hub/app/start_window_host.h"
#include "hub/app/startup_steps.h"
#include "hub/app/termination_signals.h"
#include "hub/app/tool_components.h"
#include "hub/app/worker_pool.h"
#include "hub/dispatch/action_handler.h"
#include "hub/dispatch/temporary_file.h"
#include "hub/dispatch/url_download.h"
#include "hub/components/null_components.h"
#include "hub/live/live_service.h"
#include "hub/net/message_server.h"
#include "media/airplay_receiver_glue.h"
#include "media/ff_log.h"
#include "media/screen_capture_service.h"
#include "media/screen_encode_component.h"
#include "media/sdl_setup.h"
#include "platform/crash_handler.h"
#include "platform/desktop_opener.h"
#include "platform/desktop_session.h"
#include "platform/firewall.h"
#include "platform/local_message_channel.h"
#include "platform/logger.h"
#include "platform/opened_window_front.h"
#include "platform/quendra.h"
#include "platform/single_instance.h"
#include "platform/state_folder.h"
#include "platform/window_message.h"
#include "platform/ylvero.h"
#include "ui/classroom/classroom_windows.h"

#include <cstring>
#include "ui/welcome_wnd.h"

#include <QApplication>
#include <QScreen>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

using namespace quendra;

namespace {

// How long a second start waits for the running instance to take its request.
constexpr int kSecondInstanceWaitSeconds = 30;

bool programFolderHas(const std::string& name) { return getFileType(getAppDir() + "/" + name) == 0; }

// NET "urlConnectTimeout", "urlStallTime" and "urlTotalTime" (seconds;
// absent or not positive: the defaults), NET "urlMaxMB" (the largest file
// downloaded, MiB), libcurl's trace with DBG "on". Connections go nowhere on
// this machine but to the documents folder's own server on `server`'s bound
// address.
DownloadOptions downloadOptions(const MessageServer& server)
{
    DownloadOptions options;
    if (int s = profile::getInt("NET", "urlConnectTimeout", 0); s > 0)
        options.connectTimeoutSeconds = s;
    if (int s = profile::getInt("NET", "urlStallTime", 0); s > 0)
        options.stallSeconds = s;
    if (int s = profile::getInt("NET", "urlTotalTime", 0); s > 0)
        options.totalSeconds = s;
    options.maxBytes = int64_t(std::max(1, profile::getInt("NET", "urlMaxMB"))) * 1024 * 1024;
    options.verbose = profile::getInt("DBG", "on") != 0;
    options.policy.ownServerAddress = [&server] { return server.boundAddress(); };
    return options;
}

}  // namespace

float dpiScaleFromDpi(double dpi)
{
    if (dpi <= 0)
        return 1.0f;
    return static_cast<float>(1.0 + (dpi / 96.0 - 1.0) * 0.5);
}

CQuorvane3App::CQuorvane3App() = default;
CQuorvane3App::~CQuorvane3App() = default;

int CQuorvane3App::initInstance(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    context_.programPath = args.empty() ? std::string() : args[0];
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    profile::setProgramName(ec ? std::string("Quorvane3") : exe.stem().string());
    context_.descriptorPath = getAppDir() + "/qv.pd";

    readDescriptor("");  // before the UI language is known
    context_.productDisplayName = editionDisplayName(productInfo(context_.descriptorPath, "product", ""));
    commandLine_ = parseCommandLine(args);
    CompanionOptions companionOptions;
    companionOptions.programFolder = getAppDir();
    companionOptions.descriptorId = context_.descriptorId;
    components_.companions = std::make_unique<CompanionPrograms>(std::move(companionOptions));

    instanceLock_ = std::make_unique<SingleInstanceLock>(kInstanceMutexName);
    if (!instanceLock_->acquired()) {
        if (instanceLock_->alreadyExists())
            return runSecondInstance();
        std::fprintf(stderr, "Quorvane3: no private runtime folder for the instance lock\n");
        return 1;
    }

    // Before any thread starts; a signal during start-up waits for the event loop.
    if (!TerminationSignals::install())
        std::fprintf(stderr, "Quorvane3: no pipe for the termination signals; they end the program at once\n");
    if (chdir(getAppDir().c_str()) != 0)
        std::fprintf(stderr, "Quorvane3: cannot enter the program folder\n");
    prepareDesktopSession();
    QApplication qtApp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    // The companion client, hidden; a missing one fails silently.
    simpleShellExecute(getAppDir() + "/DorrakinClient", getAppDir(), {}, ShowWindow::hidden);
    // Sockets: a peer that goes away must not end the program.
    std::signal(SIGPIPE, SIG_IGN);

    startLanguageAndLog();
    // A file opened on the desktop comes over the board, which is kept above
    // the other windows.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        setOpenerStartHook(expectOpenedWindow);
    // What a run that did not shut down left: before anything of ours starts.
    endLeftoverCompanions(getAppDir());
    removeStaleChannelSockets();
    measureDisplay();
    workerPool_ = std::make_unique<WorkerPool>(4);
    // Reads SET "srvName" at each use: the settings dialog may rename the server.
    components_.hostedNetwork = std::make_unique<HostedNetworkControl>(
        getAppDir(), [] { return profile::getString("SET", "srvName"); });
    context_.classroomMode = programFolderHas("LumivexServer");
    if (context_.classroomMode)
        profile::setInt("SET", "Kelvaro", 1);
    context_.serverName = profile::getString("SET", "srvName");
    installScreenServices();
    createServer();
    startMediaAndDocuments();
    startCompanions();
    runMainDialogThenShutdown();

    if (restartAfterShutdown_) {
        // Descriptors are close-on-exec: the lock and the sockets go with the exec.
        execv("/proc/self/exe", argv);
        std::fprintf(stderr, "Quorvane3: restart failed\n");
    }
    return 0;
}

void CQuorvane3App::readDescriptor(const std::string& language)
{
    context_.descriptorTag = productInfo(context_.descriptorPath, "tag", language);
    if (context_.descriptorTag.empty())
        context_.descriptorTag = "Lumivex";
    context_.descriptorId = productInfo(context_.descriptorPath, "id", language);
}

int CQuorvane3App::runSecondInstance()
{
    instanceLock_.reset();
    const std::string setPath = "Vantrel\\" + profile::programName() + "\\SET";
    LocalMessage message;
    if (commandLine_.command.find("quit") != std::string::npos) {
        message.message = UM_QUIT;
    } else if (getCurrentUserRegInt("Vantrel\\Quorvane3\\SET", "Kelvaro") != 0 && programFolderHas("LumivexServer")
               && !components_.companions->isProcessRunning("LumivexServer")) {
        components_.companions->launchClassroomServer(commandLine_.arguments, commandLine_.count);
        return 0;
    } else {
        message.message = UM_SHOW_WELCOME;
    }
    // The running instance names its window once its main dialog runs; one
    // that is still starting (its companions, seconds on a loaded machine)
    // is given the time, so that a request is not lost in between.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSecondInstanceWaitSeconds);
    for (;;) {
        const auto mainWindow = static_cast<uint32_t>(getCurrentUserRegInt(setPath, "MAINWND"));
        if (mainWindow != 0 && sendLocalMessage(mainWindow, message))
            return 0;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "Quorvane3: the running instance did not take the request within %d s\n",
                 kSecondInstanceWaitSeconds);
    return 1;
}

// UI language, crash handler, descriptor with the language, logger,
// language files (ours and Qt's), classroom flag and firewall rule.
void CQuorvane3App::startLanguageAndLog()
{
    context_.uiLanguage = getCompatibleLanguageName(profile::getString("SET", "language"));
    // Made final so that libraries loaded later keep it.
    installCrashHandler();
    crashHandlerLocked_ = lockCrashHandler();
    readDescriptor(context_.uiLanguage);
    profile::setDescriptorTag(context_.descriptorTag);

    createLogger();
    logout("Quorvane3 starting, language %s", context_.uiLanguage.c_str());
    if (!crashHandlerLocked_)
        logout("crash handler: not locked (the program does not export its signal functions)");

    if (context_.uiLanguage == "zh-TW" || context_.uiLanguage == "ChineseTraditional")
        context_.uiLanguage = "zh-CN";
    std::string languageFile = "language/Quorvane3." + getCompatibleLanguageName(context_.uiLanguage) + ".xml";
    if (loadLanguage(languageFile))
        logout("language file %s loaded", languageFile.c_str());
    else
        logout("language file %s not loaded", languageFile.c_str());
    // Qt's own dialogs, buttons and menus (the board's open and save dialogs
    // among them) in the same language.
    loadToolkitTranslations(getCompatibleLanguageName(context_.uiLanguage));

    profile::setInt("SET", "Kelvaro", 0);
    GatrenzaWhiteList(getAppDir() + "/" + profile::programName(), "Quorvane3");
}

void CQuorvane3App::measureDisplay()
{
    double dpi = 96.0;
    if (QScreen* screen = QGuiApplication::primaryScreen())
        dpi = screen->logicalDotsPerInchX();
    context_.pixelRatio = static_cast<float>(96.0 / (dpi > 0 ? dpi : 96.0));
    context_.uiScale = dpiScaleFromDpi(dpi);
}

// The screen capture and the H.264 encoder that the live push and the live
// service share. Each encoder start reads the profile anew.
void CQuorvane3App::installScreenServices()
{
    ScreenCaptureOptions capture;
    capture.programFolder = getAppDir();
    screenCapture_ = std::make_unique<ScreenCaptureService>(capture);
    ScreenEncodeOptions encode;
    encode.settings = [edition = context_.descriptorId] {
        ScreenEncodeSettings settings;
        settings.frameRate = profile::getInt("SET", "FRAME_RATE");
        settings.quality = profile::getInt("SET", "QUALITY");
        settings.edition = edition;
        return settings;
    };
    components_.screenEncoder = std::make_unique<ScreenEncodeComponent>(*screenCapture_, encode);
    installRecordingComponents(components_, *screenCapture_, context_.descriptorId);
}

// The live screen stream on TCP 37374, for viewers whose address has a
// registered message connection.
void CQuorvane3App::installLiveService()
{
    LiveServiceOptions options;
    MessageServer* server = messageServer_.get();
    options.admit = [server](uint32_t peer) {
        std::vector<uint32_t> registered;
        server->getClientAddresses(registered);
        return std::find(registered.begin(), registered.end(), peer) != registered.end();
    };
    components_.liveService = std::make_unique<LiveService>(*components_.screenEncoder, options);
}

// The message server, the action handler and what the dispatcher reaches;
// then the server starts.
void CQuorvane3App::createServer()
{
    messageServer_ = std::make_unique<MessageServer>();
    installToolComponents(components_, *messageServer_, toolFlags_);
    DownloadOptions photoDownloads = downloadOptions(*messageServer_);
    photoDownloads.maxBytes = int64_t(std::max(1, profile::getInt("SET", "PHOTO_MAX_MB"))) * 1024 * 1024;
    installPhotoWallAndCamera(components_, *messageServer_, toolFlags_,
                              [pool = workerPool_.get()](std::function<void()> job) { pool->post(std::move(job)); },
                              photoDownloads);
    installMediaComponents(components_, *messageServer_, link_, playerOverlay(components_));
    components_.mediaPlayer = std::make_unique<LiveOpenWatch>(std::move(components_.mediaPlayer), airPlayPlayerOpened_);
    actionHandler_ = std::make_unique<ActionHandler>(*components_.screenEncoder, *components_.recorder,
                                                     *components_.clientAudio);
    actionHandler_->fileLimits.msSinceRoomWait = [server = messageServer_.get()](ClientId client) {
        return server->msSinceRoomWait(client);
    };
    inputContext_ = std::make_unique<MainInputContext>(link_, components_, toolFlags_);
    dispatchTargets_.mainWindow = &link_;
    dispatchTargets_.input = inputContext_.get();
    dispatchTargets_.server = messageServer_.get();
    dispatchTargets_.components = &components_;
    dispatchTargets_.liveVideoSender = &liveVideoSender_;
    dispatchTargets_.documentsFolder = [] { return getDocDir(); };
    // What transfers of a run that was killed left behind (received files,
    // downloads, the photo wall's copies, screenshots).
    for (const char* folder : {"Recv", ".temp", "Snapshot"})
        removeLeftTemporaries(std::filesystem::path(getDocDir()) / folder);
    dispatchTargets_.postJob = [pool = workerPool_.get()](std::function<void()> job) { pool->post(std::move(job)); };
    downloads_ = std::make_unique<UrlDownloads>(dispatchTargets_, downloadOptions(*messageServer_));
    dispatchTargets_.downloads = downloads_.get();
    installRecordingControl(components_, *actionHandler_, dispatchTargets_, *messageServer_);
    serverEvents_ = std::make_unique<HubServerEvents>(link_, components_, *actionHandler_, dispatchTargets_,
                                                      liveVideoSender_);
    MessageServerConfig config;
    config.serverName = context_.serverName;
    config.ftpPassword = profile::getString("SET", "ftpPassword");
    config.classroomMode = context_.classroomMode;
    config.classroomClientLimit = profile::getInt("SET", "classroomClientLimit");
    messageServer_->setConfig(config);
    messageServer_->setListener(serverEvents_.get());
    if (QScreen* screen = QGuiApplication::primaryScreen())
        messageServer_->setPrimaryScreenSize(screen->geometry().width(), screen->geometry().height());
    // Installed before the server starts: receive threads reach it from then on.
    components_.ppt = makeHubPptController(*messageServer_);
    installSettingsDialog();
    startMessageServer(0);
}

// The settings dialog that the tray, the start windows and the main dialog
// open; installed before the server starts (receive threads close it).
void CQuorvane3App::installSettingsDialog()
{
    SettingsConfig config;
    config.programDir = getAppDir();
    config.descriptorPath = context_.descriptorPath;
    config.edition = context_.descriptorId;
    config.productName = editionDisplayName(productInfo(context_.descriptorPath, "product", context_.uiLanguage));
    config.uiLanguage = context_.uiLanguage;
    config.uiScale = context_.uiScale;
    auto settings = std::make_unique<SettingsComponent>(*messageServer_, *workerPool_, link_,
                                                        [this] { requestRestart(); }, std::move(config));
    settingsComponent_ = settings.get();
    settings->setHostedNetwork(components_.hostedNetwork.get());
    components_.settings = std::move(settings);
}

bool CQuorvane3App::startMessageServer(uint32_t address)
{
    if (address == 0) {
        address = string2ip(profile::getString("NET", "bindIp"));
        if (address == 0xFFFFFFFFu)
            address = 0;
    }
    if (!messageServer_->start(address, kMessageServerPort)) {
        // Without the server no client can reach the room: the user hears
        // of it once, the log on every try of the address-check timer.
        const std::string why = messageServer_->startError();
        logout("message server: cannot start on port %u: %s; retrying every 10 s",
               static_cast<unsigned>(kMessageServerPort), why.c_str());
        if (!serverStartFailureShown_) {
            std::fprintf(stderr, "Quorvane3: the message server cannot start on port %u (%s); "
                                 "clients cannot connect until it does, retrying every 10 s\n",
                         static_cast<unsigned>(kMessageServerPort), why.c_str());
            std::fflush(stderr);
            serverStartFailureShown_ = true;
        }
        return false;
    }
    const std::string bound = ip2string(address);
    profile::setString("NET", "bindIp", bound);
    // Logged once the address is written back, so a reader of the log finds it in the profile.
    if (serverStartFailureShown_)
        logout("message server: started on port %u after all", static_cast<unsigned>(kMessageServerPort));
    serverStartFailureShown_ = false;
    std::printf("Quorvane3: clients connect to %s:%u\n", bound.c_str(), static_cast<unsigned>(kMessageServerPort));
    std::fflush(stdout);
    // What shows the connect code follows (null components before the windows exist).
    components_.startWindow->serverStateChanged();
    components_.settings->serverStateChanged();
    return true;
}

void CQuorvane3App::startMediaAndDocuments()
{
    ff::routeLogToHubLog();
    avformat_network_init();
    if (!initDownloadLibrary())
        logout("libcurl: global initialisation failed; downloads will fail");
    initSdl();
    context_.docDir = prepareDocumentsFolder();
}

// Companion servers, PowerPoint controller, live-stream service, classroom
// server, Miracast and AirPlay.
void CQuorvane3App::startCompanions()
{
    components_.companions->configureAndStart(context_.docDir);
    installLiveService();
    components_.liveService->start();
    if (context_.classroomMode) {
        GatrenzaWhiteList(getAppDir() + "/LumivexServer", "Lumivex");
        components_.companions->launchClassroomServer(commandLine_.arguments, commandLine_.count);
    }
    if (programFolderHas("Quessary/Quessary"))
        GatrenzaWhiteList(getAppDir() + "/Quessary/Quessary", "Quessary");
    if (programFolderHas("Tolvana"))
        GatrenzaWhiteList(getAppDir() + "/Tolvana", "Tolvana");
    else
        startAirPlayReceiver();
}

// The receiver binding replaces the null component; it is stopped at
// shutdown step 8 and destroyed with the components.
void CQuorvane3App::startAirPlayReceiver()
{
    AirPlayGlueOptions options;
    options.programFolder = getAppDir();
    options.serverName = context_.serverName;
    options.player = components_.mediaPlayer.get();
    options.playerOpened = &airPlayPlayerOpened_;
    options.mainWindow = [this] { return link_.window(); };
    components_.airPlay = std::make_unique<AirPlayReceiverGlue>(std::move(options));
    if (!components_.airPlay->start())
        logout("AirPlay: no receiver");
}

// The dialog object outlives the shutdown: posts from the server's threads
// still find it until the server is gone.
void CQuorvane3App::runMainDialogThenShutdown()
{
    CQuorvane3Dlg dialog(context_, components_, link_, messageServer_.get(), [this] { requestRestart(); });
    createStartWindow();
    // The quit command's own message to the main window.
    const TerminationSignals terminationSignals([this](int sig) {
        logout("signal %d (%s): quitting", sig, strsignal(sig));
        link_.post(UM_QUIT);
    });
    dialog.setServerStartRetry([this] { return startMessageServer(0); });
    if (dialog.initDialog())
        QApplication::exec();
    else
        logout("main dialog failed to start");
    dialog.destroyWindow();
    // The start windows go with the main dialog, before the server they show.
    components_.classroom = components::makeNullClassroomWindows();
    components_.startWindow = components::makeNullStartWindow();
    shutdown();
    startWindowHost_.reset();
}

// The start window, created hidden with the main dialog once the server has
// had its first start.
void CQuorvane3App::createStartWindow()
{
    startWindowHost_ = std::make_unique<StartWindowHost>(
        *messageServer_, *workerPool_, *components_.settings,
        [this](uint32_t address) { return startMessageServer(address); });
    WelcomeConfig config;
    config.programDir = getAppDir();
    config.edition = context_.descriptorId;
    config.productName = context_.productDisplayName;
    config.uiScale = context_.uiScale;
    components_.startWindow =
        std::make_unique<WelcomeWnd>(*startWindowHost_, *components_.hostedNetwork, std::move(config));

    WelcomeWnd2Config second;
    second.programDir = getAppDir();
    second.serverName = context_.serverName;
    second.productName = context_.productDisplayName;
    second.apkUrl = productInfo(context_.descriptorPath, "apkUrl", context_.uiLanguage);
    second.winUrl = productInfo(context_.descriptorPath, "winUrl", context_.uiLanguage);
    second.dpiFactor = context_.pixelRatio;
    components_.classroom = std::make_unique<ClassroomWindowsUi>(*startWindowHost_, std::move(second), context_.uiScale);
}

void CQuorvane3App::requestRestart()
{
    if (!requestRestartByProcessManager())
        restartAfterShutdown_ = true;
}

void CQuorvane3App::createLogger()
{
    bool on = profile::getInt("DBG", "on") != 0;
    bool toFile = profile::getInt("DBG", "file") != 0;
    if (!on) {
        logger_ = std::make_unique<Logger>(std::filesystem::path(), false);
    } else if (toFile) {
        logger_ = std::make_unique<Logger>(getAppDir() + "/Quorvane3.log", true);
        if (!logger_->isOpen())  // a program folder that is not writable
            logger_ = std::make_unique<Logger>(userStateFolder() / "Quorvane3.log", true);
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
    ShutdownSteps steps;
    steps.stopClientActivity = [this] { actionHandler_->stopClientActivity(); };
    steps.stopDownloads = [this] { downloads_->stop(); };
    steps.endDownloadLibrary = [] { endDownloadLibrary(); };
    steps.destroyScreenCapture = [this] { screenCapture_.reset(); };
    steps.destroyServer = [this] {
        if (startWindowHost_)
            startWindowHost_->detachServer();
        if (settingsComponent_)
            settingsComponent_->detachServer();
        messageServer_.reset();
    };
    steps.destroyActionHandler = [this] { actionHandler_.reset(); };
    steps.endMediaNetwork = [] { avformat_network_deinit(); };
    steps.restoreCursors = [] { applyCursor(CursorChoice::systemCursors); };
    steps.drainWorkerPool = [this] {
        components_.hostedNetwork->stopWaits();  // a hosted-address wait holds a worker
        workerPool_->waitIdle();
        workerPool_.reset();
    };
    runShutdownSequence(components_, steps);
    releaseMediaPlayerWindow(components_);
    releaseToolWindows(components_);
    profile::setInt("SET", "Kelvaro", 0);
    setAppLogger(nullptr);
    logger_.reset();
    quitSdl();
    instanceLock_.reset();
}
