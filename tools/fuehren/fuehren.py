#!/usr/bin/env python3
"""Drives the real program's window from outside through WebKit's WebDriver (used by scripts/run
without a display), as a user would: keys typed into the sign-in form and clicks on its buttons, the
company chosen where the page asks for one, the letter chosen in the setup list and "Laufwerk verbinden"
clicked; then it waits until the page says connected, lists the mounted drive's files and writes a
picture per screen.

  fuehren.py --programm EXE --ausgabe DIR --login L --passwort P --laufwerke DIR [--firma NAME]
             [--buchstabe Q] [--laufzeit S] [-- ARGS]

The program runs in its automation mode (NIMBO_WEBDRIVER_AUTOMATION=1), which only this driver and the
tests switch on. On SIGINT/SIGTERM, or after --laufzeit seconds (0: until interrupted), it quits the
program as a user does, by "Beenden" in the tray's menu (read and clicked on the session bus as a tray
host does), waits until the quit sequence has ended it and stops the driver."""
import argparse
import base64
import json
import os
import re
import signal
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request
from pathlib import Path


def freier_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriver:
    def __init__(self, programm, argumente, log):
        self.port = freier_port()
        umgebung = dict(os.environ, NIMBO_WEBDRIVER_AUTOMATION="1")
        # A session of its own: an interrupt from the terminal reaches this driver, which then quits the
        # program through its quit sequence, not the WebDriver and the program behind it.
        self.treiber = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=umgebung,
                                        stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        self.basis = f"http://127.0.0.1:{self.port}"
        try:
            self.sitzung = self.anfangen(programm, argumente)
        except BaseException:
            self.treiber.kill()
            self.treiber.wait()
            raise

    def anfangen(self, programm, argumente):
        for _ in range(200):
            try:
                self.anfrage("GET", "/status")
                break
            except OSError:
                time.sleep(0.1)
        antwort = self.anfrage("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": str(programm), "args": list(argumente)}}}})
        return antwort["value"]["sessionId"]

    def anfrage(self, methode, pfad, koerper=None):
        daten = None if koerper is None else json.dumps(koerper).encode()
        a = urllib.request.Request(self.basis + pfad, data=daten, method=methode,
                                   headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(a, timeout=120) as r:
                return json.loads(r.read() or b"null")
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"WebDriver {methode} {pfad}: {e.code} {e.read()[:400]!r}") from None

    def skript(self, rumpf, *argumente):
        return self.anfrage("POST", f"/session/{self.sitzung}/execute/sync",
                            {"script": rumpf, "args": list(argumente)})["value"]

    def skript_async(self, rumpf, *argumente):
        """A script that ends by calling its last argument with its result."""
        return self.anfrage("POST", f"/session/{self.sitzung}/execute/async",
                            {"script": rumpf, "args": list(argumente)})["value"]

    ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

    def element(self, css):
        """The element's id for the first match of the selector."""
        r = self.anfrage("POST", f"/session/{self.sitzung}/element", {"using": "css selector", "value": css})
        return r["value"][self.ELEMENT]

    def klicken(self, css):
        self.anfrage("POST", f"/session/{self.sitzung}/element/{self.element(css)}/click", {})

    def tippen(self, css, text):
        """Clicks into the field and types the text as keys."""
        e = self.element(css)
        self.anfrage("POST", f"/session/{self.sitzung}/element/{e}/click", {})
        self.anfrage("POST", f"/session/{self.sitzung}/element/{e}/value", {"text": text})

    def text(self, css):
        return self.anfrage("GET", f"/session/{self.sitzung}/element/{self.element(css)}/text")["value"]

    def sichtbar(self, css):
        return self.anfrage("GET", f"/session/{self.sitzung}/element/{self.element(css)}/displayed")["value"]

    def aufruf(self, name, argumente=None):
        """One call through the page's call function; (ok, value)."""
        rumpf = ("const fertig = arguments[arguments.length - 1];"
                 "window.__NIMBO__.aufruf(arguments[0], arguments[1]).then("
                 "w => fertig({ok: true, wert: w}), f => fertig({ok: false, wert: String(f)}));")
        r = self.skript_async(rumpf, name, argumente or {})
        return r["ok"], r["wert"]

    def bild(self, datei):
        # Two animation frames: what the last step changed is painted before the picture is taken.
        self.skript_async("const fertig = arguments[arguments.length - 1];"
                          "requestAnimationFrame(() => requestAnimationFrame(() => fertig(true)));")
        png = self.anfrage("GET", f"/session/{self.sitzung}/screenshot")["value"]
        Path(datei).write_bytes(base64.b64decode(png))
        print(f"fuehren: Bild {datei}", flush=True)

    def warte_auf(self, bedingung, grenze=120):
        ende = time.monotonic() + grenze
        while time.monotonic() < ende:
            if bedingung():
                return True
            time.sleep(0.5)
        return False

    def ende(self):
        try:
            self.anfrage("DELETE", f"/session/{self.sitzung}")
        except Exception:  # the program may already have ended through its quit sequence
            pass
        self.treiber.terminate()
        try:
            self.treiber.wait(10)
        except subprocess.TimeoutExpired:
            self.treiber.kill()


