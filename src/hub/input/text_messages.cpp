// The text and volume messages.
#include "hub/input/input_injection.h"
#include "hub/input/input_messages.h"

// Each handler reads a single field from the JSON message through a FieldReader and returns the
// reader's error before the context is touched; otherwise it hands the value on and returns
// nullopt.
std::optional<FieldError> handleMsgEditText(const Json::Value& message, InputContext& context)
{
    FieldReader fields(message);
    const std::string content = fields.readString("content");
    if (!fields.ok())
        return fields.error();
    // Passed whether or not the whiteboard is shown; a hidden board ignores it.
    context.setInputText(content);
    return std::nullopt;
}

std::optional<FieldError> handleMsgInputText(const Json::Value& message, InputContext& context)
{
    FieldReader fields(message);
    const std::string text = fields.readString("text");
    if (!fields.ok())
        return fields.error();
    // Nullopt below means only that the field was read; how the paste went is not reported to the
    // caller.
    pasteTextViaClipboard(context, text);
    return std::nullopt;
}

std::optional<FieldError> handleMsgVolume(const Json::Value& message, InputContext& context)
{
    FieldReader fields(message);
    const int volume = fields.readInt("volume");
    if (!fields.ok())
        return fields.error();
    setMasterVolume(context.masterVolume(), volume);
    return std::nullopt;
}
