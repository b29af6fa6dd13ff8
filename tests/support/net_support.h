#pragma once
// Test helpers for downloads, archives and updates: a real HTTP server on 127.0.0.1, archives
// written with libarchive, a tiny real program built with cc, and Ed25519 key pairs.
#include <httplib.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/events.h"
#include "support/core_support.h"

namespace lm::testing {

// An HTTP server on 127.0.0.1 and a random port. Register handlers on server() before start().
class LocalServer {
 public:
  LocalServer() = default;
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  httplib::Server& server() { return server_; }
  // Serves a fixed body under path (Content-Length set).
  void serve(const std::string& path, std::string body);
  void start();
  std::string url(const std::string& path) const;
  int port() const { return port_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

struct ArchiveItem {
  enum class Type { File, Folder, Symlink };
  std::string name;
  std::string content;  // file bytes, or the link target
  Type type = Type::File;
  int mode = 0644;
};

// Writes a 7z ("7z") or zip ("zip") archive holding items in the given order.
void write_archive(const std::string& path, const std::string& format,
                   const std::vector<ArchiveItem>& items);

// Bytes of a tiny real program (ELF). Started, it writes "started" into its own path +
// ".started"; with one argument N it then sleeps N seconds. Built once per test run.
const std::string& tiny_program_bytes();

// An Ed25519 key pair: public key in hex, secret key raw.
struct KeyPair {
  std::string public_hex;
  std::string secret;
};
KeyPair make_key_pair();
// The 64-byte detached signature of bytes.
std::string sign(const KeyPair& key, const std::string& bytes);

std::string sha256_hex(const std::string& bytes);

// Texts of the bare-text events with this name, in order.
std::vector<std::string> event_texts(const RecordingSink& sink, const std::string& name);

// Waits up to the given time for a file to appear.
bool wait_for_file(const std::string& path, int milliseconds);

}  // namespace lm::testing
