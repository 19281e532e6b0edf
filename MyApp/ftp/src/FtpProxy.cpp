#include "ftp/FtpClient.h"

namespace nsFTP {

int ProxyConnect(CFtpClient* client, IBlockingSocket* socket, const char* host, UINT port, int addressKind,
                 const char* localAddress)
{
    (void)client, (void)socket, (void)host, (void)port, (void)addressKind, (void)localAddress;
    return ERROR_NOT_SUPPORTED;
}

}   // namespace nsFTP
