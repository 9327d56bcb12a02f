/*
 * Carries out file transfers and URL openings for clients. Begin, chunk, finish and abort act at
 * once on the receive named by connection and file id, while hashing and opening are posted as
 * jobs. A file already present with the right MD5 is opened without a transfer. A failed check, a
 * refused begin and a cut chunk share one answer, action -1, which tells the client to send the
 * file again. URLs that point at the hub's own files are opened locally, and foreign ones go to
 * the downloads.
 */
#include "hub/dispatch/file_messages.h"

#include "hub/dispatch/action_handler.h"
#include "hub/dispatch/file_receive.h"
#include "hub/dispatch/received_file_open.h"
#include "hub/dispatch/received_names.h"
#include "hub/dispatch/url_download.h"
#include "hub/input/input_context.h"
#include "hub/net/message_server.h"
#include "platform/logger.h"
#include "platform/quendra.h"

#include <QString>

namespace {

// The numbers are the "action" values of the message. kCheckFailed is only sent; when received it
// falls to the default case and does nothing.
enum FileAction { kFinish = 0, kBegin = 1, kChunk = 2, kAbort = 3, kCheck = 4, kCheckFailed = -1 };

std::filesystem::path recvFolder(const DispatchTargets& targets)
{
    // Callers must have checked that documentsFolder is set, since calling an empty std::function
    // throws.
    return std::filesystem::path(targets.documentsFolder()) / "Recv";
}

void scheduleOpen(const DispatchTargets& targets, std::filesystem::path path)
{
    if (!targets.postJob)
        return;
    // The job may run after the dispatch has returned, so it owns the path and keeps a pointer to
    // the targets, which outlive it; a reference to the Dispatch would dangle.
    const DispatchTargets* t = &targets;
    targets.postJob([t, path = std::move(path)] { openReceivedFile(path, *t); });
}

// The check's answer "not here": a copy of `message` with action -1, to the
// client alone, which then sends the file (again).
void askToSend(const Json::Value& message, ClientId client, const DispatchTargets& targets)
{
    if (!targets.server)
        return;
    Json::Value reply = message;
    reply["action"] = kCheckFailed;
    targets.server->broadcastMessage(std::string(kMessageClassPrefix) + "MsgFile", reply, nullptr, 0, client);
}

// Worker pool. The file the client means to send is opened when it is
// already here with that MD5; otherwise the asker alone hears action -1 and
// then sends it.
void checkReceivedFileMd5(const Json::Value& message, ClientId client, const DispatchTargets& targets)
{
    FieldReader r(message);
    std::string fileName = r.readString("fileName");
    std::string md5 = r.has("md5") ? r.readString("md5") : std::string();
    std::optional<std::string> name = plainFileName(fileName);
    // The name must pass before it is joined to the folder. A refused one gets no answer and is
    // logged by its length alone.
    if (!r.ok() || !name) {
        logout("MsgFile check: file name refused (%zu bytes)", fileName.size());
        return;
    }
    const std::filesystem::path path = recvFolder(targets) / *name;
    std::string present;
    // An empty MD5 ends the condition before any hashing, so a check without one is always
    // answered with action -1. Hex digits match in either case: "ab12" equals "AB12".
    if (!md5.empty() && quendra::getMd5(path.string(), present)
        && QString::fromStdString(present).compare(QString::fromStdString(md5), Qt::CaseInsensitive) == 0) {
        openReceivedFile(path, targets);
        return;
    }
    askToSend(message, client, targets);
}

void setAnime(const Dispatch& d, int32_t anim)
{
    if (d.targets.input)
        d.targets.input->setAnime(anim);
}

}  // namespace

bool answerCutClientMessage(const std::string& className, const Json::Value& message, ClientId client,
                            ActionHandler& handler, const DispatchTargets& targets)
{
    if (className == std::string(kMessageClassPrefix) + "MsgFile" && message.isMember("fileId")) {
        FieldReader r(message);
        const int32_t action = r.readInt("action");
        const int64_t fileId = r.readInt64("fileId");
        // Only a readable chunk ends its file; other actions and wrongly typed fields fall through
        // to the plain drop below.
        if (r.ok() && action == kChunk) {
            // The receive ends before the client is told, so that a new begin under the same id
            // does not meet the old entry.
            abortFileReceive(handler, client, fileId);
            askToSend(message, client, targets);
            logout("MsgFile: a chunk of file id %lld was cut by the hub; the file ended and the client was told",
                   static_cast<long long>(fileId));
            return true;
        }
    }
    logout("%.120s dropped: its frame was cut by the hub", className.c_str());
    return true;
}

