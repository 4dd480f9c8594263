#!/usr/bin/env python3
"""A forwarded request's round trip through the agent, next to ser2net, by hand:

  bench/forward_latency.py [--bin build-release/bin] [--count 200]
      [--runs 3] [--clients 100] [--rounds 3] [--compare OTHER/bin]

Needs Debian's ser2net (scripts/setup bench). Identical emulated PBXs, one
per path, each on a pseudo-terminal of its own and in a process of its own,
answer every request at once. One client on loopback (TCP_NODELAY) reads item
00 05 01 through each path, the paths taking turns in a new order every
round, so that the load of a shared machine falls on all of them alike. Each
timed round trip follows an untimed one on the same path: what a server
leaves for after an answer (its log lines, say) delays its own next request,
not the next path's. The client does the same work on every path: requests
are framed before the clock starts and answers checked after it stops.

  pty alone   the client frames the request and writes it to the terminal
              itself: the floor, what the line costs with nobody between;
  bare bridge bench/byte_bridge.c, compiled here: epoll, read, write, nothing
              else; the least any process between TCP and the line adds
              (its wake-ups and the loopback hops);
  ser2net     ser2net 4 on loopback only (chardelay off), the client framing
              its own packets: a plain serial-to-TCP bridge;
  agent, log  the agent with every log category on, its log on standard
              error to a file that it takes for the journal's stream;
  agent, -    the agent with every log category off.

Both agents run with the response cache off and nothing to poll, so the line
carries only the client's requests. Printed per path: median and p99 of the
round trip, the median added over the pty alone, where it goes (from the
client's send to the PBX's read, from the PBX's answer to the client's read),
and the CPU time the server spends per request; then the agent's added
latency as a share of ser2net's.

Then --clients clients ask the logging agent at once, --rounds requests each,
every one waiting for its answer: the line and the poll tick serialise them
(one request leaves per tick), so the round trip grows with the clients and
the figure that is the agent's own is the answer leg, from the PBX's answer
to the client holding it, with its CPU time per request.

With --compare DIR a second runnable tree (an older build, say) runs beside
the first as "before, log" and "before, -", in the same interleaving, and
takes the concurrent part after it.

Figures depend on the machine's load: run it on an otherwise idle machine,
and look at the load average it prints. On a small virtual machine they
depend as much on where the system places each process: waking a process on
an idle virtual CPU costs tens of microseconds, more than the agent's own
work per request, and a process tends to keep its place for the whole run.
The ratio is therefore printed run by run too; compare several runs.
"""
import argparse, asyncio, multiprocessing as mp, os, pty, random, resource, select, shutil, socket
import statistics, subprocess, sys, tempfile, time, tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pbx_line import FrameReader, answer_for, frame
from notify_stub import service_env
from loopback import free_port, wait_port

REQUEST = b"\x00\x05\x01"
SER2NET = "/usr/sbin/ser2net"


def serve_pbx(master, answered, times):
    """The PBX: answers every whole frame at once; notes when each request
    was read and its answer written, sent to `times` when asked."""
    reader = FrameReader()
    log = []
    while True:
        r, _, _ = select.select([master, times], [], [])
        if times in r:
            if times.recv() is None:
                return
            times.send(log)
            log = []
        if master not in r:
            continue
        try:
            data = os.read(master, 4096)
        except OSError:
            return
        arrived = time.perf_counter()
        for seq, req in reader.feed(data):
            os.write(master, frame(seq, answer_for(req)))
            log.append((req, arrived, time.perf_counter()))
            with answered.get_lock():
                answered.value += 1


class Pbx:
    def __init__(self):
        self.master, self.slave = pty.openpty()
        # Raw: the PBX's bytes are binary. The slave stays open here, so the
        # master never reads EIO while the bridge has it closed.
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self.answered = mp.Value("i", 0)
        self.times, child = mp.Pipe()
        self.proc = mp.Process(target=serve_pbx, args=(self.master, self.answered, child),
                               daemon=True)
        self.proc.start()

    def take_times(self):
        self.times.send(True)
        return self.times.recv()

    def stop(self):
        self.times.send(None)
        self.proc.join(5)


