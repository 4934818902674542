// geraetedienst: a local stand-in of the device-registration service. See --help.

#include <fmt/core.h>
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dienst.h"

namespace {

// Printed as is by --help; the protocol it describes is the one Dienst::bearbeiten answers, and
// the admin routes and signals below match it.
constexpr const char* hilfe =
    R"(geraetedienst: local stand-in of the device-registration service (127.0.0.1 only)

  geraetedienst --konten FILE [--port N] [--zertifikat CRT --schluessel KEY] [--langsam MS | --stumm]

  --konten FILE     accounts, a JSON list (or {"konten": [...]}) of
                    {"login", "passwort", "benutzer"?, "name"?, "token"?,
                     "firmen": [{"pid": "7" or 7, "firma": "Muster GmbH"}, ...]}
                    "benutzer" defaults to the login; "token" fixes the token handed out
                    (to match a WebDAV share's password), otherwise every sign-in gets a fresh one.
                    Example: tools/geraetedienst/konten-beispiel.json
  --port N          port on 127.0.0.1 (0 or none: any free port)
  --zertifikat CRT  with --schluessel: speak HTTPS with this certificate chain and key (PEM);
  --schluessel KEY  without them: plain HTTP
  --langsam MS      hold every answer of the service path for MS milliseconds
  --stumm           accept requests of the service path and never answer them

Prints "bereit <port>" on standard output once it listens.

Service: POST /api/drive_geraet.php with a JSON object whose "action" is
  "anmelden" (login, passwort, geraet, firma?)  200 with the login record, 409 {"auswahl": [...]}
                                                while a login of several companies has chosen none,
                                                403 {"error": ...} for a wrong login or password
  "pruefen"  (benutzer, token)                  200, or 401 once the device is revoked
  "abmelden" (benutzer, token)                  revokes the device: 200, or 401 when it was not active

Outside control (for tests and scripts):
  POST /admin/widerrufen  body {"benutzer": "..."} revokes that user's devices, an empty body all
  GET  /admin/geraete     the devices signed in, without their tokens
  POST /admin/modus       body {"langsam": MS}, {"stumm": true} or {} (answer normally again)
  SIGUSR1                 revokes every device
  SIGTERM, SIGINT         stop
Passwords and tokens are never written to the output.
)";

// Shared between the service route, /admin/modus and the signal thread; every field is read and
// written under sperre, and wecker is notified after each change so requests held in warten
// re-check their condition.
struct Modus {
  std::mutex sperre;
  std::condition_variable wecker;
  int langsam_ms = 0;
  bool stumm = false;
  bool ende = false;
};

// Holds a service answer as the mode says; false when the server is stopping.
bool warten(Modus& modus) {
  std::unique_lock halten(modus.sperre);
  // While stumm is set the request blocks here with no time limit, holding its worker; only a mode
  // change clearing stumm or the stop releases it.
  modus.wecker.wait(halten, [&] { return modus.ende || !modus.stumm; });
  if (modus.ende) return false;
  // The delay runs in full unless ende is set: a mode change wakes the wait, but the predicate
  // looks only at ende, so a request that started with 500 ms still waits 500 ms after langsam is
  // set back to 0.
  if (modus.langsam_ms > 0)
    modus.wecker.wait_for(halten, std::chrono::milliseconds(modus.langsam_ms), [&] { return modus.ende; });
  return !modus.ende;
}

void json_antwort(httplib::Response& antwort, int status, const nlohmann::json& rumpf) {
  antwort.status = status;
  antwort.set_content(rumpf.dump(), "application/json");
}

}  // namespace

