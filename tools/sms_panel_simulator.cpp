// sms_panel_simulator: a stand-in SMS panel for tests, the demo and the
// benchmarks. See tools/README.md and tools/panel_simulator.h.
//
//   sms_panel_simulator [--script FILE] [--no-record] [ADDRESS:]PORT
//
// Listens on ADDRESS (default 127.0.0.1; an IPv6 address in brackets) and
// PORT (0: any free port), prints "listening on ADDRESS:PORT" once it
// accepts connections, and serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "base/exception.h"
#include "tools/panel_simulator.h"

namespace {

constexpr char kUsage[] =
    "usage: sms_panel_simulator [--script FILE] [--no-record] "
    "[ADDRESS:]PORT\n";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw vela::Exception("Cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ListenAddress {
  std::optional<std::string> host;  // none: the default address
  uint16_t port;
};

// "[::1]:8080", "127.0.0.1:8080" or "8080"; nothing when TEXT is none of
// these.
std::optional<ListenAddress> ReadListenAddress(std::string_view text) {
  size_t colon = text.rfind(':');
  std::string_view port = text;
  std::optional<std::string> host;
  if (colon != std::string_view::npos) {
    std::string_view name = text.substr(0, colon);
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
      name = name.substr(1, name.size() - 2);
    }
    host = std::string(name);
    port = text.substr(colon + 1);
  }
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return ListenAddress{std::move(host), static_cast<uint16_t>(value)};
}

}  // namespace

int main(int argc, char** argv) {
  vela::tools::PanelSimulatorOptions options;
  bool have_address = false;
  try {
    for (int i = 1; i < argc; ++i) {
      std::string_view arg = argv[i];
      if (arg == "--script" && i + 1 < argc) {
        options.script = ReadFile(argv[++i]);
      } else if (arg == "--no-record") {
        options.record = false;
      } else if (const std::optional<ListenAddress> listen =
                     ReadListenAddress(arg);
                 listen && !have_address) {
        if (listen->host) options.address = *listen->host;
        options.port = listen->port;
        have_address = true;
      } else {
        std::cerr << kUsage;
        return 2;
      }
    }
    if (!have_address) {
      std::cerr << kUsage;
      return 2;
    }
    // Signals are taken by sigwait below, never by the serving threads.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    vela::tools::PanelSimulator simulator(options);
    bool v6 = options.address.find(':') != std::string::npos;
    std::cout << "listening on " << (v6 ? "[" : "") << options.address
              << (v6 ? "]:" : ":") << simulator.Port() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    simulator.Stop();
  } catch (const vela::Exception& failure) {
    std::cerr << "sms_panel_simulator: " << failure.what() << "\n";
    return 1;
  }
  return 0;
}
