/*
 * Runs the shared conformance suite against WebDAV twice, once per harness.
 */
#include "support/FileSysConformance.h"

#include "WebDavHarness.h"

INSTANTIATE_TYPED_TEST_SUITE_P(WebDavDigest, FileSysConformance, WebDavDigestHarness);
INSTANTIATE_TYPED_TEST_SUITE_P(WebDavTls, FileSysConformance, WebDavTlsHarness);
