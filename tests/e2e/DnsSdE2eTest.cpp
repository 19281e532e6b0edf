// A phone's WebDAV server found by DNS-SD, as the discovery page stores
// it (the instance's name, type and domain beside the WebDAV settings):
// the service program resolves the instance through libTarvenixDNS at
// every run (avahi-daemon of the fixture, Apache as the phone's server)
// and mirrors up and down; the stored address and port lead nowhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "E2eProject.h"
#include "RemoteRows.h"
#include "foundation/PropertyBag.h"
#include "support/AvahiServer.h"
#include "support/LoopbackPorts.h"

namespace {

using namespace remoterow;

class AndroidRemote : public WebDavRemote {
public:
    AndroidRemote() : m_stale(FreeLoopbackPort())
    {
        CVykPropertyBag bag;
        WebDavRemote::Side().settings(bag);
        m_port = unsigned(bag.GetInt("iPort"));
    }
    unsigned ServerPort() const { return m_port; }
    E2eSide Side() const override
    {
        E2eSide side = WebDavRemote::Side();
        side.kind = SIDE_ANDROID;
        const auto base = side.settings;
        const int stale = int(m_stale);
        side.settings = [base, stale](CVykPropertyBag& bag) {
            base(bag);
            // Where the phone was once: nothing listens there now.
            bag.SetString("szServer", u"127.0.0.1");
            bag.SetInt("iPort", stale);
            bag.SetString("DnsName", u"Phone of Jo \u00e9");
            bag.SetString("DnsType", u"_webdav._tcp.");
            bag.SetString("DnsDomain", u"local.");
        };
        return side;
    }

private:
    unsigned m_port = 0;
    unsigned m_stale = 0;
};

TEST(DnsSdE2e, AndroidServerFoundByItsInstanceName)
{
    setenv("AVAHI_COMPAT_NOWARN", "1", 1);
    AvahiServer avahi;
    ASSERT_EQ("", avahi.Error()) << avahi.Log();
    AndroidRemote remote;
    ASSERT_EQ("", remote.Error());
    ASSERT_GE(avahi.Publish({"-s", "Phone of Jo \u00e9", "_webdav._tcp", std::to_string(remote.ServerPort())}), 0)
        << avahi.Error();
    // The service program resolves host names through nss-mdns, which
    // reaches the fixture's daemon in its runtime folder.
    AvahiServer::Mounts mounts(avahi);
    ASSERT_TRUE(mounts.Entered());
    MirrorUpAndDown(remote);
}

}  // namespace
