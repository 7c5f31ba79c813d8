#pragma once

#include "protocols/ssh/connection.h"

#include <libssh/libssh.h>

#include <string>
#include <vector>

namespace marivelt {

// Offers the connection's credentials in an order that keeps the server's attempts for what the user
// gave: the identity's key, then its password, and only then the agent's keys and the default key
// files, which may be many keys of other accounts (a server counts each one and ends the login after a
// few). A server that accepts one credential and asks for another (a key and then a password) gets
// the next one it lists. A refusal names the login and what was offered, in a sentence.
class SSHAuthenticator {
public:
    SSHAuthenticator(ssh_session session, const SSHConnection::Parameters& parameters)
        : _session(session), _parameters(parameters) {}

    // Throws SshLoginRefused when the server accepted too little, IoError when the connection failed.
    void run();

private:
    bool offered(int method) const;
    // An error that left the session usable (no agent running, a key the server cannot use) lets
    // the next method try; a lost connection ends the login. `what` was offered.
    bool accepted(int rc, const std::string& what);
    std::string refusal(const std::string& why) const;
    std::string why_refused() const;
    std::string methods_wanted() const;
    bool try_default_keys();
    bool keyboard_interactive(const QByteArray& password);

    ssh_session _session;
    const SSHConnection::Parameters& _parameters;
    std::vector<std::string> _tried;     // what was offered, as the refusal names it
    std::vector<std::string> _accepted;  // what the server took, while it asked for more
};

}  // namespace marivelt
