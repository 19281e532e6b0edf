// Runs a test body in a forked child that loads the DNS-SD library afresh,
// with the system's libdns_sd.so.1 replaced (in a mount namespace of the
// child's own) by a stand-in or by nothing at all, so the library's own
// lookup by name finds what the test wants.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dnssd/TarvenixDns.h"

struct DnsLibrary {
    void* module = nullptr;
    MYDNS_BrowseFn browse = nullptr;
    MYDNS_ResolveFn resolve = nullptr;
    MYDNS_ResolveCFn resolveC = nullptr;
    MYDNS_FreeResolvedAddrFn freeResolvedAddr = nullptr;

    // The built library; false (and a failure) when it or an export is missing.
    bool Open(const char* path);
    ~DnsLibrary();
};

// Where the dynamic loader finds libdns_sd.so.1 (empty when it does not).
std::string SystemDnsSdPath();

// The file to put in its place: a stand-in's path, or "" for none at all.
// The child's failures are reported by gtest in the child; the result is
// its exit status (0 when it passed), or -1 when it ran past timeoutSeconds
// and was killed.
int RunInChild(const std::string& dnsSdFile, const std::function<void()>& body, int timeoutSeconds = 60);
