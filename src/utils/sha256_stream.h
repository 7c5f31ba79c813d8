#pragma once

#include <QByteArray>

#include <memory>

struct evp_md_ctx_st;

namespace marivelt {

// The SHA-256 of bytes given a piece at a time, through OpenSSL: a text made in parts
// is hashed without being joined. Throws IoError when OpenSSL fails.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();

    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void add(const QByteArray& bytes);
    // The 32 bytes of the digest of everything added, as sha256_bytes gives them.
    QByteArray finish();

private:
    struct ContextFree {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextFree> _context;
};

}  // namespace marivelt
