// Download rate of the documents folder over the veth pair of a network
// namespace: a 256 MiB file fetched with libcurl from nginx on our
// configuration (run by an unprivileged user, as the hub runs it), beside
// Debian's stock nginx.conf with its default site (a copy: port, root, pid
// and log paths changed; run as root like the packaged service), and from the
// FTP server. Five downloads of each, alternating, in one run; the median and
// best rates are printed with the ratio ours / stock.
//
// usage: docs_http_bench [MiB]   (default 256)
// Needs root (namespaces, setpriv) and Debian's nginx.
#include "companion_sandbox.h"
#include "netns.h"
#include "platform/spawn.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 5;
constexpr int kStockPort = 28282;

size_t discard(char*, size_t size, size_t count, void* total)
{
    *static_cast<size_t*>(total) += size * count;
    return size * count;
}

// MB/s of one download from the clients' namespace; 0 on failure.
double download(int ns, const std::string& url, size_t expected)
{
    NetNamespaces::Enter inside(ns);
    CURL* curl = curl_easy_init();
    size_t received = 0;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const auto begin = Clock::now();
    const CURLcode result = curl_easy_perform(curl);
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    curl_easy_cleanup(curl);
    if (result != CURLE_OK || received != expected) {
        std::fprintf(stderr, "docs_http_bench: %s: %s, %zu bytes\n", url.c_str(), curl_easy_strerror(result), received);
        return 0;
    }
    return static_cast<double>(expected) / seconds / 1e6;
}

std::string readAllOf(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stock configuration, copied to `folder` with its port, root, pid and log paths changed.
bool writeStockConfig(const fs::path& folder, const fs::path& documents)
{
    std::string site = readAllOf("/etc/nginx/sites-available/default");
    std::string main = readAllOf("/etc/nginx/nginx.conf");
    if (site.empty() || main.empty())
        return false;
    site = std::regex_replace(site, std::regex(R"(\n\s*listen \[::\]:80 default_server;)"), "\n");
    site = std::regex_replace(site, std::regex(R"(listen 80 default_server;)"),
                              "listen " + std::to_string(kStockPort) + " default_server;");
    site = std::regex_replace(site, std::regex(R"(root /var/www/html;)"), "root " + documents.string() + ";");
    main = std::regex_replace(main, std::regex(R"(pid /run/nginx.pid;)"), "pid " + (folder / "nginx.pid").string() + ";");
    main = std::regex_replace(main, std::regex(R"(/var/log/nginx/)"), folder.string() + "/");
    main = std::regex_replace(main, std::regex(R"(include /etc/nginx/sites-enabled/\*;)"),
                              "include " + (folder / "default").string() + ";");
    std::ofstream(folder / "default") << site;
    std::ofstream(folder / "nginx.conf") << main;
    return true;
}

bool runWaited(const SpawnRequest& request, int ns)
{
    std::unique_ptr<ProcessHandle> process;
    {
        NetNamespaces::Enter inside(ns);
        process = spawnProcess(request);
    }
    return process && process->waitFor(20000) && process->exitCode() == 0;
}

struct Figures {
    double median = 0;
    double best = 0;
};

Figures summarise(std::vector<double> rates)
{
    std::sort(rates.begin(), rates.end());
    return {rates[rates.size() / 2], rates.back()};
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t mib = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 256;
    const size_t bytes = mib << 20;
    NetNamespaces ns;
    std::string why;
    if (!ns.create(why) || !ns.addPair(0)) {
        std::fprintf(stderr, "docs_http_bench: %s\n", why.empty() ? "no veth pair" : why.c_str());
        return 1;
    }
    CompanionSandbox box;
    if (!box.prepare(QV_PROGRAM_DIR, "[SET]\nftpPassword=bench-pw\n", why)) {
        std::fprintf(stderr, "docs_http_bench: %s\n", why.c_str());
        return 1;
    }
    {
        std::ofstream out(box.documents() / "big.bin", std::ios::binary);
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131 + i / 977);
        for (size_t i = 0; i < mib; ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    box.handOver(box.documents());
    const int server = ns.serverNs();
    if (box.run(server, "Orvento", {"-cfg", box.documents().string(), "27272", "17171"}) != 0 ||
        box.run(server, "ftpd/Fernquill", {"-install"}) != 0 || box.run(server, "ftpd/Fernquill", {"-start"}) != 0 ||
        box.run(server, "httpd/nginx", {}) != 0) {
        std::fprintf(stderr, "docs_http_bench: our servers did not start\n");
        return 1;
    }
    const fs::path stock = box.root() / "stock";
    fs::create_directories(stock);
    SpawnRequest stockStart;
    stockStart.program = "/usr/sbin/nginx";
    stockStart.arguments = {"-p", stock.string() + "/", "-c", (stock / "nginx.conf").string(), "-e",
                            (stock / "error.log").string()};
    if (!writeStockConfig(stock, box.documents()) || !runWaited(stockStart, server)) {
        std::fprintf(stderr, "docs_http_bench: the stock nginx did not start\n");
        return 1;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::vector<double> ours, theirs, ftp;
    for (int i = 0; i < kRuns; ++i) {
        ours.push_back(download(ns.clientNs(), "http://198.18.0.1:27272/big.bin", bytes));
        theirs.push_back(download(ns.clientNs(), "http://198.18.0.1:" + std::to_string(kStockPort) + "/big.bin", bytes));
        ftp.push_back(download(ns.clientNs(), "ftp://ftpd:bench-pw@198.18.0.1:17171/big.bin", bytes));
    }
    const Figures o = summarise(ours), s = summarise(theirs), f = summarise(ftp);
    std::printf("documents folder downloads, %zu MiB, %d runs each (MB/s, median / best)\n", mib, kRuns);
    std::printf("  HTTP, our configuration:   %8.1f / %8.1f\n", o.median, o.best);
    std::printf("  HTTP, stock configuration: %8.1f / %8.1f\n", s.median, s.best);
    std::printf("  ratio ours / stock:        %8.2f / %8.2f   (goal >= 0.90)\n", s.median > 0 ? o.median / s.median : 0,
                s.best > 0 ? o.best / s.best : 0);
    std::printf("  FTP (passive):             %8.1f / %8.1f\n", f.median, f.best);

    box.run(server, "ftpd/Fernquill", {"-stop"});
    box.run(server, "httpd/nginx", {"-s", "quit"});
    stockStart.arguments.insert(stockStart.arguments.end(), {"-s", "quit"});
    runWaited(stockStart, server);
    curl_global_cleanup();
    return 0;
}