def cpu_ns(pid):
    """CPU time of every thread of the process so far, in nanoseconds."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/schedstat") as f:
            total += int(f.read().split()[0])
    return total


class Server:
    """A bridge between a TCP client and a PBX: ser2net or an agent."""

    def __init__(self, name, pbx, framed):
        self.name, self.pbx, self.framed = name, pbx, framed
        self.port = free_port()
        self.work = tempfile.mkdtemp(prefix="norva-fwd-")
        self.proc = None

    def connect(self):
        c = socket.create_connection(("127.0.0.1", self.port))
        c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return c

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(10)
        shutil.rmtree(self.work, ignore_errors=True)


def start_ser2net(pbx):
    s = Server("ser2net", pbx, framed=True)
    conf = os.path.join(s.work, "ser2net.yaml")
    with open(conf, "w") as f:
        # Loopback only, its own configuration; never the system's service.
        f.write("%YAML 1.1\n---\n"
                "connection: &pbx\n"
                f"    accepter: tcp,127.0.0.1,{s.port}\n"
                f"    connector: serialdev,{pbx.path},19200n81,local\n"
                "    options:\n"
                "      chardelay: false\n")
    s.proc = subprocess.Popen([SER2NET, "-n", "-u", "-d", "-c", conf],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_port(s.port)
    return s


def start_byte_bridge(pbx):
    s = Server("bare bridge", pbx, framed=True)
    exe = os.path.join(s.work, "byte_bridge")
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.run(["cc", "-O2", "-o", exe, os.path.join(here, "byte_bridge.c")], check=True)
    s.proc = subprocess.Popen([exe, str(s.port), pbx.path], stdout=subprocess.PIPE)
    s.proc.stdout.readline()
    return s


def start_agent(name, bin_dir, pbx, log_on):
    s = Server(name, pbx, framed=False)
    for f in os.listdir(bin_dir):
        if f == "NAgent" or f.startswith("NAgent.") or f.startswith("Language."):
            shutil.copy(os.path.join(bin_dir, f), s.work)
    flag = "1" if log_on else "0"
    with open(os.path.join(s.work, "NAgent.INI"), "w") as ini:
        ini.write(f"[Set]\nLang=Eng\nIPPort={s.port}\nIPListen=127.0.0.1\nReadUct=0\nMaxCache=0\n"
                  f"UctFile={s.work}/calls.txt\n[Devices]\nCOM2={pbx.path}\n[Log]\n" +
                  "".join(f"{k}={flag}\n" for k in ("Com_In", "Com_PureIn", "Com_Out",
                                                    "Com_LocOut", "TCP/IP_In", "TCP/IP_Out",
                                                    "Extent")))
    s.log = open(os.path.join(s.work, "journal.txt"), "wb")
    env = service_env()
    st = os.fstat(s.log.fileno())
    env["JOURNAL_STREAM"] = f"{st.st_dev}:{st.st_ino}"  # a journal as systemd would give it
    s.proc = subprocess.Popen([os.path.join(s.work, "NAgent"), "/service"], stderr=s.log, env=env)
    wait_port(s.port)
    # The start requests (configuration, information, line list) and then a
    # quiet line.
    end = time.monotonic() + 15
    while pbx.answered.value < 3 and time.monotonic() < end:
        time.sleep(0.05)
    time.sleep(0.5)
    return s


def prepare(framed, seq):
    """The bytes a client sends for one request and the length of the answer
    it waits for: made before the clock starts, so that every path times the
    same client work (a send, then reads until the answer is whole)."""
    answer = answer_for(REQUEST)
    if framed:
        return frame(seq, REQUEST), len(frame(seq, answer))
    return REQUEST, len(answer)


def exchange(conn, request, length):
    """One request through conn; returns the answer's bytes once whole."""
    conn.sendall(request)
    got = b""
    while len(got) < length:
        got += conn.recv(4096)
    return got


def check(framed, seq, got):
    """The answer held what the PBX sent: checked after the clock stops."""
    answer = answer_for(REQUEST)
    ok = FrameReader().feed(got) == [(seq, answer)] if framed else got == answer
    if not ok:
        sys.exit(f"wrong answer {got.hex()} to request {seq}")


