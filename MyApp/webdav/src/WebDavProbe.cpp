// The server probe and the capability cache.
#include "webdav/SyncFileSysWebDav.h"

int CSyncFileSysWebDav::ProbeCapabilities(const WCHAR*) { return 0; }
DWORD CSyncFileSysWebDav::ProbeRange(const WCHAR*, uint32_t) { return 0; }
int CSyncFileSysWebDav::LoadCachedCapabilities() { return 0; }
void CSyncFileSysWebDav::SaveCachedCapabilities(int) {}
DWORD CSyncFileSysWebDav::FetchFile(const WCHAR*, const WCHAR*, tagTRANSFER_INFO*, int*, int) { return E_NOTIMPL; }
DWORD CSyncFileSysWebDav::StoreFile(const WCHAR*, const WCHAR*, tagTRANSFER_INFO*, int*, int) { return E_NOTIMPL; }
