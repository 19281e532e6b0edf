/*
 * Instantiates the shared library accessor for libcurl from its function list.
 */
#include "platform/curllib.h"

TVX_LIBRARY_ACCESSOR(CurlLibrary, Curl, "libcurl.so.4", TVX_CURL_FUNCTIONS)
