// The current user's client certificates: PEM files (certificate and
// private key in one file) in the "certificates" folder of the per-user
// data folder, found by a text their subject contains.
#pragma once

#include <string>

#include "platform/wintypes.h"

// The folder, with a trailing '/'.
std::u16string ClientCertFolder();
// The path of the first file (by name) whose certificate subject, in
// RFC 2253 form, contains subject (ignoring case) and that holds a private
// key; empty when none does or subject is empty.
std::string FindClientCertFile(const std::u16string& subject);
