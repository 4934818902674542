#!/usr/bin/env python3
"""Drives the real program's window from outside through WebKit's WebDriver (used by scripts/run
without a display): signs in through the page's call function window.__NIMBO__.aufruf, sets up the
drive, waits until it is connected, lists the mounted drive's files and writes a picture per step.

  fuehren.py --programm EXE --ausgabe DIR --login L --passwort P --laufwerke DIR [--laufzeit S] [-- ARGS]

The program runs in its automation mode (NIMBO_WEBDRIVER_AUTOMATION=1), which only this driver and the
tests switch on. On SIGINT/SIGTERM, or after --laufzeit seconds (0: until interrupted), it quits the
program through the page's call `beenden` and stops the driver."""
import argparse
import base64
import json
import os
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

    def aufruf(self, name, argumente=None):
        """One call through the page's call function; (ok, value)."""
        rumpf = ("const fertig = arguments[arguments.length - 1];"
                 "window.__NIMBO__.aufruf(arguments[0], arguments[1]).then("
                 "w => fertig({ok: true, wert: w}), f => fertig({ok: false, wert: String(f)}));")
        r = self.anfrage("POST", f"/session/{self.sitzung}/execute/async",
                         {"script": rumpf, "args": [name, argumente or {}]})["value"]
        return r["ok"], r["wert"]

    def bild(self, datei):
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
            wd.bild(aus / "1-start.png")

            ok, wert = wd.aufruf("anmelden", {"login": a.login, "passwort": a.passwort})
            if not ok:
                sys.exit(f"fuehren: Anmelden scheiterte: {wert}")
            print(f"fuehren: angemeldet ({json.dumps(wert)})", flush=True)
            wd.warte_auf(lambda: wd.aufruf("zustand")[1].get("angemeldet"), 10)
            wd.bild(aus / "2-angemeldet.png")

            ok, wert = wd.aufruf("einrichten", {"buchstabe": a.buchstabe, "autostart": False})
            if not ok:
                sys.exit(f"fuehren: Einrichten scheiterte: {wert}")
            print(f"fuehren: Laufwerk {a.buchstabe}: eingerichtet", flush=True)
            wd.bild(aus / "3-verbinde.png")

            if not wd.warte_auf(lambda: wd.aufruf("zustand")[1].get("phase") == "verbunden", 120):
                sys.exit("fuehren: das Laufwerk verbindet nicht: " + json.dumps(wd.aufruf("zustand")[1]))
            time.sleep(1)
            wd.bild(aus / "4-verbunden.png")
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
                ok, wert = wd.aufruf("beenden", {"trotzdem": True})
                print(f"fuehren: beenden angefragt ({wert})", flush=True)
                # The quit sequence stops the mount first; only then may the driver end the program.
                ordner = Path(a.laufwerke) / f"{a.buchstabe}:"
                if wd.warte_auf(lambda: not os.path.ismount(ordner), 30):
                    print("fuehren: Laufwerk getrennt", flush=True)
                time.sleep(2)
            except Exception as e:
                print(f"fuehren: beenden nicht erreicht: {e}", flush=True)
            wd.ende()


if __name__ == "__main__":
    main()
