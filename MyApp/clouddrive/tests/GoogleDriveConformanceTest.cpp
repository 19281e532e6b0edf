/*
 * Runs the shared typed FileSysConformance suite against the Google Drive harness.
 */
#include "GoogleDriveHarness.h"

INSTANTIATE_TYPED_TEST_SUITE_P(GoogleDrive, FileSysConformance, GoogleDriveHarness);
