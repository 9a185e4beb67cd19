// https to a panel whose certificate a private authority signed: trusted
// through the CA file, refused without it. The authority, the certificate
// and the https server (openssl s_server) are made here.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "soap_client/curl_transport.h"
#include "testing/eventually.h"

// Runs real https GETs through libcurl transports against a local TLS server and checks that the
// CA bundle in use decides whether the server is accepted. SetUp makes the keys and certificates
// with the openssl command in a folder named after the process, then StartServer spawns the server
// and waits until it has printed its port. Get and the test body rely on the folder_ and port_ set
// there. TearDown ends the server first and removes the folder after it.
extern char** environ;

namespace vela::soap_client {
namespace {

// Gives an empty string when the file cannot be opened, so a poll that comes too early simply
// finds no match.
std::string Slurp(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A private authority, a certificate for localhost signed by it, and an
// https server on 127.0.0.1 that answers any GET with a status page; and
// an authority that signed nothing.
class PrivateCaServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // TearDown runs after a skip as well; folder_ is then still empty and server_ still -1, which
    // makes it do nothing.
    if (std::system("command -v openssl >/dev/null") != 0) {
      GTEST_SKIP() << "Skipping: openssl is not installed";
    }
    folder_ = ::testing::TempDir() + "/private-ca-" + std::to_string(getpid());
    // With set -e the first failing openssl step fails the whole script. $curve stays unquoted so
    // that the shell splits it into separate arguments. The certificate must name localhost,
    // because Get uses that host name and libcurl checks it.
    const std::string make =
        "set -e; rm -rf '" + folder_ + "'; mkdir -p '" + folder_ + "'; cd '" +
        folder_ +
        "'; curve='-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes'; "
        "openssl req -x509 $curve -keyout ca.key -out ca.pem -days 2 "
        "-subj /CN=VelaTestCA -addext basicConstraints=critical,CA:true "
        "-addext keyUsage=critical,keyCertSign; "
        "openssl req -x509 $curve -keyout other.key -out other.pem -days 2 "
        "-subj /CN=OtherCA -addext basicConstraints=critical,CA:true; "
        "openssl req $curve -keyout server.key -out server.csr "
        "-subj /CN=localhost; "
        "echo subjectAltName=DNS:localhost,IP:127.0.0.1 >ext; "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key "
        "-CAcreateserial -out server.pem -days 2 -extfile ext";
    ASSERT_EQ(std::system(("(" + make + ") >/dev/null 2>&1").c_str()), 0);
    StartServer();
  }

  void TearDown() override {
    // The guard matters: kill with a pid of -1 would signal every process this user may signal.
    if (server_ > 0) {
      ::kill(server_, SIGKILL);
      ::waitpid(server_, nullptr, 0);
    }
    if (!folder_.empty()) std::system(("rm -rf '" + folder_ + "'").c_str());
  }

  void StartServer() {
    const std::string out = folder_ + "/server.out";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2,
                                     (folder_ + "/server.err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string cert = folder_ + "/server.pem";
    const std::string key = folder_ + "/server.key";
    const char* argv[] = {"openssl", "s_server",   "-accept", "127.0.0.1:0",
                          "-cert",   cert.c_str(), "-key",    key.c_str(),
                          "-www",    nullptr};
    ASSERT_EQ(posix_spawnp(&server_, "openssl", &files, nullptr,
                           const_cast<char**>(argv), environ),
              0);
    posix_spawn_file_actions_destroy(&files);
    static const std::regex accept(R"(ACCEPT 127\.0\.0\.1:(\d+))");
    std::smatch found;
    ASSERT_TRUE(testing::Eventually(
        [&] {
          const std::string text = Slurp(out);
          if (!std::regex_search(text, found, accept)) return false;
          port_ = found[1];
          return true;
        },
        std::chrono::seconds(10)))
        << Slurp(out);
  }

  // A GET of the server's page through a transport of FACTORY.
  HttpReply Get(const TransportFactory& factory) const {
    return factory(Timeouts{std::chrono::seconds(5), std::chrono::seconds(10)})
        ->Get("https://localhost:" + port_ + "/");
  }

  std::string folder_;
  pid_t server_ = -1;
  std::string port_;
};

TEST_F(PrivateCaServer, TrustedThroughTheCaFileAndRefusedWithoutIt) {
  EXPECT_EQ(Get(MakeCurlTransportFactory(folder_ + "/ca.pem")).status, 200);
  // Both factories end with an empty CA file, which leaves libcurl's own default bundle in force.
  // The explicit TransportFactory gives the two list elements one type.
  for (const TransportFactory& system_bundle :
       {MakeCurlTransportFactory(""), TransportFactory(MakeCurlTransport)}) {
    try {
      Get(system_bundle);
      ADD_FAILURE() << "an unknown authority was trusted";
    } catch (const ESOAPHTTPException& e) {
      // Looking for the certificate text keeps a refused connection or a time-out from passing as
      // a refusal of the authority.
      EXPECT_NE(std::string(e.what()).find("SSL certificate problem"),
                std::string::npos)
          << e.what();
    }
  }
  // A bundle of another private authority is no way around it.
  try {
    Get(MakeCurlTransportFactory(folder_ + "/other.pem"));
    ADD_FAILURE() << "a bundle without the authority was enough";
  } catch (const ESOAPHTTPException& e) {
    EXPECT_NE(std::string(e.what()).find("SSL certificate problem"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace vela::soap_client
