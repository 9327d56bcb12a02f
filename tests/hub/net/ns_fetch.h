#pragma once
// One URL fetched with libcurl from inside a network namespace, for the tests
// and benchmarks that reach the program's companion servers (HTTP, FTP).
// A program that fetches from several threads calls curl_global_init first.
#include <string>

// The body of `url` fetched from namespace `ns`, from the local address
// `source` when given (else the one the route picks); "" on any failure,
// an HTTP error status included. At most 20 s. Any thread.
std::string fetchIn(int ns, const std::string& url, const char* source = nullptr);
