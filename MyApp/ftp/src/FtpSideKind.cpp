// The FTP side kind of the engine's factory: the client gets the task's
// rate limiter and, when the side asks for it, the machine-wide firewall
// record before its settings are loaded; afterwards the side keeps file
// times when asked to and the server can set them.
#include <new>

#include "engine/Kestranehroniser.h"
#include "engine/SideFactory.h"
#include "foundation/PropertyBag.h"
#include "filesys/SyncFileSysRaid.h"
#include "ftp/FtpClient.h"
#include "tasks/FtpFirewall.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"

namespace nsFTP {

namespace {

CSyncFileSys* NewFtpSide(const tagSIDE_FACTORY_ARGS&) { return new (std::nothrow) CFtpClient(0x80000); }

void PrepareFtpSide(CSyncFileSys* fileSys, const tagSIDE_FACTORY_ARGS& args, CVykPropertyBag* settings)
{
    auto* ftp = dynamic_cast<CFtpClient*>(fileSys);
    if (!ftp) return;
    if (settings && settings->GetInt("bUseFirewall")) ftp->SetFirewall(FtpFirewallSettings(0));
    if (args.engine) ftp->SetRateLimiter(args.engine->GetRateLimiter());
}

void FtpSideLoaded(CSyncFileSys* fileSys, const tagSIDE_FACTORY_ARGS& args)
{
    if (!args.context || !args.side) return;
    args.context->bKeepTimes = args.side->Property.GetInt("Adv.bPreserveTimestamp") && fileSys->CanSetFileTime() ? 1 : 0;
}

// A RAID member on an FTPS server keeps the certificate it met, so the
// member's next connections accept that one.
void FtpRaidMemberLoaded(CSyncFileSys* fileSys, CVykPropertyBag* settings)
{
    auto* ftp = dynamic_cast<CFtpClient*>(fileSys);
    std::u16string thumbprint;
    if (!ftp || !settings || !ftp->GetServerCertThumbprint(thumbprint)) return;
    if (thumbprint.size() > 64) thumbprint.resize(64);
    settings->SetString("Adv.CertThumbprint", thumbprint.c_str());
}

}   // namespace

void RegisterFtpSideKind()
{
    static const tagSIDE_KIND_ENTRY entry{SIDE_FTP | SIDE_FTP_LEGACY_8 | SIDE_FTP_LEGACY_10,
                                          FILESYS_FTP,
                                          u"FTP",
                                          u"Failed to connect to FTP Server.-%s",
                                          1,
                                          &NewFtpSide,
                                          &PrepareFtpSide,
                                          &FtpSideLoaded};
    RegisterSideKind(entry);
    SetRaidMemberLoaded(SIDE_FTP | SIDE_FTP_LEGACY_8 | SIDE_FTP_LEGACY_10, &FtpRaidMemberLoaded);
}

}   // namespace nsFTP
