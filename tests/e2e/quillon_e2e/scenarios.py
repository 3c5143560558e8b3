"""The program tested as a user would: each scenario drives the real program through its window
(AT-SPI) and its tray menu (StatusNotifierItem + dbusmenu) against the dev backend and the
stand-in tunnel provider, then checks what a user and the files would show.
"""

import json
import os
import re
import shutil
import time

from . import procs, tray as tray_mod, ui, world as world_mod, x11

SWITCH = "VPN connection"
CARD = "Server"
LOADING = "Loading configuration\u2026"
FAILURE_TITLE = "Unable To Load Configuration"
HINT = "Open Quillon to load the VPN configuration"
REGION = "asia-southeast1"

SCENARIOS = {}
# Scenarios that are no test of their own: check_cleanup.py runs them to prove that a run that
# fails or is killed leaves no process behind.
HIDDEN = {}
# Steps a scenario needs before its session starts: name -> fn(world, args), 77 to skip.
PREPARE = {}


def scenario(fn):
    SCENARIOS[fn.__name__[: -len("_scenario")]] = fn
    return fn


def hidden_scenario(fn):
    HIDDEN[fn.__name__[: -len("_scenario")]] = fn
    return fn


# -- helpers ------------------------------------------------------------------------------------


class StatusRecorder:
    """Every status the switch showed, in order, from AT-SPI events and from polling.

    A status may last only a moment (Connecting, on a fast start), and the program's change
    events carry no value: the description has to be read while it lasts. So the switch found
    once is read directly (one round trip), not looked for through the whole tree each time,
    which on a loaded machine takes longer than a short status lasts."""

    def __init__(self, app):
        from gi.repository import Atspi

        self.app = app
        self.seen = []
        self._switch = None  # the switch's accessible, while it shows
        self._listener = Atspi.EventListener.new(self._on_event)
        self._listener.register("object:property-change:accessible-description")

    def _on_event(self, event):
        try:
            if self._switch is not None and event.source == self._switch.acc:
                self._add(self._switch.description)
            elif event.source.get_name() == SWITCH:
                value = event.any_data if isinstance(event.any_data, str) else None
                self._add(value or event.source.get_description())
        except Exception:
            pass

    def _add(self, status):
        if status and (not self.seen or self.seen[-1] != status):
            self.seen.append(status)

    def poll(self):
        ui._pump()
        if self._switch is None:
            self._switch = self.app.find(SWITCH)
            if self._switch is None:
                return None
        status = self._switch.description
        if not status or not self._switch.showing:
            self._switch = None  # gone or replaced: look for it again
            return None
        self._add(status)
        return status

    def wait(self, status, timeout=30):
        return procs.wait_until(lambda: self.poll() == status, timeout,
                                "the switch to read %r (seen %s)" % (status, self.seen), 0.02)

    def close(self):
        try:
            self._listener.deregister("object:property-change:accessible-description")
        except Exception:
            pass


def switch_status(app):
    node = app.find(SWITCH)
    return node.description if node is not None else None


def wait_dashboard(world, timeout=30):
    return world.app.wait(SWITCH, timeout=timeout, what="the dashboard's switch")


def card_server_name(app):
    node = app.find(CARD)
    return node.description if node is not None else None


