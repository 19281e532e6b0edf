/*
 * Runs the shared file system conformance tests on the SFTP side.
 */
#include "support/FileSysConformance.h"

#include "SftpHarness.h"

INSTANTIATE_TYPED_TEST_SUITE_P(Sftp, FileSysConformance, SftpHarness);
