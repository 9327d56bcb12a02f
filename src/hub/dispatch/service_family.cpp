// Recording, files, PowerPoint, screenshots and the companion programs.
#include "hub/dispatch/dispatch_family.h"

#include "capture/common/clock.h"
#include "hub/components/hub_components.h"
#include "hub/dispatch/action_handler.h"
#include "hub/dispatch/file_messages.h"

namespace {

DispatchResult msgPPT(const Dispatch& d)
{
    FieldReader r(d.message);
    int32_t action = r.readInt("action");
    int32_t slide = r.readInt("slideIndex");
    if (!r.ok())
        return fieldErrorOf(r);
    if (!d.targets.components)
        return std::nullopt;
    // The && asks acceptSlideShowStart only for action 0, so a slide change never reaches it. A
    // start that it turns down goes on to the second test, fails that too and does nothing; the
    // client gets no error in either case.
    if (action == 0 && acceptSlideShowStart(gettime()))
        d.targets.components->ppt->startShow();
    else if (action == 1)
        d.targets.components->ppt->gotoSlide(slide);
    return std::nullopt;
}

}  // namespace

void addServiceMessages(DispatchTable& table)
{
    addRecordingMessages(table);
    table["MsgFile"] = msgFile;
    table["MsgPPT"] = msgPPT;
    addCompanionMessages(table);
}
