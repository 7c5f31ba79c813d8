#pragma once

#include <QString>

#include <stdexcept>
#include <string>

namespace marivelt {

// Bad input or a wrong password: the caller passed something the operation refuses.
class InvalidArgumentError : public std::invalid_argument {
public:
    explicit InvalidArgumentError(const std::string& message) : std::invalid_argument(message) {}
    explicit InvalidArgumentError(const QString& message) : std::invalid_argument(message.toStdString()) {}
    explicit InvalidArgumentError(const char* message) : std::invalid_argument(message) {}
};

// A private key that is encrypted: no passphrase was given (`missing`), or the given one does not open it.
class PassphraseError : public InvalidArgumentError {
public:
    PassphraseError(const std::string& message, bool missing) : InvalidArgumentError(message), _missing(missing) {}
    PassphraseError(const QString& message, bool missing) : InvalidArgumentError(message), _missing(missing) {}
    bool missing() const { return _missing; }

private:
    bool _missing;
};

// The object is in a state that does not allow the operation (for example a locked vault).
class StateError : public std::runtime_error {
public:
    explicit StateError(const std::string& message) : std::runtime_error(message) {}
    explicit StateError(const QString& message) : std::runtime_error(message.toStdString()) {}
    explicit StateError(const char* message) : std::runtime_error(message) {}
};

// A failure of the operating system or a remote peer (file, socket, child process).
class IoError : public std::runtime_error {
public:
    explicit IoError(const std::string& message) : std::runtime_error(message) {}
    explicit IoError(const QString& message) : std::runtime_error(message.toStdString()) {}
    explicit IoError(const char* message) : std::runtime_error(message) {}
};

// A remote file that does not exist: the one failure a cloud look-up or download reports
// as "no such file". Every other failure of a transfer is a plain IoError.
class RemoteFileNotFound : public IoError {
public:
    explicit RemoteFileNotFound(const QString& remote_path) : IoError("No such remote file: " + remote_path) {}
};

// The message of an error as text for the user interface.
inline QString error_text(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

}  // namespace marivelt
