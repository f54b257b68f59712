#!/usr/bin/python3
# A scripted remote mDNS host for the DNS-SD tests: sends unsolicited mDNS answers out of
# one interface (inside the private namespace only) for one host's services, or a hostile
# flood of instances.
#   mdns_peer.py --iface mc1 --host nasa --instance NASA --ipv4 198.18.0.3 --ipv6 fe80::3 \
#                [--service smb:445 ...] [--model M] [--ttl 120] [--ptr-ttl 4500] [--goodbye]
#                [--flood N]   (N instances, each its own host, long names with control characters)
import argparse, socket, struct, subprocess, time

p = argparse.ArgumentParser()
p.add_argument("--iface", required=True)
p.add_argument("--host", default="nasa")
p.add_argument("--instance", default="NASA")
p.add_argument("--ipv4")
p.add_argument("--ipv6")
p.add_argument("--service", action="append", default=[])
p.add_argument("--model")
p.add_argument("--ttl", type=int, default=120)
p.add_argument("--ptr-ttl", type=int, default=4500)
p.add_argument("--goodbye", action="store_true")
p.add_argument("--flood", type=int, default=0)
a = p.parse_args()
ttl, ttl_ptr = (0, 0) if a.goodbye else (a.ttl, a.ptr_ttl)
idx = socket.if_nametoindex(a.iface)

def labels(*parts):
    out = b""
    for part in parts:
        if isinstance(part, str): part = part.encode()
        out += bytes([len(part)]) + part
    return out + b"\0"

def dotted(n): return labels(*[l for l in n.split(".") if l])
def rr(owner, t, data, ttl, flush=False):
    return owner + struct.pack("!HHIH", t, 1 | (0x8000 if flush else 0), ttl, len(data)) + data
def txt(*kv): return b"".join(bytes([len(s)]) + s for s in (x.encode() for x in kv)) or b"\0"

def host_records(host, ip4, ip6):
    out = []
    if ip4: out.append(rr(dotted(host + ".local"), 1, socket.inet_aton(ip4), ttl, True))
    if ip6: out.append(rr(dotted(host + ".local"), 28, socket.inet_pton(socket.AF_INET6, ip6), ttl, True))
    return out

def service_records(inst, host, svc, port, t):
    full = labels(inst, *svc.split("."), "local")
    out = [rr(dotted(svc + ".local"), 12, full, ttl_ptr)]
    if port is not None: out.append(rr(full, 33, struct.pack("!HHH", 0, 0, port) + dotted(host + ".local"), ttl, True))
    out.append(rr(full, 16, t, ttl, True))
    return out

def packets():
    if a.flood:
        batch = []
        for i in range(a.flood):
            inst = ("\x01\x1b[31m" + f"hostile-{i:05d}-").encode() + b"x" * 40
            host = f"h{i:05d}-" + "y" * 50
            batch += service_records(inst, host, "_smb._tcp", 445, txt())
            batch += host_records(host, a.ipv4, a.ipv6)
            if len(batch) >= 40:
                yield batch; batch = []
        if batch: yield batch
        return
    recs = []
    for item in a.service:
        kind, _, port = item.partition(":")
        svc = f"_{kind}._tcp"
        t = txt()
        if kind == "device-info": recs += service_records(a.instance.encode(), a.host, svc, None, txt(f"model={a.model or ''}")); continue
        if kind == "adisk": t = txt("sys=waMa=0,adVF=0x100", "dk0=adVN=TimeMachine,adVF=0x82")
        recs += service_records(a.instance.encode(), a.host, svc, int(port), t)
    recs += host_records(a.host, a.ipv4, a.ipv6)
    yield recs

# Sent from mc1's own addresses; the records may name others.
src4 = [l.split()[3].split("/")[0] for l in subprocess.run(["ip", "-4", "-o", "addr", "show", "dev", a.iface], capture_output=True, text=True).stdout.splitlines()][0]
ll = [l.split()[0] for l in open("/proc/net/if_inet6") if l.split()[5] == a.iface and l.split()[0].startswith("fe80")][0]
src6 = socket.inet_ntop(socket.AF_INET6, bytes.fromhex(ll))
s4 = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s4.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s4.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1); s4.bind((src4, 5353))
s4.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(src4)); s4.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
s6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM); s6.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s6.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1); s6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
s6.bind((src6, 5353, 0, idx))
s6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, idx); s6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_HOPS, 255)
sent = 0
for recs in packets():
    pkt = struct.pack("!HHHHHH", 0, 0x8400, 0, len(recs), 0, 0) + b"".join(recs)
    s4.sendto(pkt, ("224.0.0.251", 5353)); s6.sendto(pkt, ("ff02::fb", 5353, 0, idx))
    sent += 1
    if a.flood: time.sleep(0.01)  # the daemon's socket buffer, not a flood of the kernel's
print(f"sent {sent} packets", flush=True)
