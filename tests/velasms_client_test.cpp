// The client tool as its users run it: its options, exit codes and messages,
// against a stand-in for the service on loopback (no root needed).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/version.h"
#include "testing/eventually.h"
#include "testing/fake_relay.h"
#include "testing/sockets.h"

// Runs the client binary as a child process and compares its exit code, standard output and
// standard error with what a user should see. A test starts a relay inside its own process, whose
// callback picks the reply, then passes that relay's port to Client(). Client() returns only once
// the child has ended, so the requests and connections the relay recorded can be checked right
// after it. The expected exit codes separate a normal reply (0), the failure reply (1), a run that
// sent nothing (2) and a request left without a reply (3).
extern char** environ;

namespace vela::testing {
namespace {

// exit_code stays -1 when the tool could not be started or was ended by a signal, so it matches
// none of the codes the tests expect.
struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string, just like an empty one.
std::string Slurp(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs the tool with ARGUMENTS; PASSWORD, when given, is VELASMS_PASSWORD.
Outcome Client(const std::vector<std::string>& arguments,
               const char* password = nullptr) {
  // ctest runs the cases of this file at the same time, each in a process.
  const std::string stem =
      ::testing::TempDir() + "/velasms-client-" + std::to_string(getpid());
  // Output goes to files, not pipes: the tool can write any amount without blocking, so waiting
  // for its exit before reading cannot deadlock.
  const std::string out = stem + ".out";
  const std::string err = stem + ".err";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> env;
  // An inherited VELASMS_PASSWORD is dropped. Otherwise one set in the caller's shell would
  // satisfy the case that expects a missing password, or stand beside the one added below.
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("VELASMS_PASSWORD=")) {
      env.emplace_back(*e);
    }
  }
  if (password) env.push_back(std::string("VELASMS_PASSWORD=") + password);
  std::vector<char*> argv{const_cast<char*>(VELA_CLIENT_BINARY)};
  for (const std::string& a : arguments)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // Pointers are taken only once env is complete: a later push_back could reallocate it and move
  // the strings, leaving these pointers dangling.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  Outcome outcome;
  if (posix_spawn(&pid, VELA_CLIENT_BINARY, &files, nullptr, argv.data(),
                  envp.data()) != 0) {
    // Not an ASSERT macro, because those return without a value and this function returns an
    // Outcome.
    ADD_FAILURE() << "cannot run " << VELA_CLIENT_BINARY;
    return outcome;
  }
  posix_spawn_file_actions_destroy(&files);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = Slurp(out);
  outcome.err = Slurp(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return outcome;
}

// Answers a delivery query with its smsid (100: the failure reply), a send
// with 4464.
std::optional<int32_t> Answer(const wire::Request& request) {
  if (const auto* deliver = std::get_if<wire::DeliverStateRequest>(&request)) {
    // smsid 7 is answered with 7, while 100 gives the failure reply, which the tool prints as
    // -100.
    return deliver->smsid == 100 ? wire::kFailedReply : deliver->smsid;
  }
  return 4464;
}

// The service may have passed the request on before the connection ended:
// nothing may promise that sending it again is safe.
const std::string kNoReply =
    "velasms-client: no reply: the panel may or may not have received the "
    "request; ask for its delivery state before sending it again\n";

TEST(VelasmsClient, UsageErrorsExit2WithAClearLineAndSendNothing) {
  FakeRelay relay(Answer);
  const std::string port = std::to_string(relay.Port());
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{}, "no command: send or deliver"},
      {{"fetch"}, "unknown command fetch"},
      {{"deliver", "1"}, "deliver takes 2 arguments, not 1"},
      {{"deliver", "65536", "1"},
       "SMSID must be a whole number from 0 to 65535"},
      {{"deliver", "1", "2147483648"}, "DARGAH must be a whole number"},
      {{"--port", "x", "deliver", "1", "1"}, "PORT must be a whole number"},
      {{"--host"}, "--host needs a value"},
      {{"--verbose", "deliver", "1", "1"}, "unknown option --verbose"},
      {{"--password", "p", "send", "u", "1", "2", "Hi"},
       "never taken from the command line"},
      {{"send", "u", "1", "2", "Hi"},
       "--password-file FILE or set VELASMS_PASSWORD"},
      {{"--password-file", "/nonexistent/pw", "send", "u", "1", "2", "Hi"},
       "cannot read the password file /nonexistent/pw"},
      {{"send", "usér", "1", "2", "Hi"}, "USERNAME must be ASCII"},
      {{"send", "u", "1", "2", "\xff"}, "TEXT is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    // The relay's port comes first, so a case that wrongly sent something would reach this relay
    // and be counted below. The "--port x" case therefore gives the option twice, and its second
    // value must still be checked.
    std::vector<std::string> arguments = {"--port", port};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    // No password is set here, so the cases for USERNAME and TEXT also pin that a bad argument is
    // reported ahead of the missing password.
    const Outcome run = Client(arguments);
    EXPECT_EQ(run.exit_code, 2) << c.message;
    EXPECT_TRUE(run.err.starts_with("velasms-client: ")) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Try 'velasms-client --help'."), std::string::npos);
    EXPECT_EQ(run.out, "");
  }
  // Counts connections, not requests: even connecting before the arguments are checked would fail.
  EXPECT_EQ(relay.Connections(), 0u);

