// Pointer, key, rotation, text and volume messages: the input routines.
#include "hub/dispatch/dispatch_family.h"

#include "hub/input/input_messages.h"

namespace {

// The routine is a template argument, so each one yields a plain function of the signature the
// table stores, without a captured state.
template <DispatchResult (*Routine)(const Json::Value&, InputContext&)>
DispatchResult input(const Dispatch& d)
{
    // Without an input target the routine is not run and the result is empty.
    if (!d.targets.input)
        return std::nullopt;
    return Routine(d.message, *d.targets.input);
}

}  // namespace

void addInputMessages(DispatchTable& table)
{
    // Assigning by name replaces an entry that is already there.
    table["MsgMouseEvent"] = input<handleMsgMouseEvent>;
    table["MsgMotionEvent"] = input<handleMsgMotionEvent>;
    table["MsgRotateEvent"] = input<handleMsgRotateEvent>;
    table["MsgKeyEvent"] = input<handleMsgKeyEvent>;
    table["MsgKeyEventEx"] = input<handleMsgKeyEventEx>;
    table["MsgEditText"] = input<handleMsgEditText>;
    table["MsgVolume"] = input<handleMsgVolume>;
    table["MsgInputText"] = input<handleMsgInputText>;
}
