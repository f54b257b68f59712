#pragma once
// WS-Discovery peers for the source's tests and figures, inside the private namespace
// (scripts/private-net with ACCEPT_LOCAL=1): a real announcer (wsdd on mc0, heard through
// the pair on mc1), TCP listeners standing in for Samba and for other hosts, addresses of
// mc1 for scripted peers, and raw datagrams to the IPv4 group from such an address.
// Every process started here dies with the program (setpriv --pdeathsig).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace wsdpeers {

pid_t Spawn(std::vector<std::string> args) {
  args.insert(args.begin(), {"setpriv", "--pdeathsig", "KILL", "--"});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The peer's own log (it says what it does, and complains when stopped in the middle)
  // stays out of the test's output.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "setpriv", &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  return spawned == 0 ? pid : -1;
}

void StopChild(pid_t& pid, int signal = SIGTERM) {
  if (pid <= 0) return;
  ::kill(pid, signal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

// wsdd announcing a computer on mc0 (it does not hear its own multicast: the source hears it
// on mc1, through the pair).
struct Wsdd {
  pid_t pid = -1;
  Wsdd(const std::string& uuid, const std::string& name) {
    pid = Spawn({"wsdd", "-i", "mc0", "-n", name, "-w", "TESTGRP", "-U", uuid});
  }
  ~Wsdd() { StopChild(pid, SIGKILL); }
  void Term() { StopChild(pid); }
};

// A TCP listener; connections wait in its backlog and are counted by Accepted.
struct Listener {
  int fd = -1;
  bool ok = false;
  Listener(int family, const std::string& address, uint16_t port) {
    fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    bool bound = false;
    if (family == AF_INET) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      ::inet_pton(AF_INET6, address.c_str(), &a.sin6_addr);
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ok = bound && ::listen(fd, 64) == 0;
  }
  ~Listener() { ::close(fd); }
  int Accepted() const {
    int n = 0;
    for (int c; (c = ::accept(fd, nullptr, nullptr)) >= 0; ++n) ::close(c);
    return n;
  }
};

// Samba's port on every address of the namespace, both families.
struct Smb {
  Listener v4{AF_INET, "0.0.0.0", 445};
  Listener v6{AF_INET6, "::", 445};
};

// An IPv4 address of mc1, for a scripted peer of its own.
struct PeerAddress {
  std::string address;
  explicit PeerAddress(std::string a) : address(std::move(a)) {
    Shell("ip addr add " + address + "/24 dev mc1 2>/dev/null");
  }
  ~PeerAddress() { Shell("ip addr del " + address + "/24 dev mc1 2>/dev/null"); }
};

// Raw datagrams to the IPv4 group from a chosen address on mc1.
struct RawSender {
  int fd = -1;
  bool ok = false;
  explicit RawSender(const std::string& from) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &a.sin_addr);
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    in_addr ifAddress{};
    ::inet_pton(AF_INET, from.c_str(), &ifAddress);
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &ifAddress, sizeof ifAddress);
    const int big = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  }
  ~RawSender() { ::close(fd); }
  void Send(const std::string& data) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(3702);
    ::inet_pton(AF_INET, "239.255.255.250", &to.sin_addr);
    ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
};

constexpr const char* kNs =
    R"(xmlns:soap="http://www.w3.org/2003/05/soap-envelope" xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing" )"
    R"(xmlns:wsd="http://schemas.xmlsoap.org/ws/2005/04/discovery" xmlns:pub="http://schemas.microsoft.com/windows/pub/2005/07")";

std::string Message(const std::string& action, const std::string& messageId, const std::string& body) {
  return std::string("<?xml version=\"1.0\"?><soap:Envelope ") + kNs +
         "><soap:Header><wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/" + action +
         "</wsa:Action><wsa:MessageID>" + messageId + "</wsa:MessageID></soap:Header><soap:Body>" + body +
         "</soap:Body></soap:Envelope>";
}

std::string Hello(const std::string& messageId, const std::string& endpoint, const std::string& types,
                  const std::string& xaddrs) {
  std::string body =
      "<wsd:Hello><wsa:EndpointReference><wsa:Address>" + endpoint + "</wsa:Address></wsa:EndpointReference>";
  if (!types.empty()) body += "<wsd:Types>" + types + "</wsd:Types>";
  if (!xaddrs.empty()) body += "<wsd:XAddrs>" + xaddrs + "</wsd:XAddrs>";
  return Message("Hello", messageId, body + "<wsd:MetadataVersion>1</wsd:MetadataVersion></wsd:Hello>");
}

std::string Bye(const std::string& messageId, const std::string& endpoint) {
  return Message(
      "Bye", messageId,
      "<wsd:Bye><wsa:EndpointReference><wsa:Address>" + endpoint + "</wsa:Address></wsa:EndpointReference></wsd:Bye>");
}

}  // namespace wsdpeers
