#!/usr/bin/python3
# Walks the AT-SPI tree of Quillon's main, settings, prepared messages, graph
# and filter windows and the Send string dialog as a screen reader sees them:
# every control, split pane and divider must be named by its label (never by
# the value it shows), and every check box must say whether it is checked.
# It also listens to the events a reader gets: a message the window announces
# must arrive as a notification that shows, and a label whose figure changes
# every second must not change its name every second. Run under an X server
# and a D-Bus session:
#   xvfb-run -a dbus-run-session -- atspi_walk.py PATH-TO-QUILLON
import os
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

CONTROLS = {
    "push button", "toggle button", "check box", "radio button", "combo box", "text",
    "spin button", "slider", "page tab", "split pane", "menu item", "list", "terminal",
    "tree", "table", "separator",
}


def find_app(deadline):
    desktop = pyatspi.Registry.getDesktop(0)
    while time.time() < deadline:
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and (app.name or "").lower() == "quillon":
                return app
        time.sleep(0.2)
    return None


def nodes(acc):
    yield acc
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield from nodes(child)


def showing(acc):
    return acc.getState().contains(pyatspi.STATE_SHOWING)


def value_text(acc):
    try:
        text = acc.queryText()
        return text.getText(0, text.characterCount)
    except NotImplementedError:
        return None


def is_divider(acc):
    # Qt shows a splitter's handle as a child of unknown role of its split pane.
    parent = acc.parent
    return acc.getRoleName() == "unknown" and parent is not None and parent.getRoleName() == "split pane"


def check_window(window, title, problems):
    for acc in nodes(window):
        role = acc.getRoleName()
        if not showing(acc) or (role not in CONTROLS and not is_divider(acc)):
            continue
        name = (acc.name or "").strip()
        where = f"{title}: {'divider' if is_divider(acc) else role}"
        if not name:
            problems.append(f"{where} without a name (parent '{acc.parent.name}')")
            continue
        if role == "combo box":
            current = value_text(acc)
            if current is None:
                for child in nodes(acc):
                    if child is not acc and child.getRoleName() == "text":
                        current = value_text(child)
            if current and name == current.strip():
                problems.append(f"{where} '{name}' is named by its value")
        if role == "check box" and acc.getState().contains(pyatspi.STATE_SENSITIVE):
            # Toggled and back: a check box that says whether it is checked
            # says so differently each time.
            before = acc.getState().contains(pyatspi.STATE_CHECKED)
            if not act(acc, ("Toggle", "toggle", "Press", "press", "click")):
                problems.append(f"{where} '{name}' cannot be toggled")
                continue
            time.sleep(0.2)
            after = acc.getState().contains(pyatspi.STATE_CHECKED)
            act(acc, ("Toggle", "toggle", "Press", "press", "click"))
            if before == after:
                problems.append(f"{where} '{name}' does not say whether it is checked")


def top_windows(app):
    return [app.getChildAtIndex(i) for i in range(app.childCount)]


def window_named(app, start, deadline, seen=()):
    while time.time() < deadline:
        for w in top_windows(app):
            if w is None or not showing(w) or w.name in seen:
                continue
            if (w.name or "").startswith(start):
                return w
        time.sleep(0.2)
    return None


def act(acc, names):
    try:
        action = acc.queryAction()
    except NotImplementedError:
        return False
    for i in range(action.nActions):
        if action.getName(i) in names:
            action.doAction(i)
            return True
    return False


def find(root, role, name=None):
    for acc in nodes(root):
        if acc.getRoleName() == role and (name is None or acc.name == name):
            return acc
    return None


class Events:
    """What a reader hears from the application, pumped from GLib's loop."""

    def __init__(self, kinds):
        self.seen = []
        self._kinds = kinds
        pyatspi.Registry.registerEventListener(self._on_event, *kinds)

    def _on_event(self, event):
        try:
            source = event.source
            self.seen.append((event.type, source.getRoleName(), source.name or "", event.detail1))
        except Exception:  # the source may be gone already
            pass

    def pump(self, seconds):
        context = GLib.MainContext.default()
        end = time.time() + seconds
        while time.time() < end:
            while context.pending():
                context.iteration(False)
            time.sleep(0.05)

    def clear(self):
        self.pump(0.3)
        self.seen = []

    def close(self):
        pyatspi.Registry.deregisterEventListener(self._on_event, *self._kinds)


def press(window, label):
    for acc in nodes(window):
        if acc.getRoleName() == "push button" and acc.name == label:
            return act(acc, ("Press", "press", "click"))
    return False


