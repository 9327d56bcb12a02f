/*
 * Runs one blocking transfer with the calling thread inside the namespace, so that the transfer's
 * sockets belong to it.
 */
#include "ns_fetch.h"

#include "netns.h"

#include <curl/curl.h>

namespace {

size_t collect(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    // Any other count would make libcurl abort the transfer.
    return size * count;
}

}  // namespace

std::string fetchIn(int ns, const std::string& url, const char* source)
{
    NetNamespaces::Enter inside(ns);
    std::string body;
    CURL* curl = curl_easy_init();
    if (!curl)
        return body;
    // The "host!" prefix makes libcurl read the text as an address, not an interface name.
    const std::string local = source ? std::string("host!") + source : std::string();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (source)
        curl_easy_setopt(curl, CURLOPT_INTERFACE, local.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // A body cut short by an error is dropped.
    return result == CURLE_OK ? body : std::string();
}
