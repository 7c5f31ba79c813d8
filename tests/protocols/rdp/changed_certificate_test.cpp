/*
 * Feeds sample FreeRDP 2 output to fingerprint_in and checks which texts yield a fingerprint and
 * in what form.
 */
#include "protocols/rdp/changed_certificate.h"

#include <gtest/gtest.h>

namespace marivelt {
namespace {

// As FreeRDP 2 writes it when a server's certificate differs from the one it trusted.
const char* const kChangedOutput =
    "Password: [04:33:28:686] [24172:24174] [WARN][com.freerdp.crypto] - CN = vm\n"
    "[04:33:28:696] [24172:24174] [ERROR][com.freerdp.crypto] - The host key for 127.0.0.1:33891 has changed\n"
    "[04:33:28:696] [24172:24174] [ERROR][com.freerdp.crypto] - The fingerprint for the host key sent by the "
    "remote host is A9:f9:1f:0a:26:79:19:c1:e9:4c:eb:81:da:1f:c5:56:06:0a:dc:7f:48:d0:3e:e2:14:ec:04:64:4e:1f:b4:18\n"
    "[04:33:28:696] [24172:24174] [ERROR][com.freerdp.crypto] - Please contact your system administrator.\n";

TEST(ChangedCertificate, TheNewFingerprintIsReadFromTheClientsWarning) {
    // The client's output starts the fingerprint with "A9" and the expected value with "a9", so
    // the result is in lower case.
    EXPECT_EQ(ChangedCertificate::fingerprint_in(kChangedOutput),
              QStringLiteral(
                  "a9:f9:1f:0a:26:79:19:c1:e9:4c:eb:81:da:1f:c5:56:06:0a:dc:7f:48:d0:3e:e2:14:ec:04:64:4e:1f:b4:18"));
    // An error without a fingerprint gives nullopt. The 300-character cut further down ends just
    // after the "A" of "A9", so a fingerprint in part is not returned.
    EXPECT_EQ(ChangedCertificate::fingerprint_in("[ERROR][com.freerdp.core] - ERRCONNECT_CONNECT_TRANSPORT_FAILED"),
              std::nullopt);
    // Cut before its end: not yet named.
    EXPECT_EQ(ChangedCertificate::fingerprint_in(QString::fromLatin1(kChangedOutput).left(300)), std::nullopt);
}

}  // namespace
}  // namespace marivelt