def start(program, data, *args):
    env = dict(os.environ)
    env.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1", QT_QPA_PLATFORM="xcb")
    return subprocess.Popen([program, "--data-dir", data, *args], env=env)


def stop(quillon):
    quillon.terminate()
    try:
        quillon.wait(30)
    except subprocess.TimeoutExpired:
        quillon.kill()
        quillon.wait()


def walk_windows(app, main_window, problems):
    check_window(main_window, "main window", problems)
    if find(main_window, "filler", "Header") is None:
        problems.append("main window: no panel named 'Header'")
    for button, title in (("Config", "Settings"), ("Write", "Prepared Messages"),
                          ("Graph", "Graph"), ("Filter", "Filter & Find")):
        if not press(main_window, button):
            problems.append(f"main window: no button '{button}' to press")
            continue
        window = window_named(app, title, time.time() + 30)
        if window is None:
            problems.append(f"'{button}' opened no window named '{title}...'; windows: "
                            + ", ".join(repr(w.name) for w in top_windows(app)))
            continue
        check_window(window, title, problems)


def check_announcement(main_window, problems):
    # Start fails for the port "None": the header says why, and a reader
    # must be told while the focus stays where it is.
    events = Events(["object:state-changed:showing"])
    try:
        events.clear()
        if not press(main_window, "Start"):
            problems.append("main window: no button 'Start' to press")
            return
        events.pump(3)
        said = [e for e in events.seen if e[1] in ("notification", "alert") and e[3] == 1 and e[2]]
        if not said:
            problems.append("a failed Start was not announced as a notification or alert that shows; "
                            f"events: {events.seen}")
    finally:
        events.close()


def check_send_string(app, main_window, problems):
    # An empty quick-send button opens the Send string dialog, also when a
    # reader presses it.
    if not press(main_window, "Quick send 1, empty: edit"):
        problems.append("main window: no button 'Quick send 1, empty: edit' to press")
        return
    dialog = window_named(app, "Send string", time.time() + 30)
    if dialog is None:
        problems.append("'Quick send 1, empty: edit' opened no Send string dialog; windows: "
                        + ", ".join(repr(w.name) for w in top_windows(app)))
        return
    check_window(dialog, "Send string", problems)
    if find(dialog, "check box", "Append line end") is None:
        problems.append("Send string: no check box 'Append line end'")
    press(dialog, "Ok")


def check_quiet_labels(app, problems):
    # The port is open and nothing arrives: the activity figure counts the
    # idle seconds, which must not reach a reader as a name change each time.
    main_window = window_named(app, "Quillon", time.time() + 30)
    bar = main_window and find(main_window, "filler", "Status bar")
    if bar is None:
        problems.append("no main window with a status bar")
        return
    if find(bar, "label", "Activity") is None:
        problems.append("status bar: no label named 'Activity'")

    def figures():
        labels = [acc for acc in nodes(bar) if acc.getRoleName() == "label"]
        for acc in labels:
            acc.clear_cache()  # read what the window shows now
        return [(acc.name, acc.description) for acc in labels]

    events = Events(["object:property-change:accessible-name"])
    try:
        events.pump(3)  # past "Active", into the idle count
        events.clear()
        before = figures()
        events.pump(3.5)
        if figures() == before:
            problems.append(f"no figure of the status bar changed in 3.5 s ({before}): nothing to check")
        names = [e for e in events.seen if e[1] == "label"]
        if names:
            problems.append(f"labels changed their names while nothing happened: {names}")
    finally:
        events.close()


def main():
    program = sys.argv[1]
    problems = []
    with tempfile.TemporaryDirectory() as data:
        quillon = start(program, data)
        try:
            app = find_app(time.time() + 60)
            if app is None:
                print("FAIL: quillon did not appear on the accessibility bus")
                return 1
            main_window = window_named(app, "Quillon", time.time() + 30)
            if main_window is None:
                print("FAIL: no main window")
                return 1
            walk_windows(app, main_window, problems)
            check_announcement(main_window, problems)
            check_send_string(app, main_window, problems)
        finally:
            stop(quillon)
    master, slave = os.openpty()
    with tempfile.TemporaryDirectory() as data:
        quillon = start(program, data, os.ttyname(slave), "--start")
        try:
            deadline = time.time() + 60
            app = None
            while app is None and time.time() < deadline:
                app = find_app(deadline)
            if app is None:
                problems.append("quillon with a port did not appear on the accessibility bus")
            else:
                check_quiet_labels(app, problems)
        finally:
            stop(quillon)
            os.close(master)
            os.close(slave)
    for p in problems:
        print("FAIL:", p)
    print(f"{len(problems)} problem(s)")
    return 1 if problems else 0


sys.exit(main())
