"""Throwaway database servers for the tests and benchmarks, each made as an
unprivileged user in a temporary folder, listening only on a unix socket
there, stopped and removed however the test ends.

PostgreSQL: a cluster made with initdb.

With a build folder, the server runs from a copy of the installed one whose
library and share folders hold the acctoken extension as
`cmake --install BUILD --component postgresql` puts it there, beside
links to everything the installed server has: CREATE EXTENSION acctoken
then works as on a machine where the extension was installed, without
touching the machine's own folders. (The server finds its share and
library folders relative to its own executable.)
"""
import glob
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time


def server_bin():
    versions = sorted(glob.glob("/usr/lib/postgresql/*/bin/pg_ctl"))
    if not versions:
        sys.exit("cannot start PostgreSQL: no /usr/lib/postgresql/*/bin/pg_ctl "
                 "(Debian's postgresql package)")
    return os.path.dirname(versions[-1])


class PostgreSQL:
    """A cluster of its own in a temporary folder, run by an unprivileged user."""

    def __init__(self, build=None, pg_config=None):
        self.bin = server_bin()
        if pg_config:
            self.bin = subprocess.run([pg_config, "--bindir"], capture_output=True,
                                      check=True).stdout.decode().strip()
        self.folder = tempfile.mkdtemp(prefix="acctoken-pg-")
        os.chmod(self.folder, 0o755)
        self.data = os.path.join(self.folder, "data")
        self.postgres = os.path.join(self.bin, "postgres")
        if build is not None:
            self.postgres = self.install_extension(build)
        self.user = []
        if os.geteuid() == 0:  # initdb refuses to run as root
            nobody = pwd.getpwnam("nobody")
            os.chown(self.folder, nobody.pw_uid, nobody.pw_gid)
            self.user = ["runuser", "-u", "nobody", "--"]
        self.started = False

    def install_extension(self, build):
        """A server of its own under folder/root: returns its executable."""
        root = os.path.join(self.folder, "root")
        done = subprocess.run(["cmake", "--install", build, "--component", "postgresql"],
                              env=dict(os.environ, DESTDIR=root), capture_output=True)
        if done.returncode != 0:
            sys.exit("cmake --install --component postgresql failed:\n"
                     + done.stdout.decode() + done.stderr.decode())
        pg_config = os.path.join(self.bin, "pg_config")
        dirs = {}
        for item in ("bindir", "pkglibdir", "sharedir"):
            dirs[item] = subprocess.run([pg_config, "--" + item], capture_output=True,
                                        check=True).stdout.decode().strip()
        # Everything the installed server has, beside what was just installed.
        for item in ("pkglibdir", "sharedir"):
            self.link_beside(dirs[item], root + dirs[item])
        bindir = root + dirs["bindir"]
        os.makedirs(bindir, exist_ok=True)
        shutil.copy2(os.path.join(dirs["bindir"], "postgres"), bindir)
        for path, folders, _ in os.walk(root):
            for name in folders:
                os.chmod(os.path.join(path, name), 0o755)
        os.chmod(root, 0o755)
        return os.path.join(bindir, "postgres")

    def link_beside(self, source, target):
        """Links each entry of source into target, where target has none."""
        os.makedirs(target, exist_ok=True)
        for name in os.listdir(source):
            there = os.path.join(target, name)
            if os.path.isdir(os.path.join(source, name)) and not os.path.islink(
                    os.path.join(source, name)) and os.path.isdir(there):
                self.link_beside(os.path.join(source, name), there)
            elif not os.path.lexists(there):
                os.symlink(os.path.join(source, name), there)

    def server(self, *args):
        return subprocess.run(self.user + list(args), capture_output=True, cwd=self.folder)

    def start(self, *settings):
        options = f"-k {self.folder} -c listen_addresses=''"
        for setting in settings:
            options += f" -c {setting}"
        steps = [
            [os.path.join(self.bin, "initdb"), "-D", self.data, "-U", "acctoken",
             "--auth=trust", "--encoding=UTF8", "--no-locale"],
            [os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-p", self.postgres, "-w",
             "-l", os.path.join(self.folder, "log"), "-o", options, "start"],
        ]
        for step in steps:
            done = self.server(*step)
            if done.returncode != 0:
                log = os.path.join(self.folder, "log")
                detail = open(log).read() if os.path.exists(log) else ""
                sys.exit(f"cannot start PostgreSQL: {os.path.basename(step[0])} failed:\n"
                         + done.stdout.decode() + done.stderr.decode() + detail)
        self.started = True

    def stop(self):
        if self.started:
            self.server(os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-m", "immediate",
                        "stop")
        shutil.rmtree(self.folder, ignore_errors=True)

    def env(self, base):
        return dict(base, PGHOST=self.folder, PGUSER="acctoken", PGDATABASE="postgres")

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.stop()


class MariaDB:
    """A server of its own: mariadb-install-db into a temporary folder, then
    mariadbd with networking off, its socket in that folder, and plugin_dir
    the build's mariadb/ folder, where acctoken_udf.so is."""

    def __init__(self, build):
        self.folder = tempfile.mkdtemp(prefix="acctoken-mariadb-")
        os.chmod(self.folder, 0o755)
        self.data = os.path.join(self.folder, "data")
        self.socket = os.path.join(self.folder, "socket")
        self.plugins = os.path.join(build, "mariadb")
        self.user = pwd.getpwuid(os.geteuid()).pw_name
        self.process = None

    def start(self):
        # As root, the server runs as nobody; the client is root by its socket.
        run_as = ["--user=nobody"] if os.geteuid() == 0 else []
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(self.folder, nobody.pw_uid, nobody.pw_gid)
        done = subprocess.run(["mariadb-install-db", "--no-defaults", f"--datadir={self.data}",
                               "--auth-root-authentication-method=socket", "--skip-test-db"]
                              + run_as, capture_output=True)
        if done.returncode != 0:
            sys.exit("cannot start MariaDB: mariadb-install-db failed:\n"
                     + done.stdout.decode() + done.stderr.decode())
        log = os.path.join(self.folder, "log")
        self.process = subprocess.Popen(
            ["mariadbd", "--no-defaults", f"--datadir={self.data}", f"--socket={self.socket}",
             "--skip-networking", f"--plugin-dir={self.plugins}", f"--log-error={log}",
             f"--pid-file={os.path.join(self.folder, 'pid')}"] + run_as,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(300):
            if self.process.poll() is not None:
                break
            if subprocess.run(self.client("-e", "SELECT 1"), capture_output=True).returncode == 0:
                return
            time.sleep(0.1)
        detail = open(log).read() if os.path.exists(log) else ""
        self.stop()
        sys.exit("cannot start MariaDB: mariadbd did not answer:\n" + detail)

    def client(self, *args, user=None):
        """The mariadb client's command, as the administrator or as user."""
        user = user or ("root" if os.geteuid() == 0 else self.user)
        return ["mariadb", "--no-defaults", f"--socket={self.socket}", f"--user={user}",
                "--batch", "--raw", "--skip-column-names"] + list(args)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.stop()
