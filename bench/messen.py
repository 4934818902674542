#!/usr/bin/env python3
"""The bench of Nimbo Drive: measures the Linux program against a floor program and against plain
`rclone mount`, side by side in one run, and writes one table (build/bench/ergebnis.md).

  messen.py --bau build/linux --aus build/bench [--laeufe N] [--ruhe S] [--kurz]

Runs inside scripts/testumgebung (a D-Bus session with a keyring, and Xvfb). It starts the stand-ins that
scripts/run uses (the device service of tools/ on 127.0.0.1:18443 and `rclone serve webdav` on
127.0.0.1:18444, both HTTPS with a test CA) and stops everything it started. The figures are for
people: nothing here judges them."""
import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TAKT = os.sysconf("SC_CLK_TCK")
SEITE = os.sysconf("SC_PAGE_SIZE")
MB = 1_000_000
WEB = ("WebKitWebProcess", "WebKitNetworkProcess")
TITEL = "Nimbo Drive"
LOGIN, PASSWORT, BENUTZER, BUCHSTABE = "bench@nbm.example", "bench", "bench", "Q"
API_PORT, WEBDAV_PORT = 18443, 18444
GROSS = 256 * 1024 * 1024
# Files in the sound cache of the cache check's rows, and the check's runs on each (full run, --kurz): the
# short run stays within about 10 s for both rows together.
CACHE_DATEIEN = ((1000, 200, 30), (10000, 50, 5))
QUELLEN = Path(__file__).resolve().parent.parent


class Fehlschlag(Exception):
    pass


def warte_bis(bedingung, frist, was):
    """Polls the condition until it holds; a missed bound is a failed measurement, not a guess."""
    ende = time.monotonic() + frist
    while time.monotonic() < ende:
        wert = bedingung()
        if wert:
            return wert
        time.sleep(0.02)
    raise Fehlschlag(f"{was}: nicht innerhalb von {frist} s")


# ---- what /proc tells about a process --------------------------------------------------------------

def cpu_sekunden(pid):
    """CPU time of the process: the scheduler's nanoseconds per thread (the tick counts of /proc/<pid>/stat
    are too coarse for a few milliseconds a minute), and the ticks, which keep the time of ended threads."""
    faeden = {}
    try:
        for faden in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{faden}/schedstat") as f:
                    faeden[faden] = int(f.read().split()[0]) / 1e9
            except OSError:
                pass
    except OSError:
        pass
    with open(f"/proc/{pid}/stat") as f:
        felder = f.read().rsplit(")", 1)[1].split()
    return faeden, (int(felder[11]) + int(felder[12])) / TAKT


def cpu_zwischen(a, b):
    """Seconds of CPU between two readings of cpu_sekunden: each thread's own time since the first reading
    (all of it for a thread started since). A thread that ended in between took its last part with it;
    the ticks, less one for their rounding, are the floor then."""
    genau = sum(t - a[0].get(faden, 0) for faden, t in b[0].items())
    return max(genau, b[1] - a[1] - 1 / TAKT)


def resident(pid):
    with open(f"/proc/{pid}/statm") as f:
        return int(f.read().split()[1]) * SEITE


