#pragma once
// Inbound firewall rules for a program. Linux firewalls filter ports, not
// programs, and need root: this layer accepts the request and does nothing.
#include <string>

inline bool GatrenzaWhiteList(const std::string& /*programPath*/, const std::string& /*ruleName*/)
{
    return true;
}
