/*
 * Runs command-line key tools as child processes and turns their output into fingerprints and key
 * fixtures for tests. Everything goes through one blocking runner; the checked wrapper on top of
 * it records a test failure on a non-zero exit but still returns the output, so its callers carry
 * on with whatever was printed. The fixture builder writes keys into a directory given by the
 * caller and derives three of them from two intermediate files, so those commands must keep their
 * order.
 */
#include "support/key_tools.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace marivelt::testing {

ToolResult run_tool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    ToolResult result;
    // A false return also covers a program that could not be started. Either way exit_code keeps
    // its default of -1 and output stays empty.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        result.errors = "timed out";
        return result;
    }
    // A crashed process has no meaningful exit code, so it is reported as -1 and fails a
    // comparison with 0.
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    return result;
}

QByteArray run_tool_ok(const QString& program, const QStringList& arguments) {
    const ToolResult result = run_tool(program, arguments);
    // EXPECT rather than ASSERT, because ASSERT macros return without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(result.exit_code, 0) << program.toStdString() << " " << arguments.join(' ').toStdString() << ": "
                                   << result.errors.constData();
    return result.output;
}

void write_private_file(const QString& path, const QByteArray& contents) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The permissions are narrowed while the file is still empty, so the key is written only once
    // the file is limited to its owner. A failed ASSERT leaves this function only; the caller
    // keeps running.
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    ASSERT_EQ(file.write(contents), contents.size());
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

QString ssh_keygen_fingerprint(const QString& path) {
    // "<bits> SHA256:<digest> <comment> (<TYPE>)"
    const QByteArray line = run_tool_ok("ssh-keygen", {"-l", "-E", "sha256", "-f", path}).trimmed();
    const QList<QByteArray> fields = line.split(' ');
    // For "256 SHA256:abc name (ED25519)" field 1 is "SHA256:abc". Empty output splits into a
    // single empty field and gives a null string.
    return fields.size() > 1 ? QString::fromLatin1(fields[1]) : QString();
}

QList<PemFixture> make_pem_fixtures(const QString& dir) {
    const QString secret = QStringLiteral("pem secret");
    const QString pass_arg = QStringLiteral("pass:") + secret;
    auto at = [&dir](const QString& name) { return dir + QLatin1Char('/') + name; };
    QList<PemFixture> fixtures;
    // Call it after the tool has written the file, since it changes that file's permissions. The
    // kind and bits are taken as given, not read back from the key.
    auto add = [&](const QString& name, bool encrypted, const QString& kind, int bits) {
        QFile::setPermissions(at(name), QFile::ReadOwner | QFile::WriteOwner);
        fixtures.append({name, at(name), encrypted ? secret.toUtf8() : QByteArray(), kind, bits});
    };

    run_tool_ok("openssl", {"genpkey", "-algorithm", "ed25519", "-out", at("ed25519_pkcs8.pem")});
    add("ed25519_pkcs8.pem", false, "ed25519", 256);
    run_tool_ok("openssl", {"genpkey", "-algorithm", "ed25519", "-aes-256-cbc", "-pass", pass_arg, "-out",
                            at("ed25519_pkcs8_encrypted.pem")});
    add("ed25519_pkcs8_encrypted.pem", true, "ed25519", 256);

    run_tool_ok("openssl",
                {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", at("rsa_pkcs8.pem")});
    add("rsa_pkcs8.pem", false, "rsa", 2048);
    run_tool_ok("openssl", {"genrsa", "-traditional", "-out", at("rsa_traditional.pem"), "1024"});
    add("rsa_traditional.pem", false, "rsa", 1024);
    run_tool_ok("openssl", {"genrsa", "-traditional", "-aes256", "-passout", pass_arg, "-out",
                            at("rsa_traditional_encrypted.pem"), "2048"});
    add("rsa_traditional_encrypted.pem", true, "rsa", 2048);

    // ecparam writes the point uncompressed whatever -conv_form says; "openssl ec" compresses it.
    run_tool_ok("openssl", {"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", at("ec256.tmp")});
    run_tool_ok("openssl",
                {"ec", "-in", at("ec256.tmp"), "-conv_form", "compressed", "-out", at("ec256_compressed.pem")});
    add("ec256_compressed.pem", false, "ecdsa", 256);
    run_tool_ok("openssl", {"ecparam", "-name", "secp384r1", "-genkey", "-noout", "-out", at("ec384.tmp")});
    run_tool_ok("openssl", {"ec", "-in", at("ec384.tmp"), "-conv_form", "compressed", "-aes256", "-passout", pass_arg,
                            "-out", at("ec384_compressed_encrypted.pem")});
    add("ec384_compressed_encrypted.pem", true, "ecdsa", 384);
    // Reads the same ec256.tmp as the compressed fixture, so both hold one key. The .tmp files
    // stay in dir without being listed as fixtures.
    run_tool_ok("openssl", {"pkcs8", "-topk8", "-in", at("ec256.tmp"), "-v2", "aes-256-cbc", "-passout", pass_arg,
                            "-out", at("ec256_pkcs8_encrypted.pem")});
    add("ec256_pkcs8_encrypted.pem", true, "ecdsa", 256);
    return fixtures;
}

}  // namespace marivelt::testing
