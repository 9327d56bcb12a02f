#pragma once
// The live push: the PC screen as H.264 on the message connection, to every
// client of the message server ("MsgLiveOpen", then "MsgLiveData" {"keyFrame"}
// with one packet each, "MsgLiveClose" when the encoder closes). Starts and
// stops are counted across clients in the action handler's live-push state.
//
// Threads: open and close on client receive threads. livePushLock guards the
// count and the registration only for their updates: the encoder is started,
// waited for (at most kLivePushReadyWaitMs) and stopped outside it, so a
// handshake (livePushRegistered) never waits for the encoder. The packets
// are broadcast from the encoder thread, which takes no lock here.
// Every frame travels on the sessions' stream lane: a client more than
// livePacketLimitBytes behind loses packets up to the next key frame, which
// is then asked for (at most once a second), and never holds up the others
// or its own control frames.
#include "hub/net/server_event.h"

class ActionHandler;
class MessageServer;

// How long a start waits for the encoder's stream description.
constexpr int kLivePushReadyWaitMs = 5000;

// One start, of the connection `client` (kAllClients: of none). Registers at
// the encoder when nothing is registered (or the encoder ended the
// registration), broadcasts "MsgLiveOpen" and asks for a key frame. An
// encoder that does not get ready undoes the start ("live push: encoder not
// ready").
void openLivePush(ActionHandler& handler, MessageServer* server, ClientId client = kAllClients);
// One stop (force: every start), matched to a start of `client` when it has
// one. The count never drops below 0; at 0 the consumer is removed.
void closeLivePush(ActionHandler& handler, bool force, ClientId client = kAllClients);
// The starts of a connection that went, as if it had stopped each of them.
void closeLivePushOf(ActionHandler& handler, ClientId client);
