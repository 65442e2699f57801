"""A network share on this machine for the share tests: one folder served
over SFTP by sshd on 127.0.0.1 and mounted twice with sshfs, as two
workstations would (one mount with caching off, one with the client's
default caches); the same over SMB, served by smbd and mounted twice
through gvfs-fuse; and through smbnetfs, which ignores O_EXCL.

Everything lives under one temporary folder. Every process is started in
the foreground and stopped by its own process id, and every mount is
unmounted, whatever happened (stop())."""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

QUIET = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
             stderr=subprocess.DEVNULL)

SSH_TOOLS = ["sshd", "sshfs", "ssh-keygen", "fusermount3", "unshare"]
SMB_TOOLS = ["smbd", "smbpasswd", "dbus-daemon", "gio"]
GVFSD = "/usr/libexec/gvfsd"
GVFSD_FUSE = "/usr/libexec/gvfsd-fuse"


def why_not_available(tools):
    """None when the share can be had here, else one line saying why."""
    if os.geteuid() != 0:
        return "the share harness runs as root"
    if not os.path.exists("/dev/fuse"):
        return "no FUSE here (/dev/fuse is missing)"
    found = lambda t: shutil.which(t) or shutil.which(t, path="/usr/sbin")
    missing = [t for t in tools if not found(t)]
    if missing:
        return "not installed: " + ", ".join(missing)
    return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(check, seconds=30, what="the share"):
    """Waits until `check()` is true, at most `seconds` (generous: a loaded
    machine starts servers slowly), and fails naming `what`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.05)
    raise RuntimeError("waited %d s for %s" % (seconds, what))


def mounted(path):
    with open("/proc/mounts") as mounts:
        return any(line.split()[1] == path for line in mounts)


def bus_has_owner(environment, name):
    asked = subprocess.run(
        ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
         "--object-path", "/org/freedesktop/DBus", "--method",
         "org.freedesktop.DBus.NameHasOwner", name],
        env=environment, capture_output=True, text=True, timeout=30)
    return asked.returncode == 0 and "true" in asked.stdout


def settled_names(folder, seconds=30):
    """The names in `folder` once no FUSE client keeps a file there that was
    deleted while it still had it open (".fuse_hidden..."): the client
    renames such a file and removes it when the last close reaches it,
    which on a loaded machine can come after the program has ended. Waits
    at most `seconds`, then gives the names as they are."""
    deadline = time.monotonic() + seconds
    while True:
        names = sorted(os.listdir(folder))
        hidden = [n for n in names if n.startswith(".fuse_hidden")]
        if not hidden or time.monotonic() > deadline:
            return names
        time.sleep(0.05)


def answers(folder):
    """True when a look at the folder gets an answer (a FUSE client whose
    connection is down fails it with EIO)."""
    try:
        os.listdir(folder)
        return True
    except OSError:
        return False


def stop_process(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def all_ids():
    return [int(entry) for entry in os.listdir("/proc") if entry.isdigit()]


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return None


def group_ids(leader):
    """The processes of the process group that `leader` leads (sshfs starts
    its ssh in a child that leaves it, so it is not its child)."""
    members = []
    for pid in all_ids():
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == leader:
            members.append(pid)
    return members


def socket_inodes(pid):
    inodes = set()
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    except OSError:
        pass
    return inodes


def tcp_sockets():
    """inode: (local port, remote port) of every IPv4 TCP socket."""
    sockets = {}
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            local = int(fields[1].split(":")[1], 16)
            remote = int(fields[2].split(":")[1], 16)
            sockets[fields[9]] = (local, remote)
    return sockets


def local_ports(pid):
    sockets = tcp_sockets()
    return {sockets[i][0] for i in socket_inodes(pid) if i in sockets}


def peer_ports(pid):
    sockets = tcp_sockets()
    return {sockets[i][1] for i in socket_inodes(pid) if i in sockets}


class Share:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="dbfseal-share-")
        os.chmod(self.root, 0o755)
        self.processes = []  # (name, Popen), stopped last first
        self.mounts = []
        self.logs = []

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def start(self, name, command, **options):
        log = open(self.path(name + ".log"), "wb")
        self.logs.append(log)
        options.setdefault("stdout", log)
        options.setdefault("stderr", subprocess.STDOUT)
        options.setdefault("stdin", subprocess.DEVNULL)
        # A session of its own: smbd signals its whole process group when
        # it stops, which must not reach the tests.
        options.setdefault("start_new_session", True)
        process = subprocess.Popen(command, **options)
        self.processes.append((name, process))
        return process

    # ---- SFTP
    def serve_sftp(self):
        ssh = self.path("ssh")
        served = self.path("sftp")
        os.mkdir(ssh, 0o700)
        os.mkdir(served)
        os.chmod(served, 0o777)
        for key in ["host", "client"]:
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "",
                            "-f", os.path.join(ssh, key)], check=True, **QUIET)
        shutil.copy(os.path.join(ssh, "client.pub"),
                    os.path.join(ssh, "authorized_keys"))
        port = free_port()
        with open(os.path.join(ssh, "sshd_config"), "w") as f:
            f.write("\n".join([
                "ListenAddress 127.0.0.1", "Port %d" % port,
                "HostKey " + os.path.join(ssh, "host"),
                "PidFile none",
                "AuthorizedKeysFile " + os.path.join(ssh, "authorized_keys"),
                "PermitRootLogin prohibit-password",
                "PasswordAuthentication no", "KbdInteractiveAuthentication no",
                "UsePAM no", "StrictModes no",
                "Subsystem sftp internal-sftp", ""]))
        with open(os.path.join(ssh, "ssh_config"), "w") as f:
            f.write("\n".join([
                "Host share", "  HostName 127.0.0.1", "  Port %d" % port,
                "  User root",
                "  IdentityFile " + os.path.join(ssh, "client"),
                "  IdentitiesOnly yes",
                "  UserKnownHostsFile " + os.path.join(ssh, "known_hosts"),
                "  StrictHostKeyChecking accept-new", ""]))
        # sshd insists on /run/sshd: give it one in a mount namespace of its
        # own. unshare and sh exec in turn, so the id is sshd's.
        sshd = shutil.which("sshd") or "/usr/sbin/sshd"
        self.start("sshd", [
            "unshare", "-m", "--propagation", "private", "sh", "-c",
            "mount -t tmpfs -o mode=755 tmpfs /run && mkdir -m 755 "
            "/run/sshd && exec %s -D -e -f %s" %
            (sshd, os.path.join(ssh, "sshd_config"))])
        wait_until(lambda: self.port_open(port), what="sshd")
        return served

    @staticmethod
    def port_open(port):
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", port)) == 0

    def mount_sftp(self, name, caching):
        """Mounts the SFTP folder at a new folder `name`; without caching,
        every look goes to the server."""
        mount = self.path(name)
        os.mkdir(mount)
        self.sftp_caching = getattr(self, "sftp_caching", {})
        self.sftp_caching[name] = caching
        self.start_sshfs(name, mount, caching)
        self.mounts.append(mount)
        return mount

    def start_sshfs(self, name, mount, caching):
        options = "reconnect"
        if not caching:
            options += (",dir_cache=no,entry_timeout=0,attr_timeout=0,"
                        "negative_timeout=0")
        self.start("sshfs-" + name, [
            "sshfs", "-f", "-F", self.path("ssh", "ssh_config"),
            "share:" + self.path("sftp"), mount, "-o", options])
        wait_until(lambda: mounted(mount), what="sshfs at " + mount)
        wait_until(lambda: answers(mount), seconds=30,
                   what="sshfs at %s to answer a look" % mount)

    def sshfs_process(self, name):
        """The running sshfs of the mount `name` (the latest started)."""
        return [process for label, process in self.processes
                if label == "sshfs-" + name][-1]

    def reconnected(self, name, seconds=30):
        """Waits, at most `seconds`, until the sshfs mount `name` answers a
        look again after a dropped connection (sshfs answers the first
        requests after a drop with EIO and reconnects on a later one, as
        soon as the machine's load lets it), and mounts it anew if it never
        does. Returns how it came back: "answered" or "remounted"."""
        mount = self.path(name)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if answers(mount):
                return "answered"
            time.sleep(0.05)
        client = self.sshfs_process(name)
        subprocess.run(["fusermount3", "-uz", mount], **QUIET)
        stop_process(client)
        self.start_sshfs(name, mount, self.sftp_caching[name])
        return "remounted"

    def connection_ids(self, name):
        """The sshd processes that serve the connection of the sshfs mount
        `name`: those that hold the socket whose peer is that mount's ssh
        client. Killing them by their ids drops the connection: the client
        fails what was under way and reconnects on its next request."""
        client = self.sshfs_process(name)
        ports = {port for pid in group_ids(client.pid)
                 for port in local_ports(pid)}
        return [pid for pid in all_ids()
                if process_name(pid) == "sshd" and peer_ports(pid) & ports]

    # ---- SMB
    def serve_smb(self):
        srv = self.path("smb")
        served = self.path("smbshare")
        for sub in ["run", "lock", "state", "cache", "private", "log",
                    "ncalrpc"]:
            os.makedirs(os.path.join(srv, sub))
        os.mkdir(served)
        os.chmod(served, 0o777)
        self.smb_port = free_port()
        conf = os.path.join(srv, "smb.conf")
        with open(conf, "w") as f:
            f.write("""[global]
   netbios name = DBFSEALTEST
   server role = standalone server
   interfaces = 127.0.0.1
   bind interfaces only = yes
   smb ports = %(port)d
   disable netbios = yes
   server min protocol = SMB2_10
   passdb backend = tdbsam:%(srv)s/private/passdb.tdb
   load printers = no
   printcap name = /dev/null
   disable spoolss = yes
   rpc start on demand helpers = no
   pid directory = %(srv)s/run
   lock directory = %(srv)s/lock
   state directory = %(srv)s/state
   cache directory = %(srv)s/cache
   private dir = %(srv)s/private
   ncalrpc dir = %(srv)s/ncalrpc
   binddns dir = %(srv)s/private
   log file = %(srv)s/log/log.%%m
[share]
   path = %(share)s
   read only = no
   force user = root
   create mask = 0666
   directory mask = 0777
""" % dict(port=self.smb_port, srv=srv, share=served))
        self.smb_password = os.urandom(9).hex()
        subprocess.run(["smbpasswd", "-c", conf, "-s", "-a", "root"],
                       input=("%s\n%s\n" % (self.smb_password,
                                            self.smb_password)).encode(),
                       check=True, stdout=subprocess.DEVNULL)
        smbd = shutil.which("smbd") or "/usr/sbin/smbd"
        self.start("smbd", [smbd, "--foreground", "--no-process-group",
                            "-s", conf])
        wait_until(lambda: self.port_open(self.smb_port), what="smbd")
        return served

    def mount_gvfs(self, name):
        """A gvfs stack of its own (session bus, gvfsd, gvfsd-fuse) with the
        SMB share mounted; returns the share's folder in its FUSE tree."""
        home = self.path("gvfs-" + name)
        run = os.path.join(home, "run")
        fuse = os.path.join(home, "fuse")
        os.makedirs(run, 0o700)
        os.makedirs(fuse)
        bus = os.path.join(home, "bus")
        environment = dict(
            os.environ, HOME=home, XDG_RUNTIME_DIR=run,
            DBUS_SESSION_BUS_ADDRESS="unix:path=" + bus,
            GVFS_REMOTE_VOLUME_MONITOR_IGNORE="1")
        self.start("dbus-" + name, [
            "dbus-daemon", "--session", "--nofork",
            "--address=unix:path=" + bus], env=environment)
        wait_until(lambda: os.path.exists(bus), what="the session bus")
        self.start("gvfsd-" + name, [GVFSD, "--no-fuse"], env=environment)
        # gvfsd-fuse asks the daemon for its mounts: it must be on the bus.
        wait_until(lambda: bus_has_owner(environment, "org.gtk.vfs.Daemon"),
                   what="gvfsd on the session bus")
        self.start("gvfsd-fuse-" + name, [GVFSD_FUSE, fuse, "-f"],
                   env=environment)
        self.mounts.append(fuse)
        wait_until(lambda: mounted(fuse), what="gvfsd-fuse")
        location = "smb://127.0.0.1:%d/share" % self.smb_port
        subprocess.run(["gio", "mount", location],
                       input=("root\nWORKGROUP\n%s\n" %
                              self.smb_password).encode(),
                       env=environment, timeout=60, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        folder = os.path.join(
            fuse, "smb-share:port=%d,server=127.0.0.1,share=share" %
            self.smb_port)
        wait_until(lambda: os.path.isdir(folder), what="the SMB mount")
        self.gvfs_environments = getattr(self, "gvfs_environments", [])
        self.gvfs_environments.append((environment, location))
        return self.without_colon(name, folder)

    def without_colon(self, name, folder):
        """A path to `folder` with no colon in it. A table path with a colon
        has its flag path start at the character before the last colon
        (where a drive letter stands on Windows), so such a mount is reached
        through a symbolic link, as a user would."""
        link = self.path("share-" + name)
        os.symlink(folder, link)
        return link

    def mount_smbnetfs(self, name):
        home = self.path("smbnetfs-" + name)
        config = os.path.join(home, ".smb")
        mount = os.path.join(home, "mnt")
        os.makedirs(config)
        os.makedirs(mount)
        with open(os.path.join(config, "smb.conf"), "w") as f:
            f.write("[global]\n   client min protocol = SMB2_10\n"
                    "   disable netbios = yes\n")
        settings = os.path.join(config, "smbnetfs.conf")
        with open(os.open(settings, os.O_WRONLY | os.O_CREAT, 0o600),
                  "w") as f:
            f.write('smb_query_browsers "false"\nuse_libsecret "false"\n'
                    'auth "root" "%s"\n' % self.smb_password)
        self.start("smbnetfs-" + name, [
            "smbnetfs", mount, "-f", "-o",
            "config=%s,entry_timeout=0,attr_timeout=0,negative_timeout=0" %
            settings], env=dict(os.environ, HOME=home))
        self.mounts.append(mount)
        wait_until(lambda: mounted(mount), what="smbnetfs")
        folder = os.path.join(mount, "127.0.0.1:%d" % self.smb_port, "share")
        wait_until(lambda: os.path.isdir(folder), seconds=30,
                   what="the smbnetfs share")
        return self.without_colon("smbnetfs-" + name, folder)

    # ---- the end
    def stop_bus_children(self):
        """Stops what the gvfs daemons started on our session buses (the
        SMB backends): each carries its bus's address in its environment."""
        buses = {("DBUS_SESSION_BUS_ADDRESS=" +
                  environment["DBUS_SESSION_BUS_ADDRESS"]).encode()
                 for environment, _ in getattr(self, "gvfs_environments", [])}
        if not buses:
            return
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    variables = set(f.read().split(b"\0"))
            except OSError:
                continue
            if variables & buses:
                try:
                    os.kill(int(entry), signal.SIGTERM)
                except OSError:
                    pass

    def stop(self):
        for environment, location in getattr(self, "gvfs_environments", []):
            subprocess.run(["gio", "mount", "-u", location], env=environment,
                           timeout=20, **QUIET)
        for mount in reversed(self.mounts):
            if mounted(mount):
                subprocess.run(["fusermount3", "-u", mount], **QUIET)
        for _, process in reversed(self.processes):
            stop_process(process)
        self.stop_bus_children()
        for mount in reversed(self.mounts):
            if mounted(mount):
                subprocess.run(["fusermount3", "-uz", mount], **QUIET)
        for log in self.logs:
            log.close()
        shutil.rmtree(self.root, ignore_errors=True)
