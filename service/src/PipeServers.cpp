// The pipes' place holders: the service runs without them.
#include "service/PipeServers.h"

#include "foundation/MsgLog.h"
#include "platform/errors.h"

int StartCommandPipeThread()
{
    AppLogWrite(u"The command pipe is not available in this build.");
    return 0;
}

int StartNotifyServer() { return 0; }

void StopNotifyServer() {}

bool CallServiceCommandPipe(const std::string&, std::string* reply, size_t, DWORD)
{
    if (reply) reply->clear();
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}
