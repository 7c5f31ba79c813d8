/*
 * Logs a session in by trying one method after another until libssh reports complete success, and
 * words a failed login as one sentence. Each return code but a failed prompt answer's goes through
 * accepted(), which tells done, go on and give up apart. offered() is asked before each credential
 * because the server's list can change after a partial success. _tried and _accepted collect what
 * happened on the way, and the refusal is worked out from the difference between them.
 * SSH_AUTH_AGAIN is not repeated but counts as a refusal, so the session has to be in blocking
 * mode here.
 */
#include "protocols/ssh/ssh_authenticator.h"

#include "protocols/ssh/private_key.h"
#include "protocols/ssh/ssh_login_refused.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <utility>

namespace marivelt {

namespace {

const Logger ssh_authenticator_log("marivelt.protocols.ssh.connection");

// Copied at once: the text belongs to the session, and a later error replaces it.
std::string auth_error_text(ssh_session session) {
    const char* text = ssh_get_error(session);
    return text ? std::string(text) : std::string();
}

// "a, b or c"
std::string joined_with_or(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The separator goes in front of an item. With three items, i = 1 adds ", " and i = 2 adds
        // " or "; with two, i = 1 is already the last. No items give an empty text, which
        // why_refused() tests for.
        if (i > 0) text += i + 1 == items.size() ? " or " : ", ";
        text += items[i];
    }
    return text;
}

}  // namespace

void SSHAuthenticator::run() {
    // The request without a credential has to come first: its refusal brings the list of methods
    // that offered() reads. The empty name keeps it out of _accepted.
    if (accepted(ssh_userauth_none(_session, nullptr), {})) return;
    const QByteArray password = _parameters.password.value_or(QString()).toUtf8();
    if (_parameters.pkey && offered(SSH_AUTH_METHOD_PUBLICKEY)) {
        // Noted before the attempt, since accepted() may throw a refusal that names what is in
        // _tried.
        _tried.push_back("the key");
        if (accepted(ssh_userauth_publickey(_session, nullptr, _parameters.pkey.get()), "the key")) return;
    }
    // After a partial success the server lists only what it still wants: the password goes to that.
    if (!password.isEmpty()) {
        // One way or the other, not both: a server that lists both methods sees the password once,
        // so a wrong one costs a single attempt.
        if (offered(SSH_AUTH_METHOD_PASSWORD)) {
            _tried.push_back("the password");
            if (accepted(ssh_userauth_password(_session, nullptr, password.constData()), "the password")) return;
        } else if (offered(SSH_AUTH_METHOD_INTERACTIVE)) {
            _tried.push_back("the password");
            if (keyboard_interactive(password)) return;
        }
    }
    // ssh_userauth_publickey_auto would consult the agent whatever the host's flag
    // says, so the agent and the default key files are tried separately.
    if (_parameters.agent_forwarding && offered(SSH_AUTH_METHOD_PUBLICKEY)) {
        _tried.push_back("the SSH agent's keys");
        if (accepted(ssh_userauth_agent(_session, nullptr), "the SSH agent's keys")) return;
    }
    if (try_default_keys()) return;
    throw SshLoginRefused(refusal(why_refused()));
}

// `method` is one SSH_AUTH_METHOD_* bit. libssh keeps the list from the server's last answer, so
// asking costs no round trip.
bool SSHAuthenticator::offered(int method) const {
    return (ssh_userauth_list(_session, nullptr) & method) != 0;
}

// True only when the login is complete. On false the caller goes on to the next method; a throw
// ends the whole run.
bool SSHAuthenticator::accepted(int rc, const std::string& what) {
    if (rc == SSH_AUTH_SUCCESS) return true;
    // Taken, and not enough: the login goes on with what the server still lists.
    if (rc == SSH_AUTH_PARTIAL) {
        // The default key files share one name, so two of them taken in part would otherwise be
        // listed twice.
        if (!what.empty() && std::find(_accepted.begin(), _accepted.end(), what) == _accepted.end())
            _accepted.push_back(what);
        return false;
    }
    // A server that hangs up after refusing what it was offered ended the login, not the network.
    if (rc == SSH_AUTH_ERROR && !ssh_is_connected(_session)) {
        const std::string detail = auth_error_text(_session);
        // libssh's error text names the DISCONNECT message when the server sent one. A connection
        // that just broke has another text and stays a plain IoError, as does a hang-up before
        // anything was offered.
        if (!_tried.empty() && detail.find("DISCONNECT") != std::string::npos)
            throw SshLoginRefused(refusal("the server ended the login after refusing " + joined_with_or(_tried)));
        throw IoError(detail);
    }
    return false;
}

