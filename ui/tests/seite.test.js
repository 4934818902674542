// The page in headless Chromium, loaded from the program's own embedded assets with the policy the program
// serves (tools/seitenserver). The shell's script interface window.__NIMBO__ is a stand-in here: it records
// every call, answers as the test says and delivers events. Any policy violation fails the test.
'use strict';
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');

const WURZEL = path.resolve(__dirname, '../..');
const BAU = process.env.NIMBO_BAU ? path.resolve(WURZEL, process.env.NIMBO_BAU) : path.join(WURZEL, 'build/linux');
const SERVER = path.join(BAU, 'tools/seitenserver/seitenserver');
const BILDER = path.join(BAU, 'seite-bilder');
const GIB = 1024 ** 3;
const MIB = 1024 ** 2;

const BASIS = {
  alte_einrichtung: false, angemeldet: true, autostart: false, buchstabe: 'Q', cache_bytes: 0,
  firma: 'Müller & Söhne GmbH', freie: ['D', 'E', 'Q', 'Z'], geraet: 'PC-1', hinweis: '', meldung: '',
  name: 'Jürgen Weiß', phase: 'verbunden', soll_verbunden: true, uploads: 0, version: '0.1.2', winfsp: true,
};
const ABGEMELDET = { ...BASIS, angemeldet: false, name: null, firma: null, geraet: null, soll_verbunden: false, phase: 'getrennt' };

let server;
let adresse;
let browser;

before(async () => {
  server = spawn(SERVER, ['--port', '0'], { stdio: ['pipe', 'pipe', 'inherit'] });
  adresse = await new Promise((gut, schlecht) => {
    let puffer = '';
    server.on('error', schlecht);
    server.on('exit', (code) => schlecht(new Error('seitenserver endete mit ' + code)));
    server.stdout.on('data', (d) => {
      puffer += d;
      const m = /^port (\d+)$/m.exec(puffer);
      if (m) gut('http://127.0.0.1:' + m[1] + '/index.html');
    });
  });
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  fs.mkdirSync(BILDER, { recursive: true });
});

after(async () => {
  if (browser) await browser.close();
  if (server) { server.stdin.end(); server.kill(); }
});

// Runs in the page before its own script: the stand-in of the shell's script interface.
function standIn({ antworten }) {
  const aufrufe = [];
  const offen = [];
  const abos = [];
  const verstoesse = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    verstoesse.push(e.effectiveDirective + ' ' + e.blockedURI + ' ' + e.sourceFile + ':' + e.lineNumber);
  });
  window.__standIn = {
    aufrufe, verstoesse, abos: () => abos.map((a) => a.name),
    antwort(name, ok, wert) { antworten[name] = { ok, wert }; },
    erledigen(name, ok, wert) {
      const i = offen.findIndex((o) => o.name === name);
      if (i < 0) throw new Error('kein offener Aufruf ' + name);
      const [o] = offen.splice(i, 1);
      if (ok) o.erfuellen(wert); else o.ablehnen(wert);
    },
    offen: () => offen.map((o) => o.name),
    liefern(name, payload) {
      for (const a of abos) if (a.name === name) a.handler({ name, payload });
    },
  };
  Object.defineProperty(window, '__NIMBO__', {
    value: Object.freeze({
      aufruf(name, argumente) {
        aufrufe.push({ name, argumente: JSON.parse(JSON.stringify(argumente === undefined ? null : argumente)) });
        return new Promise((erfuellen, ablehnen) => {
          const a = antworten[name];
          if (!a) offen.push({ name, erfuellen, ablehnen });
          else if (a.ok) erfuellen(JSON.parse(JSON.stringify(a.wert)));
          else ablehnen(a.wert);
        });
      },
      ereignis(name, handler) {
        abos.push({ name, handler });
        return Promise.resolve(() => {});
      },
    }),
  });
}

