// A broken "sftp" subsystem on standard input and output, by its argument:
// - "many": every folder listing goes on for ever, a thousand entries per READDIR;
// - "empty": every folder listing goes on for ever, no entries per READDIR;
// - "stall": every path is a regular file of 1000 bytes that opens, and no READ or WRITE is
//   ever answered;
// - "opendir-name": OPENDIR is answered with a NAME packet instead of a handle.
// Paths resolve to "/"; other requests fail.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

bool read_exact(char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::read(0, data, size);
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void put_string(std::string& out, const std::string& value) {
    put_u32(out, static_cast<std::uint32_t>(value.size()));
    out += value;
}

void send(char type, std::uint32_t id, const std::string& body, bool with_id = true) {
    std::string packet;
    std::string payload(1, type);
    if (with_id) put_u32(payload, id);
    payload += body;
    put_u32(packet, static_cast<std::uint32_t>(payload.size()));
    packet += payload;
    std::size_t written = 0;
    while (written < packet.size()) {
        const ssize_t done = ::write(1, packet.data() + written, packet.size() - written);
        if (done <= 0) std::_Exit(0);
        written += static_cast<std::size_t>(done);
    }
}

std::string folder_attributes() {
    std::string attributes;
    put_u32(attributes, 4);  // permissions only
    put_u32(attributes, 040755);
    return attributes;
}

std::string file_attributes() {
    std::string attributes;
    put_u32(attributes, 1 | 4);  // size and permissions
    put_u32(attributes, 0);
    put_u32(attributes, 1000);
    put_u32(attributes, 0100644);
    return attributes;
}

}  // namespace

int main(int argc, char** argv) {
    const bool empty = argc > 1 && std::strcmp(argv[1], "empty") == 0;
    const bool stall = argc > 1 && std::strcmp(argv[1], "stall") == 0;
    const bool opendir_name = argc > 1 && std::strcmp(argv[1], "opendir-name") == 0;
    while (true) {
        char length_bytes[4];
        if (!read_exact(length_bytes, 4)) return 0;
        const std::uint32_t length = (std::uint32_t(std::uint8_t(length_bytes[0])) << 24) |
                                     (std::uint32_t(std::uint8_t(length_bytes[1])) << 16) |
                                     (std::uint32_t(std::uint8_t(length_bytes[2])) << 8) |
                                     std::uint32_t(std::uint8_t(length_bytes[3]));
        if (length == 0 || length > (1u << 20)) return 1;
        std::string payload(length, '\0');
        if (!read_exact(payload.data(), length)) return 0;
        const char type = payload[0];
        if (type == 1) {  // INIT
            std::string version;
            put_u32(version, 3);
            send(2, 0, version, false);
            continue;
        }
        std::uint32_t id = 0;
        for (int i = 1; i <= 4 && i < static_cast<int>(length); ++i) id = (id << 8) | std::uint8_t(payload[i]);
        std::string body;
        switch (type) {
            case 16:  // REALPATH
                put_u32(body, 1);
                put_string(body, "/");
                put_string(body, "");
                body += folder_attributes();
                send(104, id, body);
                break;
            case 7:   // LSTAT
            case 17:  // STAT
                send(105, id, stall ? file_attributes() : folder_attributes());
                break;
            case 3:  // OPEN
                if (!stall) {
                    put_u32(body, 4);
                    send(101, id, body);
                    break;
                }
                put_string(body, "f");
                send(102, id, body);
                break;
            case 5:                // READ
            case 6:                // WRITE
                if (stall) break;  // never answered
                put_u32(body, 4);
                send(101, id, body);
                break;
            case 11:  // OPENDIR
                if (opendir_name) {
                    put_u32(body, 0);
                    send(104, id, body);
                    break;
                }
                put_string(body, "h");
                send(102, id, body);
                break;
            case 12:  // READDIR
                put_u32(body, empty ? 0 : 1000);
                for (int i = 0; !empty && i < 1000; ++i) {
                    put_string(body, "again");
                    put_string(body, "");
                    put_u32(body, 0);
                }
                send(104, id, body);
                break;
            case 4:  // CLOSE
                put_u32(body, 0);
                send(101, id, body);
                break;
            default:
                put_u32(body, 4);
                send(101, id, body);
                break;
        }
    }
}