// "Login as alice refused: <why>."
std::string SSHAuthenticator::refusal(const std::string& why) const {
    std::string user = _parameters.username.toStdString();
    if (user.empty()) {
        char* name = nullptr;
        // Without a configured name, the session is asked which user it logs in as. libssh returns
        // an allocated copy, which has to be freed here.
        if (ssh_options_get(_session, SSH_OPTIONS_USER, &name) == SSH_OK && name) {
            user = name;
            ssh_string_free_char(name);
        }
    }
    return "Login as " + (user.empty() ? std::string("the local user") : user) + " refused: " + why + ".";
}

std::string SSHAuthenticator::why_refused() const {
    std::vector<std::string> refused;
    for (const std::string& item : _tried) {
        // With "the key" and "the password" tried and only the key taken, `refused` holds the
        // password: "the server accepted the key but not the password". With the key alone tried
        // and taken, `refused` is empty and the sentence names what the server still wants.
        if (std::find(_accepted.begin(), _accepted.end(), item) == _accepted.end()) refused.push_back(item);
    }
    const std::string wanted = methods_wanted();
    if (!_accepted.empty()) {
        const std::string taken = "the server accepted " + joined_with_or(_accepted);
        if (!refused.empty()) return taken + " but not " + joined_with_or(refused);
        if (wanted.empty()) return taken + " and also wants a way to log in this program does not have";
        return taken + " and also wants " + wanted + ", and none was given";
    }
    if (!_tried.empty()) return "the server did not accept " + joined_with_or(_tried);
    if (wanted.empty()) return "the server accepts none of the ways to log in this program has";
    return "the server wants " + wanted + ", and none was given";
}

// "a key or a password": what the server lists now, in words.
std::string SSHAuthenticator::methods_wanted() const {
    const int methods = ssh_userauth_list(_session, nullptr);
    std::vector<std::string> names;
    if (methods & SSH_AUTH_METHOD_PUBLICKEY) names.emplace_back("a key");
    // Both methods are answered with the same password, so they share one name and it appears
    // once.
    if (methods & (SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE)) names.emplace_back("a password");
    if (methods & SSH_AUTH_METHOD_GSSAPI_MIC) names.emplace_back("Kerberos");
    if (methods & SSH_AUTH_METHOD_HOSTBASED) names.emplace_back("host-based login");
    return joined_with_or(names);
}

// Offers the default key files one by one; true once one of them completes the login.
bool SSHAuthenticator::try_default_keys() {
    if (!offered(SSH_AUTH_METHOD_PUBLICKEY)) return false;
    const QString directory =
        _parameters.key_directory.isEmpty() ? QDir::homePath() + "/.ssh" : _parameters.key_directory;
    // With a key given, the passphrase counts as that key's and is not tried on these files.
    const QByteArray passphrase =
        !_parameters.pkey ? _parameters.passphrase.value_or(QString()).toUtf8() : QByteArray();
    bool noted = false;
    const std::string what = "the key files in " + directory.toStdString();
    for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
        const QString path = directory + "/" + name;
        if (!QFile::exists(path)) continue;
        ssh_key key = nullptr;
        if (ssh_pki_import_privkey_file(QFile::encodeName(path).constData(),
                                        passphrase.isEmpty() ? nullptr : passphrase.constData(), nullptr, nullptr,
                                        &key) != SSH_OK) {
            ssh_authenticator_log.debug("Skipping the key file %s: it cannot be opened", path);
            continue;
        }
        // exchange() returns the old value, so the directory is noted once, at the first file that
        // opens. If none opens, the refusal does not mention it.
        if (!std::exchange(noted, true)) _tried.push_back(what);
        PrivateKey owned = PrivateKey::adopt(key);
        if (accepted(ssh_userauth_publickey(_session, nullptr, owned.get()), what)) return true;
        // A key taken in part can leave only a password on the list; the remaining files are then
        // not offered.
        if (!offered(SSH_AUTH_METHOD_PUBLICKEY)) return false;
    }
    return false;
}

// Servers that take passwords only through keyboard-interactive get the same
// password as the answer to their prompts.
bool SSHAuthenticator::keyboard_interactive(const QByteArray& password) {
    int rc = ssh_userauth_kbdint(_session, nullptr, nullptr);
    // SSH_AUTH_INFO means prompts are waiting, and the next ssh_userauth_kbdint call sends the
    // answers set here. The bound of 8 ends an exchange with a server that keeps asking; the
    // SSH_AUTH_INFO left over then counts as a refusal in accepted().
    for (int round = 0; rc == SSH_AUTH_INFO && round < 8; ++round) {
        const int prompts = ssh_userauth_kbdint_getnprompts(_session);
        for (int i = 0; i < prompts; ++i) {
            if (ssh_userauth_kbdint_setanswer(_session, static_cast<unsigned>(i), password.constData()) < 0)
                return false;
        }
        rc = ssh_userauth_kbdint(_session, nullptr, nullptr);
    }
    return accepted(rc, "the password");
}

}  // namespace marivelt
