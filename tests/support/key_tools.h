#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace marivelt::testing {

struct ToolResult {
    int exit_code = -1;
    QByteArray output;  // standard output
    QByteArray errors;  // standard error
};

// Runs an OpenSSH or OpenSSL command-line tool with no terminal input and waits for it.
ToolResult run_tool(const QString& program, const QStringList& arguments);

// Like run_tool, failing the current test when the tool does not exit with 0.
QByteArray run_tool_ok(const QString& program, const QStringList& arguments);

// Writes a private key file readable by its owner only, as ssh-keygen insists.
void write_private_file(const QString& path, const QByteArray& contents);

QByteArray read_file(const QString& path);

// The fingerprint that `ssh-keygen -l -f path` prints ("SHA256:...").
QString ssh_keygen_fingerprint(const QString& path);

// A PEM private key made by the openssl tool at test time.
struct PemFixture {
    QString name;
    QString path;
    QByteArray passphrase;  // empty: not encrypted
    QString kind;           // "ed25519", "rsa" or "ecdsa"
    int bits = 0;
};

// Makes one PEM key of each form the import accepts in dir: PKCS#8 plain and
// encrypted, traditional RSA plain and encrypted, traditional EC with a compressed
// point (plain and encrypted) and an encrypted PKCS#8 EC key.
QList<PemFixture> make_pem_fixtures(const QString& dir);

}  // namespace marivelt::testing
