#!/usr/bin/env python3
"""Password guesses against the RTSP server of the real program (headless,
among one emulated camera, with an account, on loopback), as a stranger
would make them: digest authentication over one connection, a guess per
request, as fast as the server answers.

    bench/rtsp/guesses.py BUILD [--seconds S] [--samples N]

Says:
- guesses a second from one peer over S seconds, how many of them the
  server answered, and whether the right password still logs in from that
  peer afterwards (it must not, once the peer is past the limit);
- the median time to the answer of a wrong guess for an existing user name
  and for an unknown one, N of each, alternating, each peer making at most
  10 of each (below the limit, so every one is checked): the difference is
  what the answer tells of which names exist.
"""
import argparse
import hashlib
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import time

USER, PASSWORD = "viewer", "a long passphrase"


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


class Connection:
    def __init__(self, port, source):
        self.port = port
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5, source_address=(source, 0))
        self.cseq = 0
        self.nonce = self.realm = None

    def request(self, user=None, password=None):
        url = f"rtsp://127.0.0.1:{self.port}/camera1/raw"
        self.cseq += 1
        text = f"DESCRIBE {url} RTSP/1.0\r\nCSeq: {self.cseq}\r\nAccept: application/sdp\r\n"
        if user and self.nonce:
            response = md5(f"{md5(f'{user}:{self.realm}:{password}')}:{self.nonce}:{md5(f'DESCRIBE:{url}')}")
            text += (f'Authorization: Digest username="{user}", realm="{self.realm}", nonce="{self.nonce}", '
                     f'uri="{url}", response="{response}"\r\n')
        self.sock.sendall((text + "\r\n").encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            answer += chunk
        head = answer.split(b"\r\n\r\n")[0].decode()
        length = re.search(r"Content-Length: *(\d+)", head)
        rest = answer.split(b"\r\n\r\n", 1)[1]
        while length and len(rest) < int(length.group(1)):
            rest += self.sock.recv(65536)
        challenge = re.search(r'WWW-Authenticate: Digest realm="([^"]*)", nonce="([^"]*)"', head)
        if challenge:
            self.realm, self.nonce = challenge.groups()
        return int(head.split()[1])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("--seconds", type=float, default=5)
    p.add_argument("--samples", type=int, default=4000)
    a = p.parse_args()
    build = os.path.abspath(a.build)
    work = tempfile.mkdtemp(prefix="eyeshare-guesses-")
    os.makedirs(f"{work}/data")
    with open(f"{work}/data/settings.xml", "w") as f:
        f.write("<CAMWIDTH>320</CAMWIDTH><CAMHEIGHT>240</CAMHEIGHT><RECIEVEPORT>0</RECIEVEPORT><SENDPORT>0</SENDPORT>\n")
    credentials = f"{work}/credentials"
    with open(credentials, "w") as f:
        f.write(f"{USER}:{PASSWORD}\n")
    os.chmod(credentials, 0o600)
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    log = open(f"{work}/program.log", "w")
    program = subprocess.Popen([f"{build}/bin/pseye-emulator", "--cameras", "1", "--", f"{build}/bin/eyeshare",
                                "--headless", "--data", f"{work}/data", "--rtsp", f"127.0.0.1:{port}",
                                "--credentials", credentials], stdout=log, stderr=subprocess.STDOUT)
    try:
        deadline = time.time() + 30
        while "RTSP: Camera 1" not in open(f"{work}/program.log").read():
            if time.time() > deadline or program.poll() is not None:
                sys.exit("the program did not open its RTSP server")
            time.sleep(0.1)

        # Guesses from one peer, as fast as they are answered.
        c = Connection(port, "127.0.0.2")
        c.request()
        answered = 0
        begin = time.perf_counter()
        while time.perf_counter() - begin < a.seconds:
            if c.request(USER, f"guess{answered}") == 401:
                answered += 1
        rate = answered / (time.perf_counter() - begin)
        right = Connection(port, "127.0.0.2")
        right.request()
        after = right.request(USER, PASSWORD)
        print(f"guesses from one peer: {rate:.0f} a second answered 401; "
              f"the right password from that peer afterwards: {after}")

        # Answer times, known against unknown names, below each peer's limit.
        times = {USER: [], "nobody": []}
        peer = 0
        while len(times["nobody"]) < a.samples:
            peer += 1
            c = Connection(port, f"127.1.{peer // 250}.{peer % 250 + 1}")
            c.request()
            for i in range(10):
                # Either first in turn: the first of a pair may be slower.
                for name in (USER, "nobody") if i % 2 else ("nobody", USER):
                    start = time.perf_counter_ns()
                    c.request(name, f"wrong{i}")
                    times[name].append(time.perf_counter_ns() - start)
        known, unknown = statistics.median(times[USER]), statistics.median(times["nobody"])
        print(f"median answer to a wrong guess: existing name {known / 1000:.2f} us, unknown name "
              f"{unknown / 1000:.2f} us, difference {(known - unknown) / 1000:+.2f} us ({len(times[USER])} each)")
    finally:
        program.terminate()
        program.wait(timeout=20)


if __name__ == "__main__":
    main()
