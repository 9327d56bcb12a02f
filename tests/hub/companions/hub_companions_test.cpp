// The real program with its companion programs in a network namespace: the
// FTP server's installation record decides what start-up runs, the clients'
// "ftpUrl" reaches the documents folder, shutdown frees both servers' ports.
#include "hub_process_fixture.h"
#include "companion_sandbox.h"
#include "platform/process_table.h"
#include "../../wait_until.h"
#include "ns_fetch.h"

#include <csignal>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

std::string readAllOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Our processes whose command line mentions `text`.
std::vector<pid_t> processesMentioning(const std::string& text)
{
    std::vector<pid_t> out;
    for (const auto& process : listOwnProcesses()) {
        if (process.pid == getpid())
            continue;
        std::string line;
        for (const auto& argument : processArguments(process.pid))
            line += argument + " ";
        if (line.find(text) != std::string::npos)
            out.push_back(process.pid);
    }
    return out;
}

class HubCompanionsTest : public HubProcessTest {
protected:
    void TearDown() override
    {
        hub_.kill();
        if (!hub_.root().empty())
            for (pid_t pid : processesMentioning(hub_.root().string()))
                ::kill(pid, SIGKILL);
    }

    HubOptions options()
    {
        HubOptions o;
        o.companions = true;
        o.profile += "[SET]\nftpPassword=hub-Pw\n";
        return o;
    }
    // Prepares the folder; the test may then set the record up before startHub.
    void prepare()
    {
        std::string why;
        ASSERT_TRUE(hub_.prepare(QV_PROGRAM_DIR, options(), why)) << why;
        // Run by root, nginx serves from worker processes of user "nobody".
        fs::permissions(hub_.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    }
    void start()
    {
        std::string why;
        ASSERT_TRUE(hub_.start(ns_.serverNs(), why)) << why;
    }
    fs::path record() const { return hub_.root() / "config/Vantrel/ftpd/service"; }
    fs::path ours() const { return hub_.programDir() / "ftpd/Fernquill"; }
    std::string ftpLog() const { return readAllOf(hub_.root() / "run/Vantrel/ftpd/Fernquill.log"); }
    void writeRecord(const fs::path& server)
    {
        fs::create_directories(record().parent_path());
        std::ofstream(record()) << server.string() << "\n";
    }
    // A test file in the documents folder; returns its content.
    std::string placeFile(const std::string& name)
    {
        const std::string content = "documents folder file " + name + std::string(300, 'x');
        std::ofstream(fs::path(hub_.profileString("SET", "DOC_DIR")) / "Recv" / name, std::ios::binary) << content;
        return content;
    }
    std::string ftpUrl()
    {
        TestClient client(ns_.clientNs(), "198.18.0.1");
        auto first = client.next(5000);
        return first ? first->message["ftpUrl"].asString() : std::string();
    }
};

TEST_F(HubCompanionsTest, withoutARecordItInstallsStartsServesAndStopsBoth)
{
    prepare();
    start();
    EXPECT_NE(ftpLog().find("-install"), std::string::npos);
    EXPECT_NE(ftpLog().find("-start"), std::string::npos);
    EXPECT_EQ(readAllOf(record()), ours().string() + "\n");

    const std::string url = ftpUrl();
    ASSERT_EQ(url, "ftp://ftpd:hub-Pw@198.18.0.1:17171/");
    const std::string content = placeFile("by-ftp.txt");
    EXPECT_EQ(fetchIn(ns_.clientNs(), url + "Recv/by-ftp.txt"), content);
    std::string web;
    waitUntil([&] {  // nginx was not waited for
        web = fetchIn(ns_.clientNs(), "http://198.18.0.1:27272/Recv/by-ftp.txt");
        return !web.empty();
    }, std::chrono::seconds(30));
    EXPECT_EQ(web, content);
    EXPECT_EQ(hub_.log().find("hub-Pw"), std::string::npos) << "the password reached the log";

    ASSERT_EQ(HubProcess::post(QV_POST_TOOL, {"quit"}), 0);
    ASSERT_TRUE(hub_.process()->waitFor(30000)) << "the program did not end";
    EXPECT_TRUE(hub_.waitForLog("myftp & nginx closed"));
    EXPECT_TRUE(portFreeWithin(ns_.serverNs(), 17171, 30000));
    EXPECT_TRUE(portFreeWithin(ns_.serverNs(), 27272, 30000));
    // The FTP server ends once it sees its starter gone, a moment after the hub.
    EXPECT_TRUE(waitUntil([&] { return processesMentioning(hub_.root().string()).empty(); },
                          std::chrono::seconds(30)))
        << processesMentioning(hub_.root().string()).size() << " processes of the folder outlived the hub";
}

TEST_F(HubCompanionsTest, aRecordOfThisFolderOnlyStartsTheServer)
{
    prepare();
    writeRecord(ours());
    start();
    EXPECT_EQ(ftpLog().find("-install"), std::string::npos);
    EXPECT_NE(ftpLog().find("-start"), std::string::npos);
    EXPECT_EQ(hub_.countInLog("ftp path no match!!!"), 0u);
}

TEST_F(HubCompanionsTest, anotherFoldersRunningServerIsStoppedAndOursServes)
{
    prepare();
    // An older installation's server, configured and running in the program's namespace.
    const fs::path older = hub_.root() / "older/ftpd/Fernquill";
    fs::create_directories(older.parent_path());
    fs::copy_file(ours(), older);
    const fs::path docs = hub_.root() / "home/Documents/Lumivex";
    fs::create_directories(docs / "Recv");
    auto run = [&](const fs::path& program, const std::vector<std::string>& arguments) {
        SpawnRequest request;
        request.program = program.string();
        request.arguments = arguments;
        NetNamespaces::Enter inside(ns_.serverNs());
        auto process = spawnProcess(request);
        return process && process->waitFor(20000) && process->exitCode() == 0;
    };
    ASSERT_TRUE(run(hub_.programDir() / "Orvento", {"-cfg", docs.string(), "27272", "17171"}));
    ASSERT_TRUE(run(older, {"-install"}));
    ASSERT_TRUE(run(older, {"-start"}));
    ASSERT_FALSE(processesMentioning(older.string()).empty());

    start();
    EXPECT_EQ(hub_.countInLog("ftp path no match!!! " + older.string() + ", " + ours().string()), 1u);
    EXPECT_TRUE(processesMentioning(older.string()).empty()) << "the older server still runs";
    EXPECT_EQ(readAllOf(record()), ours().string() + "\n");
    const std::string content = placeFile("after-repair.txt");
    EXPECT_EQ(fetchIn(ns_.clientNs(), ftpUrl() + "Recv/after-repair.txt"), content);
}

}  // namespace