DispatchResult msgFile(const Dispatch& d)
{
    FieldReader r(d.message);
    const int32_t action = r.readInt("action");
    const int64_t fileId = r.readInt64("fileId");
    if (!r.ok())
        return fieldErrorOf(r);
    // Without a documents folder every action is dropped silently, aborts and checks included.
    if (!d.targets.documentsFolder)
        return std::nullopt;
    switch (action) {
    case kBegin: {
        std::string fileName = r.readString("fileName");
        int64_t fileSize = r.readInt64("fileSize");
        if (!r.ok())
            return fieldErrorOf(r);
        // Not a field of the begin; used when a client sends it all the same.
        FieldReader optional(d.message);
        // A reader of its own keeps a wrongly typed md5 from failing the begin: the value is
        // cleared and the transfer goes on without it.
        std::string md5 = optional.has("md5") ? optional.readString("md5") : std::string();
        if (!optional.ok())
            md5.clear();
        // A begin refused for the files already open is answered like a
        // check of a file that is not here: the client may send it later.
        if (beginFileReceive(d.handler, d.client, recvFolder(d.targets), fileName, fileId, fileSize, md5)
            == FileBegin::refused)
            askToSend(d.message, d.client, d.targets);
        break;
    }
    case kChunk:
        // Also keeps a negative length from becoming a huge size_t in the cast.
        if (d.payloadLength > 0)
            writeFileChunk(d.handler, d.client, fileId, d.payload, static_cast<size_t>(d.payloadLength));
        break;
    case kFinish: {
        std::filesystem::path path = finishFileReceive(d.handler, d.client, fileId);
        if (!path.empty())
            scheduleOpen(d.targets, std::move(path));
        break;
    }
    case kAbort: abortFileReceive(d.handler, d.client, fileId); break;
    case kCheck: {
        // Read here only for their types, since a job can no longer return a field error; the job
        // reads the values again from its copy.
        r.readString("fileName");
        if (r.has("md5"))
            r.readString("md5");
        const int32_t anim = r.has("anim") ? r.readInt("anim") : 0;
        if (!r.ok())
            return fieldErrorOf(r);
        setAnime(d, anim);
        if (d.targets.postJob) {
            const DispatchTargets* t = &d.targets;
            // Message and client are copied because the Dispatch only refers to them and may be
            // gone when the job runs.
            d.targets.postJob([t, message = d.message, client = d.client] {
                checkReceivedFileMd5(message, client, *t);
            });
        }
        break;
    }
    default: break;
    }
    return std::nullopt;
}

void openUrlResource(const Dispatch& d, const std::string& url, int32_t anim)
{
    const std::string bound = d.targets.server ? quendra::ip2string(d.targets.server->boundAddress()) : std::string();
    const bool serving = d.targets.server && d.targets.server->boundAddress() != 0;
    if (!d.targets.documentsFolder)
        return;
    OwnServerFile own = ownServerFile(url, serving ? bound : std::string(), d.targets.documentsFolder());
    switch (own.match) {
    case OwnServerMatch::refused:
        logout("MsgOpenURL: %s leaves the documents folder; not opened", loggableUrl(url).c_str());
        break;
    case OwnServerMatch::local:
        // Only a local file sets the animation; a download leaves it unchanged.
        setAnime(d, anim);
        scheduleOpen(d.targets, std::move(own.path));
        break;
    case OwnServerMatch::foreign:
        if (!d.targets.downloads)
            break;
        // The connection may have gone since the message arrived; then there is no address to
        // submit the download under, and it is skipped.
        if (std::optional<uint32_t> address = d.handler.peerAddressOf(d.client))
            d.targets.downloads->submit(d.client, *address, url);
        else
            logout("MsgOpenURL: its connection is not registered or has gone; %s not downloaded",
                   loggableUrl(url).c_str());
        break;
    }
}
