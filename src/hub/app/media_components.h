#pragma once
// The media pipeline's real components for the hub: the full-screen player
// (live video in this build) and the client audio player, installed into
// the component set before the message server starts. UI thread, after the
// Qt application exists.
class MainWindowLink;
class MessageServer;
class PlayerOverlay;
struct HubComponents;

// `overlay` (may be null: the player then draws nothing) outlives the player.
void installMediaComponents(HubComponents& components, MessageServer& server, const MainWindowLink& link,
                            PlayerOverlay* overlay);
// Destroys the player window while the Qt application still runs; after the
// message server and every thread that could reach the player are gone.
void releaseMediaPlayerWindow(HubComponents& components);
