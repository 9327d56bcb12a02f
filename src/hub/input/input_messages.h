#pragma once
// Handlers of the pointer, key, rotation, text and volume messages. Each
// takes the message's parsed JSON object, reads every field first and acts
// only when all were of the right type; otherwise it does nothing and
// returns the field at fault, for the dispatcher to drop the message and keep
// the connection. Unknown action values and key codes do nothing.
//
// Threads: the sending client's receive thread; messages of different
// clients may be handled at once.
#include "hub/protocol/field_reader.h"
#include "hub/input/input_context.h"

#include <json/value.h>

#include <optional>

// "action" 1 click, 2 double click, 3 right click, 4 move, 5 wheel.
std::optional<FieldError> handleMsgMouseEvent(const Json::Value& message, InputContext& context);
// "action" 0 left down, 1 left up, 2 move: a drag stream, also the overlay's remote pen.
std::optional<FieldError> handleMsgMotionEvent(const Json::Value& message, InputContext& context);
// "degree": rotates the whiteboard's selected item while the whiteboard is shown.
std::optional<FieldError> handleMsgRotateEvent(const Json::Value& message, InputContext& context);
// "keyCode": an Android key code; keys, page turns, clipboard chords, close and zoom.
std::optional<FieldError> handleMsgKeyEvent(const Json::Value& message, InputContext& context);
// "keyCode" (virtual-key code) with "shift", "ctrl", "alt".
std::optional<FieldError> handleMsgKeyEventEx(const Json::Value& message, InputContext& context);
// "content": text for the whiteboard's text input.
std::optional<FieldError> handleMsgEditText(const Json::Value& message, InputContext& context);
// "text": pasted through the clipboard.
std::optional<FieldError> handleMsgInputText(const Json::Value& message, InputContext& context);
// "volume": master volume 0..100.
std::optional<FieldError> handleMsgVolume(const Json::Value& message, InputContext& context);
