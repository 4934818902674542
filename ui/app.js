// The page's only script: renders the state object the core sends and turns every action into one call.
// Every text goes in as plain text (textContent, DOM nodes), never as markup.
'use strict';
(function () {
  var HILFE = 'https://${NIMBO_HILFE_HOST}/verbindungen/nimbo-drive-netzlaufwerk';
  var nimbo = window.__NIMBO__;

  var z = null; // the state object last rendered
  var auswahl = null; // the company list of an anmelden reply that asked for a choice

  function $(id) { return document.getElementById(id); }
  function text(el, t) { el.textContent = t === null || t === undefined ? '' : String(t); }
  function verstecken(el, ja) { el.classList.toggle('versteckt', ja); }
  function egal() {} // for calls whose failure the page does not show

  function aufruf(name, argumente) {
    return nimbo.aufruf(name, argumente === undefined ? {} : argumente);
  }

  function zeige(id) {
    ['s-anmeldung', 's-einrichtung', 's-status'].forEach(function (s) { verstecken($(s), s !== id); });
  }

  function setzeAlle(cls, t) {
    var liste = document.getElementsByClassName(cls);
    for (var i = 0; i < liste.length; i++) text(liste[i], t === null || t === '' ? '' : t);
  }

  var GIB = 1024 * 1024 * 1024;
  var MIB = 1024 * 1024;
  // The default rounding of Intl is half away from zero, as the size text wants.
  var gbFormat = new Intl.NumberFormat('de-DE', { maximumFractionDigits: 1 });
  var mbFormat = new Intl.NumberFormat('de-DE', { maximumFractionDigits: 0 });

  function groesse(b) {
    if (!b) return '';
    var g = b / GIB;
    if (g >= 1) return gbFormat.format(g) + ' GB von 20 GB';
    return mbFormat.format(Math.floor(b / MIB + 0.5)) + ' MB von 20 GB';
  }

  // The confirm dialog: only its two buttons close it; a newer question replaces an open one.
  function frage(t, ja) {
    var dialog = $('dialog');
    var knopfJa = $('dialog-ja');
    var knopfNein = $('dialog-nein');
    return new Promise(function (fertig) {
      text($('dialog-text'), t);
      text(knopfJa, ja || 'OK');
      verstecken(dialog, false);
      function ende(wert) {
        return function () {
          verstecken(dialog, true);
          knopfJa.onclick = null;
          knopfNein.onclick = null;
          fertig(wert);
        };
      }
      knopfJa.onclick = ende(true);
      knopfNein.onclick = ende(false);
    });
  }

  function waehlen(liste, buchstabe) {
    for (var i = 0; i < liste.options.length; i++) liste.options[i].selected = liste.options[i].value === buchstabe;
  }

  // A list the user is choosing in keeps its options; otherwise it is filled afresh.
  function buchstabenFuellen(liste, freie, buchstabe) {
    if (document.activeElement === liste) return;
    while (liste.firstChild) liste.removeChild(liste.firstChild);
    (Array.isArray(freie) ? freie : []).forEach(function (l) {
      liste.appendChild(new Option(String(l) + ':', String(l)));
    });
    waehlen(liste, buchstabe);
  }

  function anzeigen(neu) {
    if (!neu || typeof neu !== 'object') return;
    z = neu;
    text($('b-ueber'), 'Version ' + z.version);
    text($('ueber-version'), 'Version ' + z.version);
    verstecken($('b-abmelden'), z.angemeldet !== true);
    verstecken($('abmelden-trenner'), z.angemeldet !== true);
    setzeAlle('v-name', z.name);
    setzeAlle('v-firma', z.firma);

    if (z.angemeldet !== true) {
      text($('abgemeldet-hinweis'), z.phase === 'abgemeldet' ? z.meldung : '');
      zeige('s-anmeldung');
      return;
    }

    if (!z.winfsp || !z.soll_verbunden) {
      zeige('s-einrichtung');
      var da = !!z.winfsp;
      text($('treiber-z'), da ? '✓' : '2');
      $('schritt-treiber').classList.toggle('ok', da);
      text($('treiber-text'), da ? 'Dateisystem-Treiber (WinFsp) ist installiert'
        : 'Dateisystem-Treiber (WinFsp) wird installiert');
      verstecken($('treiber-hinweis'), da);
      buchstabenFuellen($('buchstabe-neu'), z.freie, z.buchstabe);
      return;
    }

    zeige('s-status');
    var hinweis = z.hinweis === null || z.hinweis === undefined ? '' : String(z.hinweis);
    text($('status-hinweis'), hinweis);
    verstecken($('status-hinweis'), hinweis === '');
    var laedt = z.phase === 'verbunden' && z.uploads > 0;
    $('punkt').className = 'punkt ' + (laedt ? 'laedt' : String(z.phase));
    var titel = 'Getrennt';
    if (z.phase === 'verbunden') titel = 'Verbunden – Laufwerk ' + z.buchstabe + ':';
    else if (z.phase === 'verbinde') titel = 'Verbindet …';
    else if (z.phase === 'fehler') titel = 'Nicht verbunden';
    text($('status-titel'), titel);
    text($('status-meldung'), z.meldung);
    verstecken($('laedt'), !laedt);
    text($('laedt-text'), z.uploads === 1 ? '1 Datei wird hochgeladen' : String(z.uploads) + ' Dateien werden hochgeladen');
    $('b-oeffnen').disabled = z.phase !== 'verbunden';
    text($('b-neu'), 'Neu verbinden');
    verstecken($('alt-hinweis'), z.alte_einrichtung !== true);
    buchstabenFuellen($('buchstabe'), z.freie, z.buchstabe);
    $('autostart').checked = z.autostart === true;
    text($('cache'), groesse(z.cache_bytes));
  }

  function abmelden() {
    frage('Dieses Gerät abmelden? Das Laufwerk wird getrennt. Zum erneuten Verbinden ist eine neue Anmeldung ' +
      'mit dem Tekta-Zugang nötig.', 'Abmelden').then(function (ja) {
      if (!ja) return;
      aufruf('abmelden').catch(function (f) { frage(String(f)); });
    });
  }

  function beendenFragen() {
    frage('Es werden noch Dateien hochgeladen. Wenn Sie jetzt beenden, wird der Rest beim nächsten Start ' +
      'nachgeholt. Trotzdem beenden?', 'Beenden').then(function (ja) {
      if (ja) aufruf('beenden', { trotzdem: true }).catch(egal);
    });
  }

  function auswahlVerwerfen() {
    auswahl = null;
    verstecken($('firmen'), true);
    text($('b-anmelden'), 'Anmelden');
  }

  // ---- handlers, in the order the page attaches them ----

  $('f-anmeldung').addEventListener('submit', function (e) {
    e.preventDefault();
    var fehler = $('anmeldung-fehler');
    var knopf = $('b-anmelden');
    var login = $('login').value.trim();
    var passwort = $('passwort').value;
    if (login === '' || passwort === '') {
      text(fehler, 'Bitte E-Mail/Benutzername und Passwort eingeben.');
      return;
    }
    var firma = null;
    if (auswahl !== null) {
      var gewaehlt = $('firmen-liste').querySelector('input[name="firma"]:checked');
      if (!gewaehlt) {
        text(fehler, 'Bitte eine Firma wählen.');
        return;
      }
      firma = gewaehlt.value;
    }
    knopf.disabled = true;
    text(fehler, '');
    aufruf('anmelden', { login: login, passwort: passwort, firma: firma }).then(function (antwort) {
      if (antwort && typeof antwort === 'object' && Array.isArray(antwort.auswahl)) {
        auswahl = antwort.auswahl;
        var liste = $('firmen-liste');
        while (liste.firstChild) liste.removeChild(liste.firstChild);
        auswahl.forEach(function (eintrag) {
          var zeile = document.createElement('label');
          zeile.className = 'firma';
          var knopfFirma = document.createElement('input');
          knopfFirma.type = 'radio';
          knopfFirma.name = 'firma';
          knopfFirma.value = String(eintrag && eintrag.pid);
          zeile.appendChild(knopfFirma);
          zeile.appendChild(document.createTextNode(eintrag && eintrag.firma != null ? String(eintrag.firma) : ''));
          liste.appendChild(zeile);
        });
        verstecken($('firmen'), false);
        text(knopf, 'Weiter');
      } else {
        $('passwort').value = '';
        auswahlVerwerfen();
      }
    }, function (f) {
      text(fehler, f);
    }).then(function () {
      knopf.disabled = false;
    });
  });

  $('login').addEventListener('input', function () {
    // The companies were offered for the earlier login.
    if (auswahl !== null) auswahlVerwerfen();
  });

  $('b-einrichten').addEventListener('click', function () {
    var knopf = $('b-einrichten');
    knopf.disabled = true;
    text(knopf, z !== null && !z.winfsp ? 'Treiber wird installiert … (Windows-Abfrage bestätigen)' : 'Verbindet …');
    text($('einrichtung-fehler'), '');
    aufruf('einrichten', { buchstabe: $('buchstabe-neu').value, autostart: $('autostart-neu').checked })
      .catch(function (f) { text($('einrichtung-fehler'), f); })
      .then(function () {
        knopf.disabled = false;
        text(knopf, 'Laufwerk verbinden');
      });
  });

  $('b-oeffnen').addEventListener('click', function () { aufruf('laufwerk_oeffnen').catch(egal); });
  $('b-neu').addEventListener('click', function () { aufruf('verbinden').catch(egal); });

  $('buchstabe').addEventListener('change', function () {
    var liste = $('buchstabe');
    text($('einst-fehler'), '');
    aufruf('buchstabe_setzen', { buchstabe: liste.value }).catch(function (f) {
      text($('einst-fehler'), f);
      if (z !== null) waehlen(liste, z.buchstabe);
    });
  });

  $('autostart').addEventListener('change', function () {
    // Its failure is shown too: otherwise a click that did nothing would go unexplained.
    text($('einst-fehler'), '');
    aufruf('autostart_setzen', { an: $('autostart').checked }).catch(function (f) { text($('einst-fehler'), f); });
  });

  $('b-cache').addEventListener('click', function () {
    frage('Den Zwischenspeicher leeren? Das Laufwerk wird dafür kurz getrennt. Dateien auf dem Nimbo Drive ' +
      'bleiben unverändert.', 'Leeren').then(function (ja) {
      if (!ja) return;
      text($('einst-fehler'), '');
      aufruf('cache_leeren').catch(function (f) { text($('einst-fehler'), f); });
    });
  });

  $('b-hilfe').addEventListener('click', function () { aufruf('link_oeffnen', { url: HILFE }).catch(egal); });
  $('b-ueber').addEventListener('click', function () { verstecken($('ueber'), false); });
  $('ueber-zu').addEventListener('click', function () { verstecken($('ueber'), true); });
  $('b-lizenzen').addEventListener('click', function () { aufruf('lizenzen_oeffnen').catch(egal); });
  Array.prototype.forEach.call($('ueber').querySelectorAll('[data-url]'), function (link) {
    link.addEventListener('click', function () {
      aufruf('link_oeffnen', { url: link.getAttribute('data-url') }).catch(egal);
    });
  });
  $('b-abmelden').addEventListener('click', abmelden);

  // ---- events, then the first state ----

  nimbo.ereignis('frage', function (e) {
    if (e.payload === 'abmelden') abmelden();
    else if (e.payload === 'beenden') beendenFragen();
  });
  nimbo.ereignis('zustand', function (e) { anzeigen(e.payload); });
  aufruf('zustand').then(anzeigen, egal);
})();
