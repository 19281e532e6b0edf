// libcurl, opened on first use (platform/systemlib.h): a run that speaks
// no HTTP, mail or address lookup maps neither it nor the TLS, Kerberos
// and LDAP libraries it pulls in. Call its functions through the table:
// Curl().easy_setopt(...) for curl_easy_setopt.
#pragma once

#include <curl/curl.h>

#include "platform/systemlib.h"

#define TVX_CURL_FUNCTIONS(X)                                                                                      \
    X(curl_, global_init) X(curl_, free) X(curl_, easy_init) X(curl_, easy_cleanup) X(curl_, easy_setopt)            \
    X(curl_, easy_perform) X(curl_, easy_getinfo) X(curl_, easy_pause) X(curl_, easy_strerror) X(curl_, slist_append) \
    X(curl_, slist_free_all) X(curl_, url) X(curl_, url_set) X(curl_, url_get) X(curl_, url_cleanup)                  \
    X(curl_, multi_init) X(curl_, multi_cleanup) X(curl_, multi_add_handle) X(curl_, multi_remove_handle)           \
    X(curl_, multi_perform) X(curl_, multi_poll) X(curl_, multi_wakeup) X(curl_, multi_info_read)                   \
    X(curl_, mime_init) X(curl_, mime_free) X(curl_, mime_addpart) X(curl_, mime_data) X(curl_, mime_filedata)      \
    X(curl_, mime_filename) X(curl_, mime_type) X(curl_, mime_encoder) X(curl_, share_init)                       \
    X(curl_, share_setopt) X(curl_, share_cleanup)

TVX_LIBRARY_TABLE(CurlLibrary, TVX_CURL_FUNCTIONS)

const CurlLibrary& Curl();
