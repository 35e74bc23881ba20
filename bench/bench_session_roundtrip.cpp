// One session with the platform as the agent makes it: Login, checkSession with the session
// header, Logoff. Run as a whole process against kvplatform (see bench/session-roundtrip).
//   bench_session_roundtrip URL USER PASSWORD
#include "soap/KVSoapServiceClient.h"

#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_session_roundtrip URL USER PASSWORD\n");
        return 2;
    }
    const QString url = QString::fromLocal8Bit(argv[1]);
    try {
        kv::KVSoapServiceClient client(url);
        if (!client.Login(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3])) ||
            !client.responseHeader()) {
            std::fprintf(stderr, "login refused\n");
            return 1;
        }
        const kv::TKVSessionInfo session = *client.responseHeader();
        client.setOutboundHeader(session);
        const bool valid = client.checkSession();
        client.setOutboundHeader(session);
        const bool loggedOff = client.Logoff();
        return valid && loggedOff ? 0 : 1;
    } catch (const kv::Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