class Tray:
    """The program's tray icon as a tray host sees it on the session bus: the indicator's menu
    (com.canonical.dbusmenu), whose entries it reads and clicks."""
    PFAD = "/org/ayatana/NotificationItem/nimbodrive/Menu"

    def __init__(self):
        self.name = None
        self.pid = None

    @staticmethod
    def gdbus(*argumente):
        r = subprocess.run(["gdbus", "call", "--session", *argumente], capture_output=True, text=True, timeout=30)
        if r.returncode != 0:
            raise RuntimeError(r.stderr.strip())
        return r.stdout

    def finden(self):
        """The bus name that exports the menu; False while there is none."""
        namen = re.findall(r"'(:[0-9.]+)'", self.gdbus("-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus",
                                                       "-m", "org.freedesktop.DBus.ListNames"))
        for n in namen:
            try:
                xml = self.gdbus("-d", n, "-o", self.PFAD, "-m", "org.freedesktop.DBus.Introspectable.Introspect")
            except (RuntimeError, subprocess.TimeoutExpired):
                continue
            if "com.canonical.dbusmenu" in xml:
                self.name = n
                self.pid = int(re.search(r"uint32 (\d+)", self.gdbus(
                    "-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus",
                    "-m", "org.freedesktop.DBus.GetConnectionUnixProcessID", n)).group(1))
                return True
        return False

    def eintraege(self):
        """The menu's entries in order: (id, label, enabled)."""
        text = self.gdbus("-d", self.name, "-o", self.PFAD, "-m", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1",
                          "['label', 'enabled']")
        return [(int(i), label, an == "true") for i, label, an in
                re.findall(r"<\((\d+), \{'label': <'([^']*)'>, 'enabled': <(true|false)>\}", text)]

    def klicken(self, label):
        eintrag = next(i for i, l, _ in self.eintraege() if l == label)
        self.gdbus("-d", self.name, "-o", self.PFAD, "-m", "com.canonical.dbusmenu.Event", "--", str(eintrag),
                   "clicked", "<int32 0>", "0")


