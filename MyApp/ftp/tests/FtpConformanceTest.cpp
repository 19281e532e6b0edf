/*
 * Puts the one shared suite, FileSysConformance, through six instantiations over FTP: three server
 * choices, the first being the harness template's default, each with the harness flag false and
 * true. Every instantiation needs its own prefix, which keeps gtest's generated test names apart.
 */
#include "support/FileSysConformance.h"

#include "FtpHarness.h"

using FtpPlainHarness = FtpHarnessT<false>;
using FtpTlsHarness = FtpHarnessT<true>;
INSTANTIATE_TYPED_TEST_SUITE_P(Ftp, FileSysConformance, FtpPlainHarness);
INSTANTIATE_TYPED_TEST_SUITE_P(Ftps, FileSysConformance, FtpTlsHarness);

using PyftpdPlainHarness = FtpHarnessT<false, PyftpdServer>;
using PyftpdTlsHarness = FtpHarnessT<true, PyftpdServer>;
INSTANTIATE_TYPED_TEST_SUITE_P(FtpMlsd, FileSysConformance, PyftpdPlainHarness);
INSTANTIATE_TYPED_TEST_SUITE_P(FtpsMlsd, FileSysConformance, PyftpdTlsHarness);

using ProftpdPlainHarness = FtpHarnessT<false, ProftpdServer>;
using ProftpdTlsHarness = FtpHarnessT<true, ProftpdServer>;
INSTANTIATE_TYPED_TEST_SUITE_P(FtpProftpd, FileSysConformance, ProftpdPlainHarness);
INSTANTIATE_TYPED_TEST_SUITE_P(FtpsProftpd, FileSysConformance, ProftpdTlsHarness);
