#pragma once
// What the message families of the dispatcher share: one dispatch's
// inputs, the handler type and the table each family adds its classes to.
// Client receive threads; nothing here takes a lock.
#include "hub/dispatch/client_dispatcher.h"
#include "hub/dispatch/main_window_link.h"
#include "hub/protocol/field_reader.h"

#include <any>
#include <map>
#include <optional>
#include <string>

struct Dispatch {
    const Json::Value& message;
    const char* payload;
    int payloadLength;
    ClientId client;
    ActionHandler& handler;
    const DispatchTargets& targets;

    void post(int number, intptr_t wParam = 0, intptr_t lParam = 0, std::any payload = {}) const
    {
        if (targets.mainWindow)
            targets.mainWindow->post(number, wParam, lParam, std::move(payload));
    }
};

// The first wrongly typed field of a message, none when it was handled.
using DispatchResult = std::optional<FieldError>;
using DispatchHandler = DispatchResult (*)(const Dispatch&);
// Short class name (without the prefix) -> handler.
using DispatchTable = std::map<std::string, DispatchHandler>;

// The reader's error: the message is dropped.
inline DispatchResult fieldErrorOf(const FieldReader& r) { return r.error(); }

// Logs that a message was understood but its activity is not part of this build.
void notCarriedOut(const char* shortClassName);

// The families; each adds its classes.
void addInputMessages(DispatchTable& table);    // pointer, keys, text, volume
void addMediaMessages(DispatchTable& table);    // player, live video, client audio
void addToolMessages(DispatchTable& table);     // overlay, spotlight, board, magnifier, camera, photos, screen
void addServiceMessages(DispatchTable& table);  // recording, files, PowerPoint, screenshots, companions
// Parts of the service family, each in its own file.
void addRecordingMessages(DispatchTable& table);  // recording control, client voice
void addCompanionMessages(DispatchTable& table);  // screenshots, auto-login, e-book, Miracast
