/*
 * Installs the working media player and client audio player in the hub's component set, behind
 * adapters that fit the hub's interfaces. Hub calls pass through the adapters to the player
 * objects. In the other direction the player window reaches clients through the message server,
 * and the main window, the overlay and the screen activity notice through links set at
 * construction. At shutdown the player is replaced by a null one, so its window goes away while
 * the set keeps a component to call.
 */
#include "hub/app/media_components.h"

#include "hub/app/profile.h"
#include "hub/components/hub_components.h"
#include "hub/components/null_components.h"
#include "hub/dispatch/main_window_link.h"
#include "hub/net/message_server.h"
#include "media/client_audio_player.h"
#include "media/media_player.h"
#include "platform/local_message_channel.h"
#include "platform/logger.h"
#include "platform/window_message.h"

#include <memory>

namespace {

// The clients as the player talks to them, over the message server.
class ServerPlayerClients final : public PlayerClients {
public:
    explicit ServerPlayerClients(MessageServer& server) : server_(server) {}
    void sendToAll(const std::string& className, const Json::Value& message) override
    {
        server_.broadcastMessage(className, message, nullptr, 0, kAllClients);
    }
    void sendToControllingClient(const std::string& className, const Json::Value& message) override
    {
        // Asked for at each send, since control can pass to another client. A negative id means
        // there is no one to send to, and the message is dropped.
        const ClientId client = server_.controllingClient();
        if (client >= 0)
            server_.broadcastMessage(className, message, nullptr, 0, client);
    }
    void sendToClient(int64_t connection, const std::string& className, const Json::Value& message) override
    {
        if (connection >= 0)
            server_.broadcastMessage(className, message, nullptr, 0, connection);
    }
    std::string controllingTag() override { return server_.getControllingTag(); }

private:
    MessageServer& server_;
};

// UM_SCREEN_ACTIVITY to the window that Interop/TRKHWND names, when set.
void sendScreenActivity()
{
    // Read on each call, so a changed setting takes effect at the next notice. Zero means that no
    // window wants it.
    const int id = profile::getInt("Interop", "TRKHWND");
    if (id == 0)
        return;
    LocalMessage message;
    message.message = UM_SCREEN_ACTIVITY;
    // A failed send is logged and not retried.
    if (!sendLocalMessage(static_cast<uint32_t>(id), message))
        logout("screen activity: nobody listens on %d", id);
}

// The player window behind the hub's player interface.
class PlayerComponent final : public components::MediaPlayer {
public:
    // The server and the link are captured by reference in callbacks the window keeps, so both
    // must outlive this component.
    PlayerComponent(MessageServer& server, const MainWindowLink& link, PlayerOverlay* overlay)
        : clients_(server)
    {
        MediaPlayerLinks links;
        // Points into this object. clients_ is declared before window_, so it is already built
        // here and is still there when the window is destroyed.
        links.clients = &clients_;
        links.overlay = overlay;
        // Looked up when the player asks, not now, so the answer is the main window as it is at
        // that moment.
        links.mainWindow = [&link] { return link.window(); };
        links.screenActivity = sendScreenActivity;
        // A client's URL reaches nothing on this machine but the documents
        // folder's own server on the bound address.
        MediaPlayerOptions options;
        // Also a late lookup: the components are installed before the server starts, so an address
        // read here could be out of date by the time a URL is opened.
        options.outbound.ownServerAddress = [&server] { return server.boundAddress(); };
        // Unlike the address, this is read once; changing the setting does not affect a player
        // that already exists.
        options.traceNetwork = profile::getInt("DBG", "on") != 0;
        // The leading colons are needed: inside this class plain MediaPlayer names the base
        // interface, not the window class.
        window_ = std::make_unique<::MediaPlayer>(links, options);
    }
    // The window goes first, while the client object it was given still exists. The member order
    // would do the same, so keep window_ after clients_ if either is moved.
    ~PlayerComponent() override { window_.reset(); }

    bool openLive(bool bgra, int width, int height, int codecIndex) override
    {
        return window_->openLive(bgra, width, height, codecIndex);
    }
    void pushLivePacket(const void* data, int length) override { window_->pushLivePacket(data, length); }
    void expectLiveOpen(int codecIndex) override { window_->expectLiveOpen(codecIndex); }
    bool openPath(const components::MediaOpenRequest& request) override
    {
        // The request's ownFile flag alone picks the kind of source; the text is passed on
        // unchanged. With ownFile false the text is handled as a client's URL.
        return window_->openPath(request.text, request.ownFile ? MediaSource::ownFile : MediaSource::clientUrl);
    }
    bool openRemote(const std::u16string& fileName, int64_t fileSize, int64_t session, int64_t opener) override
    {
        return window_->openRemote(fileName, fileSize, session, opener);
    }
    void onRemoteData(const void* data, int length, int64_t session, int64_t from) override
    {
        window_->onRemoteData(data, length, session, from);
    }
    void onRemoteSeekResult(int64_t offset, int64_t session, int64_t from) override
    {
        window_->onRemoteSeekResult(offset, session, from);
    }
    void clientRemoved(int64_t connection) override { window_->clientRemoved(connection); }
    bool close() override { return window_->close(); }
    bool isOpen() const override { return window_->isOpen(); }
    void seek(int64_t targetUs) override { window_->seek(targetUs); }
    void setPaused(bool paused) override { window_->setPaused(paused); }
    int64_t getPosition() const override { return window_->getPosition(); }
    int64_t getDuration() const override { return window_->getDuration(); }
    void setRotation(int degrees) override { window_->setRotation(degrees); }

private:
    ServerPlayerClients clients_;
    std::unique_ptr<::MediaPlayer> window_;
};

class ClientAudioComponent final : public components::ClientAudioPlayer {
public:
    bool start(int channels, int sampleRate, const void* configuration, int configurationLength,
               int64_t sender) override
    {
        // The interface carries the codec configuration as untyped bytes; the player wants
        // uint8_t. The length travels beside the pointer, as the bytes hold no count the adapter
        // could use.
        return player_.start(channels, sampleRate, static_cast<const uint8_t*>(configuration), configurationLength,
                             sender);
    }
    void queuePacket(const void* data, int length, int64_t sender) override
    {
        player_.queuePacket(data, length, sender);
    }
    void stopFrom(int64_t sender) override { player_.stopIfSender(sender); }
    void stop() override { player_.stop(); }

private:
    ::ClientAudioPlayer player_;
};

} // namespace

void installMediaComponents(HubComponents& components, MessageServer& server, const MainWindowLink& link,
                            PlayerOverlay* overlay)
{
    // The new player is fully built before it takes the place of the component that was there.
    components.mediaPlayer = std::make_unique<PlayerComponent>(server, link, overlay);
    components.clientAudio = std::make_unique<ClientAudioComponent>();
}

void releaseMediaPlayerWindow(HubComponents& components)
{
    // Assigning the null player is what destroys the real one. Client audio is left as it is.
    components.mediaPlayer = components::makeNullMediaPlayer();
}