def lebt(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie has ended too, its parent (the driver) just has not reaped it yet.
    try:
        return Path(f"/proc/{pid}/stat").read_text().split(") ")[-1][0] != "Z"
    except OSError:
        return False


class Unterbrochen(Exception):
    pass


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--programm", required=True)
    p.add_argument("--ausgabe", required=True)
    p.add_argument("--login", required=True)
    p.add_argument("--passwort", required=True)
    p.add_argument("--laufwerke", required=True)
    p.add_argument("--buchstabe", default="Q")
    p.add_argument("--firma", default="", help="the company to choose where the page asks for one")
    p.add_argument("--laufzeit", type=float, default=0)
    p.add_argument("argumente", nargs="*")
    a = p.parse_args()
    aus = Path(a.ausgabe)

    def unterbrechen(*_):
        raise Unterbrochen()

    signal.signal(signal.SIGINT, unterbrechen)
    signal.signal(signal.SIGTERM, unterbrechen)
    with open(aus / "webdriver.log", "wb") as log:
        wd = WebDriver(a.programm, a.argumente, log)
        try:
            if not wd.warte_auf(lambda: wd.skript("return !!(window.__NIMBO__ && document.readyState === 'complete');")):
                sys.exit("fuehren: die Seite lädt nicht")
            if not wd.warte_auf(lambda: wd.sichtbar("#s-anmeldung"), 30):
                sys.exit("fuehren: die Anmeldung erscheint nicht")
            wd.bild(aus / "1-anmeldung.png")

            wd.tippen("#login", a.login)
            wd.tippen("#passwort", a.passwort)
            wd.bild(aus / "2-eingegeben.png")
            wd.klicken("#b-anmelden")
            nach_anmeldung = lambda: (wd.sichtbar("#s-einrichtung") or wd.sichtbar("#firmen")
                                      or wd.text("#anmeldung-fehler") != "")
            if not wd.warte_auf(nach_anmeldung, 60):
                sys.exit("fuehren: keine Antwort auf die Anmeldung")
            if wd.sichtbar("#firmen") and not wd.sichtbar("#s-einrichtung"):
                wd.bild(aus / "2-firmenwahl.png")
                namen = wd.skript("return Array.from(document.querySelectorAll('#firmen-liste label'),"
                                  " l => l.textContent);")
                print(f"fuehren: Firmen zur Wahl: {', '.join(namen)}", flush=True)
                stelle = namen.index(a.firma) + 1 if a.firma in namen else 1
                wd.klicken(f"#firmen-liste label:nth-child({stelle}) input")
                wd.klicken("#b-anmelden")
                if not wd.warte_auf(lambda: wd.sichtbar("#s-einrichtung") or wd.text("#anmeldung-fehler") != "", 60):
                    sys.exit("fuehren: keine Antwort auf die Firmenwahl")
            if not wd.sichtbar("#s-einrichtung"):
                sys.exit(f"fuehren: Anmelden scheiterte: {wd.text('#anmeldung-fehler')}")
            print(f"fuehren: angemeldet als {wd.text('#s-einrichtung .v-name')}"
                  f" ({wd.text('#s-einrichtung .v-firma')})", flush=True)

            wd.klicken(f"#buchstabe-neu option[value='{a.buchstabe}']")
            # The autostart entry is left alone in a demo run.
            if wd.skript("return document.getElementById('autostart-neu').checked;"):
                wd.klicken("#autostart-neu")
            wd.bild(aus / "3-einrichtung.png")
            wd.klicken("#b-einrichten")
            if not wd.warte_auf(lambda: wd.sichtbar("#s-status") or wd.text("#einrichtung-fehler") != "", 60):
                sys.exit("fuehren: keine Antwort auf das Einrichten")
            if not wd.sichtbar("#s-status"):
                sys.exit(f"fuehren: Einrichten scheiterte: {wd.text('#einrichtung-fehler')}")
            # The drive thread takes the new letter up on its next round.
            wd.warte_auf(lambda: wd.text("#status-titel") != "Getrennt", 20)
            print(f"fuehren: Laufwerk {a.buchstabe}: eingerichtet ({wd.text('#status-titel')})", flush=True)
            wd.bild(aus / "4-verbinde.png")

            verbunden = f"Verbunden – Laufwerk {a.buchstabe}:"
            if not wd.warte_auf(lambda: wd.text("#status-titel") == verbunden, 120):
                sys.exit(f"fuehren: das Laufwerk verbindet nicht: {wd.text('#status-titel')}"
                         f" {wd.text('#status-meldung')}")
            print(f"fuehren: {verbunden}", flush=True)
            tray = Tray()
            if wd.warte_auf(tray.finden, 30):
                print(f"fuehren: Tray: {' | '.join(l for _, l, _ in tray.eintraege() if l)}", flush=True)
            ordner = Path(a.laufwerke) / f"{a.buchstabe}:"
            dateien = []

            def auflisten():
                dateien.clear()
                fehler = []
                for wurzel, _, namen in os.walk(ordner, onerror=fehler.append):
                    dateien.extend(str(Path(wurzel, n).relative_to(ordner)) for n in namen)
                if fehler:
                    print(f"fuehren: {fehler[0]}", flush=True)
                return bool(dateien)

            # The mount answers its first listing once it has read the share's root.
            wd.warte_auf(auflisten, 30)
            wd.bild(aus / "5-verbunden.png")
            print(f"fuehren: Dateien auf {ordner}:", flush=True)
            for d in sorted(dateien):
                print("  " + d, flush=True)
            if a.laufzeit > 0:
                time.sleep(a.laufzeit)
            else:
                while True:
                    time.sleep(3600)
        except Unterbrochen:
            pass
        finally:
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
            try:
                # As a user quits: "Beenden" in the tray's menu, and "Beenden" in the window's question
                # when uploads are still running.
                tray = Tray()
                if not wd.warte_auf(tray.finden, 30):
                    raise RuntimeError("kein Tray-Symbol")
                tray.klicken("Beenden")
                print("fuehren: Beenden im Tray-Menü gewählt", flush=True)
                ende = time.monotonic() + 60
                while lebt(tray.pid) and time.monotonic() < ende:
                    try:
                        if wd.sichtbar("#dialog"):
                            wd.bild(aus / "6-frage-beenden.png")
                            print(f"fuehren: {wd.text('#dialog-text')}", flush=True)
                            wd.klicken("#dialog-ja")
                    except (RuntimeError, OSError):
                        pass  # the page went with the program
                    time.sleep(0.5)
                ordner = Path(a.laufwerke) / f"{a.buchstabe}:"
                if lebt(tray.pid):
                    print("fuehren: das Programm endet nicht", flush=True)
                elif not os.path.ismount(ordner):
                    print("fuehren: Programm beendet, Laufwerk getrennt", flush=True)
            except Exception as e:
                print(f"fuehren: beenden nicht erreicht: {e}", flush=True)
            wd.ende()


if __name__ == "__main__":
    main()