def round_trip(conn, framed, seq):
    """One request through conn, untimed (warm-up, tools)."""
    request, length = prepare(framed, seq)
    check(framed, seq, exchange(conn, request, length))


class PtyClient:
    """The floor: the client owns the terminal itself."""

    def __init__(self, pbx):
        self.fd = pbx.slave

    def sendall(self, data):
        os.write(self.fd, data)

    def recv(self, n):
        return os.read(self.fd, n)


def quantile(values, q):
    v = sorted(values)
    return v[min(len(v) - 1, int(q * len(v)))]


def ms(x):
    return f"{x * 1000:7.3f}"


def measure_interleaved(paths, count, runs):
    """paths: (name, conn, framed, server or None, pbx). Returns per name the
    round trips, the legs and the CPU per request."""
    rtt = {p[0]: [] for p in paths}
    sent = {p[0]: [] for p in paths}
    done = {p[0]: [] for p in paths}
    cpu = {p[0]: 0 for p in paths}
    for p in paths:  # warm-up, and the PBXs' notes emptied
        for i in range(20):
            round_trip(p[1], p[2], i)
        p[4].take_times()
    seq = 0
    order = list(paths)
    shuffle = random.Random(1).shuffle  # the same orders in every run of the tool
    for run in range(runs):
        before = {p[0]: cpu_ns(p[3].proc.pid) for p in paths if p[3]}
        for i in range(count):
            seq = (seq + 1) & 0xFF
            # A new order every round: a path's round trip follows any other
            # path's alike, so none pays more often for what came before it.
            shuffle(order)
            for name, conn, framed, _, _ in order:
                request, length = prepare(framed, seq)
                # What a server leaves for after its answer falls on its own
                # next request, not on the path that follows it.
                check(framed, seq, exchange(conn, request, length))
                t0 = time.perf_counter()
                got = exchange(conn, request, length)
                t1 = time.perf_counter()
                check(framed, seq, got)
                rtt[name].append(t1 - t0)
                sent[name].append(t0)
                done[name].append(t1)
        for p in paths:
            if p[3]:
                cpu[p[0]] += cpu_ns(p[3].proc.pid) - before[p[0]]
    legs = {}
    for name, _, _, _, pbx in paths:
        notes = pbx.take_times()[1::2]  # the timed requests, each after its lead
        if len(notes) != len(rtt[name]):
            legs[name] = None  # something else was on the line
            continue
        to_pbx = [n[1] - t for n, t in zip(notes, sent[name])]
        from_pbx = [t - n[2] for n, t in zip(notes, done[name])]
        legs[name] = (statistics.median(to_pbx), statistics.median(from_pbx))
    per_req = {p[0]: cpu[p[0]] / (2 * count * runs) for p in paths if p[3]}
    return rtt, legs, per_req


async def concurrent(server, clients, rounds):
    """clients connections, each sending `00 05 i` rounds times, one at a time."""
    conns = []
    for _ in range(clients):
        r, w = await asyncio.open_connection("127.0.0.1", server.port)
        w.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conns.append((r, w))
    results = {}
    before = cpu_ns(server.proc.pid)

    async def one(i, r, w):
        request = bytes([0, 5, i])
        mine = []
        for _ in range(rounds):
            t0 = time.perf_counter()
            w.write(request)
            await asyncio.wait_for(r.readexactly(len(answer_for(request))), 60)
            mine.append((t0, time.perf_counter()))
        results[i] = mine

    await asyncio.gather(*(one(i, r, w) for i, (r, w) in enumerate(conns)))
    spent = cpu_ns(server.proc.pid) - before
    for _, w in conns:
        w.close()
    return results, spent


