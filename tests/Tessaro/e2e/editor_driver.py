"""Drives the real editor under the virtual X server of tests/with-display.sh: xdotool
for keys and clicks, xclip for the clipboard, the log file for messages."""

import os
import signal
import subprocess
import time

TITLE = "Tessaro v1.8"
LOG_VARIABLE = "TESSARO_LOG_FILE"

# Toolbar button centres of the 800-pixel wide window (layout of the editor's toolbar).
BUTTONS = {
    "New": (204, 14), "Open": (276, 14), "Save": (348, 14), "Save as": (420, 14),
    "Password": (492, 14), "Keyb": (564, 14), "Help": (636, 14), "Status": (700, 14),
}


# The document editor's text cells in the window: the left edge of a character (its nearer
# edge for a click) and the middle of its line; 8 x 16 pixel cells after the gutter.
def cell(line, ch):
    return 42 + 8 * ch, 38 + 16 * line


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, **kw)


class Editor:
    def __init__(self, program, workdir, config=None, limits=None, environment=None, cpus=None):
        self.workdir = workdir
        os.makedirs(workdir, exist_ok=True)
        self.log_path = os.path.join(workdir, "editor.log")
        if os.path.exists(self.log_path):
            os.remove(self.log_path)
        if config is not None:
            with open(os.path.join(workdir, "Tessaro.cfg"), "w") as f:
                f.write(config)
        env = dict(os.environ)
        env[LOG_VARIABLE] = self.log_path
        # Recovery copies go beside the case's folder, unless the case names a folder.
        env["XDG_STATE_HOME"] = workdir.rstrip("/") + ".state"
        env.update(environment or {})
        self.state_home = env["XDG_STATE_HOME"]

        def prepare():
            # Figures are taken with the program held to the given cores (its threads follow).
            if cpus:
                os.sched_setaffinity(0, cpus)
            if limits:
                import resource
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                for what, value in limits.items():
                    resource.setrlimit(what, (value, value))

        self.proc = subprocess.Popen([program], cwd=workdir, env=env, preexec_fn=prepare,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.window = None
        # A sanitizer build starting beside a full test run can take half a minute and more.
        deadline = time.time() + 60
        while time.time() < deadline and self.window is None:
            r = run("xdotool", "search", "--pid", str(self.proc.pid), "--name", TITLE)
            ids = r.stdout.split()
            if ids:
                self.window = ids[0]
            else:
                time.sleep(0.1)
        if self.window is None:
            raise RuntimeError("the editor's window did not appear")
        self.wait_log("Editor ready")
        run("xdotool", "windowfocus", "--sync", self.window)
        time.sleep(0.3)

    # ---- Reading ----
    def log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def log_lines(self):
        return self.log().splitlines()

    def wait_log(self, text, count=1, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.log().count(text) >= count:
                return True
            if self.proc.poll() is not None:
                return self.log().count(text) >= count
            time.sleep(0.05)
        return False

    def count(self, text):
        return self.log().count(text)

    def geometry(self):
        out = run("xdotool", "getwindowgeometry", self.window).stdout
        for line in out.splitlines():
            if "Geometry:" in line:
                w, h = line.split()[-1].split("x")
                return int(w), int(h)
        return None

    def name(self):
        return run("xdotool", "getwindowname", self.window).stdout.strip()

    def screenshot(self, path):
        self.settle()
        run("import", "-window", self.window, path)

    # ---- Input ----
    def settle(self, seconds=0.25):
        time.sleep(seconds)

    def key(self, *keys):
        for k in keys:
            run("xdotool", "key", "--clearmodifiers", k)
            self.settle(0.08)
        self.settle()

    def type(self, text):
        run("xdotool", "type", "--delay", "5", text)
        self.settle()

    def click(self, x, y):
        run("xdotool", "mousemove", "--window", self.window, str(x), str(y), "click", "1")
        self.settle()

    def button(self, name):
        self.click(*BUTTONS[name])

    def pointer(self):
        """The pointer's position relative to the window."""
        fields = dict(f.split(":") for f in run("xdotool", "getmouselocation").stdout.split() if ":" in f)
        out = run("xdotool", "getwindowgeometry", self.window).stdout
        left, top = 0, 0
        for line in out.splitlines():
            if "Position:" in line:
                left, top = (int(v) for v in line.split()[1].split(","))
        return int(fields["x"]) - left, int(fields["y"]) - top

    def drag(self, start, end, steps=8, modifier=None):
        """Presses the left button at start, moves to end in steps and releases it there
        (window coordinates), with a modifier key held throughout when given. Returns the
        pointer's positions seen during the drag, one per step."""
        if modifier:
            run("xdotool", "keydown", modifier)
        run("xdotool", "mousemove", "--window", self.window, str(start[0]), str(start[1]))
        self.settle(0.1)
        run("xdotool", "mousedown", "1")
        self.settle(0.1)
        seen = []
        for i in range(1, steps + 1):
            x = start[0] + (end[0] - start[0]) * i // steps
            y = start[1] + (end[1] - start[1]) * i // steps
            run("xdotool", "mousemove", "--window", self.window, str(x), str(y))
            self.settle(0.04)
            seen.append(self.pointer())
        run("xdotool", "mouseup", "1")
        if modifier:
            run("xdotool", "keyup", modifier)
        self.settle()
        return seen

    def shift_click(self, x, y):
        run("xdotool", "mousemove", "--window", self.window, str(x), str(y))
        run("xdotool", "keydown", "shift")
        run("xdotool", "click", "1")
        run("xdotool", "keyup", "shift")
        self.settle()

    def set_clipboard(self, text):
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=text.encode(), check=True)
        self.settle(0.1)

    def clipboard(self):
        r = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True, timeout=10)
        return r.stdout.decode(errors="replace")

    def document_text(self):
        self.set_clipboard("<empty>")
        self.key("ctrl+a", "ctrl+c")
        return self.clipboard()

    # ---- Dialogs ----
    def set_password(self, password, repeat=None):
        self.button("Password")
        self.type(password)
        self.key("Return")
        if password:
            self.type(password if repeat is None else repeat)
            self.key("Return")

    def file_dialog_name(self, name):
        """Types a name into the open file dialog's name field and presses Enter."""
        x, y = self.name_field()
        self.click(x, y)
        self.key("ctrl+a")
        self.type(name)
        self.key("Return")

    def name_field(self):
        w, h = self.geometry()
        # The dialog spans (w/6, h/6) to (5w/6, 5h/6); its name field is the second row
        # from the bottom.
        return w // 2 - 90, 5 * h // 6 - 38

    def cancel_file_dialog(self):
        w, h = self.geometry()
        self.click(5 * w // 6 - 67, 5 * h // 6 - 14)

    def message_button(self, which):
        """Clicks Yes, No or Cancel in a three-button message box."""
        w, h = self.geometry()
        offsets = {"Yes": -134, "No": -3, "Cancel": 128}
        self.click(w // 2 + offsets[which], 2 * h // 3 - 13)

    def dismiss(self):
        self.key("Escape")

    # ---- End ----
    def wait_exit(self, timeout=20):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
