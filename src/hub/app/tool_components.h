#pragma once
// The classroom tools' real windows for the hub: the black screen, the
// annotation overlay, the spotlight, the magnifier, the photo wall and the
// camera window, installed into the
// component set before the message server starts, talking to the clients
// through the server. UI thread, after the Qt application exists.
#include "hub/dispatch/url_download.h"

#include <functional>

class MessageServer;
class PlayerOverlay;
struct HubComponents;
struct ToolModeFlags;

// `server` and `flags` outlive the components.
void installToolComponents(HubComponents& components, MessageServer& server, ToolModeFlags& flags);
// The photo wall (its load jobs go to `postJob`, the worker pool, and
// download with `downloads`) and the camera window over the V4L2 devices.
void installPhotoWallAndCamera(HubComponents& components, MessageServer& server, ToolModeFlags& flags,
                               std::function<void(std::function<void()>)> postJob, DownloadOptions downloads);
// The overlay as the media player draws on it; null before the install.
// Valid until releaseToolWindows.
PlayerOverlay* playerOverlay(HubComponents& components);
// Destroys the tool windows while the Qt application still runs, after the
// player window (which draws on the overlay) is gone.
void releaseToolWindows(HubComponents& components);