def main():
    default_bin = "build-release/bin" if os.path.exists("build-release/bin/NAgent") else "build/bin"
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bin", default=default_bin, help="the runnable tree (%(default)s)")
    ap.add_argument("--count", type=int, default=200, help="round trips per path and run")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--clients", type=int, default=100, help="0: no concurrent part")
    ap.add_argument("--rounds", type=int, default=3, help="requests per concurrent client")
    ap.add_argument("--compare", metavar="BIN", help="a second runnable tree, measured beside")
    args = ap.parse_args()
    if not os.access(SER2NET, os.X_OK):
        raise SystemExit("ser2net is not installed: scripts/setup bench")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 65536), hard))

    pbxs = [Pbx() for _ in range(7 if args.compare else 5)]
    servers = []
    try:
        servers.append(start_byte_bridge(pbxs[1]))
        servers.append(start_ser2net(pbxs[2]))
        logging = [start_agent("agent, log", args.bin, pbxs[3], True)]
        servers.append(logging[0])
        servers.append(start_agent("agent, -", args.bin, pbxs[4], False))
        if args.compare:
            logging.append(start_agent("before, log", args.compare, pbxs[5], True))
            servers.append(logging[1])
            servers.append(start_agent("before, -", args.compare, pbxs[6], False))
        paths = [("pty alone", PtyClient(pbxs[0]), True, None, pbxs[0])]
        paths += [(s.name, s.connect(), s.framed, s, s.pbx) for s in servers]

        load = os.getloadavg()
        other = f" (before: {args.compare}/NAgent)" if args.compare else ""
        print(f"{args.bin}/NAgent{other}, {args.runs} x {args.count} round trips per path, interleaved; "
              f"load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
        rtt, legs, per_req = measure_interleaved(paths, args.count, args.runs)
        floor = statistics.median(rtt["pty alone"])
        added = {}
        print(f"{'path':12} {'median':>7} {'p99':>7} {'added':>7}   {'to PBX':>7} {'from PBX':>8}"
              f"   CPU per request (ms)")
        for name, *_ in paths:
            med = statistics.median(rtt[name])
            added[name] = med - floor
            leg = legs[name]
            leg_text = f"{ms(leg[0])} {ms(leg[1]):>8}" if leg else "  (the line was not quiet)"
            cpu = f"{per_req[name] / 1e6:9.4f}" if name in per_req else ""
            print(f"{name:12} {ms(med)} {ms(quantile(rtt[name], 0.99))} "
                  f"{ms(added[name]) if name != 'pty alone' else '      -'}   {leg_text}   {cpu}")
        def per_run_ratio(name, run):
            part = slice(run * args.count, (run + 1) * args.count)
            floor_run = statistics.median(rtt["pty alone"][part])
            return ((statistics.median(rtt[name][part]) - floor_run)
                    / (statistics.median(rtt["ser2net"][part]) - floor_run))

        for name in [s.name for s in servers if s.name.endswith((", log", ", -"))]:
            runs = " ".join(f"{per_run_ratio(name, r):.2f}" for r in range(args.runs))
            print(f"{name}: added latency {added[name] / added['ser2net']:.2f} x ser2net's "
                  f"(the bare bridge: {added['bare bridge'] / added['ser2net']:.2f} x); "
                  f"run by run: {runs}")

        for agent in logging if args.clients else []:
            pbx = agent.pbx
            pbx.take_times()
            results, spent = asyncio.run(concurrent(agent, args.clients, args.rounds))
            notes = pbx.take_times()
            # The k-th answer to client i's payload is the one client i got k-th.
            answered = {}
            for req, _, at in notes:
                answered.setdefault(req[2], []).append(at)
            trips, answer_legs = [], []
            for i, mine in results.items():
                for k, (t0, t1) in enumerate(mine):
                    trips.append(t1 - t0)
                    if k < len(answered.get(i, [])):
                        answer_legs.append(t1 - answered[i][k])
            n = len(trips)
            print(f"{agent.name}: {args.clients} clients at once, {n} requests: round trip median "
                  f"{statistics.median(trips) * 1000:.1f} ms, p99 {quantile(trips, 0.99) * 1000:.1f} ms "
                  "(one request per poll tick); answer leg median "
                  f"{ms(statistics.median(answer_legs)).strip()} ms, p99 "
                  f"{ms(quantile(answer_legs, 0.99)).strip()} ms; agent CPU "
                  f"{spent / n / 1e6:.4f} ms per request")
    finally:
        for s in servers:
            s.stop()
        for p in pbxs:
            p.stop()


if __name__ == "__main__":
    main()
