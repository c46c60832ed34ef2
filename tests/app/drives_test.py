#!/usr/bin/env python3
"""The machine's volumes with the real services: a private system bus
(dbus-daemon --system on its own socket), systemd-udevd, udisksd and polkitd,
and fixture volumes attached as read-only loop devices.

1. `volarix --drives` lists them with their labels through udisks2, and the
   same through the kernel's list with udisks2 stopped (and with no bus at
   all), as root and as nobody;
2. as nobody, with a polkit rule granting the opening of devices, the export
   of /dev/loopN equals root's export of the image; without it, one line and
   exit status 1;
3. a loop device attached while the window runs appears in its Drive menu,
   and one detached is marked removed (DRIVE_MENU_PROBE, offscreen), through
   udisks2's news and, with udisks2 stopped, through the kernel's list;
4. every service, loop device and rule started here is stopped, detached or
   removed again, also on failure.
A service that cannot run here is reported and its checks skipped.

    drives_test.py VOLARIX FIXTURES [DRIVE_MENU_PROBE]
"""
import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import time

from checks import check, finish

SKIP = 77
VOLARIX, FIXTURES = sys.argv[1], sys.argv[2]
PROBE = sys.argv[3] if len(sys.argv) > 3 else None
UDISKSD = "/usr/libexec/udisks2/udisksd"
POLKITD = "/usr/lib/polkit-1/polkitd"
UDEVD = "/lib/systemd/systemd-udevd"
RULE = "/etc/polkit-1/rules.d/49-volarix-drives-test.rules"


def skip(why):
    print("SKIPPED:", why)
    sys.exit(SKIP)


class Machine:
    """What the test starts, stopped again in reverse order by close()."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.bus = "unix:path=" + os.path.join(tmp, "system_bus_socket")
        self.processes = {}
        self.loops = []
        self.rule = False

    def env(self, bus=None):
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=bus or self.bus, QT_QPA_PLATFORM="offscreen")
        env.pop("DISPLAY", None)
        return env

    def start(self, name, args, **kw):
        log = open(os.path.join(self.tmp, name + ".log"), "wb")
        self.processes[name] = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, env=self.env(), **kw)

    def stop(self, name):
        p = self.processes.pop(name, None)
        if p and p.poll() is None:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def start_bus(self):
        conf = open("/usr/share/dbus-1/system.conf").read()
        conf = conf.replace("<includedir>system.d</includedir>",
                            "<includedir>/usr/share/dbus-1/system.d</includedir>")
        conf = conf.replace("<standard_system_servicedirs/>", "")
        start, end = conf.index("<listen>"), conf.index("</listen>") + len("</listen>")
        conf = conf[:start] + "<listen>" + self.bus + "</listen>" + conf[end:]
        start, end = conf.find("<pidfile>"), conf.find("</pidfile>")
        if start >= 0:
            conf = conf[:start] + conf[end + len("</pidfile>"):]
        path = os.path.join(self.tmp, "bus.conf")
        with open(path, "w") as f:
            f.write(conf)
        self.start("dbus", ["dbus-daemon", "--config-file=" + path, "--nofork", "--nopidfile"])
        return self.wait_for(lambda: os.path.exists(self.bus[len("unix:path="):]), 10)

    def has_name(self, name):
        r = subprocess.run(["busctl", "--system", "list", "--no-legend"], capture_output=True, text=True,
                           env=self.env(), check=False)
        return any(line.split()[:1] == [name] for line in r.stdout.splitlines())

    @staticmethod
    def wait_for(condition, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if condition():
                return True
            time.sleep(0.2)
        return condition()

    def start_udevd(self):
        # A udevd already serving the machine is used as it is.
        if subprocess.run(["udevadm", "control", "--ping"], capture_output=True, check=False).returncode == 0:
            return True
        if not os.access(UDEVD, os.X_OK):
            return False
        self.start("udevd", [UDEVD])
        return self.wait_for(lambda: subprocess.run(["udevadm", "control", "--ping"], capture_output=True,
                                                    check=False).returncode == 0, 10)

    def settle(self):
        subprocess.run(["udevadm", "trigger", "--subsystem-match=block", "--action=change"], check=False)
        subprocess.run(["udevadm", "settle", "--timeout=10"], check=False)

    def attach(self, image):
        r = subprocess.run(["losetup", "-r", "-f", "--show", image], capture_output=True, text=True, check=False)
        if r.returncode != 0:
            return None
        device = r.stdout.strip()
        self.loops.append(device)
        return device

    def detach(self, device):
        subprocess.run(["losetup", "-d", device], check=False)
        if device in self.loops:
            self.loops.remove(device)

    def set_rule(self, on):
        if on:
            os.makedirs(os.path.dirname(RULE), exist_ok=True)
            with open(RULE, "w") as f:
                f.write('polkit.addRule(function(action, subject) {\n'
                        '    if (action.id.indexOf("org.freedesktop.udisks2.open-device") == 0 &&\n'
                        '        subject.user == "nobody")\n'
                        '        return polkit.Result.YES;\n'
                        '});\n')
            self.rule = True
        elif self.rule:
            os.remove(RULE)
            self.rule = False
        time.sleep(2)  # polkitd reads its rules again when the folder changes

    def close(self):
        if self.rule:
            self.set_rule(False)
        for device in list(self.loops):
            self.detach(device)
        for name in ["udisksd", "polkitd", "udevd", "dbus"]:
            self.stop(name)


def run(machine, args, user=None, bus=None):
    prefix = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] if user else []
    return subprocess.run(prefix + [VOLARIX] + args, capture_output=True, env=machine.env(bus), check=False)


def drives(machine, devices, user=None, bus=None):
    """The --drives lines of our devices, by device, without the letter."""
    r = run(machine, ["--drives"], user, bus)
    check(r.returncode == 0, f"--drives as {user or 'root'} exits 0 ({r.stderr!r})")
    lines = {}
    for line in r.stdout.decode().splitlines():
        fields = line.split("\t")
        check(len(fields) == 8, f"--drives line has 8 fields: {line!r}")
        if len(fields) == 8 and fields[2] in devices:
            lines[fields[2]] = fields[1:]
    return lines


def unpack(tmp, name):
    path = os.path.join(tmp, name + ".img")
    with gzip.open(os.path.join(FIXTURES, name + ".img.gz")) as src, open(path, "wb") as dst:
        shutil.copyfileobj(src, dst)
    os.chmod(path, 0o644)
    return path


def check_lists(machine, devices, expected):
    """Check 1: udisks2's list, as root and as nobody."""
    for user in [None, "nobody"]:
        how = "direct" if user is None else "udisks2"
        got = drives(machine, devices, user)
        for device, (label, size, fs) in expected.items():
            check(got.get(device) == [label, device, size, "fixed", fs, "udisks2", how],
                  f"udisks2 lists {device} for {user or 'root'}: {got.get(device)}")


