#!/usr/bin/python3
"""pam_acctoken through real PAM: pamtester, with services of the test's own
(libpam-wrapper points libpam at a folder of the test's, so that nothing of
the host's PAM is read or changed), over the index that acctoken-index
makes of a token file that acctoken-batch --key makes. Each answer with its status and its one syslog line, as
pam_wrapper traces pam_syslog: the line names the user and the reason, and
no phrase or token. Then the module under valgrind.

Usage: tests/pam/pam_test.py MODULE ACCTOKEN_BATCH ACCTOKEN_INDEX HOME_DOMAIN PAM_WRAPPER
                             PAM_SET_ITEMS
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

module, batch, index, domain, wrapper, set_items = sys.argv[1:7]
failures = 0


def fail(message):
    global failures
    failures += 1
    print(f"FAIL: {message}")


def make_tokens(path, accounts):
    """The index of the token file of accounts (identifier, phrase), as
    acctoken-batch --key writes it with the identifier as key; the tokens."""
    records = "".join(f"{i}\t{i}\t{p}\n" for i, p in accounts).encode()
    tokens = subprocess.run([batch, "--key"], input=records, capture_output=True,
                            check=True).stdout
    with open(path + ".tsv", "wb") as out:
        out.write(tokens)
    subprocess.run([index, path + ".tsv", path], check=True)
    return {line.split(b"\t")[1].decode() for line in tokens.splitlines()}


def pam(services, service, user, phrase, env=None, valgrind=None):
    """pamtester's authenticate: its status, and the module's log lines."""
    # libpam-wrapper's copies of the services go beside them, apart from
    # other tests'.
    run_env = {"PATH": os.environ["PATH"], "LD_PRELOAD": wrapper, "PAM_WRAPPER": "1",
               "PAM_WRAPPER_SERVICE_DIR": services, "PAM_WRAPPER_DEBUGLEVEL": "3",
               "PAM_WRAPPER_RUNTIME_DIR": os.path.dirname(services)}
    run_env.update(env or {})
    command = (valgrind or []) + ["pamtester", service, user, "authenticate"]
    done = subprocess.run(command, input=(phrase + "\n").encode(), capture_output=True,
                          env=run_env)
    err = (done.stdout + done.stderr).decode(errors="replace")
    lines = [m.group(1) for m in re.finditer(r"SYSLOG\(\d+\): (.*)", err)
             if "_pam_init_handlers" not in m.group(1)]
    return done.returncode, lines, err


def main():
    work = tempfile.mkdtemp(prefix="acctoken-pam-")
    try:
        services = os.path.join(work, "services")
        os.mkdir(services)
        tokens = os.path.join(work, "tokens.index")
        accounts = [("alice", "correct horse battery staple"), ("bob@other.example", "Tr0ub4dor&3")]
        secrets = make_tokens(tokens, accounts)
        secrets |= {p for _, p in accounts}

        def service(name, lines):
            with open(os.path.join(services, name), "w") as out:
                out.write("".join(line + "\n" for line in lines))

        auth = f"auth required {module} tokens={tokens} nodelay"
        service("acctoken", [auth, f"account required {module}"])
        service("first-pass", [f"auth required {set_items}", auth + " use_first_pass"])

        cases = [
            ("the right phrase", "acctoken", "alice", accounts[0][1], None, 0, None),
            ("a home identifier in other case", "acctoken", "Alice@" + domain, accounts[0][1],
             None, 0, None),
            ("another domain's account", "acctoken", "bob@other.example", "Tr0ub4dor&3", None,
             0, None),
            ("a wrong phrase", "acctoken", "alice", "correct horse", None, 7, "no match"),
            ("an unknown account", "acctoken", "carol", accounts[0][1], None, 7,
             "unknown account"),
            ("an empty phrase", "acctoken", "alice", "", None, 7, "empty phrase"),
            ("use_first_pass after another module", "first-pass", "alice", "not read",
             {"PAM_AUTHTOK": accounts[0][1]}, 0, None),
            ("use_first_pass, a wrong phrase before", "first-pass", "alice", "not read",
             {"PAM_AUTHTOK": "wrong"}, 7, "no match"),
        ]
        statuses = {0: "successfully authenticated", 7: "Authentication failure",
                    9: "Authentication service cannot retrieve authentication info"}
        logged = []
        for what, svc, user, phrase, env, status, reason in cases:
            code, lines, err = pam(services, svc, user, phrase, env)
            logged += lines
            if statuses[status] not in err:
                fail(f"{what}: not '{statuses[status]}': {err[-300:]}")
            expected = [] if reason is None else [f"authentication failure; user={user}: {reason}"]
            if lines != expected:
                fail(f"{what}: logged {lines}, not {expected}")

        # Token files that are not to be believed, or cannot be read.
        refusals = []
        link = os.path.join(work, "link.tsv")
        os.symlink(tokens, link)
        refusals.append(("a symbolic link", link, "a symbolic link"))
        os.chmod(tokens + ".tsv", 0o600)
        for mode, why in [(0o620, "writable by others than its owner"),
                          (0o602, "writable by others than its owner"),
                          (0o604, "readable by others")]:
            path = os.path.join(work, f"mode-{mode:o}.tsv")
            shutil.copy(tokens, path)
            os.chmod(path, mode)
            refusals.append((f"mode {mode:o}", path, why))
        if os.geteuid() == 0:  # only root gives a file away
            theirs = os.path.join(work, "theirs.index")
            shutil.copy(tokens, theirs)
            os.chmod(theirs, 0o600)
            os.chown(theirs, 65534, 65534)
            refusals.append(("another user's file", theirs,
                             "owned by neither root nor this process's user"))
        refusals.append(("a missing file", os.path.join(work, "none.tsv"),
                         "No such file or directory"))
        refusals.append(("a folder", services, "not a regular file"))
        refusals.append(("a token file, not its index", tokens + ".tsv",
                         "not an index made by acctoken-index"))
        cut = os.path.join(work, "cut.index")
        with open(tokens, "rb") as whole, open(cut, "wb") as out:
            out.write(whole.read()[:-1])
        os.chmod(cut, 0o600)
        refusals.append(("an index cut short", cut, "not an index made by acctoken-index"))
        for what, path, why in refusals:
            service("refused", [f"auth required {module} tokens={path} nodelay"])
            code, lines, err = pam(services, "refused", "alice", accounts[0][1])
            logged += lines
            if statuses[9] not in err:
                fail(f"{what}: not refused as unavailable: {err[-300:]}")
            expected = [f"authentication failure; user=alice: token file {path}: {why}"]
            if lines != expected:
                fail(f"{what}: logged {lines}, not {expected}")

        # No phrase or token in any line the module logged.
        for line in logged:
            for secret in secrets:
                if secret and secret in line:
                    fail(f"a phrase or token in the log: {line}")

        # The module under valgrind: no error, no leak of its own.
        code, lines, err = pam(services, "acctoken", "alice", accounts[0][1], valgrind=[
            "valgrind", "--error-exitcode=99", "--leak-check=full",
            "--errors-for-leak-kinds=definite", "--quiet"])
        if code != 0:
            fail(f"under valgrind: status {code}: {err[-2000:]}")
        if failures == 0:
            print(f"ok: pam_acctoken answers {len(cases)} logins and refuses {len(refusals)} "
                  "token files, each with its one log line, none naming a phrase or token; "
                  "valgrind finds no error")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failures else 0)


main()
