/*
 * Gives tests a loopback HTTP server, archives written with libarchive, a small compiled program,
 * and keys, signatures and hashes from libsodium. The server has a fixed order of use: handlers
 * are registered first, start() binds the port and listens on a second thread, url() then has a
 * port to name, and the destructor stops and joins. The remaining helpers stand alone, except that
 * sign() needs a key from make_key_pair().
 */
#include "support/net_support.h"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/testing.h"

namespace lm::testing {

// stop() makes the listening call return, so it must come before join(), which would otherwise
// wait for ever. A server that was never started has no thread to join.
LocalServer::~LocalServer() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void LocalServer::serve(const std::string& path, std::string body) {
  // The handler owns the body, so the caller's string may go away while the server still runs.
  server_.Get(path, [body = std::move(body)](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
}

void LocalServer::start() {
  // Binding happens on the calling thread, so the port is known before start() returns; only the
  // accept loop moves to the other thread.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // Waits at most about one second (500 sleeps of 2 ms) for the accept loop to come up.
  for (int i = 0; i < 500 && !server_.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

std::string LocalServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void write_archive(const std::string& path, const std::string& format,
                   const std::vector<ArchiveItem>& items) {
  archive* a = archive_write_new();
  if (format == "7z") {
    archive_write_set_format_7zip(a);
    // Stored, not compressed: keeps fixtures fast and their sizes predictable.
    archive_write_set_format_option(a, "7zip", "compression", "store");
  } else
    archive_write_set_format_zip(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK)
    throw std::runtime_error(std::string("archive open: ") + archive_error_string(a));
  for (const ArchiveItem& item : items) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, item.name.c_str());
    archive_entry_set_perm(e, static_cast<mode_t>(item.mode));
    switch (item.type) {
      case ArchiveItem::Type::File:
        archive_entry_set_filetype(e, AE_IFREG);
        // The header goes out before the data, so the size has to be declared here and must equal
        // the bytes written below.
        archive_entry_set_size(e, static_cast<la_int64_t>(item.content.size()));
        break;
      case ArchiveItem::Type::Folder:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case ArchiveItem::Type::Symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, item.content.c_str());
        break;
    }
    if (archive_write_header(a, e) != ARCHIVE_OK)
      throw std::runtime_error(std::string("archive header: ") + archive_error_string(a));
    // Only files carry data: a symlink's content already went into its header as the target.
    if (item.type == ArchiveItem::Type::File && !item.content.empty())
      archive_write_data(a, item.content.data(), item.content.size());
    archive_entry_free(e);
  }
  // Closing writes the index at the end of the archive, without which readers can't list the
  // items.
  archive_write_close(a);
  archive_write_free(a);
}

const std::string& tiny_program_bytes() {
  // The static is initialised by the first call and shared by later ones. If the build throws, it
  // stays uninitialised and the next call tries again.
  static const std::string bytes = [] {
    TempDir dir;
    // readlink adds no terminator, so the program reads at most 4080 of its 4096 bytes and sets
    // the zero itself.
    write_file(
        dir.file("tiny.c"),
        "#include <stdio.h>\n#include <stdlib.h>\n#include <unistd.h>\n"
        "int main(int argc, char** argv) {\n"
        "  char self[4096]; ssize_t n = readlink(\"/proc/self/exe\", self, sizeof self - 16);\n"
        "  if (n <= 0) return 1; self[n] = 0;\n"
        "  char mark[4200]; snprintf(mark, sizeof mark, \"%s.started\", self);\n"
        "  FILE* f = fopen(mark, \"w\"); if (f) { fputs(\"started\", f); fclose(f); }\n"
        "  if (argc > 1) sleep((unsigned)atoi(argv[1]));\n"
        "  return 0;\n}\n");
    // Tests may have pointed PATH at an empty folder to hide the system's tools.
    if (sh("PATH=\"/usr/local/bin:/usr/bin:/bin:$PATH\" cc -O1 -o " + shq(dir.file("tiny")) + " " +
           shq(dir.file("tiny.c"))) != 0)
      throw std::runtime_error("cc failed to build the tiny program");
    return read_file(dir.file("tiny"));
  }();
  return bytes;
}

KeyPair make_key_pair() {
  // A repeated sodium_init returns 1, which is no failure, so only negative values count.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init");
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  char hex[sizeof pk * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, pk, sizeof pk);
  // The secret key is raw and may contain zero bytes, so the string is built with an explicit
  // length.
  return {hex, std::string(reinterpret_cast<char*>(sk), sizeof sk)};
}

// key.secret must be a whole raw secret key as make_key_pair() returns it, since its length isn't
// passed on.
std::string sign(const KeyPair& key, const std::string& bytes) {
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size(), reinterpret_cast<const unsigned char*>(key.secret.data()));
  return std::string(reinterpret_cast<char*>(sig), sizeof sig);
}

std::string sha256_hex(const std::string& bytes) {
  if (sodium_init() < 0) throw std::runtime_error("sodium_init");
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::vector<std::string> event_texts(const RecordingSink& sink, const std::string& name) {
  std::vector<std::string> out;
  // A string payload is taken without its JSON quotes; another kind is given as JSON text.
  for (const OJson& payload : sink.payloads(name))
    out.push_back(payload.is_string() ? payload.get<std::string>() : payload.dump());
  return out;
}

// Checks every 20 ms and once more after the last sleep. A limit of 50 sleeps three times, about
// 60 ms; a limit of 0 checks once.
bool wait_for_file(const std::string& path, int milliseconds) {
  for (int waited = 0; waited < milliseconds; waited += 20) {
    if (exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return exists(path);
}

}  // namespace lm::testing
