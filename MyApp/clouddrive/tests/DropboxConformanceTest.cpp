/*
 * Runs the shared file-system conformance tests on the Dropbox side.
 */
#include "DropboxHarness.h"

INSTANTIATE_TYPED_TEST_SUITE_P(Dropbox, FileSysConformance, DropboxHarness);