  const Outcome help = Client({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("usage: velasms-client")) << help.out;
  EXPECT_NE(help.out.find("--password-file FILE"), std::string::npos);
  EXPECT_NE(help.out.find("--timeout SECONDS"), std::string::npos);

  const Outcome version = Client({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, std::string("velasms-client ") + kVersion + "\n");
  EXPECT_EQ(version.err, "");

  // 0 and 86401 lie one step outside the accepted range on either side.
  for (const char* seconds : {"0", "86401", "x"}) {
    const Outcome bad = Client({"--timeout", seconds, "deliver", "1", "1"});
    EXPECT_EQ(bad.exit_code, 2) << seconds;
    EXPECT_NE(bad.err.find("SECONDS must be a whole number from 1 to 86400"),
              std::string::npos)
        << bad.err;
  }
}

TEST(VelasmsClient, PrintsTheReplyWithItsMeaningAndExitsByIt) {
  FakeRelay relay(Answer);
  const std::string port = std::to_string(relay.Port());
  const struct {
    std::vector<std::string> arguments;
    int exit_code;
    std::string out;
  } cases[] = {
      {{"deliver", "7", "1"}, 0, "7: the SMS panel's delivery state\n"},
      {{"deliver", "100", "-5"}, 1, "-100: the service failed, see its log\n"},
      {{"send", "user", "3000123", "0912", "سلام"},
       0,
       "4464: the SMS panel's answer to send_sms\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"--host", "127.0.0.1", "--port",
                                          port};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Outcome run = Client(arguments, "secret");
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.out, c.out);
  }
  // Requests are kept in the order of the cases, and the size check guards the indexing that
  // follows.
  const std::vector<wire::Request> requests = relay.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // "-5" starts with a dash, yet must arrive as a number and not be taken for an option.
  EXPECT_EQ(requests[1], wire::Request(wire::DeliverStateRequest{100, -5}));
  // UTF-8 in, UTF-16 on the wire.
  EXPECT_EQ(requests[2], wire::Request(wire::SendSmsRequest{
                             "user", "secret", "3000123", "0912", u"سلام"}));
}

// Both sources are given, so this also pins that the file wins over the environment.
// "from-file\r\n" must lose its carriage return as well as its newline.
TEST(VelasmsClient, ThePasswordFileGivesItsFirstLine) {
  FakeRelay relay(Answer);
  const std::string file =
      ::testing::TempDir() + "/password-" + std::to_string(getpid());
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // tool starts.
  std::ofstream(file) << "from-file\r\nsecond line\n";
  const Outcome run =
      Client({"--port", std::to_string(relay.Port()), "--password-file", file,
              "send", "u", "1", "2", "Hi"},
             "from-environment");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(relay.Requests().size(), 1u);
  EXPECT_EQ(std::get<wire::SendSmsRequest>(relay.Requests()[0]).password,
            "from-file");
  std::remove(file.c_str());
}

TEST(VelasmsClient, ConnectionFailuresAndATooLongTextSayWhatHappened) {
  uint16_t refused_port = 0;
  {
    // Borrows a free port and gives it up at the end of the block, so nothing listens there when
    // the tool connects.
    FakeRelay gone(Answer);
    refused_port = gone.Port();
  }
  const Outcome refused =
      Client({"--host", "127.0.0.1", "--port", std::to_string(refused_port),
              "deliver", "1", "1"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.err, "velasms-client: Cannot connect to 127.0.0.1:" +
                             std::to_string(refused_port) +
                             ": Connection refused; not sent\n");

  // Returning no value ends the connection without a reply. The request had already gone out,
  // hence exit code 3 and not 2.
  FakeRelay silent([](const wire::Request&) { return std::nullopt; });
  const Outcome closed =
      Client({"--port", std::to_string(silent.Port()), "deliver", "1", "1"});
  EXPECT_EQ(closed.exit_code, 3);
  EXPECT_EQ(closed.err, kNoReply);

  // The limit counts UTF-16 code units, not bytes: 32767 letters plus "é" make 32768 units but
  // 32769 bytes of UTF-8, and the message must name the former.
  const Outcome too_long =
      Client({"--port", std::to_string(silent.Port()), "send", "u", "1", "2",
              std::string(wire::kMaxNoteLength, 'a') + "é"},
             "secret");
  EXPECT_EQ(too_long.exit_code, 2);
  EXPECT_NE(too_long.err.find("TEXT is 32768 UTF-16 code units long; the "
                              "relay protocol carries at most 32767 (nothing "
                              "was sent)"),
            std::string::npos)
      << too_long.err;
  // Both runs used this relay's port, so a count of 1 shows that the overlong text was refused
  // before connecting.
  EXPECT_EQ(silent.Connections(), 1u) << "only the closed one";
}

// Without --timeout a reply that never came, or a connection that a
// firewall swallows, held the tool for ever.
TEST(VelasmsClient, TheTimeOutEndsEitherWaitWithItsOwnExitCode) {
  // Atomic because the callback runs on another thread while this one waits in Client(). Declared
  // before the relay, so it is destroyed after it.
  std::atomic<bool> released{false};
  FakeRelay held([&](const wire::Request&) -> std::optional<int32_t> {
    Eventually([&] { return released.load(); });
    return 1;
  });
  const Outcome late =
      Client({"--timeout", "1", "--port", std::to_string(held.Port()),
              "deliver", "1", "1"});
  // Set only after the tool has exited, so the reply cannot arrive within its one second; it then
  // lets the waiting callback return.
  released = true;
  EXPECT_EQ(late.exit_code, 3);
  EXPECT_EQ(late.err, kNoReply);
  EXPECT_EQ(late.out, "");

  // Here the connection itself is never made, so the same one-second limit gives exit code 2 and
  // "not sent", where the held reply above gave 3.
  UnansweredPort swallowed;
  const Outcome blocked =
      Client({"--timeout", "1", "--host", "127.0.0.1", "--port",
              std::to_string(swallowed.Port()), "deliver", "1", "1"});
  EXPECT_EQ(blocked.exit_code, 2);
  EXPECT_EQ(blocked.err, "velasms-client: Cannot connect to 127.0.0.1:" +
                             std::to_string(swallowed.Port()) +
                             ": no connection within 1 s; not sent\n");
}

}  // namespace
}  // namespace vela::testing
