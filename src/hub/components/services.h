#pragma once
// The services the application and the dispatcher drive: the PowerPoint
// controller, the screen encoder, the lesson recorder, the client audio
// player, the live-stream service, the AirPlay receiver, the companion
// programs and the hosted Wi-Fi network. Each runs its own threads or sockets; the methods here are
// safe from any thread unless noted.
#include <json/value.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace components {

// The PowerPoint controller: one datagram per request to its companion.
class PptController {
public:
    virtual ~PptController() = default;
    virtual void openFile(const std::string& path) = 0;
    virtual void closeFile() = 0;
    virtual void startShow() = 0;
    virtual void gotoSlide(int slide) = 0;
    // Asks for the slide pictures of the presentation whose MD5 is `md5`,
    // written into `folder`.
    virtual void requestImages(const std::string& folder, const std::string& md5) = 0;
    // Application thread, at shutdown: ends the receive thread and the
    // companion; later requests are dropped.
    virtual void stop() = 0;
};

// What an encode consumer gets, on the encoder thread: kind 2 one H.264
// packet (keyFrame its key flag), kind 3 the encoder stopped (no data).
using ScreenEncodeCallback = std::function<void(int kind, const char* data, int size, bool keyFrame)>;

// The H.264 screen encoder shared by the live push and the live service.
class ScreenEncodeService {
public:
    virtual ~ScreenEncodeService() = default;
    // Returns a handle (never 0) once the stream description is ready; 0
    // when the encoder cannot start.
    virtual int64_t addConsumer(ScreenEncodeCallback callback) = 0;
    virtual void removeConsumer(int64_t handle) = 0;
    // Stops the encoder and drops every registration; waits for its thread.
    virtual void closeAll() = 0;
    // The stream description {width, height, frameRate, bitrate}; false
    // while no encoder runs.
    virtual bool getHeader(Json::Value& out) = 0;
    // The next encoded picture becomes a key frame.
    virtual void requestKeyFrame() = 0;
    // Raises the stop flag without waiting (the main dialog's teardown).
    virtual void raiseStop() = 0;
    // Application thread, at program exit: stops the encoder, waits for its
    // thread and destroys the encoder; afterwards addConsumer returns 0 and
    // getHeader false.
    virtual void shutdown() = 0;
};

// The lesson recorder (ScreenRecorder). Any thread; the recorder
// serialises its calls.
class Recorder {
public:
    virtual ~Recorder() = default;
    // Prepares the file (UTF-8 path), encoders and sound; false while a
    // recording exists or when anything fails.
    virtual bool start(const std::string& path, bool enableClientVoice, int fps, int bitRate) = 0;
    // The watermark picture of the started recording (none when it does not load or fit).
    virtual void setWatermark(const std::string& path) = 0;
    // Starts the threads and clocks of a started recording.
    virtual void run() = 0;
    virtual void setPaused(bool paused) = 0;
    // One AAC packet of the client's voice; ignored when not taken.
    virtual void pushClientVoice(const void* data, int length) = 0;
    // True when a file was being written.
    virtual bool stop() = 0;
    // Application thread, at program exit before the screen capture goes:
    // stops, and later starts fail.
    virtual void shutdown() = 0;
    // Called once per recording on the recorder's own thread when its file
    // cannot be written; the handler hands the stop to another thread. Set
    // before the first start.
    virtual void setWriteFailureHandler(std::function<void()> handler) { (void)handler; }
    // Stops the running recording when its file could not be written; true
    // when it stopped one.
    virtual bool stopIfWriteFailed() { return false; }
};

// Stopping the recording as the clients hear of it (the state broadcast and
// the classroom server's notice); the main dialog calls it when the
// classroom server asks. Any thread.
class RecordingControl {
public:
    virtual ~RecordingControl() = default;
    virtual void stopRecording() = 0;
};

// Pictures of the whole primary monitor. Any thread.
class ScreenshotService {
public:
    virtual ~ScreenshotService() = default;
    // Grabs the screen and writes it to `path` as a JPEG, whatever the name
    // (callers write to a temporary and publish it once complete). False
    // when there is no screen or nothing was written.
    virtual bool saveScreenshot(const std::string& path) = 0;
};

// The player of a client's AAC audio (ClientAudioPlayer).
// Client receive threads; `sender` is the connection whose message it is.
// The stream belongs to the connection that started it: data and stops of
// other connections are ignored, a start from any connection restarts it.
class ClientAudioPlayer {
public:
    virtual ~ClientAudioPlayer() = default;
    virtual bool start(int channels, int sampleRate, const void* configuration, int configurationLength,
                       int64_t sender) = 0;
    virtual void queuePacket(const void* data, int length, int64_t sender) = 0;
    // "MsgAudioPlayStop" of `sender`, or its connection went away.
    virtual void stopFrom(int64_t sender) = 0;
    // Whoever started it (client activity ends, shutdown).
    virtual void stop() = 0;
};

// The live-stream service (TCP 37374) with its own I/O thread.
// Application thread (start-up and shutdown).
class LiveService {
public:
    virtual ~LiveService() = default;
    virtual bool start() = 0;
    // Stops accepting, closes every viewer and joins the I/O thread.
    virtual void stop() = 0;
};

// The AirPlay receiver binding; its kit calls back on its own threads.
// Application thread (start-up and shutdown).
class AirPlayReceiver {
public:
    virtual ~AirPlayReceiver() = default;
    virtual bool start() = 0;
    // Disconnects the sender, waits 2000 ms and destroys the receiver.
    virtual void stop() = 0;
};

// The companion programs of the product: the FTP and HTTP servers that
// publish the documents folder, the process manager, the classroom server
// and the Miracast companion. Application thread.
class CompanionServers {
public:
    virtual ~CompanionServers() = default;
    // Configures the FTP and HTTP servers for `docDir` and starts them.
    virtual void configureAndStart(const std::string& docDir) = 0;
    virtual void stop() = 0;
    // Shutdown: notifies the Miracast companion and asks the process
    // manager to end what it started.
    virtual void endCompanionPrograms() = 0;
    // Starts or informs the classroom server with the program's arguments.
    virtual void launchClassroomServer(const std::vector<std::string>& arguments, int count) = 0;
    virtual bool isProcessRunning(const std::string& name) = 0;
};

// The hosted Wi-Fi network that phones can join when the PC has no usable
// network. UI thread unless noted.
class HostedNetwork {
public:
    virtual ~HostedNetwork() = default;
    // Opens the hosted network; on success `ssid` and `key` hold what it
    // was opened with (the library may substitute its own key).
    // Blocks for seconds (NetworkManager activates the hotspot): callers run
    // it on the worker pool. Any thread.
    virtual bool openHostedNetwork(std::string& ssid, std::string& key) = 0;
    // Stops the hosted network. Any thread.
    virtual void closeHostedNetwork() = 0;
    // The hosted adapter's IPv4 address in dotted form, "" when there is
    // none. Any thread.
    virtual std::string hostedNetworkAddress() = 0;
    // The SSID derived from the server name, and the key setting SET "VAP_KEY".
    virtual std::string hostedNetworkSsid() = 0;
    virtual std::string hostedNetworkKey() = 0;
    // True when `address` (network order) is the hosted adapter's current address.
    virtual bool isHostedNetworkAddress(uint32_t address) = 0;
    // For pool jobs that wait for the hosted address: sleeps `milliseconds`,
    // false (at once) when shutdown has begun. Any thread.
    virtual bool waitUnlessStopping(int milliseconds) = 0;
    // Shutdown, before the pool drains: every wait ends at once, later ones too.
    virtual void stopWaits() = 0;
};

}  // namespace components