def eltern():
    karte = {}
    for eintrag in os.listdir("/proc"):
        if eintrag.isdigit():
            try:
                with open(f"/proc/{eintrag}/stat") as f:
                    karte[int(eintrag)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    return karte


def nachkommen(pid):
    karte = eltern()
    gefunden, offen = [], [pid]
    while offen:
        p = offen.pop()
        kinder = [k for k, e in karte.items() if e == p]
        gefunden += kinder
        offen += kinder
    return gefunden


def name(pid):
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        try:
            with open(f"/proc/{pid}/comm") as f:
                return f.read().strip()
        except OSError:
            return ""


def web_prozesse(pid):
    return [p for p in nachkommen(pid) if name(p).startswith(WEB)]


def ruhig(pid, fenster=1.0, grenze_ms=20, frist=30):
    """Waits until the process spends less than grenze_ms of CPU in a window of fenster seconds: start-up
    work is over and what follows is the idle cost."""
    ende = time.monotonic() + frist
    while time.monotonic() < ende:
        a = cpu_sekunden(pid)
        time.sleep(fenster)
        if cpu_zwischen(a, cpu_sekunden(pid)) * 1000 < grenze_ms:
            return
    raise Fehlschlag(f"Prozess {pid} kommt nicht zur Ruhe")


def leerlauf(pids, dauer):
    """Idle cost of several processes over the same window: CPU per minute (ms), resident MB, and the web
    processes below each of them with their memory."""
    web = {p: web_prozesse(p) for p in pids}
    anfang = {p: cpu_sekunden(p) for p in pids}
    web_anfang = {w: cpu_sekunden(w) for ws in web.values() for w in ws}
    t0 = time.monotonic()
    time.sleep(dauer)
    dt = time.monotonic() - t0
    ergebnis = {}
    for p in pids:
        ws = [w for w in web_prozesse(p)]
        ergebnis[p] = {
            "cpu": cpu_zwischen(anfang[p], cpu_sekunden(p)) * 60_000 / dt,
            "rss": resident(p) / MB,
            "web_anzahl": len(ws),
            "web_rss": sum(resident(w) for w in ws) / MB,
            "web_cpu": sum(cpu_zwischen(web_anfang.get(w, ({}, 0)), cpu_sekunden(w)) for w in ws) * 60_000 / dt,
        }
    return ergebnis


# ---- mounts -----------------------------------------------------------------------------------------

def eingehaengt(punkt):
    punkt = os.path.realpath(punkt)
    with open("/proc/self/mountinfo") as f:
        return any(z.split()[4] == punkt for z in f)


def listet_freigabe(punkt):
    try:
        return eingehaengt(punkt) and "Willkommen.txt" in os.listdir(punkt)
    except OSError:
        return False


def aushaengen(punkt):
    if eingehaengt(punkt):
        subprocess.run(["fusermount3", "-uz", str(punkt)], stderr=subprocess.DEVNULL)


def frei(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


# ---- the bench --------------------------------------------------------------------------------------

class Bank:
    def __init__(self, bau, aus):
        self.bau = Path(bau).resolve()
        self.aus = Path(aus).resolve()
        self.lauf = self.aus / "lauf"
        self.programm = self.bau / "app" / "Nimbo-Drive"
        self.boden = self.bau / "bench" / "nimbo-boden"
        self.x = self.bau / "bench" / "nimbo-bench-x"
        self.kern = self.bau / "bench" / "nimbo-bench-kern"
        self.kinder = []
        # Runtime folders lie in the temporary folder: a socket's path must stay short whatever the checkout's.
        self.laufzeit = Path(tempfile.mkdtemp(prefix="nimbo-bench-"))
        self.nummer = 0

    # -- stand-ins --

    def stellvertreter_starten(self):
        for port in (API_PORT, WEBDAV_PORT):
            warte_bis(lambda: frei(port), 60, f"Port {port} belegt (läuft scripts/run?)")
        shutil.rmtree(self.lauf, ignore_errors=True)
        self.lauf.mkdir(parents=True)
        ca = self.lauf / "ca"
        subprocess.run([QUELLEN / "scripts" / "test-ca", ca], check=True)
        self.ca = ca / "ca.pem"
        token = os.urandom(16).hex()
        freigabe = self.lauf / "freigabe" / "tekta"
        (freigabe / "Projekte").mkdir(parents=True)
        (freigabe / "Willkommen.txt").write_text("Willkommen im Nimbo Drive.\n")
        with open(freigabe / "gross.bin", "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(GROSS >> 20):
                f.write(block)
        konten = self.lauf / "konten.json"
        konten.write_text(
            '{"konten": [{"login": "%s", "passwort": "%s", "benutzer": "%s", "name": "Bench Nutzer", '
            '"token": "%s", "firmen": [{"pid": "1", "firma": "Benchfirma GmbH"}]}]}' % (
                LOGIN, PASSWORT, BENUTZER, token))
        htpasswd = self.lauf / "htpasswd"
        hash_ = subprocess.run(["openssl", "passwd", "-apr1", token], check=True, capture_output=True,
                               text=True).stdout.strip()
        htpasswd.write_text(f"{BENUTZER}:{hash_}\n")
        log = open(self.lauf / "stellvertreter.log", "w")
        self.kinder.append(subprocess.Popen(
            [self.bau / "tools" / "geraetedienst" / "geraetedienst", "--konten", konten, "--port", str(API_PORT),
             "--zertifikat", ca / "server.pem", "--schluessel", ca / "server.key"], stdout=log, stderr=log))
        self.kinder.append(subprocess.Popen(
            ["rclone", "serve", "webdav", self.lauf / "freigabe", "--addr", f"127.0.0.1:{WEBDAV_PORT}",
             "--htpasswd", htpasswd, "--cert", ca / "server.pem", "--key", ca / "server.key"],
            stdout=log, stderr=log))
        for port in (API_PORT, WEBDAV_PORT):
            warte_bis(lambda: not frei(port), 30, f"Stellvertreter auf Port {port}")

    def aufraeumen(self):
        for k in reversed(self.kinder):
            if k.poll() is None:
                k.terminate()
                try:
                    k.wait(10)
                except subprocess.TimeoutExpired:
                    k.kill()
                    k.wait()
        self.kinder.clear()
        shutil.rmtree(self.laufzeit, ignore_errors=True)

    # -- one user of the program: own folders, a stored login, settings and the driver --

    def umgebung(self, stamm):
        heim = stamm / "heim"
        laufzeit = self.laufzeit / stamm.name
        for o in (heim, laufzeit):
            o.mkdir(parents=True, exist_ok=True)
        laufzeit.chmod(0o700)
        return dict(os.environ, HOME=str(heim), XDG_DATA_HOME=str(heim / "daten"),
                    XDG_CONFIG_HOME=str(heim / "konfig"), XDG_RUNTIME_DIR=str(laufzeit),
                    CURL_CA_BUNDLE=str(self.ca), RCLONE_CA_CERT=str(self.ca))

    def neuer_nutzer(self):
        self.nummer += 1
        stamm = self.lauf / f"nutzer{self.nummer}"
        env = self.umgebung(stamm)
        subprocess.run([self.kern, "anmelden", LOGIN, PASSWORT, BUCHSTABE], env=env, check=True)
        punkt = Path(env["XDG_DATA_HOME"]) / "de.nbm.drive" / "laufwerke" / f"{BUCHSTABE}:"
        return env, punkt

    def programm_starten(self, env, *argumente):
        log = open(Path(env["HOME"]) / "programm.log", "w")
        p = subprocess.Popen([self.programm, *argumente], env=env, stdout=log, stderr=log)
        self.kinder.append(p)
        return p

    def programm_beenden(self, p, punkt):
        # SIGTERM quits the program as "Beenden" does; a mount left by a program that had to be killed is
        # removed here.
        p.terminate()
        try:
            p.wait(20)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        self.kinder.remove(p)
        warte_bis(lambda: not any(name(q) == "rclone" and self.mount_von(q, punkt) for q in alle_pids()), 30,
                  "rclone endet")
        aushaengen(punkt)

    @staticmethod
    def mount_von(pid, punkt):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                return str(punkt).encode() in f.read()
        except OSError:
            return False

    # -- rows --

    def leerlauf_runde(self, ruhe, zeilen):
        """One round: the floor and the program started "--minimized" side by side, then the program's first
        show, then the program hidden again after it."""
        env, punkt = self.neuer_nutzer()
        boden = subprocess.Popen([self.boden], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 text=True)
        self.kinder.append(boden)
        p = self.programm_starten(env, "--minimized")
        try:
            if boden.stdout.readline().strip() != "bereit":
                raise Fehlschlag("Boden startet nicht")
            warte_bis(lambda: listet_freigabe(punkt) or p.poll() is not None, 60, "Laufwerk eingehängt")
            if p.poll() is not None:
                raise Fehlschlag(f"Programm endete mit {p.returncode}")
            ruhig(p.pid)
            ruhig(boden.pid)
            m = leerlauf([boden.pid, p.pid], ruhe)
            zeilen.setdefault("boden", []).append(m[boden.pid])
            zeilen.setdefault("nie", []).append(m[p.pid])

            # First show: a second start hands over and the running instance shows its window.
            bild = self.aus / "erste-anzeige.ppm"
            r = subprocess.run([self.x, "erste-anzeige", TITEL, self.programm],
                               env=dict(env, NIMBO_BENCH_BILD=str(bild)), capture_output=True, text=True,
                               timeout=60)
            ppm_als_png(bild, self.aus / "erste-anzeige.png")
            if r.returncode != 0:
                raise Fehlschlag("erste Anzeige: " + r.stderr.strip())
            # From the second start, which hands over to the running instance and so calls fenster_zeigen,
            # to the settled picture: the hand-over is counted too, so the figure is on the high side.
            t = r.stdout.split()
            zeilen.setdefault("anzeige", []).append(float(t[5]))
            zeilen.setdefault("gezeigt", []).append(float(t[3]))

            # Closed as from the title bar: hidden, the page stays loaded.
            subprocess.run([self.x, "schliessen", TITEL], env=env, check=True, timeout=30)
            ruhig(p.pid)
            m = leerlauf([boden.pid, p.pid], ruhe)
            zeilen.setdefault("boden_nach", []).append(m[boden.pid])
            zeilen.setdefault("nach", []).append(m[p.pid])
        finally:
            boden.terminate()
            boden.wait()
            self.kinder.remove(boden)
            self.programm_beenden(p, punkt)

    def verbinden_runde(self, zeilen):
        env, punkt = self.neuer_nutzer()
        t0 = time.monotonic()
        p = self.programm_starten(env, "--minimized")
        try:
            warte_bis(lambda: listet_freigabe(punkt) or p.poll() is not None, 60, "Laufwerk eingehängt")
            zeilen.setdefault("verbinden", []).append((time.monotonic() - t0) * 1000)
            zeilen.setdefault("lesen", []).append(durchsatz_lesen(punkt))
            zeilen.setdefault("schreiben", []).append(durchsatz_schreiben(punkt))
        finally:
            self.programm_beenden(p, punkt)

        # Plain rclone mount with the same arguments and variables, from the system's rclone.
        stamm = self.lauf / f"rclone{self.nummer}"
        stamm.mkdir(parents=True)
        eigener = stamm / f"{BUCHSTABE}:"
        eigener.mkdir()
        r = subprocess.run([self.kern, "rclone", eigener, stamm], env=env, capture_output=True, text=True,
                           check=True)
        argumente, _, variablen = r.stdout.partition("\n\n")
        argumente = argumente.splitlines()
        zusatz = dict(z.split("=", 1) for z in variablen.splitlines() if z)
        renv = dict(env, **zusatz)
        t0 = time.monotonic()
        rc = subprocess.Popen(["rclone", *argumente], env=renv, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        try:
            warte_bis(lambda: listet_freigabe(eigener) or rc.poll() is not None, 60, "rclone mount")
            if rc.poll() is not None:
                raise Fehlschlag(f"rclone mount endete mit {rc.returncode}")
            zeilen.setdefault("rclone_verbinden", []).append((time.monotonic() - t0) * 1000)
            zeilen.setdefault("rclone_lesen", []).append(durchsatz_lesen(eigener))
            zeilen.setdefault("rclone_schreiben", []).append(durchsatz_schreiben(eigener))
        finally:
            rc.terminate()
            rc.wait()
            aushaengen(eigener)

    def kern_zeilen(self, n, zeilen):
        env, _ = self.neuer_nutzer()
        for art in ("zustand", "tray"):
            r = subprocess.run([self.kern, art, str(n)], env=env, capture_output=True, text=True, timeout=300)
            if r.returncode != 0 or not r.stdout.startswith("median"):
                raise Fehlschlag(f"{art}: {r.stderr.strip()}")
            t = r.stdout.split()
            zeilen.setdefault(art, []).append(float(t[1]))
            zeilen.setdefault(art + "_p99", []).append(float(t[3]))

    def cache_zeilen(self, kurz, zeilen):
        """The cache check before a start on a sound cache of CACHE_DATEIEN files each, warm in the page
        cache as after a recent run; the program itself fails the run when the check asked the share."""
        for n, lang, knapp in CACHE_DATEIEN:
            wiederholungen = knapp if kurz else lang
            ordner = self.lauf / f"cache-{n}"
            shutil.rmtree(ordner, ignore_errors=True)
            ordner.mkdir(parents=True)
            try:
                r = subprocess.run([self.kern, "cache", str(n), str(wiederholungen), ordner], capture_output=True,
                                   text=True, timeout=300)
            finally:
                shutil.rmtree(ordner, ignore_errors=True)
            if r.returncode != 0 or not r.stdout.startswith("median"):
                raise Fehlschlag(f"cache {n}: {r.stderr.strip()}")
            t = r.stdout.split()
            zeilen.setdefault(f"cache_{n}", []).append(float(t[1]))
            zeilen.setdefault(f"cache_{n}_p99", []).append(float(t[3]))
            zeilen.setdefault(f"cache_{n}_mal", []).append(wiederholungen)


def ppm_als_png(ppm, png):
    """The settled picture of the first show, for a person to check what was measured."""
    import struct
    import zlib
    try:
        daten = Path(ppm).read_bytes()
    except OSError:
        return
    # "P6\n<w> <h>\n255\n" and the pixels, as nimbo-bench-x writes it
    ende = daten.index(b"\n", daten.index(b"\n", daten.index(b"\n") + 1) + 1)
    breite, hoehe = map(int, daten[3:ende].split()[:2])
    rest = daten[ende + 1:]
    zeilen = b"".join(b"\0" + rest[y * breite * 3:(y + 1) * breite * 3] for y in range(hoehe))

    def stueck(art, inhalt):
        return struct.pack(">I", len(inhalt)) + art + inhalt + struct.pack(">I", zlib.crc32(art + inhalt))
    Path(png).write_bytes(b"\x89PNG\r\n\x1a\n" + stueck(b"IHDR", struct.pack(">IIBBBBB", breite, hoehe, 8, 2, 0, 0, 0))
                          + stueck(b"IDAT", zlib.compress(zeilen)) + stueck(b"IEND", b""))
    Path(ppm).unlink()


def alle_pids():
    return [int(e) for e in os.listdir("/proc") if e.isdigit()]


def durchsatz_lesen(punkt):
    """MB/s reading the share's large file through the mount (first read: from the server)."""
    t0 = time.monotonic()
    gelesen = 0
    with open(Path(punkt) / "gross.bin", "rb", buffering=0) as f:
        while block := f.read(1 << 20):
            gelesen += len(block)
    if gelesen != GROSS:
        raise Fehlschlag(f"gelesen {gelesen} statt {GROSS} Bytes")
    return GROSS / MB / (time.monotonic() - t0)


def durchsatz_schreiben(punkt):
    """MB/s writing a new large file through the mount, until close returned."""
    block = os.urandom(1 << 20)
    ziel = Path(punkt) / f"neu-{os.getpid()}-{time.monotonic_ns()}.bin"
    t0 = time.monotonic()
    with open(ziel, "wb", buffering=0) as f:
        for _ in range(GROSS >> 20):
            f.write(block)
        os.fsync(f.fileno())
    return GROSS / MB / (time.monotonic() - t0)


# ---- the table --------------------------------------------------------------------------------------

def zahl(werte, format_):
    if not werte:
        return "–"
    if len(werte) == 1:
        return format_.format(werte[0])
    return f"{format_.format(statistics.median(werte))} ({format_.format(min(werte))} … {format_.format(max(werte))})"


def median(werte):
    return statistics.median(werte) if werte else None


def tabelle(z, laeufe, ruhe, fehler):
    def feld(schluessel, was):
        return [m[was] for m in z.get(schluessel, [])]

    zeilen = []

    def zeile(messung, wert, vergleich, ziel, erfuellt):
        marke = "–" if erfuellt is None else ("ja" if erfuellt else "NEIN")
        zeilen.append(f"| {messung} | {wert} | {vergleich} | {ziel} | {marke} |")

    def pruefe(a, b, f):
        return None if a is None or b is None else f(a, b)

    for was, schluessel, boden in (("nie gezeigt", "nie", "boden"), ("nach einmal Zeigen", "nach", "boden_nach")):
        cpu, bcpu = feld(schluessel, "cpu"), feld(boden, "cpu")
        rss, brss = feld(schluessel, "rss"), feld(boden, "rss")
        wn, wr = feld(schluessel, "web_anzahl"), feld(schluessel, "web_rss")
        if schluessel == "nie":
            zeile(f"Leerlauf {was}: CPU ms/min", zahl(cpu, "{:.1f}"), f"Boden {zahl(bcpu, '{:.1f}')}",
                  "≤ Boden + 20", pruefe(median(cpu), median(bcpu), lambda a, b: a <= b + 20))
            zeile(f"Leerlauf {was}: resident MB", zahl(rss, "{:.1f}"), f"Boden {zahl(brss, '{:.1f}')}",
                  "≤ Boden + 15", pruefe(median(rss), median(brss), lambda a, b: a <= b + 15))
            zeile(f"Leerlauf {was}: Web-Prozesse", zahl(wn, "{:.0f}"), f"zusammen {zahl(wr, '{:.1f}')} MB",
                  "0", None if not wn else max(wn) == 0)
        else:
            nie = median(feld("nie", "cpu"))
            zeile(f"Leerlauf {was}: CPU ms/min", zahl(cpu, "{:.1f}"),
                  f"Boden {zahl(bcpu, '{:.1f}')}; nie gezeigt {zahl(feld('nie', 'cpu'), '{:.1f}')}",
                  "≤ 2 × nie gezeigt", pruefe(median(cpu), nie, lambda a, b: a <= 2 * b))
            zeile(f"Leerlauf {was}: resident MB", zahl(rss, "{:.1f}"), f"Boden {zahl(brss, '{:.1f}')}", "–",
                  None)
            zeile(f"Leerlauf {was}: Web-Prozesse", zahl(wn, "{:.0f}"),
                  f"zusammen {zahl(wr, '{:.1f}')} MB, CPU {zahl(feld(schluessel, 'web_cpu'), '{:.1f}')} ms/min",
                  "–", None)

    a = z.get("anzeige", [])
    zeile("Erste Anzeige: zweiter Start (`fenster_zeigen`) bis zum fertigen Bild, ms", zahl(a, "{:.0f}"),
          f"Fenster sichtbar nach {zahl(z.get('gezeigt', []), '{:.0f}')}", "≤ 600",
          pruefe(median(a), 0, lambda x, _: x <= 600))
    zj, zp = z.get("zustand", []), z.get("zustand_p99", [])
    zeile("`zustand_json` (1.000 Bauten), µs", f"Median {zahl(zj, '{:.1f}')}", f"p99 {zahl(zp, '{:.1f}')}",
          "Median ≤ 1000", pruefe(median(zj), 0, lambda x, _: x <= 1000))
    v, rv = z.get("verbinden", []), z.get("rclone_verbinden", [])
    # The phase "verbunden" follows the listing at the drive thread's next pass (at most about a second).
    zeile("Verbinden: Start bis das Laufwerk die Freigabe listet, ms", zahl(v, "{:.0f}"),
          f"rclone mount {zahl(rv, '{:.0f}')}", "≤ rclone + 1200",
          pruefe(median(v), median(rv), lambda a, b: a <= b + 1200))
    for richtung, s in (("Schreiben", "schreiben"), ("Lesen", "lesen")):
        w, rw = z.get(s, []), z.get("rclone_" + s, [])
        verhaeltnis = f" = {median(w) / median(rw):.3f} ×" if w and rw else ""
        zeile(f"{richtung} 256 MiB, MB/s", zahl(w, "{:.0f}"), f"rclone mount {zahl(rw, '{:.0f}')}{verhaeltnis}",
              "≥ 0,98 × rclone", pruefe(median(w), median(rw), lambda a, b: a >= 0.98 * b))
    t, tp = z.get("tray", []), z.get("tray_p99", [])
    zeile("Eine Tray-Auffrischung, µs", f"Median {zahl(t, '{:.1f}')}", f"p99 {zahl(tp, '{:.1f}')}", "–", None)
    for n, _, _ in CACHE_DATEIEN:
        c, cp = z.get(f"cache_{n}", []), z.get(f"cache_{n}_p99", [])
        mal = f" ({z[f'cache_{n}_mal'][0]} Prüfungen je Lauf)" if z.get(f"cache_{n}_mal") else ""
        tausend = f"{n:,}".replace(",", ".")
        zeile(f"Cache-Prüfung vor dem Start, gesunder Cache mit {tausend} Dateien{mal}, µs",
              f"Median {zahl(c, '{:.0f}')}", f"p99 {zahl(cp, '{:.0f}')}", "–", None)

    kopf = [
        "# Nimbo Drive – Bench",
        "",
        f"{laeufe} Läufe, Leerlauf je {ruhe:g} s; Werte: Median (Minimum … Maximum).",
        "",
        "| Messung | Wert | Vergleich im selben Lauf | Ziel | erfüllt |",
        "|---|---|---|---|---|",
    ]
    fuss = ["", *[f"- nicht gemessen: {f}" for f in fehler]] if fehler else []
    return "\n".join(kopf + zeilen + fuss) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bau", required=True)
    ap.add_argument("--aus", required=True)
    ap.add_argument("--laeufe", type=int, default=5)
    ap.add_argument("--ruhe", type=float, default=60)
    ap.add_argument("--kurz", action="store_true", help="1 Lauf, 10 s Leerlauf")
    a = ap.parse_args()
    if a.kurz:
        a.laeufe, a.ruhe = 1, 10
    bank = Bank(a.bau, a.aus)
    zeilen, fehler = {}, []
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        bank.stellvertreter_starten()
        for runde in range(a.laeufe):
            for name_, schritt in (("Leerlauf", lambda: bank.leerlauf_runde(a.ruhe, zeilen)),
                                   ("Verbinden/Durchsatz", lambda: bank.verbinden_runde(zeilen)),
                                   ("Kern", lambda: bank.kern_zeilen(1000, zeilen)),
                                   ("Cache-Prüfung", lambda: bank.cache_zeilen(a.kurz, zeilen))):
                try:
                    schritt()
                except (Fehlschlag, subprocess.SubprocessError, OSError) as e:
                    fehler.append(f"Lauf {runde + 1}, {name_}: {e}")
                print(f"bench: Lauf {runde + 1}/{a.laeufe} {name_} fertig", file=sys.stderr, flush=True)
    finally:
        bank.aufraeumen()
    text = tabelle(zeilen, a.laeufe, a.ruhe, fehler)
    Path(a.aus).mkdir(parents=True, exist_ok=True)
    (Path(a.aus) / "ergebnis.md").write_text(text)
    print(text, end="")
    # Figures are not judged; a measurement that could not be taken means the bench itself broke.
    return 0 if zeilen and not fehler else 1


if __name__ == "__main__":
    sys.exit(main())
