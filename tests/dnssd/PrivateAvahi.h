#pragma once
// avahi-daemon on a system bus of its own, for the DNS-SD tests and figures: only inside
// the private namespace (scripts/private-net, PRIVATE_NET=1) and a mount namespace of the
// program's own (`unshare -m`), where a tmpfs on /run holds the daemon's pid file and
// socket. Every process started here dies with the program (setpriv --pdeathsig).
// mdns_peer.py publishes a remote host from mc1; RemoteAddresses gives it addresses of
// its own there, which the liveness probe reaches while they exist.

#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace privateavahi {

// The folder of bus.conf.in, avahi.conf and mdns_peer.py.
inline std::string DataDir() { return NASFINDER_DNSSD_DIR; }

inline pid_t Spawn(std::vector<std::string> args) {
  args.insert(args.begin(), {"setpriv", "--pdeathsig", "KILL", "--"});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "setpriv", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

inline void StopChild(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

inline int Shell(const std::string& command) { return std::system(command.c_str()); }

// The bus (Start, once) and the daemon (StartAvahi / StopAvahi, as often as wanted).
class Daemons {
 public:
  // False, with a line on stderr, when not in a private namespace or the bus does not come.
  bool Start() {
    if (const char* p = std::getenv("PRIVATE_NET"); p == nullptr || std::string(p) != "1") {
      std::fprintf(stderr, "not in a private namespace: refusing to start a daemon\n");
      return false;
    }
    char dir[] = "/tmp/dnssd-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return false;
    work_ = dir;
    if (::mount("tmpfs", "/run", "tmpfs", 0, nullptr) != 0) {
      std::fprintf(stderr, "cannot mount /run: run under unshare -m\n");
      return false;
    }
    ::mkdir("/run/avahi-daemon", 0755);
    std::ifstream in(DataDir() + "/bus.conf.in");
    std::stringstream text;
    text << in.rdbuf();
    std::string conf = text.str();
    conf.replace(conf.find("@W@"), 3, work_);
    std::ofstream(work_ + "/bus.conf") << conf;
    bus_ = Spawn({"dbus-daemon", "--nofork", "--config-file=" + work_ + "/bus.conf"});
    const std::string socket = work_ + "/system_bus_socket";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(socket)) {
      if (bus_ <= 0 || std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
    return true;
  }
  void Stop() {
    StopAvahi();
    StopChild(bus_);
    if (!work_.empty()) {
      ::umount("/run");
      std::filesystem::remove_all(work_);
      work_.clear();
    }
  }
  void StartAvahi() {
    if (avahi_ > 0) return;
    avahi_ = Spawn({"avahi-daemon", "-f", DataDir() + "/avahi.conf", "--no-drop-root", "--no-chroot", "--no-rlimits"});
  }
  // The daemon's process, for tests that stop or hang it; -1 while none runs.
  pid_t AvahiPid() const { return avahi_; }
  void StopAvahi() {
    StopChild(avahi_);
    std::filesystem::remove("/run/avahi-daemon/pid");
  }

 private:
  std::string work_;
  pid_t bus_ = -1;
  pid_t avahi_ = -1;
};

struct RemoteAddresses {
  std::string v4, v6;
  RemoteAddresses(std::string a4, std::string a6) : v4(std::move(a4)), v6(std::move(a6)) { Add(); }
  ~RemoteAddresses() { Remove(); }
  void Add() {
    Shell("ip addr add " + v4 + "/24 dev mc1 2>/dev/null");
    Shell("ip -6 addr add " + v6 + "/64 dev mc1 nodad 2>/dev/null");
  }
  void Remove() {
    Shell("ip addr del " + v4 + "/24 dev mc1 2>/dev/null");
    Shell("ip -6 addr del " + v6 + "/64 dev mc1 2>/dev/null");
  }
};

inline int Peer(const std::string& args) {
  return Shell("/usr/bin/python3 " + DataDir() + "/mdns_peer.py --iface mc1 " + args);
}

// A file server with SMB, a backup disk and its model.
inline std::string PublishArgs(const std::string& host, const std::string& instance, const RemoteAddresses& at) {
  return "--host " + host + " --instance " + instance + " --ipv4 " + at.v4 + " --ipv6 " + at.v6 +
         " --service smb:445 --service adisk:9 --service device-info --model RackMac";
}

}  // namespace privateavahi
