#pragma once

#include <QByteArray>
#include <QString>

namespace marivelt {

// The "vault.key" file: its two layouts and its atomic replacement.
//
// Version 2 (the only one written): "QNVF", 0x02, password salt (16), token length (u16 BE), verification
// token, recovery salt (16), wrapped-key length (u16 BE), wrapped key. Version 1 (read only): password salt
// (16), then the verification token up to the end of the file.
class VaultKeyFile {
public:
    struct Fields {
        int version = 1;
        QByteArray password_salt;
        QByteArray verification_token;
        QByteArray recovery_salt;
        QByteArray wrapped_key;
    };

    static constexpr char MAGIC[] = "QNVF";
    static constexpr char VERSION_2 = 0x02;

    // Every byte string that does not start with the version-2 magic reads as version 1. Fields that the
    // bytes cut short are kept as far as they go; they then fail their token check.
    static Fields parse(const QByteArray& bytes);
    static bool is_version_2(const QByteArray& bytes);
    // True when the bytes are exactly one of the two layouts with token-shaped fields, whatever key made them.
    static bool is_well_formed(const QByteArray& bytes);
    static QByteArray serialize(const QByteArray& password_salt, const QByteArray& verification_token,
                                const QByteArray& recovery_salt, const QByteArray& wrapped_key);

    explicit VaultKeyFile(QString path);
    virtual ~VaultKeyFile();
    VaultKeyFile(const VaultKeyFile&) = delete;
    VaultKeyFile& operator=(const VaultKeyFile&) = delete;

    const QString& path() const { return _path; }
    bool exists() const;
    // IoError when the file exists but cannot be read.
    QByteArray read() const;
    // Replaces the file whole (temporary file, then rename); readers see the old or the new bytes, never a cut
    // file. The file is readable by its owner only. On failure the old file is untouched and IoError is raised.
    void write(const QByteArray& bytes);

    // A replacement prepared beside the file, put in place later by commit_pending. It survives a crash, so
    // that an interrupted password change can be completed at the next unlock.
    QString pending_path() const;
    bool has_pending() const;
    QByteArray read_pending() const;
    void write_pending(const QByteArray& bytes);
    void commit_pending();
    // Removes the pending file if there is one; never raises.
    void discard_pending() noexcept;

    // The keys earlier changes left, for secrets kept outside the database (EarlierKeys holds
    // the layout). Empty when there is none, or when the file is larger than any such record.
    QString earlier_keys_path() const;
    QByteArray read_earlier_keys() const;
    // Empty bytes remove the file.
    void write_earlier_keys(const QByteArray& bytes);
    void discard_earlier_keys() noexcept;

protected:
    // Moves from over to, replacing to atomically. Raises IoError on failure.
    virtual void rename_file(const QString& from, const QString& to);

private:
    void write_atomically(const QString& target, const QByteArray& bytes);

    QString _path;
};

}  // namespace marivelt
