// Recording, files, PowerPoint, screenshots and the companion programs.
#include "hub/dispatch/dispatch_family.h"

#include "capture/common/clock.h"
#include "hub/components/hub_components.h"
#include "hub/dispatch/action_handler.h"
#include "hub/dispatch/file_messages.h"

namespace {

// Messages whose activity is not part of this build: the fields are not read.
template <const char* Name>
DispatchResult notYet(const Dispatch&)
{
    notCarriedOut(Name);
    return std::nullopt;
}

DispatchResult msgVoiceData(const Dispatch& d)
{
    d.handler.recorder().pushClientVoice(d.payload, d.payloadLength);
    return std::nullopt;
}

DispatchResult msgPPT(const Dispatch& d)
{
    FieldReader r(d.message);
    int32_t action = r.readInt("action");
    int32_t slide = r.readInt("slideIndex");
    if (!r.ok())
        return fieldErrorOf(r);
    if (!d.targets.components)
        return std::nullopt;
    if (action == 0 && acceptSlideShowStart(gettime()))
        d.targets.components->ppt->startShow();
    else if (action == 1)
        d.targets.components->ppt->gotoSlide(slide);
    return std::nullopt;
}

constexpr char kMsgMediaRecord[] = "MsgMediaRecord";
constexpr char kMsgScreenshot[] = "MsgScreenshot";
constexpr char kMsgRequestScreenshot[] = "MsgRequestScreenshot";
constexpr char kMsgPelmoraAutoLogin[] = "MsgPelmoraAutoLogin";
constexpr char kMsgOpenEbook[] = "MsgOpenEbook";
constexpr char kMsgMiracastDisplay[] = "MsgMiracastDisplay";

}  // namespace

void addServiceMessages(DispatchTable& table)
{
    table[kMsgMediaRecord] = notYet<kMsgMediaRecord>;
    table["MsgVoiceData"] = msgVoiceData;
    table["MsgFile"] = msgFile;
    table["MsgPPT"] = msgPPT;
    table[kMsgScreenshot] = notYet<kMsgScreenshot>;
    table[kMsgRequestScreenshot] = notYet<kMsgRequestScreenshot>;
    table[kMsgPelmoraAutoLogin] = notYet<kMsgPelmoraAutoLogin>;
    table[kMsgOpenEbook] = notYet<kMsgOpenEbook>;
    table[kMsgMiracastDisplay] = notYet<kMsgMiracastDisplay>;
}
