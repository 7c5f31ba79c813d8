/*
 * Picks the cipher order from a run-time test of the processor, made once per process and kept.
 */
#include "protocols/ssh/cipher_order.h"

#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace marivelt {

namespace {

bool aes_in_hardware() {
#if defined(__x86_64__) || defined(__i386__)
    // Both are required: GCM encrypts with AES and authenticates with carry-less multiplication.
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul");
#elif defined(__aarch64__)
    const unsigned long caps = getauxval(AT_HWCAP);
    return (caps & HWCAP_AES) && (caps & HWCAP_PMULL);
#else
    // Other architectures count as lacking them, which keeps the library's order.
    return false;
#endif
}

}  // namespace

const char* preferred_ciphers() {
    static const bool fast_aes = aes_in_hardware();
    return fast_aes ? "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
                      "aes256-ctr,aes192-ctr,aes128-ctr"
                    : nullptr;
}

}  // namespace marivelt
