// A loopback HTTPS update feed for the updater tests: a self-signed certificate made for the
// test (trusted only through the updater's CA-file setting), minisign keys and signatures made
// with Debian's minisign, packages made with tar, and a server whose package route sends the
// body in fixed pieces, waiting for the client to have taken each one before the next.
#pragma once

#include <elf.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace kardelo_test {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Runs a command line of fixed, test-made arguments; answers its exit status.
inline int run_command(const std::string& command) {
  const int rc = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline std::string base64(const std::string& bytes) {
  static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {A[v >> 18], A[(v >> 12) & 63], A[(v >> 6) & 63], A[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {A[v >> 18], A[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {A[v >> 18], A[(v >> 12) & 63], A[(v >> 6) & 63], '='};
  }
  return out;
}

// A minisign key pair in `dir`: the public key as the updater's setting (Base64 of the file).
struct MinisignKeyPair {
  fs::path secret;
  fs::path pub;
  std::string setting;

  static MinisignKeyPair make(const fs::path& dir, const std::string& name) {
    MinisignKeyPair k{dir / (name + ".key"), dir / (name + ".pub"), ""};
    if (run_command("minisign -G -W -p '" + k.pub.string() + "' -s '" + k.secret.string() + "'") != 0) {
      throw std::runtime_error("minisign -G failed");
    }
    k.setting = base64(read_text(k.pub));
    return k;
  }

  // Signs `file` (prehashed, as minisign does by default, or legacy with `legacy`); answers the
  // Base64 of the .minisig file as the manifest carries it.
  std::string sign(const fs::path& file, bool legacy = false) const {
    const fs::path sig = file.string() + ".minisig";
    fs::remove(sig);
    if (run_command("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + secret.string() + "' -m '" +
                    file.string() + "' -x '" + sig.string() + "' -t 'kardelo test package'") != 0) {
      throw std::runtime_error("minisign -S failed");
    }
    return base64(read_text(sig));
  }
};

// A self-signed certificate for 127.0.0.1 in `dir`.
struct TestCertificate {
  fs::path cert;
  fs::path key;
  static TestCertificate make(const fs::path& dir) {
    TestCertificate c{dir / "cert.pem", dir / "key.pem"};
    if (run_command(
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1"
            " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
            c.key.string() + "' -out '" + c.cert.string() + "'") != 0) {
      throw std::runtime_error("openssl req failed");
    }
    return c;
  }
};

// The feed: GET /latest.json answers `manifest`; GET /pkg answers `package` in `pieces`
// (with a Content-Length unless `chunked`), or `package_status` when it is not 200.
class UpdateFeed {
 public:
  explicit UpdateFeed(const TestCertificate& cert) : server_(cert.cert.c_str(), cert.key.c_str()) {
    server_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> g(mutex_);
      res.set_content(manifest, "application/json");
    });
    server_.Get("/pkg", [this](const httplib::Request&, httplib::Response& res) { serve_package(res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~UpdateFeed() {
    server_.stop();
    thread_.join();
  }

  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

  void set_manifest(const std::string& version, const std::string& notes_json, const std::string& signature) {
    std::lock_guard<std::mutex> g(mutex_);
    manifest = "{\"version\":\"" + version + "\",\"notes\":" + notes_json +
               ",\"platforms\":{\"linux-x86_64\":{\"url\":\"" + base() + "/pkg\",\"signature\":\"" + signature +
               "\"}}}";
  }

  // The client reports each piece it took, so the server sends the next only after it.
  void client_took(std::size_t bytes) {
    std::lock_guard<std::mutex> g(mutex_);
    taken_ += bytes;
    progress_.notify_all();
  }

  std::string manifest;
  std::string package;
  std::vector<std::size_t> pieces;  // empty: the whole body at once
  bool chunked = false;
  int package_status = 200;

 private:
  void serve_package(httplib::Response& res) {
    if (package_status != 200) {
      res.status = package_status;
      res.set_content("no such package", "text/plain");
      return;
    }
    {
      std::lock_guard<std::mutex> g(mutex_);
      taken_ = 0;
    }
    auto provider = [this](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= package.size()) {
        if (chunked) sink.done();
        return true;
      }
      std::size_t piece = package.size() - offset;
      std::size_t index = 0, sum = 0;
      for (; index < pieces.size() && sum < offset; ++index) sum += pieces[index];
      if (index < pieces.size()) piece = std::min(piece, pieces[index]);
      sink.write(package.data() + offset, piece);
      std::unique_lock<std::mutex> lock(mutex_);
      progress_.wait_for(lock, std::chrono::seconds(20), [&] { return taken_ >= offset + piece; });
      return true;
    };
    if (chunked) {
      res.set_chunked_content_provider(
          "application/gzip",
          [provider, this](std::size_t offset, httplib::DataSink& sink) { return provider(offset, sink); });
    } else {
      res.set_content_provider(
          package.size(), "application/gzip",
          [provider](std::size_t offset, std::size_t, httplib::DataSink& sink) { return provider(offset, sink); });
    }
  }

  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable progress_;
  std::size_t taken_ = 0;
};

// A minimal ELF file for the machine the tests run on: the ELF header of the running test program
// with the given type (and machine, when not 0) and one program header, PT_INTERP (a dynamically
// linked program) or PT_LOAD. Enough for the installer's checks of a package; it does not run.
inline std::string elf_image(std::uint16_t type, bool interpreter, std::uint16_t machine = 0) {
  Elf64_Ehdr header{};
  std::ifstream self("/proc/self/exe", std::ios::binary);
  self.read(reinterpret_cast<char*>(&header), sizeof header);
  header.e_type = type;
  if (machine != 0) header.e_machine = machine;
  header.e_phoff = sizeof header;
  header.e_phentsize = sizeof(Elf64_Phdr);
  header.e_phnum = 1;
  header.e_shoff = 0;
  header.e_shnum = 0;
  header.e_shstrndx = 0;
  Elf64_Phdr program_header{};
  program_header.p_type = interpreter ? PT_INTERP : PT_LOAD;
  std::string out(reinterpret_cast<const char*>(&header), sizeof header);
  out.append(reinterpret_cast<const char*>(&program_header), sizeof program_header);
  return out;
}

// An install prefix as the installer lays it out: the program bin/kardelo (an ELF program
// followed by its version, so that copies can be told apart), its library
// lib/kardelo/libkardelo_program.so and share/kardelo/VERSION.
inline void make_prefix(const fs::path& prefix, const std::string& version) {
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "lib" / "kardelo");
  fs::create_directories(prefix / "share" / "kardelo");
  write_text(prefix / "bin" / "kardelo", elf_image(ET_DYN, true) + "kardelo " + version + "\n");
  fs::permissions(prefix / "bin" / "kardelo", fs::perms::owner_all);
  write_text(prefix / "lib" / "kardelo" / "libkardelo_program.so", elf_image(ET_DYN, false));
  write_text(prefix / "share" / "kardelo" / "VERSION", version + "\n");
}

// A package of `prefix`: a .tar.gz of its contents.
inline std::string make_package(const fs::path& prefix, const fs::path& out) {
  if (run_command("tar -czf '" + out.string() + "' -C '" + prefix.string() + "' .") != 0) {
    throw std::runtime_error("tar failed");
  }
  return read_text(out);
}

}  // namespace kardelo_test
