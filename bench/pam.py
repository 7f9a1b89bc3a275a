#!/usr/bin/python3
"""A login through pam_acctoken against an index of 10 accounts and one of
1,000,000, each made once by acctoken-index: the seconds of pamtester's
authenticate (a process, libpam and the module, as a login service would
run them; libpam-wrapper gives it the benchmark's own service), the right
phrase and an unknown account, interleaved, repetition after repetition.

Usage: bench/pam.py MODULE ACCTOKEN_INDEX [--logins N]
  (for example build/ci-databases/pam/pam_acctoken.so
   build/ci-databases/verify/acctoken-index; default 200 logins each)
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from measure import cpu, cpu_line



def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("module")
    parser.add_argument("index")
    parser.add_argument("--logins", type=int, default=200)
    args = parser.parse_args()
    module = os.path.abspath(args.module)  # PAM takes a relative path as one in its own folder
    multiarch = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], capture_output=True,
                               text=True, check=True).stdout.strip()
    wrapper = f"/usr/lib/{multiarch}/libpam_wrapper.so"
    print(cpu_line(cpu()))
    work = tempfile.mkdtemp(prefix="acctoken-pam-bench-")
    try:
        services = os.path.join(work, "services")
        os.mkdir(services)
        # The right phrase's token for alice, the others any token: the
        # lookup reads the same entries whatever they hold.
        def token(identifier, phrase):
            hexa = hashlib.md5((phrase + identifier).encode()).hexdigest()
            return "".join(f"{ord(c):02x}" for c in hexa)
        for size in (10, 1_000_000):
            lines = [f"alice\t{token('alice', 'the right phrase')}\n"]
            filler = "0" * 64
            lines += [f"user{n}\t{filler}\n" for n in range(size - 1)]
            with open(os.path.join(work, f"{size}.tsv"), "w") as out:
                out.writelines(lines)
            subprocess.run([args.index, os.path.join(work, f"{size}.tsv"),
                            os.path.join(work, f"{size}.index")], check=True)
            with open(os.path.join(services, f"bench{size}"), "w") as out:
                out.write(f"auth required {module} tokens={work}/{size}.index nodelay\n")
        env = {"PATH": os.environ["PATH"], "LD_PRELOAD": wrapper, "PAM_WRAPPER": "1",
               "PAM_WRAPPER_SERVICE_DIR": services, "PAM_WRAPPER_RUNTIME_DIR": work}
        # Before timing, the answers: the right phrase logs in, the unknown
        # account does not.
        for size in (10, 1_000_000):
            for who, status in (("alice", 0), ("nobody", 1)):
                done = subprocess.run(["pamtester", f"bench{size}", who, "authenticate"],
                                      input=b"the right phrase\n", capture_output=True, env=env)
                if done.returncode != status:
                    sys.exit(f"{who} against {size} accounts: status {done.returncode}: "
                             + done.stdout.decode() + done.stderr.decode()[-500:])
        seconds = {(size, who): [] for size in (10, 1_000_000) for who in ("alice", "nobody")}
        for _ in range(args.logins):
            for size in (10, 1_000_000):
                for who in ("alice", "nobody"):
                    begin = time.perf_counter()
                    subprocess.run(["pamtester", f"bench{size}", who, "authenticate"],
                                   input=b"the right phrase\n", capture_output=True, env=env)
                    seconds[(size, who)].append(time.perf_counter() - begin)
        for (size, who), runs in seconds.items():
            print(f"{size:>9,} accounts, {'the right phrase' if who == 'alice' else 'an unknown account':18}: "
                  f"{statistics.median(runs) * 1000:.2f} ms median "
                  f"({min(runs) * 1000:.2f}-{max(runs) * 1000:.2f}), {args.logins} logins")
        for who in ("alice", "nobody"):
            ratio = statistics.median(seconds[(1_000_000, who)]) / statistics.median(seconds[(10, who)])
            print(f"1,000,000 / 10 accounts, {'right phrase' if who == 'alice' else 'unknown account'}: "
                  f"{ratio:.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