int main(int argc, char** argv) {
  std::string konten_datei, zertifikat, schluessel;
  int port = 0;
  auto modus = std::make_shared<Modus>();
  // wert takes the argument after the option and moves i past it; an option left without a value
  // ends the process with status 2.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto wert = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << a << ": Wert fehlt\n";
        std::exit(2);
      }
      return argv[++i];
    };
    // std::stoi throws on text that does not begin with a number or overflows int, reported as not
    // a number; a value like "80x" is read as 80.
    try {
      if (a == "--help" || a == "-h") {
        std::cout << hilfe;
        return 0;
      } else if (a == "--konten") {
        konten_datei = wert();
      } else if (a == "--port") {
        port = std::stoi(wert());
      } else if (a == "--zertifikat") {
        zertifikat = wert();
      } else if (a == "--schluessel") {
        schluessel = wert();
      } else if (a == "--langsam") {
        modus->langsam_ms = std::stoi(wert());
      } else if (a == "--stumm") {
        modus->stumm = true;
      } else {
        std::cerr << "unbekannte Option " << a << " (siehe --help)\n";
        return 2;
      }
    } catch (const std::exception&) {
      std::cerr << a << ": keine Zahl\n";
      return 2;
    }
  }
  // Certificate and key must come together or not at all; the port must lie in 0 to 65535, where 0
  // asks for any free port.
  if (konten_datei.empty() || zertifikat.empty() != schluessel.empty() || port < 0 || port > 65535) {
    std::cerr << "Aufruf: geraetedienst --konten FILE [--port N] [--zertifikat CRT --schluessel KEY] "
                 "[--langsam MS | --stumm] (siehe --help)\n";
    return 2;
  }

  std::unique_ptr<geraetedienst::Dienst> dienst;
  try {
    dienst = std::make_unique<geraetedienst::Dienst>(geraetedienst::konten_lesen(konten_datei));
  } catch (const std::exception& e) {
    std::cerr << "Konten: " << e.what() << "\n";
    return 1;
  }

  // Signals go to one waiting thread; block them before any other thread starts.
  sigset_t signale;
  sigemptyset(&signale);
  sigaddset(&signale, SIGTERM);
  sigaddset(&signale, SIGINT);
  sigaddset(&signale, SIGUSR1);
  // The mask is inherited by every thread created afterwards, the server's workers and the signal
  // thread alike, so SIGTERM, SIGINT and SIGUSR1 reach the process only through sigwait.
  pthread_sigmask(SIG_BLOCK, &signale, nullptr);

  std::unique_ptr<httplib::Server> server;
  if (zertifikat.empty()) {
    server = std::make_unique<httplib::Server>();
  } else {
    server = std::make_unique<httplib::SSLServer>(zertifikat.c_str(), schluessel.c_str());
  }
  if (!server->is_valid()) {
    std::cerr << "Zertifikat oder Schlüssel nicht nutzbar\n";
    return 1;
  }
  // Silent requests each hold a worker; keep enough for the admin path.
  server->new_task_queue = [] { return new httplib::ThreadPool(64); };

  // When warten returns false the server is stopping and the handler leaves without setting a
  // status or body. The body is parsed again only for the log line, which names the action and
  // user but never password or token; benutzer is checked after login and wins when both are
  // present, e.g. "pruefen benutzer=u1 -> 401".
  server->Post("/api/drive_geraet.php", [&](const httplib::Request& anfrage, httplib::Response& antwort) {
    if (!warten(*modus)) return;
    auto ergebnis = dienst->bearbeiten(anfrage.body);
    auto gelesen = nlohmann::json::parse(anfrage.body, nullptr, false);
    std::string aktion = "?", wer;
    if (gelesen.is_object()) {
      if (auto it = gelesen.find("action"); it != gelesen.end() && it->is_string()) aktion = *it;
      for (const char* k : {"login", "benutzer"})
        if (auto it = gelesen.find(k); it != gelesen.end() && it->is_string())
          wer = fmt::format(" {}={}", k, it->get<std::string>());
    }
    std::cerr << fmt::format("[geraetedienst] {}{} -> {}\n", aktion, wer, ergebnis.status);
    json_antwort(antwort, ergebnis.status, ergebnis.rumpf);
  });
  server->Post("/admin/widerrufen", [&](const httplib::Request& anfrage, httplib::Response& antwort) {
    auto gelesen = nlohmann::json::parse(anfrage.body, nullptr, false);
    std::string benutzer;
    // A text benutzer revokes that user; an empty body or {} revokes all; anything else, such as
    // {"benutzer": 5} or unparsable text, is a 400.
    if (gelesen.is_object() && gelesen.contains("benutzer") && gelesen["benutzer"].is_string())
      benutzer = gelesen["benutzer"];
    else if (!anfrage.body.empty() && !(gelesen.is_object() && gelesen.empty()))
      return json_antwort(antwort, 400, {{"error", "erwartet: {\"benutzer\": \"...\"} oder nichts"}});
    int anzahl = dienst->widerrufen(benutzer);
    std::cerr << fmt::format("[geraetedienst] widerrufen {} -> {}\n", benutzer.empty() ? "alle" : benutzer,
                             anzahl);
    json_antwort(antwort, 200, {{"widerrufen", anzahl}});
  });
  server->Get("/admin/geraete", [&](const httplib::Request&, httplib::Response& antwort) {
    json_antwort(antwort, 200, dienst->geraete());
  });
  server->Post("/admin/modus", [&](const httplib::Request& anfrage, httplib::Response& antwort) {
    // Each call sets both fields, so an omitted one falls back to its default: {"langsam": 200}
    // also ends stumm, and an empty body restores normal answers.
    auto gelesen = nlohmann::json::parse(anfrage.body.empty() ? "{}" : anfrage.body, nullptr, false);
    if (!gelesen.is_object()) return json_antwort(antwort, 400, {{"error", "erwartet: ein JSON-Objekt"}});
    auto stumm = gelesen.find("stumm");
    auto langsam = gelesen.find("langsam");
    // langsam must be a non-negative integer; -5 or 1.5 gives 400.
    if ((stumm != gelesen.end() && !stumm->is_boolean()) ||
        (langsam != gelesen.end() && !langsam->is_number_unsigned()))
      return json_antwort(antwort, 400, {{"error", "\"stumm\": true/false, \"langsam\": Millisekunden"}});
    {
      std::lock_guard halten(modus->sperre);
      modus->stumm = stumm != gelesen.end() && stumm->get<bool>();
      modus->langsam_ms = langsam != gelesen.end() ? langsam->get<int>() : 0;
    }
    // Notifying after the lock is released wakes every held request to re-check the new mode; the
    // reply echoes the parsed body.
    modus->wecker.notify_all();
    json_antwort(antwort, 200, gelesen);
  });

  // Loopback only, never another address.
  if (port == 0) {
    // bind_to_any_port returns the chosen port or a negative value, and a failed fixed-port bind
    // is mapped to -1, so both failures end at the check below.
    port = server->bind_to_any_port("127.0.0.1");
  } else if (!server->bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::cerr << "Port nicht verfügbar\n";
    return 1;
  }

  // SIGUSR1 revokes every device and keeps the thread waiting; SIGTERM or SIGINT sets ende before
  // stopping the server, so requests held in warten return false and free their workers.
  std::thread waechter([&] {
    for (;;) {
      int signal = 0;
      sigwait(&signale, &signal);
      if (signal == SIGUSR1) {
        std::cerr << fmt::format("[geraetedienst] widerrufen alle -> {}\n", dienst->widerrufen(""));
        continue;
      }
      {
        std::lock_guard halten(modus->sperre);
        modus->ende = true;
      }
      modus->wecker.notify_all();
      server->stop();
      return;
    }
  });

  // std::endl flushes, so a parent reading the pipe sees the line as soon as the socket is bound.
  std::cout << "bereit " << port << std::endl;
  server->listen_after_bind();
  // listen_after_bind also returns on its own failure; wake the signal thread so it can end.
  bool beendet;
  {
    std::lock_guard halten(modus->sperre);
    beendet = modus->ende;
  }
  // A self-sent SIGTERM is picked up by the signal thread like an outside one, which runs its
  // normal stop path and returns so join can finish.
  if (!beendet) kill(getpid(), SIGTERM);
  waechter.join();
  return 0;
}
