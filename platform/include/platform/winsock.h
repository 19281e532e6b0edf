// Socket library start-up in the Winsock shape over BSD sockets. The BSD
// functions themselves (getaddrinfo, getnameinfo, inet_pton, ...) are used
// as they are.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/wintypes.h"

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
};

// Nothing needs starting here; the version asked for is checked and a
// start-up count kept so that WSACleanup pairs as callers expect.
int WSAStartup(WORD versionRequested, WSADATA* data);
int WSACleanup();
