#!/usr/bin/python3
"""pam_acctoken under a real Dovecot: Debian's dovecot-imapd, run from a
configuration in a temporary folder (its base_dir, state_dir and log there),
listening on 127.0.0.1 at a free port, its passdb pam with a service of the
test's own (libpam-wrapper, preloaded into the auth worker through
import_environment), so that nothing of the host's PAM or Dovecot is read
or changed. IMAP LOGIN with the right phrase is OK, a wrong one and an
unknown account NO; 20 clients at once, 200 logins, every answer right;
the index rebuilt while they run, after which a new account logs in and no
login failed for it; the server's log holds no phrase or token. Dovecot is
stopped, and its folder removed, however the test ends.

Usage: tests/pam/dovecot_test.py MODULE ACCTOKEN_BATCH ACCTOKEN_INDEX PAM_WRAPPER
"""
import concurrent.futures
import imaplib
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

module, batch, index, wrapper = sys.argv[1:5]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_index(work, accounts):
    records = "".join(f"{i}\t{i}\t{p}\n" for i, p in accounts).encode()
    tokens = subprocess.run([batch, "--key"], input=records, capture_output=True,
                            check=True).stdout
    path = os.path.join(work, "tokens.tsv")
    with open(path, "wb") as out:
        out.write(tokens)
    subprocess.run([index, path, os.path.join(work, "tokens.index")], check=True)
    return {line.split(b"\t")[1] for line in tokens.splitlines()}


def login(port, user, phrase, client=[0]):
    """True for OK, False for NO. Each login comes, as a trusted proxy says
    it, from an address of its own: Dovecot's penalty for failures from one
    address would otherwise slow the test down to seconds a login."""
    client[0] += 1
    origin = f"10.{client[0] // 65536 % 256}.{client[0] // 256 % 256}.{client[0] % 256}"
    with imaplib.IMAP4("127.0.0.1", port, timeout=30) as imap:
        imap.xatom("ID", f'("x-originating-ip" "{origin}")')
        try:
            imap.login(user, phrase)
        except imaplib.IMAP4.error:
            return False
        imap.logout()
        return True


def main():
    # Ended from outside, the test still stops Dovecot and removes its folder.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("ended by SIGTERM"))
    if shutil.which("dovecot") is None:
        sys.exit("dovecot is not installed (dovecot-imapd)")
    if os.geteuid() != 0:
        print("skipped: Dovecot's master and its auth worker run as root")
        sys.exit(77)
    work = tempfile.mkdtemp(prefix="acctoken-dovecot-")
    os.chmod(work, 0o755)
    master = None
    try:
        nobody = pwd.getpwnam("nobody")
        mail = os.path.join(work, "mail")
        os.mkdir(mail)
        os.chown(mail, nobody.pw_uid, nobody.pw_gid)
        services = os.path.join(work, "pam")
        os.mkdir(services)
        # libpam-wrapper's copies of the services, apart from other tests'.
        os.mkdir(os.path.join(work, "pam-runtime"))
        accounts = [(f"user{n}", f"phrase number {n}") for n in range(50)]
        secrets = make_index(work, accounts) | {p.encode() for _, p in accounts}
        with open(os.path.join(services, "acctoken-dovecot"), "w") as out:
            out.write(f"auth required {module} tokens={work}/tokens.index nodelay\n"
                      f"account required {module}\naccount optional pam_permit.so\n")
        port = free_port()
        auth = "/usr/lib/dovecot/auth"  # where Debian's dovecot-core has its programs
        if not os.access(auth, os.X_OK):
            sys.exit(f"no {auth}")
        conf = os.path.join(work, "dovecot.conf")
        with open(conf, "w") as out:
            out.write(f"""base_dir = {work}/run
state_dir = {work}/state
instance_name = acctoken-test-{os.getpid()}
log_path = {work}/dovecot.log
protocols = imap
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login
auth_failure_delay = 0
# No penalty for the test's many failures from one address.
login_trusted_networks = 127.0.0.1/32
auth_cache_size = 0
# One auth worker, which the auth process queues its requests for: the
# worker's service allows one process (below).
auth_worker_max_count = 1
first_valid_uid = 1
mail_location = maildir:{mail}/%u
import_environment = TZ
service imap-login {{
  inet_listener imap {{
    address = 127.0.0.1
    port = {port}
  }}
  inet_listener imaps {{
    port = 0
  }}
}}
service anvil {{
  chroot =
}}
# libpam-wrapper in the auth worker alone, which calls PAM, with the test's
# services; one worker, so that one copy of them is made.
service auth-worker {{
  executable = /usr/bin/env LD_PRELOAD={wrapper} PAM_WRAPPER=1 PAM_WRAPPER_SERVICE_DIR={services} PAM_WRAPPER_RUNTIME_DIR={work}/pam-runtime {auth} -w
  process_limit = 1
}}
passdb {{
  driver = pam
  args = acctoken-dovecot
}}
userdb {{
  driver = static
  args = uid={nobody.pw_uid} gid={nobody.pw_gid} home={mail}/%u
}}
""")
        env = {"PATH": os.environ["PATH"]}
        master = subprocess.Popen(["dovecot", "-F", "-c", conf], env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if master.poll() is not None:
                    sys.exit("dovecot ended: " + master.stdout.read().decode(errors="replace"))
                time.sleep(0.05)
        else:
            sys.exit("dovecot does not listen")

        failures = []
        cases = [("the right phrase", "user1", "phrase number 1", True),
                 ("a wrong phrase", "user1", "phrase number 2", False),
                 ("an unknown account", "nobody-here", "phrase number 1", False)]
        for what, user, phrase, ok in cases:
            if login(port, user, phrase) != ok:
                failures.append(what)

        # 20 clients, 200 logins, the index rebuilt with one account more
        # halfway through.
        attempts = [(f"user{n % 50}", f"phrase number {n % 50}" if n % 3 else "wrong", n % 3 != 0)
                    for n in range(200)]
        with concurrent.futures.ThreadPoolExecutor(20) as pool:
            results = [pool.submit(login, port, u, p) for u, p, _ in attempts[:100]]
            secrets |= make_index(work, accounts + [("newcomer", "a new phrase")])
            secrets.add(b"a new phrase")
            results += [pool.submit(login, port, u, p) for u, p, _ in attempts[100:]]
            answers = [r.result() for r in results]
        wrong = sum(1 for a, (_, _, ok) in zip(answers, attempts) if a != ok)
        if wrong:
            failures.append(f"{wrong} of 200 logins at once answered wrong")
        if not login(port, "newcomer", "a new phrase"):
            failures.append("the rebuilt index's new account")

        log = open(os.path.join(work, "dovecot.log"), "rb").read()
        leaked = [s for s in secrets if s and s in log]
        if leaked:
            failures.append(f"{len(leaked)} phrases or tokens in the server's log")
        if b"pam" not in log.lower() and b"auth" not in log:
            failures.append("the server's log is empty")
        if failures:
            print("FAIL: " + "; ".join(failures))
            print(log.decode(errors="replace")[-3000:])
            sys.exit(1)
        print("ok: Dovecot through pam_acctoken: OK for the right phrase, NO for a wrong one and "
              "an unknown account; 200 logins by 20 clients right, the index rebuilt meanwhile; "
              "no phrase or token in its log")
    finally:
        if master is not None and master.poll() is None:
            master.send_signal(signal.SIGTERM)
            try:
                master.wait(timeout=20)
            except subprocess.TimeoutExpired:
                master.kill()
                master.wait()
        shutil.rmtree(work, ignore_errors=True)


main()
