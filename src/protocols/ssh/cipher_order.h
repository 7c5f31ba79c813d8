#pragma once

namespace marivelt {

// The ciphers a session offers, best first, or null for the library's own order.
//
// libssh, like OpenSSH, puts ChaCha20-Poly1305 first. Where the processor has AES and
// carry-less multiplication instructions, AES-GCM costs both ends a fraction of that, and on
// a fast link the server's encryption is what limits a download: offering AES-GCM first lets
// it go as fast as the server can read its source. Every cipher libssh offers by default
// stays in the list, so each server that was reached before is reached still.
const char* preferred_ciphers();

}  // namespace marivelt