async function bis(pruefen, text) {
  const ende = Date.now() + 10000;
  let zuletzt;
  for (;;) {
    zuletzt = await pruefen();
    if (zuletzt) return zuletzt;
    if (Date.now() > ende) assert.fail('nicht eingetreten: ' + text);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Opens the page with the first state (undefined: the first call stays open) and the call answers given.
async function oeffnen(zustand, antworten = {}) {
  const context = await browser.newContext({ viewport: { width: 460, height: 640 } });
  const alle = { ...antworten };
  if (zustand !== undefined) alle.zustand = { ok: true, wert: zustand };
  await context.addInitScript(standIn, { antworten: alle });
  const page = await context.newPage();
  const fehler = [];
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.location().url.endsWith('/favicon.ico')) fehler.push(m.text());
  });
  page.on('pageerror', (e) => fehler.push(String(e)));
  const dokument = await page.goto(adresse);
  assert.equal(dokument.status(), 200);
  const s = {
    page, dokument,
    aufrufe: () => page.evaluate(() => window.__standIn.aufrufe),
    namen: async () => (await s.aufrufe()).map((a) => a.name),
    letzter: async (name) => (await s.aufrufe()).filter((a) => a.name === name).pop(),
    liefern: (name, payload) => page.evaluate(([n, p]) => window.__standIn.liefern(n, p), [name, payload]),
    antwort: (name, ok, wert) => page.evaluate(([n, o, w]) => window.__standIn.antwort(n, o, w), [name, ok, wert]),
    erledigen: (name, ok, wert) => page.evaluate(([n, o, w]) => window.__standIn.erledigen(n, o, w), [name, ok, wert]),
    text: (sel) => page.locator(sel).innerText(),
    inhalt: (sel) => page.locator(sel).evaluate((e) => e.textContent),
    sichtbar: (sel) => page.locator(sel).isVisible(),
    sichtbare: (liste) => Promise.all(liste.map((x) => page.locator(x).isVisible())),
    bild: (name) => page.screenshot({ path: path.join(BILDER, name + '.png') }),
    async zu() {
      try {
        const verstoesse = await page.evaluate(() => window.__standIn.verstoesse);
        assert.deepEqual(verstoesse, [], 'Verstöße gegen die Richtlinie');
        assert.deepEqual(fehler, [], 'Fehler in der Konsole');
      } finally {
        await context.close();
      }
    },
  };
  return s;
}

async function mit(zustand, antworten, rumpf) {
  const s = await oeffnen(zustand, antworten);
  try {
    await rumpf(s);
  } finally {
    await s.zu();
  }
}

const SCREENS = ['#s-anmeldung', '#s-einrichtung', '#s-status'];