def check_kernel_lists(machine, devices, expected):
    """Check 1 with udisks2 stopped (the bus still there) and with no bus at all."""
    machine.stop("udisksd")
    for user in [None, "nobody"]:
        how = "direct" if user is None else "udisks2"
        for bus in [None, "unix:path=" + os.path.join(machine.tmp, "no-bus")]:
            got = drives(machine, devices, user, bus)
            for device, (label, size, fs) in expected.items():
                check(got.get(device) == [label, device, size, "fixed", fs, "kernel", how],
                      f"the kernel's list for {user or 'root'} ({'no bus' if bus else 'udisks2 stopped'}): "
                      f"{device} {got.get(device)}")


def check_opening(machine, device, image):
    """Check 2: nobody opens the device through udisks2 with the rule only."""
    want = run(machine, ["--export", "-", image])
    check(want.returncode == 0, "root exports the image")
    machine.set_rule(True)
    got = run(machine, ["--export", "-", device], user="nobody")
    check(got.returncode == 0 and got.stdout == want.stdout,
          f"nobody's export through udisks2 equals the image's ({got.returncode}, {got.stderr!r})")
    machine.set_rule(False)
    refused = run(machine, ["--export", "-", device], user="nobody")
    lines = refused.stderr.decode().splitlines()
    check(refused.returncode == 1 and len(lines) == 1 and "no permission to read this block device" in lines[0],
          f"without the rule: one line, status 1 ({refused.returncode}, {lines})")


def check_menu(machine, image, how="udisks2"):
    """Check 3: the window's Drive menu follows a device attached and detached."""
    if not PROBE:
        print("SKIPPED: the window's Drive menu (no window build)")
        return
    probe = subprocess.Popen([PROBE], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                             env=machine.env())
    try:
        check(probe.stdout.readline().strip() == "ready", "the window starts")
        device = machine.attach(image)
        machine.settle()
        probe.stdin.write(f"added {device}\n")
        probe.stdin.flush()
        added = probe.stdout.readline().strip()
        check(added.startswith("item ") and added.endswith(" Basic"), f"{device} appears in the menu ({how}): {added!r}")
        machine.detach(device)
        machine.settle()
        probe.stdin.write(f"removed {device}\n")
        probe.stdin.flush()
        removed = probe.stdout.readline().strip()
        check(removed.startswith("item ") and removed.endswith("(removed) disabled"),
              f"{device} is marked removed ({how}): {removed!r}")
        probe.stdin.close()
        check(probe.wait(30) == 0, "the window closes")
    finally:
        if probe.poll() is None:
            probe.kill()
            probe.wait()


def main():
    if os.geteuid() != 0:
        skip("needs root (loop devices, services)")
    for tool, path in [("dbus-daemon", shutil.which("dbus-daemon")), ("udisksd", UDISKSD), ("polkitd", POLKITD),
                       ("udevadm", shutil.which("udevadm")), ("losetup", shutil.which("losetup"))]:
        if not path or not os.access(path, os.X_OK):
            skip(f"{tool} is not installed")
    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o755)  # nobody reaches the bus socket
        machine = Machine(tmp)
        try:
            basic, fat = unpack(tmp, "basic"), unpack(tmp, "notntfs_fat32")
            if not machine.start_bus():
                skip("dbus-daemon --system cannot run here")
            if not machine.start_udevd():
                skip("systemd-udevd cannot run here")
            machine.start("polkitd", [POLKITD, "--no-debug"])
            devices = [machine.attach(basic), machine.attach(fat)]
            if None in devices:
                skip("no loop device can be attached here")
            machine.settle()
            machine.start("udisksd", [UDISKSD])
            if not machine.wait_for(lambda: machine.has_name("org.freedesktop.UDisks2"), 30):
                skip("udisksd cannot run here")
            if not machine.wait_for(lambda: machine.has_name("org.freedesktop.PolicyKit1"), 10):
                skip("polkitd cannot run here")
            fat_label = subprocess.run(["blkid", "-o", "value", "-s", "LABEL", fat], capture_output=True,
                                       text=True, check=False).stdout.strip()
            expected = {devices[0]: ("Basic", str(os.path.getsize(basic)), "ntfs"),
                        devices[1]: (fat_label, str(os.path.getsize(fat)), "vfat")}
            check_lists(machine, devices, expected)
            check_opening(machine, devices[0], basic)
            check_menu(machine, basic)
            check_kernel_lists(machine, devices, expected)
            check_menu(machine, basic, "the kernel's list, polled while the menu is open")
        finally:
            machine.close()
    return finish("all drive checks passed")


if __name__ == "__main__":
    sys.exit(main())