def callable_result(world, name, data):
    """What the dev backend answers to a callable, asked the way the program asks."""
    import urllib.request

    url = "%s/%s/%s/%s" % (world.backend_origin(), "quillon-demo", REGION, name)
    request = urllib.request.Request(url, data=json.dumps({"data": data}).encode(),
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as reply:
        body = json.loads(reply.read())
    return body.get("result", body.get("data"))


def backend_servers(world):
    return callable_result(world, "getVpnServers", {"deviceMetadata": {}})["servers"]


def server_by_id(servers, server_id):
    for server in servers:
        if server["id"] == server_id:
            return server
    raise AssertionError("no server with id %r in %s" % (server_id, [s["id"] for s in servers]))


def first_start(world, expect_loading=False):
    """Starts the program on a fresh tree and waits for the dashboard."""
    program = world.start_program()
    if expect_loading:
        world.app.wait(LOADING, what="the loading screen")
    wait_dashboard(world)
    return program


def assert_card_text_readable(world):
    """The server card's texts are navy on the light card: its left part (the texts, not the
    chevron) must hold dark pixels, or a user cannot read which server is selected."""
    x, y, w, h = procs.wait_until(lambda: world.app.find(CARD).extents(), 10,
                                  "the server card's place on the screen")
    time.sleep(0.5)  # let the last paint reach the screen
    path = os.path.join(world.logs, "server-card.png")
    # Inside the rounded corners, which show the navy screen behind the card.
    inset = 12
    box = (x + inset, y + inset, int(w * 0.6) - inset, h - 2 * inset)
    darkest = x11.darkest_gray(world.session.env["DISPLAY"], box, path)
    assert darkest < 0.5, (
        "the server card's texts are not readable: the darkest pixel of the card's text area "
        "%s has gray level %.2f (navy text on the light card would be below 0.5); see %s"
        % (box, darkest, path))


def assert_dashboard_holds_together(world):
    """The card, the Settings button and the switch lie inside the dashboard, the switch in its
    middle, whatever the server's name."""
    dx, dy, dw, dh = world.app.find("Dashboard").extents()
    for name in (CARD, "Settings", SWITCH):
        x, y, w, h = world.app.find(name).extents()
        assert dx <= x and x + w <= dx + dw, "%s at %s leaves the dashboard %s" % (
            name, (x, y, w, h), (dx, dy, dw, dh))
    x, _, w, _ = world.app.find(SWITCH).extents()
    assert abs((x + w / 2) - (dx + dw / 2)) <= 2, "the switch is off centre"


def xray_user_ids(document):
    ids = []
    for outbound in document.get("outbounds", []):
        for vnext in outbound.get("settings", {}).get("vnext", []):
            for user in vnext.get("users", []):
                ids.append(user.get("id"))
    return ids


def the_profile(world):
    profiles = world.profiles()
    assert len(profiles) == 1, "expected one saved profile, found %d" % len(profiles)
    return profiles[0]


def profile_fields(profile):
    config = profile["providerConfiguration"]
    return {
        "serverAddress": profile.get("serverAddress"),
        "config.serverAddress": config.get("serverAddress"),
        "xray": json.loads(config["xrayConfigJSON"]),
    }


def assert_ordered_lines(lines, patterns):
    """Each pattern matches a line after the line the previous pattern matched."""
    position = 0
    for pattern in patterns:
        regex = re.compile(pattern)
        for i in range(position, len(lines)):
            if regex.search(lines[i]):
                position = i + 1
                break
        else:
            raise AssertionError("no console line matching %r after line %d:\n%s"
                                 % (pattern, position, "\n".join(lines)))


def close_window(display, program):
    """Asks the window manager's way to close the program's window and waits until it is gone."""
    assert x11.close_windows(display, program.pid) >= 1, "no window to close"
    procs.wait_until(lambda: not x11.viewable_windows(display, program.pid), 10,
                     "the window to close")


def connect(world, recorder):
    held = world.hold_provider()
    world.app.press(SWITCH)
    if held:
        # The provider's launch waits until the switch has been seen reading Connecting.
        procs.wait_until(lambda: recorder.poll() and "Connecting" in recorder.seen, 20,
                         "the switch to read Connecting", 0.02)
        world.release_provider()
    recorder.wait("Connected", timeout=40)
    assert "Connecting" in recorder.seen, "the switch never read Connecting: %s" % recorder.seen
    assert recorder.seen.index("Connecting") < recorder.seen.index("Connected")


def disconnect(world, recorder):
    world.app.press(SWITCH)
    recorder.wait("Disconnected", timeout=20)


# -- scenarios ----------------------------------------------------------------------------------


@scenario
def first_start_scenario(world):
    """1. First start: loading screen, then the dashboard with the backend's assigned server."""
    # The device request answers after a delay, so that the loading screen can be seen.
    world.fault({"function": "getDeviceActivation", "delayMs": 4000, "times": 1})
    program = world.start_program()
    world.app.wait(LOADING, what="the loading screen")
    assert world.app.find(SWITCH) is None, "the dashboard is shown while loading"
    wait_dashboard(world, timeout=40)

    # A keyring runs in the session, so the secure items are there and not in the fallback file.
    stored_activation = world.secret_service_item("activation")
    assert stored_activation, "no activation item in the Secret Service"
    assert not os.path.exists(world.data_file("secure-items.json"))
    activation = json.loads(stored_activation)
    expected = callable_result(world, "getDeviceActivation",
                               {"deviceId": world.device_id(), "deviceMetadata": {}})
    assert activation == {"vpnUserId": expected["vpnUserId"], "serverId": expected["serverId"]}
    servers = backend_servers(world)
    assigned = server_by_id(servers, activation.get("serverId"))
    procs.wait_until(lambda: card_server_name(world.app) == assigned["name"], 10,
                     "the server card to show %r" % assigned["name"])

    assert_card_text_readable(world)

    defaults = world.defaults()
    stored = json.loads(defaults["vpn-servers"])
    assert [s["id"] for s in stored] == [s["id"] for s in servers], stored
    assert defaults.get("selected-server-id") == assigned["id"], defaults
    assert len(world.device_id() or "") == 32, "no 32-character device id in the secure store"

    program.wait_line(r"^CF <- getVpnServers success")
    assert_ordered_lines(program.lines(), [
        r"^Device id prepared length=32 prefix=[0-9a-f]{6}$",
        r'^CF -> getDeviceActivation payloadKeys=\["deviceId", "deviceMetadata"\]$',
        r"^CF <- getDeviceActivation success durationMs=\d+ response=",
        r'^CF -> getVpnServers payloadKeys=\["deviceMetadata"\]$',
        r"^CF <- getVpnServers success durationMs=\d+ response=",
    ])
    assert any(line == "Mac status bar item installed." for line in program.lines())

    # The window asks the window manager for the dark variant of its title bar.
    with x11.Display(world.session.env["DISPLAY"]) as display:
        windows = display.windows_of(program.pid)
        variants = [display._property(w, "_GTK_THEME_VARIANT", "UTF8_STRING")
                    for w, _, _ in windows]
    assert "dark" in variants, variants

    # The tray menu reads the same state.
    world.tray.wait_entry("Disconnected", enabled=False)
    assert world.tray.visible_labels() == [
        "Disconnected", "Connect VPN", "Open Quillon", "Quit Brivane"
    ], world.tray.visible_labels()
    # The item says it is a menu, so that a panel shows this menu for a left click as well
    # (KDE Plasma otherwise sends Activate and shows nothing); the rest is Qt's item as it was.
    item = world.tray.item_properties()
    assert item["ItemIsMenu"] is True, item
    assert item["Menu"] == "/MenuBar", item
    assert item["Status"] == "Active" and item["Category"] == "ApplicationStatus", item
    assert item["IconName"] or item["IconPixmap"], item
    assert world.tray.item_property("ItemIsMenu") is True
    for press in ("Activate", "ContextMenu", "SecondaryActivate"):
        world.tray.press(press)
    assert world.tray.visible_labels() == [
        "Disconnected", "Connect VPN", "Open Quillon", "Quit Brivane"
    ], world.tray.visible_labels()
    startup = world.traces("startup_protected_session")
    assert startup and startup[-1].get("status") == "ready", startup

    # Settings, as a screen reader finds it, and back.
    world.app.press("Settings", role="push button")
    world.app.wait("Close", what="the settings popup")
    for text in ("FAQ", "Support", "About", "Email Support", "Facebook Page", "App Version"):
        assert world.app.find(text), "no %r in the settings popup" % text
    assert any(re.fullmatch(r"\d+(\.\d+)* \(\d+\)", n.name or "")
               for n in world.app.find_all()), "no version line such as 1.0 (1)"
    world.app.press("Close")
    world.app.wait_gone("Close")
    wait_dashboard(world)


@scenario
def connect_scenario(world):
    """2. Connect: Connecting then Connected; the saved profile; the console lines; the traces.
    Disconnect."""
    program = first_start(world)
    activation = world.activation()
    servers = backend_servers(world)
    server = server_by_id(servers, activation["serverId"])
    recorder = StatusRecorder(world.app)
    connect(world, recorder)
    world.tray.wait_entry("Connected")
    world.tray.wait_entry("Disconnect VPN", enabled=True)
    program.wait_line(r"^VPN delayed status check\. delaySeconds=1 rawStatus=3 title=connected$",
                      timeout=10)
    assert_ordered_lines(program.lines(), [
        r"^VPN manager saved\. providerBundleIdentifier=%s$" % re.escape(world_mod.PROVIDER_NAME),
        r"^VPN manager reloaded after save\. isEnabled=true$",
        r"^VPN tunnel start requested\. status=\d$",
        r"^VPN status changed\. rawStatus=3$",
        r"^VPN delayed status check\. delaySeconds=1 rawStatus=3 title=connected$",
    ])

    fields = profile_fields(the_profile(world))
    assert fields["serverAddress"] == server["name"], fields
    assert fields["config.serverAddress"] == server["address"], fields
    assert activation["vpnUserId"] in xray_user_ids(fields["xray"]), "user id not in document"

    disconnect(world, recorder)
    world.tray.wait_entry("Connect VPN", enabled=True)
    program.wait_line(r"^VPN status changed\. rawStatus=1$", timeout=10)
    procs.wait_until(lambda: world.traces("vpn_session"), 10, "the vpn_session event")
    startup = world.traces("vpn_startup")
    assert startup and startup[-1].get("status") == "connected", startup
    assert startup[-1].get("server_id") == server["id"], startup
    session = world.traces("vpn_session")[-1]
    assert session.get("stop_reason") == "user_stop", session
    assert world.notifications() == [], "a notification for the user's own change"
    recorder.close()


@scenario
def pick_server_scenario(world):
    """3. Pick another server, save, connect: the profile names it; a restart selects it."""
    program = first_start(world)
    servers = backend_servers(world)
    assert len(servers) > 1, "the demo data needs more than one server"
    current = card_server_name(world.app)
    # The longest name: it must wrap and be cut inside the card, not widen the dashboard.
    other = max((s for s in servers if s["name"] != current), key=lambda s: len(s["name"]))

    world.app.press(CARD)
    world.app.wait("Server selection", what="the server selection sheet")
    assert world.app.find("SAVE") is None, "SAVE shown before another server was marked"
    world.app.press(other["name"])
    world.app.press("SAVE")
    world.app.wait_gone("Server selection")
    procs.wait_until(lambda: card_server_name(world.app) == other["name"], 10,
                     "the card to show %r" % other["name"])
    assert world.defaults().get("selected-server-id") == other["id"]
    assert_dashboard_holds_together(world)

    recorder = StatusRecorder(world.app)
    connect(world, recorder)
    fields = profile_fields(the_profile(world))
    assert fields["serverAddress"] == other["name"], fields
    assert fields["config.serverAddress"] == other["address"], fields
    disconnect(world, recorder)
    recorder.close()

    world.quit_from_tray(program)
    world.start_program()
    wait_dashboard(world)
    procs.wait_until(lambda: card_server_name(world.app) == other["name"], 10,
                     "the restarted program to select %r" % other["name"])


@scenario
def backend_failure_scenario(world):
    """4. Backend failure on a first start: failure screen; the tray's Connect VPN opens the window
    with its hint shown; lift the fault, Retry, dashboard."""
    world.fault({"function": "getDeviceActivation", "httpStatus": 503,
                 "errorStatus": "UNAVAILABLE", "message": "The service is unavailable."})
    program = world.start_program()
    world.app.wait(FAILURE_TITLE, what="the failure screen")
    world.app.wait("Please check your connection and try again.")
    world.app.wait("Retry")
    program.wait_line(r"^Startup callable failed code=14 message=")
    assert world.app.find(SWITCH) is None

    # No session yet: the tray's Connect VPN cannot connect; it asks for the window and opens it.
    display = world.session.env["DISPLAY"]
    close_window(display, program)
    world.tray.wait_entry(HINT)
    world.tray.click("Connect VPN")
    procs.wait_until(lambda: x11.viewable_windows(display, program.pid), 15,
                     "Connect VPN to open the window")
    world.tray.wait_entry("Disconnected")
    world.tray.wait_entry("Connect VPN", enabled=True)
    world.app.wait(FAILURE_TITLE, what="the failure screen in the window opened again")
    assert not world.provider_pids(), "a tunnel provider was started without a session"

    world.clear_faults()
    world.app.press("Retry")
    wait_dashboard(world)
    assert world.app.find(FAILURE_TITLE) is None
    procs.wait_until(lambda: world.tray.entry(HINT) is None, 10,
                     "the tray's hint line to go once the session is stored")
    startup = world.traces("startup_protected_session")
    assert [t.get("status") for t in startup][-2:] == ["callable_failed", "ready"], startup
    assert startup[-1].get("startup_source") == "retry", startup[-1]
    reports = world.crash_reports()
    assert any(r.get("domain") == "QuillonIos.Startup" for r in reports), reports


@scenario
def backend_down_scenario(world):
    """5. Second start with the backend down: the cached dashboard at once; a retry 60 s later."""
    program = first_start(world)
    server_name = card_server_name(world.app)
    world.quit_from_tray(program)
    world.stop_backend()

    started = time.monotonic()
    program = world.start_program()
    wait_dashboard(world, timeout=15)
    shown_after = time.monotonic() - started
    assert card_server_name(world.app) == server_name
    assert shown_after < 10, "the cached dashboard took %.1fs" % shown_after
    procs.wait_until(
        lambda: [t.get("status") for t in world.traces("startup_protected_session")][-1:]
        == ["ready_from_cache"], 10, "the startup trace to end with ready_from_cache")
    first_try, _ = program.wait_line(r"^CF <- getDeviceActivation failure", timeout=30)
    failed_at = time.monotonic()

    # Bring the backend back on the same port; the retry a minute later succeeds.
    world.restart_backend()
    index, _ = program.wait_line(r"^CF -> getDeviceActivation", timeout=90, after=first_try + 1)
    retried_after = time.monotonic() - failed_at
    assert 50 <= retried_after <= 75, "the retry came after %.1fs" % retried_after
    program.wait_line(r"^CF <- getDeviceActivation success", timeout=20, after=index)
    program.wait_line(r"^CF <- getVpnServers success", timeout=20, after=index)
    assert switch_status(world.app) == "Disconnected"


@scenario
def tunnel_drop_scenario(world):
    """6. Tunnel drop while connected: Reconnecting, then Disconnected, stop reason, one report."""
    program = first_start(world)
    activation = world.activation()
    server = server_by_id(backend_servers(world), activation["serverId"])
    recorder = StatusRecorder(world.app)
    connect(world, recorder)

    world.fault({"dropServer": server["id"]})
    recorder.wait("Disconnected", timeout=90)
    assert "Reconnecting" in recorder.seen, "never Reconnecting: %s" % recorder.seen
    assert recorder.seen.index("Reconnecting") < len(recorder.seen) - 1

    procs.wait_until(lambda: world.traces("vpn_session"), 10, "the vpn_session event")
    session = world.traces("vpn_session")[-1]
    assert session.get("stop_reason") in ("disconnected", "disconnecting"), session
    program.wait_line(r"^VPN last disconnect failed\. domain=NEVPNConnectionErrorDomain code=16 ")
    time.sleep(2)
    lines = [l for l in program.lines() if l.startswith("VPN last disconnect failed.")]
    assert len(lines) == 1, lines
    reports = [r for r in world.crash_reports()
               if r.get("domain") == "NEVPNConnectionErrorDomain" and r.get("code") == 16]
    assert len(reports) == 1, world.crash_reports()

    # The desktop says so, naming the server: the drop, then the loss.
    procs.wait_until(lambda: len(world.notifications()) >= 2, 10, "two notifications")
    notes = world.notifications()
    assert [n["summary"] for n in notes] == [
        "The VPN connection to %s dropped and is reconnecting." % server["name"],
        "The VPN connection to %s was lost." % server["name"],
    ], notes
    assert all(n["app_name"] == "Quillon" for n in notes), notes
    assert all(n["hints"].get("desktop-entry") == world_mod.APP_ID for n in notes), notes
    recorder.close()


@scenario
def provider_missing_scenario(world):
    """7. Provider missing: Disconnected, stale profile removed; works once it is back."""
    world.use_private_program_copy()
    program = first_start(world)
    recorder = StatusRecorder(world.app)
    world.hide_provider()
    world.app.press(SWITCH)
    program.wait_line(r"^VPN tunnel start requested\.", timeout=20)
    recorder.wait("Disconnected", timeout=30)
    program.wait_line(r"^VPN stale manager removed after provider missing error\. "
                      r"Try connecting again\.$", timeout=20)
    procs.wait_until(lambda: world.profiles() == [], 10, "the stale profile to be removed")
    procs.wait_until(lambda: world.notifications(), 10, "a notification of the failed start")
    assert [n["summary"] for n in world.notifications()] == [
        "The VPN could not connect to %s." % card_server_name(world.app)
    ], world.notifications()
    assert any(r.get("domain") == "NEVPNConnectionErrorDomain" and r.get("code") == 14
               for r in world.crash_reports()), world.crash_reports()

    world.restore_provider()
    recorder.seen.clear()
    connect(world, recorder)
    assert len(world.profiles()) == 1
    disconnect(world, recorder)
    recorder.close()


@scenario
def quit_connected_scenario(world):
    """8. Quit while connected, start again: the program finds the tunnel Connected."""
    program = first_start(world)
    recorder = StatusRecorder(world.app)
    connect(world, recorder)
    recorder.close()
    world.quit_from_tray(program)
    assert world.provider_pids(), "the tunnel provider did not outlive the program"

    world.start_program()
    wait_dashboard(world)
    procs.wait_until(lambda: switch_status(world.app) == "Connected", 20,
                     "the restarted program to find the tunnel Connected")
    world.tray.wait_entry("Connected")
    world.tray.wait_entry("Disconnect VPN", enabled=True)
    recorder = StatusRecorder(world.app)
    disconnect(world, recorder)
    recorder.close()


@scenario
def close_window_scenario(world):
    """9. Close the window: the process stays; a second launch brings a window back."""
    program = first_start(world)
    display = world.session.env["DISPLAY"]
    close_window(display, program)
    time.sleep(1.5)
    assert program.running(), "closing the window ended the program"
    world.tray.wait_entry("Open Quillon")

    # The tray brings it back ...
    world.tray.click("Open Quillon")
    procs.wait_until(lambda: x11.viewable_windows(display, program.pid), 10,
                     "the tray's Open Quillon to show a window")
    wait_dashboard(world)
    x11.close_windows(display, program.pid)
    procs.wait_until(lambda: not x11.viewable_windows(display, program.pid), 10,
                     "the window to close again")

    # ... and so does a second launch, which then leaves.
    second = world.start_program(wait_ui=False)
    second.wait_exit(15)
    procs.wait_until(lambda: x11.viewable_windows(display, program.pid), 15,
                     "the second launch to bring a window of the first back")
    assert program.running()
    world.app = ui.App(program.pid)
    wait_dashboard(world)
    assert not x11.viewable_windows(display, second.pid)


@scenario
def tray_control_scenario(world):
    """11. The tray alone, window closed: Connect VPN connects the stored server, Disconnect VPN
    stops it; no window opens on the way."""
    program = first_start(world)
    server = server_by_id(backend_servers(world), world.activation()["serverId"])
    display = world.session.env["DISPLAY"]
    close_window(display, program)

    held = world.hold_provider()
    world.tray.click("Connect VPN")
    if held:
        # While the provider starts, the toggle reads Disconnect VPN and cannot be pressed.
        world.tray.wait_entry("Connecting")
        world.tray.wait_entry("Disconnect VPN", enabled=False)
        world.release_provider()
    world.tray.wait_entry("Connected", timeout=40)
    world.tray.wait_entry("Disconnect VPN", enabled=True)
    assert world.provider_pids(), "no tunnel provider runs"
    fields = profile_fields(the_profile(world))
    assert fields["serverAddress"] == server["name"], fields

    world.tray.click("Disconnect VPN")
    world.tray.wait_entry("Disconnected")
    world.tray.wait_entry("Connect VPN", enabled=True)
    procs.wait_until(lambda: not world.provider_pids(), 20, "the tunnel provider to end")
    procs.wait_until(lambda: world.traces("vpn_session"), 10, "the vpn_session event")
    assert world.traces("vpn_session")[-1].get("stop_reason") == "user_stop", \
        world.traces("vpn_session")
    startup = world.traces("vpn_startup")
    assert startup and startup[-1].get("status") == "connected", startup
    assert not x11.viewable_windows(display, program.pid), "the tray opened a window"
    assert world.notifications() == [], "a notification for the user's own change"
    assert program.running()


@scenario
def backend_unreachable_scenario(world):
    """12. First start with nothing listening at the backend's address: the failure screen; the
    backend comes up, Retry, the dashboard."""
    world.stop_backend()
    program = world.start_program()
    world.app.wait(FAILURE_TITLE, what="the failure screen", timeout=60)
    assert world.app.find(SWITCH) is None
    program.wait_line(r"^CF <- getDeviceActivation failure ")
    # A refused connection is no callable error: it passes through as the network's own.
    program.wait_line(r"^Startup failed: ")
    world.restart_backend()
    world.app.press("Retry")
    wait_dashboard(world)
    startup = world.traces("startup_protected_session")
    assert [t.get("status") for t in startup][-1:] == ["ready"], startup


# -- failing on purpose (see check_cleanup.py) --------------------------------------------------


def connect_for_cleanup_check(world):
    """Connects, so that the whole world runs (the detached tunnel provider too), and says so."""
    first_start(world)
    recorder = StatusRecorder(world.app)
    connect(world, recorder)
    providers = procs.wait_until(world.provider_pids, 10, "the tunnel provider to run")
    print("CONNECTED provider pids %s" % " ".join(map(str, providers)), flush=True)
    # The check counts the world's processes before the run goes on to end.
    counted = os.environ.get("QUILLON_E2E_COUNTED")
    if counted:
        procs.wait_until(lambda: os.path.exists(counted), 30, "the check to count the processes")


@hidden_scenario
def fail_connected_scenario(world):
    """Connected, then fails as a broken check would."""
    connect_for_cleanup_check(world)
    raise AssertionError("failing on purpose, connected")


@hidden_scenario
def hang_connected_scenario(world):
    """Connected, then waits to be stopped or killed."""
    connect_for_cleanup_check(world)
    time.sleep(600)
    raise AssertionError("nobody stopped this run")


# -- the checks after every scenario ------------------------------------------------------------


def secrets_of(world):
    secrets = {}
    activation = world.activation()
    if activation and activation.get("vpnUserId"):
        secrets["the VLESS user id"] = activation["vpnUserId"]
    device_id = world.device_id()
    if device_id:
        secrets["the device id"] = device_id
    return secrets