describe('Seite', { concurrency: 6 }, () => {
  test('served with the program policy: script hash of the served app.js, style attributes apply', async () => {
    await mit(undefined, {}, async (s) => {
      const csp = s.dokument.headers()['content-security-policy'];
      const skript = await (await s.page.request.get(new URL('app.js', adresse).href)).body();
      const hash = "'sha256-" + crypto.createHash('sha256').update(skript).digest('base64') + "'";
      assert.equal(csp, "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; script-src 'self' " + hash);
      // The built-in script carries the help address of the build, no placeholder.
      assert.match(skript.toString(), /var HILFE = 'https:\/\/[^$']+\/verbindungen\/nimbo-drive-netzlaufwerk';/);
      const html = await s.page.content();
      assert.doesNotMatch(html, /__NIMBO_STIL_NONCE__|\$\{/);
      // The style element and the markup's style attributes both take effect.
      const stil = await s.page.evaluate(() => ({
        grund: getComputedStyle(document.body).backgroundColor,
        alt: getComputedStyle(document.getElementById('alt-hinweis')).marginTop,
        liste: getComputedStyle(document.getElementById('buchstabe-neu')).minWidth,
        ueber: getComputedStyle(document.querySelector('#ueber .karte')).maxWidth,
        zeile: getComputedStyle(document.querySelector('#ueber .reihe')).justifyContent,
      }));
      assert.deepEqual(stil, { grund: 'rgb(244, 248, 254)', alt: '12px', liste: '80px', ueber: '400px', zeile: 'flex-end' });
    });
  });

  test('start: subscribes to "frage" then "zustand", asks once for the state, shows no screen before it', async () => {
    await mit(undefined, {}, async (s) => {
      assert.deepEqual(await s.page.evaluate(() => window.__standIn.abos()), ['frage', 'zustand']);
      assert.deepEqual(await s.aufrufe(), [{ name: 'zustand', argumente: {} }]);
      assert.deepEqual(await s.sichtbare(SCREENS), [false, false, false]);
      assert.equal(await s.text('footer'), '· Hilfe');
      assert.equal(await s.inhalt('#b-ueber'), '');
      assert.equal(await s.sichtbar('.fuss'), true);
      await s.bild('vor-dem-zustand');
      // The reply of the first call renders.
      await s.erledigen('zustand', true, ABGEMELDET);
      await bis(() => s.sichtbar('#s-anmeldung'), 'Anmeldung');
      assert.equal(await s.inhalt('#b-ueber'), 'Version 0.1.2');
      assert.equal(await s.inhalt('#ueber-version'), 'Version 0.1.2');
    });
  });

  test('screen table: the first matching row wins, on every state object', async () => {
    await mit(ABGEMELDET, {}, async (s) => {
      const faelle = [
        [{ ...ABGEMELDET, winfsp: false, soll_verbunden: true }, '#s-anmeldung'],
        [{ ...BASIS, winfsp: false, soll_verbunden: true }, '#s-einrichtung'],
        [{ ...BASIS, winfsp: true, soll_verbunden: false }, '#s-einrichtung'],
        [{ ...BASIS, winfsp: false, soll_verbunden: false }, '#s-einrichtung'],
        [BASIS, '#s-status'],
        [{ ...ABGEMELDET, phase: 'abgemeldet', soll_verbunden: true }, '#s-anmeldung'],
      ];
      for (const [zustand, erwartet] of faelle) {
        await s.liefern('zustand', zustand);
        assert.deepEqual(await s.sichtbare(SCREENS), SCREENS.map((x) => x === erwartet), JSON.stringify(zustand));
        // Logout link and separator only with a login.
        assert.deepEqual(await s.sichtbare(['#b-abmelden', '#abmelden-trenner']), [zustand.angemeldet, zustand.angemeldet]);
      }
    });
  });

  test('name and company go in as plain text into both places', async () => {
    const name = '<img src=x id=eingeschleust> Jörg';
    const firma = '<b>Ärger</b> & Co';
    await mit({ ...BASIS, name, firma, soll_verbunden: false }, {}, async (s) => {
      for (const sel of ['.v-name', '.v-firma']) {
        const texte = await s.page.locator(sel).evaluateAll((l) => l.map((e) => e.textContent));
        assert.deepEqual(texte, sel === '.v-name' ? [name, name] : [firma, firma]);
      }
      assert.equal(await s.page.locator('#eingeschleust, .v-firma b').count(), 0);
      await s.liefern('zustand', { ...BASIS, name: null, firma: null });
      assert.deepEqual(await s.page.locator('.v-name, .v-firma').evaluateAll((l) => l.map((e) => e.textContent)), ['', '', '', '']);
    });
  });

  test('setup screen: driver step installed or missing', async () => {
    await mit({ ...BASIS, winfsp: false }, {}, async (s) => {
      const schritt = async () => ({
        z: await s.inhalt('#treiber-z'),
        ok: await s.page.locator('#schritt-treiber').evaluate((e) => e.classList.contains('ok')),
        text: await s.inhalt('#treiber-text'),
        hinweis: await s.sichtbar('#treiber-hinweis'),
      });
      assert.deepEqual(await schritt(), { z: '2', ok: false, text: 'Dateisystem-Treiber (WinFsp) wird installiert', hinweis: true });
      assert.equal(await s.text('#treiber-hinweis b'), 'hinter');
      assert.equal(await s.page.locator('#autostart-neu').isChecked(), true);
      await s.bild('einrichtung-ohne-treiber');
      await s.liefern('zustand', { ...BASIS, soll_verbunden: false });
      assert.deepEqual(await schritt(), { z: '✓', ok: true, text: 'Dateisystem-Treiber (WinFsp) ist installiert', hinweis: false });
      await s.bild('einrichtung');
    });
  });

  test('logged-out note shows the message only for the phase "abgemeldet"', async () => {
    await mit(ABGEMELDET, {}, async (s) => {
      const faelle = [['abgemeldet', 'Dieses Gerät wurde abgemeldet.'], ['fehler', ''], ['getrennt', ''], ['verbunden', '']];
      for (const [phase, erwartet] of faelle) {
        await s.liefern('zustand', { ...ABGEMELDET, phase, meldung: 'Dieses Gerät wurde abgemeldet.' });
        assert.equal(await s.inhalt('#abgemeldet-hinweis'), erwartet, phase);
      }
    });
  });

  test('cache size text', async () => {
    await mit(BASIS, {}, async (s) => {
      const faelle = [
        [0, ''], [null, ''], [undefined, ''], [1, '0 MB von 20 GB'], [MIB / 2 - 1, '0 MB von 20 GB'],
        [MIB / 2, '1 MB von 20 GB'], [300 * MIB, '300 MB von 20 GB'], [999.5 * MIB, '1.000 MB von 20 GB'],
        [1073217536, '1.024 MB von 20 GB'], [GIB - 1, '1.024 MB von 20 GB'], [GIB, '1 GB von 20 GB'],
        [1.25 * GIB, '1,3 GB von 20 GB'], [1.5 * GIB, '1,5 GB von 20 GB'], [2 * GIB, '2 GB von 20 GB'],
        [1234.5 * GIB, '1.234,5 GB von 20 GB'],
      ];
      for (const [bytes, erwartet] of faelle) {
        await s.liefern('zustand', { ...BASIS, cache_bytes: bytes });
        assert.equal(await s.inhalt('#cache'), erwartet, String(bytes));
      }
    });
  });

  test('status card: dot, title, uploads only while connected, open button', async () => {
    await mit(BASIS, {}, async (s) => {
      const faelle = [
        // phase, uploads, dot class, colour, title, upload text or null, open enabled
        ['verbunden', 0, 'punkt verbunden', 'rgb(34, 160, 90)', 'Verbunden – Laufwerk Q:', null, true],
        ['verbunden', 1, 'punkt laedt', 'rgb(47, 119, 209)', 'Verbunden – Laufwerk Q:', '↑ 1 Datei wird hochgeladen – bitte den PC noch nicht ausschalten.', true],
        ['verbunden', 1234, 'punkt laedt', 'rgb(47, 119, 209)', 'Verbunden – Laufwerk Q:', '↑ 1234 Dateien werden hochgeladen – bitte den PC noch nicht ausschalten.', true],
        ['verbinde', 5, 'punkt verbinde', 'rgb(234, 170, 30)', 'Verbindet …', null, false],
        ['fehler', 0, 'punkt fehler', 'rgb(220, 70, 60)', 'Nicht verbunden', null, false],
        ['abgemeldet', 0, 'punkt abgemeldet', 'rgb(220, 70, 60)', 'Getrennt', null, false],
        ['getrennt', 2, 'punkt getrennt', 'rgb(148, 163, 184)', 'Getrennt', null, false],
      ];
      for (const [phase, uploads, klasse, farbe, titel, laedt, offen] of faelle) {
        await s.liefern('zustand', { ...BASIS, phase, uploads });
        const ist = await s.page.evaluate(() => ({
          klasse: document.getElementById('punkt').className,
          farbe: getComputedStyle(document.getElementById('punkt')).backgroundColor,
          titel: document.getElementById('status-titel').textContent,
          offen: !document.getElementById('b-oeffnen').disabled,
          neu: document.getElementById('b-neu').textContent,
        }));
        assert.deepEqual(ist, { klasse, farbe, titel, offen, neu: 'Neu verbinden' }, phase + ' ' + uploads);
        assert.equal(await s.sichtbar('#laedt'), laedt !== null, phase + ' ' + uploads);
        if (laedt !== null) assert.equal(await s.text('#laedt'), laedt);
        if (phase === 'verbunden' && uploads === 1) await s.bild('hochladen');
      }
      await s.liefern('zustand', { ...BASIS, alte_einrichtung: true, autostart: true, cache_bytes: 1.25 * GIB });
      assert.equal(await s.sichtbar('#alt-hinweis'), true);
      assert.equal(await s.page.locator('#autostart').isChecked(), true);
      await s.bild('status');
      await s.liefern('zustand', BASIS);
      assert.equal(await s.sichtbar('#alt-hinweis'), false);
      assert.equal(await s.page.locator('#autostart').isChecked(), false);
    });
  });

  test('hint and message: a run of blanks shows as one blank; an empty hint hides its box', async () => {
    await mit(BASIS, {}, async (s) => {
      await s.liefern('zustand', { ...BASIS, hinweis: 'Auf dem   Laufwerk\n\n  sind keine Ordner.', meldung: 'Anmeldung   abgelaufen' });
      assert.equal(await s.sichtbar('#status-hinweis'), true);
      assert.equal(await s.text('#status-hinweis'), 'Auf dem Laufwerk sind keine Ordner.');
      assert.equal(await s.text('#status-meldung'), 'Anmeldung abgelaufen');
      await s.liefern('zustand', { ...BASIS, hinweis: '' });
      assert.equal(await s.sichtbar('#status-hinweis'), false);
      assert.equal(await s.inhalt('#status-meldung'), '');
      // The error line keeps its height when empty.
      const hoehe = await s.page.locator('#status-meldung').evaluate((e) => e.getBoundingClientRect().height);
      assert.ok(hoehe >= 14, 'Höhe ' + hoehe);
    });
  });

  test('letter lists: filled from "freie" with the current letter chosen; a focused list is left alone', async () => {
    for (const [liste, zustand] of [['#buchstabe', BASIS], ['#buchstabe-neu', { ...BASIS, soll_verbunden: false }]]) {
      await mit(zustand, {}, async (s) => {
        const optionen = () => s.page.locator(liste).evaluate((l) => [...l.options].map((o) => o.value + '=' + o.text + (o.selected ? '*' : '')));
        assert.deepEqual(await optionen(), ['D=D:', 'E=E:', 'Q=Q:*', 'Z=Z:']);
        await s.page.focus(liste);
        await s.liefern('zustand', { ...zustand, freie: ['B', 'M'], buchstabe: 'M' });
        assert.deepEqual(await optionen(), ['D=D:', 'E=E:', 'Q=Q:*', 'Z=Z:'], liste + ' mit Fokus');
        await s.page.locator(liste).evaluate((l) => l.blur());
        await s.liefern('zustand', { ...zustand, freie: ['B', 'M'], buchstabe: 'M' });
        assert.deepEqual(await optionen(), ['B=B:', 'M=M:*'], liste + ' ohne Fokus');
      });
    }
  });

  test('login: trimmed login, password as typed, company choice as text, then success', async () => {
    await mit(ABGEMELDET, {}, async (s) => {
      const p = s.page;
      await p.click('#b-anmelden');
      assert.equal(await s.inhalt('#anmeldung-fehler'), 'Bitte E-Mail/Benutzername und Passwort eingeben.');
      await p.fill('#login', '   ');
      await p.fill('#passwort', 'x');
      await p.press('#passwort', 'Enter');
      assert.equal(await s.inhalt('#anmeldung-fehler'), 'Bitte E-Mail/Benutzername und Passwort eingeben.');
      assert.deepEqual(await s.namen(), ['zustand']);

      await p.fill('#login', '  jürgen@muster.example ');
      await p.fill('#passwort', ' geheim  ');
      await p.press('#passwort', 'Enter');
      await bis(async () => (await s.namen()).includes('anmelden'), 'anmelden');
      assert.deepEqual((await s.letzter('anmelden')).argumente, { login: 'jürgen@muster.example', passwort: ' geheim  ', firma: null });
      assert.equal(await s.inhalt('#anmeldung-fehler'), '');
      assert.equal(await p.locator('#b-anmelden').isDisabled(), true);

      await s.erledigen('anmelden', true, { auswahl: [{ pid: 7, firma: 'Alpha <i>GmbH</i>' }, { pid: 12, firma: 'Beta AG' }] });
      await bis(() => p.locator('#b-anmelden').isEnabled(), 'Knopf wieder frei');
      assert.equal(await s.sichtbar('#firmen'), true);
      assert.equal(await s.inhalt('#b-anmelden'), 'Weiter');
      assert.equal(await p.inputValue('#passwort'), ' geheim  ');
      const firmen = await p.locator('#firmen-liste label.firma').evaluateAll((l) => l.map((e) => {
        const r = e.querySelector('input[type=radio][name=firma]');
        return [r.value, r.checked, e.textContent, e.children.length];
      }));
      assert.deepEqual(firmen, [['7', false, 'Alpha <i>GmbH</i>', 1], ['12', false, 'Beta AG', 1]]);
      await s.bild('firmenwahl');

      await p.click('#b-anmelden');
      assert.equal(await s.inhalt('#anmeldung-fehler'), 'Bitte eine Firma wählen.');
      assert.equal((await s.namen()).filter((n) => n === 'anmelden').length, 1);
      await p.click('text=Beta AG');
      await p.click('#b-anmelden');
      await bis(async () => (await s.namen()).filter((n) => n === 'anmelden').length === 2, 'zweites anmelden');
      assert.deepEqual((await s.letzter('anmelden')).argumente, { login: 'jürgen@muster.example', passwort: ' geheim  ', firma: '12' });

      await s.erledigen('anmelden', true, { ok: true });
      await bis(() => p.locator('#b-anmelden').isEnabled(), 'Knopf wieder frei');
      assert.equal(await p.inputValue('#passwort'), '');
      assert.equal(await p.inputValue('#login'), '  jürgen@muster.example ');
      assert.equal(await s.sichtbar('#firmen'), false);
      assert.equal(await s.inhalt('#b-anmelden'), 'Anmelden');
      // The screen changes only with the core's event.
      assert.equal(await s.sichtbar('#s-anmeldung'), true);
      await s.liefern('zustand', { ...BASIS, soll_verbunden: false });
      assert.equal(await s.sichtbar('#s-einrichtung'), true);
    });
  });

  test('login: an empty company list asks for a company until the login changes; a rejection is shown', async () => {
    await mit(ABGEMELDET, { anmelden: { ok: true, wert: { auswahl: [] } } }, async (s) => {
      const p = s.page;
      await p.fill('#login', 'anna');
      await p.fill('#passwort', 'pw');
      await p.click('#b-anmelden');
      await bis(async () => (await s.inhalt('#b-anmelden')) === 'Weiter', 'Weiter');
      assert.equal(await s.sichtbar('#firmen'), true);
      assert.equal(await p.locator('#firmen-liste > *').count(), 0);
      for (let i = 0; i < 2; i++) {
        await s.page.evaluate(() => { document.getElementById('anmeldung-fehler').textContent = ''; });
        await p.click('#b-anmelden');
        assert.equal(await s.inhalt('#anmeldung-fehler'), 'Bitte eine Firma wählen.');
      }
      assert.equal((await s.namen()).filter((n) => n === 'anmelden').length, 1);
      // Typing a password changes nothing; typing in the login drops the list.
      await p.fill('#passwort', 'pwx');
      assert.equal(await s.sichtbar('#firmen'), true);
      await p.fill('#login', 'annaa');
      assert.equal(await s.sichtbar('#firmen'), false);
      assert.equal(await s.inhalt('#b-anmelden'), 'Anmelden');

      await s.antwort('anmelden', false, 'Benutzername oder Passwort ist falsch.');
      await p.click('#b-anmelden');
      await bis(async () => (await s.inhalt('#anmeldung-fehler')) === 'Benutzername oder Passwort ist falsch.', 'Fehlertext');
      assert.deepEqual((await s.letzter('anmelden')).argumente, { login: 'annaa', passwort: 'pwx', firma: null });
      assert.equal(await p.locator('#b-anmelden').isEnabled(), true);
      assert.equal(await s.inhalt('#b-anmelden'), 'Anmelden');
      assert.equal(await p.inputValue('#passwort'), 'pwx');
      await s.bild('anmeldung-fehler');
    });
  });

  test('setup: button label while the call runs, arguments, rejection shown', async () => {
    for (const [winfsp, label] of [[false, 'Treiber wird installiert … (Windows-Abfrage bestätigen)'], [true, 'Verbindet …']]) {
      await mit({ ...BASIS, winfsp, soll_verbunden: false }, {}, async (s) => {
        const p = s.page;
        await p.selectOption('#buchstabe-neu', 'Z');
        await p.uncheck('#autostart-neu');
        await s.page.evaluate(() => { document.getElementById('einrichtung-fehler').textContent = 'alt'; });
        await p.click('#b-einrichten');
        await bis(async () => (await s.namen()).includes('einrichten'), 'einrichten');
        assert.deepEqual((await s.letzter('einrichten')).argumente, { buchstabe: 'Z', autostart: false });
        assert.equal(await s.inhalt('#b-einrichten'), label);
        assert.equal(await p.locator('#b-einrichten').isDisabled(), true);
        assert.equal(await s.inhalt('#einrichtung-fehler'), '');
        await s.erledigen('einrichten', false, 'Laufwerk Z: ist belegt. Bitte einen anderen Buchstaben wählen.');
        await bis(() => p.locator('#b-einrichten').isEnabled(), 'Knopf wieder frei');
        assert.equal(await s.inhalt('#b-einrichten'), 'Laufwerk verbinden');
        assert.equal(await s.inhalt('#einrichtung-fehler'), 'Laufwerk Z: ist belegt. Bitte einen anderen Buchstaben wählen.');
      });
    }
  });

  test('status and settings: each control makes its one call', async () => {
    await mit(BASIS, {}, async (s) => {
      const p = s.page;
      await p.click('#b-oeffnen');
      await p.click('#b-neu');
      await p.check('#autostart');
      await bis(async () => (await s.namen()).length === 4, 'drei Aufrufe');
      assert.deepEqual((await s.aufrufe()).slice(1), [
        { name: 'laufwerk_oeffnen', argumente: {} }, { name: 'verbinden', argumente: {} },
        { name: 'autostart_setzen', argumente: { an: true } },
      ]);
      // A failed letter change is shown and the list goes back to the state's letter.
      await p.selectOption('#buchstabe', 'Z');
      await bis(async () => (await s.namen()).includes('buchstabe_setzen'), 'buchstabe_setzen');
      assert.deepEqual((await s.letzter('buchstabe_setzen')).argumente, { buchstabe: 'Z' });
      await s.erledigen('buchstabe_setzen', false, 'Bitte warten, bis alle Dateien hochgeladen sind.');
      await bis(async () => (await s.inhalt('#einst-fehler')) !== '', 'Fehlertext');
      assert.equal(await s.inhalt('#einst-fehler'), 'Bitte warten, bis alle Dateien hochgeladen sind.');
      assert.equal(await p.inputValue('#buchstabe'), 'Q');
      // Emptying the cache asks first.
      await p.click('#b-cache');
      assert.equal(await s.text('#dialog-text'), 'Den Zwischenspeicher leeren? Das Laufwerk wird dafür kurz getrennt. Dateien auf dem Nimbo Drive bleiben unverändert.');
      assert.equal(await s.text('#dialog-ja'), 'Leeren');
      await p.click('#dialog-nein');
      assert.equal(await s.sichtbar('#dialog'), false);
      assert.equal((await s.namen()).includes('cache_leeren'), false);
      await p.click('#b-cache');
      await p.click('#dialog-ja');
      await bis(async () => (await s.namen()).includes('cache_leeren'), 'cache_leeren');
      assert.equal(await s.inhalt('#einst-fehler'), '');
      await s.erledigen('cache_leeren', false, 'Es werden noch Dateien hochgeladen. Bitte warten.');
      await bis(async () => (await s.inhalt('#einst-fehler')) === 'Es werden noch Dateien hochgeladen. Bitte warten.', 'Fehlertext');
    });
  });

  test('help, About and licences open their addresses; the About dialog stays open', async () => {
    await mit(BASIS, {}, async (s) => {
      const p = s.page;
      await p.click('#b-hilfe');
      await p.click('#b-ueber');
      assert.equal(await s.sichtbar('#ueber'), true);
      await s.bild('ueber');
      for (const name of ['Impressum', 'Nutzungsbedingungen', 'Datenschutz', 'Lizenzen']) await p.click('#ueber >> text=' + name);
      assert.equal(await s.sichtbar('#ueber'), true);
      await bis(async () => (await s.namen()).length === 6, 'fünf Aufrufe');
      const [, hilfe, ...links] = await s.aufrufe();
      assert.match(hilfe.argumente.url, /^https:\/\/[^/]+\/verbindungen\/nimbo-drive-netzlaufwerk$/);
      const host = new URL(hilfe.argumente.url).host;
      assert.equal(links.length, 4);
      const web = links.slice(0, 3).map((a) => {
        assert.equal(a.name, 'link_oeffnen');
        const u = new URL(a.argumente.url);
        assert.equal(u.protocol, 'https:');
        return u.pathname;
      });
      assert.deepEqual(web, ['/impressum', '/nutzungsbedingungen-apps', '/datenschutz']);
      assert.ok(host.length > 0);
      assert.deepEqual(links[3], { name: 'lizenzen_oeffnen', argumente: {} });
      await p.click('#ueber-zu');
      assert.equal(await s.sichtbar('#ueber'), false);
    });
  });

  test('"frage": logout also without a login, its error dialog closes by either button', async () => {
    await mit(ABGEMELDET, { abmelden: { ok: false, wert: 'Es werden noch Dateien hochgeladen. Bitte warten.' } }, async (s) => {
      const p = s.page;
      const frage = 'Dieses Gerät abmelden? Das Laufwerk wird getrennt. Zum erneuten Verbinden ist eine neue Anmeldung mit dem Tekta-Zugang nötig.';
      await s.liefern('frage', 'abmelden');
      assert.equal(await s.sichtbar('#dialog'), true);
      assert.equal(await s.text('#dialog-text'), frage);
      assert.deepEqual([await s.text('#dialog-nein'), await s.text('#dialog-ja')], ['Abbrechen', 'Abmelden']);
      await s.bild('frage-abmelden');
      // Neither a key nor a click beside the card closes it.
      await p.keyboard.press('Escape');
      await p.mouse.click(5, 5);
      assert.equal(await s.sichtbar('#dialog'), true);
      await p.click('#dialog-nein');
      assert.equal(await s.sichtbar('#dialog'), false);
      assert.deepEqual(await s.namen(), ['zustand']);

      for (const knopf of ['#dialog-ja', '#dialog-nein']) {
        await s.liefern('frage', 'abmelden');
        await p.click('#dialog-ja');
        await bis(async () => (await s.text('#dialog-text')) === 'Es werden noch Dateien hochgeladen. Bitte warten.', 'Fehlerdialog');
        assert.equal(await s.sichtbar('#dialog'), true);
        assert.deepEqual([await s.text('#dialog-nein'), await s.text('#dialog-ja')], ['Abbrechen', 'OK']);
        if (knopf === '#dialog-ja') await s.bild('fehlerdialog');
        await p.click(knopf);
        assert.equal(await s.sichtbar('#dialog'), false);
      }
      assert.deepEqual(await s.namen(), ['zustand', 'abmelden', 'abmelden']);
      // Unknown questions are ignored.
      await s.liefern('frage', 'formatieren');
      await s.liefern('frage', { art: 'beenden' });
      assert.equal(await s.sichtbar('#dialog'), false);
    });
  });

  test('"frage": quit confirmation; a newer question replaces an open one', async () => {
    await mit({ ...BASIS, uploads: 3 }, {}, async (s) => {
      const p = s.page;
      await s.liefern('frage', 'beenden');
      assert.equal(await s.text('#dialog-text'), 'Es werden noch Dateien hochgeladen. Wenn Sie jetzt beenden, wird der Rest beim nächsten Start nachgeholt. Trotzdem beenden?');
      assert.equal(await s.text('#dialog-ja'), 'Beenden');
      await s.bild('frage-beenden');
      await p.click('#dialog-nein');
      assert.deepEqual(await s.namen(), ['zustand']);
      // The cache question is replaced by the quit question: only the quit is taken.
      await p.click('#b-cache');
      await s.liefern('frage', 'beenden');
      assert.equal(await s.text('#dialog-ja'), 'Beenden');
      await p.click('#dialog-ja');
      await bis(async () => (await s.namen()).includes('beenden'), 'beenden');
      assert.deepEqual(await s.aufrufe(), [{ name: 'zustand', argumente: {} }, { name: 'beenden', argumente: { trotzdem: true } }]);
      assert.equal(await s.sichtbar('#dialog'), false);
    });
  });

  test('every screen fits the 460 × 640 window without sideways overflow', async () => {
    await mit(ABGEMELDET, {}, async (s) => {
      const faelle = [
        ['anmeldung', ABGEMELDET],
        ['einrichtung-lang', { ...BASIS, winfsp: false, firma: 'Internationale Versicherungs- und Rückversicherungsgesellschaft mbH' }],
        ['status-alles', { ...BASIS, uploads: 12, alte_einrichtung: true, cache_bytes: 13.37 * GIB, hinweis: 'Auf dem Nimbo Drive sind keine Ordner sichtbar.', meldung: '' }],
      ];
      for (const [name, zustand] of faelle) {
        await s.liefern('zustand', zustand);
        const breite = await s.page.evaluate(() => document.documentElement.scrollWidth);
        assert.ok(breite <= 460, name + ': ' + breite);
        // Nothing inside a card runs past its right edge.
        const ueber = await s.page.evaluate(() => {
          const raus = [];
          for (const karte of document.querySelectorAll('section:not(.versteckt) .karte')) {
            const r = karte.getBoundingClientRect();
            for (const e of karte.querySelectorAll('*')) {
              const q = e.getBoundingClientRect();
              if (q.width > 0 && q.right > r.right + 0.5) raus.push(e.id || e.className || e.tagName);
            }
          }
          return raus;
        });
        assert.deepEqual(ueber, [], name);
        await s.bild(name);
      }
    });
  });
});
