// Minimal page until the real one lands: shows the state from the call and from the event.
'use strict';
(function () {
  const nimbo = window.__NIMBO__;
  const status = document.getElementById('status');
  const version = document.getElementById('version');
  const woerter = { getrennt: 'Getrennt', verbinde: 'Verbindet …', verbunden: 'Verbunden',
    fehler: 'Getrennt – Problem', abgemeldet: 'Abgemeldet' };

  function zeigen(z) {
    if (!z || typeof z !== 'object') return;
    status.textContent = woerter[z.phase] || String(z.phase);
    version.textContent = z.version ? 'Version ' + z.version : '';
  }

  nimbo.ereignis('zustand', function (e) { zeigen(e.payload); });
  nimbo.aufruf('zustand', {}).then(zeigen, function (f) { status.textContent = String(f); });
})();
