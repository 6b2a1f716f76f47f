#!/usr/bin/python3
# Walks the AT-SPI tree of Quillon's main, settings, prepared messages and
# graph windows as a screen reader sees them: every control must be named by
# its label (never by the value it shows), and every check box must say
# whether it is checked. Run under an X server and a D-Bus session:
#   xvfb-run -a dbus-run-session -- atspi_walk.py PATH-TO-QUILLON
import os
import subprocess
import sys
import tempfile
import time

import pyatspi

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


def check_window(window, title, problems):
    for acc in nodes(window):
        role = acc.getRoleName()
        if role not in CONTROLS or not showing(acc):
            continue
        name = (acc.name or "").strip()
        where = f"{title}: {role}"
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


def press(window, label):
    for acc in nodes(window):
        if acc.getRoleName() == "push button" and acc.name == label:
            return act(acc, ("Press", "press", "click"))
    return False


def main():
    program = sys.argv[1]
    env = dict(os.environ)
    env.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1", QT_QPA_PLATFORM="xcb")
    with tempfile.TemporaryDirectory() as data:
        quillon = subprocess.Popen([program, "--data-dir", data], env=env)
        problems = []
        try:
            app = find_app(time.time() + 60)
            if app is None:
                print("FAIL: quillon did not appear on the accessibility bus")
                return 1
            main_window = window_named(app, "Quillon", time.time() + 30)
            if main_window is None:
                print("FAIL: no main window")
                return 1
            check_window(main_window, "main window", problems)
            for button, title in (("Config", "Settings"), ("Write", "Prepared Messages"),
                                  ("Graph", "Graph"), ("Quick send 1, empty: edit", "")):
                if not press(main_window, button):
                    problems.append(f"main window: no button '{button}' to press")
                    continue
                window = window_named(app, title, time.time() + 30,
                                      () if title else ("Quillon (0)", "Settings",
                                                        "Prepared Messages", "Graph"))
                if window is None:
                    problems.append(f"'{button}' opened no window named '{title}...'; windows: "
                                    + ", ".join(repr(w.name) for w in top_windows(app)))
                    continue
                check_window(window, title or window.name, problems)
        finally:
            quillon.terminate()
            quillon.wait(30)
        for p in problems:
            print("FAIL:", p)
        print(f"{len(problems)} problem(s)")
        return 1 if problems else 0


sys.exit(main())
