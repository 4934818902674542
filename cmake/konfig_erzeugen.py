#!/usr/bin/env python3
"""Turns app/nimbo-drive.json and the page folder it names into C++: the built-in configuration
(nimbo::app_context, --ausgabe) and, in a file of its own, the embedded page assets, Brotli-compressed
(shell::eingebettete_assets, --seite).
${NAME} in the configuration's texts and in the page's HTML and script is replaced by a --wert."""

import argparse
import base64
import hashlib
import json
import os
import re
import subprocess
import sys


def fehler(text):
    sys.exit(f"konfig_erzeugen: {text}")


def cpp_text(s):
    """A C++ string literal; every byte outside printable ASCII as an octal escape."""
    aus = []
    for b in s.encode("utf-8"):
        c = chr(b)
        if c in '"\\?':
            aus.append("\\" + c)
        elif 32 <= b < 127:
            aus.append(c)
        else:
            aus.append("\\%03o" % b)
    return '"' + "".join(aus) + '"'


def texte(liste):
    return "{" + ", ".join(cpp_text(x) for x in liste) + "}"


def pruefen(wert, typ, wo):
    if not isinstance(wert, typ) or (typ is int and isinstance(wert, bool)):
        fehler(f"{wo}: {typ.__name__} erwartet")
    return wert


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--konfig", required=True)
    p.add_argument("--ausgabe", required=True)
    p.add_argument("--seite", required=True)
    p.add_argument("--brotli", required=True)
    p.add_argument("--wert", action="append", default=[], help="NAME=WERT for ${NAME} in texts")
    a = p.parse_args()

    werte = dict(w.split("=", 1) for w in a.wert)

    def einsetzen(s):
        def ersetzen(m):
            if m.group(1) not in werte:
                fehler(f"kein Wert für ${{{m.group(1)}}}")
            return werte[m.group(1)]
        return re.sub(r"\$\{([A-Z_]+)\}", ersetzen, s)

    with open(a.konfig, encoding="utf-8") as f:
        k = json.load(f)

    version = pruefen(k["version"], str, "version")
    if not re.fullmatch(r"(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)", version):
        fehler(f"version {version!r} ist keine semantische Version")

    seiten = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(a.konfig)), pruefen(k["seiten"], str, "seiten")))
    dateien = sorted(n for n in os.listdir(seiten) if not n.startswith(".") and os.path.isfile(os.path.join(seiten, n)))
    if "index.html" not in dateien or "app.js" not in dateien:
        fehler(f"{seiten}: index.html und app.js fehlen")

    zeilen = [
        "// Generated from app/nimbo-drive.json by cmake/konfig_erzeugen.py; do not edit.",
        '#include "shell/eingebettete_seite.h"',
        "",
        "namespace {",
    ]
    tabelle = []
    hash_app_js = None
    for i, name in enumerate(dateien):
        with open(os.path.join(seiten, name), "rb") as f:
            roh = f.read()
        if name.endswith((".html", ".js")):
            # The page's addresses on the maker's sites are build settings, filled in before hashing.
            roh = einsetzen(roh.decode("utf-8")).encode("utf-8")
        if name == "app.js":
            hash_app_js = "'sha256-" + base64.b64encode(hashlib.sha256(roh).digest()).decode() + "'"
        gepackt = subprocess.run([a.brotli, "-c", "-q", "11"], input=roh, stdout=subprocess.PIPE, check=True).stdout
        bytes_text = ",".join(str(b) for b in gepackt)
        zeilen.append(f"const std::uint8_t asset_{i}[] = {{{bytes_text}}};")
        tabelle.append(f"    {{{cpp_text('/' + name)}, {{asset_{i}, sizeof asset_{i}}}}},")
    zeilen.append("const shell::Asset tabelle[] = {")
    zeilen += tabelle
    zeilen += ["};", "}  // namespace", "", "namespace shell {", ""]

    zeilen += [
        "Assets eingebettete_assets() {",
        "  Assets a;",
        "  a.tabelle = tabelle;",
        f"  a.globale_hashes = {{{cpp_text(hash_app_js)}}};",
        f"  a.seiten_hashes = {{{{{cpp_text('/' + 'index.html')}, {{}}}}}};",
        "  return a;",
        "}",
        "",
        "}  // namespace shell",
        "",
    ]
    seite = "\n".join(zeilen)

    paket = k["paket"]
    sicherheit = k["sicherheit"]
    updater = k["updater"]
    schluessel = pruefen(updater["oeffentlicher_schluessel"], str, "oeffentlicher_schluessel")
    try:
        datei = base64.b64decode(schluessel, validate=True).decode("ascii")
    except Exception:
        fehler("oeffentlicher_schluessel ist kein Base64")
    if len(schluessel) != 152 or len(datei.splitlines()) != 2 or not datei.startswith("untrusted comment:"):
        fehler("oeffentlicher_schluessel ist keine minisign-Schlüsseldatei")

    z = [
        "// Generated from app/nimbo-drive.json by cmake/konfig_erzeugen.py; do not edit.",
        '#include "lib/app_context.h"',
        "",
        "namespace nimbo {",
        "",
    ]
    z += [
        "tl::expected<shell::Kontext, std::string> app_context(shell::Assets assets) {",
        "  shell::Kontext k;",
        f"  k.identitaet.produktname = {cpp_text(k['produktname'])};",
        f"  k.identitaet.programmname = {cpp_text(k['programmname'])};",
        f"  k.identitaet.version_text = {cpp_text(version)};",
        "  auto version = shell::version_lesen(k.identitaet.version_text);",
        "  if (!version) return tl::unexpected(version.error());",
        "  k.identitaet.version = *version;",
        f"  k.identitaet.kennung = {cpp_text(k['kennung'])};",
        f"  k.identitaet.paketname = {cpp_text(paket['name'])};",
        f"  k.identitaet.beschreibung = {cpp_text(paket['beschreibung'])};",
        f"  k.identitaet.autoren = {texte(paket['autoren'])};",
    ]
    for fe in k["fenster"]:
        z += [
            "  {",
            "    shell::FensterKonfig f;",
            f"    f.label = {cpp_text(fe['label'])};",
            f"    f.seite = {cpp_text(fe['seite'])};",
            f"    f.titel = {cpp_text(fe['titel'])};",
            f"    f.breite = {pruefen(fe['breite'], int, 'breite')};",
            f"    f.hoehe = {pruefen(fe['hoehe'], int, 'hoehe')};",
            f"    f.min_breite = {pruefen(fe['min_breite'], int, 'min_breite')};",
            f"    f.min_hoehe = {pruefen(fe['min_hoehe'], int, 'min_hoehe')};",
            f"    f.zentriert = {str(pruefen(fe['zentriert'], bool, 'zentriert')).lower()};",
            f"    f.groesse_aenderbar = {str(pruefen(fe['groesse_aenderbar'], bool, 'groesse_aenderbar')).lower()};",
            f"    f.rahmen = {str(pruefen(fe['rahmen'], bool, 'rahmen')).lower()};",
            f"    f.sichtbar = {str(pruefen(fe['sichtbar'], bool, 'sichtbar')).lower()};",
            "    k.fenster.push_back(std::move(f));",
            "  }",
        ]
    berechtigt = sicherheit["berechtigungen"]
    if berechtigt["fenster"] not in [fe["label"] for fe in k["fenster"]]:
        fehler("berechtigungen: unbekanntes Fenster")
    z += [
        f"  k.csp = {cpp_text(sicherheit['csp'])};",
        f"  k.globale_schnittstelle = {str(pruefen(k['globale_schnittstelle'], bool, 'globale_schnittstelle')).lower()};",
        f"  k.programme = {texte(k['paketinhalt']['programme'])};",
        f"  k.symbole = {texte(k['paketinhalt']['symbole'])};",
        f"  k.updater.endpunkte = {texte([einsetzen(e) for e in updater['endpunkte']])};",
        f"  k.updater.oeffentlicher_schluessel = {cpp_text(schluessel)};",
        f"  k.updater.installationsmodus = {cpp_text(updater['installationsmodus'])};",
        f"  k.installer_art = {cpp_text(k['installer_art'])};",
        f"  k.erlaubt = {texte(berechtigt['erlaubt'])};",
        "  k.assets = std::move(assets);",
        "  return k;",
        "}",
        "",
        "}  // namespace nimbo",
        "",
    ]
    schreiben(a.seite, seite)
    schreiben(a.ausgabe, "\n".join(z))


def schreiben(pfad, text):
    with open(pfad + ".neu", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(pfad + ".neu", pfad)


if __name__ == "__main__":
    main()
